// The card refuses, delays and fails where the hardware does: the cluster owns its timing, busy
// bits mean busy, buses go wrong as real ones do, state changes take time, and the message RAM
// keeps its rules. Each case names the behaviour a wrong register sequence would otherwise hide.
#include "sim/card/tests/SimCardTestSupport.h"

#include "sim/card/BitField.h"
#include "sim/card/ERay.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sim {
namespace {

using namespace BoschERay;
using test::CardFixture;

constexpr Space C = Space::Card;
constexpr Space R = Space::Controllers;
constexpr uint64_t kCycle = kStandardFlexRayCluster.cycleNs;

// The state is the low six bits of CCSV. The values checked below are 0x02 for NORMAL_ACTIVE, 0x04
// for HALT, 0x05 for MONITOR_MODE, 0x0F for CONFIG and 0x20 to 0x2F for the startup states.
uint32_t pocs(CardFixture& f)
{
    return f.rd(R, CCSV) & 0x3F;
}

// Loads the three header words of one message buffer through the input buffer registers. The words
// go in first, because the write of the buffer number to IBCR is what starts the transfer. A
// nonzero block addresses another controller's registers at the same offsets.
void header(CardFixture& f, uint32_t buffer, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t block = 0)
{
    f.wr(R, block + WRHS1, w1);
    f.wr(R, block + WRHS2, w2);
    f.wr(R, block + WRHS3, w3);
    // Selects the header section alone, so the transfer neither loads data nor sets a transmission
    // request.
    f.wr(R, block + IBCM, ERayField::Ibcm::Lhsh);
    f.wr(R, block + IBCR, buffer);
    // The transfer takes model time. Without this run, a second call straight after the first
    // would meet the busy bit and be ignored.
    f.run(ERayTime::kBufferTransferNs);
}

// ---- 1. The cluster owns its timing ---------------------------------------------------------

TEST(StrictCluster, OnlyAControllerConfiguredForTheClusterIntegrates)
{
    struct Case {
        const char* what;
        // Offset 0 doubles as the mark for no change, so a case cannot override the register at
        // offset 0.
        uint32_t offset, value; // written over the standard configuration (0: none)
        bool integrates;
    };
    const FlexRayClusterRegisters std = clusterRegisters(kStandardFlexRayCluster);
    // Each override changes one property of the cluster. GTUC1 counts 25 ns units, so 16 ms
    // becomes 16,000,000 / 25 = 640,000. GTUC7 and GTUC8 hold a slot count in the upper half and a
    // slot length in macroticks in the lower, so both halves are written even where one differs.
    // The bit rate field of PRTC1 is bits 14 and 15, which turns 0x084C0633 into 0x084C4633 for 5
    // Mbit/s.
    const Case cases[] = {
        {"the cluster's own values", 0, 0, true},
        {"a 16 ms cycle", GTUC1, 16'000'000 / 25, false},
        {"another macrotick count", GTUC2, (std.gtuc2 & ~0x3FFFu) | 4000, false},
        {"5 Mbit/s", PRTC1, (0x084C0633u & ~(3u << 14)) | (1u << 14), false},
        {"59 static slots", GTUC7, (59u << 16) | 50, false},
        {"static slots of 40 macroticks", GTUC7, (60u << 16) | 40, false},
        {"a static payload of 16 words", MHDC, 16, false},
        {"50 minislots", GTUC8, (50u << 16) | 5, false},
        {"minislots of 4 macroticks", GTUC8, (100u << 16) | 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new card for each case keeps registers, records and violations from carrying over to
        // the next.
        CardFixture f(CardFixture::quietPci());
        f.card->setPartnerPresent(true);
        f.wr(R, SUCC1, 0x0C401001);
        f.configureCluster();
        // The override has to come after configureCluster, on top of the standard values, and
        // before the start, because these registers can be written only in the configuration
        // states.
        if (c.offset)
            f.wr(R, c.offset, c.value);
        f.startController();
        f.run(10 * kCycle);
        // A match must reach NORMAL_ACTIVE exactly. For a mismatch the low four bits are masked
        // off, so it does not matter which startup state the controller is waiting in.
        if (c.integrates)
            EXPECT_EQ(pocs(f), 0x02u);
        else
            EXPECT_EQ(pocs(f) & 0xF0, 0x20u) << "stays in its startup states";
        EXPECT_EQ(f.card->flexrayBus(0).timing().cycleNs, kCycle) << "the bus keeps the cluster's cycle";
    }
}

// Monitor mode needs no integration, so this test skips configureCluster and sets just the bit
// rate, one buffer and the unlock sequence. It then checks the same outcome in four places: frame
// records, the new data flag, the error flags and the error records.
TEST(StrictCluster, MonitorModeDecodesOnlyAtTheClustersBitRate)
{
    struct Case {
        const char* what;
        uint32_t prtc1; // over the reset value's bit rate field
        bool decodes;
    };
    // The rate field of the reset value is already 0, the code for 10 Mbit/s. The three cases
    // therefore write 0x084C0633, 0x084C4633 and 0x084C8633.
    constexpr uint32_t kPrtc1Reset = 0x084C0633, kBrp = 3u << 14;
    const Case cases[] = {
        {"10 Mbit/s, the cluster's rate", kPrtc1Reset & ~kBrp, true},
        {"5 Mbit/s", (kPrtc1Reset & ~kBrp) | (1u << 14), false},
        {"2.5 Mbit/s", (kPrtc1Reset & ~kBrp) | (2u << 14), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two remote coldstart nodes start the bus between themselves, so there is traffic to
        // listen to although this controller sends nothing.
        CardFixture f(CardFixture::withColdstartNodes(CardFixture::quietPci(), 2));
        f.wr(C, CardReg::Enable, CardReg::EnableBits::FlexRayReception[0]);
        f.wr(R, SUCC1, 0x0C401001);
        f.wr(R, PRTC1, c.prtc1);
        f.wr(R, MRC, 128u << 8); // buffer 0 only: receives slot 1 on both channels
        header(f, 0, 1 | ERayField::Header1::Cha | ERayField::Header1::Chb, 8u << 16, 0x80);
        // The controller leaves CONFIG for MONITOR_MODE only after these two keys, written in this
        // order directly before the command.
        f.wr(R, LCK, 0xCE);
        f.wr(R, LCK, 0x31);
        f.chi(ChiCommand::MonitorMode);
        f.run(kCycle / 2);
        ASSERT_EQ(pocs(f), 0x05u);
        // Flags and records left from the setup are cleared here, so that the checks below see
        // only the three cycles that follow.
        f.wr(R, EIR, ERayField::Eir::Flags);
        f.records.records.clear();
        f.run(3 * kCycle);
        EXPECT_EQ(f.records.ofKind(2).empty(), !c.decodes) << "frames captured through the controller";
        EXPECT_EQ((f.rd(R, NDAT(1)) & 1) != 0, c.decodes) << "frame stored";
        const uint32_t syntaxErrors = ERayField::Eir::Eda | ERayField::Eir::Edb;
        // At a wrong rate the flags of both channels have to be set; one alone fails the
        // comparison.
        EXPECT_EQ(f.rd(R, EIR) & syntaxErrors, c.decodes ? 0 : syntaxErrors);
        const auto errors = f.records.ofKind(3);
        EXPECT_EQ(errors.empty(), c.decodes) << "coding errors recorded as syntax errors";
        for (const auto& r : errors)
            EXPECT_EQ(r[3], FlexRayErrorType::Syntax); // v1 layout: 3 header words
        EXPECT_TRUE(f.card->violations().empty());
    }
}

// Startup needs two coldstart nodes. No partner is switched on here, so the second one can only be
// a remote node from the card description or the card's own self-synchronisation unit.
TEST(StrictCluster, AColdstartNeedsASecondColdstartNode)
{
    struct Case {
        const char* what;
        uint32_t remoteColdstartNodes;
        bool selfSyncUnit, starts;
    };
    const Case cases[] = {
        {"a lone coldstart node", 0, false, false},
        {"with a remote coldstart node", 1, false, true},
        {"with the card's self-synchronisation unit", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto hw = HardwareDescription::parse(R"({"cards":[{"family":"pci","type":7,"flexray":1,"can":0}]})");
        CardDescription d = CardFixture::withColdstartNodes(hw->cards.at(0), c.remoteColdstartNodes);
        d.images = {{1, 0x07, d.firmwareVersion}};
        CardFixture f(d);
        // Txst and Txsy make the key slot frame a startup and sync frame, which is what turns this
        // controller into a coldstart node.
        f.wr(R, SUCC1, 0x0C401001 | ERayField::Succ1::Txst | ERayField::Succ1::Txsy);
        f.configureCluster();
        f.wr(R, MRC, 128u << 8); // buffer 0 only
        // Buffer 0 is the key slot buffer, and Cfg makes it a transmit buffer, here for slot 3.
        header(f, 0, 3 | ERayField::Header1::Cha | ERayField::Header1::Chb | ERayField::Header1::Cfg, 8u << 16, 0x80);
        if (c.selfSyncUnit) {
            // The unit has its own register block and is configured like a second controller. Its
            // key slot is 7 and not 3, since two senders in one slot would collide.
            constexpr uint32_t unit = FrBlock::SelfSyncBase;
            f.wr(R, unit + SUCC1, 0x0C401001);
            f.wr(R, unit + MHDC, 8);
            header(f, 0, 7 | ERayField::Header1::Cha | ERayField::Header1::Chb | ERayField::Header1::Cfg, 8u << 16,
                   0x80, unit);
        }
        f.startController(true);
        f.run(4 * kCycle);
        // Both sides are booleans, so a lone node passes in any state other than NORMAL_ACTIVE
        // after the four cycles.
        EXPECT_EQ(pocs(f) == 0x02, c.starts) << "POCS " << pocs(f);
        EXPECT_TRUE(f.card->violations().empty());
    }
}

TEST(StrictCluster, OnlyTheConnectedChannelsSeeFramesAndCaptureWaitsForIntegration)
{
    CardFixture f(CardFixture::withColdstartNodes(CardFixture::quietPci(), 2));
    f.wr(C, CardReg::Enable, CardReg::EnableBits::FlexRayReception[0]);
    f.wr(R, SUCC1, (0x0C401001 & ~ERayField::Succ1::Cchb)); // channel A only
    f.configureCluster();
    f.wr(R, MRC, (1u << 16) | (128u << 8)); // buffers 0-1
    // The buffer itself accepts both channels, so whatever is missing from channel B is due to the
    // controller's connection in SUCC1 and not to the buffer's filter.
    header(f, 0, 1 | ERayField::Header1::Cha | ERayField::Header1::Chb, 8u << 16, 0x80);
    // The remote nodes have three cycles of time while the controller still sits in CONFIG with
    // reception enabled, so an empty record list shows that enabling reception alone is not
    // enough.
    f.run(3 * kCycle);
    EXPECT_TRUE(f.records.ofKind(2).empty()) << "no capture before the controller integrated";
    f.startController();
    ASSERT_EQ(pocs(f), 0x02u);
    // Drops what was recorded while the controller started, leaving two cycles of normal operation
    // to check.
    f.records.records.clear();
    f.run(2 * kCycle);
    const auto frames = f.records.ofKind(2);
    ASSERT_FALSE(frames.empty());
    for (const auto& r : frames)
        EXPECT_EQ(r[4 + 3], 1u) << "channel A only"; // v1 layout: 3 header words, channel after 2 words and a pointer
    EXPECT_NE(f.rd(R, NDAT(1)) & 1, 0u);
    // Each buffer has four header words in the message RAM, so word 3 is the status word of buffer
    // 0. Its flag for a valid frame on channel B must stay clear.
    EXPECT_EQ(f.card->flexray(0).eray().messageRam(3) & ERayField::Mbs::Vfrb, 0u);
}

// ---- 2. Busy bits mean busy ----------------------------------------------------------------

// Each case: a request that sets a busy bit, then the next request. Written at once, at the
// default busy times and access costs, the next one meets the bit: it is ignored and listed.
// Written after the bit was waited for, it is taken.
TEST(StrictBusy, ARequestWhileBusyIsIgnoredAndListedAndOneAfterTheWaitIsTaken)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    // The returned lambda outlives this call, so it copies the space, offset and bits. A failed
    // ASSERT_TRUE leaves only that lambda: the failure is reported, but the test carries on with
    // the next request.
    const auto poll = [](Space space, uint32_t offset, uint32_t bits) {
        return [=](CardFixture& f) { ASSERT_TRUE(f.waitWhileSet(space, offset, bits)); };
    };
    struct Case {
        const char* what;
        // The loop below calls start, then wait in the second round only, then next and check. The
        // flag passed to check says whether next should have taken effect.
        std::function<void(CardFixture&)> start, wait, next;
        std::function<void(CardFixture&, bool taken)> check;
    };
    const Case cases[] = {
        {"an input buffer transfer after another",
         [](CardFixture& f) {
             // Buffers 0 to 3 are configured, so both target buffers, 1 and 2, exist.
             f.wr(R, MRC, (3u << 16) | (128u << 8));
             f.wr(R, WRHS1, 9);
             f.wr(R, IBCM, ERayField::Ibcm::Lhsh);
             f.wr(R, IBCR, 1);
         },
         poll(R, IBCR, ERayField::Ibcr::Ibsyh), [](CardFixture& f) { f.wr(R, IBCR, 2); },
         [](CardFixture& f, bool taken) {
             // Buffer 2 starts at word 2 * 4 = 8. It holds the 9 written to WRHS1 only if the
             // second transfer ran.
             EXPECT_EQ(f.card->flexray(0).eray().messageRam(8), taken ? 9u : 0u) << "buffer 2";
             EXPECT_EQ((f.rd(R, EIR) & ERayField::Eir::Iiba) != 0, !taken);
         }},
        {"an output buffer view after a request",
         [](CardFixture& f) {
             f.wr(R, OBCM, ERayField::Obcm::Rhss);
             f.wr(R, OBCR, 1 | ERayField::Obcr::Req);
         },
         poll(R, OBCR, ERayField::Obcr::Obsys), [](CardFixture& f) { f.wr(R, OBCR, ERayField::Obcr::View); },
         [](CardFixture& f, bool taken) { EXPECT_EQ((f.rd(R, EIR) & ERayField::Eir::Ioba) != 0, !taken); }},
        {"a CHI command after another", [](CardFixture& f) { f.wr(R, SUCC1, 0x0C401001); },
         poll(R, SUCC1, ERayField::Succ1::Pbsy), [](CardFixture& f) { f.wr(R, SUCC1, 0x0C401007); },
         [](CardFixture& f, bool taken) {
             // Gives whichever command was accepted time to finish. If the second was ignored, the
             // controller is still in CONFIG, 0x0F; if it was taken, the controller is in HALT,
             // 0x04.
             f.run(2000);
             EXPECT_EQ(pocs(f), taken ? 0x04u : 0x0Fu) << "FREEZE after CONFIG";
         }},
        {"a D_CAN interface transfer after another",
         [](CardFixture& f) {
             f.wr(R, can0 + DCan::IF1ARB, DCan::Arb::MsgVal);
             f.wr(R, can0 + DCan::IF1CMD, DCan::Cmd::WrRd | DCan::Cmd::Arb | 1);
         },
         poll(R, can0 + DCan::IF1CMD, DCan::Cmd::Busy),
         [](CardFixture& f) { f.wr(R, can0 + DCan::IF1CMD, DCan::Cmd::WrRd | DCan::Cmd::Arb | 2); },
         [](CardFixture& f, bool taken) {
             f.run(2000);
             // MSGVAL1 has one bit per message object: object 1 alone reads 1, objects 1 and 2
             // together read 1 + 2 = 3.
             EXPECT_EQ(f.rd(R, can0 + DCan::MSGVAL1), taken ? 3u : 1u) << "object 2 written";
         }},
        {"a flash read after an erase",
         [](CardFixture& f) {
             f.wr(C, FlashReg::Address2, 0x20000);
             f.wr(C, FlashReg::Control2, FlashReg::Control::Erase);
         },
         [](CardFixture& f) { f.run(kSectorEraseNs); },
         [](CardFixture& f) { f.wr(C, FlashReg::Control2, FlashReg::Control::Read); },
         [](CardFixture& f, bool taken) {
             // The erase bit read back shows which command holds: a read that was ignored leaves
             // it set.
             EXPECT_EQ(f.rd(C, FlashReg::Control2) & FlashReg::Control::Erase, taken ? 0u : FlashReg::Control::Erase);
         }},
    };
    for (const Case& c : cases) {
        for (const bool waited : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (waited ? ", waited for" : ", at once"));
            CardFixture f(CardFixture::quietPci());
            f.wr(R, SUCC1, 0x0C401001);
            // Lets this first CONFIG command finish. Otherwise the start of the CHI case would
            // itself meet the busy bit and add a violation of its own.
            f.run(1000);
            c.start(f);
            if (waited)
                c.wait(f);
            c.next(f);
            // One violation means that only the second request was refused. None after the wait
            // also shows that start itself was a legal sequence.
            EXPECT_EQ(f.card->violations().size(), waited ? 0u : 1u);
            c.check(f, waited);
        }
    }
}

TEST(StrictBusy, BusyTimesAreModelTimeNotReads)
{
    CardFixture f(CardFixture::quietPci());
    f.wr(R, OBCR, 1 | ERayField::Obcr::Req);
    // Reads are register accesses of their own time: the bit clears after its time, however
    // often or seldom it is read.
    EXPECT_TRUE(f.rd(R, OBCR) & ERayField::Obcr::Obsys);
    f.run(ERayTime::kBufferTransferNs);
    EXPECT_FALSE(f.rd(R, OBCR) & ERayField::Obcr::Obsys);
    // The read above finds the bit set only if a transfer lasts longer than one register read, so
    // that relation is checked at compile time. The other busy times must merely not be zero.
    static_assert(ERayTime::kChiCommandNs > 0 && ERayTime::kBufferTransferNs > kPciRegisterAccess.readNs
                  && DCan::kInterfaceTransferNs > 0 && DCan::kRamInitNs > 0 && kSectorEraseNs > 0);
}

// ---- 3. Buses go wrong as real ones do -----------------------------------------------------

CardDescription canCard(uint32_t silentNodes)
{
    CardDescription d = CardFixture::quietPci();
    // The card gets exactly one CAN bus. The silent nodes send nothing but acknowledge, so with 0
    // of them a frame sent by the card gets no acknowledge.
    d.canBuses.resize(1);
    d.canBuses[0].silentNodes = silentNodes;
    return d;
}

// Brings the controller up at 500 kbit/s and requests one standard frame of 8 bytes from message
// object 1. It returns without waiting, so the caller has to run the model before it looks at the
// result.
void sendOne(CardFixture& f, uint32_t ctl = DCan::Ctl::IE | DCan::Ctl::SIE)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    // The bit timing can be written only while Init and CCE are both set. The later write of ctl
    // without Init puts the controller on the bus.
    f.wr(R, can0 + DCan::CTL, DCan::Ctl::Init | DCan::Ctl::CCE);
    f.wr(R, can0 + DCan::BTR, 0x1C01);
    f.wr(R, can0 + DCan::CTL, ctl);
    // A standard identifier takes the top 11 of the 29 identifier bits, hence the shift by 18.
    f.wr(R, can0 + DCan::IF1ARB, DCan::Arb::MsgVal | DCan::Arb::Dir | (0x123u << 18));
    f.wr(R, can0 + DCan::IF1MCTL, DCan::Mctl::TxRqst | 8);
    // Writing the command register starts the transfer into object 1, so the arbitration and
    // control values must already be in place.
    f.wr(R, can0 + DCan::IF1CMD, DCan::Cmd::WrRd | DCan::Cmd::Arb | DCan::Cmd::Control | 1);
}

TEST(StrictCan, ALoneNodeGetsNoAcknowledgeAndStaysErrorPassive)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    CardFixture f(canCard(0));
    sendOne(f);
    f.run(50'000'000);
    const uint32_t errc = f.rd(R, can0 + DCan::ERRC);
    // 128 / 8 = 16 failed frames reach error passive. From then on a missing acknowledge no longer
    // raises the counter, so a lone node does not go bus off.
    EXPECT_EQ(errc & DCan::Errc::Tec, 128u) << "eight per failed frame up to error passive, then no more";
    EXPECT_TRUE(errc & DCan::Errc::EPass);
    EXPECT_FALSE(errc & DCan::Errc::BOff);
    EXPECT_EQ(f.rd(R, can0 + DCan::ES) & DCan::Es::LecMask, DCan::Lec::Ack);
    EXPECT_EQ(f.rd(R, can0 + DCan::TXRQ1), 1u) << "retransmitted without end";
    EXPECT_TRUE(f.records.ofKind(10).empty()) << "never reported as sent";
}

TEST(StrictCan, WithoutAutomaticRetransmissionOneAttemptEndsTheRequest)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    CardFixture f(canCard(0));
    sendOne(f, DCan::Ctl::IE | DCan::Ctl::DAR);
    f.run(10'000'000);
    // One attempt adds 8 and nothing follows. TXRQ1 is clear although the frame never got through,
    // so a cleared request alone is no proof of sending.
    EXPECT_EQ(f.rd(R, can0 + DCan::ERRC) & DCan::Errc::Tec, 8u);
    EXPECT_EQ(f.rd(R, can0 + DCan::TXRQ1), 0u);
}

TEST(StrictCan, BitErrorsTakeTheControllerOffTheBusUntilItRecovers)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    // One node acknowledges, so the failures come from the bit errors alone. Unlike a missing
    // acknowledge, these keep counting past 128 until the controller is bus off.
    CardFixture f(canCard(1));
    f.wr(C, CardReg::ReceiveControl, 0);
    f.card->canBus(0).setBitErrors(true);
    sendOne(f);
    f.run(50'000'000);
    EXPECT_TRUE(f.rd(R, can0 + DCan::ERRC) & DCan::Errc::BOff);
    EXPECT_TRUE(f.rd(R, can0 + DCan::CTL) & DCan::Ctl::Init) << "bus off sets Init";
    EXPECT_FALSE(f.card->can(0).running());
    // Recovery: Init cleared, 128 x 11 recessive bits, then error active again.
    f.card->canBus(0).setBitErrors(false);
    f.wr(R, can0 + DCan::CTL, DCan::Ctl::IE);
    // At 500 kbit/s a bit lasts 2000 ns, so the recovery takes 128 * 11 * 2000 = 2,816,000 ns. The
    // extra millisecond leaves room for the frame that is still requested.
    f.run(128 * 11 * 2000 + 1'000'000);
    EXPECT_EQ(f.rd(R, can0 + DCan::ERRC) & (DCan::Errc::BOff | DCan::Errc::EPass), 0u);
    EXPECT_EQ(f.rd(R, can0 + DCan::TXRQ1), 0u) << "the frame went out after the recovery";
}

// The same bring-up as in sendOne, but without a message object, because counting bus errors needs
// none.
void startReceiver(CardFixture& f)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    f.wr(R, can0 + DCan::CTL, DCan::Ctl::Init | DCan::Ctl::CCE);
    f.wr(R, can0 + DCan::BTR, 0x1C01); // 500 kbit/s
    f.wr(R, can0 + DCan::CTL, DCan::Ctl::IE | DCan::Ctl::SIE);
}

CanFrame frameOf(uint32_t id)
{
    CanFrame frame;
    frame.id = id;
    frame.dlc = 8;
    return frame;
}

TEST(StrictCan, AFrameThatFailsOnTheBusCountsAsAReceiveError)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    struct Case {
        const char* what;
        uint32_t lec, recordType;
    };
    const Case cases[] = {
        {"a stuff error", DCan::Lec::Stuff, cw::CANErrorStuff},
        {"a form error", DCan::Lec::Form, cw::CANErrorForm},
        {"a CRC error", DCan::Lec::Crc, cw::CANErrorCRC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardFixture f(canCard(0));
        startReceiver(f);
        f.card->injectCanFrame(0, frameOf(0x321), c.lec);
        f.run(1'000'000);
        // The receive counter starts at bit 8. Comparing the whole register also proves that the
        // transmit counter and all state bits are 0.
        EXPECT_EQ(f.rd(R, can0 + DCan::ERRC), 1u << 8) << "REC 1, TEC 0, error active";
        EXPECT_EQ(f.rd(R, can0 + DCan::ES) & DCan::Es::LecMask, c.lec);
        EXPECT_TRUE(f.records.ofKind(10).empty()) << "no frame";
        const auto errors = f.records.ofKind(11);
        ASSERT_EQ(errors.size(), 1u);
        const auto b = test::body(errors[0], RecordLayout::PciV1);
        EXPECT_EQ(b[0], c.recordType);
        EXPECT_EQ(b[1], uint32_t(cw::CANStateActive));
        EXPECT_EQ(b[3], 1u) << "receive errors";
        EXPECT_EQ(b[4], 0u) << "transmit errors";
    }
}

// The cases sit on both sides of the limits, 95 against 96 for the warning and 128 for error
// passive. The counter field ends at 127, so error passive shows in its state bit and not in the
// count. A good frame then brings the controller back to 127 and clears EPass but not EWarn.
TEST(StrictCan, ReceiveErrorsLeadToWarningAndErrorPassiveAndGoodFramesBack)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    constexpr uint32_t kWarning = DCan::Errc::EWarn, kPassive = DCan::Errc::EPass | DCan::Errc::EWarn;
    struct Case {
        const char* what;
        uint32_t failed, good;
        uint32_t rec, state;        // ERRC's REC field and state bits at the end
        // Good frames add no error record, so this stays at the state of the last failure even
        // where the register has already improved.
        uint32_t lastRecordedState; // in the error record of the last failed frame
    };
    const Case cases[] = {
        {"95 errors: still active", 95, 0, 95, 0, cw::CANStateActive},
        {"96 errors: warning", 96, 0, 96, kWarning, cw::CANStateWarning},
        {"128 errors: error passive", 128, 0, 127, kPassive, cw::CANStatePassive},
        {"200 errors: passive, never bus off", 200, 0, 127, kPassive, cw::CANStatePassive},
        {"error passive, then one good frame", 128, 1, 127, kWarning, cw::CANStatePassive},
        {"96 errors, then one good frame", 96, 1, 95, 0, cw::CANStateWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardFixture f(canCard(0));
        startReceiver(f);
        for (uint32_t i = 0; i < c.failed; ++i)
            f.card->injectCanFrame(0, frameOf(0x321), DCan::Lec::Crc);
        // The failed frames are all queued at once and go over the bus one after another. They
        // must be through before the good frame is injected, since the order decides the final
        // count.
        f.run(200'000'000);
        for (uint32_t i = 0; i < c.good; ++i)
            f.card->injectCanFrame(0, frameOf(0x321));
        f.run(10'000'000);
        const uint32_t errc = f.rd(R, can0 + DCan::ERRC);
        EXPECT_EQ(errc & DCan::Errc::Rec, c.rec << 8);
        EXPECT_EQ(errc & kPassive, c.state);
        EXPECT_FALSE(errc & DCan::Errc::BOff);
        EXPECT_TRUE(f.card->can(0).running());
        const auto errors = f.records.ofKind(11);
        // Every failed frame has its own record, including those after the counter has stopped at
        // its limit.
        ASSERT_EQ(errors.size(), c.failed);
        EXPECT_EQ(test::body(errors.back(), RecordLayout::PciV1)[1], c.lastRecordedState);
    }
}

TEST(StrictCan, OnlyAControllerOnTheBusSeesAFailedFrame)
{
    constexpr uint32_t can0 = 2 * 0x4000;
    CardFixture f(canCard(0));
    // Init is never cleared in this test, so the controller does not take part in the bus.
    f.wr(R, can0 + DCan::CTL, DCan::Ctl::Init | DCan::Ctl::CCE);
    f.card->injectCanFrame(0, frameOf(0x321), DCan::Lec::Stuff);
    f.run(1'000'000);
    EXPECT_EQ(f.rd(R, can0 + DCan::ERRC), 0u) << "in Init the controller is off the bus";
    EXPECT_TRUE(f.records.ofKind(11).empty());
}

// The smaller key wins the bus. An extended identifier has its 11 base bits at the top, so 0x100
// << 18 has the same base as the standard 0x100. In the fourth case the base 0x0FF beats 0x100
// although all 18 extension bits are set, because the base is compared first.
TEST(StrictCan, ArbitrationComparesTheFieldsAsTheBusDoes)
{
    const auto frame = [](uint32_t id, bool extended, bool remote) {
        CanFrame f;
        f.id = id;
        f.extended = extended;
        f.remote = remote;
        return f;
    };
    struct Case {
        CanFrame winner, loser;
        const char* what;
    };
    const Case cases[] = {
        {frame(0x100, false, false), frame(0x101, false, false), "lower identifier"},
        {frame(0x100, false, false), frame(0x100u << 18, true, false), "standard before extended of the same base"},
        {frame(0x100, false, true), frame(0x100u << 18, true, false), "standard remote before extended (IDE decides)"},
        {frame(0x0FFu << 18 | 0x3FFFF, true, false), frame(0x100, false, false), "extended with a lower base"},
        {frame(0x100, false, false), frame(0x100, false, true), "data before remote"},
        {frame(0x12345, true, false), frame(0x12346, true, false), "extension bits"},
    };
    for (const Case& c : cases)
        EXPECT_LT(canArbitrationKey(c.winner), canArbitrationKey(c.loser)) << c.what;
}

TEST(StrictFlexRay, TwoSendersInOneSlotCollide)
{
    CardFixture f(CardFixture::quietPci());
    f.card->setPartnerPresent(true);
    f.wr(C, CardReg::Enable, CardReg::EnableBits::FlexRayReception[0]);
    f.wr(C, CardReg::PassiveMode, 1);
    FlexRayFrame frame;
    frame.id = 9;
    frame.lengthWords = 8;
    f.card->injectFlexRayFrame(0, frame, 1);
    f.card->injectFlexRayFrame(0, frame, 1);
    f.run(kCycle);
    const auto frames = f.records.ofKind(2);
    // Both colliding frames are recorded, each with both error bits, while the collision gives a
    // single error record.
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& r : frames)
        EXPECT_EQ(r[3 + 4], cw::SlotStatus::SyntaxError | cw::SlotStatus::ContentError); // v1: slot status word
    const auto errors = f.records.ofKind(3);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][3], FlexRayErrorType::Syntax);
    EXPECT_EQ(errors[0][3 + 3], 1u) << "channel A";
}

TEST(StrictFlexRay, AStaticSlotWithoutARequestCarriesANullFrame)
{
    CardFixture f(CardFixture::quietPci());
    f.card->setPartnerPresent(true);
    f.wr(C, CardReg::Enable, CardReg::EnableBits::FlexRayReception[0]);
    f.wr(R, SUCC1, 0x0C401001);
    f.configureCluster();
    f.wr(R, MRC, (1u << 16) | (128u << 8));
    // A transmit buffer for slot 6. Only its header is loaded and no transmission is requested, so
    // the slot has nothing to send but a null frame.
    header(f, 1, 6 | ERayField::Header1::Cha | ERayField::Header1::Cfg, 8u << 16, 0x80);
    // The descriptor asks for null frames to be acknowledged.
    f.wr(R, FrBlock::Descriptor + 4,
         6 | (1u << 11) | FrBlock::DescriptorWord::Transmit | FrBlock::DescriptorWord::ShowNullFrames);
    f.startController();
    // Acknowledges from the startup cycles are dropped, so one cycle must give exactly one.
    f.records.records.clear();
    f.run(kCycle);
    const auto acks = f.records.ofKind(6);
    ASSERT_EQ(acks.size(), 1u);
    // The bit works the other way round from its name: clear means a null frame, as with the null
    // frame indicator on the bus.
    EXPECT_EQ(acks[0][3 + 3] & cw::TxAckHeader::NullFrame, 0u) << "a null frame";
    EXPECT_EQ(acks[0][3 + 3] & cw::TxAckHeader::ValidFrame, cw::TxAckHeader::ValidFrame);
    f.wr(R, FrBlock::Descriptor + 4, 6 | (1u << 11) | FrBlock::DescriptorWord::Transmit);
    f.run(kCycle);
    // The records are not cleared in between, so the count staying at 1 shows that the second
    // cycle added none.
    EXPECT_EQ(f.records.ofKind(6).size(), 1u) << "without the flag null frames are not acknowledged";
}

// ---- 4. State changes take time ------------------------------------------------------------

TEST(StrictStates, HaltFromNormalActiveWaitsForTheCycleEnd)
{
    CardFixture f(CardFixture::quietPci());
    f.card->setPartnerPresent(true);
    f.wr(R, SUCC1, 0x0C401001);
    f.configureCluster();
    f.startController();
    ASSERT_EQ(pocs(f), 0x02u);
    f.chi(ChiCommand::Halt);
    f.run(kCycle / 10);
    EXPECT_EQ(pocs(f), 0x02u) << "the cycle runs to its end";
    // A further full cycle is certain to pass a cycle end, wherever in the cycle the command was
    // given.
    f.run(kCycle);
    EXPECT_EQ(pocs(f), 0x04u);
    // A program that never polls sees the change in the records too.
    f.chi(ChiCommand::Config);
    f.run(1000);
    // From HALT the CONFIG command leads to DEFAULT_CONFIG, so a second one is needed to reach
    // CONFIG.
    EXPECT_EQ(f.card->flexray(0).eray().poc(), Poc::DefaultConfig);
}

// ---- 7. Message RAM rules ------------------------------------------------------------------

TEST(StrictMessageRam, HeaderAndDataSectionRulesSetTheControllersFlags)
{
    struct Case {
        const char* what;
        uint32_t buffer, w1, w2, w3;
        bool running; // written outside the configuration states
        uint32_t eir, mhdf;
    };
    // Pointers count 32-bit words, payload lengths 16-bit words. A payload of 16 takes 8 RAM
    // words, so 2044 + 8 = 2052 exceeds the 2048 available. Four buffers use 4 * 4 = 16 header
    // words, so pointer 4 lies among the headers. Buffer 1 holds 0x80 to 0x83, which 0x82
    // overlaps. Slot 12 is static, and its payload of 4 differs from the cluster's 8.
    const Case cases[] = {
        {"a locked key slot buffer while running", 0, 1 | ERayField::Header1::Cha, 8u << 16, 0x80, true,
         ERayField::Eir::Iiba, 0},
        {"a data section past the RAM", 2, 40 | ERayField::Header1::Cha, 16u << 16, 2044, false, ERayField::Eir::Mhf,
         ERayField::Mhdf::Wahp},
        {"a data section in the header partition", 2, 40 | ERayField::Header1::Cha, 16u << 16, 4, false,
         ERayField::Eir::Mhf, ERayField::Mhdf::Wahp},
        {"a data section over buffer 1's", 2, 40 | ERayField::Header1::Cha, 16u << 16, 0x82, false, ERayField::Eir::Mhf,
         ERayField::Mhdf::Wahp},
        {"a static transmit buffer of another payload length", 2,
         12 | ERayField::Header1::Cha | ERayField::Header1::Cfg, 4u << 16, 0x100, false, ERayField::Eir::Mhf,
         ERayField::Mhdf::Tbfa},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardFixture f(CardFixture::quietPci());
        f.card->setPartnerPresent(true);
        f.wr(R, SUCC1, 0x0C401001);
        f.configureCluster();
        f.wr(R, MRC, (3u << 16) | (128u << 8));
        header(f, 0, 2 | ERayField::Header1::Cha | ERayField::Header1::Cfg, 8u << 16, 0x40);
        header(f, 1, 3 | ERayField::Header1::Cha, 8u << 16, 0x80);
        // The two base headers must be accepted without complaint, so that the one violation at
        // the end belongs to the case's own header.
        ASSERT_TRUE(f.card->violations().empty());
        if (c.running)
            f.startController();
        header(f, c.buffer, c.w1, c.w2, c.w3);
        EXPECT_EQ(f.rd(R, EIR) & c.eir, c.eir);
        // For the locked buffer mhdf is 0 and this check always holds; that case rests on EIR and
        // the violation.
        EXPECT_EQ(f.rd(R, MHDF) & c.mhdf, c.mhdf);
        EXPECT_EQ(f.card->violations().size(), 1u);
    }
}

} // namespace
} // namespace sim

namespace sim {
namespace {

// ---- 6. Causes from real activity ----------------------------------------------------------

TEST(StrictCauses, InterruptLinesAndTimerPacketsRaiseTheirCauses)
{
    CardFixture f(CardFixture::quietPci());
    // Controller 1's status interrupts: MTSA... any status flag, enabled and routed to line 1.
    constexpr uint32_t block1 = FrBlock::kBlockSize;
    // Writing ones clears the status flags, so nothing pending can raise a line once the
    // interrupts are enabled.
    f.wr(R, block1 + SIR, ERayField::Sir::Flags);
    f.wr(R, block1 + SILS, ERayField::Sir::Cycs); // cycle start to line 1, the rest to line 0
    f.wr(R, block1 + SIES, ERayField::Sir::Cycs | ERayField::Sir::Wst);
    // Enables both interrupt lines, so the timer check below depends on the missing enable in SIES
    // and not on a line that is switched off.
    f.wr(R, block1 + ILE, 0x3);
    f.card->flexray(1).eray().raiseTimer0(); // not enabled: no line
    EXPECT_EQ(f.rd(C, CardReg::Cause1) & (CardReg::Cause1Bits::Line0[1] | CardReg::Cause1Bits::Line1[1]), 0u);
    f.card->setPartnerPresent(true);
    f.wr(R, block1 + SUCC1, 0x0C401001);
    f.configureCluster(block1);
    // Controller 1 is taken through unlock, READY and RUN by hand, with every access offset by its
    // block.
    f.wr(R, block1 + LCK, 0xCE);
    f.wr(R, block1 + LCK, 0x31);
    f.chi(ChiCommand::Ready, block1);
    f.chi(ChiCommand::Run, block1);
    f.integrate();
    f.run(kCycle);
    EXPECT_EQ(f.rd(C, CardReg::Cause1) & CardReg::Cause1Bits::Line1[1], CardReg::Cause1Bits::Line1[1])
        << "cycle start on line 1";
    EXPECT_TRUE(f.card->interruptAsserted());
    // A cause is cleared by writing its bit back.
    f.wr(C, CardReg::Cause1, CardReg::Cause1Bits::Line1[1]);
    EXPECT_EQ(f.rd(C, CardReg::Cause1) & CardReg::Cause1Bits::Line1[1], 0u) << "latched until taken";

    // Timer packets: cause bit 28 at every packet.
    f.wr(C, CardReg::TimerPeriod, 1000);
    f.wr(C, CardReg::Enable, CardReg::EnableBits::TimerPackets);
    // Runs for exactly one timer period, enough for the first packet.
    f.run(1000 * CardReg::kTimerPacketUnitNs);
    EXPECT_EQ(f.rd(C, CardReg::Cause1) & CardReg::Cause1Bits::TimerPacket, CardReg::Cause1Bits::TimerPacket);
}

TEST(StrictCauses, AProtocolStateChangeRaisesCauseKindOneWhileTheCardCapturesTheController)
{
    // One acknowledge value per controller, written together with the causes at the end of each
    // case.
    constexpr uint32_t kAcknowledge[2] = {0x2, 0x400};
    struct Case {
        const char* what;
        uint32_t controller;
        bool reception;
    };
    const Case cases[] = {
        {"controller 0, captured", 0, true},
        {"controller 1, captured", 1, true},
        {"controller 1, reception off", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardFixture f(CardFixture::quietPci());
        const uint32_t other = 1 - c.controller;
        if (c.reception)
            f.wr(C, CardReg::Enable, CardReg::EnableBits::FlexRayReception[c.controller]);
        // Starting from no cause at all, whatever shows up later comes from the state change. The
        // read also follows the reception write, so enabling reception must not raise a cause
        // either.
        EXPECT_EQ(f.rd(C, CardReg::Cause1), 0u);
        f.wr(R, c.controller * FrBlock::kBlockSize + SUCC1, 0x0C401001); // CONFIG: DEFAULT_CONFIG -> CONFIG
        f.run(ERayTime::kChiCommandNs);
        const uint32_t cause = f.rd(C, CardReg::Cause1);
        EXPECT_EQ(cause & CardReg::Cause1Bits::StateChange[c.controller],
                  c.reception ? CardReg::Cause1Bits::StateChange[c.controller] : 0u);
        // The other controller's bit must stay clear, which would expose a mix-up of the two.
        EXPECT_EQ(cause & CardReg::Cause1Bits::StateChange[other], 0u);
        EXPECT_EQ(f.card->interruptAsserted(), c.reception);
        // Taken as the interrupt routine takes it: the causes with their acknowledge.
        f.wr(C, CardReg::Cause1, cause | kAcknowledge[c.controller]);
        EXPECT_EQ(f.rd(C, CardReg::Cause1), 0u);
        EXPECT_FALSE(f.card->interruptAsserted());
    }
}

} // namespace
} // namespace sim
