#pragma once

#include "platform/Clock.h"
#include "relayo/StreamClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <poll.h>
#include <vector>

namespace relayo::test {

// Stream time that moves only when a wait runs out: a wait on a socket that is not ready first
// lets the simulated peer work (pump), then jumps to the peer's next due moment or to the end of
// the wait. Every wait and pause is recorded with the span asked for, so tests see time-outs in
// their units without waiting them out.
class VirtualStreamClock final : public relayo::StreamClock {
public:
    struct WaitRecord {
        Wait what;
        std::chrono::microseconds limit;
    };

    explicit VirtualStreamClock(platform::VirtualClock& time) : time_(time) {}

    // Lets the peer take in and answer what is on its sockets; true when it did anything.
    std::function<bool()> pump;
    // When the peer next does something by itself (clock nanoseconds).
    std::function<std::optional<uint64_t>()> nextDue;

    std::chrono::microseconds Now() override { return std::chrono::microseconds(time_.nowNs() / 1000); }

    Outcome WaitFor(int descriptor, Wait what, std::chrono::microseconds limit) override
    {
        waits.push_back({what, limit});
        const uint64_t end = time_.nowNs() + uint64_t(std::max<int64_t>(limit.count(), 0)) * 1000;
        for (int round = 0; round < 100'000; ++round) {
            pollfd p{descriptor, short(what == Wait::Readable ? POLLIN : POLLOUT), 0};
            const int n = ::poll(&p, 1, 0);
            if (n > 0)
                return Outcome::Ready;
            if (n < 0)
                return Outcome::Failed;
            if (pump && pump())
                continue;
            const auto due = nextDue ? nextDue() : std::nullopt;
            if (due && *due > time_.nowNs() && *due <= end) {
                time_.advanceTo(*due);
                continue;
            }
            time_.advanceTo(end);
            return Outcome::Expired;
        }
        return Outcome::Failed;
    }

    void SleepFor(std::chrono::microseconds span) override
    {
        sleeps.push_back(span);
        time_.advance(uint64_t(std::max<int64_t>(span.count(), 0)) * 1000);
        if (pump)
            pump();
    }

    std::chrono::microseconds elapsedSince(uint64_t startNs) const
    {
        return std::chrono::microseconds((time_.nowNs() - startNs) / 1000);
    }

    std::vector<WaitRecord> waits;
    std::vector<std::chrono::microseconds> sleeps;

private:
    platform::VirtualClock& time_;
};

} // namespace relayo::test
