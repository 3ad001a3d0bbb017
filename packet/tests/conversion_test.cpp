// Conversion of packet-list nodes into TarvicPacket records, held against byte images written by
// hand. Records start filled with a pattern so that every byte a conversion must not touch shows.
#include "packet/TarvicPacket.h"
#include "packet/tests/RecordImage.h"

#include <gtest/gtest.h>

// Payload records are written with designated initializers; the fields left out are zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <numeric>
#include <utility>

namespace {

using recordtest::BytesOf;
using recordtest::Differences;
using recordtest::Image;

// Alternating bits give each byte a one at the top and a zero at the bottom, so the fill can
// reveal both a bit wrongly cleared and a bit wrongly set. A stray write that happens to match the
// pattern would not show, which is why another test repeats the check with plain zeros and ones.
constexpr uint8_t kFill = 0xAA;

// The node keeps the pointer and does not copy the payload, so the payload must outlive the node.
// Taking a plain number for the type lets the tests build types such as 12 or 0xFFFFFFFF.
tvPacket Node(uint32_t type, const void* payload)
{
    tvPacket node{};
    node.type = tvPacketType(type);
    // The node's field is not const, but the payload is a source that conversion reads from, so
    // dropping const here does not lead to a write.
    node.payload = const_cast<void*>(payload);
    return node;
}

// A record whose every byte is `fill`, converted from `node`.
TarvicPacket ConvertOver(uint8_t fill, const tvPacket* node)
{
    // The constructor would start from zeroed bytes and hide what a conversion leaves alone.
    // Filling the record first and then calling convert on it keeps the untouched bytes visible.
    TarvicPacket record = Image(fill).record();
    TarvicPacket::convert(node, &record);
    return record;
}

struct ConversionCase {
    const char* name;
    // Points to a payload in the fixture, which stays alive for the whole test.
    tvPacket node;
    Image expected;
};

// GoogleTest builds a new fixture for each test, so a test may change these payloads, as
// PayloadLengthBoundsTheCopy does, without affecting the others.
class Conversion : public testing::Test {
protected:
    // Six bytes are the three words that the frame's header states, and the four below are the two
    // words of the acknowledge. The copy goes by the header's length, so raising a length without
    // a larger array would read past the end.
    uint8_t frameData[6] = {1, 2, 3, 4, 5, 6};
    uint8_t ackData[4] = {0x11, 0x22, 0x33, 0x44};

    // The controller index 0x102 does not fit in a byte: its own field at byte 24 keeps it whole,
    // while the key takes the low byte 02 and becomes 0x7020. The padding has no place in the
    // record.
    tvInfoPacket info{.cycleCounter = 0x0A0B0C0D,
                      .timeStamp = 12000345,
                      .clockCorrections = 0x80000FFF,
                      .counters = 0xFFFFFE1F,
                      .controllerIndex = 0x102,
                      .padding = 0x99999999};
    // Frame id 0x123, startup, sync, carries payload, reserved bit 15, 3 words, cycle 45.
    tvFlexRayFrame frame{.header = 0x123u | 0x800 | 0x1000 | 0x2000 | 0x8000 | (3u << 16) | (45u << 23),
                         .headerCrc = 0xFABC,
                         .data = frameData,
                         .channel = 3,
                         .slotStatus = 0xFFFFFFFF,
                         .timeStamp = 0xFFFFFFFF,
                         .controllerIndex = 1};
    // The error type goes into the key from bit 18: 13 << 18 is 0x340000, which with tag 1 and
    // controller 1 gives 0x341010. The single detail is stored behind the controller, at byte 32.
    tvErrorPacket error{.errorType = 13,
                        .timeStamp = 5,
                        .cycle = 63,
                        .details = {2, 12},
                        .controllerIndex = 1,
                        .detail = 0x77,
                        .padding = 0x99999999};
    // As with errors, the type enters the key from bit 18: 1 << 18 is 0x40000, and tag 9 with
    // controller 1 completes 0x49010.
    tvStatusPacket status{.statusType = 1,
                          .timeStamp = 7,
                          .cycle = 9,
                          .detail = 2,
                          .controllerIndex = 1,
                          .details = {0x55, 0x66},
                          .padding = 0x99999999};
    // Frame id 0x45, sync, carries payload, bit 15; byte 14: 2 words and valid; byte 15: syntax
    // error and bits 2-7 set, content error clear.
    tvTxAcknowledgePacket ack{.bufferId = 1003,
                              .timeStamp = 1020,
                              .cycle = 17,
                              .header = 0xFD82B045,
                              .headerCrc = 0xF855,
                              .padding = 0x99999999,
                              .data = ackData,
                              .channel = 2,
                              .controllerIndex = 0};
    // The record takes all twelve vector bytes although the stated length is 4. The length is
    // stored beside them, and it is the text that stops after that many.
    tvNMVectorPacket nm{.timeStamp = 1050,
                        .cycle = 19,
                        .vectorLength = 4,
                        .vector = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xFF, 0xFE},
                        .controllerIndex = 1,
                        .cardWord = 0x77};
    // A notification names no controller, so its key is the bare tag 0x8000.
    tvNotificationPacket notification{.timeStamp = 1060, .cycleCount = 19, .cardWord = 0x88, .padding = 0x99999999};
    // Serves two cases: type 9 stores these fields, while the older type 5 stores its type number
    // and nothing from the same payload.
    tvTriggerPacket trigger{.condition = 8,
                            .timeStamp = 1070,
                            .counter = 5,
                            .cardWord = 0x99,
                            .value = 0x1122334455667788ull,
                            .edge = 1,
                            .line = 2,
                            .cardWords = {1, 2, 3, 4}};
    // The identifier word is stored whole, with bit 29 above the id. The key takes the id alone,
    // shifted: 0x123 << 18 is 0x48C0000, the upper part of 0x48C6021.
    tvCANPacket can{.identifier = 0x20000123,
                    .timeStamp = 1080,
                    .flags = 0x1800,
                    .cardWord = 0xAB,
                    .controllerIndex = 2,
                    .data = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4},
                    .padding = 0x99999999};
    // Controller index 1 is stored at byte 28 but does not enter the key, which stays 0x5000.
    tvCANErrorPacket canError{.errorType = 3,
                              .controllerState = 4,
                              .timeStamp = 1090,
                              .receiveErrorCounter = 128,
                              .transmitErrorCounter = 96,
                              .controllerIndex = 1,
                              .cardWords = {0xC1, 0xC2}};
};

TEST_F(Conversion, EachPacketTypeGivesItsByteImage)
{
    // The key at byte 296 is composed, not copied. For the FlexRay frame, 0x8000048F3010 holds tag
    // 3 in bits 12-15, controller 1 from bit 4, channel 3 from bit 16 and id 0x123 from bit 18.
    // Narrow fields mix with the fill: cycle 45 is 0x2D, and the two top bits of 0xAA make it
    // 0xAD. The last three cases and the older trigger set the type alone, so even their key keeps
    // the fill.
    const ConversionCase cases[] = {
        {"info", Node(1, &info),
         Image(kFill)
             .u32(0, 1)
             .u32(8, 0x0A0B0C0D)
             .u32(12, 12000345)
             .u32(16, 0x80000FFF)
             .u32(20, 0xFFFFFE1F)
             .u32(24, 0x102)
             .u64(296, 0x7020)},
        {"FlexRay frame", Node(2, &frame),
         Image(kFill)
             .u32(0, 2)
             .u32(8, 0xFFFFFFFF)
             .u8(12, 0xAD)
             .u32(16, 1)
             .u16(20, 0xB923)
             .u16(22, 0xAABC)
             .u32(24, 3)
             .u32(28, 0xBFFFFFFF)
             .u8(32, 0x83)
             .raw(36, {1, 2, 3, 4, 5, 6})
             .u64(296, 0x8000048F3010)},
        {"error", Node(3, &error),
         Image(kFill).u32(0, 3).u32(8, 13).u32(12, 5).u32(16, 63).u32(20, 2).u32(24, 12).u32(28, 1).u32(32, 0x77).u64(
             296, 0x341010)},
        {"status", Node(4, &status),
         Image(kFill).u32(0, 4).u32(8, 1).u32(12, 7).u32(16, 9).u32(20, 2).u32(24, 1).u32(28, 0x55).u32(32, 0x66).u64(
             296, 0x49010)},
        {"older trigger", Node(5, &trigger), Image(kFill).u32(0, 5)},
        {"transmit acknowledge", Node(6, &ack),
         Image(kFill)
             .u32(0, 6)
             .u32(8, 1003)
             .u32(12, 1020)
             .u32(16, 17)
             .u16(20, 0xB045)
             .u8(22, 0x82)
             .u8(23, 0xA9)
             .u16(24, 0xA855)
             .raw(28, {0x11, 0x22, 0x33, 0x44})
             .u32(284, 2)
             .u32(288, 0)
             .u64(296, 0x1164000)},
        {"NM vector", Node(7, &nm),
         Image(kFill)
             .u32(0, 7)
             .u32(8, 1050)
             .u32(12, 19)
             .u32(16, 4)
             .raw(20, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xFF, 0xFE})
             .u32(32, 1)
             .u32(36, 0x77)
             .u64(296, 0xB010)},
        {"notification", Node(8, &notification),
         Image(kFill).u32(0, 8).u32(8, 1060).u32(12, 19).u32(16, 0x88).u64(296, 0x8000)},
        {"trigger", Node(9, &trigger),
         Image(kFill)
             .u32(0, 9)
             .u32(8, 8)
             .u32(12, 1070)
             .u32(16, 5)
             .u32(20, 0x99)
             .u64(24, 0x1122334455667788)
             .u32(32, 1)
             .u32(36, 2)
             .u32(40, 1)
             .u32(44, 2)
             .u32(48, 3)
             .u32(52, 4)
             .u64(296, 0xA000)},
        {"CAN frame", Node(10, &can),
         Image(kFill)
             .u32(0, 10)
             .u32(8, 0x20000123)
             .u32(12, 1080)
             .u32(16, 0x1800)
             .u32(20, 0xAB)
             .u32(24, 2)
             .raw(28, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4})
             .u64(296, 0x48C6021)},
        {"CAN error", Node(11, &canError),
         Image(kFill)
             .u32(0, 11)
             .u32(8, 3)
             .u32(12, 4)
             .u32(16, 1090)
             .u32(20, 128)
             .u32(24, 96)
             .u32(28, 1)
             .u32(32, 0xC1)
             .u32(36, 0xC2)
             .u64(296, 0x5000)},
        {"type 0", Node(0, nullptr), Image(kFill).u32(0, 0)},
        {"unknown type", Node(12, nullptr), Image(kFill).u32(0, 12)},
        {"type 0xFFFFFFFF", Node(0xFFFFFFFF, nullptr), Image(kFill).u32(0, 0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto actual = BytesOf(ConvertOver(kFill, &c.node));
        // Whole records are compared, so an offset missing from an image is a claim too: that byte
        // must still hold the fill. Differences lists the offsets that break it.
        EXPECT_EQ(actual, c.expected.bytes) << Differences(actual, c.expected.bytes);
    }
}

// A null node is accepted input. It marks the record as type 0 and leaves the other 300 bytes, the
// key included, as they were.
TEST_F(Conversion, ANullNodeWritesTypeZeroOnly)
{
    const auto actual = BytesOf(ConvertOver(kFill, nullptr));
    const auto expected = Image(kFill).u32(0, 0).bytes;
    EXPECT_EQ(actual, expected) << Differences(actual, expected);
}

TEST_F(Conversion, OnlyTheNamedBitsOfAFieldAreWritten)
{
    // All ones into zeros, then zeros into ones: bits outside the fields keep the fill.
    uint8_t none[1] = {};
    // All header bits are ones except the length in bits 16-22. That must stay 0, because the data
    // array holds one byte and a length of 127 would make the copy read 254.
    tvFlexRayFrame ones{.header = 0xFF80FFFF,
                        .headerCrc = 0xFFFFFFFF,
                        .data = none,
                        .channel = 0xFFFFFFFF,
                        .slotStatus = 0xFFFFFFFF,
                        .timeStamp = 0xFFFFFFFF,
                        .controllerIndex = 0xFFFFFFFF};
    // The null data pointer is allowed here because the length is 0 as well.
    tvFlexRayFrame zeros{};
    tvTxAcknowledgePacket ackOnes{.bufferId = 0xFFFFFFFF,
                                  .timeStamp = 0xFFFFFFFF,
                                  .cycle = 0xFFFFFFFF,
                                  .header = 0xFF80FFFF,
                                  .headerCrc = 0xFFFFFFFF,
                                  .padding = 0xFFFFFFFF,
                                  .data = none,
                                  .channel = 0xFFFFFFFF,
                                  .controllerIndex = 0xFFFFFFFF};
    tvTxAcknowledgePacket ackZeros{};

    // The nodes point at the payloads above and the table below points at the nodes, so none of
    // them may be a temporary.
    const tvPacket frameOnes = Node(2, &ones), frameZeros = Node(2, &zeros);
    const tvPacket acknowledgeOnes = Node(6, &ackOnes), acknowledgeZeros = Node(6, &ackZeros);

    // Frame: cycle bits 0-5, header bit 15 copied, CRC bits 0-10, status bits 0-28, length bits 0-6.
    const Image frameIntoZeros = Image(0x00)
                                     .u32(0, 2)
                                     .u32(8, 0xFFFFFFFF)
                                     .u8(12, 0x3F)
                                     .u32(16, 0xFFFFFFFF)
                                     .u16(20, 0xFFFF)
                                     .u16(22, 0x07FF)
                                     .u32(24, 0xFFFFFFFF)
                                     .u32(28, 0x1FFFFFFF)
                                     .u8(32, 0x00)
                                     .u64(296, 0x80001FFF3FF0);
    // Zeros into ones: byte 12 keeps its two top bits as 0xC0, and the checksum keeps its five as
    // 0xF800. The key is the exception, as it is replaced whole and no bit of the fill survives in
    // it. With the payload bit clear, it has bit 48 set.
    const Image frameIntoOnes = Image(0xFF)
                                    .u32(0, 2)
                                    .u32(8, 0)
                                    .u8(12, 0xC0)
                                    .u32(16, 0)
                                    .u16(20, 0x0000)
                                    .u16(22, 0xF800)
                                    .u32(24, 0)
                                    .u32(28, 0xE0000000)
                                    .u8(32, 0x80)
                                    .u64(296, 0x1000000003000);
    // Acknowledge: header bit 15 never written, syntax and content error only in byte 23.
    const Image ackIntoZeros = Image(0x00)
                                   .u32(0, 6)
                                   .u32(8, 0xFFFFFFFF)
                                   .u32(12, 0xFFFFFFFF)
                                   .u32(16, 0xFFFFFFFF)
                                   .u16(20, 0x7FFF)
                                   .u8(22, 0x80)
                                   .u8(23, 0x03)
                                   .u16(24, 0x07FF)
                                   .u32(284, 0xFFFFFFFF)
                                   .u32(288, 0xFFFFFFFF)
                                   .u64(296, 0x1FFF4FF0);
    // The header's bit 15 survives as 0x8000, where a frame clears it to 0x0000. Byte 22 is
    // written in full, length and valid bit together, so it becomes 0x00, while byte 23 gives up
    // two bits and keeps 0xFC.
    const Image ackIntoOnes = Image(0xFF)
                                  .u32(0, 6)
                                  .u32(8, 0)
                                  .u32(12, 0)
                                  .u32(16, 0)
                                  .u16(20, 0x8000)
                                  .u8(22, 0x00)
                                  .u8(23, 0xFC)
                                  .u16(24, 0xF800)
                                  .u32(284, 0)
                                  .u32(288, 0)
                                  .u64(296, 0x1000000004000);

    const struct {
        const char* name;
        uint8_t fill;
        const tvPacket* node;
        // Refers to the images above, which live until the test returns.
        const Image& expected;
    } cases[] = {
        {"frame into zeros", 0x00, &frameOnes, frameIntoZeros},
        {"frame into ones", 0xFF, &frameZeros, frameIntoOnes},
        {"acknowledge into zeros", 0x00, &acknowledgeOnes, ackIntoZeros},
        {"acknowledge into ones", 0xFF, &acknowledgeZeros, ackIntoOnes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto actual = BytesOf(ConvertOver(c.fill, c.node));
        EXPECT_EQ(actual, c.expected.bytes) << Differences(actual, c.expected.bytes);
    }
}

TEST_F(Conversion, PayloadLengthBoundsTheCopy)
{
    // Length 0 with no data: the pointer is never read.
    frame.header = 0x2005;
    // Bit 0x2000 in the header says that data is present, so it is the length 0 alone that must
    // keep the conversion away from the null pointer.
    frame.data = nullptr;
    ack.header = 0x2005;
    ack.data = nullptr;
    const tvPacket emptyFrame = Node(2, &frame), emptyAck = Node(6, &ack);
    const auto frameBytes = BytesOf(ConvertOver(kFill, &emptyFrame));
    const auto ackBytes = BytesOf(ConvertOver(kFill, &emptyAck));
    // Bit 7 of this byte is not part of the length and still holds the fill, so it is masked off.
    EXPECT_EQ(frameBytes[32] & 0x7F, 0);
    // From the first payload byte to the key at 296, 260 bytes must be untouched.
    EXPECT_EQ(std::vector<uint8_t>(frameBytes.begin() + 36, frameBytes.begin() + 296),
              std::vector<uint8_t>(260, kFill));
    EXPECT_EQ(ackBytes[22] & 0x7F, 0);
    // An acknowledge has 256 bytes between its payload start at 28 and the channel at 284.
    EXPECT_EQ(std::vector<uint8_t>(ackBytes.begin() + 28, ackBytes.begin() + 284), std::vector<uint8_t>(256, kFill));

    // Length 127: 254 bytes, up to byte 289 for a frame and 281 for an acknowledge.
    std::vector<uint8_t> data(254);
    // Counts from 1 to 254, so each byte is distinct and a copy that starts or ends at the wrong
    // place cannot match.
    std::iota(data.begin(), data.end(), uint8_t(1));
    frame.header = 0x2005 | (127u << 16);
    frame.data = data.data();
    ack.header = 0x2005 | (127u << 16);
    ack.data = data.data();
    const tvPacket fullFrame = Node(2, &frame), fullAck = Node(6, &ack);
    const auto full = BytesOf(ConvertOver(kFill, &fullFrame));
    // Length 127 fills the seven low bits and the fill supplies bit 7, so the byte reads 0xFF.
    EXPECT_EQ(full[32], (kFill & 0x80) | 127);
    EXPECT_EQ(std::vector<uint8_t>(full.begin() + 36, full.begin() + 290), data);
    // The copy ends at 36 + 254 = 290, which leaves six bytes before the key. A copy longer by
    // more than these would damage the key.
    EXPECT_EQ(std::vector<uint8_t>(full.begin() + 290, full.begin() + 296), std::vector<uint8_t>(6, kFill));
    const auto fullAckBytes = BytesOf(ConvertOver(kFill, &fullAck));
    // No fill bit here, unlike in a frame: bit 7 is the valid bit, and the header has it clear.
    EXPECT_EQ(fullAckBytes[22], 127);
    EXPECT_EQ(std::vector<uint8_t>(fullAckBytes.begin() + 28, fullAckBytes.begin() + 282), data);
    // 28 + 254 = 282, so two bytes remain between the longest payload and the channel at 284.
    EXPECT_EQ(fullAckBytes[282], kFill);
    EXPECT_EQ(fullAckBytes[283], kFill);
}

// A record must own its payload bytes. If copies shared storage or kept a pointer, converting one
// would change the other, so both directions are tried: first the copy is overwritten, then the
// source.
TEST_F(Conversion, ACopyKeepsItsBytesWhenItsSourceIsConvertedAgain)
{
    const tvPacket frameNode = Node(2, &frame), canNode = Node(10, &can);
    TarvicPacket first(&frameNode);
    const auto before = BytesOf(first);

    TarvicPacket copy(first);
    EXPECT_EQ(BytesOf(copy), before);
    TarvicPacket::convert(&canNode, &copy);
    EXPECT_EQ(BytesOf(first), before);
    // Proves that the conversion did change the copy; without this the line before could pass with
    // a convert that does nothing.
    EXPECT_NE(BytesOf(copy), before);

    TarvicPacket assigned(nullptr);
    assigned = first;
    EXPECT_EQ(BytesOf(assigned), before);
    // This time the source is overwritten, and the record assigned from it must keep the old
    // bytes.
    TarvicPacket::convert(&canNode, &first);
    EXPECT_EQ(BytesOf(assigned), before);
}

// Construction differs from convert in the bytes it does not fill: they are zero instead of
// leftovers. The older trigger shows it well, since its conversion writes no more than the type.
TEST_F(Conversion, AConstructedRecordStartsFromZeroedBytes)
{
    const tvPacket legacy = Node(5, &trigger);
    EXPECT_EQ(BytesOf(TarvicPacket(nullptr)), Image(0).bytes);
    EXPECT_EQ(BytesOf(TarvicPacket(&legacy)), Image(0).u32(0, 5).bytes);
}

TEST_F(Conversion, AccessorsGiveTheRecordsOwnAddresses)
{
    const tvPacket node = Node(8, &notification);
    TarvicPacket record(&node);
    // A byte pointer, so that the offset added to it below counts bytes.
    const auto* base = reinterpret_cast<const uint8_t*>(&record);
    EXPECT_EQ(record.pointer(), &record);
    EXPECT_EQ(std::as_const(record).constPointer(), &record);
    // The key is handed out as an address inside the record, not as a copy, so it is valid as long
    // as the record is.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(record.key()), base + 296);
    EXPECT_EQ(*record.key(), 0x8000u);
}

} // namespace
