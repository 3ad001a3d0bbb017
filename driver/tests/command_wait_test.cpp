#include "driver/tests/DriverFixture.h"

#include <thread>
#include <utility>

namespace tvdtest {
namespace {

constexpr uint64_t kMs = 1'000'000ull;
constexpr uint64_t kSecond = 1'000 * kMs;

// Waits inside a command on the virtual clock: they run to their time-out unless the card's abort
// event ends them, and then they end at the moment it is set.
class CommandWait : public DriverTest {
protected:
    size_t slot = 0;
    TVD_DEVICE_EXTENSION* e = nullptr;

    void SetUp() override
    {
        DriverTest::SetUp();
        slot = plug();
        ASSERT_EQ(lastPlugStatus, Status::Success);
        e = ext(slot);
        // The waits are measured to the nanosecond: the stop's own register accesses take none.
        device(slot).setAccessCost({});
    }
    uint64_t elapsedSince(uint64_t t0) const { return clock.nowNs() - t0; }
};

TEST_F(CommandWait, RunsToItsTimeOutWhenNothingAborts)
{
    const uint64_t t0 = clock.nowNs();
    EXPECT_FALSE(tvdCommandWait(e, tvdBudget::kFlashErase.intervalNs));
    EXPECT_EQ(elapsedSince(t0), 100 * kMs);
    EXPECT_FALSE(tvdCommandWait(e, 0));
    EXPECT_EQ(elapsedSince(t0), 100 * kMs) << "a wait of 0 does not move the clock";
}

TEST_F(CommandWait, AStopEndsItAtOnce)
{
    runtime.queueWorkAfter(10 * kMs, [&] { EXPECT_EQ(bus.stop(slot), Status::Success); });
    const uint64_t t0 = clock.nowNs();
    EXPECT_TRUE(tvdCommandWait(e, 60 * kSecond));
    EXPECT_EQ(elapsedSince(t0), 10 * kMs);
}

TEST_F(CommandWait, ASurpriseRemovalEndsItAtOnce)
{
    runtime.queueWorkAfter(10 * kMs, [&] { EXPECT_EQ(bus.surpriseRemove(slot), Status::Success); });
    const uint64_t t0 = clock.nowNs();
    EXPECT_TRUE(tvdCommandWait(e, 60 * kSecond));
    EXPECT_EQ(elapsedSince(t0), 10 * kMs);
}

// A command that waits gWaitNs, noting what the wait told.
constexpr uint32_t kWaitingCode = tvd::IOCTL_TVD_RESET_TIMESTAMP;
struct WaitSeen {
    tvk::Irp* irp = nullptr;
    bool aborted = false;
    uint64_t endedNs = 0;
};
WaitSeen gSeen;
uint64_t gWaitNs = 0;
tvk::Event* gWaiting = nullptr; // set, when given, as the command starts its wait

TvdCommandResult waitingCommand(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    gSeen.irp = &irp;
    if (gWaiting != nullptr)
        gWaiting->set();
    gSeen.aborted = tvdCommandWait(ext, gWaitNs);
    gSeen.endedNs = tvk::Runtime::current().nowNs();
    return {Status::Success, 0};
}

TvdCommandHandler waitingLookup(uint32_t code)
{
    return code == kWaitingCode ? waitingCommand : nullptr;
}

TEST_F(CommandWait, ACancelOfTheRunningRequestEndsItAtOnce)
{
    tvdSetHandlerOverride(waitingLookup);
    tvk::Handle h = openOk(0, pid);
    gSeen = {};
    gWaitNs = 60 * kSecond;
    runtime.queueWorkAfter(10 * kMs, [&] { io.cancelIrp(*gSeen.irp); });
    const uint64_t t0 = clock.nowNs();
    EXPECT_EQ(raw(h, kWaitingCode, 4, 0, pid).status, Status::Cancelled);
    EXPECT_TRUE(gSeen.aborted);
    EXPECT_EQ(gSeen.endedNs - t0, 10 * kMs);

    // The cancel was of that request: the next command waits its full time.
    gSeen = {};
    gWaitNs = 20 * kMs;
    EXPECT_EQ(raw(h, kWaitingCode, 4, 0, pid).status, Status::Success);
    EXPECT_FALSE(gSeen.aborted);
    EXPECT_EQ(gSeen.endedNs - t0, 30 * kMs);
    io.close(h);
}

TEST_F(CommandWait, APollEndsWhenDoneAfterItsBudgetOrOnAnAbort)
{
    constexpr TvdPollBudget budget{kMs, 5};
    int polls = 0;
    uint64_t t0 = clock.nowNs();
    EXPECT_EQ(tvdPoll(e, budget, [&] { return ++polls == 3; }), TvdPollOutcome::Done);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(elapsedSince(t0), 2 * kMs) << "waits lie between polls";

    polls = 0;
    t0 = clock.nowNs();
    EXPECT_EQ(tvdPoll(e, budget, [&] { return ++polls < 0; }), TvdPollOutcome::TimedOut);
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(elapsedSince(t0), 4 * kMs);

    polls = 0;
    t0 = clock.nowNs();
    runtime.queueWorkAfter(kMs + kMs / 2, [&] { EXPECT_EQ(bus.stop(slot), Status::Success); });
    EXPECT_EQ(tvdPoll(e, budget, [&] { return ++polls < 0; }), TvdPollOutcome::Aborted);
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(elapsedSince(t0), kMs + kMs / 2);
}

using CommandWaitThreaded = ThreadedDriverTest;

// Real threads: a removal in the system's thread ends the wait of a command in the caller's, and
// the removal's drain, which waits for that command, goes on at once.
TEST_F(CommandWaitThreaded, ASurpriseRemovalEndsTheWaitOfARunningCommand)
{
    const size_t slot = plug(sim::pci::pmcIIProfile(310013, 2, 4));
    ASSERT_EQ(lastPlugStatus, Status::Success);
    tvdSetHandlerOverride(waitingLookup);
    tvk::Handle h = openOk(0, pid);
    tvk::Event waiting;
    gSeen = {};
    gWaitNs = 600 * kSecond;
    gWaiting = &waiting;
    Status status = Status::Unsuccessful;
    std::thread caller([&] { status = raw(h, kWaitingCode, 4, 0, pid).status; });
    ASSERT_EQ(waiting.wait(), Status::Success);
    const uint64_t t0 = runtime.nowNs();
    EXPECT_EQ(bus.surpriseRemove(slot), Status::Success);
    caller.join();
    gWaiting = nullptr;
    EXPECT_LT(runtime.nowNs() - t0, 10 * kSecond) << "the drain waited out its 10 s";
    EXPECT_TRUE(gSeen.aborted);
    EXPECT_EQ(status, Status::Cancelled);
    io.close(h);
}

} // namespace
} // namespace tvdtest
