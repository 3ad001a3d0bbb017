/*
 * Exercises a simulated kernel runtime: deferred routines, timers, events, pool memory, interrupt
 * lines, registry settings and debug output. The tvk functions take no runtime argument, so the
 * tests that need one keep a Runtime in scope while calling them. With a Runtime built on a
 * virtual clock alone, the test thread drives everything through pump, advance or a wait, which
 * lets it assert exact nanosecond times. The threaded tests leave the work to a worker thread and
 * synchronise with it through events, atomics or a join.
 */
#include "driver/kernel/Interrupt.h"
#include "driver/kernel/Runtime.h"
#include "driver/kernel/Sync.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tvk::Runtime;

struct PumpFixture : ::testing::Test {
    // Declared before rt because rt is built on it, and members are destroyed in reverse order.
    // Due times in the tests are this start plus the delay, so a delay of 5000 falls due at
    // 1005000.
    platform::VirtualClock clock{1'000'000};
    Runtime rt{clock};
};

// Collects one "label@time" entry for each run, so a single vector comparison checks which
// routines ran, in what order and when.
struct Trace {
    std::vector<std::string> entries;
    const platform::Clock* clock = nullptr;
};

void recordDpc(tvk::Dpc&, void* context, void* arg1, void*)
{
    auto* trace = static_cast<Trace*>(context);
    // A routine queued by hand passes its label in arg1, while one started by a timer gets null
    // there and is logged as "timer". Queued with "a" at the start time, it logs "a@1000000".
    trace->entries.push_back(std::string(static_cast<const char*>(arg1 ? arg1 : "timer")) + "@"
                             + std::to_string(trace->clock->nowNs()));
}

using DpcTest = PumpFixture;

TEST_F(DpcTest, QueuedDpcRunsOnlyWhenPumpedAndOnlyOnce)
{
    Trace trace{{}, &clock};
    tvk::Dpc dpc;
    tvk::initializeDpc(dpc, recordDpc, &trace);
    // Writable arrays, because the arguments are plain void pointers and a string literal would
    // need a cast.
    static char first[] = "a", second[] = "b";
    EXPECT_TRUE(tvk::queueDpc(dpc, first));
    EXPECT_FALSE(tvk::queueDpc(dpc, second)); // already queued: keeps the first arguments
    EXPECT_TRUE(trace.entries.empty());
    EXPECT_EQ(rt.pump(), 1u);
    EXPECT_EQ(trace.entries, std::vector<std::string>{"a@1000000"});
    // Once it has run, the routine counts as unqueued and can be queued again. Taking it back
    // before the pump must leave the trace at one entry.
    EXPECT_TRUE(tvk::queueDpc(dpc, second));
    EXPECT_TRUE(tvk::removeQueuedDpc(dpc));
    rt.pump();
    EXPECT_EQ(trace.entries.size(), 1u);
}

TEST_F(DpcTest, TimersFireAtTheirVirtualTimeInOrder)
{
    Trace trace{{}, &clock};
    tvk::Dpc late, early, periodic;
    tvk::initializeDpc(late, recordDpc, &trace);
    tvk::initializeDpc(early, recordDpc, &trace);
    tvk::initializeDpc(periodic, recordDpc, &trace);
    tvk::Timer t1, t2, t3;
    tvk::initializeTimer(t1);
    tvk::initializeTimer(t2);
    tvk::initializeTimer(t3);
    // Armed out of order on purpose: the firing order has to come from the due times, not from the
    // order of these calls.
    tvk::setTimer(t1, 5000, &late);
    tvk::setTimer(t2, 2000, &early);
    tvk::setTimer(t3, 1500, &periodic, 1500);

    // Stops at 1001499, one nanosecond before the earliest due time.
    rt.advance(1499);
    EXPECT_TRUE(trace.entries.empty());
    EXPECT_FALSE(tvk::readTimerState(t3));
    rt.advance(4000); // to 1005499
    // The periodic timer fires at 1001500, 1003000 and 1004500, and its next turn at 1006000 lies
    // beyond the current time. The two single timers fall in between at 1002000 and 1005000.
    EXPECT_EQ(trace.entries, (std::vector<std::string>{"timer@1001500", "timer@1002000", "timer@1003000",
                                                       "timer@1004500", "timer@1005000"}));
    EXPECT_TRUE(tvk::readTimerState(t1));
    // A periodic timer stays armed after firing, so cancelling it still reports true.
    EXPECT_TRUE(tvk::cancelTimer(t3));
    EXPECT_FALSE(tvk::cancelTimer(t1)); // already expired
    // Moves to 1015499, past several further periods, so a timer that survived its cancel would
    // add entries.
    rt.advance(10000);
    EXPECT_EQ(trace.entries.size(), 5u);
}

TEST_F(DpcTest, RearmingReplacesTheDueTime)
{
    Trace trace{{}, &clock};
    tvk::Dpc dpc;
    tvk::initializeDpc(dpc, recordDpc, &trace);
    tvk::Timer t;
    tvk::initializeTimer(t);
    // The result tells whether the timer was already armed. Delays count in units of 100 ns, so 10
    // means 1000 ns and the 30 that replaces it means 3000 ns.
    EXPECT_FALSE(tvk::setTimer100ns(t, 10, &dpc));
    EXPECT_TRUE(tvk::setTimer100ns(t, 30, &dpc));
    // Now 1002000: the first due time, 1001000, has passed without a run, which shows that it was
    // replaced and not kept beside the new one.
    rt.advance(2000);
    EXPECT_TRUE(trace.entries.empty());
    rt.advance(1000);
    EXPECT_EQ(trace.entries, std::vector<std::string>{"timer@1003000"});
}

// A deferred routine that records itself and, once, queues a follower.
struct Chain {
    Trace* trace;
    tvk::Dpc* follower = nullptr;
};

void recordAndQueueFollower(tvk::Dpc& dpc, void* context, void* arg1, void* arg2)
{
    auto* chain = static_cast<Chain*>(context);
    recordDpc(dpc, chain->trace, arg1, arg2);
    // The pointer is cleared as it is read, so a second run of this routine finds null and queues
    // nothing.
    if (tvk::Dpc* next = std::exchange(chain->follower, nullptr))
        tvk::queueDpc(*next, const_cast<char*>("follower"));
}

TEST_F(DpcTest, FlushRunsTheQueuedRoutinesAndNothingElse)
{
    Trace trace{{}, &clock};
    tvk::Dpc first, second, follower;
    Chain chain{&trace, &follower};
    tvk::initializeDpc(first, recordDpc, &trace);
    tvk::initializeDpc(second, recordAndQueueFollower, &chain);
    tvk::initializeDpc(follower, recordDpc, &trace);
    bool worked = false;
    rt.queueWork([&] { worked = true; });
    static char a[] = "a", b[] = "b";
    tvk::queueDpc(first, a);
    tvk::queueDpc(second, b);

    tvk::flushQueuedDpcs();
    // The second routine queued the follower while the flush was running, yet the follower is
    // absent: a flush covers just what was queued when it began.
    EXPECT_EQ(trace.entries, (std::vector<std::string>{"a@1000000", "b@1000000"}));
    EXPECT_FALSE(worked) << "passive-level work is not a DPC";
    EXPECT_EQ(rt.queuedDpcCount(), 1u) << "queued during the flush: runs later";
    // The pump handles both leftovers, the follower and the work item that the flush passed over.
    rt.pump();
    EXPECT_EQ(trace.entries.size(), 3u);
    EXPECT_TRUE(worked);
    tvk::flushQueuedDpcs(); // nothing queued: returns at once
}

TEST(DpcDeathTest, FlushFromADeferredRoutineAborts)
{
    // The statement runs in a child process, so the whole runtime is built inside it. The text is
    // matched against what the child prints to its error stream.
    EXPECT_DEATH(
        {
            platform::VirtualClock clock;
            Runtime rt{clock};
            tvk::Dpc dpc;
            tvk::initializeDpc(
                dpc, [](tvk::Dpc&, void*, void*, void*) { tvk::flushQueuedDpcs(); }, nullptr);
            tvk::queueDpc(dpc);
            rt.pump();
        },
        "waiting for itself");
}

using EventTest = PumpFixture;

TEST_F(EventTest, WaitWithTimeoutAdvancesVirtualTimeToTheDeadline)
{
    tvk::Event ev;
    // No other thread is needed to end this wait: it moves the clock itself, from 1000000 by
    // 250000 to 1250000.
    EXPECT_EQ(ev.wait(250'000), tvk::Status::Timeout);
    EXPECT_EQ(clock.nowNs(), 1'250'000u);
}

void setEventDpc(tvk::Dpc&, void* context, void*, void*)
{
    static_cast<tvk::Event*>(context)->set();
}

// A timer whose DPC sets an event after a delay.
struct TimerSettingEvent {
    // The timer is handed the address of the dpc beside it, so an object of this type must stay
    // alive and in place until the timer has fired or been cancelled.
    tvk::Dpc dpc;
    tvk::Timer timer;
    TimerSettingEvent(tvk::Event& ev, uint64_t delayNs)
    {
        tvk::initializeDpc(dpc, setEventDpc, &ev);
        tvk::initializeTimer(timer);
        tvk::setTimer(timer, delayNs, &dpc);
    }
};

TEST_F(EventTest, WaitEndsWhenATimerDpcSignalsTheEvent)
{
    tvk::Event ev(tvk::Event::Type::Synchronization);
    TimerSettingEvent timer(ev, 40'000);
    EXPECT_EQ(ev.wait(1'000'000), tvk::Status::Success);
    // The wait stops at the signal, 40000 ns after the start, and does not run on to its deadline
    // at 2000000.
    EXPECT_EQ(clock.nowNs(), 1'040'000u);
    EXPECT_FALSE(ev.readState()); // a synchronization event resets when a wait is satisfied
}

TEST_F(EventTest, NotificationEventStaysSignalled)
{
    tvk::Event ev;
    // Both set and reset return the state before the call: false here, and true at the reset
    // below, because the two waits in between did not consume the signal.
    EXPECT_FALSE(ev.set());
    EXPECT_EQ(ev.wait(0), tvk::Status::Success);
    EXPECT_EQ(ev.wait(), tvk::Status::Success);
    EXPECT_TRUE(ev.reset());
    EXPECT_EQ(ev.wait(), tvk::Status::Timeout); // nothing could ever set it: reported, not hung
}

using PoolTest = PumpFixture;

TEST_F(PoolTest, LeakCheckNamesTheMissingFreeByTag)
{
    void* kept = tvk::allocatePool(16, tvk::poolTag("F002"));
    void* freed = tvk::allocatePool(32, tvk::poolTag("F026"));
    ASSERT_NE(kept, nullptr);
    tvk::freePool(freed);
    // The report has one line for the block still held; the freed F026 block no longer shows up.
    EXPECT_EQ(rt.pool().leakReport(), "F002: 16 bytes\n");
    tvk::freePool(kept);
    EXPECT_EQ(rt.pool().leakReport(), "");
}

TEST_F(PoolTest, TagBytesReadAsWrittenAndFailuresCanBeInjected)
{
    const uint32_t tag = tvk::poolTag("F019");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag), 4), "F019");
    // The injected failure is bound to its tag. The F019 allocation in between succeeds without
    // using it up, the first F020 request gets null, and the second succeeds again.
    rt.pool().failNext(1, tvk::poolTag("F020"));
    void* other = tvk::allocatePool(8, tag);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(tvk::allocatePool(8, tvk::poolTag("F020")), nullptr);
    void* again = tvk::allocatePool(8, tvk::poolTag("F020"));
    EXPECT_NE(again, nullptr);
    tvk::freePool(other);
    tvk::freePool(again);
}

TEST(PoolDeathTest, FreeingTwiceAborts)
{
    platform::VirtualClock clock;
    Runtime rt{clock};
    void* p = tvk::allocatePool(8, tvk::poolTag("F001"));
    // The first free stays outside the death statement, so the abort expected below can come from
    // the second one alone.
    tvk::freePool(p);
    EXPECT_DEATH(tvk::freePool(p), "does not hold");
}

TEST(SpinLockDeathTest, TakingTwiceOnOneThreadAborts)
{
    tvk::SpinLock lock;
    // Both acquisitions happen in the child process, so the lock is never taken in the test's own
    // process.
    EXPECT_DEATH(
        {
            lock.acquire();
            lock.acquire();
        },
        "taken twice");
}

TEST(ThreadedRuntime, TimerDpcRunsOnTheWorkerAndSignalsAWaiter)
{
    Runtime rt;
    tvk::Event ev;
    tvk::Dpc dpc;
    tvk::initializeDpc(dpc, setEventDpc, &ev);
    tvk::Timer t;
    tvk::initializeTimer(t);
    tvk::setTimer(t, 1'000'000, &dpc);
    // This wait has no timeout and nothing here pumps or advances: it ends when the timer's
    // routine sets the event, 1 ms after arming.
    EXPECT_EQ(ev.wait(), tvk::Status::Success);
}

// A deferred routine that holds the worker until the test lets it go.
struct Holding {
    tvk::Event entered;
    tvk::Event release;
    std::atomic<bool> done{false};
};

void holdWorker(tvk::Dpc&, void* context, void*, void*)
{
    auto* h = static_cast<Holding*>(context);
    h->entered.set();
    h->release.wait();
    // Written last, so a true value proves that the routine got past its release.
    h->done = true;
}

void setFlagDpc(tvk::Dpc&, void* context, void*, void*)
{
    static_cast<std::atomic<bool>*>(context)->store(true);
}

TEST(ThreadedRuntime, FlushWaitsForTheRunningRoutineAndThoseQueuedBehindIt)
{
    Holding running;
    std::atomic<bool> queuedDone{false};
    tvk::Event flushed;
    Runtime rt;
    tvk::Dpc holder, queued;
    tvk::initializeDpc(holder, holdWorker, &running);
    tvk::initializeDpc(queued, setFlagDpc, &queuedDone);
    tvk::queueDpc(holder);
    // Once the worker is inside the holder, that routine has left the queue. Queueing the next one
    // after this point fixes the queue's content before the flush starts.
    ASSERT_EQ(running.entered.wait(), tvk::Status::Success);
    tvk::queueDpc(queued);

    // Plain bools are enough: the flusher thread writes them and the test reads them after the
    // join.
    bool sawRunningDone = false, sawQueuedDone = false;
    std::thread flusher([&] {
        tvk::flushQueuedDpcs();
        sawRunningDone = running.done;
        sawQueuedDone = queuedDone;
        flushed.set();
    });
    // Once the flush's mark waits behind the queued routine, the flush is under way. The guard only
    // ends a failing run, whose flush never queued its mark.
    const uint64_t guardNs = uint64_t(std::chrono::nanoseconds(tvtest::guard()).count());
    const bool underWay = rt.pumpUntil([&] { return rt.queuedDpcCount() == 2; }, guardNs);
    EXPECT_TRUE(underWay);
    EXPECT_FALSE(flushed.readState()) << "the flush returned while a routine still ran";
    // Has to come before the join, since the flusher is waiting for the held routine and the join
    // would otherwise never return.
    running.release.set();
    flusher.join();
    EXPECT_TRUE(sawRunningDone);
    EXPECT_TRUE(sawQueuedDone);
}

TEST(ThreadedRuntime, WorkOnTheWorkerFlushesByRunningTheQueuedRoutinesItself)
{
    std::atomic<bool> ran{false};
    // Needs no atomic: it is written before finished is set and read after the wait for that
    // event.
    bool ranBeforeFlushReturned = false;
    tvk::Event finished;
    Runtime rt;
    tvk::Dpc dpc;
    tvk::initializeDpc(dpc, setFlagDpc, &ran);
    rt.queueWork([&] {
        // The worker is busy with this very work item, so the routine can only run inside the
        // flush that follows.
        tvk::queueDpc(dpc);
        tvk::flushQueuedDpcs(); // waiting for the worker here would wait for itself
        ranBeforeFlushReturned = ran;
        finished.set();
    });
    ASSERT_EQ(finished.wait(), tvk::Status::Success);
    EXPECT_TRUE(ranBeforeFlushReturned);
}

// The card raises its line from another thread at any moment, also while the worker is just
// going to sleep; each rise must reach the interrupt routine without any other wake-up.
struct LineEcho {
    tvk::InterruptLine line;
    // Resets when a wait is satisfied, so each round of the test needs a fresh signal and cannot
    // pass on an old one.
    tvk::Event serviced{tvk::Event::Type::Synchronization};
};

bool lowerLineAndTell(tvk::Interrupt&, void* context)
{
    auto* echo = static_cast<LineEcho*>(context);
    // The line must drop before the event is set. The test raises it again as soon as its wait
    // ends, and lowering it afterwards could wipe out that new rise.
    echo->line.set(false);
    echo->serviced.set();
    return true;
}

TEST(ThreadedRuntime, EveryRiseOfALineIsDeliveredWithoutOtherWork)
{
    LineEcho echo;
    Runtime rt;
    tvk::Interrupt* irq = nullptr;
    ASSERT_EQ(tvk::connectInterrupt(irq, lowerLineAndTell, &echo, echo.line), tvk::Status::Success);
    // The guard only ends a failing run, whose rise was lost: a delivery takes microseconds.
    const uint64_t guardNs = uint64_t(std::chrono::nanoseconds(tvtest::guard()).count());
    int delivered = 0;
    for (int i = 0; i < 3000; ++i) {
        // The next rise comes only after the previous one was serviced, so rises cannot merge and
        // each round stands for one delivery. A lost rise ends the loop early and leaves the count
        // below 3000.
        echo.line.set(true);
        if (echo.serviced.wait(guardNs) != tvk::Status::Success)
            break;
        ++delivered;
    }
    EXPECT_EQ(delivered, 3000);
    tvk::disconnectInterrupt(irq);
}

// Threaded on a virtual clock: the worker runs what other threads make ready, but time moves only
// when a thread moves it, and that thread runs what falls due on the way.
struct ThreadedOnVirtualClock : ::testing::Test {
    platform::VirtualClock clock{1'000'000};
    Runtime rt{clock, Runtime::Mode::Threaded};
};

struct Stamp {
    const platform::Clock* clock;
    // The thread id is kept with the time because the test checks who ran a routine as well as
    // when.
    std::vector<std::pair<uint64_t, std::thread::id>> ran;
};

void stampDpc(tvk::Dpc&, void* context, void*, void*)
{
    auto* stamp = static_cast<Stamp*>(context);
    stamp->ran.emplace_back(stamp->clock->nowNs(), std::this_thread::get_id());
}

TEST_F(ThreadedOnVirtualClock, TimeStandsUntilMovedAndTheMoverRunsTheTimersInOrder)
{
    Stamp stamp{&clock, {}};
    tvk::Dpc early, late;
    tvk::initializeDpc(early, stampDpc, &stamp);
    tvk::initializeDpc(late, stampDpc, &stamp);
    tvk::Timer a, b;
    tvk::initializeTimer(a);
    tvk::initializeTimer(b);
    tvk::setTimer(b, 3'000'000, &late);
    tvk::setTimer(a, 1'000'000, &early);
    // Real time passes here, giving the worker a chance to fire a timer by mistake, while the
    // virtual clock must stand still.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(stamp.ran.empty()) << "a timer fired while nobody moved the clock";
    EXPECT_EQ(clock.nowNs(), 1'000'000u);

    rt.advance(5'000'000);
    const auto self = std::this_thread::get_id();
    // Due times are 1000000 plus each delay, and both entries carry the id of the thread that
    // called advance. The clock then still goes on to the full 6000000.
    const std::vector<std::pair<uint64_t, std::thread::id>> expected{{2'000'000, self}, {4'000'000, self}};
    EXPECT_EQ(stamp.ran, expected);
    EXPECT_EQ(clock.nowNs(), 6'000'000u);
}

TEST_F(ThreadedOnVirtualClock, WaitsMoveTheClockToTheSignalOrTheDeadline)
{
    tvk::Event never;
    EXPECT_EQ(never.wait(250'000), tvk::Status::Timeout);
    EXPECT_EQ(clock.nowNs(), 1'250'000u);

    tvk::Event ev(tvk::Event::Type::Synchronization);
    TimerSettingEvent timer(ev, 40'000);
    // Without a deadline the wait moves the clock as far as the timer that ends it: 1250000 plus
    // 40000 gives 1290000.
    EXPECT_EQ(ev.wait(), tvk::Status::Success);
    EXPECT_EQ(clock.nowNs(), 1'290'000u);
}

TEST_F(ThreadedOnVirtualClock, TheWorkerRunsWhatAnotherThreadQueues)
{
    std::atomic<bool> ran{false};
    tvk::Dpc dpc;
    tvk::initializeDpc(dpc, setFlagDpc, &ran);
    tvk::queueDpc(dpc);
    // Nobody pumps: only the worker can run it. The guard only ends a failing run.
    const auto guard = tvtest::guardFromNow(std::chrono::seconds(60));
    // Measured on the steady clock, because the virtual one does not move in this loop and could
    // never end it.
    while (!ran && std::chrono::steady_clock::now() < guard)
        std::this_thread::yield();
    EXPECT_TRUE(ran);
    // The flag is set inside the routine, which may not have returned yet. The flush waits for it
    // to finish before dpc goes out of scope.
    tvk::flushQueuedDpcs();
    EXPECT_EQ(clock.nowNs(), 1'000'000u);
}

TEST(Registry, SettingsFileFillsTheParametersKey)
{
    tvk::Registry reg;
    // An empty result means that the text was accepted; otherwise it holds the reason for the
    // refusal.
    EXPECT_EQ(reg.loadSettingsText(R"({"TVK310": {"EventLogLevel": 0, "AutoDmaMode": 1}})"), std::nullopt);
    const auto key = tvk::Registry::parametersKey("TVK310");
    EXPECT_EQ(reg.queryDword(key, "EventLogLevel"), 0u);
    EXPECT_EQ(reg.queryDword(key + "\\", "autodmamode"), 1u); // case and trailing separator do not matter
    EXPECT_EQ(reg.queryDword(key, "Debug"), std::nullopt);
    reg.setDword(key, "Debug", 1);
    EXPECT_EQ(reg.queryDword(key, "Debug"), 1u);
}

TEST(Registry, BadSettingsAreRefusedWithAReasonAndChangeNothing)
{
    tvk::Registry reg;
    // This value is the witness: each refused text must leave it at 1.
    reg.setDword(tvk::Registry::parametersKey("TVK310"), "Debug", 1);
    // Covers malformed text, wrong shapes at both levels, numbers just outside 32 unsigned bits
    // (-1 and 4294967296), a number given as a string, and a name containing a backslash, which
    // separates the parts of a key path.
    const char* bad[] = {
        "not json",
        "[1, 2]",
        R"({"TVK310": 5})",
        R"({"TVK310": {"Debug": -1}})",
        R"({"TVK310": {"Debug": 4294967296}})",
        R"({"TVK310": {"Debug": "1"}})",
        R"({"a\\b": {}})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_NE(reg.loadSettingsText(text), std::nullopt);
        EXPECT_EQ(reg.queryDword(tvk::Registry::parametersKey("TVK310"), "Debug"), 1u);
    }
    EXPECT_NE(reg.loadSettingsFile("/nonexistent/settings.json"), std::nullopt);
}

// A value that cannot be read is left to its default; its valid neighbours are taken.
TEST(Registry, EachBadValueIsLeftOutAndNamedWhileItsNeighboursAreTaken)
{
    tvk::Registry reg;
    const auto key = tvk::Registry::parametersKey("TVK310");
    const auto why = reg.loadSettingsText(
        R"({"TVK310": {"EventLogLevel": 0, "Debug": "1", "AutoDmaMode": -1}, "Other": 5, "a\\b": {"X": 1}})");
    // A reason comes back even though part of the text was applied, so a non-empty result does not
    // mean that nothing changed.
    ASSERT_NE(why, std::nullopt);
    EXPECT_EQ(reg.queryDword(key, "EventLogLevel"), 0u);
    EXPECT_EQ(reg.queryDword(key, "Debug"), std::nullopt);
    EXPECT_EQ(reg.queryDword(key, "AutoDmaMode"), std::nullopt);
    for (const char* named : {"\"Debug\"", "\"AutoDmaMode\"", "\"Other\"", "\"a\\b\""})
        EXPECT_NE(why->find(named), std::string::npos) << named << " in: " << *why;
    // The reason must name the refused entries alone, not the valid value beside them.
    EXPECT_EQ(why->find("EventLogLevel"), std::string::npos) << *why;
}

} // namespace

namespace {

TEST(DelayedWork, RunsAtItsVirtualTimeAndEndsAWaitThatDependsOnIt)
{
    platform::VirtualClock clock;
    Runtime rt{clock};
    tvk::Event closed;
    std::vector<uint64_t> ranAt;
    // The clock starts at 0, so the work is due at exactly 3000000000 ns, well before the 10 s
    // limit of the wait below.
    rt.queueWorkAfter(3'000'000'000, [&] {
        ranAt.push_back(clock.nowNs());
        closed.set();
    });
    // A driver waiting up to 10 s for the last handle to close continues when the close comes.
    EXPECT_EQ(closed.wait(10'000'000'000), tvk::Status::Success);
    EXPECT_EQ(ranAt, std::vector<uint64_t>{3'000'000'000});
    EXPECT_EQ(clock.nowNs(), 3'000'000'000u);
}

TEST(RegistryAccess, DriverReadsItsParametersByWidePath)
{
    platform::VirtualClock clock;
    Runtime rt{clock};
    EXPECT_EQ(rt.registry().loadSettingsText(R"({"TVK310": {"AutoDmaMode": 1}})"), std::nullopt);
    // The full wide path, with its trailing separator, must reach the same key that the settings
    // text filled under the short name.
    const std::u16string key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TVK310\\Parameters\\";
    EXPECT_EQ(tvk::queryRegistryDword(key, u"AutoDmaMode"), 1u);
    EXPECT_EQ(tvk::queryRegistryDword(key, u"Debug"), std::nullopt);
}

TEST(WdmProbe, OffersEveryVersionUpToTheConfiguredOne)
{
    platform::VirtualClock clock;
    Runtime rt{clock};
    EXPECT_TRUE(tvk::isWdmVersionAvailable(6, 0));
    EXPECT_TRUE(tvk::isWdmVersionAvailable(1, 0x30));
    // Lowers the limit to 1.05: the bound itself is still offered, while 1.10, which lies above
    // it, is not.
    rt.setWdmVersion(1, 0x05);
    EXPECT_FALSE(tvk::isWdmVersionAvailable(1, 0x10));
    EXPECT_TRUE(tvk::isWdmVersionAvailable(1, 0x05));
}

TEST(DebugOutput, IsCapturedLineByLine)
{
    platform::VirtualClock clock;
    Runtime rt{clock};
    tvk::debugPrint("TARVIC%d: tvdIoInit() Error tvdResetBuffers() returned with [%p]\n", 2, nullptr);
    ASSERT_EQ(rt.debugOutput().size(), 1u);
    // Finding the text at position 0 makes this a prefix check. The rest of the line is left out
    // because the printed form of a null pointer differs between platforms.
    EXPECT_EQ(rt.debugOutput()[0].rfind("TARVIC2: tvdIoInit()", 0), 0u);
}

} // namespace
