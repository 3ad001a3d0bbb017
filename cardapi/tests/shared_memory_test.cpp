/*
 * Checks a named shared memory block from one thread, two threads and two processes: cutting at
 * the end, zero fill, refused names, and the mutex that guards it. The fixture gives each test its
 * own name, and some tests open the block's mutex directly as that name plus "_mutex". Where two
 * processes take part, the child is forked before the parent opens anything, and the two then take
 * turns by sending single bytes through a Channel.
 */
#include "cardapi/core/SharedMemory.h"

#include "platform/NamedMutex.h"
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kSize = 0xFFFF;

// A block name of its own per test and process; its files are removed afterwards.
class SharedMemoryTest : public ::testing::Test {
protected:
    // The process id keeps parallel runs apart and the serial keeps tests of one run apart:
    // process 4711 gets tvtest_shm_4711_1, then tvtest_shm_4711_2. A forked child inherits the
    // finished name, so both sides open the same block.
    SharedMemoryTest()
    {
        static int serial = 0;
        name_ = "tvtest_shm_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    }
    ~SharedMemoryTest() override
    {
        if (auto dir = platform::runtimeDirectory()) {
            ::unlink((*dir + "/" + name_ + "_mmf").c_str());
            ::unlink((*dir + "/" + name_ + "_mutex").c_str());
        }
    }
    const char* name() const { return name_.c_str(); }

    std::string name_;
};

// A pipe pair to step a forked child and its parent through a script without sleeping.
struct Channel {
    int toChild[2];
    int toParent[2];
    Channel()
    {
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0)
            std::abort();
    }
    // Blocks until a byte comes. A failed read gives 0, which differs from every letter the tests
    // send, so comparing with the expected letter catches it.
    static char receive(int fd)
    {
        char c = 0;
        return ::read(fd, &c, 1) == 1 ? c : 0;
    }
    static void send(int fd, char c)
    {
        if (::write(fd, &c, 1) != 1)
            std::abort();
    }
};

// Runs body in a child process; body's result is the child's exit status.
pid_t runChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    // _exit ends the child here, so it neither returns into the test nor runs the fixture's
    // destructor, which would unlink files the parent still uses.
    if (pid == 0)
        ::_exit(body());
    return pid;
}

int exitStatus(pid_t pid)
{
    // A child ended by a signal, such as the abort in Channel, gives -1, which no real exit status
    // (0 to 255) can equal.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(SharedMemoryTest, ReadsAndWritesAreCutAtTheEndOfTheBlock)
{
    SharedMemory block(name(), kSize);
    ASSERT_TRUE(block.IsValid());
    EXPECT_EQ(block.GetSize(), kSize);

    char buffer[16] = {};
    // The block has 65535 bytes, so offset 65530 leaves 5 of the 10 asked for and offset 65535
    // leaves none. In the last case length plus offset wraps round to 15, which a bounds check on
    // the plain sum would let through.
    struct Case {
        uint64_t length, offset, expected;
    } const cases[] = {{10, 65530, 5}, {10, 65535, 0}, {10, 70000, 0}, {10, 0, 10}, {0, 5, 0}, {16, UINT64_MAX, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(block.Read(buffer, c.length, c.offset), c.expected) << c.offset;
        EXPECT_EQ(block.Write(buffer, c.length, c.offset), c.expected) << c.offset;
    }
    EXPECT_EQ(block.Read(nullptr, 10, 0), 0u);
    EXPECT_EQ(block.Write(nullptr, 10, 0), 0u);
}

TEST_F(SharedMemoryTest, NewBlockIsZeroFilledAndKeepsWrites)
{
    SharedMemory block(name(), kSize);
    ASSERT_TRUE(block.IsValid());
    EXPECT_TRUE(block.WasCreated());
    // Prefilled with 0xFF, so the zeros counted below must have come from the block.
    std::vector<uint8_t> all(kSize, 0xFF);
    ASSERT_EQ(block.Read(all.data(), kSize, 0), kSize);
    EXPECT_EQ(std::count(all.begin(), all.end(), 0), ptrdiff_t(kSize));

    ASSERT_EQ(block.Write("tail", 4, kSize - 4), 4u);
    char back[5] = {};
    ASSERT_EQ(block.Read(back, 4, kSize - 4), 4u);
    EXPECT_STREQ(back, "tail");
}

TEST_F(SharedMemoryTest, MissingNameGivesAnInvalidBlockThatCopiesNothing)
{
    for (const char* bad : {static_cast<const char*>(nullptr), "../escape", "a/b"}) {
        SharedMemory block(bad, kSize);
        EXPECT_FALSE(block.IsValid());
        char buffer[4] = {};
        EXPECT_EQ(block.Read(buffer, 4, 0), 0u);
        EXPECT_EQ(block.Write(buffer, 4, 0), 0u);
        EXPECT_FALSE(block.Acquire());
    }
}

TEST_F(SharedMemoryTest, AcquireBracketsReadsAndWritesAndExcludesOtherThreads)
{
    SharedMemory block(name(), kSize);
    ASSERT_TRUE(block.Acquire());
    EXPECT_EQ(block.Write("ab", 2, 0), 2u); // re-entrant inside the bracket
    // False could also mean that the mutex did not open; the second thread rules that out by
    // getting true from the same steps after the release.
    bool otherGotIt = true;
    std::thread other([&] {
        auto mutex = platform::NamedMutex::open(name_ + "_mutex");
        otherGotIt = mutex && mutex->tryLock();
    });
    // Joined before the release, so the attempt is sure to fall while this thread holds the mutex.
    other.join();
    EXPECT_FALSE(otherGotIt);
    block.Release();

    std::thread after([&] {
        auto mutex = platform::NamedMutex::open(name_ + "_mutex");
        otherGotIt = mutex && mutex->tryLock();
        if (otherGotIt)
            mutex->unlock();
    });
    after.join();
    EXPECT_TRUE(otherGotIt);
}

TEST_F(SharedMemoryTest, TwoProcessesSeeEachOthersWritesAndTheSecondDoesNotClear)
{
    Channel ch;
    pid_t child = runChild([&] {
        SharedMemory block(name(), kSize);
        if (!block.IsValid() || !block.WasCreated() || block.Write("first", 5, 100) != 5)
            return 1;
        Channel::send(ch.toParent[1], 'w');
        // The child keeps its block open while it waits, so the parent joins an existing block
        // instead of creating one. The exit status tells which step failed: 1 set-up, 2 the
        // signal, 3 the parent's text.
        if (Channel::receive(ch.toChild[0]) != 'w')
            return 2;
        char seen[7] = {};
        return block.Read(seen, 6, 200) == 6 && std::strcmp(seen, "second") == 0 ? 0 : 3;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(Channel::receive(ch.toParent[0]), 'w');

    SharedMemory block(name(), kSize);
    ASSERT_TRUE(block.IsValid());
    EXPECT_FALSE(block.WasCreated());
    char seen[6] = {};
    EXPECT_EQ(block.Read(seen, 5, 100), 5u);
    EXPECT_STREQ(seen, "first");
    EXPECT_EQ(block.Write("second", 6, 200), 6u);
    Channel::send(ch.toChild[1], 'w');
    EXPECT_EQ(exitStatus(child), 0);
}

TEST_F(SharedMemoryTest, MutexOfADeadHolderIsFree)
{
    Channel ch;
    pid_t child = runChild([&] {
        SharedMemory block(name(), kSize);
        if (!block.Acquire())
            return 1;
        Channel::send(ch.toParent[1], 'l');
        Channel::receive(ch.toChild[0]);
        return 0; // ends while still holding the mutex
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(Channel::receive(ch.toParent[0]), 'l');

    // The mutex is opened by itself so that tryLock can report its state while the child is still
    // alive.
    auto mutex = platform::NamedMutex::open(name_ + "_mutex");
    ASSERT_TRUE(mutex) << mutex.error().text();
    EXPECT_FALSE(mutex->tryLock()); // the child holds it

    Channel::send(ch.toChild[1], 'x');
    EXPECT_EQ(exitStatus(child), 0);
    // exitStatus has already waited for the child's end, so this attempt cannot run ahead of it.
    ASSERT_TRUE(mutex->tryLock());
    mutex->unlock();

    SharedMemory block(name(), kSize);
    EXPECT_EQ(block.Write("ok", 2, 0), 2u);
}

} // namespace
