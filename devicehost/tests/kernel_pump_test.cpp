// The simulated card under the kernel stand-in in pump mode: traffic on a simulated CAN bus becomes
// records in the host's ring, and the card's interrupts reach a connected interrupt routine and
// its deferred routine exactly when the driver expects them.
#include "driver/kernel/Interrupt.h"
#include "driver/kernel/Runtime.h"
#include "devicehost/SharedInterruptLine.h"
#include "sim/pci/SimPciCard.h"
#include "sim/pci/tests/FakeHost.h"

#include <gtest/gtest.h>

using devicehost::SharedInterruptLine;
using namespace sim::pci;
using namespace sim::pci::testing;

namespace {

constexpr uint64_t kBus = 0x4000'0000;
constexpr uint32_t kRing = 1024;
constexpr uint32_t kCanBase = 0x8000; // two FlexRay blocks before the CAN blocks
constexpr uint32_t kMs = 1'000'000;

// What the host's interrupt and deferred routines do with the card, reduced to what is observable.
struct HostSide {
    SimPciCard* card = nullptr;
    tvk::Dpc dpc;
    uint32_t latchedCause1 = 0, latchedCause2 = 0;
    int isrClaimed = 0, isrDeclined = 0, isrGone = 0, dpcRuns = 0;
    int levelEvents = 0;
    bool overflowPending = false;

    static bool isr(tvk::Interrupt&, void* context)
    {
        auto& h = *static_cast<HostSide*>(context);
        const uint32_t b = h.card->readRegister(0, SimPciCard::RegCause1);
        const uint32_t d = h.card->readRegister(0, DmaEngine::RegCause2);
        if (b == SimPciCard::kAllOnes || d == SimPciCard::kAllOnes) {
            ++h.isrGone;
            return true;
        }
        bool mine = false;
        if (b & SimPciCard::Cause1::Handled) {
            h.latchedCause1 = b;
            h.card->writeRegister(0, SimPciCard::RegCause1, b);
            mine = true;
        }
        if (d) {
            h.latchedCause2 = d;
            h.card->writeRegister(0, DmaEngine::RegCause2, d);
            mine = true;
        }
        if (!mine) {
            ++h.isrDeclined;
            return false;
        }
        ++h.isrClaimed;
        tvk::queueDpc(h.dpc);
        return true;
    }
    static void deferred(tvk::Dpc&, void* context, void*, void*)
    {
        auto& h = *static_cast<HostSide*>(context);
        ++h.dpcRuns;
        if (h.latchedCause2 & DmaEngine::Cause2::Level)
            ++h.levelEvents;
        if (h.latchedCause2 & DmaEngine::Cause2::Overflow)
            h.overflowPending = true;
        h.latchedCause2 = 0;
    }
};

class KernelPumpTest : public ::testing::Test {
protected:
    platform::VirtualClock clock{5'000'000'000};
    tvk::Runtime runtime{clock};
    FakeHostMemory host{kBus, kRing};
    FaultLog faults;
    SimPciCard card{withCanTraffic(pmcIIProfile(900, 2, 1), 0x123, kMs), clock, host,
                    SimPciCard::Options{{}, faults.handler(), {}, {}}};

    tvk::InterruptLine kernelLine;
    SharedInterruptLine shared{kernelLine};
    HostSide hostSide;
    tvk::Interrupt* irq = nullptr;

    uint32_t readPos = 0;
    uint32_t dmaRequested = 0;

    void SetUp() override
    {
        card.connectInterrupt(&shared.addSource());
        card.assignResources({0xE000'0000, 0xE010'0000, 0xE100'0000, 0xE200'0000}, 5);
        hostSide.card = &card;
        tvk::initializeDpc(hostSide.dpc, &HostSide::deferred, &hostSide);
        ASSERT_EQ(tvk::connectInterrupt(irq, &HostSide::isr, &hostSide, kernelLine), tvk::Status::Success);
    }
    void TearDown() override
    {
        tvk::disconnectInterrupt(irq);
        EXPECT_TRUE(faults.faults.empty()) << faults.faults.front();
    }

    // What the driver's first monitoring start does with the receive side.
    void startReception(bool manual, bool continueOnOverflow = false)
    {
        card.writeRegister(0, DmaEngine::RegBufferLow, static_cast<uint32_t>(kBus));
        card.writeRegister(0, DmaEngine::RegBufferHigh, 0);
        card.writeRegister(0, DmaEngine::RegBufferSize, kRing);
        card.writeRegister(0, DmaEngine::RegDmaControl, 0);
        card.writeRegister(0, DmaEngine::RegIrqConfig, 0);
        card.writeRegister(0, DmaEngine::RegWritePos, 0);
        card.writeRegister(0, DmaEngine::RegReadPos, 0);
        card.writeRegister(0, DmaEngine::RegRxControl2, 0);
        card.writeRegister(0, DmaEngine::RegRxControl, DmaEngine::RxControl::ResetStrobe);
        card.writeRegister(0, DmaEngine::RegRxControl,
                           continueOnOverflow ? DmaEngine::RxControl::ContinueOnOverflow : 0);
        dmaRequested = 0;
        readPos = 0;
        card.writeRegister(0, DmaEngine::RegIrqConfig, DmaEngine::IrqConfig::Global | DmaEngine::IrqConfig::Overflow);
        card.writeRegister(0, DmaEngine::RegDmaControl, manual ? 3 : 1);
        // The CAN controller joins the bus: from now on the card reports its frames.
        card.writeRegister(1, kCanBase, 0x2 | 0x4); // CTL: IE | SIE, Init cleared
    }
    void run(uint64_t ns)
    {
        runtime.advance(ns);
        card.service();
        runtime.pump();
    }
    uint32_t fill() const
    {
        return (const_cast<SimPciCard&>(card).readRegister(0, DmaEngine::RegWritePos) + kRing - readPos) % kRing;
    }
    // The driver's fill-level request; in manual mode it starts a burst.
    uint32_t receiveLevel(bool manual)
    {
        uint32_t available = fill();
        if (manual) {
            const uint32_t pending = card.readRegister(0, DmaEngine::RegDataCount) - dmaRequested;
            const int64_t room = int64_t(kRing) - available - 4;
            const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(room, 0), pending)) & ~3u;
            if (length) {
                card.writeRegister(0, DmaEngine::RegManualBurst, length);
                card.writeRegister(0, DmaEngine::RegManualBurst,
                                   card.readRegister(0, DmaEngine::RegManualBurst) | DmaEngine::ManualBurst::Start);
                dmaRequested += length;
                available += length;
            }
        }
        return available;
    }
    // The card's overflow records met by receive: where (CAN records of that receive before it) and
    // the records lost.
    struct Mark {
        size_t at;
        uint32_t lost;
    };
    std::vector<Mark> marks;

    // The driver's receive: walks whole CAN records (3 header + 7 payload words) and returns their
    // identifiers and counters, and notes the card's overflow records (of the same size);
    // acknowledges a pending overflow afterwards.
    std::vector<uint8_t> receive(bool manual)
    {
        if (manual) {
            EXPECT_FALSE(card.readRegister(0, DmaEngine::RegManualBurst) & DmaEngine::ManualBurst::Start);
        } else {
            card.writeRegister(0, DmaEngine::RegDmaControl, 1 | DmaEngine::DmaControl::HoldRequest);
            EXPECT_TRUE(card.readRegister(0, DmaEngine::RegDmaControl) & DmaEngine::DmaControl::Held);
        }
        std::vector<uint8_t> counters;
        constexpr uint32_t kRecordBytes = 40;
        while (fill() >= kRecordBytes) {
            if (host.word(readPos) == 3 && host.word((readPos + 12) % kRing) == 1) { // TarvicOverflow
                marks.push_back({counters.size(), host.word((readPos + 24) % kRing)});
                readPos = (readPos + kRecordBytes) % kRing;
                continue;
            }
            EXPECT_EQ(host.word(readPos), 10u) << "CAN frame record at " << readPos;
            EXPECT_EQ(host.word((readPos + 12) % kRing), 0x123u);
            counters.push_back(static_cast<uint8_t>(host.word((readPos + 32) % kRing)));
            readPos = (readPos + kRecordBytes) % kRing;
        }
        card.writeRegister(0, DmaEngine::RegReadPos, readPos);
        if (hostSide.overflowPending) {
            card.writeRegister(0, DmaEngine::RegOverflowResume, DmaEngine::OverflowResume::Resume);
            hostSide.overflowPending = false;
        }
        if (!manual)
            card.writeRegister(0, DmaEngine::RegDmaControl, 1);
        return counters;
    }
};

// Frames counted by the remote node's counter pattern: consecutive values mean nothing was lost.
void expectConsecutive(const std::vector<uint8_t>& c, uint8_t first)
{
    for (size_t i = 0; i < c.size(); ++i)
        ASSERT_EQ(c[i], static_cast<uint8_t>(first + i)) << "frame " << i;
}

TEST_F(KernelPumpTest, BusTrafficFlowsIntoTheRingInBothBurstModes)
{
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        startReception(manual);
        std::vector<uint8_t> all;
        // 60 frames through a ring of 25 records: the positions wrap more than twice.
        for (int round = 0; round < 6; ++round) {
            run(10 * kMs);
            const uint32_t level = receiveLevel(manual);
            EXPECT_EQ(level % 40, 0u);
            auto got = receive(manual);
            EXPECT_EQ(got.size() * 40, level);
            all.insert(all.end(), got.begin(), got.end());
        }
        EXPECT_GE(all.size(), 58u);
        expectConsecutive(all, all.front());
        EXPECT_EQ(card.recordsDropped(), 0u);
        if (manual) {
            EXPECT_EQ(card.readRegister(0, DmaEngine::RegDataCount), dmaRequested);
        }
        card.writeRegister(1, kCanBase, 0x1); // CTL: Init, the controller leaves the bus
    }
    EXPECT_EQ(hostSide.isrClaimed, 0) << "no cause enabled, no interrupt";
}

TEST_F(KernelPumpTest, LevelNotificationReachesTheDeferredRoutineOncePerCrossing)
{
    startReception(false);
    card.writeRegister(0, DmaEngine::RegThreshold, 400); // 10 records
    card.writeRegister(0, DmaEngine::RegIrqConfig,
                       DmaEngine::IrqConfig::Global | DmaEngine::IrqConfig::Overflow | DmaEngine::IrqConfig::Level);
    run(5 * kMs);
    EXPECT_EQ(hostSide.levelEvents, 0);
    run(6 * kMs);
    EXPECT_EQ(hostSide.levelEvents, 1);
    EXPECT_EQ(hostSide.dpcRuns, 1);
    EXPECT_FALSE(kernelLine.asserted()) << "the interrupt routine acknowledged the cause";
    run(3 * kMs);
    EXPECT_EQ(hostSide.levelEvents, 1) << "still above the level: no new crossing";
    receive(false);
    run(11 * kMs);
    EXPECT_EQ(hostSide.levelEvents, 2);
}

TEST_F(KernelPumpTest, OverflowPausesUntilTheReceiveAcknowledgesIt)
{
    card.dma().setFifoCapacity(200); // five records of the card's own memory
    startReception(false);
    run(40 * kMs); // 40 frames: 25 fill the ring (one slot stays free), 5 wait on the card
    EXPECT_EQ(hostSide.dpcRuns, 1);
    EXPECT_GT(card.recordsDropped(), 0u);
    auto first = receive(false);
    EXPECT_EQ(first.size(), 25u);
    expectConsecutive(first, first.front());
    // The receive acknowledged the overflow: the five held records follow, then the card's overflow
    // record counting the frames it dropped, then live traffic.
    const uint64_t droppedBefore = card.recordsDropped();
    EXPECT_TRUE(marks.empty());
    run(3 * kMs);
    auto second = receive(false);
    ASSERT_GE(second.size(), 8u);
    expectConsecutive(std::vector<uint8_t>(second.begin(), second.begin() + 5), static_cast<uint8_t>(first.back() + 1));
    EXPECT_EQ(card.recordsDropped(), droppedBefore);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].at, 5u);
    EXPECT_EQ(marks[0].lost, droppedBefore);
    EXPECT_EQ(second[5], static_cast<uint8_t>(second[4] + 1 + droppedBefore)) << "the frames lost are the ones counted";
    expectConsecutive(std::vector<uint8_t>(second.begin() + 5, second.end()), second[5]);
}

TEST_F(KernelPumpTest, ForeignDeviceOnTheSharedLineIsNotClaimed)
{
    InterruptLine& foreign = shared.addSource();
    foreign.setLevel(true);
    runtime.pump();
    EXPECT_EQ(hostSide.isrDeclined, 1);
    EXPECT_EQ(hostSide.dpcRuns, 0);
    foreign.setLevel(false);

    card.raiseCause1(1u << 28);
    runtime.pump();
    EXPECT_EQ(hostSide.isrClaimed, 1);
    EXPECT_EQ(hostSide.latchedCause1, 1u << 28);
    EXPECT_EQ(hostSide.dpcRuns, 1);
}

TEST_F(KernelPumpTest, CardInterruptWhileAForeignDeviceHoldsTheSharedLineStillReachesItsRoutine)
{
    // Nobody claims the foreign device's interrupt, and it keeps the line asserted.
    InterruptLine& foreign = shared.addSource();
    foreign.setLevel(true);
    runtime.pump();
    EXPECT_EQ(hostSide.isrDeclined, 1);

    card.raiseCause1(1u << 28);
    runtime.pump();
    EXPECT_EQ(hostSide.isrClaimed, 1) << "the card's own cause is served although the line was up already";
    EXPECT_EQ(hostSide.latchedCause1, 1u << 28);
    EXPECT_EQ(hostSide.dpcRuns, 1);
    EXPECT_TRUE(kernelLine.asserted()) << "the foreign device still holds it";
    foreign.setLevel(false);
    EXPECT_FALSE(kernelLine.asserted());
}

TEST_F(KernelPumpTest, RemovedCardReadsAllOnesInTheInterruptRoutine)
{
    card.raiseCause1(1u << 28);
    card.surpriseRemove();
    runtime.pump();
    EXPECT_EQ(hostSide.isrGone, 0) << "a PMC card gives no removal interrupt";
    EXPECT_FALSE(kernelLine.asserted());
}

TEST(KernelPumpCardbus, RemovalInterruptsUntilTheBridgeIsAcknowledged)
{
    platform::VirtualClock clock;
    tvk::Runtime runtime{clock};
    FakeHostMemory host{kBus, kRing};
    SimPciCard card{vorudarIISEProfile(901), clock, host};
    tvk::InterruptLine kernelLine;
    SharedInterruptLine shared{kernelLine};
    card.connectInterrupt(&shared.addSource());
    card.assignResources({0xE000'0000, 0xE010'0000, 0xE100'0000, 0xE200'0000}, 5);
    struct Ctx {
        SimPciCard* card;
        int gone = 0;
    } ctx{&card};
    // As the host's routine does: all ones means the card is gone; acknowledge the bridge.
    auto isr = [](tvk::Interrupt&, void* c) {
        auto& x = *static_cast<Ctx*>(c);
        if (x.card->readRegister(0, SimPciCard::RegCause1) != SimPciCard::kAllOnes)
            return false;
        ++x.gone;
        x.card->configWrite(PciConfigSpace::RegBridgeAck, PciConfigSpace::Bridge::Interrupt);
        return true;
    };
    tvk::Interrupt* irq = nullptr;
    ASSERT_EQ(tvk::connectInterrupt(irq, isr, &ctx, kernelLine), tvk::Status::Success);
    card.surpriseRemove();
    runtime.pump();
    EXPECT_EQ(ctx.gone, 1);
    EXPECT_FALSE(kernelLine.asserted());
    tvk::disconnectInterrupt(irq);
}

} // namespace
