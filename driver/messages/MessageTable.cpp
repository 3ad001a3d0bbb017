/*
 * Hands out a compile-time message table as a span and finds entries by a linear scan on the id,
 * returning pointers that stay valid throughout.
 */
#include "driver/messages/MessageTable.h"

#include <algorithm>
#include <array>

namespace tvd {
namespace {

// Filled from the driver's message definitions.
constexpr std::array<MessageEntry, 0> kMessages{};

} // namespace

std::span<const MessageEntry> messageTable()
{
    return kMessages;
}

const MessageEntry* findMessage(uint32_t id)
{
    auto it = std::find_if(kMessages.begin(), kMessages.end(), [id](const MessageEntry& m) { return m.id == id; });
    return it == kMessages.end() ? nullptr : &*it;
}

} // namespace tvd
