#pragma once

#include <cstdint>

namespace platform {

// One message of a message table: its full 32-bit id (severity, customer and facility bits
// included) and its texts exactly as the table holds them, line endings included.
struct MessageEntry {
    uint32_t id;
    const char* english;
    const char* german;
    const char* name; // the table's symbol for the id, e.g. "TVD_MSG_TIMEOUT"
};

} // namespace platform
