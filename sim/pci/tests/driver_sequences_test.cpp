// The card's receive side driven by the register sequences of the card driver's commands, step by
// step as the driver issues them (open, initialisation, first start of reception, fill level,
// receive, level notification, interrupt routine, stop and release), with the card model producing
// the records. The walk applies the driver's record sizes, so a record the card frames otherwise
// shows here.
#include "sim/pci/SimPciCard.h"
#include "sim/pci/tests/FakeHost.h"

#include <gtest/gtest.h>

#include <map>

using namespace sim::pci;
using namespace sim::pci::testing;

namespace {

constexpr uint64_t kBus = 0x6000'0000;
constexpr uint32_t kRing = 4096;
constexpr uint32_t kManualRingPercentBase = 0x200000; // a manual-mode level is a percentage of 2 MB
constexpr uint32_t kCanBase = 0x8000;                 // two FlexRay blocks before the CAN blocks
constexpr uint64_t kMs = 1'000'000;

namespace R = sim::CardReg;
using D = DmaEngine;

// Payload words per record kind (version 1, version 2); kinds 2 and 6 add their data.
const std::map<uint32_t, std::pair<uint32_t, uint32_t>> kPayloadWords = {
    {1, {5, 6}}, {2, {7, 8}}, {3, {7, 8}},   {4, {7, 8}},  {6, {8, 10}},
    {7, {8, 8}}, {8, {3, 4}}, {9, {12, 12}}, {10, {7, 8}}, {11, {8, 8}},
};

struct Record {
    uint32_t kind;
    std::vector<uint32_t> payload;
};

// The driver's side of the card, reduced to its register traffic.
class Driver {
public:
    Driver(SimPciCard& card, FakeHostMemory& host, bool manual, uint32_t version)
        : card_(card), host_(host), manual_(manual), version_(version)
    {
    }

    uint32_t rd(uint32_t offset) { return card_.readRegister(0, offset); }
    void wr(uint32_t offset, uint32_t value) { card_.writeRegister(0, offset, value); }
    void update(uint32_t offset, uint32_t mask, bool set) { wr(offset, set ? rd(offset) | mask : rd(offset) & ~mask); }

    // First open: common buffer created, DMA stopped, then configured with the address.
    void open()
    {
        wr(D::RegWritePos, 0);
        wr(D::RegReadPos, 0);
        if (manual_)
            wr(D::RegManualBurst, 0);
        stopDma();
        configure(false);
    }
    void configure(bool keepAddress)
    {
        if (!keepAddress) {
            wr(D::RegBufferLow, static_cast<uint32_t>(kBus));
            wr(D::RegBufferHigh, 0);
            wr(D::RegBufferSize, kRing);
        }
        overflowPending = false;
        update(D::RegIrqConfig, D::IrqConfig::Global, true);
        update(D::RegIrqConfig, D::IrqConfig::Overflow, true);
        if (manual_)
            wr(D::RegDmaControl, 3);
        else
            update(D::RegDmaControl, D::DmaControl::Enable, true);
    }
    void stopDma()
    {
        update(D::RegDmaControl, 3, false);
        wr(D::RegThreshold, 0);
        wr(D::RegIrqConfig, 0);
        update(R::Enable, 0x7FFFC000, false);
    }
    void release()
    {
        wr(D::RegBufferLow, 0);
        wr(D::RegBufferHigh, 0);
        wr(D::RegBufferSize, 0);
    }
    // Initialisation: the receive side of the card starts afresh in the chosen layout.
    void init()
    {
        wr(D::RegRxControl2, 0);
        wr(D::RegRxControl, D::RxControl::ResetStrobe);
        dmaRequested = 0;
        wr(D::RegRxControl, version_ == 2 ? D::RxControl::Version2 : 0);
        (void)rd(D::RegRxControl);
        (void)rd(D::RegRxControl2);
        wr(R::TimeStampSource, 0);
        update(R::Enable, R::EnableBits::TimerPackets, false);
        wr(R::TimerPeriod, 0xFFFFFF);
        for (uint32_t reg : {R::TriggerConfig, R::TriggerControl, R::TriggerLine1, R::TriggerLine2})
            wr(reg, 0);
        update(R::Notification, R::NotificationBits::Enable, false);
        update(R::Notification, R::NotificationBits::PeriodMask, false);
    }
    // First start of reception (CAN form): false when the card still reports pending records.
    bool firstStart(bool continueOnOverflow = false)
    {
        wr(D::RegDmaControl, 0);
        wr(D::RegIrqConfig, 0);
        wr(D::RegWritePos, 0);
        wr(D::RegReadPos, 0);
        readPos = 0;
        const bool notification = rd(R::Notification) & R::NotificationBits::Enable;
        update(R::Notification, R::NotificationBits::Enable, false);
        wr(D::RegRxControl2, 0);
        wr(D::RegRxControl, D::RxControl::ResetStrobe);
        dmaRequested = 0;
        wr(D::RegRxControl,
           (continueOnOverflow ? D::RxControl::ContinueOnOverflow : 0) | (version_ == 2 ? D::RxControl::Version2 : 0));
        const bool clean = (rd(D::RegRxControl) & D::RxControl::PendingMask) == 0;
        (void)rd(D::RegRxControl2);
        update(R::Notification, R::NotificationBits::Enable, notification);
        configure(true);
        return clean;
    }
    void setLevelNotification(bool on, uint32_t percent)
    {
        const uint64_t ring = manual_ ? kManualRingPercentBase : kRing;
        update(D::RegIrqConfig, D::IrqConfig::Global, false);
        wr(D::RegThreshold, on ? static_cast<uint32_t>(ring * percent / 100) : 0);
        update(D::RegIrqConfig, D::IrqConfig::Level, on);
        update(D::RegIrqConfig, D::IrqConfig::Global, true);
    }
    uint32_t available()
    {
        const uint32_t w = rd(D::RegWritePos), r = rd(D::RegReadPos);
        return w >= r ? w - r : w + kRing - r;
    }
    // Fill level; in manual mode it starts a burst of what the card holds and the ring can take.
    uint32_t level()
    {
        uint32_t a = available();
        if (manual_) {
            const uint32_t p = rd(D::RegDataCount) - dmaRequested;
            const int64_t f = std::max<int64_t>(int64_t(kRing) - a - 4, 0);
            const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(f, p)) & ~3u;
            if (length) {
                wr(D::RegManualBurst, (rd(D::RegManualBurst) & ~D::ManualBurst::LengthMask) | length);
                update(D::RegManualBurst, D::ManualBurst::Start, true);
                dmaRequested += length;
                a += length;
            }
        }
        return a;
    }
    // Receive: hold the card (or see its burst done), walk whole records, give the space back.
    // False when the card never let go.
    bool receive(std::vector<Record>& out)
    {
        if (!manual_) {
            update(D::RegDmaControl, D::DmaControl::HoldRequest, true);
            bool held = false;
            for (int poll = 0; poll < 10000 && !held; ++poll)
                held = rd(D::RegDmaControl) & D::DmaControl::Held;
            if (!held) {
                update(D::RegDmaControl, D::DmaControl::HoldRequest, false);
                return false;
            }
        } else {
            bool idle = false;
            for (int poll = 0; poll < 10000 && !idle; ++poll)
                idle = !(rd(D::RegManualBurst) & D::ManualBurst::Start);
            if (!idle)
                return false;
        }
        const uint32_t a = available();
        const uint32_t r = rd(D::RegReadPos);
        const uint32_t header = version_ == 2 ? 6 : 3;
        uint32_t o = 0;
        while (a - o >= (version_ == 2 ? 40u : 24u)) {
            const uint32_t kind = word(r + o);
            const auto sizes = kPayloadWords.find(kind);
            if (sizes == kPayloadWords.end()) {
                ADD_FAILURE() << "unknown record kind " << kind << " at ring offset " << (r + o) % kRing;
                break;
            }
            const uint32_t payloadWords = version_ == 2 ? sizes->second.second : sizes->second.first;
            Record rec{kind, {}};
            for (uint32_t i = 0; i < payloadWords; ++i)
                rec.payload.push_back(word(r + o + 4 * (header + i)));
            uint32_t bytes = 4 * (header + payloadWords);
            if (kind == 2 || kind == 6)
                bytes += paddedData((rec.payload[kind == 2 ? 0 : 3] >> 16) & 0x7F);
            if (bytes > a - o)
                break; // not complete yet: read again next time
            out.push_back(std::move(rec));
            o += bytes;
        }
        readPos = (r + o) % kRing;
        wr(D::RegReadPos, readPos);
        if (overflowPending) {
            update(D::RegOverflowResume, D::OverflowResume::Resume, true);
            overflowPending = false;
        }
        update(D::RegDmaControl, D::DmaControl::HoldRequest, false);
        return true;
    }
    // The interrupt routine's use of the cause registers; true when the interrupt was the card's.
    bool isr()
    {
        const uint32_t b = rd(R::Cause1);
        (void)rd(R::TimeStamp);
        const uint32_t d = rd(D::RegCause2);
        if (b == SimPciCard::kAllOnes || d == SimPciCard::kAllOnes)
            return true;
        bool mine = false;
        if (b & 0xFFFF0008) {
            latchedCause1 |= b;
            mine = true;
            if (b & (1u << 28))
                wr(R::Cause1, b | 0x1);
        }
        if (d) {
            latchedCause2 |= d;
            wr(D::RegCause2, d);
            mine = true;
        }
        return mine;
    }
    // The deferred routine's part: a taken overflow waits for the next successful receive.
    void dpc()
    {
        if (std::exchange(latchedCause2, 0) & D::Cause2::Overflow)
            overflowPending = true;
        latchedCause1 = 0;
    }

    uint32_t readPos = 0;
    uint32_t dmaRequested = 0;
    bool overflowPending = false;
    uint32_t latchedCause1 = 0, latchedCause2 = 0;

private:
    uint32_t word(uint32_t ringOffset) const { return host_.word(ringOffset % kRing); }
    uint32_t paddedData(uint32_t words16) const
    {
        uint32_t n = 2 * words16 + (words16 & 1 ? 2 : 0);
        if (version_ == 2 && n % 8)
            n += 4;
        return n;
    }

    SimPciCard& card_;
    FakeHostMemory& host_;
    bool manual_;
    uint32_t version_;
};

class DriverSequencesTest : public ::testing::TestWithParam<std::tuple<bool, uint32_t>> {
protected:
    platform::VirtualClock clock{2'000'000'000};
    FakeHostMemory host{kBus, kRing};
    FaultLog faults;
    RecordingLine line;
    SimPciCard card{withCanTraffic(pmcIIProfile(700, 2, 1), 0x2A5, kMs), clock, host,
                    SimPciCard::Options{{}, faults.handler(), sim::kPciRegisterAccess, {}}};
    bool manual = std::get<0>(GetParam());
    uint32_t version = std::get<1>(GetParam());
    Driver drv{card, host, manual, version};

    void SetUp() override
    {
        card.connectInterrupt(&line);
        card.assignResources({0xE000'0000, 0xE010'0000, 0xE100'0000, 0xE200'0000}, 9);
    }
    void TearDown() override
    {
        EXPECT_TRUE(faults.faults.empty()) << faults.faults.front();
        const auto violations = card.model().violations();
        EXPECT_TRUE(violations.empty()) << violations.front().what;
    }

    void run(uint64_t ns)
    {
        clock.advance(ns);
        card.service();
    }
    void joinBus() { card.writeRegister(1, kCanBase, 0x2 | 0x4); } // CTL: IE | SIE, Init cleared
    // Interrupts as the kernel delivers them: the routine runs while the line is up.
    void deliverInterrupts()
    {
        for (int i = 0; i < 4 && line.level; ++i) {
            ASSERT_TRUE(drv.isr());
            drv.dpc();
        }
        EXPECT_FALSE(line.level) << "the interrupt routine leaves causes pending";
    }
    // The card's overflow records received (their payload words), each with the number of CAN
    // frames received before it.
    struct Mark {
        size_t after;
        std::vector<uint32_t> payload;
    };
    std::vector<Mark> marks;
    size_t framesReceived = 0;
    std::vector<uint32_t> stamps; // of every CAN frame received

    // CAN frame counters (data byte 0) of every CAN record received.
    std::vector<uint8_t> receiveCan()
    {
        std::vector<Record> records;
        EXPECT_TRUE(drv.receive(records));
        std::vector<uint8_t> counters;
        for (const Record& r : records) {
            if (r.kind == 3 && r.payload[0] == 1) { // TarvicOverflow
                marks.push_back({framesReceived + counters.size(), r.payload});
                continue;
            }
            EXPECT_EQ(r.kind, 10u);
            EXPECT_EQ(r.payload[0], 0x2A5u) << "identifier";
            counters.push_back(static_cast<uint8_t>(r.payload[5]));
            stamps.push_back(r.payload[1]);
        }
        framesReceived += counters.size();
        return counters;
    }
};

void expectConsecutive(const std::vector<uint8_t>& c)
{
    for (size_t i = 1; i < c.size(); ++i)
        ASSERT_EQ(c[i], static_cast<uint8_t>(c[0] + i)) << "frame " << i;
}

TEST_P(DriverSequencesTest, RecordsTravelFromTheBusThroughTheRingInTheDriversRecordSizes)
{
    drv.open();
    drv.init();
    ASSERT_TRUE(drv.firstStart());
    joinBus();
    std::vector<uint8_t> all;
    // 80 frames of 40 or 56 bytes through a 4 KB ring: the positions wrap several times, and
    // records straddle the ring's end.
    for (int round = 0; round < 8; ++round) {
        run(10 * kMs);
        const uint32_t level = drv.level();
        const auto got = receiveCan();
        EXPECT_EQ(got.size() * (version == 2 ? 56 : 40), level) << "round " << round;
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_GE(all.size(), 78u);
    expectConsecutive(all);
    EXPECT_EQ(card.recordsDropped(), 0u);
    if (manual) {
        EXPECT_EQ(drv.rd(D::RegDataCount), drv.dmaRequested) << "every byte made available was moved";
    }

    // Last close: DMA stopped, buffer registers cleared; the card writes nothing any more.
    drv.stopDma();
    drv.release();
    for (uint32_t reg : {D::RegBufferLow, D::RegBufferHigh, D::RegBufferSize})
        EXPECT_EQ(drv.rd(reg), 0u);
    const int writes = host.writes;
    host.live = false;
    run(20 * kMs);
    drv.level();
    EXPECT_EQ(host.writes, writes);
}

TEST_P(DriverSequencesTest, FirstStartOfReceptionForgetsWhatTheCardHeldBefore)
{
    drv.open();
    drv.init();
    ASSERT_TRUE(drv.firstStart());
    joinBus();
    run(5 * kMs);
    drv.level();                          // some moved (manual mode) ...
    run(5 * kMs);                         // ... and more waiting in the card or the ring
    card.writeRegister(1, kCanBase, 0x1); // the controller stops

    // A new first start: positions, card memory and data count begin at zero; the CAN form's
    // check of the pending count passes.
    EXPECT_TRUE(drv.firstStart());
    EXPECT_EQ(drv.rd(D::RegDataCount), 0u);
    EXPECT_EQ(drv.level(), 0u);
    std::vector<Record> none;
    EXPECT_TRUE(drv.receive(none));
    EXPECT_TRUE(none.empty());

    joinBus();
    run(5 * kMs);
    drv.level();
    const auto fresh = receiveCan();
    EXPECT_GE(fresh.size(), 4u);
    expectConsecutive(fresh);
}

TEST_P(DriverSequencesTest, LevelNotificationIsAPercentageAndReachesTheInterruptRoutine)
{
    drv.open();
    drv.init();
    ASSERT_TRUE(drv.firstStart());
    // Automatic mode: of the ring; manual mode: of 2 MB, so 1 percent is 20971 bytes.
    const uint32_t percent = manual ? 1 : 50;
    drv.setLevelNotification(true, percent);
    const uint32_t threshold = manual ? 20971 : 2048;
    EXPECT_EQ(drv.rd(D::RegThreshold), threshold);
    EXPECT_EQ(drv.rd(D::RegIrqConfig), D::IrqConfig::Global | D::IrqConfig::Overflow | D::IrqConfig::Level);

    // Manual mode holds the records in the card until a burst: the level counts them there.
    const uint32_t recordBytes = version == 2 ? 56 : 40;
    const uint32_t frames = threshold / recordBytes + 1;
    joinBus();
    run((frames - 1) * kMs - kMs / 2);
    EXPECT_FALSE(line.level) << "below the level";
    run(kMs);
    EXPECT_TRUE(line.level) << "level reached";
    deliverInterrupts();
    EXPECT_FALSE(drv.overflowPending);

    drv.setLevelNotification(false, percent);
    EXPECT_EQ(drv.rd(D::RegThreshold), 0u);
    EXPECT_EQ(drv.rd(D::RegIrqConfig), D::IrqConfig::Global | D::IrqConfig::Overflow);
}

TEST_P(DriverSequencesTest, OverflowStopsTheCardUntilASuccessfulReceiveAcknowledgesIt)
{
    card.dma().setFifoCapacity(400);
    drv.open();
    drv.init();
    ASSERT_TRUE(drv.firstStart());
    joinBus();
    // Manual mode without bursts: the card's own memory fills; automatic mode: the ring, then it.
    run((manual ? 20 : 150) * kMs);
    EXPECT_GT(card.recordsDropped(), 0u);
    EXPECT_TRUE(line.level) << "overflow interrupt";
    deliverInterrupts();
    EXPECT_TRUE(drv.overflowPending);

    const uint64_t dropped = card.recordsDropped();
    run(5 * kMs);
    EXPECT_GT(card.recordsDropped(), dropped) << "nothing is taken before the acknowledge";

    std::vector<uint8_t> all;
    for (int round = 0; round < 4; ++round) {
        drv.level();
        const auto got = receiveCan();
        all.insert(all.end(), got.begin(), got.end());
        run(3 * kMs);
    }
    EXPECT_FALSE(drv.overflowPending);
    const uint64_t after = card.recordsDropped();
    run(3 * kMs);
    drv.level();
    const auto more = receiveCan();
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_GE(more.size(), 2u);
    EXPECT_EQ(card.recordsDropped(), after) << "the card takes frames again";
    expectConsecutive(more);

    // The gap is marked where it was: the frames before it, one overflow record counting what the
    // card dropped, then the frames after it, whose counters go on past the ones lost.
    ASSERT_EQ(marks.size(), 1u);
    const Mark& mark = marks.front();
    ASSERT_GT(mark.after, 0u);
    ASSERT_LT(mark.after, all.size());
    EXPECT_EQ(mark.payload[3], after) << "records lost";
    EXPECT_LT(stamps[mark.after - 1], mark.payload[1]) << "the first lost after the last received";
    EXPECT_LE(mark.payload[1], mark.payload[4]) << "first and last lost";
    EXPECT_LT(mark.payload[4], stamps[mark.after]) << "the last lost before the first received again";
    EXPECT_EQ(mark.payload[2], 0u);
    EXPECT_EQ(mark.payload[5], 0u);
    EXPECT_EQ(mark.payload[6], 0u);
    expectConsecutive({all.begin(), all.begin() + mark.after});
    expectConsecutive({all.begin() + mark.after, all.end()});
    EXPECT_EQ(static_cast<uint8_t>(all[mark.after] - all[mark.after - 1] - 1), static_cast<uint8_t>(after))
        << "the frames lost are the ones counted";
}

INSTANTIATE_TEST_SUITE_P(Modes, DriverSequencesTest, ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 2u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Manual" : "Automatic") + "V"
                                  + std::to_string(std::get<1>(info.param));
                         });

} // namespace
