#pragma once

#include <cstdint>
#include <span>

namespace tvd {

// One message of the driver's table: its full 32-bit id (severity, customer and facility bits
// included) and its texts exactly as the table holds them, line endings included.
struct MessageEntry {
    uint32_t id;
    const char* english;
    const char* german;
};

// Every message of the table, in id order.
std::span<const MessageEntry> messageTable();

// The entry with this id, or nullptr.
const MessageEntry* findMessage(uint32_t id);

} // namespace tvd
