// A program's connection to the driver-host daemon against a scripted daemon on the other end of a
// socket pair: a request that runs long while the daemon lives is waited for up to its ceiling, a
// daemon that hangs or reads nothing is given up within the deadline, and one that ends, or a
// connection ended by the program, fails every caller at once.

#include "devicehost/DaemonConnection.h"
#include "devicehost/DaemonFrames.h"
#include "devicehost/DaemonSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace devicehost::daemon;
using namespace std::chrono_literals;

// How the scripted daemon treats what arrives.
enum class Daemon {
    AnswersPingsOnly, // alive, its workers busy: requests wait for release()
    Hangs,            // reads everything, answers nothing
    ReadsNothing,     // its socket fills up
};

class ScriptedDaemon {
public:
    explicit ScriptedDaemon(Daemon behaviour) : behaviour_(behaviour)
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        clientFd = pair[0];
        channel_ = std::make_unique<Channel>(pair[1]);
        if (behaviour_ != Daemon::ReadsNothing)
            reader_ = std::thread([this] { serve(); });
    }
    ~ScriptedDaemon()
    {
        end();
        if (reader_.joinable())
            reader_.join();
    }

    // Answers the held requests: an open with that handle id, anything else with an empty reply.
    void release(uint64_t handleId = 42)
    {
        std::lock_guard lock(mutex_);
        for (const Request& request : held_) {
            FrameWriter reply(request.type | kReplyBit, request.id);
            if (request.type == uint16_t(FrameType::Open))
                reply.u32(0).u64(handleId);
            channel_->send(reply.finish());
        }
        held_.clear();
    }
    // The daemon's end: its side of the socket closes.
    void end() { channel_->shutDown(); }

    size_t pings()
    {
        std::lock_guard lock(mutex_);
        return pings_;
    }
    bool waitForRequest()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return !held_.empty() || requests_ > 0; });
    }
    // Until a request waits for release().
    bool waitForHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return !held_.empty(); });
    }
    bool waitForPings(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return pings_ >= count; });
    }
    // The handle ids of the closes that arrived, once `count` have.
    std::vector<uint64_t> waitForCloses(size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return closes_.size() >= count; });
        return closes_;
    }

    int clientFd = -1;

private:
    void serve()
    {
        while (auto frame = channel_->receive()) {
            std::lock_guard lock(mutex_);
            if (frame->header.type == uint16_t(FrameType::Ping)) {
                ++pings_;
                if (behaviour_ == Daemon::AnswersPingsOnly)
                    channel_->send(
                        FrameWriter(uint16_t(FrameType::Ping) | kReplyBit, frame->header.requestId).finish());
            } else {
                ++requests_;
                if (frame->header.type == uint16_t(FrameType::Close))
                    if (const auto close = decodeHandleRequest(frame->payload))
                        closes_.push_back(close->handleId);
                if (behaviour_ == Daemon::AnswersPingsOnly)
                    held_.push_back({frame->header.requestId, frame->header.type});
            }
            changed_.notify_all();
        }
    }

    const Daemon behaviour_;
    std::unique_ptr<Channel> channel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    struct Request {
        uint64_t id;
        uint16_t type;
    };
    std::vector<Request> held_;
    std::vector<uint64_t> closes_;
    size_t pings_ = 0;
    size_t requests_ = 0;
    std::thread reader_;
};

std::optional<Channel::Frame> closeRequest(ClientConnection& connection, std::chrono::milliseconds ceiling = 60s)
{
    return connection.call(FrameType::Close, [](FrameWriter& f) { f.u64(1); }, -1, ceiling);
}

// Long enough that the scripted daemon's thread answers a ping in time on a busy machine, under the
// thread sanitizer too.
constexpr auto kPingDeadline = 3s;

// Erasing a flash slot keeps one request running for many seconds: while the daemon answers its
// pings, the caller waits on.
TEST(DaemonConnection, ALongRequestIsWaitedForWhileTheDaemonAnswersPings)
{
    ScriptedDaemon daemon(Daemon::AnswersPingsOnly);
    ClientConnection connection(daemon.clientFd, kPingDeadline);
    auto reply = std::async(std::launch::async, [&] { return closeRequest(connection); });
    ASSERT_TRUE(daemon.waitForRequest());
    // Several deadlines pass; each silence is answered by a ping.
    ASSERT_TRUE(daemon.waitForPings(2));
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(connection.alive());
    daemon.release();
    const auto frame = reply.get();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header.type, uint16_t(FrameType::Close) | kReplyBit);
}

// A daemon whose reader answers every ping while the request never ends: the call ends at its
// ceiling with no reply, as from a daemon that has gone, and the connection serves on. The handle of
// an open answered after its ceiling goes back to the daemon at once.
TEST(DaemonConnection, ARequestEndsAtItsCeilingWhileTheDaemonAnswersPings)
{
    ScriptedDaemon daemon(Daemon::AnswersPingsOnly);
    ClientConnection connection(daemon.clientFd, kPingDeadline);
    auto reply = std::async(std::launch::async, [&] {
        return connection.call(FrameType::Open, [](FrameWriter& f) { f.text("card"); }, -1, 2 * kPingDeadline + 1s);
    });
    ASSERT_TRUE(daemon.waitForRequest());
    ASSERT_TRUE(daemon.waitForPings(2)) << "the daemon answers its pings meanwhile";
    ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "no ceiling";
    EXPECT_FALSE(reply.get());
    EXPECT_TRUE(connection.alive());

    daemon.release(77); // the open's late answer: handle 77, which nobody asked for any more
    EXPECT_EQ(daemon.waitForCloses(1), std::vector<uint64_t>{77});
    daemon.release(); // the close's reply, which nobody waits for either
    auto later = std::async(std::launch::async, [&] { return closeRequest(connection); });
    ASSERT_TRUE(daemon.waitForHeld());
    daemon.release();
    EXPECT_TRUE(later.get()) << "the connection serves on";
}

// A daemon that hangs, or reads nothing (the frame of a receive list is larger than a socket holds),
// is given up: every waiting caller and every later one gets no reply.
TEST(DaemonConnection, ADaemonThatHangsOrReadsNothingIsGivenUp)
{
    for (Daemon behaviour : {Daemon::Hangs, Daemon::ReadsNothing}) {
        SCOPED_TRACE(behaviour == Daemon::Hangs ? "hangs" : "reads nothing");
        constexpr auto deadline = 100ms;
        ScriptedDaemon daemon(behaviour);
        ClientConnection connection(daemon.clientFd, deadline);
        const std::vector<std::byte> large(kMaxFramePayload - 64);
        const auto started = std::chrono::steady_clock::now();
        auto waiting = std::async(std::launch::async, [&] { return closeRequest(connection); });
        const auto reply = connection.call(FrameType::Control, [&](FrameWriter& f) {
            f.u64(1).u32(0x10).u32(0).u32(0).bytes(large);
        });
        EXPECT_FALSE(reply);
        EXPECT_FALSE(waiting.get());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_FALSE(connection.alive());
        EXPECT_FALSE(closeRequest(connection)) << "a later call";
    }
}

// The daemon's end, or the program's own end of the connection (a program that quits while a thread
// still waits on the daemon): every caller waiting and every later one gets no reply at once.
TEST(DaemonConnection, AnEndedConnectionFailsEveryCallerAtOnce)
{
    for (const bool byTheProgram : {false, true}) {
        SCOPED_TRACE(byTheProgram ? "ended by the program" : "the daemon's end");
        ScriptedDaemon daemon(Daemon::AnswersPingsOnly);
        ClientConnection connection(daemon.clientFd, 60s); // no deadline reached in this test
        std::vector<std::future<std::optional<Channel::Frame>>> waiting;
        for (int i = 0; i < 3; ++i)
            waiting.push_back(std::async(std::launch::async, [&] { return closeRequest(connection); }));
        ASSERT_TRUE(daemon.waitForRequest());
        if (byTheProgram)
            connection.end();
        else
            daemon.end();
        for (auto& w : waiting) {
            ASSERT_EQ(w.wait_for(20s), std::future_status::ready);
            EXPECT_FALSE(w.get());
        }
        EXPECT_FALSE(connection.alive());
        EXPECT_FALSE(closeRequest(connection));
    }
}

} // namespace
