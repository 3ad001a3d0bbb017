/*
 * Checks named memory blocks that several objects can open at once: later openers see the same
 * bytes and may enlarge the block, and its contents end with the last opener. Refusals come back
 * as an error value with a code. The tests share one name per process, so the fixture removes the
 * file after each of them.
 */
#include "platform/SharedMemory.h"
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

class PlatformSharedMemoryTest : public ::testing::Test {
protected:
    ~PlatformSharedMemoryTest() override { ::unlink((*platform::runtimeDirectory() + "/" + name_).c_str()); }
    const std::string name_ = "tvtest_block_" + std::to_string(::getpid());
};

TEST_F(PlatformSharedMemoryTest, LivesWhileOpenAndStartsOverZeroFilled)
{
    {
        auto first = platform::SharedMemory::open(name_, 64);
        ASSERT_TRUE(first) << first.error().text();
        EXPECT_TRUE(first->created());
        std::memcpy(first->data(), "kept", 4);

        // The block grows from 64 to 128 bytes; byte 127 lies in the added part and must read as
        // zero.
        auto second = platform::SharedMemory::open(name_, 128); // asks for more: grows, keeps the contents
        ASSERT_TRUE(second) << second.error().text();
        EXPECT_FALSE(second->created());
        EXPECT_EQ(second->size(), 128u);
        EXPECT_EQ(std::memcmp(second->data(), "kept", 4), 0);
        EXPECT_EQ(second->data()[127], 0);
    }
    // Nobody has it open any more: like a block made anew.
    auto again = platform::SharedMemory::open(name_, 64);
    ASSERT_TRUE(again);
    // The fixture unlinks the file only after the test, so it is the closing of both objects that
    // makes this open count as a creation. A leftover block would still begin with 'k'.
    EXPECT_TRUE(again->created());
    EXPECT_EQ(again->data()[0], 0);
}

TEST_F(PlatformSharedMemoryTest, RefusesBadNamesAndSizes)
{
    EXPECT_FALSE(platform::SharedMemory::open("../up", 64));
    EXPECT_FALSE(platform::SharedMemory::open("", 64));
    // The name is valid here, so the error can only be about the size.
    const auto empty = platform::SharedMemory::open(name_, 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code(), platform::SystemError::InvalidParameter);
    EXPECT_FALSE(empty.error().reason().empty());
}

TEST_F(PlatformSharedMemoryTest, ABlockMovedFromIsEmpty)
{
    auto opened = platform::SharedMemory::open(name_, 64);
    ASSERT_TRUE(opened) << opened.error().text();
    const platform::SharedMemory block = std::move(*opened);
    EXPECT_FALSE(opened->isValid());
    EXPECT_EQ(opened->size(), 0u);
    EXPECT_EQ(block.size(), 64u);
}

TEST_F(PlatformSharedMemoryTest, RefusesAFileThatIsNotARegularFile)
{
    const std::string path = *platform::runtimeDirectory() + "/" + name_;
    // The link sits at the very path that open() uses for this name. The fixture's unlink later
    // removes the link and leaves its target alone.
    ASSERT_EQ(::symlink("/etc/passwd", path.c_str()), 0);
    const auto block = platform::SharedMemory::open(name_, 64);
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().code(), platform::SystemError::AccessDenied) << block.error().text();
}

} // namespace
