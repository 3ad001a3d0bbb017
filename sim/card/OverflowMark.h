#pragma once

#include "sim/card/CardRecords.h"
#include "sim/card/RecordEncoder.h"

#include <cstdint>
#include <span>

namespace sim {

// Where a card's record memory had no room and it dropped records: the gap it counts, and the
// record it puts into its stream where the gap was, the first time it can take a record again.
//
// The record is a FlexRay error record of type TarvicOverflow:
//   u32 at  0  error type 1 (TarvicOverflow)
//   u32 at  4  time stamp of the first record lost (card time, microseconds)
//   u32 at  8  cycle 0
//   u32 at 12  records lost in the gap (saturating at 0xFFFFFFFF)
//   u32 at 16  time stamp of the last record lost
//   u32 at 20  FlexRay controller index 0
//   24-27      0
// The card writes it together with the record that follows it: when the two do not fit, that
// record is dropped too and the gap goes on. A PCI card paused after an overflow writes it as the
// driver's resume lets it write again, where it fits, so that a reader finds it however long the
// next record takes.
class OverflowMark {
public:
    static constexpr uint32_t kErrorType = 1; // TarvicOverflow

    // A record dropped at card time `timestampUs`.
    void dropped(uint32_t timestampUs);
    bool open() const { return lost_ > 0; }
    uint32_t lost() const { return lost_; }
    // The overflow record of the gap so far, in `layout`; valid until the next call.
    std::span<const uint32_t> record(RecordLayout layout);
    // The record went into the stream (or the memory was emptied): no gap.
    void close() { lost_ = 0; }

private:
    uint32_t lost_ = 0;
    uint32_t firstUs_ = 0;
    uint32_t lastUs_ = 0;
    RecordEncoder encoder_;
};

} // namespace sim
