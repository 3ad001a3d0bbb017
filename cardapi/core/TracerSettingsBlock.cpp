/*
 * Copies the tracer table between shared memory and a vector, going through count, flag and
 * records in that order. Reading collects into locals and hands them over after the last read has
 * returned its full size, so a failed read leaves changed as the caller had it. Storing uses one
 * clamped count for both the header and the size of the record copy.
 */
#include "cardapi/core/TracerSettingsBlock.h"

#include <algorithm>
#include <utility>

namespace tv {

bool ReadTracerSettings(SharedMemory& block, uint32_t& count, std::vector<TracerSettingsRecord>& records,
                        uint8_t& changed)
{
    records.clear();
    count = 0;
    SharedMemoryHold hold(block);
    uint32_t n = 0;
    if (block.Read(&n, sizeof n, tracerblock::kCountOffset) != sizeof n)
        return false;
    // The count sizes the allocation and the copy below, so it is checked first: 43 records would
    // end at 5 + 43 * 1544 = 66397, past the block's 65535 bytes.
    if (n > tracerblock::kMaxRecords)
        return false;
    uint8_t flag = 0;
    if (block.Read(&flag, sizeof flag, tracerblock::kChangedOffset) != sizeof flag)
        return false;
    std::vector<TracerSettingsRecord> table(n);
    const uint64_t bytes = uint64_t(n) * sizeof(TracerSettingsRecord);
    if (block.Read(table.data(), bytes, tracerblock::kRecordsOffset) != bytes)
        return false;
    count = n;
    changed = flag;
    records = std::move(table);
    return true;
}

bool StoreTracerSettings(SharedMemory& block, uint32_t count, const TracerSettingsRecord* records, uint8_t changed)
{
    const uint32_t n = std::min(count, tracerblock::kMaxRecords);
    SharedMemoryHold hold(block);
    if (block.Write(&n, sizeof n, tracerblock::kCountOffset) != sizeof n)
        return false;
    // The library's processes look at the flag between their locked reads.
    if (block.WriteWatchedByte(changed, tracerblock::kChangedOffset) != sizeof changed)
        return false;
    const uint64_t bytes = uint64_t(n) * sizeof(TracerSettingsRecord);
    // With no records the pointer is not used, so a caller may pass null together with count 0.
    if (n > 0 && block.Write(records, bytes, tracerblock::kRecordsOffset) != bytes)
        return false;
    return n == count;
}

} // namespace tv
