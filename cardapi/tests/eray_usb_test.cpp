/*
 * Drives the USB form of the E-Ray controller against a simulated card and checks the register
 * traffic it causes, often down to the exact order. The fixture joins the controller to a shared
 * card state and to a FakeCard that answers the restart of the receive path. Accesses records what
 * an action reads and writes, Script feeds prepared read values to force busy or stuck conditions,
 * and Peek looks at the card without going through the controller. Monitoring tests that get past
 * the argument checks call Configure first, because a start is accepted in the config state only.
 */
#include "cardapi/controllers/CCFlexRayUSB_BoschERay.h"
#include "cardapi/cards/tvUSBIo.h"
#include "cardapi/controllers/ERayMsgBufHeader.h"
#include "cardapi/tests/SimERayFixture.h"
#include "cardapi/tests/UsbTestSupport.h"
#include "protocol/ERayRegisters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using BoschERay::CCFlexRayUSB_BoschERay;
using testing::HasSubstr;
using tvb::MessageBufferManagerItem;

namespace {

constexpr const char* kCard = "320022";

// The card side of a first start: records that it ran and answers as scripted.
class FakeCard : public tvb::CardBaseUSB {
public:
    tvb::ReceivePathRestart RestartReceivePath() override
    {
        ++restarts;
        tvb::ReceivePathRestart r;
        r.notificationWasOn = notification != 0;
        if (result != 0) {
            r.failedStep = 2;
            r.failureText = "Couldn't stop USB receive thread.";
            r.error = result;
        }
        return r;
    }
    int restarts = 0;
    uint32_t notification = 0;
    tvErrorValue result = 0;
};

struct Access {
    uint32_t offset;
    uint32_t value;
    bool write;
    bool operator==(const Access&) const = default;
};

class ERayUsb : public tvtest::UsbCardFixture {
protected:
    ERayUsb() : UsbCardFixture(kCard)
    {
        OpenChannels();
        controller = std::make_unique<CCFlexRayUSB_BoschERay>(&state);
        controller->SetUSBContext(reinterpret_cast<uint64_t>(config_));
        controller->SetCard(&card);
    }
    // The controller's destructor still writes registers, so it has to run while the card state,
    // the FakeCard and the channels of the base fixture exist.
    ~ERayUsb() override { controller.reset(); }

    // The controller-window accesses of an action, card registers at offset | 0x80000000.
    template <typename Fn>
    std::vector<Access> Accesses(Fn&& action)
    {
        tvtest::WithCard(kCard, [](sim::SimCard& c) {
            c.clearAccessLog();
            c.enableAccessLog(true);
        });
        action();
        std::vector<Access> out;
        tvtest::WithCard(kCard, [&](sim::SimCard& c) {
            for (const sim::RegisterAccess& a : c.accessLog())
                out.push_back({a.space == sim::Space::Card ? a.offset | 0x80000000u : a.offset, a.value, a.write});
            c.enableAccessLog(false);
        });
        return out;
    }
    static size_t Count(const std::vector<Access>& log, uint32_t offset, bool write)
    {
        return size_t(std::count_if(log.begin(), log.end(),
                                    [&](const Access& a) { return a.offset == offset && a.write == write; }));
    }
    // Each value answers one read of the offset, in the given order, in place of the simulated
    // register. Tests pick the number of values to match the reads they expect.
    void Script(uint32_t offset, std::vector<uint32_t> values)
    {
        tvtest::WithCard(kCard, [&](sim::SimCard& c) { c.scriptReads(sim::Space::Controllers, offset, values); });
    }
    uint32_t Peek(sim::Space space, uint32_t offset)
    {
        uint32_t v = 0;
        tvtest::WithCard(kCard, [&](sim::SimCard& c) { v = c.read(space, offset); });
        return v;
    }
    tvtest::LogCapture Capture() { return tvtest::LogCapture(controller->GetTracer(), tv::LevelError); }

    // The number is that of the message buffer, while BufferId is 7 for every item so that a test
    // can find it again in the shadow. The configured payload length of 8 is independent of the
    // length handed to Transmit.
    static MessageBufferManagerItem TxItem(uint32_t number, uint32_t frameId, bool sync, bool startup)
    {
        MessageBufferManagerItem item{};
        item.BufferId = 7;
        item.Index = number;
        item.DataPointer = 0x200;
        item.BufferCount = 1;
        item.Config = tvb::MakeTxMsgBufCfg();
        tvb::SetMsgBufField(item.Config, tvb::MsgBufTx::FrameId, frameId);
        tvb::SetMsgBufField(item.Config, tvb::MsgBufTx::PayloadLength, 8);
        tvb::SetMsgBufField(item.Config, tvb::MsgBufTx::SyncFrameIndicator, sync);
        tvb::SetMsgBufField(item.Config, tvb::MsgBufTx::StartupFrameIndicator, startup);
        tvb::SetMsgBufField(item.Config, tvb::MsgBufTx::TxAcknowledgeEnable, 1);
        return item;
    }

    tvb::USBCardState state;
    FakeCard card;
    std::unique_ptr<CCFlexRayUSB_BoschERay> controller;
};

TEST_F(ERayUsb, TransmitWritesThePayloadAsOneBlockThenTheCommand)
{
    std::vector<uint16_t> payload(127, 0xA5A5);
    MessageBufferManagerItem item = TxItem(9, 5, false, false);
    const auto log = Accesses([&] { ASSERT_EQ(controller->Transmit(0, item, payload.data(), 127), 0u); });
    // One busy check, 64 payload words and two command writes. 127 halfwords are 254 bytes, or
    // 63.5 words, which rounds up to 64. A shorter log must stop the test here, since the lines
    // below index into it.
    ASSERT_EQ(log.size(), 1u + 64u + 2u);
    EXPECT_EQ(log[0], (Access{BoschERay::IBCR, log[0].value, false}));
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(log[1 + i].offset, 0x400u + 4 * i);
    EXPECT_EQ(log[63].value, 0xA5A5A5A5u);
    EXPECT_EQ(log[64].value, 0x0000A5A5u); // 254 bytes rounded up, the tail zero
    EXPECT_EQ(log[65], (Access{BoschERay::IBCM, 6, true}));
    // The buffer number goes to IBCR last because that write starts the transfer, and IBCM has to
    // say by then what to transfer.
    EXPECT_EQ(log[66], (Access{BoschERay::IBCR, 9, true}));
}

TEST_F(ERayUsb, TransmitRefusals)
{
    std::vector<uint16_t> payload(128, 1);
    auto capture = Capture();
    // Payload length 128 is one above the limit of 127, buffer number 128 lies beyond the last
    // buffer, and self-sync refuses buffer 2. These checks run before the card is touched, hence
    // the empty log.
    EXPECT_TRUE(
        Accesses([&] {
            EXPECT_EQ(controller->Transmit(0, TxItem(1, 5, false, false), payload.data(), 128), tv::MakeError(102));
            EXPECT_EQ(controller->Transmit(0, TxItem(128, 5, false, false), payload.data(), 1), tv::MakeError(102));
            EXPECT_EQ(controller->TransmitSelfSync(TxItem(2, 5, false, false), payload.data(), 1), tv::MakeError(102));
        }).empty());
    EXPECT_EQ(capture->Count("[CCFlexRayUSB_BoschERay::Transmit] Payload length exceeds maximum (tvPayloadMaximum)."),
              1u);
    EXPECT_EQ(capture->Count("Invalid message buffer configuration (MsgBuf-Number)."), 2u);

    // Bit 15 of IBCR reports a busy input buffer. A single busy answer ends the call with 123 and
    // nothing is written; it does not poll.
    Script(BoschERay::IBCR, {0x8000});
    const auto log = Accesses(
        [&] { EXPECT_EQ(controller->Transmit(0, TxItem(1, 5, false, false), payload.data(), 4), tv::MakeError(123)); });
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(capture->Count("Couldn't set new data (MSG_BUF_BUSY)."), 1u);
}

TEST_F(ERayUsb, TransmitSelfSyncUsesTheSecondERay)
{
    const uint16_t payload[2] = {1, 2};
    const auto log =
        Accesses([&] { ASSERT_EQ(controller->TransmitSelfSync(TxItem(1, 5, true, true), payload, 2), 0u); });
    ASSERT_EQ(log.size(), 4u);
    // The second E-Ray's registers sit 0x800 above the first's, so the payload starts at 0xC00
    // instead of 0x400. The halfwords 1 and 2 are packed low half first into 0x00020001.
    EXPECT_EQ(log[0].offset, 0xD14u);
    EXPECT_EQ(log[1], (Access{0xC00, 0x00020001, true}));
    EXPECT_EQ(log[2], (Access{0xD10, 6, true}));
    EXPECT_EQ(log[3], (Access{0xD14, 1, true}));
}

TEST_F(ERayUsb, KeySlotBufferWritesSucc1OnlyWhileNotMonitoring)
{
    // Buffer 0 with sync and startup set needs the key slot bits in SUCC1. While monitoring that
    // write is left out, but the header, its command and the acknowledge word are still written.
    for (const bool monitoring : {false, true}) {
        state.FRMonitoring = monitoring;
        const auto log = Accesses([&] { ASSERT_EQ(controller->SetCcMessageBuffer(0, TxItem(0, 3, true, true)), 0u); });
        EXPECT_EQ(Count(log, BoschERay::SUCC1, true), monitoring ? 0u : 1u) << monitoring;
        EXPECT_EQ(Count(log, BoschERay::WRHS1, true), 1u);
        EXPECT_EQ(Count(log, BoschERay::IBCM, true), 1u);
        EXPECT_EQ(Count(log, CCFlexRayUSB_BoschERay::kAcknowledgeTable, true), 1u);
    }
    EXPECT_EQ(Peek(sim::Space::Controllers, BoschERay::SUCC1) & 0x300u, 0x300u);
    EXPECT_EQ(BoschERay::UnpackShadow(state.Buffers[0]).UserBufferId, 7u);
    EXPECT_EQ(BoschERay::UnpackShadow(state.Buffers[0]).FrameId, 3u);
    state.FRMonitoring = 0;
}

TEST_F(ERayUsb, HeaderAndAcknowledgeWordReachTheCard)
{
    MessageBufferManagerItem item = TxItem(5, 0x123, false, false);
    tvb::SetMsgBufField(item.Config, tvb::MsgBufTx::TxAcknowledgeShowPayload, 1);
    const auto header = BoschERay::MsgBufCfgToHeader(item);
    const auto log = Accesses([&] { ASSERT_EQ(controller->SetCcMessageBuffer(0, item), 0u); });
    // The order is busy check, three header words, command mask, buffer number, then the
    // acknowledge word. The table has four bytes for each buffer, so buffer 5 is at 0x1000 + 20.
    // The first value is taken from the log, since the content of the busy register does not
    // matter here.
    const std::vector<Access> expected{
        {BoschERay::IBCR, log.at(0).value, false},
        {BoschERay::WRHS1, header.words[0], true},
        {BoschERay::WRHS2, header.words[1], true},
        {BoschERay::WRHS3, header.words[2], true},
        {BoschERay::IBCM, 1, true},
        {BoschERay::IBCR, 5, true},
        {0x1000 + 4 * 5, BoschERay::AcknowledgeWord(BoschERay::UnpackShadow(state.Buffers[5])), true},
    };
    EXPECT_EQ(log, expected);
    tvtest::WithCard(kCard, [&](sim::SimCard& c) { EXPECT_EQ(c.flexray(0).descriptor(5), expected.back().value); });
    EXPECT_EQ(expected.back().value & (1u << 28), 1u << 28);
}

TEST(ERayUsbAcknowledgeWord, Table)
{
    struct Case {
        tvb::USBMsgBufShadow shadow;
        uint32_t word;
    };
    // Counting the shadow's fields from one, field 7 fills bits 0 to 10, field 4 bits 11 and 12,
    // field 5 bit 13, field 6 the bits from 14, field 9 bit 27 and field 10 bit 28. In the first
    // row field 8 is 0 and the word is 0, although the other fields used are set.
    const Case cases[] = {
        {{7, 0, 1, 3, 1, 0x7F, 0x7FF, 0, 1, 1}, 0},
        {{7, 0, 1, 1, 1, 0, 5, 1, 0, 0}, 5 | 1u << 11 | 1u << 13},
        {{7, 0, 1, 2, 1, 0x45, 0x7FF, 1, 0, 1}, 0x7FF | 2u << 11 | 1u << 13 | 0x45u << 14 | 1u << 28},
        {{7, 0, 1, 3, 0, 1, 1, 1, 1, 0}, 1 | 3u << 11 | 1u << 14 | 1u << 27},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoschERay::AcknowledgeWord(c.shadow), c.word);
}

TEST_F(ERayUsb, DataPointerLimit)
{
    MessageBufferManagerItem item = TxItem(4, 3, false, false);
    // 2048 is the highest pointer accepted. It is 0x800, one bit too wide for the eleven bits read
    // back, so they hold 0; 2049 is refused.
    item.DataPointer = 2048;
    ASSERT_EQ(controller->SetCcMessageBuffer(0, item), 0u);
    EXPECT_EQ(Peek(sim::Space::Controllers, BoschERay::WRHS3) & 0x7FF, 0u);
    item.DataPointer = 2049;
    auto capture = Capture();
    EXPECT_EQ(controller->SetCcMessageBuffer(0, item), tv::MakeError(102));
    EXPECT_EQ(capture->Count("Invalid message buffer configuration (SIZE_MESSAGE_RAM)."), 1u);
}

TEST_F(ERayUsb, OutputBufferStuckGives107AfterNinetyNineReads)
{
    tvb::MessageBufferManager* manager = controller->GetMessageBufferManager(0);
    manager->ResetToDefault();
    const uint32_t id = 1;
    ASSERT_FALSE(manager->GetItem(id).IsNone());
    // Bit 15 of OBCR means busy. There are as many busy answers as polls allowed: after the 99th
    // the controller gives up, so the count also shows that there is no hundredth read.
    Script(BoschERay::OBCR, std::vector<uint32_t>(99, 0x8000));
    auto capture = Capture();
    tvMsgBufCfg out{};
    const auto log = Accesses([&] { EXPECT_EQ(controller->GetCcMessageBuffer(0, id, &out), tv::MakeError(107)); });
    EXPECT_EQ(Count(log, BoschERay::OBCR, false), 99u);
    EXPECT_EQ(capture->Count("Couldn't read config (Output Buffer busy)."), 1u);
}

TEST_F(ERayUsb, SoftwareFilterPerChannel)
{
    ASSERT_EQ(controller->Filter(0, 3, {5, 9, 12}), 0u);
    for (uint32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(state.Filter.count[c], 3u);
        EXPECT_EQ(std::vector<uint32_t>(state.Filter.list[c], state.Filter.list[c] + 3),
                  (std::vector<uint32_t>{5, 9, 12}));
    }
    ASSERT_EQ(controller->Filter(0, 1, {}), 0u);
    EXPECT_EQ(state.Filter.count[0], 0u);
    EXPECT_EQ(state.Filter.list[0], nullptr);
    EXPECT_EQ(state.Filter.count[1], 3u);
    ASSERT_EQ(controller->Filter(0, 2, {4}), 0u);
    EXPECT_EQ(state.Filter.list[1][0], 4u);
    // 2048 ids are too many. The refusal comes before the old list is replaced, so channel B keeps
    // its single entry.
    EXPECT_EQ(controller->Filter(0, 2, std::vector<uint32_t>(2048, 1)), tv::MakeError(107));
    EXPECT_EQ(state.Filter.count[1], 1u);
}

TEST_F(ERayUsb, HardwareFilterWrites)
{
    using C = CCFlexRayUSB_BoschERay;
    struct Case {
        const char* name;
        uint32_t channel;
        std::vector<uint32_t> ids;
        bool replace;
        std::vector<Access> expected;
    };
    // Each entry is a pair of writes, first the id and then its channels. Replacing begins with id
    // 0 and channels 0. An empty list writes id 0 with channels 3, even though channel 1 was asked
    // for, and an id of 0 in the list ends it, so the 4 behind it is not written.
    const std::vector<Case> cases{
        {"empty", 1, {}, true, {{C::kAcceptId, 0, true}, {C::kAcceptChannels, 3, true}}},
        {"replace",
         2,
         {4, 6},
         true,
         {{C::kAcceptId, 0, true},
          {C::kAcceptChannels, 0, true},
          {C::kAcceptId, 4, true},
          {C::kAcceptChannels, 2, true},
          {C::kAcceptId, 6, true},
          {C::kAcceptChannels, 2, true}}},
        {"zero stops", 3, {0, 4}, false, {{C::kAcceptId, 0, true}, {C::kAcceptChannels, 3, true}}},
    };
    for (const Case& c : cases) {
        const auto log = Accesses([&] { ASSERT_EQ(controller->HardwareFilter(0, c.channel, c.ids, c.replace), 0u); });
        EXPECT_EQ(log, c.expected) << c.name;
    }
    // Without replace a single channel ORs into what the id has.
    ASSERT_EQ(controller->HardwareFilter(0, 1, {6}, false), 0u);
    tvtest::WithCard(kCard, [&](sim::SimCard& card) {
        EXPECT_TRUE(card.flexray(0).accepts(6, 1));
        EXPECT_TRUE(card.flexray(0).accepts(6, 2));
    });
}

TEST_F(ERayUsb, HardwareTransmitConfigKeepsTheOtherChannel)
{
    ASSERT_EQ(controller->HardwareTransmitConfig(0, 3, {8}, true, true), 0u);
    // The first call blocks id 8 on both channels. This one lifts the block for channel A and must
    // not disturb the one for B.
    ASSERT_EQ(controller->HardwareTransmitConfig(0, 1, {8}, false, false), 0u);
    tvtest::WithCard(kCard, [&](sim::SimCard& card) {
        EXPECT_FALSE(card.flexray(0).transmitBlocked(8, 1));
        EXPECT_TRUE(card.flexray(0).transmitBlocked(8, 2));
    });
    EXPECT_EQ(controller->HardwareTransmitConfig(0, 1, std::vector<uint32_t>(2048, 1), true, false),
              tv::MakeError(107));
}

TEST_F(ERayUsb, RegisterAccessLimits)
{
    auto capture = Capture();
    uint32_t value = 0;
    // The last word of each window is accepted: 0xFFC of 0x1000 bytes and 0xFFFC of 0x10000. The
    // next offset gives 102, as does window number 2.
    EXPECT_EQ(controller->GetBARRegister(0, 0xFFC, &value), 0u);
    EXPECT_EQ(controller->GetBARRegister(1, 0xFFFC, &value), 0u);
    EXPECT_EQ(controller->GetBARRegister(0, 0x1000, &value), tv::MakeError(102));
    EXPECT_EQ(controller->GetBARRegister(1, 0x10000, &value), tv::MakeError(102));
    EXPECT_EQ(controller->GetBARRegister(2, 0, &value), tv::MakeError(102));
    EXPECT_EQ(controller->GetBARRegister(0, 0, nullptr), tv::MakeError(101));
    EXPECT_EQ(controller->GetCcRegister(0, 0x4000, &value), tv::MakeError(102));
    EXPECT_EQ(controller->SetCcRegister(0, 0x4000, 1), tv::MakeError(102));
    EXPECT_EQ(capture->Count("[CCFlexRayUSB_BoschERay::GetBARRegister] Max size exceeded (USB_ADDR_BAR0)."), 1u);
    EXPECT_EQ(capture->Count("Max size exceeded (USB_ADDR_BAR1)."), 1u);
    EXPECT_EQ(capture->Count("Max size exceeded (USB_ADDR_BAR?)."), 1u);
    EXPECT_EQ(capture->Count("NULL pointer (pValue)."), 1u);
    EXPECT_EQ(capture->Count("Max size exceeded (USB_ADDR_BAR1 FR-CC)."), 2u);

    // PRTC1 gets its reset value 0x084C0633 with bits 2 and 3 set in addition, which makes
    // 0x084C063F.
    const auto log = Accesses([&] { EXPECT_EQ(controller->InitRegister(0), 0u); });
    EXPECT_EQ(log, (std::vector<Access>{{BoschERay::MHDC, 0, true}, {BoschERay::PRTC1, 0x084C063F, true}}));
}

TEST_F(ERayUsb, PciOnlyOperationsGive147)
{
    uint32_t a = 0, b = 0;
    // The operation itself is refused, whatever the arguments: cycle position 0, which the shared
    // register logic answers with 102, gives 147 here. The empty log shows that the card is not
    // asked.
    EXPECT_TRUE(Accesses([&] {
                    EXPECT_EQ(controller->SetTransceiverState(0, 1, 1), tv::MakeError(147));
                    EXPECT_EQ(controller->GetTransceiverState(0, &a, &b), tv::MakeError(147));
                    EXPECT_EQ(controller->GetCcTimerConfig(0, &a), tv::MakeError(147));
                    EXPECT_EQ(controller->SetCcTimerConfig(0, 0, true), tv::MakeError(147));
                    EXPECT_EQ(controller->CalculateMacrotickOffset(0, 0, 0, &a), tv::MakeError(147));
                }).empty());
}

// Monitoring start and stop.
class ERayUsbMonitoring : public ERayUsb {
protected:
    // Configures the standard cluster and moves the E-Ray from default config to config.
    void Configure()
    {
        ASSERT_EQ(controller->SetCcConfiguration(0, tvtest::StandardClusterConfiguration()), 0u);
        // Puts the CONFIG command into the low four bits of SUCC1 and keeps the rest, so the
        // configuration just written there survives.
        ASSERT_EQ(tvb::tvUSBIoModifyBar1Field(config_, {0xF, BoschERay::SUCC1}, 1, tv::usb::FlexRay, 0), 0u);
        ASSERT_EQ(Peek(sim::Space::Controllers, BoschERay::CCSV) & 0x3F, 15u);
    }
    // The CHI commands written, in order.
    static std::vector<uint32_t> Commands(const std::vector<Access>& log)
    {
        // Any SUCC1 write adds an entry, so an exact comparison of the list also rules out
        // unexpected writes to that register.
        std::vector<uint32_t> out;
        for (const Access& a : log)
            if (a.write && a.offset == BoschERay::SUCC1)
                out.push_back(a.value & 0xF);
        return out;
    }
};

TEST_F(ERayUsbMonitoring, RefusalsBeforeAnyAccess)
{
    auto capture = Capture();
    // Modes 2 and 1 do not go with the coldstart and wakeup flags, the last two arguments, and
    // give 106. Mode 4 does not exist and gives 102. Controller index 1 gives 129 for start and
    // stop alike.
    EXPECT_TRUE(Accesses([&] {
                    EXPECT_EQ(controller->MonitoringStart(0, 2, false, false, true, false), tv::MakeError(106));
                    EXPECT_EQ(controller->MonitoringStart(0, 1, false, false, false, true), tv::MakeError(106));
                    EXPECT_EQ(controller->MonitoringStart(0, 4, false, false, false, false), tv::MakeError(102));
                    EXPECT_EQ(controller->MonitoringStart(1, 0, false, false, true, true), tv::MakeError(129));
                    EXPECT_EQ(controller->MonitoringStop(1), tv::MakeError(129));
                }).empty());
    EXPECT_EQ(capture->Count("[CCFlexRayUSB_BoschERay::MonitoringStart] couldn't start the debug/debugAsynch "
                             "monitoring. Coldstart/Wakeup cannot be used."),
              2u);
    EXPECT_EQ(capture->Count("Invalid monitoring mode."), 1u);
    EXPECT_EQ(capture->Count("Invalid CC index."), 2u);
}

TEST_F(ERayUsbMonitoring, FirstStartRestartsTheReceivePathAndLaterOnesDoNot)
{
    Configure();
    card.notification = 1;
    const auto first = Accesses([&] { ASSERT_EQ(controller->MonitoringStart(0, 1, true, false, false, false), 0u); });
    EXPECT_EQ(card.restarts, 1);
    EXPECT_TRUE(controller->IsMonitoringStarted(0));
    EXPECT_EQ(Peek(sim::Space::Controllers, BoschERay::CCSV) & 0x3F, 5u);
    EXPECT_EQ(Commands(first), (std::vector<uint32_t>{11}));
    EXPECT_EQ(Count(first, 0x80000170u, true), 1u); // driver notification set again
    EXPECT_EQ(Count(first, 0x80000144u, true), 1u); // time stamp reset
    ASSERT_EQ(controller->MonitoringStop(0), 0u);
    EXPECT_FALSE(controller->IsMonitoringStarted(0));

    // A CAN controller monitors: no restart, the interrupt flags are still cleared.
    state.Can[1].monitoring = 1;
    const auto second = Accesses([&] { ASSERT_EQ(controller->MonitoringStart(0, 1, false, false, false, false), 0u); });
    EXPECT_EQ(card.restarts, 1);
    // Ones clear flags in these registers, and both writes come ahead of any other access.
    EXPECT_EQ(second.at(0), (Access{BoschERay::SIR, 0x0303FFFF, true}));
    EXPECT_EQ(second.at(1), (Access{BoschERay::EIR, 0x07070FFF, true}));
    EXPECT_EQ(Count(second, 0x80000170u, true), 0u);
    state.Can[1].monitoring = 0;
}

TEST_F(ERayUsbMonitoring, RestartFailureIsLoggedAsTheStartsOwn)
{
    Configure();
    card.result = tv::MakeError(107);
    auto capture = Capture();
    EXPECT_EQ(controller->MonitoringStart(0, 1, false, false, false, false), tv::MakeError(107));
    EXPECT_EQ(capture->Count("[CCFlexRayUSB_BoschERay::MonitoringStart] Couldn't stop USB receive thread."), 1u);
    EXPECT_FALSE(controller->IsMonitoringStarted(0));
    controller->SetCard(nullptr);
    EXPECT_EQ(controller->MonitoringStart(0, 1, false, false, false, false), tv::MakeError(99));
    EXPECT_EQ(capture->Count("Handle to USB card object is invalid."), 1u);
}

TEST_F(ERayUsbMonitoring, SynchronousStartWithoutWakeupPatternGoesStraightToRun)
{
    Configure();
    // RWP 1: no wake-up pattern, so the wake-up request is skipped.
    const uint32_t prtc1 = Peek(sim::Space::Controllers, BoschERay::PRTC1);
    // Keeps the low 26 bits and sets the field that starts at bit 26 to 1. This must happen in the
    // config state, since PRTC1 is locked once the E-Ray runs.
    ASSERT_EQ(controller->SetCcRegister(0, BoschERay::PRTC1, (prtc1 & 0x03FFFFFF) | 1u << 26), 0u);
    const auto log = Accesses([&] { ASSERT_EQ(controller->MonitoringStart(0, 0, false, false, true, true), 0u); });
    // These are READY, ALLOW_COLDSTART and RUN. A wake-up request would appear as command 3.
    EXPECT_EQ(Commands(log), (std::vector<uint32_t>{2, 9, 4}));
    EXPECT_EQ(Count(log, BoschERay::LCK, true), 2u);
    EXPECT_EQ(Count(log, 0x800000D4u, true), 1u);
    EXPECT_EQ(Peek(sim::Space::Card, 0x0D4) & 1, 0u);
}

TEST_F(ERayUsbMonitoring, StartOutsideConfigGives107)
{
    Configure();
    Script(BoschERay::CCSV, {2});
    auto capture = Capture();
    EXPECT_EQ(controller->MonitoringStart(0, 0, false, false, false, false), tv::MakeError(107));
    EXPECT_EQ(capture->Count("[CCFlexRayUSB_BoschERay::MonitoringStart] Current FR CC state isn't config state."), 1u);
    EXPECT_FALSE(controller->IsMonitoringStarted(0));
}

TEST_F(ERayUsbMonitoring, UnlockThatNeverWorksMakesFiveAttempts)
{
    Configure();
    Script(BoschERay::CCSV, std::vector<uint32_t>(6, 15)); // the state check, then every attempt's
    auto capture = Capture();
    std::vector<Access> log;
    log =
        Accesses([&] { EXPECT_EQ(controller->MonitoringStart(0, 1, false, false, false, false), tv::MakeError(107)); });
    // Each attempt repeats the unlock in full, two LCK writes and then the command, which makes 5
    // * 2 = 10 and 5. The scripted state stays at 15 whatever the E-Ray does, so no attempt counts
    // as done.
    EXPECT_EQ(Count(log, BoschERay::LCK, true), 10u);
    EXPECT_EQ(Count(log, BoschERay::SUCC1, true), 5u);
    EXPECT_EQ(capture->Count("Couldn't set READY state."), 1u);
    EXPECT_FALSE(controller->IsMonitoringStarted(0));
}

TEST_F(ERayUsbMonitoring, StopCommandsByState)
{
    Configure();
    struct Case {
        const char* name;
        std::vector<uint32_t> pocs; // step 3, then step 6
        std::vector<uint32_t> commands;
    };
    // The first state decides on READY: monitor mode, 5, goes to CONFIG directly, the others send
    // 2 first. The second state decides on repeats of CONFIG: at 15 none, from default config one,
    // from halt two, since halt leads to default config before config.
    const std::vector<Case> cases{
        {"monitor mode", {5, 15}, {1}},
        {"normal active", {2, 15}, {2, 1}},
        {"halt", {4, 4}, {2, 1, 1, 1}},
        {"default config", {2, 0}, {2, 1, 1}},
    };
    for (const Case& c : cases) {
        state.FRMonitoring = 1;
        Script(BoschERay::CCSV, c.pocs);
        const auto log = Accesses([&] { EXPECT_EQ(controller->MonitoringStop(0), 0u) << c.name; });
        EXPECT_EQ(Commands(log), c.commands) << c.name;
        EXPECT_FALSE(controller->IsMonitoringStarted(0)) << c.name;
    }
}

TEST_F(ERayUsbMonitoring, StopWithPbsyStuckSkipsBothCommands)
{
    Configure();
    state.FRMonitoring = 1;
    // Bit 7 is PBSY, and while it is set no command may be written. READY and CONFIG together use
    // up the eight reads.
    Script(BoschERay::SUCC1, std::vector<uint32_t>(8, 0x80));
    auto capture = Capture();
    std::vector<Access> log;
    log = Accesses([&] { EXPECT_EQ(controller->MonitoringStop(0), tv::MakeError(107)); });
    EXPECT_TRUE(Commands(log).empty());
    EXPECT_EQ(Count(log, BoschERay::SUCC1, false), 8u);
    EXPECT_EQ(capture->Count("Couldn't set READY state (SUCC1::PBSY Flag is set)."), 1u);
    EXPECT_EQ(capture->Count("Couldn't set CONFIG state (SUCC1::PBSY Flag is set)."), 1u);
    EXPECT_FALSE(controller->IsMonitoringStarted(0));
}

TEST_F(ERayUsbMonitoring, DestructorStopsAControllerThatNeverStarted)
{
    Configure();
    // The destructor runs the stop sequence whether or not monitoring was started. The fixture's
    // own reset later finds an empty pointer and does nothing.
    const auto log = Accesses([&] { controller.reset(); });
    EXPECT_EQ(Count(log, 0x800000D4u, true), 1u);
    EXPECT_EQ(Commands(log), (std::vector<uint32_t>{2, 1}));
}

} // namespace
