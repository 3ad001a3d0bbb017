#pragma once

#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/TracerSettingsRecord.h"

#include <cstdint>
#include <vector>

// Reading and writing the table of the shared tracer block as a whole. Each call holds the
// block's mutex from its first access to its last, so a reader never sees the count of one
// writer with the records of another. The library's tracer exchange and the tracer control
// program both go through these two functions.
namespace tv {

// Reads count, changed flag and records. False when the block is not available, a read falls
// short or the count exceeds the 42 records that fit; count is 0 and records empty then.
bool ReadTracerSettings(SharedMemory& block, uint32_t& count, std::vector<TracerSettingsRecord>& records,
                        uint8_t& changed);

// Writes count, flag and records; a count above 42 is cut to 42 and reported as false. True when
// everything was written.
bool StoreTracerSettings(SharedMemory& block, uint32_t count, const TracerSettingsRecord* records, uint8_t changed);

} // namespace tv
