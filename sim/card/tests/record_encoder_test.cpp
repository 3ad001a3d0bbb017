/*
 * Compares encoded card records word for word in the stream layouts of USB and PCI cards, then
 * checks record sizes against the shared stream format. An encoder has state: in PciV1 the header
 * carries a running number, so the order of the encode calls on one encoder is part of the
 * expected values.
 */
#include "sim/card/RecordEncoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim {
namespace {

// Copies the span, which neither owns its words nor has operator==, into a vector that EXPECT_EQ
// can compare and print.
std::vector<uint32_t> words(std::span<const uint32_t> s)
{
    return {s.begin(), s.end()};
}

TEST(RecordEncoder, FlexRayFrameInAllLayouts)
{
    const uint8_t payload[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    FlexRayFrameRecord frame;
    // Bits 16 up hold the payload length in 16-bit words: 3 for the six bytes above. With the
    // null-frame flag and 7 << 23 the word is 0x03832005.
    frame.header = 5 | cw::FrameHeader::NullFrame | (3u << 16) | (7u << 23);
    frame.headerCrc = 0x1AB;
    frame.channel = cw::Channel::A;
    frame.slotStatus = cw::SlotStatus::ValidFrame;
    frame.timestampUs = 1000;
    frame.controller = 1;
    frame.payload = payload;

    // One header word, the kind, then eight body words, then the bytes packed lowest first: 11 22
    // 33 44 gives 0x44332211, and the last two are padded with zeros to 0x6655.
    RecordEncoder usb(RecordLayout::Usb);
    EXPECT_EQ(words(usb.encode(frame)),
              (std::vector<uint32_t>{2, 0x03832005, 0x1AB, 0, 0, 1, 1, 1000, 1, 0x44332211, 0x6655}));

    RecordEncoder v1(RecordLayout::PciV1);
    EXPECT_EQ(words(v1.encode(frame)),
              (std::vector<uint32_t>{2, 0, 0, 0x03832005, 0x1AB, 0, 1, 1, 1000, 1, 0x44332211, 0x6655}));
    // The other header words carry a running sequence number.
    EXPECT_EQ(v1.encode(frame)[1], 1u);

    // Six header words, of which only the first is compared; the body equals the USB one.
    RecordEncoder v2(RecordLayout::PciV2);
    const auto w = words(v2.encode(frame));
    ASSERT_EQ(w.size(), 6u + 8u + 2u);
    EXPECT_EQ(w[0], 2u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 6, w.end()),
              (std::vector<uint32_t>{0x03832005, 0x1AB, 0, 0, 1, 1, 1000, 1, 0x44332211, 0x6655}));
}

TEST(RecordEncoder, TransmitAcknowledgeAndCanFrame)
{
    const uint8_t payload[] = {0xAA, 0xBB};
    TxAcknowledgeRecord ack;
    ack.bufferNumber = 3;
    ack.timestampUs = 77;
    ack.cycle = 9;
    ack.header = 0x20 | cw::TxAckHeader::NullFrame | (1u << 16) | cw::TxAckHeader::ValidFrame;
    ack.headerCrc = 0x55;
    ack.channel = cw::Channel::B;
    ack.controller = cw::TxAckRegularBuffer;
    ack.payload = payload;
    RecordEncoder usb(RecordLayout::Usb);
    // USB has two more zero words before the channel than PciV1 and one more after the payload,
    // where PciV1 ends at 0xBBAA.
    EXPECT_EQ(words(usb.encode(ack)), (std::vector<uint32_t>{6, 3, 77, 9, 0x00812020, 0x55, 0, 0, 0, 2, 0, 0xBBAA, 0}));
    RecordEncoder v1(RecordLayout::PciV1);
    EXPECT_EQ(words(v1.encode(ack)), (std::vector<uint32_t>{6, 0, 0, 3, 77, 9, 0x00812020, 0x55, 0, 2, 0, 0xBBAA}));

    CanFrameRecord can;
    can.idWord = 0x123;
    can.timestampUs = 500;
    can.flags = (8u << cw::CANFlags::DataLengthCodeShift) | cw::CANFlags::Transmitted;
    can.controller = 2;
    can.data = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(words(usb.encode(can)), (std::vector<uint32_t>{10, 0x123, 500, 0x1800, 0, 2, 0x04030201, 0x08070605, 0}));
    // The word after the kind is 1, as the acknowledge above took number 0 from this encoder.
    EXPECT_EQ(words(v1.encode(can)),
              (std::vector<uint32_t>{10, 1, 0, 0x123, 500, 0x1800, 0, 2, 0x04030201, 0x08070605}));
}

TEST(RecordEncoder, TriggerAndNotification)
{
    TriggerRecord trigger;
    trigger.condition = 8;
    trigger.timestampUs = 10;
    trigger.counter = 1;
    // The 64-bit value goes out low half first; on USB a zero word after the counter puts it on an
    // 8-byte boundary of the body.
    trigger.value = 0x1122334455667788ull;
    RecordEncoder usb(RecordLayout::Usb);
    EXPECT_EQ(words(usb.encode(trigger)),
              (std::vector<uint32_t>{9, 8, 10, 1, 0, 0x55667788, 0x11223344, 0, 0, 0, 0, 0, 0}));
    NotificationRecord note{42, 3, 0x5343};
    EXPECT_EQ(words(usb.encode(note)), (std::vector<uint32_t>{8, 42, 3, 0x5343, 0}));
    RecordEncoder v1(RecordLayout::PciV1);
    EXPECT_EQ(words(v1.encode(note)), (std::vector<uint32_t>{8, 0, 0, 42, 3, 0x5343}));
}

// Every kind's record is its header, its body of the shared format and the padded data.
TEST(RecordEncoder, GeometryMatchesTheSharedFormat)
{
    const uint8_t payload[254] = {};
    for (RecordLayout layout : {RecordLayout::Usb, RecordLayout::PciV1, RecordLayout::PciV2}) {
        const cw::StreamFormat format = streamFormat(layout);
        RecordEncoder enc(layout);
        // The last argument counts 16-bit words. For the PciV2 frame above, 24 header, 32 body and
        // 8 data bytes make 64, the 16 words found there.
        auto expect = [&](std::span<const uint32_t> w, uint32_t kind, uint32_t dataWords16) {
            EXPECT_EQ(w[0], kind);
            EXPECT_EQ(w.size() * 4, format.headerWords * 4 + cw::BodyBytes(kind, format.layout)
                                        + cw::DataBytes(dataWords16, format.layout))
                << "kind " << kind;
        };
        expect(enc.encode(InfoRecord{}), 1, 0);
        // One and three words leave half a 32-bit word to pad, two fill one exactly, and 127 uses
        // the whole payload array.
        for (uint32_t len : {0u, 1u, 2u, 3u, 127u}) {
            FlexRayFrameRecord f;
            f.header = len << 16;
            f.payload = std::span(payload, 2 * len);
            expect(enc.encode(f), 2, len);
            TxAcknowledgeRecord a;
            a.header = len << 16;
            a.payload = f.payload;
            expect(enc.encode(a), 6, len);
        }
        expect(enc.encode(ErrorRecord{}), 3, 0);
        expect(enc.encode(StatusRecord{}), 4, 0);
        expect(enc.encode(NMVectorRecord{}), 7, 0);
        expect(enc.encode(NotificationRecord{}), 8, 0);
        expect(enc.encode(TriggerRecord{}), 9, 0);
        // The eight CAN data bytes belong to the body, so the data length is 0 here too.
        expect(enc.encode(CanFrameRecord{}), 10, 0);
        expect(enc.encode(CanErrorRecord{}), 11, 0);
    }
}

} // namespace
} // namespace sim
