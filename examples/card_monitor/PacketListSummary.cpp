/*
 * Walks a driver-built packet list held as raw bytes, tallies its nodes by type name and words the
 * tally as one line. The walk turns each absolute next pointer into an offset from the base
 * address and checks it before use. Tallies from several lists can be merged, and a malformed mark
 * survives the merge.
 */
#include "examples/card_monitor/PacketListSummary.h"

#include <array>
#include <cstring>

namespace {

struct Node { // one list node with 64-bit pointers
    uint32_t type;
    uint32_t padding;
    uint64_t payload;
    uint64_t next; // 0 ends the list
};
static_assert(sizeof(Node) == 24);

std::string_view typeName(uint32_t type)
{
    static constexpr std::array<std::string_view, 12> names{
        "unknown",     "info",      "FlexRay",      "error",   "status", "trigger (old form)",
        "acknowledge", "NM vector", "notification", "trigger", "CAN",    "CAN error"};
    // Types past the table share the "unknown" entry with type 0, so a new driver type is still
    // counted.
    return type < names.size() ? names[type] : names[0];
}

} // namespace

PacketCounts& PacketCounts::operator+=(const PacketCounts& other)
{
    for (const auto& [name, n] : other.byType)
        byType[name] += n;
    total += other.total;
    malformed = malformed || other.malformed;
    return *this;
}

PacketCounts countPacketList(std::span<const std::byte> list, uint64_t baseAddress)
{
    PacketCounts counts;
    uint64_t offset = 0;
    // The size test comes first because the unsigned subtraction would wrap for a list shorter
    // than one node.
    while (list.size() >= sizeof(Node) && offset <= list.size() - sizeof(Node)) {
        Node node;
        // Copying avoids relying on the buffer's alignment, as a next pointer may lead to any byte
        // offset.
        std::memcpy(&node, list.data() + offset, sizeof node);
        ++counts.byType[typeName(node.type)];
        ++counts.total;
        if (node.next == 0)
            break;
        // Forward only, so that a list pointing back into itself cannot keep us walking.
        if (node.next <= baseAddress + offset || node.next - baseAddress > list.size() - sizeof(Node)) {
            // The node just read stays counted. With base 0x1000 and 72 bytes, the last valid next
            // is 0x1030 (offset 48); 0x1031 ends up here.
            counts.malformed = true;
            break;
        }
        offset = node.next - baseAddress;
    }
    // Bytes too few for one node count as cut short, while an empty list is a valid list of 0
    // packets.
    if (counts.total == 0 && !list.empty())
        counts.malformed = true;
    return counts;
}

std::string describePacketCounts(const PacketCounts& counts)
{
    std::string text = std::to_string(counts.total) + (counts.total == 1 ? " packet" : " packets");
    const char* separator = ": ";
    for (const auto& [name, n] : counts.byType) {
        text += separator + std::to_string(n) + " " + std::string(name);
        separator = ", ";
    }
    if (counts.malformed)
        text += " (the list ends in a bad pointer or is cut short)";
    return text;
}

std::string summarisePacketList(std::span<const std::byte> list, uint64_t baseAddress)
{
    return describePacketCounts(countPacketList(list, baseAddress));
}
