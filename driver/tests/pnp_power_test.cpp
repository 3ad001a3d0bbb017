#include "driver/tests/DriverFixture.h"

#include <atomic>
#include <functional>
#include <thread>

namespace tvdtest {
namespace {

constexpr uint64_t kSecond = 1'000'000'000ull;

struct CountingEvent : tvk::UserEvent {
    int signals = 0;
    void signal() override { ++signals; }
};

class PnpPower : public DriverTest {
protected:
    size_t slot = 0;

    void SetUp() override
    {
        DriverTest::SetUp();
        slot = plug();
        ASSERT_EQ(lastPlugStatus, Status::Success);
    }
    Status levelCommand(const tvk::Handle& h)
    {
        tvd::SwitchWithValueRequest level{pid, 1, {}, 10};
        return control(h, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status;
    }
};

TEST_F(PnpPower, StartDerivesLayoutAndCardId)
{
    TVD_DEVICE_EXTENSION* e = ext(slot);
    EXPECT_EQ(e->bStarted, 1);
    EXPECT_EQ(e->bUnavailable, 0);
    EXPECT_EQ(e->ulCardType, 9u);
    EXPECT_EQ(e->ulCardRegWindow, 4096u);
    EXPECT_EQ(e->ulCcWindow, 0x10000u);
    EXPECT_EQ(e->ucNumFrCc, 2);
    EXPECT_EQ(e->ucNumCanCc, 4);
    EXPECT_EQ(e->ulCardId, (1u << 24) | (reg(slot, REG_SERIAL_LOW) & 0xFFFFFF));
    EXPECT_NE(e->pInterruptObject, nullptr);
    EXPECT_EQ(e->ulSavedInterruptLine, card(slot).configRead(CFG_INTERRUPT_LINE) & 0xFF);
}

TEST_F(PnpPower, QueryRemoveWithoutHandlesGoesOnAtOnce)
{
    const uint64_t t0 = clock.nowNs();
    EXPECT_EQ(bus.queryRemove(slot), Status::Success);
    EXPECT_LT(clock.nowNs() - t0, kSecond);
    tvk::Handle h;
    EXPECT_EQ(open(0, pid, h), Status::DeviceNotConnected);
    EXPECT_EQ(bus.cancelRemove(slot), Status::Success);
    h = openOk(0, pid);
    EXPECT_EQ(levelCommand(h), Status::Success) << "after cancel-remove the card takes commands again";
    io.close(h);
}

TEST_F(PnpPower, QueryRemoveWaitsTenSecondsForAnOpenHandle)
{
    tvk::Handle h = openOk(0, pid);
    const uint64_t t0 = clock.nowNs();
    EXPECT_EQ(bus.queryRemove(slot), Status::Success);
    EXPECT_GE(clock.nowNs() - t0, 10 * kSecond);
    EXPECT_LT(clock.nowNs() - t0, 11 * kSecond);
    EXPECT_EQ(levelCommand(h), Status::DeviceNotConnected);
    // The card's DMA still runs for the holder; closing now must stop it before the ring goes.
    io.close(h);
    EXPECT_EQ(reg(slot, REG_DMA_CONTROL) & DMA_CONTROL_ENABLE, 0u);
    EXPECT_FALSE(ext(slot)->bCommonBufferValid);
    EXPECT_EQ(bus.remove(slot), Status::Success);
    EXPECT_FALSE(io.linkExists(u"\\??\\TARVICK31_ERAY_D0"));
    EXPECT_EQ(tvdGlobals.Slots[0], 0);
}

// The holder closes one second into the wait: the query goes on at once.
TEST_F(PnpPower, QueryRemoveContinuesWhenTheHolderClosesMeanwhile)
{
    struct Closer {
        tvk::IoManager* io;
        tvk::Handle handle;
        tvk::Timer timer;
        tvk::Dpc dpc;
    } closer{&io, openOk(0, pid), {}, {}};
    tvk::initializeTimer(closer.timer);
    tvk::initializeDpc(
        closer.dpc, [](tvk::Dpc&, void* c, void*, void*) {
            auto* cl = static_cast<Closer*>(c);
            cl->io->close(cl->handle);
        },
        &closer);
    tvk::setTimer(closer.timer, kSecond, &closer.dpc);
    const uint64_t t0 = clock.nowNs();
    EXPECT_EQ(bus.queryRemove(slot), Status::Success);
    EXPECT_GE(clock.nowNs() - t0, kSecond);
    EXPECT_LT(clock.nowNs() - t0, 2 * kSecond);
    EXPECT_EQ(ext(slot)->lOpenCount, 0);
}

TEST_F(PnpPower, QueryStopThenStopAndStartAgain)
{
    EXPECT_EQ(bus.queryStop(slot), Status::Success);
    EXPECT_EQ(bus.stop(slot), Status::Success);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    EXPECT_EQ(e->bStarted, 0);
    EXPECT_EQ(e->ulCardId, 0u);
    EXPECT_EQ(e->pInterruptObject, nullptr);
    for (const auto& bar : e->Bar)
        EXPECT_EQ(bar.pVirtual, nullptr);
    EXPECT_EQ(e->lIoCount, 1);
    EXPECT_EQ(bus.start(slot), Status::Success);
    EXPECT_EQ(e->bStarted, 1);
    EXPECT_NE(e->ulCardId, 0u);
    tvk::Handle h = openOk(0, pid);
    EXPECT_EQ(levelCommand(h), Status::Success);
    io.close(h);
}

// Stop while a card is held: the DMA is stopped before the buffer is freed, and the timer goes.
TEST_F(PnpPower, StopWhileHeldReleasesTheRingAndTimer)
{
    tvk::Handle h = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    tvdArmTimestampTimer(e, 5);
    EXPECT_EQ(bus.queryStop(slot), Status::Success); // waits out its 10 s
    EXPECT_EQ(bus.stop(slot), Status::Success);
    EXPECT_FALSE(e->bCommonBufferValid);
    EXPECT_FALSE(tvk::readTimerState(e->Timer));
    runtime.advance(kSecond); // a timer left armed would touch unmapped windows now
    // A round that was already under way when the card stopped: no writes, no new round.
    tvk::queueDpc(e->TimerDpc);
    runtime.pump();
    EXPECT_FALSE(tvk::cancelTimer(e->Timer)) << "the timer was set again after the stop";
    io.close(h);
}

// A card that takes no commands while its removal is queried is still there: its interrupts are
// claimed and acknowledged, or its line would stay asserted.
TEST_F(PnpPower, InterruptsOfAPresentCardAreClaimedWhileItTakesNoCommands)
{
    tvk::Handle h = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    auto card2 = std::make_shared<CountingEvent>();
    e->evKind2 = card2;
    EXPECT_EQ(bus.queryRemove(slot), Status::Success); // the holder keeps the card: 10 s, then on
    ASSERT_EQ(e->bUnavailable, 1);
    const uint64_t claimed = e->pInterruptObject->claimed();
    card(slot).raiseCause1(1u << 28);
    runtime.pump();
    EXPECT_GT(e->pInterruptObject->claimed(), claimed);
    EXPECT_FALSE(card(slot).interruptAsserted());
    EXPECT_EQ(card2->signals, 1);
    EXPECT_EQ(bus.cancelRemove(slot), Status::Success);
    io.close(h);
}

using Hook = std::function<void(tvk::Irp&)>;
Hook gDuring;
constexpr uint32_t kCode = tvd::IOCTL_TVD_RESET_TIMESTAMP;
TvdCommandResult hookedCommand(TVD_DEVICE_EXTENSION*, tvk::Irp& irp)
{
    if (auto hook = std::exchange(gDuring, nullptr))
        hook(irp);
    return {Status::Success, 0};
}
TvdCommandHandler hookedLookup(uint32_t code)
{
    return code == kCode ? hookedCommand : nullptr;
}

TEST_F(PnpPower, SurpriseRemovalDuringACommand)
{
    tvk::Handle h = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    auto removal = std::make_shared<CountingEvent>();
    auto level = std::make_shared<CountingEvent>();
    e->evKind13 = removal;
    e->evKind15 = level;
    e->FrCc[0].evKind1 = std::make_shared<CountingEvent>();

    tvdSetHandlerOverride(hookedLookup);
    gDuring = [&](tvk::Irp&) { EXPECT_EQ(bus.surpriseRemove(slot), Status::Success); };
    EXPECT_EQ(raw(h, kCode, 4, 0, pid).status, Status::Cancelled);

    EXPECT_EQ(removal->signals, 1);
    EXPECT_EQ(removal.use_count(), 1) << "released after signalling";
    EXPECT_EQ(level.use_count(), 1);
    EXPECT_EQ(e->FrCc[0].evKind1, nullptr);
    EXPECT_EQ(e->bSurpriseRemoved, 1);
    EXPECT_EQ(e->pCurrentIrp, nullptr);
    EXPECT_EQ(raw(h, kCode, 4, 0, pid).status, Status::DeviceNotConnected);

    io.close(h);
    EXPECT_EQ(bus.remove(slot), Status::Success);
    EXPECT_EQ(tvdGlobals.Slots[0], 0);
}

// The holder closes the card as soon as it hears of the removal, before the removal has finished.
TEST_F(PnpPower, TheHolderClosesOnTheRemovalEvent)
{
    struct ClosingEvent : tvk::UserEvent {
        ClosingEvent(tvk::IoManager& m, tvk::Handle& h, int& n) : io(m), handle(h), told(n) {}
        void signal() override
        {
            io.close(handle);
            told = ++signals; // the event is still there after the close
        }
        tvk::IoManager& io;
        tvk::Handle& handle;
        int& told;
        int signals = 0;
    };
    tvk::Handle h = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    int told = 0;
    e->evKind13 = std::make_shared<ClosingEvent>(io, h, told); // the driver holds the only reference
    std::weak_ptr<tvk::UserEvent> removal = e->evKind13;
    EXPECT_EQ(bus.surpriseRemove(slot), Status::Success);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(removal.expired());
    EXPECT_EQ(e->lOpenCount, 0);
    EXPECT_TRUE(e->evNoOpenHandle.readState());
    EXPECT_EQ(bus.remove(slot), Status::Success);
}

TEST_F(PnpPower, SleepAndWakeWithConfigurationLoss)
{
    tvk::Handle h = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    auto wakeEvent = std::make_shared<CountingEvent>();
    e->evKind14 = wakeEvent;
    const uint32_t bar0 = card(slot).configRead(CFG_BAR0);
    const uint32_t line = card(slot).configRead(CFG_INTERRUPT_LINE) & 0xFF;
    card(slot).injectConfigLossOnWake(true);

    EXPECT_EQ(bus.sleep(), Status::Success);
    runtime.pump();
    EXPECT_EQ(e->ulPowerState, TVD_D3);
    EXPECT_EQ(levelCommand(h), Status::DeviceNotConnected);

    EXPECT_EQ(bus.wake(), Status::Success);
    runtime.pump();
    EXPECT_EQ(e->ulPowerState, TVD_D0);
    EXPECT_EQ(card(slot).configRead(CFG_BAR0), bar0) << "windows given back";
    EXPECT_EQ(card(slot).configRead(CFG_INTERRUPT_LINE) & 0xFF, line);
    EXPECT_EQ(card(slot).configRead(CFG_COMMAND) & 7, 7u);
    EXPECT_GE(wakeEvent->signals, 1);
    EXPECT_EQ(levelCommand(h), Status::Success);
    EXPECT_EQ(reg(slot, REG_LEVEL_THRESHOLD), 0x200000u * 10 / 100) << "the card answers again";
    io.close(h);
}

TEST_F(PnpPower, OlderSystemsVetoSleepWhileTheCardIsOpen)
{
    bus.remove(slot);
    runtime.setWdmVersion(1, 0x30);
    slot = plug();
    ASSERT_EQ(ext(slot)->ulWdmLevel, 5u);
    tvk::Handle h = openOk(0, pid);
    EXPECT_EQ(bus.sleep(), Status::DeviceDoorOpen);
    EXPECT_EQ(ext(slot)->ulPowerState, TVD_D0);
    io.close(h);
    EXPECT_EQ(bus.sleep(), Status::Success);
    runtime.pump();
    EXPECT_EQ(ext(slot)->ulPowerState, TVD_D3);
    EXPECT_EQ(bus.wake(), Status::Success);
    runtime.pump();
    EXPECT_EQ(ext(slot)->ulPowerState, TVD_D0);
    runtime.setWdmVersion(6, 0);
}

TEST_F(PnpPower, QueryCapabilitiesFillsWhatTheBusLeftOpen)
{
    tvk::DeviceCapabilities caps;
    caps.deviceState[size_t(tvk::SystemPowerState::Sleeping1)] = tvk::DevicePowerState::D1;
    const Status s = io.sendAndWait(*bus.physicalDevice(slot)->attachedDevice, [&](tvk::Irp& irp) {
        irp.major = tvk::Major::Pnp;
        irp.minor = uint8_t(tvk::PnpMinor::QueryCapabilities);
        irp.capabilities = &caps;
    });
    EXPECT_EQ(s, Status::Success);
    using S = tvk::SystemPowerState;
    EXPECT_EQ(caps.deviceState[size_t(S::Working)], tvk::DevicePowerState::D0);
    EXPECT_EQ(caps.deviceState[size_t(S::Sleeping1)], tvk::DevicePowerState::D1) << "the bus's shallower state kept";
    for (S st : {S::Sleeping2, S::Sleeping3, S::Hibernate, S::Shutdown})
        EXPECT_EQ(caps.deviceState[size_t(st)], tvk::DevicePowerState::D3);
}

} // namespace
} // namespace tvdtest

namespace tvdtest {
namespace {

// A caller's event whose signal holds the deferred routine until the test lets it go.
struct HoldingEvent : tvk::UserEvent {
    tvk::Event entered;
    tvk::Event release;
    std::atomic<int> signals{0};
    void signal() override
    {
        entered.set();
        release.wait();
        ++signals;
    }
};

using PnpPowerThreaded = ThreadedDriverTest;

// Real threads: a stop does not take the windows away under a deferred routine that is running.
TEST_F(PnpPowerThreaded, StopWaitsForTheRunningDeferredRoutine)
{
    auto held = std::make_shared<HoldingEvent>();
    const size_t slot = plug(sim::pci::pmcIIProfile(310011, 2, 4));
    ASSERT_EQ(lastPlugStatus, Status::Success);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    e->evKind2 = held;
    card(slot).raiseCause1(1u << 28); // the worker takes the interrupt; its DPC signals kind 2
    ASSERT_EQ(held->entered.wait(), Status::Success);

    tvk::Event stopped;
    Status stopStatus = Status::Unsuccessful;
    std::thread stopper([&] {
        stopStatus = bus.stop(slot);
        stopped.set();
    });
    // The worker is held, so the one DPC that can queue now is the mark of the stop's flush.
    const bool flushing = runtime.pumpUntil([&] { return runtime.queuedDpcCount() == 1; }, 10 * kSecond);
    EXPECT_TRUE(flushing);
    EXPECT_FALSE(stopped.readState());
    EXPECT_NE(e->Bar[0].pVirtual, nullptr) << "windows unmapped under a running deferred routine";
    held->release.set();
    stopper.join();
    EXPECT_EQ(stopStatus, Status::Success);
    EXPECT_EQ(held->signals.load(), 1);
    EXPECT_EQ(e->Bar[0].pVirtual, nullptr);
    e->evKind2.reset();
}

} // namespace
} // namespace tvdtest
