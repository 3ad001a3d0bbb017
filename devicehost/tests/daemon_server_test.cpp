// The daemon's service over a stand-in backend: what it does with frames, descriptors and
// connections that end, without a driver behind it.

#include "devicehost/DaemonConnector.h"
#include "devicehost/DaemonFrames.h"
#include "devicehost/DaemonLog.h"
#include "devicehost/DaemonServer.h"
#include "devicehost/DaemonSocket.h"
#include "devicehost/EventHandleField.h"
#include "platform/Event.h"
#include "platform/SystemError.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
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
    bool holdErase = false;     // a slot erase waits until released, as a real one takes seconds
    bool eraseRunning = false;
    bool eraseReleased = false;
    size_t blocked = 0;     // blocking requests running now
    size_t mostBlocked = 0; // and the most at once

    void note(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    bool waitFor(const std::string& call)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, tvtest::guard(), [&] {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
    }
};
Seen gSeen;
int gHandle = 0;

constexpr uint32_t kBlockingCode = 0x1234;

// The flash requests the stand-in backend notes by name; the others it answers as any request.
const char* flashCall(uint32_t code)
{
    switch (code) {
    case tvd::IOCTL_TVD_RECONFIGURE_START_V2: return "start";
    case tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2: return "write";
    case tvd::IOCTL_TVD_RECONFIGURE_READ_V3: return "read";
    case tvd::IOCTL_TVD_RECONFIGURE_STOP: return "stop";
    case tvd::IOCTL_TVD_FW_SELECT_IMAGE: return "select";
    default: return nullptr;
    }
}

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
        if (const char* call = flashCall(code)) {
            std::unique_lock lock(gSeen.mutex);
            gSeen.calls.emplace_back(call);
            if (code == tvd::IOCTL_TVD_RECONFIGURE_START_V2 && gSeen.holdErase) {
                gSeen.eraseRunning = true;
                gSeen.changed.notify_all();
                gSeen.changed.wait_for(lock, tvtest::guard(), [] { return gSeen.eraseReleased; });
            }
            gSeen.changed.notify_all();
            // What room the request gives is filled, as a reply of any size may be.
            if (outLength != 0)
                std::memset(out, 0x5A, outLength);
            *returned = outLength;
            return 0;
        }
        if (code == kBlockingCode) {
            std::unique_lock lock(gSeen.mutex);
            gSeen.blockedStarted = true;
            gSeen.mostBlocked = std::max(gSeen.mostBlocked, ++gSeen.blocked);
            gSeen.changed.notify_all();
            gSeen.changed.wait(lock, [] { return gSeen.cancelled; });
            --gSeen.blocked;
            return platform::toValue(SystemError::Aborted);
        }
        std::memset(out, 0x5A, outLength);
        *returned = outLength / 2;
        return 0;
    },
    [](void*) { gSeen.note("close"); },
    [](uint32_t, const char* action) -> uint32_t {
        gSeen.note(std::string("simulate ") + action);
        return 0;
    },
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
    nullptr,
};

constexpr const char* kThisBuild = "1.0.0.0 this-build";
constexpr const char* kOtherBuild = "1.0.0.0 other-build";

class DaemonServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(gSeen.mutex);
            gSeen.calls.clear();
            gSeen.blockedStarted = gSeen.cancelled = false;
            gSeen.holdErase = gSeen.eraseRunning = gSeen.eraseReleased = false;
            gSeen.blocked = gSeen.mostBlocked = 0;
        }
        folder_ = std::string(::testing::TempDir()) + "/daemon_server_" + std::to_string(::getpid());
        ::mkdir(folder_.c_str(), 0777);
        ::chmod(folder_.c_str(), 0777); // a foreign user's peer must reach the credential check
        path_ = folder_ + "/" + kSocketName;
        stoppable_ = std::make_shared<Stoppable>();
        server_ = serve(kThisBuild, stoppable_, beforeFirstRun_);
    }
    void TearDown() override
    {
        server_.end(); // every test closes its connections
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // What a test sees of a service it may stop: the stop descriptor's event (a shutdown's signal),
    // the end of run(), and the lines the service logged.
    struct Stoppable {
        platform::Event stop{platform::Event::Reset::Manual};
        platform::Event ended{platform::Event::Reset::Manual};
        std::mutex mutex;
        std::condition_variable logged; // or another of the below changed
        std::vector<std::string> lines;
        size_t flashEndsAnswered = 0; // answers that end a handle's flash work, sent (or failed)
        bool flashWaitBegun = false;  // a stop waits for flash work: the daemon takes its start lock

        std::vector<std::string> log()
        {
            std::lock_guard lock(mutex);
            return lines;
        }
        // Whether `count` answers that end a handle's flash work are sent within 20 s.
        bool waitForFlashEndsAnswered(size_t count)
        {
            std::unique_lock lock(mutex);
            return logged.wait_for(lock, tvtest::guard(), [&] { return flashEndsAnswered >= count; });
        }
        // Whether a line holding `text` is logged within 20 s.
        bool waitForLine(const std::string& text)
        {
            std::unique_lock lock(mutex);
            return logged.wait_for(lock, tvtest::guard(), [&] {
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.find(text) != std::string::npos; });
            });
        }
    };

    // A service on a thread of its own, and what ends it.
    struct Service {
        std::thread thread;
        std::shared_ptr<Stoppable> stoppable;

        // Asks it to end, as a shutdown does, and waits until it has.
        void end()
        {
            if (stoppable)
                stoppable->stop.set();
            if (thread.joinable())
                thread.join();
        }
    };

    // A service of the given build at the test's socket. `beforeRun`, when set, runs once the
    // socket listens and before the service takes its first connection.
    Service serve(const char* identity, std::shared_ptr<Stoppable> stoppable = nullptr,
                  const std::function<void()>& beforeRun = {})
    {
        if (!stoppable)
            stoppable = std::make_shared<Stoppable>();
        auto listener = Listener::at(path_);
        EXPECT_TRUE(listener) << listener.error().text();
        if (!listener)
            return {};
        ::chmod(path_.c_str(), 0777);
        if (beforeRun)
            beforeRun();
        Server::Options options;
        options.user = ::getuid();
        options.idleExit = idleExit_;
        options.helloDeadline = helloDeadline_;
        options.identity = identity;
        options.flashWorkBound = flashWorkBound_;
        {
            options.stopDescriptor = stoppable->stop.descriptor();
            options.log = [stoppable](const std::string& line) {
                std::lock_guard lock(stoppable->mutex);
                stoppable->lines.push_back(line);
                stoppable->logged.notify_all();
            };
            options.flashWaitBegins = [stoppable] {
                std::lock_guard lock(stoppable->mutex);
                stoppable->flashWaitBegun = true;
            };
            // Counted; held, where the test asks, until the service has taken its stop: what it
            // did before it sent such an answer, a stop that follows the answer sees.
            options.flashEndAnswered = [stoppable, hold = holdFlashEndAnswers_] {
                {
                    std::lock_guard lock(stoppable->mutex);
                    ++stoppable->flashEndsAnswered;
                    stoppable->logged.notify_all();
                }
                if (hold)
                    stoppable->waitForLine("asked to end");
            };
        }
        return {std::thread([options, stoppable, listener = std::make_shared<Listener>(std::move(*listener))]() mutable {
                    Server(kFake, std::move(*listener), options).run();
                    stoppable->ended.set();
                }),
                stoppable};
    }

    // The service stopped and started anew with the given flash work bound.
    void restart(std::chrono::milliseconds flashWorkBound)
    {
        server_.end();
        flashWorkBound_ = flashWorkBound;
        stoppable_ = std::make_shared<Stoppable>();
        server_ = serve(kThisBuild, stoppable_);
    }

    // A connection that has said hello as a program of `identity`, and the answer.
    std::pair<std::unique_ptr<Channel>, HelloAnswer> connectAs(const std::string& identity)
    {
        auto fd = connectTo(path_);
        EXPECT_TRUE(fd) << fd.error().text();
        if (!fd)
            return {std::make_unique<Channel>(-1), HelloAnswer::Full}; // every call on it fails
        const auto reply = greet(*fd, identity);
        EXPECT_TRUE(reply) << reply.error().text();
        return {std::make_unique<Channel>(*fd), reply ? reply->answer : HelloAnswer::Full};
    }

    std::unique_ptr<Channel> connect()
    {
        auto [channel, answer] = connectAs(kThisBuild);
        EXPECT_EQ(answer, HelloAnswer::SameBuild);
        return std::move(channel);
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

    // Opens the card and sends a request that blocks in the driver host until the test releases
    // it; true once the host runs it.
    static bool startBlockingRequest(Channel& c)
    {
        const uint64_t id = open(c);
        c.send(FrameWriter(uint16_t(FrameType::Control), 9).u64(id).u32(kBlockingCode).u32(0).u32(0).finish());
        std::unique_lock lock(gSeen.mutex);
        return gSeen.changed.wait_for(lock, tvtest::guard(), [] { return gSeen.blockedStarted; });
    }

    // A flash request without input, as the stand-in backend takes it; its error, or kNoAnswer.
    static constexpr uint32_t kNoAnswer = 0xFFFFFFFF;
    static uint32_t flashRequest(Channel& c, uint64_t handle, uint32_t code)
    {
        const auto reply =
            ask(c, std::move(FrameWriter(uint16_t(FrameType::Control), 40).u64(handle).u32(code).u32(0).u32(0)));
        const auto decoded = reply ? decodeControlReply(reply->payload) : std::nullopt;
        return decoded ? decoded->error : kNoAnswer;
    }

    static bool closeHandle(Channel& c, uint64_t handle)
    {
        const auto reply = ask(c, std::move(FrameWriter(uint16_t(FrameType::Close), 41).u64(handle)));
        return reply && reply->header.type == (uint16_t(FrameType::Close) | kReplyBit);
    }

    // A connection that has said nothing yet.
    std::unique_ptr<Channel> connectSilently()
    {
        auto fd = connectTo(path_);
        EXPECT_TRUE(fd) << fd.error().text();
        return std::make_unique<Channel>(fd ? *fd : -1); // without a connection every call on it fails
    }

    // Whether the daemon ends the connection within the wait: it reads the end of it.
    static bool endedByTheDaemon(Channel& c, std::chrono::milliseconds wait = tvtest::guard())
    {
        pollfd fd{c.descriptor(), POLLIN, 0};
        return ::poll(&fd, 1, int(wait.count())) == 1 && !c.receive();
    }

    std::string folder_, path_;
    Service server_;
    std::shared_ptr<Stoppable> stoppable_;
    // Long enough that no service ends for want of connections before its test connects, on a busy
    // machine too: the tests end their services with a stop, as a shutdown does.
    std::chrono::milliseconds idleExit_ = tvtest::guard();
    // Long enough that every program's hello comes in time, however slow the machine (with many
    // connections at once, their readers take turns): only the tests of the deadline shorten it.
    std::chrono::milliseconds helloDeadline_ = tvtest::guard();
    // What the test does once the first service's socket listens, before the service runs.
    std::function<void()> beforeFirstRun_;
    std::chrono::milliseconds flashWorkBound_ = kFlashWorkBound;
    // Whether an answer that ends a handle's work on the flash, once sent, holds its worker until
    // the service has been asked to end.
    bool holdFlashEndAnswers_ = false;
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
    ASSERT_TRUE(startBlockingRequest(*c));
    c.reset();
    ASSERT_TRUE(gSeen.waitFor("close"));
    std::lock_guard lock(gSeen.mutex);
    const auto cancel = std::find(gSeen.calls.begin(), gSeen.calls.end(), "cancel");
    const auto close = std::find(gSeen.calls.begin(), gSeen.calls.end(), "close");
    EXPECT_LT(cancel, close);
}

// A program asks whether the daemon is there while one of its requests runs long: the reader
// answers at once, whatever holds the workers.
TEST_F(DaemonServer, APingIsAnsweredWhileARequestRuns)
{
    auto c = connect();
    ASSERT_TRUE(startBlockingRequest(*c));
    const auto pong = ask(*c, FrameWriter(uint16_t(FrameType::Ping), 10));
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->header.type, uint16_t(FrameType::Ping) | kReplyBit);
    EXPECT_EQ(pong->header.requestId, 10u);
    c.reset();
    ASSERT_TRUE(gSeen.waitFor("close"));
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
        {"a short frame over its bound", header(kMaxShortPayload + 1, uint16_t(FrameType::Simulate), 0)},
        {"a second hello", header(0, uint16_t(FrameType::Hello), 0)},
    };
    for (const Case& k : cases) {
        auto c = connect();
        ASSERT_TRUE(c->send(k.bytes));
        EXPECT_FALSE(c->receive()) << k.what;
    }
    // A program that does not say hello first is of a build that knows no hello.
    auto fd = connectTo(path_);
    ASSERT_TRUE(fd);
    Channel silent(*fd);
    ASSERT_TRUE(silent.send(FrameWriter(uint16_t(FrameType::Open), 1).text("card").finish()));
    EXPECT_FALSE(silent.receive());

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
        ::_exit(greet(*fd, kThisBuild) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's open got an answer";
    std::lock_guard lock(gSeen.mutex);
    EXPECT_EQ(std::count(gSeen.calls.begin(), gSeen.calls.end(), "open"), 0);
}

// A program of another build is served nothing. While no program of the daemon's build is
// connected, the daemon makes way: it stops listening and ends with that connection.
TEST_F(DaemonServer, AnotherBuildRetiresAnIdleDaemon)
{
    auto [other, answer] = connectAs(kOtherBuild);
    EXPECT_EQ(answer, HelloAnswer::Retiring);
    EXPECT_FALSE(other->receive()) << "the connection ends after the answer";
    EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "the socket file is gone at once";
    EXPECT_FALSE(connectTo(path_));
    other.reset();
    server_.thread.join(); // ends without waiting for its idle time
    server_ = serve(kThisBuild);
}

// With programs of its build connected, the daemon stays and the other build is told so.
TEST_F(DaemonServer, AnotherBuildIsRefusedWhileProgramsAreServed)
{
    auto served = connect();
    const uint64_t id = open(*served);
    auto [other, answer] = connectAs(kOtherBuild);
    EXPECT_EQ(answer, HelloAnswer::OtherBuildInUse);
    EXPECT_FALSE(other->receive());

    const auto failed = connectToDaemon(folder_, kOtherBuild, [] {
        ADD_FAILURE() << "a daemon that serves programs is not replaced";
        return std::optional<platform::Error>();
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), SystemError::InUse);
    EXPECT_NE(failed.error().reason().find("another build"), std::string::npos) << failed.error().reason();
    EXPECT_NE(failed.error().reason().find(kThisBuild), std::string::npos) << failed.error().reason();

    const auto reply = ask(*served, std::move(FrameWriter(uint16_t(FrameType::Control), 2)
                                                  .u64(id).u32(0x10).u32(8).u32(0)));
    ASSERT_TRUE(reply) << "the programs of its build are served on";
    EXPECT_EQ(decodeControlReply(reply->payload)->error, 0u);
}

// Two builds' daemons in one process: a program of the second build finds the idle daemon of the
// first, which makes way, and starts (and joins) its own.
TEST_F(DaemonServer, AProgramOfAnotherBuildStartsItsOwnDaemon)
{
    Service second;
    const auto fd = connectToDaemon(folder_, kOtherBuild, [&] {
        second = serve(kOtherBuild);
        return std::optional<platform::Error>();
    });
    ASSERT_TRUE(fd) << fd.error().text();
    server_.thread.join(); // the first build's daemon has ended
    EXPECT_TRUE(second.thread.joinable()) << "started its own";
    ::close(*fd);
    second.end();
    server_ = serve(kThisBuild);

    // The same build joins without starting anything.
    const auto joined = connectToDaemon(folder_, kThisBuild, [] {
        ADD_FAILURE() << "a daemon of this build listens";
        return std::optional<platform::Error>();
    });
    ASSERT_TRUE(joined) << joined.error().text();
    ::close(*joined);
}

// The bound on connections: one more is told why, and the others are served on.
TEST_F(DaemonServer, ConnectionsBeyondTheBoundAreTurnedAway)
{
    std::vector<std::unique_ptr<Channel>> connections;
    for (size_t i = 0; i < kMaxConnections; ++i)
        connections.push_back(connect());
    auto [over, answer] = connectAs(kThisBuild);
    EXPECT_EQ(answer, HelloAnswer::Full);
    EXPECT_NE(open(*connections.back()), 0u);
}

// Connections that never say hello hold no place among the programs: the next program is served,
// and beyond their own bound the oldest of them is ended.
TEST_F(DaemonServer, SilentConnectionsHoldNoPlaceOfAProgram)
{
    std::vector<std::unique_ptr<Channel>> silent;
    for (size_t i = 0; i < kMaxUnheardConnections + 1; ++i)
        silent.push_back(connectSilently());
    EXPECT_TRUE(endedByTheDaemon(*silent.front())) << "the oldest beyond the bound";
    auto program = connect();
    EXPECT_NE(open(*program), 0u);
    std::vector<std::unique_ptr<Channel>> programs;
    for (size_t i = 1; i < kMaxConnections; ++i)
        programs.push_back(connect());
    auto [over, answer] = connectAs(kThisBuild);
    EXPECT_EQ(answer, HelloAnswer::Full) << "the bound counts the programs";
}

// A service whose hello deadline and idle end come soon, with two connections made before it runs
// (so that it cannot reach its idle end before they come, however slow the machine).
class DaemonServerWithAShortHello : public DaemonServer {
protected:
    DaemonServerWithAShortHello()
    {
        helloDeadline_ = std::chrono::milliseconds(200);
        idleExit_ = std::chrono::milliseconds(1000);
        beforeFirstRun_ = [this] {
            silent_ = connectSilently();
            halfHeader_ = connectSilently();
        };
    }
    std::unique_ptr<Channel> silent_, halfHeader_;
};

// A connection silent past the hello deadline is ended, one that sent half a header as well, and
// the daemon then reaches its idle end though their peers never close them.
TEST_F(DaemonServerWithAShortHello, SilentConnectionsEndAtTheDeadline)
{
    const std::byte half[kHeaderSize / 2] = {};
    ASSERT_TRUE(halfHeader_->send(half));
    ASSERT_TRUE(endedByTheDaemon(*silent_));
    ASSERT_TRUE(endedByTheDaemon(*halfHeader_));
    server_.thread.join(); // idle: the two are gone, though their sockets here are still open
    server_ = serve(kThisBuild);
}

size_t threadsOfThisProcess()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

// Fifty connections that each announce the largest request and send nothing more: the daemon
// holds no memory for bytes that have not arrived, a thread for each connection and none more,
// and serves the next program as before.
TEST_F(DaemonServer, AFloodOfAnnouncedRequestsHoldsNothing)
{
    constexpr size_t kFlood = 50;
    const size_t threadsBefore = threadsOfThisProcess();
    const size_t bytesBefore = residentBytes();
    std::vector<std::unique_ptr<Channel>> flood;
    for (size_t i = 0; i < kFlood; ++i) {
        flood.push_back(connect());
        FrameHeader announced{kMaxFramePayload, uint16_t(FrameType::Control), 0, 1};
        ASSERT_TRUE(flood.back()->send(std::as_bytes(std::span(&announced, 1))));
    }
    // Each of their readers has taken its header: nothing of it waits in the socket any more.
    for (const auto& c : flood) {
        const auto deadline = std::chrono::steady_clock::now() + tvtest::guard();
        int unread = 1;
        while ((::ioctl(c->descriptor(), SIOCOUTQ, &unread) != 0 || unread > 0)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(unread, 0);
    }
    auto other = connect();
    const uint64_t id = open(*other);
    const auto reply =
        ask(*other, std::move(FrameWriter(uint16_t(FrameType::Control), 2).u64(id).u32(0x10).u32(64).u32(0)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(decodeControlReply(reply->payload)->output.size(), 32u);

    const size_t grown = residentBytes() - std::min(residentBytes(), bytesBefore);
    const size_t threads = threadsOfThisProcess() - threadsBefore;
    std::printf("flood of %zu announced requests: %zu KiB more resident, %zu more threads\n", kFlood, grown >> 10,
                threads);
    // Thread stacks and a sanitizer's shadow of them take some; the announced payloads would take
    // all of kFlood times kMaxFramePayload.
    EXPECT_LT(grown, size_t(kFlood) * kMaxFramePayload / 2) << "memory for bytes that never came";
    EXPECT_LE(threads, kFlood + 1 + kMaxWorkersPerConnection) << "a reader per connection, a worker for the request";
}

// One connection's requests run at most kMaxWorkersPerConnection at once, and hold at most
// kMaxHeldBytes with the room of their replies; the rest wait, the later ones in the socket. A
// cancel the daemon has read passes them all; a program that ends frees them in any case.
TEST_F(DaemonServer, RequestsOfAConnectionAreBounded)
{
    constexpr size_t kControlBytes = kHeaderSize + 20; // header, handle id, code, lengths, flags
    const struct Case {
        const char* what;
        uint32_t outLength;
        size_t requests;
        size_t runAtOnce;
        bool cancelIsRead; // else the reader waits for room with the cancel still in the socket
    } cases[] = {
        {"short replies", 0, kMaxWorkersPerConnection + 4, kMaxWorkersPerConnection, true},
        {"the largest replies", kMaxControlOutput, 6, kMaxHeldBytes / (kControlBytes + kMaxControlOutput), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        {
            std::lock_guard lock(gSeen.mutex);
            gSeen.calls.clear();
            gSeen.cancelled = false;
            gSeen.mostBlocked = 0;
        }
        auto c = connect();
        const uint64_t id = open(*c);
        for (size_t i = 0; i < k.requests; ++i)
            ASSERT_TRUE(c->send(FrameWriter(uint16_t(FrameType::Control), 10 + i)
                                    .u64(id)
                                    .u32(kBlockingCode)
                                    .u32(k.outLength)
                                    .u32(0)
                                    .finish()));
        {
            std::unique_lock lock(gSeen.mutex);
            ASSERT_TRUE(
                gSeen.changed.wait_for(lock, tvtest::guard(), [&] { return gSeen.blocked >= k.runAtOnce; }))
                << gSeen.blocked << " running, " << k.runAtOnce << " expected";
        }
        if (k.cancelIsRead) {
            ASSERT_TRUE(c->send(FrameWriter(uint16_t(FrameType::Cancel), 99).u64(id).finish()));
            size_t answered = 0;
            while (answered < k.requests + 1 && c->receive())
                ++answered;
            EXPECT_EQ(answered, k.requests + 1);
        }
        c.reset(); // and its clean-up is over before the next case begins
        EXPECT_TRUE(gSeen.waitFor("close"));
        std::lock_guard lock(gSeen.mutex);
        EXPECT_EQ(gSeen.mostBlocked, k.runAtOnce);
    }
}

// A program that dies with requests queued: none of them runs (a simulate action among them), its
// running request is cancelled and its handle closed.
TEST_F(DaemonServer, TheQueueOfADeadConnectionIsDropped)
{
    auto c = connect();
    const uint64_t id = open(*c);
    for (size_t i = 0; i < kMaxWorkersPerConnection; ++i)
        ASSERT_TRUE(c->send(
            FrameWriter(uint16_t(FrameType::Control), 10 + i).u64(id).u32(kBlockingCode).u32(0).u32(0).finish()));
    ASSERT_TRUE(c->send(FrameWriter(uint16_t(FrameType::Simulate), 30).u32(0).text("surprise-remove").finish()));
    ASSERT_TRUE(c->send(FrameWriter(uint16_t(FrameType::Close), 31).u64(id).finish()));
    {
        std::unique_lock lock(gSeen.mutex);
        ASSERT_TRUE(gSeen.changed.wait_for(lock, tvtest::guard(),
                                           [] { return gSeen.blocked == kMaxWorkersPerConnection; }));
    }
    c.reset();
    ASSERT_TRUE(gSeen.waitFor("close"));
    auto next = connect(); // served after the dead one's clean-up has begun
    EXPECT_NE(open(*next), 0u);
    next.reset();
    server_.end(); // once every connection's clean-up is over
    server_ = serve(kThisBuild);
    std::lock_guard lock(gSeen.mutex);
    EXPECT_EQ(std::count(gSeen.calls.begin(), gSeen.calls.end(), "simulate surprise-remove"), 0);
    EXPECT_EQ(std::count(gSeen.calls.begin(), gSeen.calls.end(), "close"), 2) << "its handle, and the next one's";
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// A stop (the signal of a shutdown or a logout, which the program that writes the card's flash
// also gets and lets its write finish) while a program works on the flash: the other programs end
// at once and no new one reaches the daemon, but that program is served on. The erase under way
// finishes and is answered, the writes and the check after the stop are answered, a
// reconfiguration it would begin on another handle is refused before it reaches the card, and the
// service ends once its stop has been answered.
TEST_F(DaemonServer, AStopServesTheFlashWorkUnderWayToItsEnd)
{
    auto writer = connect();
    const uint64_t card = open(*writer);
    auto bystander = connect();
    open(*bystander);
    {
        std::lock_guard lock(gSeen.mutex);
        gSeen.holdErase = true;
    }
    ASSERT_TRUE(writer->send(FrameWriter(uint16_t(FrameType::Control), 20)
                                 .u64(card)
                                 .u32(tvd::IOCTL_TVD_RECONFIGURE_START_V2)
                                 .u32(0)
                                 .u32(0)
                                 .finish()));
    {
        std::unique_lock lock(gSeen.mutex);
        ASSERT_TRUE(gSeen.changed.wait_for(lock, tvtest::guard(), [] { return gSeen.eraseRunning; }));
    }
    stoppable_->stop.set();
    EXPECT_TRUE(endedByTheDaemon(*bystander)) << "a program without flash work ends at once";
    EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "the socket goes at once";
    EXPECT_FALSE(connectTo(path_)) << "no new program";
    {
        std::lock_guard lock(gSeen.mutex);
        gSeen.eraseReleased = true;
        gSeen.changed.notify_all();
    }
    const auto erased = writer->receive();
    ASSERT_TRUE(erased) << "the erase under way is answered";
    EXPECT_EQ(erased->header.requestId, 20u);
    EXPECT_EQ(decodeControlReply(erased->payload)->error, 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(flashRequest(*writer, card, tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2), 0u) << "write " << i;
    EXPECT_EQ(flashRequest(*writer, card, tvd::IOCTL_TVD_RECONFIGURE_READ_V3), 0u) << "the check";
    const uint64_t other = open(*writer);
    EXPECT_EQ(flashRequest(*writer, other, tvd::IOCTL_TVD_RECONFIGURE_START_V2),
              platform::toValue(SystemError::DeviceNotConnected))
        << "no new reconfiguration";
    EXPECT_EQ(flashRequest(*writer, other, tvd::IOCTL_TVD_FW_SELECT_IMAGE),
              platform::toValue(SystemError::DeviceNotConnected))
        << "no new image selection";
    EXPECT_FALSE(stoppable_->ended.wait(std::chrono::milliseconds(0))) << "the service still serves";
    EXPECT_EQ(flashRequest(*writer, card, tvd::IOCTL_TVD_RECONFIGURE_STOP), 0u) << "its stop is answered";
    EXPECT_TRUE(stoppable_->ended.wait(tvtest::guard())) << "the service ends after it";
    EXPECT_TRUE(endedByTheDaemon(*writer));
    {
        std::lock_guard lock(gSeen.mutex);
        const std::vector<std::string> expected = {"start", "write", "write", "write", "read", "stop"};
        std::vector<std::string> flash;
        std::copy_if(gSeen.calls.begin(), gSeen.calls.end(), std::back_inserter(flash),
                     [](const std::string& call) { return call != "open" && call != "close" && call != "cancel"; });
        EXPECT_EQ(flash, expected) << "what reached the card";
        EXPECT_EQ(std::count(gSeen.calls.begin(), gSeen.calls.end(), "close"), 3) << "every handle closed";
    }
    const auto log = stoppable_->log();
    ASSERT_EQ(log.size(), 2u) << joined(log);
    const std::string pid = "process " + std::to_string(::getpid());
    EXPECT_NE(log[0].find("waits for " + pid + " to finish its work on a card's flash"), std::string::npos)
        << joined(log);
    EXPECT_NE(log[1].find(pid + " has finished its work on the flash after"), std::string::npos) << joined(log);
    EXPECT_NE(log[1].find("the daemon ends now"), std::string::npos) << joined(log);
}

// How the wait of a stop for a program's flash work ends besides its stop: its handle closed, its
// connection ended, or the bound passed; until then the program is served, and the daemon holds its
// start lock. A stop that finds only flash work already over (a reconfiguration stopped, a handle
// closed after an image selection, each answered) ends at once. A program that reads none of its
// answers (stopped, say) while the answer of its reconfiguration's stop is owed to it holds the
// stop no longer than the bound either: its connection is ended then all the same.
TEST_F(DaemonServer, AStopWaitsForFlashWorkUntilItEndsOrTheBound)
{
    enum class End { HandleClosed, ProgramGone, Bound, AnswerNotRead, NothingUnderWay };
    constexpr auto kShortBound = std::chrono::milliseconds(500);
    const std::string pid = "process " + std::to_string(::getpid());
    const struct Case {
        const char* what;
        End end;
        std::string logged;
    } cases[] = {
        {"its handle closed", End::HandleClosed, pid + " has finished its work on the flash"},
        {"its program gone", End::ProgramGone, pid + " has gone"},
        {"the bound passed", End::Bound, pid + " still works on the flash after"},
        {"its stop's answer not read", End::AnswerNotRead,
         pid + " has not taken the answer that ends its work on the flash after"},
        {"nothing under way", End::NothingUnderWay, "no program works on a card's flash: the daemon ends now"},
    };
    // A stop that follows the answer of a reconfiguration's stop, or of a close, finds that work
    // ended, however late the service's worker runs after it has sent the answer.
    holdFlashEndAnswers_ = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const bool bounded = k.end == End::Bound || k.end == End::AnswerNotRead;
        restart(bounded ? kShortBound : kFlashWorkBound);
        auto writer = connect();
        const uint64_t card = open(*writer);
        auto bystander = connect();
        open(*bystander);
        if (k.end == End::NothingUnderWay) {
            ASSERT_EQ(flashRequest(*writer, card, tvd::IOCTL_TVD_RECONFIGURE_START_V2), 0u);
            ASSERT_EQ(flashRequest(*writer, card, tvd::IOCTL_TVD_RECONFIGURE_STOP), 0u);
            const uint64_t selected = open(*writer);
            ASSERT_EQ(flashRequest(*writer, selected, tvd::IOCTL_TVD_FW_SELECT_IMAGE), 0u);
            ASSERT_TRUE(closeHandle(*writer, selected));
            ASSERT_TRUE(stoppable_->waitForFlashEndsAnswered(2)) << "the service has done with both answers";
        } else {
            ASSERT_EQ(flashRequest(*writer, card, tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2), 0u);
        }
        if (k.end == End::AnswerNotRead) {
            // The stop asks for the most room a reply may have, which the stand-in fills: more
            // than the socket holds, so that its sending waits for a reader that never comes.
            int room = 0;
            socklen_t length = sizeof room;
            ASSERT_EQ(::getsockopt(writer->descriptor(), SOL_SOCKET, SO_SNDBUF, &room, &length), 0);
            if (size_t(room) * 2 >= kMaxControlOutput) {
                std::printf("skipped (a socket holds %d bytes, a whole reply): %s\n", room, k.what);
                writer.reset();
                continue;
            }
            ASSERT_TRUE(writer->send(FrameWriter(uint16_t(FrameType::Control), 42)
                                         .u64(card)
                                         .u32(tvd::IOCTL_TVD_RECONFIGURE_STOP)
                                         .u32(kMaxControlOutput)
                                         .u32(0)
                                         .finish()));
            pollfd answer{writer->descriptor(), POLLIN, 0};
            ASSERT_EQ(::poll(&answer, 1, tvtest::guardMs()), 1) << "its answer is being sent";
        }
        const auto stopped = std::chrono::steady_clock::now();
        stoppable_->stop.set();
        ASSERT_TRUE(endedByTheDaemon(*bystander));
        if (k.end == End::HandleClosed || k.end == End::ProgramGone) {
            EXPECT_EQ(flashRequest(*writer, card, tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2), 0u) << "served after the stop";
        }
        if (k.end == End::HandleClosed) {
            EXPECT_TRUE(closeHandle(*writer, card));
        }
        if (k.end == End::ProgramGone)
            writer.reset();
        // Far below the bound the service has in every case but the short one.
        EXPECT_TRUE(stoppable_->ended.wait(tvtest::guard()));
        if (bounded) {
            EXPECT_GE(std::chrono::steady_clock::now() - stopped, kShortBound) << "served until the bound";
        }
        if (writer) {
            EXPECT_TRUE(endedByTheDaemon(*writer)) << "its connection ends with the service";
            writer.reset(); // a service that failed to end it ends with it
        }
        const auto log = stoppable_->log();
        const std::string last = log.empty() ? std::string() : log.back();
        EXPECT_NE(last.find(k.logged), std::string::npos) << joined(log);
        if (bounded) {
            EXPECT_NE(last.find("the bound of 0.5 s has passed"), std::string::npos) << joined(log);
        }
        std::lock_guard lock(stoppable_->mutex);
        EXPECT_EQ(stoppable_->flashWaitBegun, k.end != End::NothingUnderWay) << "the start lock held to the end";
    }
}

// The daemon's output goes to its log, which never passes its bound by more than what is written
// between two looks: then it is moved aside (one older log is kept) and a new one begun.
TEST(DaemonLogFile, StaysWithinItsBound)
{
    const std::string folder = std::string(::testing::TempDir()) + "/daemon_log_" + std::to_string(::getpid());
    const std::string path = folder + "/state/tarvic/tvk310d.log";
    const int stream = ::open("/dev/null", O_WRONLY | O_CLOEXEC); // stands for the standard output
    ASSERT_GE(stream, 0);
    auto size = [](const std::string& file) {
        struct stat st{};
        return ::stat(file.c_str(), &st) == 0 ? off_t(st.st_size) : off_t(-1);
    };
    {
        auto log = DaemonLog::open(path, {stream});
        ASSERT_TRUE(log) << log.error().text();
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string line(1000, 'x');
        for (off_t written = 0; written <= kMaxLogBytes; written += off_t(line.size()))
            ASSERT_EQ(::write(stream, line.data(), line.size()), ssize_t(line.size()));
        log->keepBounded();
        EXPECT_GT(size(path + ".1"), kMaxLogBytes);
        EXPECT_EQ(size(path), 0);
        ASSERT_EQ(::write(stream, "next\n", 5), 5);
        EXPECT_EQ(size(path), 5) << "the stream writes to the new log";
        log->keepBounded();
        EXPECT_EQ(size(path), 5) << "a log within its bound stays";
    }
    // A log left oversized by an earlier daemon is moved aside at the start.
    {
        const std::string big(size_t(kMaxLogBytes) + 1, 'y');
        std::ofstream(path, std::ios::trunc) << big;
        auto log = DaemonLog::open(path, {stream});
        ASSERT_TRUE(log);
        EXPECT_EQ(size(path + ".1"), off_t(big.size()));
        EXPECT_EQ(size(path), 0);
    }
    ::close(stream);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(DaemonCredentials, OnlyTheOwnUserWithAProcess)
{
    EXPECT_TRUE(peerAllowed(ucred{42, 1000, 1000}, 1000));
    EXPECT_FALSE(peerAllowed(ucred{42, 1001, 1000}, 1000));
    EXPECT_FALSE(peerAllowed(ucred{0, 1000, 1000}, 1000));
}

} // namespace
