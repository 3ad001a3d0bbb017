#include "examples/card_monitor/PacketListSummary.h"

#include <array>
#include <cstring>
#include <map>
#include <string_view>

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
    return type < names.size() ? names[type] : names[0];
}

} // namespace

std::string summarisePacketList(std::span<const std::byte> list, uint64_t baseAddress)
{
    std::map<std::string_view, unsigned> counts;
    unsigned total = 0;
    bool malformed = false;
    uint64_t offset = 0;
    while (list.size() >= sizeof(Node) && offset <= list.size() - sizeof(Node)) {
        Node node;
        std::memcpy(&node, list.data() + offset, sizeof node);
        ++counts[typeName(node.type)];
        ++total;
        if (node.next == 0)
            break;
        // Forward only, so that a list pointing back into itself cannot keep us walking.
        if (node.next <= baseAddress + offset || node.next - baseAddress > list.size() - sizeof(Node)) {
            malformed = true;
            break;
        }
        offset = node.next - baseAddress;
    }
    if (total == 0 && !list.empty())
        malformed = true;

    std::string text = std::to_string(total) + (total == 1 ? " packet" : " packets");
    const char* separator = ": ";
    for (const auto& [name, n] : counts) {
        text += separator + std::to_string(n) + " " + std::string(name);
        separator = ", ";
    }
    if (malformed)
        text += " (the list ends in a bad pointer or is cut short)";
    return text;
}
