#include "platform/PerformanceCounter.h"

#include "platform/Clock.h"

namespace platform {

uint64_t performanceCounter()
{
    return systemClock().nowNs();
}

uint64_t performanceFrequency()
{
    return 1'000'000'000u; // the counter counts nanoseconds
}

} // namespace platform
