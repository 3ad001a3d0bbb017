/*
 * Checks window messages carried between programs over Unix datagram sockets, each window being a
 * socket file in the runtime directory. A test opens a receiver for a title, posts to that title
 * by name and reads the result back, so the sender and receiver sides are exercised together in
 * one process. Two scenarios are plain functions, run once in the ordinary runtime directory and
 * once under a fixture that points XDG_RUNTIME_DIR at a very deep folder. Receives that expect a
 * message wait with a guarded timeout, while checks for an empty queue do not wait.
 */
#include "platform/SocketAddress.h"
#include "platform/WindowMessage.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Test programs run in parallel and share the runtime directory: titles carry the pid.
std::string title(const char* what)
{
    // The pid stays the same for the whole run, so repeated calls with one word name the same
    // window.
    return std::string("wmtest-") + what + "-" + std::to_string(::getpid());
}

TEST(WindowMessage, PostedMessageArrivesWhole)
{
    auto window = platform::WindowMessageReceiver::open(title("arrive"));
    ASSERT_TRUE(window) << window.error().text();

    struct stat st {};
    ASSERT_EQ(::stat(window->path().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must let only the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Large and negative values show that no field is cut short or loses its sign on the way.
    const platform::WindowMessage sent[] = {
        {0x400, 0x10001, 0x7642544E},
        {0x400, 0, -1},
        {0xFFFFFFFF, ~uint64_t(0), INT64_MIN},
    };
    // All are queued before the first read, so the loop after this one also checks that order is
    // kept.
    for (const auto& m : sent)
        ASSERT_TRUE(platform::postWindowMessage(title("arrive"), m));
    for (const auto& m : sent) {
        auto got = window->receive(tvtest::guard(30s));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->message, m.message);
        EXPECT_EQ(got->wParam, m.wParam);
        EXPECT_EQ(got->lParam, m.lParam);
    }
    EXPECT_FALSE(window->tryReceive());
    EXPECT_FALSE(window->receive(0ms));
}

TEST(WindowMessage, NoListenerMeansNoWindow)
{
    EXPECT_FALSE(platform::postWindowMessage(title("nobody"), {0x400, 1, 2}));

    std::string path;
    {
        auto window = platform::WindowMessageReceiver::open(title("closed"));
        ASSERT_TRUE(window) << window.error().text();
        // Copied out because the receiver is destroyed at the closing brace, and the path is
        // needed after that.
        path = window->path();
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "a closed window removes its socket";
    EXPECT_FALSE(platform::postWindowMessage(title("closed"), {0x400, 1, 2}));
}

// Both below bind and send to a window's socket themselves: through the address form for paths
// of any length, as the windows do, so they hold in a deep runtime folder as well (run there too).
void StaleSocketIsReplacedButLiveTitleIsRefused()
{
    // The ASSERT macros return only from this function, so callers should have nothing after the
    // call that relies on its success.
    std::string path = platform::windowSocketPath(title("stale"));
    ASSERT_FALSE(path.empty());
    // A socket file whose program died: bound once, never unlinked.
    {
        const auto address = platform::SocketAddress::of(path);
        ASSERT_TRUE(address) << address.error().text();
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_EQ(::bind(fd, address->get(), address->length()), 0) << path;
        ::close(fd);
    }
    // The file exists but no socket is bound to it any more, so the post must fail just as for a
    // missing window.
    EXPECT_FALSE(platform::postWindowMessage(title("stale"), {0x400, 0, 0}));

    auto window = platform::WindowMessageReceiver::open(title("stale"));
    ASSERT_TRUE(window) << window.error().text();
    EXPECT_TRUE(platform::postWindowMessage(title("stale"), {0x400, 3, 4}));
    // Receiving proves the post reached the new socket, not merely that sending succeeded.
    EXPECT_TRUE(window->receive(tvtest::guard(30s)));

    // The first receiver is still in scope, so its title counts as live and must not be taken over
    // like the stale file above.
    auto second = platform::WindowMessageReceiver::open(title("stale"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), platform::SystemError::InUse);
    EXPECT_NE(second.error().reason().find("open already"), std::string::npos) << second.error().reason();
}

void DatagramsOfAnotherShapeAreIgnored()
{
    auto window = platform::WindowMessageReceiver::open(title("shape"));
    ASSERT_TRUE(window) << window.error().text();

    const auto address = platform::SocketAddress::of(window->path());
    ASSERT_TRUE(address) << address.error().text();
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const char junk[] = "not a window message at all, far too long";
    EXPECT_GT(::sendto(fd, junk, 7, 0, address->get(), address->length()), 0);
    // sizeof counts the closing null, so this sends 42 bytes after the 7-byte datagram above.
    EXPECT_GT(::sendto(fd, junk, sizeof junk, 0, address->get(), address->length()), 0);
    char wrongMagic[24] = {};
    EXPECT_GT(::sendto(fd, wrongMagic, sizeof wrongMagic, 0, address->get(), address->length()), 0);
    ::close(fd);
    // Posted last: datagrams on a Unix socket keep their order, so reading 9 first means the three
    // before it were skipped.
    EXPECT_TRUE(platform::postWindowMessage(title("shape"), {0x400, 9, 9}));

    auto got = window->receive(tvtest::guard(30s));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->wParam, 9u);
    EXPECT_FALSE(window->tryReceive());
}

TEST(WindowMessage, StaleSocketIsReplacedButLiveTitleIsRefused)
{
    StaleSocketIsReplacedButLiveTitleIsRefused();
}

TEST(WindowMessage, TitlesThatCannotNameAWindow)
{
    // The explicit length 5 keeps the embedded null and the x; without it the string would end at
    // "nul" and be an ordinary title.
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("../escape"), std::string("nul\0x", 5), std::string(200, 'x')}) {
        EXPECT_EQ(platform::windowSocketPath(bad), "") << bad;
        EXPECT_FALSE(platform::postWindowMessage(bad, {}));
        const auto window = platform::WindowMessageReceiver::open(bad);
        ASSERT_FALSE(window);
        EXPECT_FALSE(window.error().reason().empty());
    }
}

TEST(WindowMessage, FullQueueDropsInsteadOfBlocking)
{
    auto window = platform::WindowMessageReceiver::open(title("full"));
    ASSERT_TRUE(window) << window.error().text();
    int posted = 0;
    // The socket queue holds a bounded number of datagrams; a blocking send would hang here.
    for (int i = 0; i < 100000 && platform::postWindowMessage(title("full"), {0x400, uint64_t(i), 0}); ++i)
        ++posted;
    EXPECT_GT(posted, 0);
    // Stopping short of the limit means a post returned failure once the queue was full.
    EXPECT_LT(posted, 100000);
    auto first = window->tryReceive();
    ASSERT_TRUE(first);
    // wParam carries the loop index, so 0 shows that the oldest message survives and the newest is
    // the one dropped.
    EXPECT_EQ(first->wParam, 0u);
}

TEST(WindowMessage, DatagramsOfAnotherShapeAreIgnored)
{
    DatagramsOfAnotherShapeAreIgnored();
}

// A runtime folder deeper than a socket address can name: windows are bound and found there all
// the same, and a title taken there is still refused to a second program.
class WindowMessageInADeepFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied before setenv can invalidate the pointer. An empty previous_ tells TearDown to
        // unset the variable.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            previous_ = runtime;
        top_ = std::string(::testing::TempDir()) + "/wm-deep-" + std::to_string(::getpid());
        std::string deep = top_;
        // Each round adds 29 characters: a top_ of 18 grows to 163 after five rounds, well past
        // what sun_path holds.
        while (deep.size() < 150)
            deep += "/a-folder-name-of-some-length";
        std::filesystem::create_directories(deep);
        // Walks from the deepest folder up to top_, cutting one name each time. The length test
        // ends the walk there, so the shared temp directory keeps its mode.
        for (std::string dir = deep; dir.size() >= top_.size(); dir = dir.substr(0, dir.rfind('/')))
            ::chmod(dir.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    }
    void TearDown() override
    {
        if (previous_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(top_, ignored);
    }

    std::string previous_, top_;
};

TEST_F(WindowMessageInADeepFolder, StaleSocketIsReplacedButLiveTitleIsRefused)
{
    StaleSocketIsReplacedButLiveTitleIsRefused();
}

TEST_F(WindowMessageInADeepFolder, DatagramsOfAnotherShapeAreIgnored)
{
    DatagramsOfAnotherShapeAreIgnored();
}

TEST_F(WindowMessageInADeepFolder, WindowsAreFoundThere)
{
    auto window = platform::WindowMessageReceiver::open(title("deep"));
    ASSERT_TRUE(window) << window.error().text();
    // Guards the fixture itself: a path that fitted in sun_path would leave the deep case
    // untested.
    EXPECT_GT(window->path().size(), sizeof(sockaddr_un::sun_path));
    EXPECT_EQ(window->path(), platform::windowSocketPath(title("deep")));
    struct stat st {};
    // lstat does not follow links, so a symlink to a socket elsewhere would fail the S_ISSOCK
    // check.
    ASSERT_EQ(::lstat(window->path().c_str(), &st), 0) << "the socket sits in the folder itself";
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    ASSERT_TRUE(platform::postWindowMessage(title("deep"), {0x400, 7, -7}));
    const auto got = window->receive(tvtest::guard(30s));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->wParam, 7u);
    EXPECT_EQ(got->lParam, -7);

    const auto second = platform::WindowMessageReceiver::open(title("deep"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), platform::SystemError::InUse);
}

} // namespace
