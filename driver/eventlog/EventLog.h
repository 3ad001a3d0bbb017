#pragma once

#include <cstdint>

// The driver's event-log writer.
//
// The event-log level is the driver's "EventLogLevel" setting, read at driver entry and handed
// here with tvdSetEventLogLevel; 0 suppresses every entry, any other value writes them all.

void tvdSetEventLogLevel(uint32_t level);
uint32_t tvdGetEventLogLevel();

// Writes one entry for ioObject (the driver or a device object): error code = messageId, the
// unique value and final status given, and the insertion strings (%1, %2, ... of the message),
// copied one after another behind the fixed part.
// Returns true when the entry was written or logging is off; false when the entry would exceed
// the log's size limit or could not be allocated (nothing is written then).
bool tvdWriteEventLog(const void* ioObject, uint32_t messageId, uint32_t uniqueValue, uint32_t finalStatus,
                      const char16_t* const* strings, uint32_t stringCount);
