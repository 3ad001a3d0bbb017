#include "driver/tests/DriverFixture.h"

#include <atomic>
#include <functional>
#include <latch>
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
        closer.dpc,
        [](tvk::Dpc&, void* c, void*, void*) {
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

// The card keeps its DMA registers through D3. A ring freed while it sleeps must not be where
// the card writes once it is awake; automatic burst mode writes without being asked to.
class PnpPowerDma : public PnpPower {
protected:
    void SetUp() override
    {
        runtime.registry().setDword(parametersKey(), "AutoDmaMode", 1);
        PnpPower::SetUp();
    }
    void sleepNow()
    {
        ASSERT_EQ(bus.sleep(), Status::Success);
        runtime.pump();
        ASSERT_EQ(ext(slot)->ulPowerState, TVD_D3);
    }
    // Data the card has for the host now.
    void cardReceives()
    {
        const uint32_t record[2] = {0, 0};
        card(slot).submitRecord(record);
        runtime.pump();
    }
    void expectDmaOffAndPointingNowhere()
    {
        EXPECT_EQ(reg(slot, REG_DMA_CONTROL) & DMA_CONTROL_ENABLE, 0u);
        for (uint32_t r : {REG_DMA_ADDRESS_LOW, REG_DMA_ADDRESS_HIGH, REG_DMA_SIZE})
            EXPECT_EQ(reg(slot, r), 0u) << std::hex << r;
        cardReceives();
        EXPECT_EQ(cardFaults(), std::vector<std::string>{});
    }
};

TEST_F(PnpPowerDma, ALastCloseWhileTheCardSleepsLeavesItsDmaOffOnceAwake)
{
    tvk::Handle h = openOk(0, pid);
    sleepNow();
    io.close(h); // frees the ring and asks for D0 on its way
    runtime.pump();
    ASSERT_EQ(ext(slot)->ulPowerState, TVD_D0);
    expectDmaOffAndPointingNowhere();
}

TEST_F(PnpPowerDma, AStopWhileTheCardSleepsLeavesItsDmaOffOnceStartedAgain)
{
    tvk::Handle h = openOk(0, pid);
    sleepNow();
    EXPECT_EQ(bus.queryStop(slot), Status::Success); // the holder keeps the card: 10 s, then on
    EXPECT_EQ(bus.stop(slot), Status::Success);
    io.close(h);
    ASSERT_EQ(bus.start(slot), Status::Success);
    EXPECT_EQ(card(slot).powerState(), sim::pci::PowerState::D0) << "a card is powered when it starts";
    expectDmaOffAndPointingNowhere();

    h = openOk(0, pid);
    cardReceives();
    EXPECT_GE(reg(slot, REG_RING_WRITE_POS), 8u) << "the next holder receives";
    io.close(h);
}

// Every register write is dropped in D3: a first open then would leave the card without a ring.
TEST_F(PnpPowerDma, AFirstOpenWhileTheCardSleepsIsRefusedAndTheCardReceivesOnceAwake)
{
    sleepNow();
    tvk::Handle h;
    EXPECT_EQ(open(0, pid, h), Status::DeviceNotConnected);
    EXPECT_EQ(ext(slot)->lOpenCount, 0);
    EXPECT_FALSE(ext(slot)->bCommonBufferValid);
    runtime.pump(); // the refused open asked for D0
    ASSERT_EQ(ext(slot)->ulPowerState, TVD_D0);

    h = openOk(0, pid);
    EXPECT_EQ(reg(slot, REG_DMA_ADDRESS_LOW), uint32_t(ext(slot)->CommonBufferPhysical));
    EXPECT_EQ(reg(slot, REG_DMA_SIZE), uint32_t(ext(slot)->ulCommonBufferSize));
    cardReceives();
    EXPECT_GE(reg(slot, REG_RING_WRITE_POS), 8u) << "the card wrote into the ring";
    io.close(h);
}

// A further open while the card sleeps touches no register: the holder keeps sharing the card.
TEST_F(PnpPowerDma, AFurtherOpenWhileTheCardSleepsIsAllowed)
{
    tvk::Handle holder = openOk(0, pid);
    sleepNow();
    tvk::Handle second;
    EXPECT_EQ(open(0, pid, second), Status::Success);
    EXPECT_EQ(ext(slot)->lOpenCount, 2);
    io.close(second);
    io.close(holder);
    runtime.pump();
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

// A caller's event that holds the last close while it releases the event, until the test lets
// it go.
struct HeldRelease : tvk::UserEvent {
    HeldRelease(tvk::Event& entered, tvk::Event& release) : entered(entered), release(release) {}
    ~HeldRelease() override
    {
        entered.set();
        release.wait();
    }
    void signal() override {}
    tvk::Event& entered;
    tvk::Event& release;
};

// Real threads: a stop while the holder's last close writes to the card and the time-stamp timer
// runs. The interrupt object that synchronises their register writes goes only once the close
// is done, and after the time-stamp round under way.
TEST_F(PnpPowerThreaded, StopWaitsForTheLastCloseAndTheTimeStampRoundBeforeTheInterruptGoes)
{
    tvk::Handle h;
    const size_t slot = plugAndOpen(310013, h);
    ASSERT_TRUE(h);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    tvdArmTimestampTimer(e, 1);
    ASSERT_TRUE(runtime.pumpUntil([&] { return reg(slot, REG_HOST_TIME_LOW) != 0; }, 10 * kSecond))
        << "the time-stamp timer runs";
    tvk::Event entered, release;
    e->evKind2 = std::make_shared<HeldRelease>(entered, release); // the driver's only reference

    std::thread closer([&] { io.close(h); });
    ASSERT_EQ(entered.wait(), Status::Success); // the close is half way, the ring still there
    Status stopStatus = Status::Unsuccessful;
    std::thread stopper([&] { stopStatus = bus.stop(slot); });
    EXPECT_FALSE(runtime.pumpUntil([&] { return std::atomic_ref(e->pInterruptObject).load() == nullptr; }, 200'000'000))
        << "the interrupt went while the last close still wrote to the card";
    release.set();
    closer.join();
    stopper.join();
    EXPECT_EQ(stopStatus, Status::Success);
    EXPECT_EQ(std::atomic_ref(e->pInterruptObject).load(), nullptr);
    EXPECT_FALSE(tvk::cancelTimer(e->Timer)) << "the timer was set again after the stop";
}

// Real threads: first opens finish while the system asks whether the card may go (removal) or
// sleep (older systems veto sleep while the card is open).
TEST_F(PnpPowerThreaded, QueryRemoveAndSleepWhileFirstOpensFinish)
{
    runtime.setWdmVersion(1, 0x30);
    const size_t slot = plug(sim::pci::pmcIIProfile(310014, 2, 4));
    ASSERT_EQ(lastPlugStatus, Status::Success);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    const std::string name = userName(e->ulSlot, pid);
    std::atomic<bool> done{false};
    std::thread opener([&] {
        while (!done.load()) {
            tvk::Handle h;
            if (io.open(name, h, pid) == Status::Success)
                io.close(h);
        }
    });
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(bus.queryRemove(slot), Status::Success);
        // A holder the query let pass unseen would still hold the card: it goes on only once the
        // opener closed again, and later opens are refused.
        EXPECT_EQ(std::atomic_ref(e->lOpenCount).load(), 0) << "removal approved while a first open finished";
        EXPECT_EQ(bus.cancelRemove(slot), Status::Success);
        if (bus.sleep() == Status::Success) {
            bus.wake();
            // A wake may overtake the request for D3; the opener's next open asks for D0 again.
            EXPECT_TRUE(
                runtime.pumpUntil([&] { return std::atomic_ref(e->ulPowerState).load() == TVD_D0; }, 10 * kSecond));
        }
    }
    done.store(true);
    opener.join();
    runtime.setWdmVersion(6, 0);
}

// Real threads: the system reports the card removed while its interrupt routine runs (the line
// may be shared) and while its holder closes.
TEST_F(PnpPowerThreaded, SurpriseRemovalWhileTheInterruptRoutineRunsAndTheHolderCloses)
{
    tvk::Handle h;
    const size_t slot = plugAndOpen(310015, h);
    ASSERT_TRUE(h);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done.load())
            card(slot).raiseCause1(1u << 28);
    });
    ASSERT_TRUE(runtime.pumpUntil([&] { return e->pInterruptObject->claimed() > 100; }, 10 * kSecond));
    std::latch go(2);
    std::thread closer([&] {
        go.arrive_and_wait();
        io.close(h);
    });
    go.arrive_and_wait();
    const Status removal = io.sendAndWait(tvk::IoManager::topOfStack(*bus.physicalDevice(slot)), [](tvk::Irp& irp) {
        irp.major = tvk::Major::Pnp;
        irp.minor = uint8_t(tvk::PnpMinor::SurpriseRemoval);
    });
    EXPECT_EQ(removal, Status::Success);
    closer.join();
    done.store(true);
    interrupter.join();
    EXPECT_EQ(e->lOpenCount, 0);
    EXPECT_EQ(bus.surpriseRemove(slot), Status::Success); // the card goes from the bus too
    EXPECT_EQ(bus.remove(slot), Status::Success);
}

// A caller's event that tells when it goes: with the extension that holds it.
struct GoneWitness : tvk::UserEvent {
    explicit GoneWitness(tvk::Event& gone) : gone(gone) {}
    ~GoneWitness() override { gone.set(); }
    void signal() override {}
    tvk::Event& gone;
};

// A command that waits, once entered, until the test lets it go: for something other than the
// abort event, as no command may, so it outlasts the stop's drain. Then it does what the test
// asks of it on the extension.
struct HeldCommand {
    tvk::Event entered, release;
    std::function<void(TVD_DEVICE_EXTENSION*)> atRelease;
};
HeldCommand* gHeld = nullptr;
TvdCommandResult heldCommand(TVD_DEVICE_EXTENSION* ext, tvk::Irp&)
{
    gHeld->entered.set();
    gHeld->release.wait();
    gHeld->atRelease(ext);
    return {Status::Success, 0};
}
TvdCommandHandler heldLookup(uint32_t code)
{
    return code == kCode ? heldCommand : nullptr;
}

// Real threads: remove does not take the extension away from a command still running after the
// stop gave up waiting for it.
TEST_F(PnpPowerThreaded, RemoveWaitsForACommandThatOutlastsTheStop)
{
    tvk::Handle h;
    const size_t slot = plugAndOpen(310016, h);
    ASSERT_TRUE(h);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    tvk::Event gone;
    e->evKind14 = std::make_shared<GoneWitness>(gone); // a removal keeps it until the extension goes
    HeldCommand stuck;
    bool extensionAliveAtEnd = false;
    stuck.atRelease = [&](TVD_DEVICE_EXTENSION*) { extensionAliveAtEnd = !gone.readState(); };
    gHeld = &stuck;
    tvdSetHandlerOverride(heldLookup);
    tvdSetStopDrainLimit(10'000'000); // the stop's 10 s, shortened

    Status commandStatus = Status::Unsuccessful;
    std::thread caller([&] { commandStatus = raw(h, kCode, 4, 0, pid).status; });
    ASSERT_EQ(stuck.entered.wait(), Status::Success);
    std::thread remover([&] {
        bus.surpriseRemove(slot);
        bus.remove(slot);
    });
    EXPECT_EQ(gone.wait(300'000'000), Status::Timeout) << "the extension went while a command ran";
    stuck.release.set();
    remover.join();
    caller.join();
    EXPECT_TRUE(extensionAliveAtEnd);
    EXPECT_TRUE(gone.readState());
    EXPECT_EQ(commandStatus, Status::Cancelled);
    io.close(h);
    tvdSetStopDrainLimit(kTvdStopDrainLimitNs);
    gHeld = nullptr;
}

// Real threads: a stop that gives up waiting for a command leaves the card's windows mapped while
// the command runs; the command then touches the card no more and fails. The windows go once the
// command has ended, with the removal.
TEST_F(PnpPowerThreaded, AStopThatGivesUpLeavesTheWindowsToTheCommandThatOutlastsIt)
{
    tvk::Handle h;
    const size_t slot = plugAndOpen(310017, h);
    ASSERT_TRUE(h);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    HeldCommand reading; // reads the card's firmware version once let go
    uint32_t firmwareVersion = 0;
    reading.atRelease = [&](TVD_DEVICE_EXTENSION* x) { firmwareVersion = tvdRead(x, tvdRegisterMap::FirmwareVersion); };
    gHeld = &reading;
    tvdSetHandlerOverride(heldLookup);
    tvdSetStopDrainLimit(10'000'000); // the stop's 10 s, shortened

    Status commandStatus = Status::Unsuccessful;
    std::thread caller([&] { commandStatus = raw(h, kCode, 4, 0, pid).status; });
    ASSERT_EQ(reading.entered.wait(), Status::Success);
    ASSERT_EQ(bus.stop(slot), Status::Success);
    EXPECT_NE(e->Bar[0].pVirtual, nullptr) << "the windows went while a command still ran";
    card(slot).model().clearAccessLog();
    card(slot).model().enableAccessLog(true);
    reading.release.set();
    caller.join();
    EXPECT_EQ(firmwareVersion, 0xFFFFFFFFu);
    EXPECT_TRUE(card(slot).model().accessLog().empty()) << "the command touched the card after the stop";
    EXPECT_EQ(commandStatus, Status::DeviceNotConnected);
    card(slot).model().enableAccessLog(false);

    io.close(h);
    EXPECT_EQ(bus.remove(slot), Status::Success);
    tvdSetStopDrainLimit(kTvdStopDrainLimitNs);
    gHeld = nullptr;
}

} // namespace
} // namespace tvdtest
