/*
 * Checks that a thread runs one body at a time, that stop() wakes a body blocked on events, and
 * that join() lets a body finish undisturbed.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace {

TEST(Thread, StopReleasesABodyWaitingOnItsOwnEvents)
{
    platform::Event work;
    platform::Event started;
    std::atomic<int> handled{0};
    platform::Thread thread;
    ASSERT_TRUE(thread.start([&](platform::StopSignal& stop) {
        started.set();
        // waitAny reports the lowest set index, so with the stop event first, a stop wins over
        // pending work.
        std::array<platform::Event*, 2> events{&stop.event(), &work};
        while (true) {
            auto r = platform::waitAny(events);
            if (!r.signalled() || r.index == 0)
                return;
            ++handled;
        }
    }));
    EXPECT_TRUE(thread.isRunning());
    EXPECT_FALSE(thread.start([](platform::StopSignal&) {})); // one at a time
    // Makes sure the body has begun, so that stop() is tried on a running body.
    ASSERT_TRUE(started.wait());
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(handled.load(), 0);
}

TEST(Thread, BodyThatEndsByItselfIsJoined)
{
    std::atomic<bool> ran{false};
    platform::Thread thread;
    // ran becomes true only if no stop was requested, so join() must not request one.
    ASSERT_TRUE(thread.start([&](platform::StopSignal& stop) { ran = !stop.stopRequested(); }));
    thread.join();
    EXPECT_TRUE(ran.load());
    // Restartable once joined.
    ASSERT_TRUE(thread.start([](platform::StopSignal&) {}));
}

TEST(Thread, EmptyBodyIsRefused)
{
    platform::Thread thread;
    EXPECT_FALSE(thread.start({}));
}

} // namespace
