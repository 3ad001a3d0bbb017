/*
 * Checks how time limits become the millisecond argument of a poll call, where -1 means to wait
 * without end.
 */
#include "platform/Timeout.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using platform::Deadline;
using platform::Timeout;

TEST(Timeout, InfiniteHasNoDeadline)
{
    const Deadline deadline(Timeout::infinite());
    EXPECT_TRUE(deadline.isInfinite());
    EXPECT_EQ(deadline.pollMilliseconds(), -1);
    EXPECT_EQ(deadline.left(), Deadline::Clock::duration::max());
}

TEST(Timeout, DurationsConvertToMilliseconds)
{
    constexpr Timeout seconds = 5s;
    static_assert(!seconds.isInfinite() && seconds.limit() == 5000ms);
    static_assert(!std::is_convertible_v<std::chrono::microseconds, Timeout>, "no silent rounding");
}

TEST(Timeout, APollWaitsTheTimeLeftRoundedUpAndNeverBelowZero)
{
    EXPECT_EQ(Deadline(0ms).pollMilliseconds(), 0);
    // A limit already past must give 0; a negative result would turn it into an endless wait.
    EXPECT_EQ(Deadline(-5ms).pollMilliseconds(), 0);
    const int ms = Deadline(1500ms).pollMilliseconds();
    EXPECT_GT(ms, 0);
    EXPECT_LE(ms, 1500);
    // A year is 31,536,000,000 ms, more than an int holds, so the result stops at 2,147,483,647.
    EXPECT_EQ(Deadline(std::chrono::hours(24 * 365)).pollMilliseconds(), INT32_MAX);
}

} // namespace
