#pragma once

#include "relayo/RelayoExport.h"

#include <chrono>

namespace relayo {

// Where the streams take their time from and how they wait for a socket. Every time-out of the
// library passes through here, so a test can hand in a clock of its own and see the exact spans
// the streams ask for (milliseconds for UDP, microseconds for TCP) without waiting them out.
class RELAYO_EXPORT StreamClock {
public:
    enum class Wait { Readable, Writable };
    // Ready also covers an error or hang-up on the socket: the next call on it reports that.
    enum class Outcome { Ready, Expired, Failed };

    virtual ~StreamClock();
    // Monotonic time since an arbitrary start.
    virtual std::chrono::microseconds Now() = 0;
    // Waits until the descriptor is ready or the span has passed; a span of 0 only looks.
    virtual Outcome WaitFor(int descriptor, Wait what, std::chrono::microseconds limit) = 0;
    virtual void SleepFor(std::chrono::microseconds span) = 0;
};

// The monotonic clock and poll(2) with microsecond limits.
RELAYO_EXPORT StreamClock& SystemStreamClock();

} // namespace relayo
