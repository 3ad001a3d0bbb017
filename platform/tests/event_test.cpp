/*
 * Checks event state through zero-length waits, so a wrong state shows up as a wrong answer and
 * not a hang; only the cross-thread test waits without a limit. An auto-reset event gives its
 * signal up to one successful wait, while a manual one keeps it until reset. waitAny takes
 * pointers and answers with an index into that array.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

using namespace std::chrono_literals;
using platform::Event;

namespace {

TEST(Event, AutoResetReleasesOneWaitThenIsClear)
{
    Event e(Event::Reset::Auto);
    ASSERT_TRUE(e.isValid());
    EXPECT_FALSE(e.wait(0ms));
    EXPECT_TRUE(e.set());
    EXPECT_TRUE(e.set()); // two sets before a wait still release only one
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_FALSE(e.wait(0ms));
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    Event e(Event::Reset::Manual, true);
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_TRUE(e.reset());
    EXPECT_FALSE(e.wait(0ms));
    EXPECT_TRUE(e.reset()); // resetting a clear event is fine
}

TEST(Event, WaitAnyReportsTheLowestSetEventAndConsumesOnlyIt)
{
    Event a, b, c(Event::Reset::Manual);
    std::array<Event*, 3> events{&a, &b, &c};
    EXPECT_EQ(platform::waitAny(events, 0ms).status, platform::WaitResult::Status::Timeout);

    b.set();
    c.set();
    auto r = platform::waitAny(events, 0ms);
    ASSERT_TRUE(r.signalled());
    EXPECT_EQ(r.index, 1u);
    r = platform::waitAny(events, 0ms);
    ASSERT_TRUE(r.signalled());
    EXPECT_EQ(r.index, 2u); // b was consumed, c is manual
}

TEST(Event, WaitAnyFailsOnAnInvalidEvent)
{
    Event a;
    Event moved(std::move(a));
    // The valid event at index 0 does not rescue the call: one invalid entry fails the whole wait.
    std::array<Event*, 2> events{&moved, &a};
    EXPECT_EQ(platform::waitAny(events, 0ms).status, platform::WaitResult::Status::Failed);
    EXPECT_FALSE(a.set());
}

TEST(Event, SetFromAnotherThreadWakesAnUnlimitedWait)
{
    Event ready, go;
    std::thread other([&] {
        ready.set();
        platform::signalEventDescriptor(go.descriptor());
    });
    EXPECT_TRUE(go.wait());
    EXPECT_TRUE(ready.wait());
    // go.wait() can return while the other thread is still inside the signalling call, so both
    // events must outlive that thread.
    other.join();
}

} // namespace
