/*
 * Condenses a run of dropped records into one error record with their count and the first and last
 * time stamps; building it does not end the gap.
 */
#include "sim/card/OverflowMark.h"

namespace sim {

void OverflowMark::dropped(uint32_t timestampUs)
{
    // close() clears only the count, so a count of zero marks the start of a new gap.
    if (lost_ == 0)
        firstUs_ = timestampUs;
    lastUs_ = timestampUs;
    if (lost_ != UINT32_MAX)
        ++lost_;
}

std::span<const uint32_t> OverflowMark::record(RecordLayout layout)
{
    ErrorRecord r;
    r.type = kErrorType;
    r.timestampUs = firstUs_;
    r.cycle = 0;
    r.detail1 = lost_;
    r.detail2 = lastUs_;
    r.controller = 0;
    r.detail3 = 0;
    encoder_.setLayout(layout);
    return encoder_.encode(r);
}

} // namespace sim
