/*
 * Implements the stream clock with the system's monotonic clock and ppoll, as a single object that
 * SystemStreamClock creates on first use. Waits run against a fixed end, so a signal that
 * interrupts one does not lengthen it.
 */
#include "relayo/StreamClock.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <time.h>

namespace relayo {
namespace {

using std::chrono::microseconds;

class SystemClock final : public StreamClock {
public:
    microseconds Now() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return microseconds(int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000);
    }

    Outcome WaitFor(int descriptor, Wait what, microseconds limit) override
    {
        if (descriptor < 0)
            return Outcome::Failed;
        const microseconds end = Now() + limit;
        for (;;) {
            const microseconds left = limit.count() <= 0 ? microseconds(0) : end - Now();
            // Splits microseconds into seconds and nanoseconds: 2,500,000 becomes 2 s and
            // 500,000,000 ns. Negative rests are raised to 0, since ppoll rejects a negative
            // time-out.
            const timespec span{time_t(std::max<int64_t>(left.count(), 0) / 1'000'000),
                                long(std::max<int64_t>(left.count(), 0) % 1'000'000 * 1000)};
            pollfd p{descriptor, short(what == Wait::Readable ? POLLIN : POLLOUT), 0};
            const int n = ppoll(&p, 1, &span, nullptr);
            if (n > 0)
                return Outcome::Ready;
            if (n == 0)
                return Outcome::Expired;
            if (errno != EINTR)
                return Outcome::Failed;
        }
    }

    void SleepFor(microseconds span) override
    {
        timespec ts{time_t(span.count() / 1'000'000), long(span.count() % 1'000'000 * 1000)};
        // nanosleep writes the unslept rest back into ts, so after a signal the loop sleeps only
        // the remainder.
        while (span.count() > 0 && nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
};

} // namespace

StreamClock::~StreamClock() = default;

StreamClock& SystemStreamClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace relayo
