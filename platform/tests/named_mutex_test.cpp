#include "platform/NamedMutex.h"
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <unistd.h>

namespace {

std::string uniqueName(const char* what)
{
    return std::string("tvtest_") + what + "_" + std::to_string(::getpid());
}

// Takes the mutex through an object of its own, as another thread or module would.
bool tryLockInOwnObject(const std::string& name)
{
    auto m = platform::NamedMutex::open(name);
    return m && m->tryLock();
}

TEST(NamedMutex, IsRecursiveForItsHolderAndSharedByNameInTheProcess)
{
    const std::string name = uniqueName("recursive");
    auto first = platform::NamedMutex::open(name);
    auto second = platform::NamedMutex::open(name);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(second) << second.error().text();
    ASSERT_TRUE(first->isValid());
    ASSERT_TRUE(first->lock());
    ASSERT_TRUE(second->lock()); // same thread, other object of the same name

    bool otherGotIt = true;
    std::thread([&] { otherGotIt = tryLockInOwnObject(name); }).join();
    EXPECT_FALSE(otherGotIt);

    EXPECT_TRUE(second->unlock());
    std::thread([&] { otherGotIt = tryLockInOwnObject(name); }).join();
    EXPECT_FALSE(otherGotIt); // still taken once

    EXPECT_TRUE(first->unlock());
    EXPECT_FALSE(first->unlock()); // not held any more
    std::thread([&] {
        auto m = platform::NamedMutex::open(name);
        otherGotIt = m && m->tryLock();
        if (otherGotIt)
            m->unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
    ::unlink((*platform::runtimeDirectory() + "/" + name).c_str());
}

TEST(NamedMutex, RefusesNamesThatLeaveTheRuntimeFolder)
{
    for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
        const auto m = platform::NamedMutex::open(bad);
        ASSERT_FALSE(m) << bad;
        EXPECT_EQ(m.error().code(), platform::SystemError::InvalidParameter);
        EXPECT_FALSE(m.error().reason().empty());
    }
}

TEST(NamedMutex, AMutexMovedFromCannotBeTaken)
{
    const std::string name = uniqueName("moved");
    auto opened = platform::NamedMutex::open(name);
    ASSERT_TRUE(opened) << opened.error().text();
    platform::NamedMutex taken = std::move(*opened);
    EXPECT_FALSE(opened->isValid());
    EXPECT_FALSE(opened->lock());
    EXPECT_TRUE(taken.lock());
    EXPECT_TRUE(taken.unlock());
    ::unlink((*platform::runtimeDirectory() + "/" + name).c_str());
}

} // namespace
