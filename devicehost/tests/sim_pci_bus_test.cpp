// A simulated card plugged into the kernel stand-in's PCI bus, driven the way the card driver
// drives it: windows from the start request, a common buffer from the DMA services, the interrupt
// routine and deferred routine on the connected line, power and removal from the bus.
#include "driver/kernel/Dma.h"
#include "driver/kernel/Interrupt.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/PciBus.h"
#include "driver/kernel/PowerManager.h"
#include "driver/kernel/RegisterSpace.h"
#include "driver/kernel/Runtime.h"
#include "driver/kernel/Sync.h"
#include "devicehost/SimPciDevice.h"
#include "devicehost/SimPciSlots.h"
#include "driver/kernel/tests/MiniFunctionDriver.h"
#include "sim/pci/tests/FakeHost.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <cstring>

using devicehost::SimPciDevice;
using devicehost::SimPciSlots;
using namespace sim::pci;
using tvk::Status;

namespace {

// Not a multiple of the 40-byte record: 102 records fill 4080 bytes, so the next one starts 16
// bytes before the end and goes on at offset 0. Offsets into the ring therefore have to wrap word
// by word.
constexpr uint32_t kRing = 4096;
constexpr uint64_t kMs = 1'000'000;
constexpr uint32_t kRecordBytes = 40; // CAN frame record, 3 header words

// Goes through the driver's mapped window, so the read costs virtual bus time and can make the
// card catch up. Tests that must avoid both ask `device.card()` directly.
uint32_t rd(tvk::testing::MiniExtension& e, uint32_t offset)
{
    return tvk::readRegisterUlong(e.bar[0] + offset);
}
void wr(tvk::testing::MiniExtension& e, uint32_t offset, uint32_t value)
{
    tvk::writeRegisterUlong(e.bar[0] + offset, value);
}

// A device of the mini function driver on a simulated card: the interrupt routine tells the
// card's causes apart (a pulled card reads all ones), the deferred routine counts level and
// overflow events.
struct CardDevice : tvk::testing::MiniExtension {
    // Causes already acknowledged on the card that the deferred routine has yet to count. Both
    // routines swap it atomically.
    uint32_t latched2;
    int claimed, gone, levelEvents, overflows;
    tvk::Event* levelReached; // optional: set by the deferred routine

    static bool interrupt(CardDevice& e)
    {
        const uint32_t b = rd(e, SimPciCard::RegCause1);
        const uint32_t d = rd(e, DmaEngine::RegCause2);
        // Has to come before the cause tests: all ones would also pass for set cause bits and be
        // counted as a claimed interrupt. The routine still returns true, but queues no deferred
        // routine for a card that is gone.
        if (b == SimPciCard::kAllOnes || d == SimPciCard::kAllOnes) {
            ++e.gone;
            return true;
        }
        bool mine = false;
        if (b & SimPciCard::Cause1::Handled) {
            // Writing back the value just read acknowledges exactly the causes seen;
            // unacknowledged, they would keep the line asserted.
            wr(e, SimPciCard::RegCause1, b);
            mine = true;
        }
        if (d) {
            // Kept before the acknowledgement, since the register no longer shows the cause once
            // it is written back and the deferred routine depends on this copy.
            tvk::interlockedExchange(e.latched2, d);
            wr(e, DmaEngine::RegCause2, d);
            mine = true;
        }
        // Declining leaves the interrupt to another device on a shared line.
        if (!mine)
            return false;
        ++e.claimed;
        tvk::IoManager::current().requestDpc(*e.self, nullptr, &e);
        return true;
    }

    static void deferred(CardDevice& e)
    {
        // Taking the causes leaves zero behind, so a further run without a new interrupt counts
        // nothing twice.
        const uint32_t d = tvk::interlockedExchange(e.latched2, 0u);
        if (d & DmaEngine::Cause2::Level) {
            ++e.levelEvents;
            if (e.levelReached)
                e.levelReached->set();
        }
        if (d & DmaEngine::Cause2::Overflow)
            ++e.overflows;
    }
};
using Mini = tvk::testing::MiniFunctionDriver<CardDevice>;

class PciBusTest : public ::testing::Test {
protected:
    platform::VirtualClock clock{2'000'000'000};
    tvk::Runtime rt{clock};
    tvk::IoManager io;
    tvk::DriverObject driver{u"\\Driver\\SimPci"};
    sim::pci::testing::FaultLog faults;
    SimPciDevice device{sim::pci::testing::withCanTraffic(pmcIIProfile(700, 2, 1), 0x2A, kMs), clock,
                        SimPciCard::Options{{}, faults.handler(), {}, {}}};

    tvk::PciBus bus{io}; // after the device: takes it off the bus before it goes
    size_t slot = 99;
    tvk::DmaAdapter* adapter = nullptr;
    void* ring = nullptr;
    uint64_t ringBus = 0;
    // `readPos` is the byte offset of the next unread record. `requested` is the running total of
    // bytes asked for in manual bursts; the card's data count minus this total is what still waits
    // on the card.
    uint32_t readPos = 0, requested = 0;

    void SetUp() override
    {
        Mini::install(driver);
        ASSERT_EQ(bus.plugIn(device, driver, slot), Status::Success);

        uint32_t mapRegisters = 0;
        tvk::DmaDescription description;
        description.maximumLength = 0x200000;
        adapter = tvk::getDmaAdapter(*bus.physicalDevice(slot), description, mapRegisters);
        ASSERT_NE(adapter, nullptr);
        ring = tvk::allocateCommonBuffer(adapter, kRing, ringBus, true);
        ASSERT_NE(ring, nullptr);
    }
    void TearDown() override
    {
        // The card must stop writing before its buffer is freed, or the late DMA lands in the
        // fault log that is checked below.
        stopReception();
        if (ring)
            tvk::freeCommonBuffer(adapter, kRing, ringBus, ring, true);
        if (adapter)
            tvk::putDmaAdapter(adapter);
        // The message is evaluated only when the check fails, so `front()` is not reached on an
        // empty list.
        EXPECT_TRUE(faults.faults.empty()) << faults.faults.front();
    }
    // Dereferences the lookup unchecked, so it needs a device the driver still knows.
    // `stopReception` also runs after a card was pulled and therefore tests the pointer itself.
    CardDevice& e() { return *Mini::find(io); }

    void startReception(bool manual)
    {
        // The order matters: buffer and positions first, then the receive reset, interrupts and
        // DMA, and the CAN controller last, so that the first frame finds a complete receive path.
        wr(e(), DmaEngine::RegBufferLow, static_cast<uint32_t>(ringBus));
        wr(e(), DmaEngine::RegBufferHigh, static_cast<uint32_t>(ringBus >> 32));
        wr(e(), DmaEngine::RegBufferSize, kRing);
        wr(e(), DmaEngine::RegWritePos, 0);
        wr(e(), DmaEngine::RegReadPos, 0);
        wr(e(), DmaEngine::RegRxControl, DmaEngine::RxControl::ResetStrobe);
        wr(e(), DmaEngine::RegRxControl, 0);
        // Must restart together with the card's positions and data count, because `receive` works
        // on the differences between them.
        readPos = requested = 0;
        wr(e(), DmaEngine::RegIrqConfig, DmaEngine::IrqConfig::Global | DmaEngine::IrqConfig::Overflow);
        // Bit 0 turns the DMA on; bit 1 adds manual mode, in which records wait on the card until
        // a burst is started.
        wr(e(), DmaEngine::RegDmaControl, manual ? 3 : 1);
        tvk::writeRegisterUlong(e().bar[1] + 0x8000, 0x2); // CAN 0 CTL: IE, Init cleared: on the bus
    }
    void stopReception()
    {
        // Does nothing when the device is gone or its windows are not mapped. Repeating it is
        // harmless, which the teardown relies on after a test that has stopped reception itself.
        if (CardDevice* d = Mini::find(io); d && d->bar[0]) {
            tvk::writeRegisterUlong(d->bar[1] + 0x8000, 0x1); // CAN 0 CTL: Init, off the bus
            wr(*d, DmaEngine::RegDmaControl, 0);
        }
    }
    uint32_t ringWord(uint32_t offset) const
    {
        uint32_t w;
        // With a record at 4080, its word at 12 lies at 4092 and its word at 32 wraps to 16. Ring
        // size and offsets are multiples of 4, so a single word does not straddle the end.
        std::memcpy(&w, static_cast<const uint8_t*>(ring) + offset % kRing, 4);
        return w;
    }
    std::vector<uint8_t> receive(bool manual)
    {
        uint32_t w = rd(e(), DmaEngine::RegWritePos);
        if (manual) {
            // Adding the ring size before subtracting keeps the difference positive after a wrap:
            // write position 24 and read position 4080 give 40 bytes, one record.
            const uint32_t fill = (w + kRing - readPos) % kRing;
            // One word stays free, since a completely full ring would have equal positions and
            // look empty. With an empty ring and 2000 bytes waiting, the burst is min(4092, 2000)
            // = 2000; the mask keeps it to whole words.
            const uint32_t length =
                std::min<uint32_t>(kRing - fill - 4, rd(e(), DmaEngine::RegDataCount) - requested) & ~3u;
            if (length) {
                // The length is set first and then repeated with the start bit, which sets the
                // burst going.
                wr(e(), DmaEngine::RegManualBurst, length);
                wr(e(), DmaEngine::RegManualBurst, length | DmaEngine::ManualBurst::Start);
                requested += length;
            }
            EXPECT_FALSE(rd(e(), DmaEngine::RegManualBurst) & DmaEngine::ManualBurst::Start);
            // The burst has moved the write position, so the value read on entry is stale.
            w = rd(e(), DmaEngine::RegWritePos);
        }
        std::vector<uint8_t> counters;
        while ((w + kRing - readPos) % kRing >= kRecordBytes) {
            EXPECT_EQ(ringWord(readPos), 10u);
            // 0x2A is the identifier the fixture's traffic is set up with; a read position that
            // slipped by a word would show here.
            EXPECT_EQ(ringWord(readPos + 12), 0x2Au);
            counters.push_back(static_cast<uint8_t>(ringWord(readPos + 32)));
            readPos = (readPos + kRecordBytes) % kRing;
        }
        // Gives the space back to the card. The 200 frames of a traffic run need 8000 bytes, more
        // than the ring holds without this.
        wr(e(), DmaEngine::RegReadPos, readPos);
        return counters;
    }
};

TEST_F(PciBusTest, TrafficReachesTheCommonBufferInBothModesWithoutAnyoneTouchingTheCard)
{
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        startReception(manual);
        std::vector<uint8_t> all;
        for (int round = 0; round < 4; ++round) {
            // About 50 frames, 2000 bytes, which fits the ring between two receives. Four rounds
            // bring about 200 frames and take the positions past the end once.
            rt.advance(50 * kMs); // the card's wake-up timer runs the bus meanwhile
            if (!manual) {
                // Read past the device, so that this read does not make the card catch up.
                const uint32_t w = device.card().readRegister(0, DmaEngine::RegWritePos);
                EXPECT_GE((w + kRing - readPos) % kRing, 40 * kRecordBytes);
            }
            auto got = receive(manual);
            all.insert(all.end(), got.begin(), got.end());
        }
        EXPECT_GE(all.size(), 195u);
        // The counter is a byte, so 255 is followed by 0; the cast makes the comparison wrap the
        // same way. The first value is left open.
        for (size_t i = 1; i < all.size(); ++i)
            ASSERT_EQ(all[i], static_cast<uint8_t>(all[i - 1] + 1)) << "frame " << i;
        stopReception();
    }
}

TEST_F(PciBusTest, EachAccessCostsBusTime)
{
    const uint64_t t0 = clock.nowNs();
    for (int i = 0; i < 4; ++i)
        rd(e(), SimPciCard::RegFirmware);
    wr(e(), SimPciCard::RegUserCardId, 7);
    const uint64_t charged = 4 * sim::kPciRegisterAccess.readNs + sim::kPciRegisterAccess.writeNs;
    EXPECT_EQ(clock.nowNs(), t0 + charged) << "a posted write costs less than a read";
    // An empty cost makes accesses free, so the clock must still stand at the earlier sum.
    device.setAccessCost({});
    rd(e(), SimPciCard::RegFirmware);
    wr(e(), SimPciCard::RegUserCardId, 7);
    EXPECT_EQ(clock.nowNs(), t0 + charged);
}

TEST_F(PciBusTest, LevelInterruptArrivesThroughTheConnectedRoutine)
{
    startReception(false);
    wr(e(), DmaEngine::RegThreshold, 20 * kRecordBytes);
    wr(e(), DmaEngine::RegIrqConfig,
       DmaEngine::IrqConfig::Global | DmaEngine::IrqConfig::Overflow | DmaEngine::IrqConfig::Level);
    // About 15 records, 600 bytes, stay below the threshold of 800. The next 10 ms cross it once,
    // and nothing is read out that would allow a second crossing.
    rt.advance(15 * kMs);
    EXPECT_EQ(e().levelEvents, 0);
    rt.advance(10 * kMs);
    EXPECT_EQ(e().levelEvents, 1);
    EXPECT_FALSE(bus.interruptLine(slot).asserted());
}

TEST_F(PciBusTest, DmaIntoAFreedCommonBufferIsReportedAsAFault)
{
    startReception(false);
    tvk::freeCommonBuffer(adapter, kRing, ringBus, ring, true);
    // Keeps the teardown from freeing the buffer again.
    ring = nullptr;
    rt.advance(3 * kMs);
    ASSERT_FALSE(faults.faults.empty());
    EXPECT_NE(faults.faults[0].find("outside a live common buffer"), std::string::npos);
    // The fault was expected; left in the log it would fail the teardown.
    faults.faults.clear();
}

TEST_F(PciBusTest, SleepAndWakeWithLostConfigurationSpace)
{
    device.card().injectConfigLossOnWake(true);
    ASSERT_EQ(bus.sleep(), Status::Success);
    EXPECT_EQ(device.card().powerState(), PowerState::D3);
    EXPECT_EQ(rd(e(), SimPciCard::RegFirmware), SimPciCard::kAllOnes);
    ASSERT_EQ(bus.wake(), Status::Success);
    EXPECT_EQ(device.card().powerState(), PowerState::D0);

    uint32_t bar0 = 0;
    device.readConfig(PciConfigSpace::RegBar0, &bar0, 4);
    ASSERT_EQ(bar0, 0u) << "configuration lost";
    // The card is powered again, but with its base addresses lost it answers at none of the
    // driver's windows, so reads still give all ones.
    EXPECT_EQ(rd(e(), SimPciCard::RegFirmware), SimPciCard::kAllOnes);
    // What the driver writes back on its way to D0.
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t low = static_cast<uint32_t>(bus.barAddress(slot, i));
        device.writeConfig(PciConfigSpace::RegBar0 + 4 * i, &low, 4);
    }
    // Enables I/O space, memory space and bus mastering, after the base addresses are back in
    // place.
    const uint16_t command = 7;
    device.writeConfig(PciConfigSpace::RegCommand, &command, 2);
    EXPECT_EQ(rd(e(), SimPciCard::RegFirmware), kCurrentFirmware);
}

// The host's routine on a Cardbus card acknowledges the bridge through the bus interface; here
// straight to the device.
SimPciDevice* gAckDevice = nullptr;
// Wraps the ordinary routine and adds the bridge acknowledgement, without which a pulled Cardbus
// card goes on interrupting. The context is the extension, so the device comes from a global that
// must be set before this routine is connected.
bool ackingIsr(tvk::Interrupt&, void* context)
{
    auto& e = *static_cast<CardDevice*>(context);
    const bool mine = CardDevice::interrupt(e);
    if (e.gone) {
        const uint32_t bit = PciConfigSpace::Bridge::Interrupt;
        gAckDevice->writeConfig(PciConfigSpace::RegBridgeAck, &bit, 4);
    }
    return mine;
}

// The kernel stand-in in pump mode with the mini driver loaded, for tests that plug their own cards.
struct PumpedKernel : ::testing::Test {
    platform::VirtualClock clock{1'000'000'000};
    tvk::Runtime rt{clock};
    tvk::IoManager io;
    tvk::DriverObject driver{u"\\Driver\\SimPci"};
    void SetUp() override { Mini::install(driver); }
};
using SimPciCardbus = PumpedKernel;

TEST_F(SimPciCardbus, PulledCardIsReportedToTheInterruptRoutineBeforeTheSlotGoesDark)
{
    // Declared before the bus, so that the bus is destroyed first and lets go of the device.
    SimPciDevice device{vorudarIISEProfile(702), clock};
    tvk::PciBus bus{io};
    size_t slot = 0;
    ASSERT_EQ(bus.plugIn(device, driver, slot), Status::Success);
    CardDevice& e = *Mini::find(io);
    gAckDevice = &device;
    // Replaces the mini driver's own connection. The new one goes into the same field, so the
    // extension again holds the live connection.
    tvk::disconnectInterrupt(std::exchange(e.irq, nullptr));
    ASSERT_EQ(tvk::connectInterrupt(e.irq, ackingIsr, &e, bus.interruptLine(slot)), Status::Success);

    EXPECT_EQ(device.unplug(bus, slot), Status::Success);
    // Exactly one: the acknowledgement ended the removal interrupt. The all-ones path returns
    // before `claimed` is counted.
    EXPECT_EQ(e.gone, 1);
    EXPECT_EQ(e.claimed, 0);
    EXPECT_FALSE(device.card().interruptAsserted());
}

TEST_F(PciBusTest, PulledCardStopsWithoutDmaFaults)
{
    startReception(false);
    rt.advance(2 * kMs);
    device.unplug(bus, slot);
    // The card is given time to write after the pull; the teardown's look at the fault log is what
    // shows that it did not.
    rt.advance(5 * kMs);
    EXPECT_EQ(device.card().readRegister(0, SimPciCard::RegFirmware), SimPciCard::kAllOnes);
    EXPECT_FALSE(bus.interruptLine(slot).asserted());
}

TEST_F(PciBusTest, CardCutOffByTheBusAloneWritesIntoTheVoidWithoutFaults)
{
    startReception(false);
    rt.advance(2 * kMs);
    // A copy of the whole ring, so that a stray write anywhere in it shows, not just one at the
    // write position.
    std::vector<uint8_t> before(static_cast<uint8_t*>(ring), static_cast<uint8_t*>(ring) + kRing);
    bus.surpriseRemove(slot); // the card itself does not know
    rt.advance(5 * kMs);
    EXPECT_EQ(rd(e(), SimPciCard::RegFirmware), SimPciCard::kAllOnes) << "the driver finds nothing";
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(ring), static_cast<uint8_t*>(ring) + kRing), before);
}

} // namespace

namespace {

using SimPciSlotsTest = PumpedKernel;

TEST_F(SimPciSlotsTest, EveryPciCardOfTheDescriptionBecomesADeviceWithItsResources)
{
    sim::HardwareDescription hw = sim::HardwareDescription::builtIn(); // a PCI and a USB card
    hw.cards.push_back(vorudarIIProfile(555).description);
    std::string error;
    SimPciSlots slots(hw, clock, {}, &error);
    EXPECT_TRUE(error.empty()) << error;
    ASSERT_EQ(slots.count(), 2u) << "the USB card is not on the PCI bus";

    tvk::PciBus bus{io};
    ASSERT_EQ(slots.plugInto(bus, driver), Status::Success);
    EXPECT_EQ(slots.busSlot(0), 0u);
    EXPECT_EQ(slots.busSlot(1), 1u);
    const auto& sizes = slots.device(0).barSizes();
    EXPECT_EQ(sizes, (std::vector<uint64_t>{4096, 0x10000, 0x100000, 2048}));
    uint32_t id = 0;
    slots.device(0).readConfig(PciConfigSpace::RegId, &id, 4);
    // The upper half of the ID register is the PCI device ID, the lower half the vendor ID.
    EXPECT_EQ(id >> 16, 9u);
    uint32_t bar0 = 0;
    slots.device(0).readConfig(PciConfigSpace::RegBar0, &bar0, 4);
    EXPECT_EQ(bar0, static_cast<uint32_t>(bus.barAddress(0, 0)));
    EXPECT_EQ(slots.device(1).card().profile().cardType(), 5u);
    EXPECT_EQ(slots.unplug(1), Status::Success);
    EXPECT_FALSE(slots.device(1).card().present());
    EXPECT_TRUE(slots.device(0).card().present());

    sim::HardwareDescription bad;
    bad.cards.push_back(vorudarIIProfile(556).description);
    // A type that cannot be built: the card is left out, and the error names it by its number,
    // 556.
    bad.cards.back().type = 6;
    SimPciSlots none(bad, clock, {}, &error);
    EXPECT_EQ(none.count(), 0u);
    EXPECT_NE(error.find("556"), std::string::npos);
}

} // namespace

namespace {

// The same card on the runtime's worker thread and the monotonic clock: traffic, wake-ups,
// interrupt routine and deferred routine run behind the test's back, which only waits.
TEST(SimPciThreaded, LevelInterruptArrivesFromTheWorker)
{
    tvk::Runtime rt; // threaded
    tvk::IoManager io;
    tvk::DriverObject driver{u"\\Driver\\SimPci"};
    Mini::install(driver);
    sim::pci::testing::FaultLog faults;
    SimPciDevice device{sim::pci::testing::withCanTraffic(pmcIIProfile(701, 2, 1), 0x2A, kMs / 2),
                        platform::systemClock(), SimPciCard::Options{{}, faults.handler(), {}, {}}};
    tvk::PciBus bus{io};
    size_t slot = 0;
    ASSERT_EQ(bus.plugIn(device, driver, slot), Status::Success);
    CardDevice& e = *Mini::find(io);
    tvk::Event reached;
    // Set before interrupts are enabled, because the deferred routine reads it on the worker
    // thread from then on.
    e.levelReached = &reached;

    uint32_t mapRegisters = 0;
    tvk::DmaDescription description;
    tvk::DmaAdapter* adapter = tvk::getDmaAdapter(*bus.physicalDevice(slot), description, mapRegisters);
    uint64_t ringBus = 0;
    void* ring = tvk::allocateCommonBuffer(adapter, kRing, ringBus, true);
    ASSERT_NE(ring, nullptr);
    wr(e, DmaEngine::RegBufferLow, static_cast<uint32_t>(ringBus));
    wr(e, DmaEngine::RegBufferSize, kRing);
    wr(e, DmaEngine::RegThreshold, 10 * kRecordBytes);
    wr(e, DmaEngine::RegIrqConfig, DmaEngine::IrqConfig::Global | DmaEngine::IrqConfig::Level);
    wr(e, DmaEngine::RegDmaControl, 1);
    tvk::writeRegisterUlong(e.bar[1] + 0x8000, 0x2); // CAN 0 on the bus

    // A bound for a broken build, not a pacing sleep: ten frames take 5 ms.
    EXPECT_EQ(reached.wait(uint64_t(tvtest::guard().count()) * 1'000'000), Status::Success);
    // Nothing has moved the read position, so the ring still holds at least the 400 bytes of the
    // threshold, plus whatever arrived since.
    EXPECT_GE((rd(e, DmaEngine::RegWritePos) + kRing - rd(e, DmaEngine::RegReadPos)) % kRing, 10 * kRecordBytes);

    tvk::writeRegisterUlong(e.bar[1] + 0x8000, 0x1);
    wr(e, DmaEngine::RegDmaControl, 0);
    // Before the buffer is freed and before `reached` goes out of scope, as the card and the
    // deferred routine use them. `e` must not be used after this.
    bus.remove(slot);
    tvk::freeCommonBuffer(adapter, kRing, ringBus, ring, true);
    tvk::putDmaAdapter(adapter);
    EXPECT_TRUE(faults.faults.empty());
}

} // namespace
