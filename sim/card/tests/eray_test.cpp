#include "sim/card/ERay.h"
#include "sim/card/FlexRayBus.h"

#include "sim/card/BitField.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using namespace BoschERay;

TEST(ERayCycleCode, RepetitionAndOffset)
{
    struct Case {
        uint32_t code;
        uint32_t cycle;
        bool match;
    };
    const Case cases[] = {
        {0x01, 0, true},  {0x01, 63, true},                    // every cycle
        {0x02, 0, true},  {0x02, 1, false}, {0x03, 1, true},   // every second cycle, offsets 0 and 1
        {0x45, 5, true},  {0x45, 6, false}, {0x45, 63, false}, // every 64th cycle from 5
        {0x0C, 4, true},  {0x0C, 12, true}, {0x0C, 6, false},  // every 8th from 4
        {0x00, 17, true},                                      // unset: treated as every cycle
    };
    for (const Case& c : cases)
        EXPECT_EQ(cycleCodeMatches(c.code, c.cycle), c.match) << "code " << c.code << " cycle " << c.cycle;
}

TEST(ERayTiming, SlotOffsetsFromTheConfiguration)
{
    Scheduler scheduler;
    ERay eray(scheduler);
    eray.write(SUCC1, 0x0C401001);
    eray.write(GTUC1, 40000); // 1 ms
    eray.write(GTUC2, 1000);
    eray.write(GTUC7, (10u << 16) | 40);
    eray.write(GTUC8, (50u << 16) | 6);
    const FlexRayTiming t = eray.timing();
    ASSERT_TRUE(t.plausible());
    EXPECT_EQ(t.cycleNs, 1'000'000u);
    EXPECT_EQ(t.slotOffsetNs(1), 0u);
    EXPECT_EQ(t.slotOffsetNs(10), 9u * 40'000u);
    EXPECT_EQ(t.slotOffsetNs(11), 400'000u);            // first dynamic slot
    EXPECT_EQ(t.slotOffsetNs(13), 400'000u + 12'000u);  // two minislots later
    EXPECT_FALSE(ERay(scheduler).timing().plausible()); // reset values describe no usable cycle
}

TEST(ERayRegisters, ResetValuesAndWritableBits)
{
    Scheduler scheduler;
    ERay eray(scheduler);
    EXPECT_EQ(eray.read(PRTC1), 0x084C0633u);
    EXPECT_EQ(eray.read(SILS), 0x0303FFFFu);
    EXPECT_EQ(eray.read(FCL), 0x80u);
    eray.write(FRFM, 0xFFFFFFFF); // MFID (bits 2-12) and nothing else
    EXPECT_EQ(eray.read(FRFM), 0x1FFCu);
    eray.write(GTUC9, 0xFFFFFFFF);
    EXPECT_EQ(eray.read(GTUC9), 0x31F3Fu);
    eray.write(CCSV, 0xFFFFFFFF); // only read
    EXPECT_EQ(eray.read(CCSV), 0u);
    eray.write(WRDS(64), 0x12345678); // the whole write data section, not only what a text may set
    EXPECT_EQ(eray.read(WRDS(64)), 0x12345678u);
    eray.write(0x7FC, 0xFFFFFFFF); // no register there
    EXPECT_EQ(eray.read(0x7FC), 0u);
}

// A controller on a running standard cluster, integrated; frames are handed to it directly.
class ERayReception : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.attach(&block);
        bus.setPartnerPresent(true);
        bus.start();
        command(0x0C401001);
        const FlexRayClusterRegisters c = clusterRegisters(kStandardFlexRayCluster);
        eray.write(GTUC1, c.gtuc1);
        eray.write(GTUC2, c.gtuc2);
        eray.write(GTUC7, c.gtuc7);
        eray.write(GTUC8, c.gtuc8);
        eray.write(MHDC, c.mhdc);
        eray.write(MRC, (3u << 16) | (1u << 8)); // buffer 0, FIFO 1-3
        header(0, 5 | (1u << 16) | ERayField::Header1::Cha, 2u << 16, 0x100);
        header(1, 0, 2u << 16, 0x180);
        eray.write(LCK, 0xCE);
        eray.write(LCK, 0x31);
        command(0x0C401002);
        command(0x0C401004);
        scheduler.advanceTo(scheduler.now() + (kIntegrationCycles + 1) * kStandardFlexRayCluster.cycleNs);
        ASSERT_EQ(eray.poc(), Poc::NormalActive);
    }
    // A write of SUCC1 and the time the command takes.
    void command(uint32_t succ1)
    {
        eray.write(SUCC1, succ1);
        scheduler.advanceTo(scheduler.now() + 30'000);
    }
    void header(uint32_t n, uint32_t h1, uint32_t h2, uint32_t h3)
    {
        eray.write(WRHS1, h1);
        eray.write(WRHS2, h2);
        eray.write(WRHS3, h3);
        eray.write(IBCM, ERayField::Ibcm::Lhsh);
        eray.write(IBCR, n);
        scheduler.advanceTo(scheduler.now() + ERayTime::kBufferTransferNs);
    }
    FlexRayFrame frame(uint32_t id, uint32_t cycle = 0)
    {
        FlexRayFrame f;
        f.id = id;
        f.cycle = cycle;
        f.lengthWords = 2;
        f.payload[0] = static_cast<uint8_t>(id);
        return f;
    }
    Scheduler scheduler;
    FlexRayControllerBlock block{scheduler, false};
    ERay& eray = block.eray();
    FlexRayBus bus{scheduler, kStandardFlexRayCluster};
};

TEST_F(ERayReception, SecondFrameBeforeReadingSetsMessageLost)
{
    eray.receive(frame(5), 1);
    EXPECT_EQ(eray.read(NDAT(1)), 1u);
    EXPECT_EQ(eray.messageRam(3) & ERayField::Mbs::Mlst, 0u);
    eray.receive(frame(5), 1);
    EXPECT_EQ(eray.messageRam(3) & ERayField::Mbs::Mlst, ERayField::Mbs::Mlst);
    eray.receive(frame(5), 2); // buffer 0 listens on channel A only: the frame goes to the FIFO
    EXPECT_EQ(eray.read(FSR) & ERayField::Fsr::Rfne, ERayField::Fsr::Rfne);
}

TEST_F(ERayReception, FifoRejectionFilterAndOverflow)
{
    // FRF/FRFM are locked outside the configuration; a halted controller takes them again.
    command(0x0C401007);
    command(0x0C401001);
    command(0x0C401001);
    ASSERT_EQ(eray.poc(), Poc::Config);
    eray.write(FRF, fieldBits(ERayField::Frf::Fid, 0x20) | (1u << 16)); // reject id 0x20..0x23 in every cycle
    eray.write(FRFM, 0x3u << 2);
    eray.write(LCK, 0xCE);
    eray.write(LCK, 0x31);
    command(0x0C40100B); // monitor mode receives as well
    ASSERT_EQ(eray.poc(), Poc::MonitorMode);

    eray.receive(frame(0x22), 1);
    EXPECT_EQ(eray.read(FSR) & ERayField::Fsr::Rfne, 0u);
    for (uint32_t id : {0x30u, 0x31u, 0x32u, 0x33u})
        eray.receive(frame(id), 2);
    EXPECT_EQ(getField(eray.read(FSR), ERayField::Fsr::Rffl), 3u); // three FIFO buffers
    EXPECT_EQ(eray.read(EIR) & ERayField::Eir::Rfo, ERayField::Eir::Rfo);
}

TEST_F(ERayReception, ClearRamsEmptiesMessageRamOnlyInConfiguration)
{
    eray.receive(frame(5), 1);
    eray.write(SUCC1, 0x0C40100C); // not in a configuration state: refused
    EXPECT_EQ(eray.read(EIR) & ERayField::Eir::Cna, ERayField::Eir::Cna);
    EXPECT_NE(eray.messageRam(0), 0u);
    command(0x0C401002); // READY
    command(0x0C401001); // CONFIG
    eray.write(SUCC1, 0x0C40100C);
    EXPECT_TRUE(eray.read(SUCC1) & ERayField::Succ1::Pbsy);
    EXPECT_EQ(eray.messageRam(0), 0u);
    EXPECT_EQ(eray.read(NDAT(1)), 0u);
}

} // namespace
} // namespace sim
