#include "sim/card/tests/SimCardTestSupport.h"

#include "sim/card/BitField.h"
#include "sim/card/ERay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace sim {
namespace {

using namespace BoschERay;
using test::body;
using test::CardFixture;

constexpr Space C = Space::Card;
constexpr Space R = Space::Controllers;

// Writes a CHI command into SUCC1 the way the drivers do: read, replace CMD, write back.
void chi(CardFixture& f, uint32_t block, ChiCommand cmd)
{
    const uint32_t succ1 = f.rd(R, block + SUCC1);
    f.wr(R, block + SUCC1, (succ1 & ~0xFu) | static_cast<uint32_t>(cmd));
}

void unlock(CardFixture& f, uint32_t block)
{
    f.wr(R, block + LCK, 0xCE);
    f.wr(R, block + LCK, 0x31);
}

// The USB card's initialisation of its E-Ray followed by the monitoring start in monitor mode.
TEST(SimCardERay, UnlockAndCommandSequenceToMonitorMode)
{
    CardFixture f(CardFixture::quietUsb());
    chi(f, 0, ChiCommand::Freeze);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 4u);
    chi(f, 0, ChiCommand::Config);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0u);
    chi(f, 0, ChiCommand::ClearRams);
    int busyReads = 0;
    while (f.rd(R, SUCC1) & 0x80)
        ++busyReads;
    EXPECT_EQ(busyReads, 0) << "a USB round trip outlasts the RAM clearing";
    f.wr(C, CardReg::Strobes, 0x71);
    f.wr(R, SUCC1, 0x0C401001);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x0Fu);

    f.wr(R, SIR, 0x0303FFFF);
    f.wr(R, EIR, 0x07070FFF);
    f.wr(C, CardReg::ReceiveControl, 0x08000000);
    // Without the unlock sequence the command is refused.
    chi(f, 0, ChiCommand::MonitorMode);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x0Fu);
    EXPECT_EQ(f.rd(R, EIR) & ERayField::Eir::Cna, ERayField::Eir::Cna);
    f.wr(R, EIR, ERayField::Eir::Cna);
    // A write between the two unlock words relocks.
    f.wr(R, LCK, 0xCE);
    f.wr(R, SIR, 0);
    f.wr(R, LCK, 0x31);
    chi(f, 0, ChiCommand::MonitorMode);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x0Fu);

    f.card->enableAccessLog(true);
    unlock(f, 0);
    chi(f, 0, ChiCommand::MonitorMode);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x05u);
    EXPECT_EQ(f.rd(R, LCK), 0u);
    const auto log = f.card->accessLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const RegisterAccess& a) { return a.write && a.offset == LCK; }),
              2);
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(), [](const RegisterAccess& a) { return a.write && a.offset == SUCC1; }), 1);

    // The state changes while reception runs are reported: config -> monitor mode.
    const auto status = f.records.ofKind(4);
    ASSERT_EQ(status.size(), 1u);
    auto monitor = body(status[0], RecordLayout::Usb);
    monitor[1] = 0; // the time stamp
    EXPECT_EQ(monitor, (std::vector<uint32_t>{1, 0, 0, 0x05, 0, 0x0F, 0, 0}));
}

TEST(SimCardERay, ConfigurationLockedOutsideConfigStates)
{
    CardFixture f(CardFixture::quietPci());
    f.wr(R, SUCC1, 0x0C401001);
    f.wr(R, GTUC7, 0x00100020);
    EXPECT_EQ(f.rd(R, GTUC7), 0x00100020u);
    unlock(f, 0);
    chi(f, 0, ChiCommand::MonitorMode);
    ASSERT_TRUE(f.waitWhileSet(R, SUCC1, ERayField::Succ1::Pbsy)) << "monitor mode once PBSY clears";
    f.wr(R, GTUC7, 0x00050005);
    f.wr(R, GTUC11, 0x00000101); // writable while monitoring
    EXPECT_EQ(f.rd(R, GTUC7), 0x00100020u);
    EXPECT_EQ(f.rd(R, GTUC11), 0x101u);
    // T0C takes its other fields only while the timer is stopped.
    f.wr(R, T0C, 0x00050103);
    f.wr(R, T0C, 0x00070001);
    EXPECT_EQ(f.rd(R, T0C), 0x00050103u);
    f.wr(R, T0C, 0);
    f.wr(R, T0C, 0x00070001);
    EXPECT_EQ(f.rd(R, T0C), 0x00070001u);
}

TEST(SimCardERay, BusyCommandIsNotAcceptedAndStuckHooksHold)
{
    CardFixture f(CardFixture::quietPci());
    ERay& eray = f.card->flexray(0).eray();
    eray.durations().commandNs = 4 * kPciRegisterAccess.readNs;
    chi(f, 0, ChiCommand::Config);
    f.wr(R, SUCC1, 0x0C401007); // FREEZE while busy: refused
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x00u) << "the state changes when PBSY clears";
    EXPECT_TRUE(f.rd(R, EIR) & ERayField::Eir::Cna);
    ASSERT_TRUE(f.waitWhileSet(R, SUCC1, ERayField::Succ1::Pbsy));
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x0Fu) << "CONFIG took effect, FREEZE did not";
    EXPECT_EQ(f.card->violations().size(), 1u);
    f.card->clearViolations();

    eray.setPbsyStuck(true);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(f.rd(R, SUCC1) & 0x80);
    eray.setPbsyStuck(false);
    while (f.rd(R, SUCC1) & 0x80) {
    }
    eray.setCommandStuck(ChiCommand::MonitorMode, true);
    unlock(f, 0);
    chi(f, 0, ChiCommand::MonitorMode);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x0Fu);
}

// Header and payload through the input buffer, then the frame goes out in its slot and the card
// reports the frame and the transmit acknowledge.
TEST(SimCardERay, InputBufferTransferAndFrameSentInItsSlot)
{
    CardFixture f(CardFixture::quietPci());
    f.card->setPartnerPresent(true);
    f.wr(R, SUCC1, 0x0C401001);
    f.configureCluster();
    f.wr(R, MRC, (3u << 16) | (128u << 8) | 0); // buffers 0-3, no FIFO

    const uint32_t crc = flexRayHeaderCrc(false, false, 5, 8);
    f.wr(R, WRHS1,
         5 | (1u << 16) | ERayField::Header1::Cha | ERayField::Header1::Cfg | ERayField::Header1::Txm
             | ERayField::Header1::Mbi);
    f.wr(R, WRHS2, crc | (8u << 16));
    f.wr(R, WRHS3, 0x100);
    f.wr(R, IBCM, ERayField::Ibcm::Lhsh);
    f.wr(R, IBCR, 0);
    f.wr(R, FrBlock::Descriptor,
         5 | (1u << 11) | FrBlock::DescriptorWord::Transmit | (1u << 14) | FrBlock::DescriptorWord::ShowPayload);
    f.wr(R, WRDS(1), 0x44332211);
    f.wr(R, IBCM, ERayField::Ibcm::Ldsh);
    EXPECT_FALSE(f.rd(R, IBCR) & ERayField::Ibcr::Ibsyh) << "the header transfer ended while the data was written";
    f.wr(R, IBCR, 0);
    EXPECT_EQ(f.card->flexray(0).eray().messageRam(0x100), 0x44332211u);

    f.wr(C, CardReg::ReceiveControl, CardReg::Receive::Version2);
    f.wr(C, CardReg::Enable, CardReg::EnableBits::FlexRayReception[0]);
    unlock(f, 0);
    chi(f, 0, ChiCommand::Ready);
    chi(f, 0, ChiCommand::AllowColdstart);
    chi(f, 0, ChiCommand::Run);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, static_cast<uint32_t>(Poc::IntegrationListen));
    f.integrate();
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x02u);
    const auto states = f.records.ofKind(4);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(body(states.back(), RecordLayout::PciV2)[3], 0x02u) << "config -> ready -> startup -> normal active";
    // Before a request the buffer's slot carries its null frame, which the descriptor does not acknowledge.
    EXPECT_TRUE(f.records.ofKind(6).empty());
    ASSERT_FALSE(f.records.ofKind(2).empty());
    EXPECT_EQ(f.records.ofKind(2).back()[6] & cw::FrameHeader::NullFrame, 0u);

    f.records.records.clear();
    f.wr(R, IBCM, ERayField::Ibcm::Stxrh);
    f.wr(R, IBCR, 0);
    f.run(5'000'000);
    const RecordLayout v2 = RecordLayout::PciV2;
    const auto dataFrames = [&] {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& r : f.records.ofKind(2))
            if (body(r, v2)[0] & cw::FrameHeader::NullFrame)
                out.push_back(body(r, v2));
        return out;
    };
    const auto frames = dataFrames();
    ASSERT_EQ(frames.size(), 1u);
    const uint32_t ts = frames[0][6];
    EXPECT_EQ(ts % 5000, 200u) << "slot 5 starts 4 x 50 µs into the cycle";
    const uint32_t cycle = getField(frames[0][0], cw::FrameHeader::CycleCount);
    EXPECT_EQ(frames[0],
              (std::vector<uint32_t>{0x00082005 | (cycle << 23), crc, 0, 0, 1, 1, ts, 0, 0x44332211, 0, 0, 0}));
    const auto acks = f.records.ofKind(6);
    ASSERT_EQ(acks.size(), 1u);
    const auto ack = body(acks[0], v2);
    EXPECT_EQ(ack[0], 0u);
    EXPECT_EQ(ack[1], ts);
    EXPECT_EQ(ack[3], 0x00882005u);
    EXPECT_EQ(ack[4], crc);
    EXPECT_EQ(ack[8], 1u);
    EXPECT_EQ(ack[10], 0x44332211u);
    const auto info = f.records.ofKind(1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(body(info[0], v2)[1] % 5000, 0u);
    EXPECT_EQ(f.rd(R, TXRQ(1)), 0u); // single shot

    // The hardware transmit list blocks the id on channel A; the acceptance list hides it.
    f.wr(R, IBCM, ERayField::Ibcm::Stxrh);
    f.wr(R, IBCR, 0);
    f.wr(R, FrBlock::FilterId, 0);
    f.wr(R, FrBlock::FilterChannels, 0);
    f.run(5'000'000);
    EXPECT_EQ(dataFrames().size(), 1u);
    EXPECT_EQ(f.records.ofKind(6).size(), 2u);
    f.wr(R, FrBlock::TransmitId, 5);
    f.wr(R, FrBlock::TransmitChannels, 1);
    f.wr(R, IBCM, ERayField::Ibcm::Stxrh);
    f.wr(R, IBCR, 0);
    f.run(5'000'000);
    EXPECT_EQ(f.records.ofKind(6).size(), 2u);
}

TEST(SimCardERay, ReceivedFrameReadThroughTheOutputBuffer)
{
    CardFixture f(CardFixture::quietPci());
    f.wr(R, SUCC1, 0x0C401001);
    f.configureCluster();
    f.wr(R, MRC, (2u << 16) | (2u << 8) | 0); // buffers 0-1, FIFO buffer 2
    f.wr(R, WRHS1, 7 | (1u << 16) | ERayField::Header1::Chb);
    f.wr(R, WRHS2, 4u << 16);
    f.wr(R, WRHS3, 0x200);
    f.wr(R, IBCM, ERayField::Ibcm::Lhsh);
    f.wr(R, IBCR, 1);
    f.wr(R, WRHS2, 4u << 16);
    f.wr(R, WRHS3, 0x300);
    f.run(ERayTime::kBufferTransferNs); // the input buffer takes the next transfer only when idle
    f.wr(R, IBCR, 2);
    f.card->setPartnerPresent(true);
    unlock(f, 0);
    chi(f, 0, ChiCommand::Ready);
    chi(f, 0, ChiCommand::Run);
    f.integrate();

    FlexRayFrame frame;
    frame.id = 7;
    frame.lengthWords = 8; // the cluster's static payload length
    for (uint8_t i = 0; i < 8; ++i)
        frame.payload[i] = uint8_t(0x10 + i);
    f.card->injectFlexRayFrame(0, frame, 2);
    frame.id = 9; // no buffer: into the FIFO
    f.card->injectFlexRayFrame(0, frame, 1);
    f.run(5'000'000);
    EXPECT_EQ(f.rd(R, NDAT(1)), 1u << 1);
    EXPECT_EQ(f.rd(R, FSR) & 1, 1u);

    const auto request = [&](uint32_t buffer) {
        f.wr(R, OBCR, buffer | ERayField::Obcr::Req);
        while (f.rd(R, OBCR) & ERayField::Obcr::Obsys) {
        }
        f.wr(R, OBCR, ERayField::Obcr::View);
    };
    f.wr(R, OBCM, ERayField::Obcm::Rhss | ERayField::Obcm::Rdss);
    request(1);
    EXPECT_EQ(f.rd(R, RDHS(1)) & 0x7FF, 7u);
    EXPECT_EQ((f.rd(R, RDHS(2)) >> 24) & 0x7F, 8u);            // received payload length
    EXPECT_EQ(f.rd(R, RDHS(3)) & ERayField::Header3::Rci, 0u); // channel B
    EXPECT_EQ(f.rd(R, RDDS(1)), 0x13121110u);
    EXPECT_EQ(f.rd(R, RDDS(2)), 0x17161514u);
    EXPECT_EQ(f.rd(R, NDAT(1)), 0u);

    request(2);
    EXPECT_EQ(f.rd(R, RDHS(1)) & 0x7FF, 9u);
    EXPECT_EQ(f.rd(R, FSR) & 1, 0u);
}

TEST(SimCardERay, OutputBufferBusyForConfiguredReads)
{
    CardFixture f(CardFixture::quietPci());
    f.card->flexray(0).eray().durations().outputTransferNs = 1200; // busy at the two reads that follow
    f.wr(R, OBCR, 3 | ERayField::Obcr::Req);
    EXPECT_TRUE(f.rd(R, OBCR) & ERayField::Obcr::Obsys);
    EXPECT_TRUE(f.rd(R, OBCR) & ERayField::Obcr::Obsys);
    EXPECT_EQ(f.rd(R, OBCR), 3u);
    f.card->flexray(0).eray().setIbsyStuck(true);
    f.wr(R, IBCR, 4);
    EXPECT_TRUE(f.rd(R, IBCR) & ERayField::Ibcr::Ibsyh);
    EXPECT_EQ(f.card->violations().size(), 1u) << "the transfer requested while busy is ignored";
    f.card->clearViolations();
}

TEST(SimCardERay, Timer0RaisesTheCardInterrupt)
{
    CardFixture f(CardFixture::quietPci());
    f.card->setPartnerPresent(true); // timer 0 counts the cycles of a running cluster
    std::vector<bool> line;
    f.card->setInterruptListener([&](bool on) { line.push_back(on); });
    f.wr(R, T0C, (1u << 8) | ERayField::T0c::T0ms | ERayField::T0c::T0rc); // every cycle, repetitive
    f.wr(C, CardReg::Enable, CardReg::EnableBits::FlexRayTimer[0]);
    f.run(5'000'000);
    EXPECT_EQ(f.rd(C, CardReg::Cause1) & CardReg::Cause1Bits::Timer0[0], CardReg::Cause1Bits::Timer0[0]);
    EXPECT_TRUE(f.card->interruptAsserted());
    f.wr(R, SIR, ERayField::Sir::Ti0);
    EXPECT_FALSE(f.card->interruptAsserted());
    EXPECT_EQ(line, (std::vector<bool>{true, false}));
}

TEST(SimCardERay, WakeupCommandPassesThroughWakeupState)
{
    CardFixture f(CardFixture::quietPci());
    f.wr(R, SUCC1, 0x0C401001);
    unlock(f, 0);
    chi(f, 0, ChiCommand::Ready);
    chi(f, 0, ChiCommand::Wakeup);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, static_cast<uint32_t>(Poc::WakeupListen));
    // Listen for SUCC2.LT (1284 microticks of 25 ns), then the pattern of RWP 2 symbols of
    // TXL 15 + TXI 45 bits at 10 Mbit/s.
    f.run(1284 * 25);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, static_cast<uint32_t>(Poc::WakeupSend));
    f.run(2 * 60 * 100);
    const uint32_t ccsv = f.rd(R, CCSV);
    EXPECT_EQ(ccsv & 0x3F, 0x01u);
    EXPECT_EQ((ccsv >> 16) & 7, 6u);
    // Without a cold-start node the cluster never starts.
    chi(f, 0, ChiCommand::Run);
    f.integrate();
    EXPECT_EQ(f.rd(R, CCSV) & 0x30, 0x20u);
    chi(f, 0, ChiCommand::Freeze);
    EXPECT_EQ(f.rd(R, CCSV) & 0x3F, 0x04u);
}

// The USB card's self-synchronisation unit: buffer 1 written through the second input buffer
// sends in every cycle and is acknowledged with controller word 1.
TEST(SimCardERay, SelfSynchronisationBufferSendsAndIsAcknowledged)
{
    // One remote coldstart node: with the unit the cluster has the two it needs.
    CardFixture f(CardFixture::withColdstartNodes(CardFixture::quietUsb(), 1));
    const uint32_t unit = FrBlock::SelfSyncBase;
    f.wr(R, unit + SUCC1, 0x0C401001);
    const uint32_t crc = flexRayHeaderCrc(true, true, 2, 8);
    f.wr(R, unit + MHDC, 8);
    f.wr(R, unit + WRHS1, 2 | (1u << 16) | ERayField::Header1::Cha | ERayField::Header1::Chb | ERayField::Header1::Cfg);
    f.wr(R, unit + WRHS2, crc | (8u << 16));
    f.wr(R, unit + WRHS3, 0x80);
    f.wr(R, unit + IBCM, ERayField::Ibcm::Lhsh);
    f.wr(R, unit + IBCR, 1);
    f.wr(R, FrBlock::SelfSyncDescriptor + 4, 2 | (2u << 11) | FrBlock::DescriptorWord::Transmit | (1u << 14));
    f.wr(R, unit + WRDS(1), 0xBEEF);
    f.wr(R, unit + IBCM, ERayField::Ibcm::Ldsh | ERayField::Ibcm::Stxrh);
    f.wr(R, unit + IBCR, 1);
    f.wr(C, CardReg::ReceiveControl, CardReg::Gidx::Start);
    f.wr(C, CardReg::PassiveMode, 1);

    f.run(5'000'000);
    std::vector<std::vector<uint32_t>> frames;
    for (const auto& r : f.records.ofKind(2))
        if ((r[1] & 0x7FF) == 2)
            frames.push_back(r);
    ASSERT_EQ(frames.size(), 2u); // channels A and B
    const uint32_t header =
        2 | cw::FrameHeader::StartupFrame | cw::FrameHeader::SyncFrame | cw::FrameHeader::NullFrame | (8u << 16);
    EXPECT_EQ(frames[0][1] & ~cw::FrameHeader::CycleCount, header);
    const auto acks = f.records.ofKind(6);
    ASSERT_EQ(acks.size(), 1u); // the descriptor names channel B only
    EXPECT_EQ(acks[0],
              (std::vector<uint32_t>{6, 1, acks[0][2], 0, (header & ~(0x7Fu << 16)) | cw::TxAckHeader::ValidFrame, crc,
                                     0, 0, 0, 2, cw::TxAckSelfSyncBuffer}));
}

// The card API lays out no message RAM for the self-synchronisation unit: MRC keeps its reset
// value and both buffers carry data pointer 0. Both still send, each its own payload.
TEST(SimCardERay, SelfSynchronisationBuffersNeedNoLayout)
{
    CardFixture f(CardFixture::withColdstartNodes(CardFixture::quietUsb(), 1));
    const uint32_t unit = FrBlock::SelfSyncBase;
    f.wr(R, unit + SUCC1, 0x0C401001);
    f.wr(R, unit + MHDC, 8);
    const uint32_t crc = flexRayHeaderCrc(true, true, 2, 8);
    for (uint32_t n = 0; n < 2; ++n) {
        const uint32_t channel = n == 0 ? ERayField::Header1::Cha : ERayField::Header1::Chb;
        f.wr(R, unit + WRHS1, 2 | (1u << 16) | channel | ERayField::Header1::Cfg);
        f.wr(R, unit + WRHS2, crc | (8u << 16));
        f.wr(R, unit + WRHS3, 0);
        f.wr(R, unit + IBCM, ERayField::Ibcm::Lhsh);
        f.wr(R, unit + IBCR, n);
        f.wr(R, FrBlock::SelfSyncDescriptor + 4 * n,
             2 | ((n + 1) << 11) | FrBlock::DescriptorWord::Transmit | (1u << 14));
        f.wr(R, unit + WRDS(1), 0x1111 * (n + 1));
        f.wr(R, unit + IBCM, ERayField::Ibcm::Ldsh | ERayField::Ibcm::Stxrh);
        f.wr(R, unit + IBCR, n);
    }
    f.wr(C, CardReg::ReceiveControl, CardReg::Gidx::Start);
    f.wr(C, CardReg::PassiveMode, 1);
    f.run(5'000'000);

    std::vector<uint32_t> acknowledged;
    for (const auto& r : f.records.ofKind(6))
        acknowledged.push_back(r[1]);
    std::sort(acknowledged.begin(), acknowledged.end());
    EXPECT_EQ(acknowledged, (std::vector<uint32_t>{0, 1})) << "one frame of each buffer";
    for (uint32_t n = 0; n < 2; ++n) {
        f.wr(R, unit + OBCM, ERayField::Obcm::Rdss);
        f.wr(R, unit + OBCR, ERayField::Obcr::Req | n);
        f.run(10'000);
        f.wr(R, unit + OBCR, ERayField::Obcr::View);
        EXPECT_EQ(f.rd(R, unit + RDDS(1)), 0x1111 * (n + 1)) << "buffer " << n;
    }
    EXPECT_TRUE(f.card->violations().empty());
}

TEST(SimCardERay, PreambleFrameReportsTheNetworkManagementVector)
{
    CardFixture f(CardFixture::quietPci());
    f.card->setPartnerPresent(true);
    f.wr(R, SUCC1, 0x0C401001);
    f.wr(R, NEMC, 3);
    f.wr(C, CardReg::Enable, CardReg::EnableBits::FlexRayReception[0]);
    f.wr(C, CardReg::PassiveMode, 1);
    FlexRayFrame frame;
    frame.id = 4;
    frame.lengthWords = 8;
    frame.preamble = true;
    frame.payload = {0xA1, 0xB2, 0xC3, 0xD4};
    f.card->injectFlexRayFrame(0, frame, 1);
    f.run(5'000'000);
    frame.preamble = false;
    f.card->injectFlexRayFrame(0, frame, 1); // one sender a slot: the next cycle
    f.run(5'000'000);
    EXPECT_EQ(f.records.ofKind(2).size(), 2u);
    const auto nm = f.records.ofKind(7);
    ASSERT_EQ(nm.size(), 1u);
    EXPECT_EQ(body(nm[0], RecordLayout::PciV1), (std::vector<uint32_t>{nm[0][3], nm[0][4], 3, 0x00C3B2A1, 0, 0, 0, 0}));
}

} // namespace
} // namespace sim

namespace sim {
namespace {

// A card whose host gave it no time for longer than it may replay at once (a stopped driver host,
// a machine far too busy) replays its bound and skips the rest, as a card that was off the bus
// meanwhile, then runs on with the clock; without a bound (a test's virtual clock) every event
// runs. Either way it tells how far behind it was.
TEST(SimCardClock, ACatchUpReplaysAtMostItsBoundAndTellsHowFarBehindItWas)
{
    constexpr uint64_t kMs = 1'000'000;
    struct Case {
        uint64_t bound;
        uint64_t replayed, skipped;
    };
    for (const Case c : {Case{0, 1000 * kMs, 0}, Case{100 * kMs, 100 * kMs, 900 * kMs}}) {
        SCOPED_TRACE(c.bound);
        platform::VirtualClock clock(5 * kMs);
        SimCardOptions options;
        options.persist = false;
        options.maxCatchUpNs = c.bound;
        SimCard card(CardFixture::quietPci(), clock, options);
        card.pump();
        card.lagSinceLastLook();
        const uint64_t start = card.now();
        int ticks = 0;
        std::function<void(uint64_t)> tick = [&](uint64_t due) {
            ++ticks;
            card.scheduler().at(due + 10 * kMs, tick);
        };
        card.scheduler().at(start + 10 * kMs, tick);

        clock.advance(1000 * kMs);
        card.pump();
        EXPECT_EQ(card.now() - start, c.replayed);
        EXPECT_EQ(ticks, int(c.replayed / (10 * kMs)));
        EXPECT_EQ(card.clockNow(), card.now()) << "the card's time runs behind the clock by what it skipped";
        const SimCard::Lag lag = card.lagSinceLastLook();
        EXPECT_EQ(lag.worstNs, 1000 * kMs);
        EXPECT_EQ(lag.skippedNs, c.skipped);

        clock.advance(50 * kMs);
        card.pump();
        EXPECT_EQ(card.now() - start, c.replayed + 50 * kMs);
        EXPECT_EQ(card.lagSinceLastLook().skippedNs, 0u) << "on with the clock";
    }
}

} // namespace
} // namespace sim
