#include "platform/TrustedLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A library file in a folder, each with its own mode and owner, and maybe a link to it from a
// folder that is fine.
struct TrustCase {
    const char* what;
    mode_t folderMode;
    mode_t fileMode;
    uid_t fileOwner;    // 0: the process's own user
    bool throughLink;   // looked at through a link in a private folder
    const char* reason; // "" when it may be loaded; else the end of the reason, after the path
};

class TrustedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tvtest_trust_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        ASSERT_EQ(::chmod(base_.c_str(), 0700), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + base_ + "'").c_str()); }
    std::string base_;
};

TEST_F(TrustedLibraryTest, OnlyFilesAndFoldersOfTheUserOrRootThatNobodyElseCanWrite)
{
    const uid_t other = 54321;
    const TrustCase cases[] = {
        {"the user's file in the user's folder", 0755, 0644, 0, false, ""},
        {"read-only for everybody", 0555, 0444, 0, false, ""},
        {"file writable by the group", 0755, 0664, 0, false, "/libx.so is writable by group or others (mode 0664)"},
        {"file writable by others", 0755, 0646, 0, false, "/libx.so is writable by group or others (mode 0646)"},
        {"folder writable by others", 0777, 0644, 0, false, " is writable by group or others (mode 0777)"},
        {"a link to a file in an open folder", 0777, 0644, 0, true, " is writable by group or others (mode 0777)"},
        {"file of another user", 0755, 0644, other, false, "/libx.so belongs to user 54321"},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fileOwner != 0 && ::geteuid() != 0) {
            std::printf("skipped (only root gives a file to another user): %s\n", c.what);
            continue;
        }
        const std::string folder = base_ + "/case" + std::to_string(&c - cases);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/libx.so";
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        if (c.fileOwner != 0) {
            ASSERT_EQ(::chown(file.c_str(), c.fileOwner, ::getegid()), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        std::string asked = file;
        if (c.throughLink) {
            asked = base_ + "/link" + std::to_string(&c - cases) + ".so";
            ASSERT_EQ(::symlink(file.c_str(), asked.c_str()), 0);
        }
        const std::string why = platform::distrustedLibrary(asked);
        if (*c.reason == '\0') {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(why.rfind(folder, 0), 0u) << why << ": names the file or folder it really is";
            EXPECT_TRUE(why.size() >= std::string(c.reason).size()
                        && why.compare(why.size() - std::string(c.reason).size(), std::string::npos, c.reason) == 0)
                << why;
        }
        ::chmod(folder.c_str(), 0700);
    }
    EXPECT_EQ(platform::distrustedLibrary(base_ + "/nothing.so"), "") << "a missing file is the loader's to tell";
}

} // namespace
