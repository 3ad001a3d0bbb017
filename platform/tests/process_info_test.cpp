#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ProcessInfo, ReportsOwnProcessId)
{
    EXPECT_EQ(platform::currentProcessId(), static_cast<uint32_t>(getpid()));
}

// The id is kept after the first question; a child made by fork is another process and must not
// answer with its parent's.
TEST(ProcessInfo, ChildOfAForkReportsItsOwnId)
{
    const uint32_t parent = platform::currentProcessId();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool own = platform::currentProcessId() == static_cast<uint32_t>(getpid());
        const bool notParent = platform::currentProcessId() != parent;
        _exit(own && notParent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(platform::currentProcessId(), parent);
}
