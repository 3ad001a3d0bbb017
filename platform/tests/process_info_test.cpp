#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(ProcessInfo, ReportsOwnProcessId)
{
    EXPECT_EQ(platform::currentProcessId(), static_cast<uint32_t>(getpid()));
}
