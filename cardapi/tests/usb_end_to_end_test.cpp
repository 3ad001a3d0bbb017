// End to end on a simulated USB card: a CardUSB opened and initialised over the D2XX stand-in, its
// E-Ray and D_CAN driven through the card's own controller objects, and what the buses carry read
// back through the card's Receive while the receive thread moves the card's stream into the ring.
// The card's clock is virtual: the tests move it, then wait for the receive thread's rounds.
#include "cardapi/cards/CardUSB.h"
#include "cardapi/controllers/CANRecords.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/controllers/MessageBufferManager.h"
#include "cardapi/controllers/MsgBufCfg.h"
#include "cardapi/core/Error.h"
#include "cardapi/tests/SimERayFixture.h"
#include "cardapi/tests/UsbTestSupport.h"
#include "protocol/CardWordFormat.h"
#include "sim/card/RecordEncoder.h"
#include "sim/usb/SimUsbCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tvb;
using tv::MakeError;
namespace cw = tv::cardword;

namespace {

constexpr const char* kCard = "350301";
constexpr uint32_t kPartnerFrameId = 10;
constexpr uint8_t kPartnerPayload = 0x5A;
constexpr uint32_t kOwnFrameId = 20;
constexpr uint32_t kCanPartnerId = 0x120;

// The error's text, for failure messages.
std::string Text(tvErrorValue error)
{
    char* text = nullptr;
    if (tv::Error::Instance().GetText(error, &text) != 0)
        return "code " + std::to_string(tv::ErrorCode(error));
    std::string out = text;
    tv::FreeBlock(text);
    return out;
}

std::string Prefix(const std::string& serial)
{
    return std::string(14 - serial.size(), '0') + serial;
}

// The card runs its application image; two coldstart nodes keep the standard cluster running and a
// third sends in slot 10 on channel A; on CAN bus 0 one node sends 0x120 every 20 ms and another
// only acknowledges.
std::string Hardware()
{
    return std::string(R"({"cards":[{"family":"usb","serial":")") + kCard
         + R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}],)"
         + R"("flexrayBuses":[{"frames":[{"id":1,"sync":true,"startup":true},{"id":2,"sync":true,"startup":true},)"
         + R"({"id":)" + std::to_string(kPartnerFrameId) + R"(,"channels":"A","pattern":{"constant":)"
         + std::to_string(kPartnerPayload) + R"(}}]}],)" + R"("canBuses":[{"silentNodes":1,"frames":[{"id":)"
         + std::to_string(kCanPartnerId) + R"(,"periodUs":20000,"dlc":4,"pattern":{"constant":7}}]}]}]})";
}

// Copies of what one or more Receive calls returned.
struct Received {
    struct Frame {
        tvFlexRayFrame record;
        std::vector<uint8_t> data;
    };
    std::vector<Frame> frames;
    std::vector<tvTxAcknowledgePacket> acknowledges;
    std::vector<tvCANPacket> can;
    std::vector<tvInfoPacket> info;
    size_t packets = 0;

    void Take(const tvPacket* list)
    {
        for (const tvPacket* p = list; p; p = p->next) {
            ++packets;
            switch (p->type) {
            case tvPacketTypeFlexRay: {
                const auto* f = static_cast<const tvFlexRayFrame*>(p->payload);
                const uint32_t bytes = 2 * ((f->header >> 16) & 0x7F);
                frames.push_back(
                    {*f, f->data ? std::vector<uint8_t>(f->data, f->data + bytes) : std::vector<uint8_t>{}});
                frames.back().record.data = nullptr;
                break;
            }
            case tvPacketTypeTxAcknowledge:
                acknowledges.push_back(*static_cast<const tvTxAcknowledgePacket*>(p->payload));
                acknowledges.back().data = nullptr;
                break;
            case tvPacketTypeCAN:
                can.push_back(*static_cast<const tvCANPacket*>(p->payload));
                break;
            case tvPacketTypeInfo:
                info.push_back(*static_cast<const tvInfoPacket*>(p->payload));
                break;
            default:
                break;
            }
        }
    }
    size_t FramesWithId(uint32_t id) const
    {
        return size_t(std::count_if(frames.begin(), frames.end(), [&](const Frame& f) {
            return (f.record.header & cw::FrameHeader::FrameId) == id;
        }));
    }
    std::vector<tvCANPacket> CanWithId(uint32_t id) const
    {
        std::vector<tvCANPacket> out;
        for (const tvCANPacket& p : can)
            if ((p.identifier & 0x1FFFFFFF) == id)
                out.push_back(p);
        return out;
    }
};

class UsbEndToEnd : public ::testing::Test {
protected:
    UsbEndToEnd()
    {
        EXPECT_TRUE(tvSimUsbSetHardware(Hardware().c_str(), 0));
        EXPECT_TRUE(tvSimUsbUseVirtualClock(1'000'000'000));
    }
    ~UsbEndToEnd() override { card.Close(); }

    void SetUp() override
    {
        ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
        ASSERT_EQ(card.Init(), 0u);
        ASSERT_NE(card.GetFlexRayController(), nullptr);
        ASSERT_NE(card.GetCANController(), nullptr);
    }

    CCFlexRay& FlexRay() { return *card.GetFlexRayController(); }
    CCCAN& Can() { return *card.GetCANController(); }

    // Moves the card's clock on by `ms` in steps of one millisecond, waits for two rounds of the
    // receive thread, which take what the card sent, and decodes the ring.
    Received Run(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i)
            tvSimUsbAdvanceClock(1'000'000);
        Received out;
        Drain(out);
        return out;
    }
    void Drain(Received& into)
    {
        EXPECT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 2, 10'000));
        for (;;) {
            tvPacket* list = nullptr;
            ASSERT_EQ(card.Receive(&list), 0u);
            if (!list)
                return;
            into.Take(list);
            tv::FreeBlock(list);
        }
    }
    // Runs the card until `done` holds for what arrived, at most `ms` milliseconds of card time.
    Received RunUntil(uint32_t ms, const std::function<bool(const Received&)>& done)
    {
        Received all;
        for (uint32_t spent = 0; spent < ms && !done(all); spent += 5) {
            for (int i = 0; i < 5; ++i)
                tvSimUsbAdvanceClock(1'000'000);
            Drain(all);
        }
        return all;
    }
    uint32_t Pocs()
    {
        uint32_t value = 0;
        tvtest::WithCard(kCard, [&](sim::SimCard& model) { value = model.read(sim::Space::Controllers, 0x100); });
        return value & 0x3F;
    }

    // What the card layer does when it lays the manager's buffers out: the key-slot bits reset, the
    // message RAM layout, then every configured buffer.
    void WriteBuffers()
    {
        MessageBufferManager& manager = *FlexRay().GetMessageBufferManager(0);
        ASSERT_EQ(FlexRay().ResetMsgBufSyncStartup(0), 0u);
        uint32_t fifo = 0, statics = 0, dynamics = 0;
        manager.GetUsage(fifo, statics, dynamics);
        ASSERT_EQ(FlexRay().WriteMsgBufLayout(0, fifo, statics, dynamics), 0u);
        for (const uint32_t id : manager.GetAllItems())
            ASSERT_EQ(FlexRay().SetCcMessageBuffer(0, manager.GetItem(id)), 0u) << id;
    }
    static tvMsgBufCfg TxBuffer()
    {
        tvMsgBufCfg cfg = MakeTxMsgBufCfg();
        cfg.ChannelFilter = tvChannelBoth;
        cfg.CycleCounterFilter = 1; // every cycle
        SetMsgBufField(cfg, MsgBufTx::FrameId, kOwnFrameId);
        SetMsgBufField(cfg, MsgBufTx::PayloadLength, sim::kStandardFlexRayCluster.payloadLengthStatic);
        SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, sim::kStandardFlexRayCluster.payloadLengthStatic);
        SetMsgBufField(cfg, MsgBufTx::TransmissionMode, tvMsgBufTxSingleShot);
        SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeEnable, 1);
        SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeShowPayload, 1);
        return cfg;
    }
    static tvCANCcConfiguration Timing125k()
    {
        tvCANCcConfiguration c{};
        c.BaudRatePrescaler = 7;
        c.SyncJumpWidth = 1;
        c.TimeSegment1 = 12;
        c.TimeSegment2 = 1;
        return c;
    }

    CardUSB card{CardDescriptor{0, kCardTypeUSB, 1, 3, 1, 0, {}}};
};

TEST_F(UsbEndToEnd, FlexRayPartnerFramesAndOwnAcknowledgesComeOutOfReceive)
{
    ASSERT_EQ(FlexRay().SetCcConfiguration(0, tvtest::StandardClusterConfiguration()), 0u);
    MessageBufferManager& manager = *FlexRay().GetMessageBufferManager(0);
    manager.ResetToDefault();
    uint32_t txId = 0;
    const tvErrorValue added = manager.Add(TxBuffer(), txId, 0);
    ASSERT_EQ(added, 0u) << Text(added);
    const MessageBufferManagerItem tx = manager.GetItem(txId);
    ASSERT_NE(tx.BufferId, tx.Index) << "the acknowledge must show the user's id, not the buffer number";
    WriteBuffers();

    // A record the card sent before the start is dropped with the ring the start restarts.
    sim::RecordEncoder encoder(sim::RecordLayout::Usb);
    const auto stale = encoder.encode(sim::InfoRecord{63, 0xDEAD, 0, 0, 0});
    tvtest::WithCard(kCard, [&](sim::SimCard& model) { model.injectRawRecord(stale); });
    ASSERT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 2, 10'000));
    ASSERT_GE(card.GetRing()->Available(), 4 * stale.size()) << "the record waits in the ring";

    ASSERT_EQ(Pocs(), 15u);
    ASSERT_EQ(FlexRay().MonitoringStart(0, 0, true, false, false, false), 0u);
    EXPECT_TRUE(card.IsMonitoringStarted(0, 0));
    EXPECT_TRUE(card.IsReceiveThreadRunning());

    Received got = RunUntil(500, [](const Received& r) { return r.FramesWithId(kPartnerFrameId) >= 3; });
    ASSERT_GE(got.FramesWithId(kPartnerFrameId), 3u) << got.packets << " packets";
    EXPECT_EQ(Pocs(), 2u) << "the E-Ray integrated into the running cluster";
    for (const auto& f : got.frames) {
        if ((f.record.header & cw::FrameHeader::FrameId) != kPartnerFrameId)
            continue;
        EXPECT_EQ(f.record.channel & cw::Channel::Mask, cw::Channel::A);
        EXPECT_EQ(f.record.slotStatus & cw::SlotStatus::ValidFrame, cw::SlotStatus::ValidFrame);
        EXPECT_EQ(f.record.controllerIndex, 0u);
        ASSERT_EQ(f.data.size(), 2u * sim::kStandardFlexRayCluster.payloadLengthStatic);
        EXPECT_TRUE(std::all_of(f.data.begin(), f.data.end(), [](uint8_t b) { return b == kPartnerPayload; }));
    }
    EXPECT_TRUE(
        std::none_of(got.info.begin(), got.info.end(), [](const tvInfoPacket& i) { return i.timeStamp == 0xDEAD; }));
    EXPECT_TRUE(got.acknowledges.empty());

    // The own frame goes out once on both channels; each acknowledge carries the user's buffer id.
    std::vector<uint16_t> payload(sim::kStandardFlexRayCluster.payloadLengthStatic);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint16_t(0x1100 + i);
    ASSERT_EQ(FlexRay().Transmit(0, tx, payload.data(), uint8_t(payload.size())), 0u);
    got = RunUntil(100, [](const Received& r) { return r.acknowledges.size() >= 2; });
    ASSERT_EQ(got.acknowledges.size(), 2u);
    uint32_t channels = 0;
    for (const tvTxAcknowledgePacket& a : got.acknowledges) {
        EXPECT_EQ(a.bufferId, tx.BufferId);
        EXPECT_EQ(a.header & cw::TxAckHeader::FrameId, kOwnFrameId);
        EXPECT_EQ(a.controllerIndex, uint32_t(cw::TxAckRegularBuffer));
        channels |= a.channel;
    }
    EXPECT_EQ(channels, 3u);
    got = Run(50);
    EXPECT_TRUE(got.acknowledges.empty()) << "a single-shot buffer sends once";

    // Stopped, the controller is back in config and nothing more arrives; started again, the card
    // restarts its stream and the partner's frames come again.
    ASSERT_EQ(FlexRay().MonitoringStop(0), 0u);
    EXPECT_EQ(Pocs(), 15u);
    EXPECT_FALSE(card.IsMonitoringStarted(0, 0));
    Run(20);
    got = Run(50);
    EXPECT_EQ(got.FramesWithId(kPartnerFrameId), 0u);
    ASSERT_EQ(FlexRay().MonitoringStart(0, 0, false, false, false, false), 0u);
    got = RunUntil(500, [](const Received& r) { return r.FramesWithId(kPartnerFrameId) >= 1; });
    EXPECT_GE(got.FramesWithId(kPartnerFrameId), 1u);
    ASSERT_EQ(FlexRay().MonitoringStop(0), 0u);
}

TEST_F(UsbEndToEnd, CanFramesOfTheBusAndOwnTransmissionsComeOutOfReceive)
{
    ASSERT_EQ(Can().SetCcConfiguration(0, Timing125k()), 0u);
    tvCANMsgBufCfg tx{};
    tx.Type = tvCANMsgBufTx;
    SetCANField(tx, CANTx::Id, 0x321);
    SetCANField(tx, CANTx::Dlc, 8);
    ASSERT_EQ(Can().SetMessageBuffer(0, 1, tx, true), 0u);
    ASSERT_EQ(Can().MonitoringStart(0, true, 0), 0u);
    EXPECT_TRUE(card.IsMonitoringStarted(1, 0));

    Received got = RunUntil(200, [](const Received& r) { return r.CanWithId(kCanPartnerId).size() >= 2; });
    const auto partner = got.CanWithId(kCanPartnerId);
    ASSERT_GE(partner.size(), 2u);
    for (const tvCANPacket& p : partner) {
        EXPECT_EQ((p.flags & cw::CANFlags::DataLengthCode) >> cw::CANFlags::DataLengthCodeShift, 4u);
        EXPECT_EQ(p.flags & cw::CANFlags::Transmitted, 0u);
        EXPECT_EQ(p.controllerIndex, 0u);
        EXPECT_EQ(std::vector<uint8_t>(p.data, p.data + 4), std::vector<uint8_t>(4, 7));
    }

    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Can().Transmit(0, 1, data, true, false), 0u);
    got = RunUntil(100, [](const Received& r) { return !r.CanWithId(0x321).empty(); });
    const auto own = got.CanWithId(0x321);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].flags & cw::CANFlags::Transmitted, cw::CANFlags::Transmitted);
    EXPECT_EQ(std::vector<uint8_t>(own[0].data, own[0].data + 8), std::vector<uint8_t>(data, data + 8));

    // The transmit FIFO sends its queue through object 5, one frame per interval (microseconds),
    // and reports what it sent (flag bit 1).
    ASSERT_EQ(Can().SetTxFifoConfiguration(0, {5, 1600, 2, {}}), 0u);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(Can().TxFifoTransmit(0, 0x10 + i, false, data, 8), 0u);
    got = RunUntil(100, [](const Received& r) { return !r.CanWithId(0x12).empty(); });
    std::vector<tvCANPacket> fifo;
    for (const tvCANPacket& p : got.can)
        if ((p.flags & cw::CANFlags::Transmitted) != 0)
            fifo.push_back(p);
    ASSERT_EQ(fifo.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fifo[i].identifier & 0x7FF, 0x10 + i);
        if (i > 0) {
            EXPECT_GE(fifo[i].timeStamp - fifo[i - 1].timeStamp, 1600u);
        }
    }

    // Stopped, the controller leaves the bus; started again with no controller of the card
    // monitoring, it restarts the stream, and the bus is seen again through it.
    ASSERT_EQ(Can().MonitoringStop(0), 0u);
    EXPECT_FALSE(card.IsMonitoringStarted(1, 0));
    Run(30);
    got = Run(60);
    EXPECT_TRUE(got.CanWithId(kCanPartnerId).empty());
    ASSERT_EQ(Can().MonitoringStart(0, false, 0), 0u);
    got = RunUntil(200, [](const Received& r) { return !r.CanWithId(kCanPartnerId).empty(); });
    EXPECT_FALSE(got.CanWithId(kCanPartnerId).empty());
    ASSERT_EQ(Can().MonitoringStop(0), 0u);
}

// The card's buffer overflows while the host takes nothing in (the host queue full): the card drops
// records and marks the gap. The list shows the records the card took, the card's overflow packet
// (an error packet of type 1, TarvicOverflow) with the number it dropped, then the records after.
// The records are numbered notifications the test puts into the card's stream.
TEST_F(UsbEndToEnd, AnOverflowOfTheCardShowsInTheListWhereItWas)
{
    const uint32_t recordBytes = 4 * (sim::headerWords(sim::RecordLayout::Usb) + 4);
    // More than the host queue and the card's buffer hold together.
    const uint32_t sent = uint32_t((sim::usb::HostChannel::kQueueBytes + sim::usb::SimUsbCard::kCardBufferBytes)
                                   / recordBytes)
                        + 1000;
    uint32_t timeUs = 0;
    const auto inject = [&](uint32_t from, uint32_t to) {
        ASSERT_TRUE(tvtest::WithCard(kCard, [&](sim::SimCard& model) {
            sim::RecordEncoder encoder(sim::RecordLayout::Usb);
            timeUs = model.timestampUs();
            for (uint32_t i = from; i < to; ++i)
                model.injectRawRecord(encoder.encode(sim::NotificationRecord{timeUs, 0, i}));
        }));
    };
    std::vector<uint32_t> numbers;
    std::vector<tvErrorPacket> overflows;
    std::vector<size_t> overflowAt;
    const auto drain = [&] {
        for (int round = 0; round < 1000; ++round) {
            EXPECT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 2, 10'000));
            tvPacket* list = nullptr;
            ASSERT_EQ(card.Receive(&list), 0u);
            for (const tvPacket* p = list; p; p = p->next) {
                if (p->type == tvPacketTypeNotification) {
                    numbers.push_back(static_cast<const tvNotificationPacket*>(p->payload)->cardWord);
                } else if (p->type == tvPacketTypeError) {
                    overflows.push_back(*static_cast<const tvErrorPacket*>(p->payload));
                    overflowAt.push_back(numbers.size());
                }
            }
            tv::FreeBlock(list);
            if (!list && tvSimUsbHostQueueBytes(kCard, 'B') == 0)
                return;
        }
        ADD_FAILURE() << "the card's stream never ran dry";
    };
    inject(0, sent);
    const uint64_t dropped = tvSimUsbDroppedRecords(kCard);
    ASSERT_GT(dropped, 0u);
    drain();
    EXPECT_TRUE(overflows.empty()) << "nothing marked before the card takes a record again";
    const size_t before = numbers.size();
    EXPECT_EQ(before + dropped, sent);
    inject(sent, sent + 2);
    drain();

    ASSERT_EQ(overflows.size(), 1u);
    const tvErrorPacket& o = overflows[0];
    EXPECT_EQ(overflowAt[0], before) << "right after the records taken before the gap";
    EXPECT_EQ(o.errorType, 1u);
    EXPECT_EQ(o.timeStamp, timeUs) << "the first record lost, at the card time of the injection";
    EXPECT_EQ(o.cycle, 0u);
    EXPECT_EQ(o.details[0], dropped) << "records lost";
    EXPECT_LE(o.timeStamp, o.details[1]) << "the last record lost";
    EXPECT_EQ(o.controllerIndex, 0u);
    EXPECT_EQ(o.detail, 0u);
    ASSERT_EQ(numbers.size(), before + 2);
    for (size_t i = 0; i < before; ++i)
        ASSERT_EQ(numbers[i], i);
    EXPECT_EQ(numbers[before], sent);
    EXPECT_EQ(numbers[before + 1], sent + 1);
}

} // namespace
