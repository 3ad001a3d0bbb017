#include "platform/Clock.h"

#include <time.h>

namespace platform {
namespace {

class MonotonicClock final : public Clock {
public:
    uint64_t nowNs() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
    }
};

} // namespace

Clock& systemClock()
{
    // Never destroyed: threads of libraries that end at process exit still read it.
    static MonotonicClock* const clock = new MonotonicClock;
    return *clock;
}

} // namespace platform
