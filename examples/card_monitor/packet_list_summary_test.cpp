/*
 * Builds packet lists as raw bytes and checks the counts taken from them, as text and as a running
 * sum. listOf places nodes at chosen offsets and writes pointers as absolute addresses counted
 * from kBase, where nothing has to be mapped. The counting call must get the same kBase, or the
 * next pointers no longer match the bytes.
 */
#include "examples/card_monitor/PacketListSummary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kBase = 0x7f0000001000;
constexpr size_t kNode = 24;

struct NodeAt {
    size_t offset;
    uint32_t type;
    uint64_t next; // absolute, as the driver writes it; 0 ends the list
};

// Nothing checks bounds, so offset plus 24 must not exceed size. A next pointer may hold any
// value, since it is only stored.
std::vector<std::byte> listOf(size_t size, std::initializer_list<NodeAt> nodes)
{
    std::vector<std::byte> bytes(size);
    for (const NodeAt& n : nodes) {
        const uint64_t payload = kBase + n.offset + kNode;
        std::memcpy(bytes.data() + n.offset, &n.type, 4);
        std::memcpy(bytes.data() + n.offset + 8, &payload, 8);
        std::memcpy(bytes.data() + n.offset + 16, &n.next, 8);
    }
    return bytes;
}

TEST(PacketListSummary, CountsWellFormedListsByType)
{
    EXPECT_EQ(summarisePacketList({}, kBase), "0 packets");
    EXPECT_EQ(summarisePacketList(listOf(52, {{0, 10, 0}}), kBase), "1 packet: 1 CAN");
    // Each node followed by its payload record, as the driver lays them out.
    const auto three = listOf(160, {{0, 10, kBase + 52}, {52, 8, kBase + 88}, {88, 10, 0}});
    EXPECT_EQ(summarisePacketList(three, kBase), "3 packets: 2 CAN, 1 notification");
    EXPECT_EQ(summarisePacketList(listOf(24, {{0, 99, 0}}), kBase), "1 packet: 1 unknown");
}

TEST(PacketListSummary, StopsAtPointersThatLeaveTheList)
{
    // A bad pointer ends the count but keeps the nodes before it. In the cut-short case the next
    // node starts at 24 of 40 bytes, leaving 16 where 24 are needed. Ten bytes hold no node, yet
    // unlike an empty list they are reported as cut short.
    const struct {
        const char* name;
        std::vector<std::byte> list;
        const char* expected;
    } cases[] = {
        {"points back to itself", listOf(80, {{0, 10, kBase}}), "1 packet: 1 CAN"},
        {"points backwards", listOf(80, {{0, 10, kBase + 40}, {40, 2, kBase + 8}}), "2 packets: 1 CAN, 1 FlexRay"},
        {"points past the end", listOf(80, {{0, 10, kBase + 4096}}), "1 packet: 1 CAN"},
        {"points below the list", listOf(80, {{0, 10, kBase - 48}}), "1 packet: 1 CAN"},
        {"next node cut short", listOf(40, {{0, 10, kBase + 24}}), "1 packet: 1 CAN"},
        {"shorter than one node", std::vector<std::byte>(10), "0 packets"},
    };
    for (const auto& c : cases) {
        const std::string text = summarisePacketList(c.list, kBase);
        EXPECT_EQ(text, std::string(c.expected) + " (the list ends in a bad pointer or is cut short)") << c.name;
    }
}

} // namespace

namespace {

TEST(PacketListSummary, CountsAddUpOverSeveralLists)
{
    PacketCounts all;
    all += countPacketList(listOf(160, {{0, 10, kBase + 52}, {52, 8, kBase + 88}, {88, 2, 0}}), kBase);
    all += countPacketList(listOf(52, {{0, 2, 0}}), kBase);
    EXPECT_EQ(describePacketCounts(all), "4 packets: 1 CAN, 2 FlexRay, 1 notification");
    // One malformed list marks the whole sum, while its readable node still counts: 4 + 1 = 5.
    all += countPacketList(listOf(80, {{0, 10, kBase}}), kBase);
    EXPECT_EQ(all.total, 5u);
    EXPECT_TRUE(all.malformed);
}

} // namespace
