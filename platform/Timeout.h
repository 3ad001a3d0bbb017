#pragma once

#include <chrono>
#include <cstdint>
#include <type_traits>

namespace platform {

// How long a wait may last: a span of milliseconds, or infinite. A duration converts to it where
// it converts to milliseconds without loss (0ms, 5s; not 1500us); a span of zero or below has
// run out before the wait starts, so the wait only looks.
class Timeout {
public:
    static constexpr Timeout infinite() { return Timeout(); }

    template <typename Rep, typename Period>
    requires std::is_convertible_v<std::chrono::duration<Rep, Period>, std::chrono::milliseconds>
    constexpr Timeout(std::chrono::duration<Rep, Period> limit) : limit_(limit), infinite_(false) {}

    constexpr bool isInfinite() const { return infinite_; }
    // The span of a finite time-out.
    constexpr std::chrono::milliseconds limit() const { return limit_; }

private:
    constexpr Timeout() = default;

    std::chrono::milliseconds limit_{0};
    bool infinite_ = true;
};

// The moment a wait with a time-out gives up, fixed when the wait starts, on the monotonic clock,
// so that a wait that goes round again (a signal taken by another waiter, an interrupted call)
// still ends on time.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(Timeout timeout)
        : infinite_(timeout.isInfinite()), at_(infinite_ ? Clock::time_point::max() : Clock::now() + timeout.limit())
    {
    }

    bool isInfinite() const { return infinite_; }
    // The time left: zero or below once passed; Clock::duration::max() without a deadline.
    Clock::duration left() const { return infinite_ ? Clock::duration::max() : at_ - Clock::now(); }

    // The time left as poll() takes it: -1 without a deadline, else the milliseconds left rounded
    // up, from 0 to INT32_MAX.
    int pollMilliseconds() const
    {
        if (infinite_)
            return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left()).count();
        return ms <= 0 ? 0 : ms > INT32_MAX ? INT32_MAX : int(ms);
    }

private:
    bool infinite_;
    Clock::time_point at_;
};

} // namespace platform
