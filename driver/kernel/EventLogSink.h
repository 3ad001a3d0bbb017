#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk {

// Fixed part of an event-log entry. Insertion strings (UTF-16, each with its terminating zero)
// follow from stringOffset; fields a driver does not set stay 0.
struct EventLogPacket {
    uint32_t errorCode; // the message id
    uint32_t uniqueValue;
    uint32_t finalStatus;
    uint16_t numberOfStrings;
    uint16_t stringOffset;
    uint8_t reserved[32];
};
static_assert(sizeof(EventLogPacket) == 48);

// Largest entry the log takes, fixed part and strings together.
inline constexpr size_t kMaxEventLogEntrySize = 240;

// A zeroed entry of `size` bytes for ioObject (a driver or device object); nullptr when the size
// is above the limit or no memory is left. Hand it to writeEventLogEntry, or free it.
void* allocateEventLogEntry(const void* ioObject, size_t size);
// Passes the entry to the event log, which takes ownership.
void writeEventLogEntry(void* entry);
void freeEventLogEntry(void* entry);

} // namespace tvk
