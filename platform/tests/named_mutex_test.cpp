#include "platform/NamedMutex.h"
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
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

// A process that waits for one byte on a pipe, runs `body` and exits with its result (0 true).
class Process {
public:
    template <class Body>
    explicit Process(Body body)
    {
        if (::pipe(go_) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            char c;
            const bool told = ::read(go_[0], &c, 1) == 1;
            ::_exit(told && body() ? 0 : 1);
        }
        ::close(go_[0]);
    }
    ~Process()
    {
        if (pid_ > 0 && !joined_)
            result();
        ::close(go_[1]);
    }
    // Lets the process run its body and waits for its answer.
    bool result()
    {
        EXPECT_EQ(::write(go_[1], "x", 1), 1);
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        joined_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool joined_ = false;
};

// A child made by fork without exec is another process: it shares no hold with its parent, its
// release frees nothing of the parent's, and it takes the mutex once the parent let go of it.
TEST(NamedMutex, AForkedChildIsAnotherProcess)
{
    const std::string name = uniqueName("fork");
    const auto takeAndRelease = [name] { return tryLockInOwnObject(name); };
    Process third(takeAndRelease); // unrelated to the mutex until it opens it itself
    auto mutex = platform::NamedMutex::open(name);
    ASSERT_TRUE(mutex) << mutex.error().text();
    platform::NamedMutex* m = &*mutex;

    // Forked with the mutex open, before the parent takes it.
    Process childBefore([m] {
        const bool took = m->tryLock();
        if (took)
            m->unlock(); // would free the parent's hold
        return !took;
    });
    ASSERT_TRUE(m->lock());
    // Forked while the parent holds it: once the parent let go, the child takes it.
    Process childWhileHeld([m] { return m->tryLock() && m->unlock(); });

    EXPECT_TRUE(childBefore.result()) << "the child took the mutex its parent holds";
    EXPECT_FALSE(third.result()) << "a third process took the mutex the parent holds";
    ASSERT_TRUE(m->unlock());
    EXPECT_TRUE(childWhileHeld.result()) << "the child does not get the mutex its parent released";
    ::unlink((*platform::runtimeDirectory() + "/" + name).c_str());
}

} // namespace
