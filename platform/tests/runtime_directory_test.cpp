/*
 * Checks how the runtime folder is chosen from XDG_RUNTIME_DIR and which object names may be used
 * inside it. An absolute path that is unfit gives no folder at all, whereas a relative one is
 * passed over for a folder in /tmp.
 */
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points XDG_RUNTIME_DIR elsewhere for one test and puts it back afterwards.
class RuntimeDirectoryTest : public ::testing::Test {
protected:
    RuntimeDirectoryTest()
    {
        // An unset variable and an empty one differ, hence the optional: the destructor unsets the
        // one and restores the other.
        if (const char* v = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = v;
        // Taken while the original environment is still in force, since the tests then change the
        // variable.
        base_ = *platform::runtimeDirectory() + "/tvtest_rt_" + std::to_string(::getpid());
        std::filesystem::create_directory(base_);
    }
    ~RuntimeDirectoryTest() override
    {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(base_);
    }
    std::optional<std::string> saved_;
    std::string base_;
};

TEST_F(RuntimeDirectoryTest, AcceptsOnlyAPrivateDirectoryOfTheUser)
{
    const std::string open = base_ + "/open", link = base_ + "/link", priv = base_ + "/private";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    // With a umask of 022, mkdir alone would give 0755, and others could not write to the folder.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0); // whatever the umask
    ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
    // The link leads to the acceptable folder, so only being a link can get it refused.
    ASSERT_EQ(::symlink(priv.c_str(), link.c_str()), 0);

    ::setenv("XDG_RUNTIME_DIR", priv.c_str(), 1);
    EXPECT_EQ(platform::runtimeDirectory(), priv);
    for (const std::string& refused : {open, link, base_ + "/missing"}) {
        ::setenv("XDG_RUNTIME_DIR", refused.c_str(), 1);
        EXPECT_EQ(platform::runtimeDirectory(), std::nullopt) << refused;
    }
}

TEST_F(RuntimeDirectoryTest, FallsBackToAFolderOfTheUserInTmp)
{
    ::setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    EXPECT_EQ(platform::runtimeDirectory(), "/tmp/tarvic-" + std::to_string(::geteuid()));
}

TEST(ObjectName, StaysOneEntryOfTheFolder)
{
    EXPECT_TRUE(platform::isValidObjectName("tvBaseAPI_mmf"));
    EXPECT_TRUE(platform::isValidObjectName("..hidden"));
    using namespace std::string_view_literals;
    // The sv suffix keeps all five bytes of "nul\0x"; as a plain C string it would end at the zero
    // and become the valid name "nul".
    for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "/abs"sv, "nul\0x"sv})
        EXPECT_FALSE(platform::isValidObjectName(bad)) << bad;
}

} // namespace
