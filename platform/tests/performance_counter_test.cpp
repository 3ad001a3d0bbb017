/*
 * Checks the tick rate and two successive reads, where the second may equal the first but not be
 * lower.
 */
#include "platform/PerformanceCounter.h"

#include <gtest/gtest.h>

TEST(PerformanceCounter, CountsNanosecondsForward)
{
    EXPECT_EQ(platform::performanceFrequency(), 1'000'000'000u);
    const uint64_t first = platform::performanceCounter();
    EXPECT_GT(first, 0u);
    EXPECT_GE(platform::performanceCounter(), first);
}
