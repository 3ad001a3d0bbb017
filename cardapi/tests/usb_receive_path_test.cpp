// The whole receive path of a USB card: records the simulated card's encoder made go through the
// card's stream, the D2XX stand-in, the receive thread and the ring into the packet decoder, and
// come out as the packets of the same records.
#include "cardapi/cards/PacketDecoder.h"
#include "cardapi/cards/tvUSBRxThread.h"
#include "cardapi/tests/UsbTestSupport.h"
#include "sim/card/RecordEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace cw = tv::cardword;

namespace {

constexpr const char* kCard = "340001";

// Eight words per entry, of which the tests fill only `userId`; the other seven stay zero.
struct ShadowRecord {
    uint32_t userId;
    uint32_t other[7];
};

class UsbReceivePathTest : public tvtest::UsbCardFixture {
protected:
    UsbReceivePathTest() : UsbCardFixture(kCard)
    {
        OpenChannels();
        for (uint32_t i = 0; i < 128; ++i)
            regular[i].userId = i; // relabelling keeps the encoder's numbers
        selfSync[0].userId = 0;
        selfSync[1].userId = 1;
    }
    // The thread is stopped first because it writes into `ring`. The lists are freed only here,
    // since the packets being compared live in them.
    ~UsbReceivePathTest() override
    {
        thread.stopThread();
        for (tvPacket* list : lists)
            tv::FreeBlock(list);
    }

    // Keeps its own copy of the words as the expected result; the position in `records` is the
    // position the decoded packet must have.
    void Inject(std::span<const uint32_t> words)
    {
        records.emplace_back(words.begin(), words.end());
        tvtest::WithCard(kCard, [&](sim::SimCard& card) { card.injectRawRecord(words); });
    }

    // Declared before `thread`, so it is destroyed after it.
    tvb::ReceiveRing ring;
    tvb::FrameIdFilter filter;
    ShadowRecord regular[128]{};
    ShadowRecord selfSync[2]{};
    tvb::tvUSBRxThread thread;
    std::vector<std::vector<uint32_t>> records;
    std::vector<tvPacket*> lists;
};

TEST_F(UsbReceivePathTest, RecordsComeOutOfTheDecoderAsTheEncoderMadeThem)
{
    // Must precede the start: `startThread` refuses a ring without memory.
    ASSERT_TRUE(ring.Allocate());
    ASSERT_EQ(thread.startThread(data_, &ring), 0u);

    sim::RecordEncoder encoder(sim::RecordLayout::Usb);
    // 254 bytes serve the longest frame below, 127 words of two bytes.
    std::vector<uint8_t> payload(254);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 1);
    // Each round injects 13 records, four of them frames, which makes 520 in all.
    for (uint32_t round = 0; round < 40; ++round) {
        Inject(encoder.encode(sim::InfoRecord{round, 1000 + round, 0x123, 0x45, 0}));
        for (uint32_t length : {0u, 1u, 8u, 127u}) {
            sim::FlexRayFrameRecord frame;
            // The length occupies bits 16 to 22, which 127 fills completely, and the round starts
            // right above it at bit 23.
            frame.header = (10 + length) | cw::FrameHeader::NullFrame | (length << 16) | (round % 64) << 23;
            frame.headerCrc = 0x3FF & (round * 31);
            frame.channel = 1 + round % 2;
            frame.slotStatus = 1;
            frame.timestampUs = round * 5000 + length;
            frame.payload = {payload.data(), 2 * length};
            Inject(encoder.encode(frame));
        }
        sim::TxAcknowledgeRecord ack;
        ack.bufferNumber = round % 128;
        ack.header = 5 | (3u << 16);
        ack.channel = 1;
        ack.payload = {payload.data(), 6};
        Inject(encoder.encode(ack));
        Inject(encoder.encode(sim::ErrorRecord{7, 11, 3, 0xA, 0xB, 0, 0xC}));
        Inject(encoder.encode(sim::StatusRecord{1, 12, 4, 2, 0, 5, 0}));
        sim::NMVectorRecord nm;
        nm.length = 12;
        nm.vector = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        Inject(encoder.encode(nm));
        Inject(encoder.encode(sim::NotificationRecord{13, 6, round}));
        sim::TriggerRecord trigger;
        trigger.condition = 8;
        trigger.value = 0x1122334455667788ull;
        Inject(encoder.encode(trigger));
        sim::CanFrameRecord can;
        can.idWord = 0x1FFFFFFF | cw::CANIdentifier::Extended;
        can.flags = 8u << 8;
        can.controller = round % 3;
        can.data = {1, 2, 3, 4, 5, 6, 7, 8};
        Inject(encoder.encode(can));
        Inject(encoder.encode(sim::CanErrorRecord{3, 2, 14, 1, 2, round % 3, 0, 0}));
    }

    // Decode as the card's receive does, until every record came out.
    tvb::PacketDecoder decoder(ring, filter,
                               tvb::TxBufferIds{tvb::BufferIdTable(regular), tvb::BufferIdTable(selfSync)});
    std::vector<tvPacket*> packets;
    // One pass may bring no packets or only some of them, so the loop collects until the count
    // matches. The limit of 100 turns a lost record into a failure instead of an endless loop.
    for (int attempt = 0; attempt < 100 && packets.size() < records.size(); ++attempt) {
        ASSERT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 2, 10'000));
        tvPacket* list = nullptr;
        ASSERT_EQ(decoder.Receive(&list), 0u);
        if (list)
            lists.push_back(list);
        for (tvPacket* p = list; p; p = p->next)
            packets.push_back(p);
    }
    // Ends the test on a mismatch, because the loop below indexes both vectors with the same `i`.
    ASSERT_EQ(packets.size(), records.size());

    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint32_t>& words = records[i];
        const tvPacket* p = packets[i];
        // Word 0 is the record's kind and the body starts at word 1, so only the body is compared
        // with the payload.
        const uint32_t kind = words[0];
        ASSERT_EQ(uint32_t(p->type), kind);
        const uint32_t body = cw::BodyBytes(kind, cw::Layout::Bits64);
        const auto* encoded = reinterpret_cast<const uint8_t*>(words.data() + 1);
        std::vector<uint8_t> expected(encoded, encoded + body);
        std::vector<uint8_t> actual(static_cast<const uint8_t*>(p->payload),
                                    static_cast<const uint8_t*>(p->payload) + body);
        // The pointer slot of a frame or acknowledge points at the data behind the record.
        if (kind == tvPacketTypeFlexRay || kind == tvPacketTypeTxAcknowledge) {
            // Offsets in bytes within the body. The header word is the first body word of a frame
            // but the fourth of an acknowledge, hence `words[1]` and `words[4]`.
            const size_t slot = kind == tvPacketTypeFlexRay ? 8 : 24;
            const uint32_t headerWord = kind == tvPacketTypeFlexRay ? words[1] : words[4];
            const uint32_t dataBytes = cw::DataBytes(cw::PayloadLengthWords(headerWord), cw::Layout::Bits64);
            const uint8_t* data = static_cast<const uint8_t*>(p->payload) + body;
            void* pointer = nullptr;
            // Copied out because the byte buffer holds no pointer object that could be read
            // directly.
            std::memcpy(&pointer, actual.data() + slot, sizeof pointer);
            // A frame of length 0 must carry a null pointer, not one to the end of its body.
            EXPECT_EQ(pointer, dataBytes ? data : nullptr);
            // The address differs from the encoder's bytes, so the whole 8-byte slot is zeroed
            // before the bodies are compared; the check above has already covered it.
            std::memset(actual.data() + slot, 0, 8);
            EXPECT_EQ(std::vector<uint8_t>(data, data + dataBytes),
                      std::vector<uint8_t>(encoded + body, encoded + body + dataBytes));
        }
        EXPECT_EQ(actual, expected);
    }
}

} // namespace
