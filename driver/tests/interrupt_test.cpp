#include "driver/tests/DriverFixture.h"

#include <atomic>
#include <thread>

namespace tvdtest {
namespace {

struct CountingEvent : tvk::UserEvent {
    int signals = 0;
    void signal() override { ++signals; }
};

class Interrupts : public DriverTest {
protected:
    size_t slot = 0;
    tvk::Handle holder;
    TVD_DEVICE_EXTENSION* e = nullptr;
    std::shared_ptr<CountingEvent> card2 = std::make_shared<CountingEvent>();
    std::shared_ptr<CountingEvent> level15 = std::make_shared<CountingEvent>();

    void SetUp() override
    {
        DriverTest::SetUp();
        slot = plug();
        ASSERT_EQ(lastPlugStatus, Status::Success);
        holder = openOk(0, pid);
        e = ext(slot);
        e->evKind2 = card2;
        e->evKind15 = level15;
    }
    void TearDown() override
    {
        io.close(holder);
        DriverTest::TearDown();
    }

    // The card's receive ring reaches a notification level of 4 bytes: cause 2 bit 5.
    void raiseLevelReached()
    {
        tvd::SwitchWithValueRequest level{pid, 1, {}, 1};
        ASSERT_EQ(control(holder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status, Status::Success);
        card(slot).writeRegister(0, REG_LEVEL_THRESHOLD, 4);
        const uint32_t record[2] = {0, 0};
        ASSERT_TRUE(card(slot).submitRecord(record));
        runtime.pump();
    }
};

// Each interrupt signals the events of its own causes only: causes an earlier interrupt latched
// from the other cause register are not signalled again.
TEST_F(Interrupts, AnInterruptSignalsOnlyItsOwnCauses)
{
    card(slot).raiseCause1(1u << 28);
    runtime.pump();
    EXPECT_EQ(card2->signals, 1);
    EXPECT_EQ(level15->signals, 0);

    raiseLevelReached();
    EXPECT_EQ(level15->signals, 1);
    EXPECT_EQ(card2->signals, 1) << "the card event of the earlier interrupt came again";

    card(slot).raiseCause1(1u << 28);
    runtime.pump();
    EXPECT_EQ(card2->signals, 2);
    EXPECT_EQ(level15->signals, 1) << "the level event of the earlier interrupt came again";
}

// An acknowledged overflow stays acknowledged until the card reports the next one.
TEST_F(Interrupts, AnOverflowIsPendingOnlyOnceReported)
{
    card(slot).dma().setFifoCapacity(4);
    const uint32_t record[2] = {0, 0};
    EXPECT_FALSE(card(slot).submitRecord(record));
    runtime.pump();
    EXPECT_EQ(e->bOverflowPending, 1);
    e->bOverflowPending = 0; // what a receive does once it resumed the card

    card(slot).raiseCause1(1u << 28);
    runtime.pump();
    EXPECT_EQ(card2->signals, 1);
    EXPECT_EQ(e->bOverflowPending, 0) << "an interrupt of cause register 1 revived an acknowledged overflow";
}

// An overflow of the last holder's ring that the interrupt routine latched but no deferred
// routine took before the next first open is not the new holder's.
TEST_F(Interrupts, AnOverflowOfTheLastHolderDoesNotReachTheNextOne)
{
    io.close(holder);
    std::atomic_ref(e->ulLatchedCause2).fetch_or(CAUSE2_OVERFLOW); // latched, not yet taken
    holder = openOk(0, pid);
    card(slot).raiseCause1(1u << 28); // this interrupt's deferred routine takes every latched cause
    runtime.pump();
    EXPECT_EQ(e->bOverflowPending, 0) << "the new holder's ring is marked overflowed";
}

// A first open may reset the ring while a deferred routine is under way with an overflow of the
// old ring in hand (here the reset comes from the routine's own level signal): that overflow is
// not marked on the new ring.
TEST_F(Interrupts, AnOverflowTakenBeforeARingResetIsNotMarkedAfterIt)
{
    struct ResettingEvent : tvk::UserEvent {
        TVD_DEVICE_EXTENSION* ext;
        explicit ResettingEvent(TVD_DEVICE_EXTENSION* e) : ext(e) {}
        void signal() override { tvdClearOverflow(ext); } // what the first open does
    };
    e->evKind15 = std::make_shared<ResettingEvent>(e);
    std::atomic_ref(e->ulLatchedCause2).fetch_or(CAUSE2_OVERFLOW | CAUSE2_LEVEL);
    card(slot).raiseCause1(1u << 28); // this interrupt's deferred routine takes every latched cause
    runtime.pump();
    EXPECT_EQ(e->bOverflowPending, 0) << "the reset ring is marked overflowed";
}

// Two interrupts before the deferred routine runs: the causes of both reach their events.
TEST_F(Interrupts, CausesOfInterruptsTakenBeforeTheDeferredRoutineAreAllSignalled)
{
    auto fr0 = std::make_shared<CountingEvent>();
    e->FrCc[0].evKind1 = fr0;
    card(slot).raiseCause1(1u << 28);
    ASSERT_TRUE(e->pInterruptObject->deliver());
    card(slot).raiseCause1(1u << 29);
    ASSERT_TRUE(e->pInterruptObject->deliver());
    runtime.pump();
    EXPECT_EQ(card2->signals, 1);
    EXPECT_EQ(fr0->signals, 1);
}

} // namespace
} // namespace tvdtest

namespace tvdtest {
namespace {

using InterruptsThreaded = ThreadedDriverTest;

// Real threads: the card overflows again and again while holders come and go; the deferred
// routine and every first and last open mark and clear the overflow.
TEST_F(InterruptsThreaded, OverflowsWhileHoldersComeAndGo)
{
    const size_t slot = plug(sim::pci::pmcIIProfile(310017, 2, 4));
    ASSERT_EQ(lastPlugStatus, Status::Success);
    const std::string name = userName(ext(slot)->ulSlot, pid);
    card(slot).dma().setFifoCapacity(4);
    std::atomic<bool> done{false};
    std::thread overflowing([&] {
        const uint32_t record[2] = {0, 0};
        while (!done.load())
            card(slot).submitRecord(record);
    });
    for (int round = 0; round < 20; ++round) {
        tvk::Handle h;
        ASSERT_EQ(io.open(name, h, pid), Status::Success);
        io.close(h);
    }
    done.store(true);
    overflowing.join();
}

} // namespace
} // namespace tvdtest
