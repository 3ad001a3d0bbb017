/*
 * Tests that debug output reaches an installed hook or the file named by an environment variable,
 * and that it is not written through a symbolic link. The hook and the target outlive a single
 * test, so the fixture resets both after each one, and a test that changes the variable reloads
 * the target before it writes.
 */
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DebugOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test programs that run at the same time out of each other's
        // folder.
        dir_ = fs::path(::testing::TempDir()) / ("debug_output_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        platform::setDebugOutputHook({});
        ::unsetenv(platform::kDebugOutputFileVariable);
        // Comes after the variable is unset and before the folder is removed, so that later tests
        // do not go on writing to a file in it.
        platform::reloadDebugOutputTarget();
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(DebugOutputTest, HookReceivesEveryTextAndCanBeRemoved)
{
    std::mutex m;
    std::vector<std::string> seen;
    auto previous = platform::setDebugOutputHook([&](std::string_view t) {
        std::lock_guard lock(m);
        seen.emplace_back(t);
    });
    EXPECT_FALSE(previous);
    platform::writeDebugOutput("one\n");
    platform::writeDebugOutput("two\n");
    // The hook captures local variables by reference, so it has to be removed before they go out
    // of scope.
    auto mine = platform::setDebugOutputHook({});
    EXPECT_TRUE(mine);
    platform::writeDebugOutput("not captured\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST_F(DebugOutputTest, VariableSendsLinesToFileWhole)
{
    fs::path file = dir_ / "debug.txt";
    ::setenv(platform::kDebugOutputFileVariable, file.c_str(), 1);
    platform::reloadDebugOutputTarget();

    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            std::string line = "thread " + std::to_string(t) + " " + std::string(100, char('a' + t)) + "\n";
            for (int i = 0; i < kLines; ++i)
                platform::writeDebugOutput(line);
        });
    for (auto& th : threads)
        th.join();

    std::istringstream in(readFile(file));
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        // "thread " has 7 characters, and 1 digit, 1 space and 100 letters make 109; getline has
        // taken the newline off. Two writes mixed together would break this length or the
        // comparison below. The length is asserted first because line[7] is read next, and that
        // single digit is enough only while kThreads is at most 10.
        ASSERT_EQ(line.size(), 109u) << line;
        int t = line[7] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line, "thread " + std::to_string(t) + " " + std::string(100, char('a' + t))) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(DebugOutputTest, VariableNamingSymlinkOrDirectoryIsNotFollowed)
{
    fs::path victim = dir_ / "victim.txt";
    {
        std::ofstream(victim) << "keep\n";
    }
    fs::path link = dir_ / "link.txt";
    fs::create_symlink(victim, link);

    for (const fs::path& target : {link, dir_}) {
        ::setenv(platform::kDebugOutputFileVariable, target.c_str(), 1);
        platform::reloadDebugOutputTarget();
        platform::writeDebugOutput("this goes to standard error\n");
    }
    EXPECT_EQ(readFile(victim), "keep\n");
}

} // namespace
