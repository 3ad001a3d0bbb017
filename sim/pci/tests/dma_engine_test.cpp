/*
 * Drives a DmaEngine through its registers and checks what reaches a fake host buffer. Records
 * enter with submit(), wait in the card's FIFO, and move to the ring either on their own
 * (automatic mode) or by a requested burst (manual mode); the test plays the driver by advancing
 * the read position. The ring must be programmed before DMA is enabled, and room freed by the read
 * position lets waiting records follow at once. Further tests cover overflow and its gap record,
 * holding, level interrupts, resets and faults.
 */
#include "sim/pci/DmaEngine.h"
#include "sim/pci/tests/FakeHost.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace sim::pci;
using namespace sim::pci::testing;

namespace {

// The address lies above 4 GB so that both address registers matter: the low half is 0x23400000
// and the high half is 1.
constexpr uint64_t kBus = 0x1'2340'0000;
constexpr uint32_t kRing = 256;

// A record of n words whose words tell where they came from: (tag << 16) | index.
std::vector<uint32_t> record(uint32_t tag, uint32_t words)
{
    std::vector<uint32_t> r(words);
    for (uint32_t i = 0; i < words; ++i)
        r[i] = tag << 16 | i;
    return r;
}

class DmaEngineTest : public ::testing::Test {
protected:
    // The engine is built on the host memory and the fault handler, so both are declared before it
    // and destroyed after it.
    FakeHostMemory host{kBus, kRing};
    FaultLog faults;
    DmaEngine dma{host, faults.handler()};

    // The ring may be smaller than the 256-byte host buffer, as the overflow tests use it with 64.
    // Equal positions at the end leave the ring empty.
    void programRing(uint32_t size = kRing)
    {
        dma.write(DmaEngine::RegBufferLow, static_cast<uint32_t>(kBus));
        dma.write(DmaEngine::RegBufferHigh, static_cast<uint32_t>(kBus >> 32));
        dma.write(DmaEngine::RegBufferSize, size);
        dma.write(DmaEngine::RegWritePos, 0);
        dma.write(DmaEngine::RegReadPos, 0);
    }
    void automatic() { dma.write(DmaEngine::RegDmaControl, DmaEngine::DmaControl::Enable); }
    void manual() { dma.write(DmaEngine::RegDmaControl, 3); }
    uint32_t W() const { return dma.read(DmaEngine::RegWritePos); }
    uint32_t R() const { return dma.read(DmaEngine::RegReadPos); }
    // The driver's fill-level step: burst what the card holds, leaving 4 bytes free.
    uint32_t burst(uint32_t requestedSoFar)
    {
        // Adding the ring size first keeps the unsigned difference right after a wrap: W = 24 and
        // R = 160 give (24 + 256 - 160) % 256 = 120 bytes.
        const uint32_t fill = (W() + kRing - R()) % kRing;
        // The data count is a running total that moving data does not lower, so the caller passes
        // what it has already requested and the difference is what still waits on the card.
        const uint32_t pending = dma.read(DmaEngine::RegDataCount) - requestedSoFar;
        const int64_t free = int64_t(kRing) - fill - 4;
        // The free space is signed because a fill above 252 would make it negative; it is then
        // clamped to 0. The mask rounds the length down to whole words.
        const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(free, 0), pending)) & ~3u;
        if (length) {
            // The length goes in first, and the start bit is then added to the value read back, so
            // that the burst starts with its length in place.
            dma.write(DmaEngine::RegManualBurst, length);
            dma.write(DmaEngine::RegManualBurst, dma.read(DmaEngine::RegManualBurst) | DmaEngine::ManualBurst::Start);
        }
        return length;
    }
    // Fills the ring (252 bytes, all it takes) with records of the given tag, none over 64 bytes.
    static void fillRing(DmaEngine& engine, uint32_t tag)
    {
        // Three records of 64 bytes and one of 60 make the 252. A failing ASSERT here leaves only
        // this helper, not the test that called it.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(engine.submit(record(tag, 16), 10));
        ASSERT_TRUE(engine.submit(record(tag, 15), 10));
        ASSERT_EQ(engine.ringFill(), 252u);
    }
    std::vector<uint32_t> ringWords(uint32_t from, uint32_t count) const
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(host.word((from + 4 * i) % kRing));
        return out;
    }
};

TEST_F(DmaEngineTest, AutomaticModeMovesWholeRecordsAndWrapsAtTheRingEnd)
{
    programRing();
    automatic();
    const auto a = record(1, 40); // 160 bytes
    const auto b = record(2, 20); // 80 bytes: fits, 240 used, 16 free
    const auto c = record(3, 10); // 40 bytes: waits for room
    ASSERT_TRUE(dma.submit(a));
    ASSERT_TRUE(dma.submit(b));
    // With 240 bytes in the ring only 12 more may be used, so c stays in the FIFO whole instead of
    // being split to fill the rest.
    ASSERT_TRUE(dma.submit(c));
    EXPECT_EQ(W(), 240u);
    EXPECT_EQ(dma.fifoBytes(), 40u);
    EXPECT_EQ(ringWords(0, 40), a);
    EXPECT_EQ(ringWords(160, 20), b);

    // Moving the read position is itself the trigger: the fill drops to 80, and c goes to offsets
    // 240 to 255 and then 0 to 23, which leaves the write position at 24.
    dma.write(DmaEngine::RegReadPos, 160); // the driver consumed a
    EXPECT_EQ(dma.fifoBytes(), 0u);
    EXPECT_EQ(W(), (240u + 40) % kRing);
    EXPECT_EQ(ringWords(240, 10), c) << "the record continues at offset 0";
    // The total covers a, b and c (160 + 80 + 40) although they have all left the FIFO.
    EXPECT_EQ(dma.read(DmaEngine::RegDataCount), 280u);
    EXPECT_TRUE(faults.faults.empty());
}

TEST_F(DmaEngineTest, RingKeepsFourBytesFreeSoThatEqualPositionsMeanEmpty)
{
    programRing();
    automatic();
    ASSERT_TRUE(dma.submit(record(1, 63))); // 252 bytes: exactly size - 4
    EXPECT_EQ(W(), 252u);
    // The submit succeeds because the record can wait in the FIFO. Writing it would move the
    // position from 252 to 0, which equals the read position.
    ASSERT_TRUE(dma.submit(record(2, 1)));
    EXPECT_EQ(W(), 252u) << "one more word would make the ring look empty";
    EXPECT_EQ(dma.ringFill(), 252u);
}

TEST_F(DmaEngineTest, HoldStopsWritingAndReportsHeld)
{
    programRing();
    automatic();
    dma.write(DmaEngine::RegDmaControl, DmaEngine::DmaControl::Enable | DmaEngine::DmaControl::HoldRequest);
    EXPECT_TRUE(dma.read(DmaEngine::RegDmaControl) & DmaEngine::DmaControl::Held);
    // A held engine still accepts records; they wait in the FIFO until the request is withdrawn,
    // and the 16 bytes then move without another submit.
    ASSERT_TRUE(dma.submit(record(1, 4)));
    EXPECT_EQ(W(), 0u);
    dma.write(DmaEngine::RegDmaControl, DmaEngine::DmaControl::Enable);
    EXPECT_FALSE(dma.read(DmaEngine::RegDmaControl) & DmaEngine::DmaControl::Held);
    EXPECT_EQ(W(), 16u);

    // With this injection the Held bit stays clear despite the request, which lets a test play a
    // card that never lets go.
    dma.injectNeverHeld(true);
    dma.write(DmaEngine::RegDmaControl, DmaEngine::DmaControl::Enable | DmaEngine::DmaControl::HoldRequest);
    EXPECT_FALSE(dma.read(DmaEngine::RegDmaControl) & DmaEngine::DmaControl::Held);
}

TEST_F(DmaEngineTest, ManualBurstCopiesExactlyTheLengthEvenInsideARecord)
{
    programRing();
    manual();
    const auto a = record(1, 6);
    const auto b = record(2, 6);
    ASSERT_TRUE(dma.submit(a));
    ASSERT_TRUE(dma.submit(b));
    EXPECT_EQ(W(), 0u) << "manual mode keeps data on the card";
    EXPECT_EQ(dma.read(DmaEngine::RegDataCount), 48u);

    // Both records are 24 bytes long, so a burst of 32 ends 8 bytes into b. Writing the length
    // without the start bit first must not move anything.
    dma.write(DmaEngine::RegManualBurst, 32);
    dma.write(DmaEngine::RegManualBurst, 32 | DmaEngine::ManualBurst::Start);
    EXPECT_EQ(dma.read(DmaEngine::RegManualBurst), 32u) << "start bit reads 0 once the burst is done";
    EXPECT_EQ(W(), 32u);
    EXPECT_EQ(dma.fifoBytes(), 16u);
    // Record b is only partly moved and still counts as one pending record.
    EXPECT_EQ(dma.read(DmaEngine::RegRxControl) & DmaEngine::RxControl::PendingMask, 1u);

    // The total is 48 and 32 were requested before, so the helper asks for the last 16; the ring
    // has 256 - 32 - 4 = 220 bytes free.
    EXPECT_EQ(burst(32), 16u);
    std::vector<uint32_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(ringWords(0, 12), both);
    EXPECT_TRUE(faults.faults.empty());
}

TEST_F(DmaEngineTest, ManualBurstFaultsAreReportedNotExecuted)
{
    programRing();
    manual();
    ASSERT_TRUE(dma.submit(record(1, 4)));
    // The request for 32 bytes exceeds the 16 held. It is refused as a whole rather than
    // shortened, so the write position stays at 0.
    dma.write(DmaEngine::RegManualBurst, 32 | DmaEngine::ManualBurst::Start);
    ASSERT_EQ(faults.faults.size(), 1u);
    EXPECT_NE(faults.faults[0].find("holds only 16"), std::string::npos) << faults.faults[0];
    EXPECT_EQ(W(), 0u);

    dma.injectBurstStuck(true);
    dma.write(DmaEngine::RegManualBurst, 16 | DmaEngine::ManualBurst::Start);
    EXPECT_TRUE(dma.read(DmaEngine::RegManualBurst) & DmaEngine::ManualBurst::Start);
    // The burst is only delayed by the injection: ending it completes the 16 bytes and clears the
    // start bit without a new request.
    dma.injectBurstStuck(false);
    EXPECT_FALSE(dma.read(DmaEngine::RegManualBurst) & DmaEngine::ManualBurst::Start);
    EXPECT_EQ(W(), 16u);
}

TEST_F(DmaEngineTest, WritesOutsideALiveBufferAreFaultsAndWriteNothing)
{
    struct Case {
        const char* name;
        uint32_t size; // ring size programmed
        bool live;
    };
    for (const Case& c :
         {Case{"buffer released", kRing, false}, Case{"ring larger than the buffer", 2 * kRing, true}}) {
        SCOPED_TRACE(c.name);
        FakeHostMemory host2{kBus, kRing};
        FaultLog log;
        DmaEngine engine{host2, log.handler()};
        engine.write(DmaEngine::RegBufferLow, static_cast<uint32_t>(kBus));
        engine.write(DmaEngine::RegBufferHigh, static_cast<uint32_t>(kBus >> 32));
        engine.write(DmaEngine::RegBufferSize, c.size);
        // Starting 8 bytes before the end of the buffer makes the 16-byte record cross it. In a
        // ring of 256 it would be split and wrap; in one of 512 it runs straight on to offset 264,
        // past the 256 bytes that exist.
        engine.write(DmaEngine::RegWritePos, kRing - 8);
        engine.write(DmaEngine::RegReadPos, kRing - 8);
        engine.write(DmaEngine::RegDmaControl, 1);
        host2.live = c.live;
        engine.submit(record(1, 4));
        ASSERT_EQ(log.faults.size(), 1u);
        EXPECT_NE(log.faults[0].find("outside a live common buffer"), std::string::npos);
        // Not even the 8 bytes that would still fit may be written, and the write position must
        // not announce data that never arrived.
        EXPECT_EQ(host2.writes, 0);
        EXPECT_EQ(engine.read(DmaEngine::RegWritePos), kRing - 8);
    }
}

TEST_F(DmaEngineTest, OverflowWithoutContinuePausesUntilResumed)
{
    programRing(64);
    // The size is exact for the end of the test: after the resume one 32-byte record still waits,
    // and the overflow record (40 bytes) and the last record (4 bytes) bring the FIFO to 76.
    dma.setFifoCapacity(76); // two records waiting, then the overflow record and one more
    automatic();
    ASSERT_TRUE(dma.submit(record(1, 15))); // ring: 60 bytes, full
    ASSERT_TRUE(dma.submit(record(2, 8)));  // FIFO: 64 bytes
    ASSERT_TRUE(dma.submit(record(2, 8)));
    // The FIFO holds 64 bytes and 16 more would make 80, over the limit of 76. This drop pauses
    // the card, so the records after it are refused whatever their size.
    EXPECT_FALSE(dma.submit(record(3, 4)));
    EXPECT_FALSE(dma.submit(record(4, 4)));
    EXPECT_EQ(dma.read(DmaEngine::RegCause2), DmaEngine::Cause2::Overflow);
    // Writing the bit back clears the cause, which lets the later read show that a further drop
    // during the same pause raises none.
    dma.write(DmaEngine::RegCause2, DmaEngine::Cause2::Overflow);
    EXPECT_EQ(dma.droppedRecords(), 2u);

    dma.write(DmaEngine::RegReadPos, 60); // driver drained the ring
    EXPECT_EQ(W(), 60u) << "paused: nothing moves until resume";
    EXPECT_FALSE(dma.submit(record(5, 1)));
    EXPECT_EQ(dma.read(DmaEngine::RegCause2), 0u) << "one cause per overflow";

    // The ring is empty and takes 60 bytes, so the first 32-byte record moves and leaves 28, too
    // few for the second.
    dma.write(DmaEngine::RegOverflowResume, DmaEngine::OverflowResume::Resume);
    EXPECT_EQ(W(), (60u + 32) % 64) << "one record moved, the next waits for room";
    EXPECT_TRUE(dma.submit(record(6, 1)));
    EXPECT_EQ(dma.droppedRecords(), 3u);
    EXPECT_EQ(dma.gapRecords(), 0u) << "the overflow record went in before it";
}

TEST_F(DmaEngineTest, OverflowWithContinueGoesOnOnceThereIsRoom)
{
    programRing(64);
    dma.setFifoCapacity(76);
    dma.write(DmaEngine::RegRxControl, DmaEngine::RxControl::ContinueOnOverflow);
    automatic();
    ASSERT_TRUE(dma.submit(record(1, 15)));
    ASSERT_TRUE(dma.submit(record(2, 8)));
    ASSERT_TRUE(dma.submit(record(2, 8)));
    EXPECT_FALSE(dma.submit(record(3, 4)));
    EXPECT_FALSE(dma.submit(record(3, 4)));
    EXPECT_EQ(dma.read(DmaEngine::RegCause2), DmaEngine::Cause2::Overflow);
    dma.write(DmaEngine::RegCause2, DmaEngine::Cause2::Overflow);

    // The same drain as in the paused case, but here it moves the first waiting record without a
    // resume: 60 + 32 wraps to 28 in the ring of 64.
    dma.write(DmaEngine::RegReadPos, 60);
    EXPECT_EQ(W(), 28u) << "writing resumed by itself";
    EXPECT_TRUE(dma.submit(record(4, 1)));
    EXPECT_EQ(dma.read(DmaEngine::RegCause2), 0u);
}

// Where the card dropped records, the ring holds its overflow record: the records before the gap,
// the TarvicOverflow error record with the count and the card times of the first and the last
// record lost, then the first record taken again. Without continue-on-overflow it comes right
// after the resume.
TEST_F(DmaEngineTest, TheFirstRecordAfterAGapFollowsTheOverflowRecord)
{
    struct Case {
        const char* name;
        bool continueOnOverflow;
        bool version2;
    };
    const Case cases[] = {
        {"paused, v1", false, false},
        {"paused, v2", false, true},
        {"continue, v1", true, false},
        {"continue, v2", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHostMemory ring{kBus, kRing};
        FaultLog log;
        DmaEngine engine{ring, log.handler()};
        engine.write(DmaEngine::RegBufferLow, static_cast<uint32_t>(kBus));
        engine.write(DmaEngine::RegBufferHigh, static_cast<uint32_t>(kBus >> 32));
        engine.write(DmaEngine::RegBufferSize, kRing);
        engine.write(DmaEngine::RegRxControl, (c.continueOnOverflow ? DmaEngine::RxControl::ContinueOnOverflow : 0)
                                                  | (c.version2 ? DmaEngine::RxControl::Version2 : 0));
        engine.setFifoCapacity(64);
        engine.write(DmaEngine::RegDmaControl, DmaEngine::DmaControl::Enable);
        const sim::RecordLayout layout = c.version2 ? sim::RecordLayout::PciV2 : sim::RecordLayout::PciV1;
        const uint32_t header = sim::headerWords(layout);
        // The overflow record has seven payload words in version 1 and an eighth in version 2,
        // which is expected to be zero.
        const uint32_t markWords = header + 7 + (c.version2 ? 1 : 0);

        fillRing(engine, 1);
        ASSERT_TRUE(engine.submit(record(2, 16), 20)); // FIFO: 64 bytes, full
        EXPECT_FALSE(engine.submit(record(3, 1), 100));
        EXPECT_FALSE(engine.submit(record(4, 1), 150));
        // The read position now equals the write position, so the ring is empty. With
        // continue-on-overflow record 2 moves at once; otherwise it waits for the resume.
        engine.write(DmaEngine::RegReadPos, 252); // the driver read the ring
        if (!c.continueOnOverflow) {
            EXPECT_FALSE(engine.submit(record(5, 1), 200)) << "paused until the resume";
            engine.write(DmaEngine::RegOverflowResume, DmaEngine::OverflowResume::Resume);
        }
        // The paused card also loses record 5, so its gap has three records and ends at time 200.
        // The card that goes on loses records 3 and 4 and ends its gap at 150.
        const uint32_t lost = c.continueOnOverflow ? 2 : 3;
        const uint32_t last = c.continueOnOverflow ? 150 : 200;
        EXPECT_EQ(engine.droppedRecords(), lost);
        // Paused, the card marks the gap as the resume lets it write again; going on, with the
        // record that follows it.
        EXPECT_EQ(engine.gapRecords(), c.continueOnOverflow ? lost : 0u);
        ASSERT_TRUE(engine.submit(record(6, 1), 300));
        ASSERT_TRUE(engine.submit(record(7, 1), 310));
        EXPECT_EQ(engine.gapRecords(), 0u);
        EXPECT_EQ(engine.acceptedRecords(), 8u) << "five records, the overflow record, two records";

        // The ring from 252 on: record 2, the overflow record, records 6 and 7.
        std::vector<uint32_t> words;
        // Record 2 starts at offset 252 and wraps after one word, so the overflow record begins at
        // offset 60.
        for (uint32_t i = 0; i < 16 + markWords + 2; ++i)
            words.push_back(ring.word((252 + 4 * i) % kRing));
        EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 16), record(2, 16));
        const uint32_t* mark = words.data() + 16;
        EXPECT_EQ(mark[0], uint32_t(tvPacketTypeError));
        const std::vector<uint32_t> body(mark + header, mark + markWords);
        // Payload word 1 is the time of the first lost record, word 3 the count and word 4 the
        // time of the last. Paused in version 1 this reads 1, 100, 0, 3, 200, 0, 0.
        std::vector<uint32_t> expected = {1, 100, 0, lost, last, 0, 0};
        if (c.version2)
            expected.push_back(0);
        EXPECT_EQ(body, expected);
        EXPECT_EQ(words[16 + markWords], record(6, 1)[0]);
        EXPECT_EQ(words[16 + markWords + 1], record(7, 1)[0]) << "one overflow record per gap";
        EXPECT_TRUE(log.faults.empty());
    }
}

// The card writes its overflow record only together with the record that follows it: a record
// that would fit alone but not behind the overflow record is lost too, and counted in the gap.
TEST_F(DmaEngineTest, ARecordThatDoesNotFitBehindTheOverflowRecordWidensTheGap)
{
    programRing();
    dma.setFifoCapacity(96);
    dma.write(DmaEngine::RegRxControl, DmaEngine::RxControl::ContinueOnOverflow);
    automatic();
    const uint32_t markBytes = 4 * (sim::headerWords(sim::RecordLayout::PciV1) + 7);
    // The ring stays full for the whole test, so nothing leaves the FIFO and its byte count can be
    // added up exactly.
    fillRing(dma, 1);
    ASSERT_TRUE(dma.submit(record(2, 12), 20)); // FIFO: 48 of 96 bytes
    EXPECT_FALSE(dma.submit(record(3, 13), 30)); // 52 bytes: no room
    // Guards the numbers of the scenario: 48 + 16 = 64 would fit, but with the 40-byte overflow
    // record it is 104. If the record layout changed, this line would fail before the drop below
    // lost its meaning.
    ASSERT_GT(48 + markBytes + 16, 96u);
    EXPECT_FALSE(dma.submit(record(4, 4), 40)) << "fits alone, not behind the overflow record";
    EXPECT_EQ(dma.gapRecords(), 2u);
    EXPECT_TRUE(dma.submit(record(5, 1), 50)) << "48 + 40 + 4 bytes fit";
    EXPECT_EQ(dma.gapRecords(), 0u);
    EXPECT_EQ(dma.droppedRecords(), 2u);
    EXPECT_EQ(dma.fifoBytes(), 48 + markBytes + 4);
}

// A reset of the receive path empties the card: what it lost before is no gap in what follows.
TEST_F(DmaEngineTest, AReceivePathResetForgetsTheGap)
{
    programRing(64);
    dma.setFifoCapacity(64);
    automatic();
    ASSERT_TRUE(dma.submit(record(1, 15)));
    ASSERT_TRUE(dma.submit(record(2, 16)));
    EXPECT_FALSE(dma.submit(record(3, 1)));
    // The strobe also ends the pause that the overflow caused: the next record is accepted without
    // a resume.
    dma.write(DmaEngine::RegRxControl, DmaEngine::RxControl::ResetStrobe);
    EXPECT_EQ(dma.gapRecords(), 0u);
    dma.write(DmaEngine::RegReadPos, 60);
    ASSERT_TRUE(dma.submit(record(4, 1)));
    // The ring positions survive the reset, so the record lands at offset 60. A remembered gap
    // would have put the overflow record there first.
    EXPECT_EQ(host.word(60), record(4, 1)[0]);
}

TEST_F(DmaEngineTest, LevelNotificationIsAnEdgeAndInterruptsOnlyWhenEnabled)
{
    programRing();
    automatic();
    dma.write(DmaEngine::RegThreshold, 64);
    dma.write(DmaEngine::RegIrqConfig, DmaEngine::IrqConfig::Global | DmaEngine::IrqConfig::Level);
    dma.submit(record(1, 8)); // 32
    EXPECT_EQ(dma.read(DmaEngine::RegCause2), 0u);
    // Reaching the threshold exactly is enough: 32 + 32 = 64.
    dma.submit(record(2, 8)); // 64: crosses
    EXPECT_EQ(dma.read(DmaEngine::RegCause2), DmaEngine::Cause2::Level);
    EXPECT_TRUE(dma.interruptPending());
    dma.write(DmaEngine::RegCause2, DmaEngine::Cause2::Level);
    EXPECT_FALSE(dma.interruptPending());
    dma.submit(record(3, 8));
    EXPECT_EQ(dma.read(DmaEngine::RegCause2), 0u) << "still above: no new edge";

    // The fill has to fall below the threshold before the next crossing counts. From 0 the 64-byte
    // record then reaches it in one step.
    dma.write(DmaEngine::RegReadPos, 96); // empty again, re-armed
    dma.submit(record(4, 16));
    EXPECT_EQ(dma.read(DmaEngine::RegCause2), DmaEngine::Cause2::Level);

    // The level cause has not been acknowledged here, so it is the missing global enable alone
    // that keeps the interrupt from being pending.
    dma.write(DmaEngine::RegIrqConfig, DmaEngine::IrqConfig::Level); // global enable off
    EXPECT_FALSE(dma.interruptPending());
}

TEST_F(DmaEngineTest, ReceivePathResetEmptiesTheCardButNotTheRing)
{
    programRing();
    manual();
    dma.submit(record(1, 4));
    dma.submit(record(2, 4));
    burst(0);
    dma.submit(record(3, 4));
    dma.write(DmaEngine::RegRxControl, DmaEngine::RxControl::ResetStrobe);
    // The running total restarts at 0, so a driver must also forget what it requested: keeping the
    // old 32 would make the unsigned difference in burst() wrap to a huge pending amount.
    EXPECT_EQ(dma.read(DmaEngine::RegDataCount), 0u);
    EXPECT_EQ(dma.read(DmaEngine::RegRxControl), 0u);
    EXPECT_EQ(dma.fifoBytes(), 0u);
    EXPECT_EQ(W(), 32u);

    dma.write(DmaEngine::RegRxControl, DmaEngine::RxControl::Version2 | DmaEngine::RxControl::ContinueOnOverflow);
    EXPECT_TRUE(dma.version2Layout());
    // The injected counts are reported although the FIFO is empty, so a test can show a driver a
    // card that still claims pending records after a reset.
    dma.injectPendingCounts(3, 5);
    EXPECT_EQ(dma.read(DmaEngine::RegRxControl) & DmaEngine::RxControl::PendingMask, 3u);
    EXPECT_EQ(dma.read(DmaEngine::RegRxControl2), 5u);
}

TEST_F(DmaEngineTest, ReadPositionBeyondWhatWasWrittenIsAFault)
{
    programRing();
    automatic();
    dma.submit(record(1, 4));
    // Only 16 bytes were written, so 32 is rejected and the old read position stays. The write of
    // 16 below equals the write position, which is the furthest value allowed, and just empties
    // the ring.
    dma.write(DmaEngine::RegReadPos, 32);
    ASSERT_EQ(faults.faults.size(), 1u);
    EXPECT_EQ(R(), 0u);
    dma.write(DmaEngine::RegReadPos, 16);
    EXPECT_EQ(R(), 16u);
    EXPECT_EQ(faults.faults.size(), 1u);
}

TEST_F(DmaEngineTest, NoBusMasteringNoWrites)
{
    programRing();
    automatic();
    dma.setBusMasterAllowed(false);
    dma.submit(record(1, 4));
    EXPECT_EQ(W(), 0u);
    // Allowing bus mastering again moves the waiting record by itself; no register access or
    // further submit is needed.
    dma.setBusMasterAllowed(true);
    EXPECT_EQ(W(), 16u);
}

} // namespace
