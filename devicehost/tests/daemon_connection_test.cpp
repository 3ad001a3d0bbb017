// A program's connection to the driver-host daemon against a scripted daemon on the other end of a
// socket pair: a request that runs long while the daemon lives is waited for up to its ceiling, a
// daemon that hangs or reads nothing is given up within the deadline, and one that ends, or a
// connection ended by the program, fails every caller at once.

#include "devicehost/DaemonConnection.h"
#include "devicehost/DaemonFrames.h"
#include "devicehost/tests/ScriptedDaemon.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace devicehost::daemon;
using namespace std::chrono_literals;
using test::Daemon;
using test::ScriptedDaemon;

std::optional<Channel::Frame> closeRequest(ClientConnection& connection,
                                           std::chrono::milliseconds ceiling = tvtest::guard())
{
    return connection.call(FrameType::Close, [](FrameWriter& f) { f.u64(1); }, -1, ceiling);
}

// Long enough that the scripted daemon's thread answers a ping in time on a busy machine, under the
// thread sanitizer too.
const auto kPingDeadline = tvtest::guard(3s);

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
// ceiling with no reply, as from a daemon that has gone, and the connection serves on, stalled until
// the daemon answers a request again. The handle of an open answered after its ceiling goes back to
// the daemon at once. The ceiling leaves room for three pings: two of them well inside it.
TEST(DaemonConnection, ARequestEndsAtItsCeilingWhileTheDaemonAnswersPings)
{
    const auto ceiling = 3 * kPingDeadline + 1s;
    ScriptedDaemon daemon(Daemon::AnswersPingsOnly);
    ClientConnection connection(daemon.clientFd, kPingDeadline);
    const auto started = std::chrono::steady_clock::now();
    auto reply = std::async(std::launch::async, [&] {
        return connection.call(FrameType::Open, [](FrameWriter& f) { f.text("card"); }, -1, ceiling);
    });
    ASSERT_TRUE(daemon.waitForRequest());
    ASSERT_TRUE(daemon.waitForPings(2)) << "the daemon answers its pings meanwhile";
    ASSERT_EQ(reply.wait_for(ceiling + tvtest::guard()), std::future_status::ready) << "no ceiling";
    EXPECT_GE(std::chrono::steady_clock::now() - started, ceiling) << "ended before its ceiling";
    EXPECT_FALSE(reply.get());
    EXPECT_TRUE(connection.alive());
    EXPECT_TRUE(connection.stalled());

    daemon.release(77); // the open's late answer: handle 77, which nobody asked for any more
    EXPECT_EQ(daemon.waitForCloses(1), std::vector<uint64_t>{77});
    EXPECT_FALSE(connection.stalled()) << "the daemon answered";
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
        EXPECT_LT(std::chrono::steady_clock::now() - started, tvtest::guard());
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
        ClientConnection connection(daemon.clientFd, tvtest::guard()); // no deadline reached in this test
        std::vector<std::future<std::optional<Channel::Frame>>> waiting;
        for (int i = 0; i < 3; ++i)
            waiting.push_back(std::async(std::launch::async, [&] { return closeRequest(connection); }));
        ASSERT_TRUE(daemon.waitForRequest());
        if (byTheProgram)
            connection.end();
        else
            daemon.end();
        for (auto& w : waiting) {
            ASSERT_EQ(w.wait_for(tvtest::guard()), std::future_status::ready);
            EXPECT_FALSE(w.get());
        }
        EXPECT_FALSE(connection.alive());
        EXPECT_FALSE(closeRequest(connection));
    }
}

// A program that does not get to run for a while (stopped, or swapped out on a loaded machine): the
// daemon's answer has come, but the program's reader has not taken it in when the caller looks at
// its bounds. The test holds the reader with the frame that came, past the bound: the answer to the
// request itself (past its ceiling), or the answer to a ping (past the ping's deadline). The caller
// lets the reader take in what came before it decides, and gets its reply; the connection lives.
TEST(DaemonConnection, AnAnswerThatCameWhileTheProgramCouldNotReadItIsTaken)
{
    for (const bool pingAnswer : {false, true}) {
        SCOPED_TRACE(pingAnswer ? "the ping's answer waits" : "the reply waits");
        // The bound the test holds the reader past: the ceiling, reached at once; the ping's
        // deadline, which is also how long the caller lets the reader catch up (the test's thread
        // lets it go meanwhile).
        const auto deadline = pingAnswer ? kPingDeadline : tvtest::guard();
        const auto ceiling = pingAnswer ? tvtest::guard() : 100ms;
        ScriptedDaemon daemon(Daemon::AnswersPingsOnly);
        ClientConnection connection(daemon.clientFd, deadline);
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false, letGo = false, catchingUp = false;
        connection.onFrameArrived([&] {
            std::unique_lock lock(mutex);
            if (letGo)
                return;
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return letGo; });
        });
        connection.onCatchingUp([&] {
            std::lock_guard lock(mutex);
            catchingUp = true;
            changed.notify_all();
        });
        auto reply = std::async(std::launch::async, [&] { return closeRequest(connection, ceiling); });
        ASSERT_TRUE(daemon.waitForHeld());
        if (!pingAnswer)
            daemon.release(); // answered at once; the ping's answer comes once the deadline has passed
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, tvtest::guard(), [&] { return holding; })) << "nothing came";
        }
        // The caller reaches its bound while what came waits in the reader: it either catches up, or
        // (wrongly) gives up.
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, tvtest::guard(), [&] {
                return catchingUp || reply.wait_for(0s) == std::future_status::ready;
            });
        }
        EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout) << "given up on an answer that had come";
        {
            std::lock_guard lock(mutex);
            letGo = true;
        }
        changed.notify_all();
        if (pingAnswer) {
            ASSERT_TRUE(daemon.waitForPings(1));
            daemon.release();
        }
        ASSERT_EQ(reply.wait_for(tvtest::guard()), std::future_status::ready);
        EXPECT_TRUE(reply.get()) << "the reply";
        EXPECT_TRUE(connection.alive());
        EXPECT_FALSE(connection.stalled());
    }
}

} // namespace
