/*
 * Checks how user events are registered with the driver and signalled, and how the time-stamp
 * timer is armed, runs and is cancelled. For the events, a resolver installed by the fixture turns
 * small test handles into counting objects, so a test can see which slot holds which event, when a
 * reference is dropped and how often an event was signalled. The timer tests call the arm and
 * cancel functions directly and watch the card's register writes through a hook. They depend on
 * simulated time, and on register accesses costing none of it.
 */
#include "driver/tests/CommandFixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tvdtest {
namespace {

struct CountingEvent : tvk::UserEvent {
    int signals = 0;
    void signal() override { ++signals; }
};

// Handles the tests hand out, resolved as the host resolves a caller's event descriptors.
std::map<uint64_t, std::shared_ptr<CountingEvent>> gEvents;

// An unknown handle leaves out untouched. A known one is shared with the caller, so the event
// lives on after its map entry is erased, for as long as the driver holds it.
tvk::Status resolveTestEvent(uint64_t handle, tvk::UserEventRef& out)
{
    const auto it = gEvents.find(handle);
    if (it == gEvents.end())
        return tvk::Status::InvalidHandle;
    out = it->second;
    return tvk::Status::Success;
}

class UserEvents : public CommandTest {
protected:
    // The resolver must be in place before a test registers an event. Fresh objects for each test
    // start their counts at zero.
    void SetUp() override
    {
        CommandTest::SetUp();
        gEvents.clear();
        for (uint64_t h : {11, 12, 13})
            gEvents[h] = std::make_shared<CountingEvent>();
        tvk::setUserEventResolver(resolveTestEvent);
    }
    void TearDown() override
    {
        // The base is torn down first, while the resolver and the events still exist; the map's
        // own references go last.
        CommandTest::TearDown();
        tvk::setUserEventResolver(nullptr);
        gEvents.clear();
    }

    // The request layout follows the interface version currently in the extension, so init() must
    // have run. An owner of 0 stands for the test's own process. Version 1 carries the handle in
    // 32 bits, version 2 in 64.
    Status setEvent(uint32_t kind, uint32_t cc, uint64_t handle, uint32_t owner = 0)
    {
        const uint32_t ownerId = owner ? owner : pid;
        if (e->ulInterfaceVersion == 2)
            return send(tvd::IOCTL_TVD_SET_EVENT_HANDLE, tvd::EventHandleRequestV2{ownerId, cc, kind, 0, handle});
        return send(tvd::IOCTL_TVD_SET_EVENT_HANDLE, tvd::EventHandleRequestV1{ownerId, cc, kind, uint32_t(handle)});
    }
    // Whether the slot holds the event of `handle` (0: holds nothing).
    static bool holds(const tvk::UserEventRef& slot, uint64_t handle)
    {
        // at() throws for a handle no longer in the map, so ask before erasing it.
        return handle == 0 ? slot == nullptr : slot == gEvents.at(handle);
    }
};

struct EventCase {
    const char* what;
    uint32_t kind;
    uint32_t cc;
    uint64_t handle;
    Status expected;
};

TEST_F(UserEvents, KindsIndicesAndHandles)
{
    plugAndOpen(); // PMC II, two FlexRay controllers
    ASSERT_EQ(init(2), Status::Success);
    // The cases run in order on one device and their effects add up. Receive level is registered
    // with 13 first, so the bad handle 99 at the end meets a filled slot.
    const EventCase cases[] = {
        {"status event of controller 1", 1, 1, 11, Status::Success},
        {"error event of controller 0", 3, 0, 12, Status::Success},
        {"timer event of controller 1", 12, 1, 13, Status::Success},
        {"card event; the index means nothing", 2, 7, 11, Status::Success},
        {"stand-by return", 14, 0, 12, Status::Success},
        {"receive level", 15, 0, 13, Status::Success},
        {"controller 2 of two", 3, 2, 11, tvdStatus(TVD_MSG_INVALID_CC_INDEX)},
        {"removal on a PMC II", 13, 0, 11, Status::NotSupported},
        {"kind 0", 0, 0, 11, Status::InvalidParameter},
        {"kind 4", 4, 0, 11, Status::InvalidParameter},
        {"kind 16", 16, 0, 11, Status::InvalidParameter},
        {"a handle that names no event", 15, 0, 99, Status::InvalidHandle},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(setEvent(c.kind, c.cc, c.handle), c.expected);
    }
    // Kinds 1, 3 and 12 have a slot per controller, kinds 2, 13, 14 and 15 one per card. That is
    // why index 7 did no harm to the card event.
    EXPECT_TRUE(holds(e->FrCc[1].evKind1, 11));
    EXPECT_TRUE(holds(e->FrCc[0].evKind3, 12));
    EXPECT_TRUE(holds(e->FrCc[1].evKind12, 13));
    EXPECT_TRUE(holds(e->evKind2, 11));
    EXPECT_TRUE(holds(e->evKind14, 12));
    // This slot held event 13 before, so the old reference is given up even when the new handle
    // cannot be resolved.
    EXPECT_TRUE(holds(e->evKind15, 0)) << "a failed reference leaves the slot empty";
    EXPECT_TRUE(holds(e->evKind13, 0));
}

TEST_F(UserEvents, ReplacementAndHandleZeroReleaseThePreviousEvent)
{
    plugAndOpen();
    ASSERT_EQ(init(2), Status::Success);
    // A weak pointer watches the event without keeping it alive.
    std::weak_ptr<CountingEvent> first = gEvents[11];
    ASSERT_EQ(setEvent(15, 0, 11), Status::Success);
    ASSERT_EQ(setEvent(15, 0, 12), Status::Success);
    // Drops the map's reference. If the driver still held the replaced event, the weak pointer
    // would not expire.
    gEvents.erase(11);
    EXPECT_TRUE(first.expired()) << "the replaced event was released";
    EXPECT_TRUE(holds(e->evKind15, 12));

    std::weak_ptr<CountingEvent> second = gEvents[12];
    // Handle 0 empties the slot without putting another event in it.
    ASSERT_EQ(setEvent(15, 0, 0), Status::Success);
    gEvents.erase(12);
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(e->evKind15, nullptr);
}

TEST_F(UserEvents, OwnerAndLengthsByInterfaceVersion)
{
    plugAndOpen(cardProfile(tv::card::kVorudarII));
    ASSERT_EQ(init(1), Status::Success);
    // The handle and kind are good, as the next call shows, so only the foreign owner explains the
    // refusal.
    EXPECT_EQ(setEvent(13, 0, 11, pid + 1), tvdStatus(TVD_MSG_ACCESS_DENIED));
    EXPECT_EQ(setEvent(13, 0, 11), Status::Success) << "removal events exist on Cardbus cards";
    EXPECT_TRUE(holds(e->evKind13, 11));
    // Version 1 takes 16 bytes only; version 2 takes 24 only; never an output buffer.
    const std::vector<uint8_t> v2(24);
    EXPECT_EQ(sendBytes(tvd::IOCTL_TVD_SET_EVENT_HANDLE, v2), Status::InvalidParameter);
    tvd::EventHandleRequestV1 request{pid, 0, 15, 12};
    uint32_t out = 0;
    // The request would be valid by itself; the four bytes of output buffer are what gets it
    // refused.
    EXPECT_EQ(io.deviceControl(holder, tvd::IOCTL_TVD_SET_EVENT_HANDLE, &request, sizeof request, &out, 4).status,
              Status::InvalidParameter);
    // Switches the version in place, without another init. The 16-byte request is then refused for
    // its length, and setEvent() changes to the 24-byte form by itself.
    e->ulInterfaceVersion = 2;
    EXPECT_EQ(send(tvd::IOCTL_TVD_SET_EVENT_HANDLE, request), Status::InvalidParameter);
    EXPECT_EQ(setEvent(15, 0, 12), Status::Success);
    EXPECT_TRUE(holds(e->evKind15, 12));
}

// The registered events are the ones the deferred routine signals.
TEST_F(UserEvents, InterruptCausesSignalTheRegisteredEvents)
{
    plugAndOpen();
    ASSERT_EQ(init(2), Status::Success);
    ASSERT_EQ(setEvent(1, 1, 11), Status::Success);
    ASSERT_EQ(setEvent(2, 0, 12), Status::Success);
    // Only the event of this cause may count; the card event registered beside it must stay at 0.
    card(slot).raiseCause1(1u << 21); // kind 1 of controller 1
    runtime.pump();
    EXPECT_EQ(gEvents[11]->signals, 1);
    EXPECT_EQ(gEvents[12]->signals, 0);
    card(slot).raiseCause1(1u << 28);
    runtime.pump();
    EXPECT_EQ(gEvents[12]->signals, 1);
}

// ---- the time-stamp timer ------------------------------------------------------------------

class TimestampTimer : public DriverTest {
protected:
    InterposedDevice* device = nullptr;
    tvk::Handle holder;
    TVD_DEVICE_EXTENSION* e = nullptr;
    int rounds = 0;

    void SetUp() override
    {
        DriverTest::SetUp();
        const size_t slot = plug(sim::pci::vorudarIIProfile(), Between::Test);
        ASSERT_EQ(lastPlugStatus, Status::Success);
        device = &interposed(slot);
        device->device().setAccessCost({}); // rounds on the period exactly, not on the bus time of each
        holder = openOk(0, pid);
        e = ext(slot);
        // A round is counted by its write to the low half of the host time, which it makes once.
        device->onWrite = [this](unsigned bar, uint64_t offset, uint64_t) {
            if (bar == 0 && offset == REG_HOST_TIME_LOW)
                ++rounds;
        };
    }
    void TearDown() override
    {
        // Removed before the handle is closed, since a test may have installed a hook that refers
        // to its own locals, which are gone by now.
        device->onWrite = nullptr;
        io.close(holder);
        DriverTest::TearDown();
    }
};

TEST_F(TimestampTimer, RunsEveryPeriodWhileArmed)
{
    const uint64_t armedAt = clock.nowNs();
    tvdArmTimestampTimer(e, 10);
    runtime.advance(35'000'000);
    EXPECT_EQ(rounds, 3);
    // The counter runs in units of 100 ns, and the register holds its low 32 bits. The third round
    // comes 30 ms after arming, which adds 300,000 to the count.
    EXPECT_EQ(device->card().model().read(sim::Space::Card, REG_HOST_TIME_LOW), uint32_t((armedAt + 30'000'000) / 100))
        << "the host counter of the last round";
    tvdCancelTimestampTimer(e);
    runtime.advance(50'000'000);
    EXPECT_EQ(rounds, 3);
}

TEST_F(TimestampTimer, CancelledWithItsRoundQueuedStaysOff)
{
    tvdArmTimestampTimer(e, 10);
    // Moves only the clock and runs nothing, so the round can be queued by hand and still be
    // waiting when the cancel comes.
    clock.advance(10'000'000);
    tvk::queueDpc(e->TimerDpc); // the timer expired: its round waits to run
    tvdCancelTimestampTimer(e);
    // The queued round does run in this time; it has to notice the cancel and leave the card
    // alone.
    runtime.advance(100'000'000);
    EXPECT_EQ(rounds, 0);
}

// A cancel cannot come between a round's check and its writes: a round writes the host time and
// the trigger control under the timer lock that the cancel takes, from its check to its re-arm.
// So no round touches the card once a cancel has returned (it would add a trigger record after
// SET_TRIGGER switched the timer off), and a cancel right after a round keeps the timer off.
TEST_F(TimestampTimer, ARoundWritesTheCardUnderTheLockTheCancelTakes)
{
    tvdArmTimestampTimer(e, 10);
    std::vector<bool> underLock;
    // Takes the place of the fixture's counting hook, so rounds stays at 0 in this test.
    device->onWrite = [&](unsigned bar, uint64_t offset, uint64_t) {
        if (bar == 0 && (offset == REG_HOST_TIME_LOW || offset == REG_HOST_TIME_HIGH || offset == REG_TRIGGER_CONTROL))
            underLock.push_back(e->TimerLock.heldByCurrentThread());
    };
    runtime.advance(25'000'000);
    // A round makes four of these writes, the control register being written twice. The exact
    // count is required first, as the check below would also pass on an empty list.
    ASSERT_EQ(underLock.size(), 2u * 4u) << "two rounds: host time low and high, timer mode, strobe";
    EXPECT_EQ(std::count(underLock.begin(), underLock.end(), false), 0);
    tvdCancelTimestampTimer(e);
    runtime.advance(100'000'000);
    EXPECT_EQ(underLock.size(), 2u * 4u) << "a round after the cancel";
}

TEST_F(TimestampTimer, ArmingAgainAfterACancelRuns)
{
    tvdArmTimestampTimer(e, 10);
    tvdCancelTimestampTimer(e);
    tvdArmTimestampTimer(e, 20);
    runtime.advance(45'000'000);
    // At 20 ms the rounds come at 20 and 40 ms. Had the cancelled 10 ms period stayed in force,
    // there would be four.
    EXPECT_EQ(rounds, 2);
    tvdCancelTimestampTimer(e);
}

} // namespace
} // namespace tvdtest
