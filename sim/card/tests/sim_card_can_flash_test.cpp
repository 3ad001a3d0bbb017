#include "sim/card/StateFile.h"
#include "sim/card/tests/SimCardTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <utility>
#include <unistd.h>

namespace sim {
namespace {

using test::body;
using test::CardFixture;
using namespace DCan;

constexpr Space C = Space::Card;
constexpr Space R = Space::Controllers;

// CAN controller 0 of the two-FlexRay PCI card sits behind both FlexRay blocks.
constexpr uint32_t kCan0 = 2 * 0x4000;

// 500 kbit/s (BRP 1, TSeg1 12, TSeg2 1); BRP 0 makes it 1 Mbit/s.
constexpr uint32_t kBtr500k = 0x1C01, kBtr1M = 0x1C00;

void startCan(CardFixture& f, uint32_t block, uint32_t btr = kBtr500k)
{
    f.wr(R, block + CTL, Ctl::Init | Ctl::CCE);
    f.wr(R, block + CFR, Cfr::RamInit);
    // The driver's poll: at most 11 reads, 50 µs apart.
    int reads = 0;
    while (f.rd(R, block + CFR) != 0 && reads < 11) {
        ++reads;
        f.run(50'000);
    }
    EXPECT_LE(reads, 1);
    f.wr(R, block + BTR, btr);
    f.wr(R, block + CTL, Ctl::IE | Ctl::SIE);
}

// Object 1 takes every frame, as the analyser's receive-all buffer does.
void receiveAll(CardFixture& f, uint32_t block)
{
    f.wr(R, block + IF1MSK, 0);
    f.wr(R, block + IF1ARB, Arb::MsgVal);
    f.wr(R, block + IF1MCTL, Mctl::UMask | Mctl::EoB | Mctl::RxIE | 8);
    f.wr(R, block + IF1CMD, Cmd::WrRd | Cmd::Mask | Cmd::Arb | Cmd::Control | 1);
    ASSERT_TRUE(f.waitWhileSet(R, block + IF1CMD, Cmd::Busy));
}

bool MessageLost(const std::vector<uint32_t>& record)
{
    return body(record, RecordLayout::PciV1)[2] & cw::CANFlags::MessageLost;
}

TEST(SimCardCan, ObjectTransmitAndReceptionInAMatchingObject)
{
    CardDescription d = CardFixture::quietPci();
    d.canBuses.resize(1);
    d.canBuses[0].silentNodes = 1; // another node acknowledges
    CardFixture f(d);
    startCan(f, kCan0);
    // Object 1 sends 0x123 with two bytes; object 2 takes 0x200-0x20F.
    f.wr(R, kCan0 + IF1ARB, Arb::MsgVal | Arb::Dir | (0x123u << 18));
    f.wr(R, kCan0 + IF1MCTL, Mctl::NewDat | Mctl::TxRqst | Mctl::EoB | 2);
    f.wr(R, kCan0 + IF1DATA, 0xBBAA);
    f.wr(R, kCan0 + IF1CMD, Cmd::WrRd | Cmd::Arb | Cmd::Control | Cmd::DataA | Cmd::DataB | 1);
    const uint64_t requestedUs = (f.card->now() - 1'000'000'000) / 1000; // the card's time stamp at the request
    ASSERT_TRUE(f.waitWhileSet(R, kCan0 + IF1CMD, Cmd::Busy));
    f.wr(R, kCan0 + IF1MSK, Msk::MXtd | Msk::MDir | (0x7F0u << 18));
    f.wr(R, kCan0 + IF1ARB, Arb::MsgVal | (0x200u << 18));
    f.wr(R, kCan0 + IF1MCTL, Mctl::UMask | Mctl::EoB | Mctl::RxIE);
    f.wr(R, kCan0 + IF1CMD, Cmd::WrRd | Cmd::Mask | Cmd::Arb | Cmd::Control | 2);
    EXPECT_EQ(f.rd(R, kCan0 + TXRQ1), 1u);

    f.run(1'000'000);
    const RecordLayout v1 = RecordLayout::PciV1;
    auto frames = f.records.ofKind(10);
    ASSERT_EQ(frames.size(), 1u);
    // 63 bits at 500 kbit/s end 126 µs after the request.
    const uint32_t sentUs = body(frames[0], v1)[1];
    EXPECT_NEAR(double(sentUs), double(requestedUs + 126), 1.0);
    EXPECT_EQ(body(frames[0], v1), (std::vector<uint32_t>{0x123, sentUs, 0x1200, 0, 0, 0xBBAA, 0}));
    EXPECT_EQ(f.rd(R, kCan0 + TXRQ1), 0u);

    CanFrame remote;
    remote.id = 0x20A;
    remote.dlc = 3;
    remote.data = {7, 8, 9};
    const uint64_t injectedUs = (f.card->now() - 1'000'000'000) / 1000;
    f.card->injectCanFrame(0, remote);
    f.run(1'000'000);
    frames = f.records.ofKind(10);
    ASSERT_EQ(frames.size(), 2u);
    const uint32_t receivedUs = body(frames[1], v1)[1];
    EXPECT_NEAR(double(receivedUs), double(injectedUs + 142), 1.0);
    EXPECT_EQ(body(frames[1], v1), (std::vector<uint32_t>{0x20A, receivedUs, 0x300, 0, 0, 0x090807, 0}));
    f.wr(R, kCan0 + IF1CMD, 0x730000 | Cmd::TxRqstNewDat | 2);
    EXPECT_EQ(f.rd(R, kCan0 + IF1ARB), Arb::MsgVal | (0x20Au << 18));
    EXPECT_EQ(f.rd(R, kCan0 + IF1DATA), 0x090807u);
    EXPECT_EQ(f.rd(R, kCan0 + NWDAT1), 0u);
}

// The firmware reads a receive object out as it records the frame: "message lost" marks only a
// frame that overwrote one the firmware had not read yet. Frames of 47 µs (1 Mbit/s, no data)
// come at the times given (several at one time go back to back); a slower firmware is the test's.
struct ReadoutCase {
    const char* what;
    uint64_t readoutNs; // 0: the firmware's own
    std::vector<uint64_t> sentAtUs;
    std::vector<bool> lost;
};

void PrintTo(const ReadoutCase& c, std::ostream* os)
{
    *os << c.what;
}

class SimCardCanReadout : public ::testing::TestWithParam<ReadoutCase> {};

TEST_P(SimCardCanReadout, MessageLostOnlyWhenTheObjectStillHeldAnUnreadFrame)
{
    const ReadoutCase& c = GetParam();
    CardDescription d = CardFixture::quietPci();
    d.canBuses.resize(1);
    CardFixture f(d);
    if (c.readoutNs != 0)
        f.card->setCanReadoutNs(c.readoutNs);
    startCan(f, kCan0, kBtr1M);
    receiveAll(f, kCan0);
    f.records.records.clear();

    uint64_t nowUs = 0;
    for (size_t i = 0; i < c.sentAtUs.size(); ++i) {
        if (c.sentAtUs[i] > nowUs) {
            f.run((c.sentAtUs[i] - nowUs) * 1000);
            nowUs = c.sentAtUs[i];
        }
        CanFrame frame;
        frame.id = 0x100 + uint32_t(i);
        f.card->injectCanFrame(0, frame);
    }
    f.run(10'000'000);
    const auto frames = f.records.ofKind(10);
    ASSERT_EQ(frames.size(), c.lost.size());
    std::vector<bool> lost;
    for (const auto& frame : frames)
        lost.push_back(MessageLost(frame));
    EXPECT_EQ(lost, c.lost);
    // The last frame was read out too: the object holds nothing new and has lost nothing since.
    EXPECT_EQ(f.rd(R, kCan0 + NWDAT1), 0u);
    EXPECT_EQ(f.card->can(0).object(1).mctl & (Mctl::NewDat | Mctl::MsgLst | Mctl::IntPnd), 0u);
    EXPECT_TRUE(f.card->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimCardCanReadout,
    ::testing::Values(
        ReadoutCase{
            "the firmware's readout keeps up with frames back to back", 0, {0, 0, 0, 0}, {false, false, false, false}},
        ReadoutCase{"frames spaced out", 0, {0, 100, 1000}, {false, false, false}},
        // A readout of 200 µs: the second frame ends 47 µs after the first, the third long after.
        ReadoutCase{"a frame on one not yet read is marked, the next after the readout is not",
                    200'000,
                    {0, 0, 1000},
                    {false, true, false}},
        ReadoutCase{"each frame before the readout is marked", 200'000, {0, 0, 0}, {false, true, true}},
        // A readout of 60 µs reads the first frame 107 µs after it was sent: the second ends 1 µs
        // after that, or 1 µs before.
        ReadoutCase{"a frame that ends just after the readout is not marked", 60'000, {0, 61}, {false, false}},
        ReadoutCase{"a frame that ends just before the readout is", 60'000, {0, 59}, {false, true}}),
    [](const ::testing::TestParamInfo<ReadoutCase>& info) { return "Case" + std::to_string(info.index); });

// Eight controllers (the most a card has; without FlexRay controllers, so that all eight fit its
// controller window), each on a bus that carries the shortest frames back to back at 1 Mbit/s into
// a receive-all object: the firmware reads every frame out before the next arrives.
TEST(SimCardCan, TheFirmwareKeepsUpWithEightBusesAtTheirFullRate)
{
    CardDescription d =
        *HardwareDescription::parse(R"({"cards":[{"family":"pci","flexray":0,"can":8}]})")->cards.begin();
    d.images = {{1, imageTypeWord(d.flexray, d.can), d.firmwareVersion}};
    RemoteCanFrame node;
    node.periodNs = 0; // back to back
    d.canBuses.assign(d.can, CanBusDescription{1'000'000, {node}});
    CardFixture f(d);
    for (uint32_t j = 0; j < d.can; ++j) {
        startCan(f, j * kBlockSize, kBtr1M);
        receiveAll(f, j * kBlockSize);
    }
    f.records.records.clear();
    f.run(20'000'000);
    const auto frames = f.records.ofKind(10);
    // 20 ms of 47 µs frames on each bus.
    EXPECT_GE(frames.size(), 8u * 420);
    size_t lost = 0;
    for (const auto& frame : frames)
        lost += MessageLost(frame);
    EXPECT_EQ(lost, 0u);
}

TEST(SimCardCan, RemoteNodesTransmitFifoAndErrorState)
{
    CardDescription d = CardFixture::quietUsb();
    RemoteCanFrame node;
    node.frame.id = 0x18FEF100;
    node.frame.extended = true;
    node.frame.dlc = 8;
    node.periodNs = 10'000'000;
    d.canBuses = {CanBusDescription{500'000, {node}}};
    CardFixture f(d);
    const uint32_t can0 = 0x4000; // behind the one FlexRay block of a USB card
    startCan(f, can0);
    f.run(25'000'000);
    EXPECT_TRUE(f.records.records.empty()); // the stream runs only once the card was started
    f.wr(C, CardReg::ReceiveControl, CardReg::Gidx::Start);
    f.run(20'000'000);
    auto frames = f.records.ofKind(10);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][1], 0x18FEF100u | cw::CANIdentifier::Extended);
    EXPECT_EQ(frames[0][3], 0x800u);

    // The transmit FIFO sends through its object and reports it only with its acknowledge bit.
    f.wr(R, can0 + FIFO_TIMER, 400);
    f.wr(R, can0 + FIFO_ID, 0x55u << 18);
    f.wr(R, can0 + FIFO_CTRL, 1);
    f.wr(R, can0 + FIFO_DATA, 0x42);
    f.wr(R, can0 + FIFO_COMMAND, FifoCommand::Queue);
    f.wr(R, can0 + FIFO_COMMAND, FifoCommand::Queue);
    f.wr(R, can0 + FIFO_CONFIG, FifoConfig::Enable | 3);
    f.run(500'000); // the first frame goes out unreported
    f.wr(R, can0 + FIFO_CONFIG, FifoConfig::Enable | FifoConfig::TxAck | 3);
    f.run(1'000'000);
    frames = f.records.ofKind(10);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2][1], 0x55u);
    EXPECT_EQ(frames[2][3], 0x100u | cw::CANFlags::Transmitted);

    f.card->setCanErrorState(0, 130, 5, Errc::EPass | Errc::EWarn, cw::CANErrorAcknowledge);
    EXPECT_EQ(f.rd(R, can0 + ERRC), 130u | (5u << 8) | Errc::EPass | Errc::EWarn);
    const auto errors = f.records.ofKind(11);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(body(errors[0], RecordLayout::Usb)[0], uint32_t(cw::CANErrorAcknowledge));
    EXPECT_EQ(body(errors[0], RecordLayout::Usb)[1], uint32_t(cw::CANStatePassive));
    EXPECT_EQ(body(errors[0], RecordLayout::Usb)[3], 5u);
    EXPECT_EQ(body(errors[0], RecordLayout::Usb)[4], 130u);
}

class SimCardFlash : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("XDG_STATE_HOME");
        folder = std::filesystem::path(base ? base : "/tmp") / ("simcard-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

// Erase, write and read back a block of an image slot the way the USB library does, select the
// slot, and see the new version after a power cycle and in the next run.
TEST_F(SimCardFlash, EraseWriteReadBackSelectAndPowerCycle)
{
    CardDescription d = CardFixture::quietUsb();
    const uint32_t slot2 = d.slots.base(2);
    {
        CardFixture f(d, true, folder.string());
        f.card->flash().setTiming({100'000'000, 0, 0});
        EXPECT_EQ(f.rd(C, CardReg::FirmwareVersion), d.firmwareVersion);
        f.wr(C, FlashReg::Control2, FlashReg::Control::Reset);
        f.wr(C, FlashReg::Control2, 0);
        f.wr(C, FlashReg::Address2, FlashReg::kSizeQuery);
        f.wr(C, FlashReg::Address2, slot2);
        f.wr(C, FlashReg::Control2, FlashReg::Control::Erase);
        int polls = 0;
        while (f.rd(C, FlashReg::Control2) & FlashReg::Control::Erase) {
            f.run(10'000'000);
            ++polls;
        }
        EXPECT_EQ(polls, 10);

        const uint32_t block[16] = {0x0E, 0x06040000, 0xCAFE0002, 0xCAFE0003};
        for (uint32_t i = 0; i < 16; ++i)
            f.wr(C, FlashReg::WriteBlock2 + 4 * i, block[i] == 0 ? 0x1000 + i : block[i]);
        f.wr(C, FlashReg::Address2, slot2);
        f.wr(C, FlashReg::Control2, 0xF0000002);
        EXPECT_EQ(f.rd(C, FlashReg::Control2) & 7, 0u);
        f.wr(C, FlashReg::Address2, slot2);
        f.wr(C, FlashReg::Control2, 0xF0000001);
        EXPECT_EQ(f.rd(C, FlashReg::ReadBlock2 + 4), 0x06040000u);
        EXPECT_EQ(f.rd(C, FlashReg::ReadBlock2 + 60), 0x100Fu);

        f.wr(C, ImageReg::Select, 2);
        f.wr(C, ImageReg::Latch, 1);
        EXPECT_EQ(f.rd(C, ImageReg::Current), 1u);
        EXPECT_EQ(f.rd(C, ImageReg::VersionBase + 2 * 32), 0x06040000u);
        f.card->powerCycle();
        EXPECT_EQ(f.rd(C, CardReg::FirmwareVersion), 0x06040000u);
        EXPECT_EQ(f.rd(C, ImageReg::Current), 2u);
        EXPECT_EQ(f.rd(C, ImageReg::Mode), 1u);
        f.wr(C, CardReg::UserCardId, 0x1234);
    }
    CardFixture again(d, true, folder.string());
    EXPECT_EQ(again.rd(C, CardReg::FirmwareVersion), 0x06040000u);
    EXPECT_EQ(again.rd(C, CardReg::UserCardId), 0x1234u);
    EXPECT_EQ(again.card->flash().readWord(slot2 + 8), 0xCAFE0002u);
}

// A card's state is in its files once the card has taken it, whenever its host ends afterwards:
// the host here ends at once (as a kill or a crash ends one), never destroying its card. The file
// of the selection and the user card id is replaced whole: a host that dies inside its write leaves
// the one before.
TEST_F(SimCardFlash, WhatTheCardTookIsInItsFilesWhenItsHostEndsWithoutAWord)
{
    const CardDescription d = CardFixture::quietPci();
    const uint32_t slot2 = d.slots.base(2);
    EXPECT_EXIT(
        {
            CardFixture f(d, true, folder.string());
            for (uint32_t i = 0; i < 16; ++i)
                f.wr(C, FlashReg::WriteBlock2 + 4 * i, 0xCAFE0000 + i);
            f.wr(C, FlashReg::Address2, slot2);
            f.wr(C, FlashReg::Control2, 0xF0000002);
            f.wr(C, ImageReg::Select, 2);
            f.wr(C, CardReg::UserCardId, 0x1234);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    {
        CardFixture again(d, true, folder.string());
        EXPECT_EQ(again.card->flash().readWord(slot2 + 60), 0xCAFE000Fu);
        EXPECT_EQ(again.card->imageTable().selectedSlot(), 2u);
        EXPECT_EQ(again.rd(C, CardReg::UserCardId), 0x1234u);
    }

    EXPECT_EXIT(
        {
            CardFixture f(d, true, folder.string());
            statefile::setWriteHook([](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
                (void)::pwrite(fd, data, size / 2, std::max<off_t>(offset, 0));
                std::_Exit(3);
            });
            f.wr(C, CardReg::UserCardId, 0x5678);
        },
        ::testing::ExitedWithCode(3), "");
    CardFixture third(d, true, folder.string());
    EXPECT_EQ(third.rd(C, CardReg::UserCardId), 0x1234u);
    EXPECT_EQ(third.card->imageTable().selectedSlot(), 2u);
}

// What the image table's slot and flag report: the USB card the image it runs ("current image",
// "firmware mode"), the PMC II card the slot it starts from at the next power-up ("selected slot",
// "selection flag"), as soon as the selection is written. Either card starts the selected image
// at a power cycle only, and its factory image when the selected slot holds none (no header).
struct ReportCase {
    const char* what;
    CardDescription (*description)();
    bool reportsSelection;
};

TEST_F(SimCardFlash, TheImageTableReportsTheRunningOrTheSelectedSlotAndAPowerCycleStartsTheSelection)
{
    constexpr uint32_t kFactory = 0x00060100, kSlot1 = 0x00060300, kSlot2 = 0x00060402;
    const ReportCase cases[] = {
        {"USB", &CardFixture::quietUsb, false},
        {"PMC II", &CardFixture::quietPci, true},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        CardDescription d = c.description();
        const uint32_t type = imageTypeWord(d.flexray, d.can);
        d.images = {{0, type, kFactory}, {1, type, kSlot1}};
        d.bootSlot = 1;
        CardFixture f(d, true, folder.string());
        const auto latched = [&](uint32_t offset) {
            f.wr(C, ImageReg::Latch, 1);
            f.run(kImageLatchNs);
            return f.rd(C, offset);
        };
        EXPECT_EQ(f.rd(C, CardReg::FirmwareVersion), kSlot1);
        EXPECT_EQ(latched(ImageReg::Current), 1u);
        EXPECT_EQ(f.rd(C, ImageReg::Mode), 1u);

        f.card->flash().programWord(d.slots.base(2) + kImageTypeOffset, type);
        f.card->flash().programWord(d.slots.base(2) + kImageVersionOffset, kSlot2);
        f.wr(C, ImageReg::Select, 2);
        EXPECT_EQ(latched(ImageReg::Current), c.reportsSelection ? 2u : 1u);
        EXPECT_EQ(f.rd(C, ImageReg::Mode), 1u);
        EXPECT_EQ(f.rd(C, CardReg::FirmwareVersion), kSlot1) << "runs on until it is switched off";

        f.card->powerCycle();
        EXPECT_EQ(f.rd(C, CardReg::FirmwareVersion), kSlot2);
        EXPECT_EQ(latched(ImageReg::Current), 2u);

        // The selected slot without an image's header (erased; written but for its first block, as
        // a write cut short leaves it; its version word without its type word): the next start
        // falls back to the factory image.
        const uint32_t base = d.slots.base(2);
        const std::pair<const char*, std::function<void(Flash&)>> headerless[] = {
            {"erased", [](Flash&) {}},
            {"all but the first block",
             [&](Flash& flash) {
                 for (uint32_t at = base + 64; at < base + 0x1000; at += 4)
                     flash.programWord(at, at);
             }},
            {"a version word without a type word",
             [&](Flash& flash) { flash.programWord(base + kImageVersionOffset, kSlot2); }},
        };
        for (const auto& [what, write] : headerless) {
            SCOPED_TRACE(what);
            for (uint32_t sector = base; sector < d.slots.base(3); sector += 0x20000)
                f.card->flash().eraseSector(sector);
            write(f.card->flash());
            f.card->powerCycle();
            EXPECT_EQ(f.rd(C, CardReg::FirmwareVersion), kFactory);
            EXPECT_EQ(latched(ImageReg::Current), c.reportsSelection ? 2u : 0u);
            EXPECT_EQ(f.rd(C, ImageReg::Mode), c.reportsSelection ? 1u : 0u);
        }

        f.wr(C, ImageReg::Select, 0);
        EXPECT_EQ(latched(ImageReg::Current), 0u);
        EXPECT_EQ(f.rd(C, ImageReg::Mode), 0u);
    }
}

TEST(SimCardHooks, ScriptedReadsFailuresRemovalAndCardRecords)
{
    CardFixture f(CardFixture::quietCardbus()); // the software pulse is a Cardbus register
    f.card->scriptReads(R, BoschERay::CCSV, {4});
    EXPECT_EQ(f.rd(R, BoschERay::CCSV), 4u);
    EXPECT_EQ(f.rd(R, BoschERay::CCSV), 0u);

    f.card->failAccessAt(2);
    uint32_t value = 0;
    EXPECT_TRUE(f.card->read(C, CardReg::FirmwareVersion, value));
    EXPECT_FALSE(f.card->read(C, CardReg::FirmwareVersion, value));
    EXPECT_TRUE(f.card->write(C, CardReg::UserCardId, 7));

    f.wr(C, CardReg::Strobes, CardReg::Strobe::TimeStampReset);
    EXPECT_EQ(f.rd(C, CardReg::TimeStamp), 0u);
    f.run(2500);
    EXPECT_EQ(f.rd(C, CardReg::TimeStamp), 3u) << "2.5 µs and the 0.5 µs of the read itself";

    // A software pulse gives a trigger record with the host time; notifications come by period.
    f.wr(C, CardReg::HostTimeLow, 0x89ABCDEF);
    f.wr(C, CardReg::HostTimeHigh, 0x01234567);
    f.wr(C, CardReg::TriggerControl, CardReg::Trigger::SoftwarePulse);
    f.wr(C, CardReg::Notification, CardReg::NotificationBits::Enable | 2);
    f.run(4'500'000);
    const auto triggers = f.records.ofKind(9);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(body(triggers[0], RecordLayout::PciV1),
              (std::vector<uint32_t>{8, triggers[0][4], 1, 0, 0x89ABCDEF, 0x01234567, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.records.ofKind(8).size(), 2u);

    const uint32_t raw[] = {12, 1, 2, 3};
    f.card->injectRawRecord(raw);
    EXPECT_EQ(f.records.records.back(), (std::vector<uint32_t>{12, 1, 2, 3}));

    f.card->setRemoved(true);
    EXPECT_EQ(f.rd(C, CardReg::FirmwareVersion), 0xFFFFFFFFu);
    f.wr(C, CardReg::UserCardId, 9);
    const size_t before = f.records.records.size();
    f.run(10'000'000);
    EXPECT_EQ(f.records.records.size(), before);
    f.card->setRemoved(false);
    EXPECT_EQ(f.rd(C, CardReg::UserCardId), 7u);
    f.card->raiseCause1(1u << 28);
    EXPECT_TRUE(f.card->interruptAsserted());
    f.card->setStandby(true);
    EXPECT_FALSE(f.card->interruptAsserted());
}

TEST(SimCardLayout, ControllerWindowAndCardWindowBounds)
{
    CardFixture f(CardFixture::quietUsb());
    EXPECT_EQ(f.rd(C, CardReg::Counts2), 0x131u); // one FlexRay, three CAN, self-sync
    EXPECT_EQ(f.rd(R, 0x4000 + CTL), Ctl::Init);  // CAN 0
    EXPECT_EQ(f.rd(R, 0x8000 + CTL), Ctl::Init);  // CAN 2
    EXPECT_EQ(f.rd(R, 0xA000 + CTL), 0u);         // nothing behind the last controller
    EXPECT_EQ(f.rd(C, 0x1000), 0xFFFFFFFFu);
    // The self-synchronisation E-Ray answers at +0x800 of the FlexRay block.
    f.wr(R, 0x800 + BoschERay::SUCC1, 0x0C401001);
    EXPECT_EQ(f.rd(R, 0x800 + BoschERay::CCSV) & 0x3F, 0x0Fu);
    EXPECT_EQ(f.rd(R, BoschERay::CCSV) & 0x3F, 0x00u);
}

} // namespace
} // namespace sim
