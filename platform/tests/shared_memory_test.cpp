#include "platform/SharedMemory.h"
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

class PlatformSharedMemoryTest : public ::testing::Test {
protected:
    ~PlatformSharedMemoryTest() override { ::unlink((*platform::runtimeDirectory() + "/" + name_).c_str()); }
    const std::string name_ = "tvtest_block_" + std::to_string(::getpid());
};

TEST_F(PlatformSharedMemoryTest, LivesWhileOpenAndStartsOverZeroFilled)
{
    {
        platform::SharedMemory first(name_, 64);
        ASSERT_TRUE(first.isValid()) << first.error();
        EXPECT_TRUE(first.created());
        std::memcpy(first.data(), "kept", 4);

        platform::SharedMemory second(name_, 128); // asks for more: grows, keeps the contents
        ASSERT_TRUE(second.isValid()) << second.error();
        EXPECT_FALSE(second.created());
        EXPECT_EQ(second.size(), 128u);
        EXPECT_EQ(std::memcmp(second.data(), "kept", 4), 0);
        EXPECT_EQ(second.data()[127], 0);
    }
    // Nobody has it open any more: like a block made anew.
    platform::SharedMemory again(name_, 64);
    ASSERT_TRUE(again.isValid());
    EXPECT_TRUE(again.created());
    EXPECT_EQ(again.data()[0], 0);
}

TEST_F(PlatformSharedMemoryTest, RefusesBadNamesAndSizes)
{
    EXPECT_FALSE(platform::SharedMemory("../up", 64).isValid());
    EXPECT_FALSE(platform::SharedMemory("", 64).isValid());
    platform::SharedMemory empty(name_, 0);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(empty.error().empty());
}

TEST_F(PlatformSharedMemoryTest, RefusesAFileThatIsNotARegularFile)
{
    const std::string path = *platform::runtimeDirectory() + "/" + name_;
    ASSERT_EQ(::symlink("/etc/passwd", path.c_str()), 0);
    platform::SharedMemory block(name_, 64);
    EXPECT_FALSE(block.isValid());
}

} // namespace
