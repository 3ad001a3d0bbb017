// The register sequences that the card API library (USB cards) and the driver (PCI-family cards)
// run against a card, written out step by step, and what the card must answer.
#include "sim/card/tests/SimCardTestSupport.h"

#include "sim/card/ERay.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using namespace BoschERay;
using test::CardFixture;

constexpr Space C = Space::Card;
constexpr Space R = Space::Controllers;

void chi(CardFixture& f, uint32_t block, ChiCommand cmd)
{
    const uint32_t succ1 = f.rd(R, block + SUCC1);
    f.wr(R, block + SUCC1, (succ1 & ~0xFu) | static_cast<uint32_t>(cmd));
}

uint32_t pocs(CardFixture& f, uint32_t block = 0)
{
    return f.rd(R, block + CCSV) & 0x3F;
}

struct Header {
    uint32_t w1, w2, w3;
};

// Header write through the input buffer: WRHS1-3, IBCM = LHSH, IBCR = buffer, then IBSYH until
// the transfer is over.
void writeHeader(CardFixture& f, uint32_t unit, uint32_t buffer, Header h)
{
    f.wr(R, unit + WRHS1, h.w1);
    f.wr(R, unit + WRHS2, h.w2);
    f.wr(R, unit + WRHS3, h.w3);
    f.wr(R, unit + IBCM, ERayField::Ibcm::Lhsh);
    f.wr(R, unit + IBCR, buffer);
    EXPECT_TRUE(f.waitWhileSet(R, unit + IBCR, ERayField::Ibcr::Ibsyh));
}

// Header read-back through the output buffer: OBCM = RHSS, OBCR = buffer | REQ, wait for OBSYS,
// OBCR = VIEW, RDHS1-3.
Header readHeader(CardFixture& f, uint32_t unit, uint32_t buffer)
{
    f.wr(R, unit + OBCM, ERayField::Obcm::Rhss);
    f.wr(R, unit + OBCR, buffer | ERayField::Obcr::Req);
    int reads = 0;
    while ((f.rd(R, unit + OBCR) & ERayField::Obcr::Obsys) && ++reads < 99) {
    }
    EXPECT_LT(reads, 99);
    f.wr(R, unit + OBCR, ERayField::Obcr::View);
    return {f.rd(R, unit + 0x700), f.rd(R, unit + 0x704), f.rd(R, unit + 0x708)};
}

uint32_t mrc(uint32_t fdb, uint32_t ffb, uint32_t lcb)
{
    return fdb | (ffb << 8) | (lcb << 16);
}

// A FIFO buffer's configuration reads back as written while the FIFO holds no frame, even after
// another buffer went through the output buffer.
TEST(ControllerSequences, FifoBufferConfigurationReadsBackWhileTheFifoIsEmpty)
{
    CardFixture f(CardFixture::quietUsb());
    f.wr(R, SUCC1, 0x0C401001);
    ASSERT_EQ(pocs(f), 0x0Fu);
    f.wr(R, MRC, mrc(0, 2, 4)); // static buffers 0-1, FIFO 2-4
    const Header rx{5 | ERayField::Header1::Cha, 8u << 16, 0x80};
    const Header fifo{0, 16u << 16, 0x100};
    writeHeader(f, 0, 0, rx);
    writeHeader(f, 0, 2, fifo);

    const Header back0 = readHeader(f, 0, 0);
    EXPECT_EQ(back0.w1, rx.w1);
    const Header back2 = readHeader(f, 0, 2);
    EXPECT_EQ(back2.w1, fifo.w1);
    EXPECT_EQ(back2.w2, fifo.w2); // the payload length the read-back reports for the FIFO
    EXPECT_EQ(back2.w3, fifo.w3);
}

// A layout without buffers (MRC 0x00808080) leaves nothing to send, although an earlier layout left
// a transmit buffer with its request in the message RAM.
TEST(ControllerSequences, LayoutWithoutBuffersSendsNothing)
{
    CardFixture f(CardFixture::withColdstartNodes(CardFixture::quietPci(), 2));
    f.wr(R, SUCC1, 0x0C401001);
    f.configureCluster();
    f.wr(R, MRC, mrc(0, 128, 0));
    writeHeader(f, 0, 0,
                {3 | ERayField::Header1::Cha | ERayField::Header1::Cfg,
                 flexRayHeaderCrc(false, false, 3, 8) | (8u << 16), 0x100});
    f.wr(R, WRDS(1), 0x11223344);
    f.wr(R, IBCM, ERayField::Ibcm::Ldsh | ERayField::Ibcm::Stxrh);
    f.wr(R, IBCR, 0);
    ASSERT_EQ(f.rd(R, TXRQ(1)), 1u);

    f.wr(R, MRC, 0x00808080); // the layout of no buffers at all
    f.wr(R, SIR, 0x0303FFFF);
    f.wr(R, LCK, 0xCE);
    f.wr(R, LCK, 0x31);
    chi(f, 0, ChiCommand::Ready);
    chi(f, 0, ChiCommand::AllowColdstart);
    chi(f, 0, ChiCommand::Run);
    f.integrate();
    ASSERT_EQ(pocs(f), 0x02u);
    f.run(20'000'000);
    EXPECT_EQ(f.rd(R, SIR) & ERayField::Sir::Txi, 0u);
}

// Without FlexRay the USB card still has its CAN controllers at (index + 2) x 0x2000: the
// initialisation's RAMINIT and the bit timing of controller 0 reach controller 0.
TEST(ControllerSequences, UsbCardWithoutFlexRayKeepsItsCanControllersInPlace)
{
    CardDescription d = *HardwareDescription::parse(R"({"cards":[{"family":"usb","flexray":0}]})")->cards.begin();
    d.images = {{1, imageTypeWord(d.flexray, d.can), d.firmwareVersion}};
    CardFixture f(d);
    ASSERT_EQ(f.rd(C, CardReg::Counts2) & 0xFF, 0x30u);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t base = (i + 2) * 0x2000;
        f.wr(R, base + DCan::CFR, DCan::Cfr::RamInit);
        int reads = 0;
        while ((f.rd(R, base + DCan::CFR) & DCan::Cfr::RamInit) && ++reads < 15) {
        }
        EXPECT_LT(reads, 15);
        f.wr(R, base + DCan::CTL, DCan::Ctl::Init | DCan::Ctl::CCE);
        f.wr(R, base + DCan::BTR, 0x1C00 + i);
    }
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(f.card->can(i).read(DCan::BTR), 0x1C00 + i) << "CAN " << i;
    EXPECT_EQ(f.rd(R, 0x18), 0u); // nothing where the E-Ray would be
}

// The driver takes a card reporting one FlexRay controller as one with the self-synchronisation
// unit; the unit's header write and read-back (at +0x800) must work.
TEST(ControllerSequences, PciCardWithOneFlexRayControllerHasTheSelfSynchronisationUnit)
{
    const auto hw = HardwareDescription::parse(R"({"cards":[{"family":"pci","type":7,"flexray":1,"can":2}]})");
    ASSERT_TRUE(hw);
    CardDescription d = hw->cards.at(0);
    d.images = {{1, 0x07, d.firmwareVersion}};
    CardFixture f(d);
    EXPECT_EQ(f.rd(C, CardReg::Counts2), 0x121u);
    constexpr uint32_t unit = FrBlock::SelfSyncBase;
    f.wr(R, unit + SUCC1, 0x0C401001);
    ASSERT_EQ(pocs(f, unit), 0x0Fu);
    const Header tx{3 | ERayField::Header1::Cha | ERayField::Header1::Chb | ERayField::Header1::Cfg,
                    flexRayHeaderCrc(true, true, 3, 4) | (4u << 16), 0x40};
    writeHeader(f, unit, 1, tx);
    const Header back = readHeader(f, unit, 1);
    EXPECT_EQ(back.w1, tx.w1);
    EXPECT_EQ(back.w2, tx.w2);
    EXPECT_EQ(back.w3, tx.w3);
}

// Monitoring start and stop as the driver runs them: unlock, READY, optional ALLOW_COLDSTART, RUN;
// READY and CONFIG to stop. With one other coldstart node only a start that allows the cold start
// gets the cluster going, also when an earlier start had allowed it.
TEST(ControllerSequences, EveryStartNeedsItsOwnColdStartPermission)
{
    CardFixture f(CardFixture::withColdstartNodes(CardFixture::quietPci(), 1));
    // A coldstart node: startup and sync frames from its key slot buffer 0.
    f.wr(R, SUCC1, 0x0C401001 | ERayField::Succ1::Txst | ERayField::Succ1::Txsy);
    f.configureCluster();
    f.wr(R, MRC, mrc(0, 128, 0));
    writeHeader(f, 0, 0,
                {2 | ERayField::Header1::Cha | ERayField::Header1::Chb | ERayField::Header1::Cfg,
                 flexRayHeaderCrc(true, true, 2, 8) | (8u << 16), 0x100});
    const auto start = [&](bool coldstart) {
        ASSERT_EQ(pocs(f), 0x0Fu);
        f.wr(R, LCK, 0xCE);
        f.wr(R, LCK, 0x31);
        chi(f, 0, ChiCommand::Ready);
        ASSERT_EQ(pocs(f), 0x01u);
        if (coldstart)
            chi(f, 0, ChiCommand::AllowColdstart);
        chi(f, 0, ChiCommand::Run);
    };
    const auto stop = [&] {
        chi(f, 0, ChiCommand::Ready);
        chi(f, 0, ChiCommand::Config);
    };
    start(true);
    f.integrate();
    EXPECT_EQ(pocs(f), 0x02u);
    stop();
    start(false);
    f.integrate();
    EXPECT_EQ(pocs(f) & 0xF0, 0x20u) << "a start without cold start must wait for a partner";
    stop();
    EXPECT_EQ(pocs(f), 0x0Fu);
}

// Monitoring start in each mode and the stop, with the PBSY waits, the unlock attempts and the
// wakeup of the start sequence, from the configuration state that the card's initialisation leaves.
TEST(ControllerSequences, MonitoringStartInEveryModeAndStopBackToConfig)
{
    struct Mode {
        uint32_t command, expected, after;
        bool run;
    };
    const Mode modes[] = {
        {2, 0x01, 0x02, true},   // synchronous: READY, wakeup, RUN with a partner on the bus
        {11, 0x05, 0x05, false}, // debug: MONITOR_MODE
        {1, 0x0F, 0x0F, false},  // asynchronous debug: stays in CONFIG
        {2, 0x01, 0x02, true},   // asynchronous and synchronous
    };
    CardFixture f(CardFixture::quietUsb());
    f.card->setPartnerPresent(true); // a running cluster
    const auto pbsyClear = [&](int reads) {
        for (int i = 0; i < reads; ++i)
            if (!(f.rd(R, SUCC1) & ERayField::Succ1::Pbsy))
                return true;
        return false;
    };
    // Initialisation: FREEZE, CONFIG, CLEAR_RAMS, reset strobe, SUCC1 with CONFIG.
    chi(f, 0, ChiCommand::Freeze);
    ASSERT_EQ(pocs(f), 0x04u);
    chi(f, 0, ChiCommand::Config);
    ASSERT_EQ(pocs(f), 0x00u);
    chi(f, 0, ChiCommand::ClearRams);
    ASSERT_TRUE(pbsyClear(15));
    f.wr(C, CardReg::Strobes, 0x71);
    f.wr(R, SUCC1, 0x0C401001);
    f.configureCluster();

    for (const Mode& m : modes) {
        SCOPED_TRACE(m.command);
        f.wr(R, SIR, 0x0303FFFF);
        f.wr(R, EIR, 0x07070FFF);
        ASSERT_EQ(pocs(f), 0x0Fu);
        ASSERT_TRUE(pbsyClear(6));
        bool reached = false;
        for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
            f.wr(R, LCK, 0xCE);
            f.wr(R, LCK, 0x31);
            chi(f, 0, static_cast<ChiCommand>(m.command));
            reached = pocs(f) == m.expected;
        }
        ASSERT_TRUE(reached);
        if (m.run) {
            ASSERT_TRUE(pbsyClear(6));
            chi(f, 0, ChiCommand::Wakeup); // PRTC1/PRTC2 reset values lie inside the wakeup ranges
            ASSERT_TRUE(pbsyClear(6));
            bool ready = false;
            for (int i = 0; i < 100 && !ready; ++i)
                ready = pocs(f) == 0x01;
            EXPECT_TRUE(ready);
            // The cluster already runs: the wakeup listen hears it and sends no pattern.
            EXPECT_EQ(f.rd(R, CCSV) >> 16 & 7, static_cast<uint32_t>(WakeupStatus::ReceivedHeader));
            ASSERT_TRUE(pbsyClear(5));
            chi(f, 0, ChiCommand::Run);
            f.integrate();
        }
        EXPECT_EQ(pocs(f), m.after);

        if (pocs(f) != 0x05) {
            ASSERT_TRUE(pbsyClear(4));
            chi(f, 0, ChiCommand::Ready);
        }
        ASSERT_TRUE(pbsyClear(4));
        chi(f, 0, ChiCommand::Config);
        EXPECT_EQ(pocs(f), 0x0Fu);
    }
}

} // namespace
} // namespace sim
