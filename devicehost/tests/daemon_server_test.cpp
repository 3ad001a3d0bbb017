// The daemon's service over a stand-in backend: what it does with frames, descriptors and
// connections that end, without a driver behind it.

#include "devicehost/DaemonFrames.h"
#include "devicehost/DaemonServer.h"
#include "devicehost/DaemonSocket.h"
#include "devicehost/EventHandleField.h"
#include "platform/Event.h"
#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace devicehost::daemon;
using platform::SystemError;

// What the stand-in backend saw, and a request it holds until it is cancelled.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    uint32_t lastPid = 0;
    uint64_t lastEventHandle = 0;
    bool lastEventHandleWasEvent = false;
    bool blockedStarted = false;
    bool cancelled = false;

    void note(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    bool waitFor(const std::string& call)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
    }
};
Seen gSeen;
int gHandle = 0;

constexpr uint32_t kBlockingCode = 0x1234;

const platform::DeviceBackend kFake{
    platform::kDeviceBackendAbiVersion,
    [](const char* name, uint32_t pid, void** handle) -> uint32_t {
        if (std::string_view(name) != "card")
            return platform::toValue(SystemError::FileNotFound);
        {
            std::lock_guard lock(gSeen.mutex);
            gSeen.lastPid = pid;
        }
        gSeen.note("open");
        *handle = &gHandle;
        return 0;
    },
    [](void*, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
       uint32_t* returned) -> uint32_t {
        if (const auto field = eventHandleField(code, inLength)) {
            const auto value = readField(std::span(static_cast<const std::byte*>(in), inLength), *field);
            std::lock_guard lock(gSeen.mutex);
            gSeen.lastEventHandle = value;
            gSeen.lastEventHandleWasEvent = value <= uint64_t(INT32_MAX) && isEventDescriptor(int(value));
            return 0;
        }
        if (code == kBlockingCode) {
            std::unique_lock lock(gSeen.mutex);
            gSeen.blockedStarted = true;
            gSeen.changed.notify_all();
            gSeen.changed.wait(lock, [] { return gSeen.cancelled; });
            return platform::toValue(SystemError::Aborted);
        }
        std::memset(out, 0x5A, outLength);
        *returned = outLength / 2;
        return 0;
    },
    [](void*) { gSeen.note("close"); },
    [](uint32_t, const char*) -> uint32_t { return 0; },
    [](void*) {
        {
            std::lock_guard lock(gSeen.mutex);
            gSeen.cancelled = true;
        }
        gSeen.note("cancel");
    },
    [](char* buffer, uint32_t size) -> uint32_t {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return 0;
    },
};

class DaemonServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(gSeen.mutex);
            gSeen.calls.clear();
            gSeen.blockedStarted = gSeen.cancelled = false;
        }
        folder_ = std::string(::testing::TempDir()) + "/daemon_server_" + std::to_string(::getpid());
        ::mkdir(folder_.c_str(), 0777);
        ::chmod(folder_.c_str(), 0777); // a foreign user's peer must reach the credential check
        path_ = folder_ + "/s";
        ::unlink(path_.c_str());
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        ASSERT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::chmod(path_.c_str(), 0777);
        ASSERT_EQ(::listen(listen_, 8), 0);
        Server::Options options;
        options.user = ::getuid();
        options.idleExit = std::chrono::milliseconds(1000);
        server_ = std::thread([this, options] { Server(kFake, listen_, options).run(); });
    }
    void TearDown() override
    {
        server_.join(); // ends once idle: every test closes its connections
        ::close(listen_);
        ::unlink(path_.c_str());
    }

    std::unique_ptr<Channel> connect()
    {
        auto fd = connectTo(path_);
        EXPECT_TRUE(fd);
        return fd ? std::make_unique<Channel>(*fd) : nullptr;
    }

    static std::optional<Channel::Frame> ask(Channel& c, FrameWriter frame, int descriptor = -1)
    {
        if (!c.send(frame.finish(), descriptor))
            return std::nullopt;
        return c.receive();
    }

    static uint64_t open(Channel& c)
    {
        const auto reply = ask(c, std::move(FrameWriter(uint16_t(FrameType::Open), 1).text("card")));
        EXPECT_TRUE(reply);
        const auto decoded = reply ? decodeOpenReply(reply->payload) : std::nullopt;
        EXPECT_TRUE(decoded && decoded->error == 0);
        return decoded ? decoded->handleId : 0;
    }

    std::string folder_, path_;
    int listen_ = -1;
    std::thread server_;
};

TEST_F(DaemonServer, OpensAsThePeerAndAnswersWithTheBytesReturned)
{
    auto c = connect();
    const uint64_t id = open(*c);
    EXPECT_EQ(gSeen.lastPid, uint32_t(::getpid())) << "the peer's process from the socket";

    const std::byte input[8] = {};
    const auto reply = ask(*c, std::move(FrameWriter(uint16_t(FrameType::Control), 2)
                                             .u64(id).u32(0x10).u32(64).u32(0).bytes(input)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.requestId, 2u);
    const auto decoded = decodeControlReply(reply->payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->error, 0u);
    EXPECT_EQ(decoded->output.size(), 32u);

    // A handle this connection did not open is not one.
    const auto foreign = ask(*c, std::move(FrameWriter(uint16_t(FrameType::Control), 3)
                                               .u64(id + 7).u32(0x10).u32(0).u32(0)));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(decodeControlReply(foreign->payload)->error, platform::toValue(SystemError::InvalidHandle));

    const auto unknown = ask(*c, std::move(FrameWriter(uint16_t(FrameType::Open), 4).text("nothing")));
    EXPECT_EQ(decodeOpenReply(unknown->payload)->error, platform::toValue(SystemError::FileNotFound));
}

// The caller's event reaches the driver as a descriptor of the serving process; a number sent
// without one names nothing there and must not be taken for one of the daemon's own descriptors.
TEST_F(DaemonServer, EventHandlesAreDescriptorsOrRefused)
{
    auto c = connect();
    const uint64_t id = open(*c);
    platform::Event event;
    struct Case {
        int descriptor;
        uint64_t field;
        bool expectEvent;
        uint64_t expectValue;
    } cases[] = {
        {event.descriptor(), uint64_t(event.descriptor()), true, 0},
        {-1, 3, false, UINT32_MAX}, // no descriptor: refused, even if the number is open here
        {-1, 0, false, 0},          // 0 withdraws the event and passes as it is
    };
    for (const Case& k : cases) {
        tvd::EventHandleRequestV1 request{1, 0, 15, uint32_t(k.field)};
        const auto reply = ask(*c,
                               std::move(FrameWriter(uint16_t(FrameType::Control), 5)
                                             .u64(id)
                                             .u32(tvd::IOCTL_TVD_SET_EVENT_HANDLE)
                                             .u32(0)
                                             .u32(k.descriptor >= 0 ? kControlCarriesDescriptor : 0)
                                             .bytes(std::as_bytes(std::span(&request, 1)))),
                               k.descriptor);
        ASSERT_TRUE(reply);
        std::lock_guard lock(gSeen.mutex);
        EXPECT_EQ(gSeen.lastEventHandleWasEvent, k.expectEvent) << k.field;
        if (!k.expectEvent) {
            EXPECT_EQ(gSeen.lastEventHandle, k.expectValue) << k.field;
        }
    }
}

// A program that goes away mid-request: its request is cancelled and its handle closed only
// after the request has finished, as a process exit does.
TEST_F(DaemonServer, AConnectionThatEndsCancelsThenCloses)
{
    auto c = connect();
    const uint64_t id = open(*c);
    c->send(FrameWriter(uint16_t(FrameType::Control), 9).u64(id).u32(kBlockingCode).u32(0).u32(0).finish());
    {
        std::unique_lock lock(gSeen.mutex);
        ASSERT_TRUE(gSeen.changed.wait_for(lock, std::chrono::seconds(20), [] { return gSeen.blockedStarted; }));
    }
    c.reset();
    ASSERT_TRUE(gSeen.waitFor("close"));
    std::lock_guard lock(gSeen.mutex);
    const auto cancel = std::find(gSeen.calls.begin(), gSeen.calls.end(), "cancel");
    const auto close = std::find(gSeen.calls.begin(), gSeen.calls.end(), "close");
    EXPECT_LT(cancel, close);
}

// A peer that breaks the frame rules loses its connection; the service goes on.
TEST_F(DaemonServer, ABrokenFrameEndsOnlyItsConnection)
{
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
    };
    auto header = [](uint32_t length, uint16_t type, uint16_t reserved) {
        FrameHeader h{length, type, reserved, 1};
        std::vector<std::byte> b(kHeaderSize);
        std::memcpy(b.data(), &h, kHeaderSize);
        return b;
    };
    const Case cases[] = {
        {"payload over the bound", header(kMaxFramePayload + 1, uint16_t(FrameType::Open), 0)},
        {"unknown type", header(0, 77, 0)},
        {"reserved bits", header(0, uint16_t(FrameType::Open), 1)},
        {"a reply from a client", header(0, uint16_t(FrameType::Open) | kReplyBit, 0)},
        {"control without its fields", header(0, uint16_t(FrameType::Control), 0)},
    };
    for (const Case& k : cases) {
        auto c = connect();
        ASSERT_TRUE(c->send(k.bytes));
        EXPECT_FALSE(c->receive()) << k.what;
    }
    auto good = connect();
    EXPECT_NE(open(*good), 0u);
}

// Only the daemon's own user may connect: a peer of another user is cut off at once.
TEST_F(DaemonServer, APeerOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs to become another user";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        auto fd = connectTo(path_);
        if (!fd)
            ::_exit(4);
        Channel c(*fd);
        c.send(FrameWriter(uint16_t(FrameType::Open), 1).text("card").finish());
        ::_exit(c.receive() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's open got an answer";
    std::lock_guard lock(gSeen.mutex);
    EXPECT_EQ(std::count(gSeen.calls.begin(), gSeen.calls.end(), "open"), 0);
}

TEST(DaemonCredentials, OnlyTheOwnUserWithAProcess)
{
    EXPECT_TRUE(peerAllowed(ucred{42, 1000, 1000}, 1000));
    EXPECT_FALSE(peerAllowed(ucred{42, 1001, 1000}, 1000));
    EXPECT_FALSE(peerAllowed(ucred{0, 1000, 1000}, 1000));
}

} // namespace
