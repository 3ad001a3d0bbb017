#include "platform/NamedMutex.h"
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

std::string uniqueName(const char* what)
{
    return std::string("tvtest_") + what + "_" + std::to_string(::getpid());
}

TEST(NamedMutex, IsRecursiveForItsHolderAndSharedByNameInTheProcess)
{
    const std::string name = uniqueName("recursive");
    platform::NamedMutex first(name);
    platform::NamedMutex second(name);
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(first.lock());
    ASSERT_TRUE(second.lock()); // same thread, other object of the same name

    bool otherGotIt = true;
    std::thread([&] { otherGotIt = platform::NamedMutex(name).tryLock(); }).join();
    EXPECT_FALSE(otherGotIt);

    EXPECT_TRUE(second.unlock());
    std::thread([&] { otherGotIt = platform::NamedMutex(name).tryLock(); }).join();
    EXPECT_FALSE(otherGotIt); // still taken once

    EXPECT_TRUE(first.unlock());
    EXPECT_FALSE(first.unlock()); // not held any more
    std::thread([&] {
        platform::NamedMutex m(name);
        otherGotIt = m.tryLock();
        if (otherGotIt)
            m.unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
    ::unlink((*platform::runtimeDirectory() + "/" + name).c_str());
}

TEST(NamedMutex, RefusesNamesThatLeaveTheRuntimeFolder)
{
    for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
        platform::NamedMutex m(bad);
        EXPECT_FALSE(m.isValid()) << bad;
        EXPECT_FALSE(m.lock());
        EXPECT_FALSE(m.error().empty());
    }
}

} // namespace
