// Traffic the simulated card encodes, decoded by the card API library's packet decoder, turned
// into records and rendered: the three were written apart, so a slip in any of them shows here.
#include "packet/TarvicPacket.h"
#include "sim/card/tests/crosscheck/EncodedRing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Records are written with designated initializers; the fields left out are empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace sim;
namespace cw = tv::cardword;

// Records start a few words before the ring's end so they wrap.
class CardTrafficCrossCheck : public testing::Test, protected sim::test::EncodedRing {
protected:
    CardTrafficCrossCheck() : EncodedRing(36) {}

    // Each decoded node as a record, in list order, as the analyser's packet buffer builds them.
    std::vector<TarvicPacket> records()
    {
        // Building a record copies the node's fields and its payload bytes, so the vector needs
        // nothing from the decoder's list once this loop is done.
        std::vector<TarvicPacket> out;
        for (const tvPacket* node : decodeAll())
            out.emplace_back(node);
        return out;
    }

    RecordEncoder encoder{RecordLayout::Usb};
};

// Each push adds one record and each record must come back as one line, so pushes and expected
// lines pair up by position. The timestamps rise from 1000 to 1090 microseconds, which makes a
// lost or swapped record easy to place.
TEST_F(CardTrafficCrossCheck, EncodedTrafficRendersAsTheLogLinesOfWhatWasSent)
{
    const uint8_t frameData[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t ackData[] = {0xAA, 0xBB};
    // The correction word packs two signed numbers: its low 12 bits, 0xFFD, are the rate -3, and
    // the bits from 12 up are the offset 5. Of the counters 0x21, the low nibble 1 prints as
    // ClockCorrFailed and the 2 above it as PtoA.
    push(encoder.encode(InfoRecord{.cycle = 17,
                                   .timestampUs = 1000,
                                   .clockCorrection = (5u << 12) | 0xFFD,
                                   .counters = 0x21,
                                   .controller = 0}));
    // A set NullFrame bit means that the frame does carry data, so it is set here and left clear
    // in the next record. The length of 4 words matches the eight payload bytes, and the bytes 1,
    // 2 form the word 0201.
    push(encoder.encode(FlexRayFrameRecord{
        .header = 42u | cw::FrameHeader::StartupFrame | cw::FrameHeader::SyncFrame | cw::FrameHeader::NullFrame
                | (4u << cw::FrameHeader::PayloadLengthShift) | (17u << cw::FrameHeader::CycleCountShift),
        .headerCrc = 0x2AB,
        .channel = cw::Channel::A,
        .slotStatus = cw::SlotStatus::ValidFrame,
        .timestampUs = 1010,
        .controller = 0,
        .payload = frameData}));
    // With the NullFrame bit clear the data text is "Rx: NULL". Slot status 0 leaves the flags
    // column empty, and the checksum 0x10 is padded to three digits.
    push(encoder.encode(FlexRayFrameRecord{.header = 43u | (17u << cw::FrameHeader::CycleCountShift),
                                           .headerCrc = 0x10,
                                           .channel = cw::Channel::B,
                                           .slotStatus = 0,
                                           .timestampUs = 1015,
                                           .controller = 0}));
    // The id comes from the header, 0x20 = 32, but the cycle from a field of its own. The buffer
    // number and the header checksum do not appear in the line, whose last column stays empty.
    push(encoder.encode(TxAcknowledgeRecord{.bufferNumber = 3,
                                            .timestampUs = 1020,
                                            .cycle = 17,
                                            .header = 0x20u | cw::TxAckHeader::NullFrame
                                                    | (1u << cw::TxAckHeader::PayloadLengthShift)
                                                    | cw::TxAckHeader::ValidFrame,
                                            .headerCrc = 0x55,
                                            .channel = cw::Channel::B,
                                            .controller = cw::TxAckRegularBuffer,
                                            .payload = ackData}));
    // The meaning of the two details depends on the error type: for type 13 they print as a
    // channel and a slot count.
    push(encoder.encode(ErrorRecord{.type = 13,
                                    .timestampUs = 1030,
                                    .cycle = 18,
                                    .detail1 = cw::Channel::A,
                                    .detail2 = 7,
                                    .controller = 0}));
    push(encoder.encode(StatusRecord{.type = 3, .timestampUs = 1040, .cycle = 18, .detail1 = 0, .controller = 0}));
    push(encoder.encode(
        NMVectorRecord{.timestampUs = 1050, .cycle = 19, .length = 4, .vector = {9, 8, 7, 6}, .controller = 0}));
    // The cycle appears in the data text as "SC: 19", while the id and cycle column of a
    // notification stays empty.
    push(encoder.encode(NotificationRecord{.timestampUs = 1060, .cycle = 19}));
    push(encoder.encode(
        TriggerRecord{.condition = 8, .timestampUs = 1070, .counter = 5, .value = 0x1122334455667788ull}));
    // The length code 4 limits the text to the first four of the eight data bytes. Controller
    // indexes count from 0 and the text from 1, so index 2 prints as CAN3.
    push(encoder.encode(CanFrameRecord{.idWord = 0x123,
                                       .timestampUs = 1080,
                                       .flags = 4u << cw::CANFlags::DataLengthCodeShift,
                                       .controller = 2,
                                       .data = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}}));
    // The Extended bit shares a word with the identifier and must not leak into the number: 0x456
    // prints as 1110, with "(ext)" behind it.
    push(encoder.encode(CanFrameRecord{.idWord = 0x456 | cw::CANIdentifier::Extended,
                                       .timestampUs = 1085,
                                       .flags = (2u << cw::CANFlags::DataLengthCodeShift) | cw::CANFlags::Transmitted,
                                       .controller = 0,
                                       .data = {1, 2}}));
    push(encoder.encode(CanErrorRecord{.type = cw::CANErrorAcknowledge,
                                       .state = cw::CANStatePassive,
                                       .timestampUs = 1090,
                                       .receiveErrors = 128,
                                       .transmitErrors = 96,
                                       .controller = 1}));

    std::vector<std::string> lines;
    for (const TarvicPacket& record : records())
        lines.push_back(record.logLine().toStdString());

    // Seven columns are joined by single spaces, and an empty column still keeps its space. The
    // notification line therefore has four spaces after the timestamp, around three empty columns,
    // and two before the line break for the empty flags and checksum.
    const std::vector<std::string> expected = {
        "0.001000 -.17 FR1  Info: RateCorr:-3   OffsetCorr:5   ClockCorrFailed:1   PtoA:2  \n",
        "0.001010 42.17 FR1 A 4 Rx: 0201 0403 0605 0807  VF Sync SU  0x2ab\n",
        "0.001015 43.17 FR1 B 0 Rx: NULL  0x010\n",
        "0.001020 32.17 FR1 B 1 Tx: bbaa  VF  \n",
        "0.001030 -.18 FR1  Error: SlotBoundaryViolation   Channel: A SlotCount: 7  \n",
        "0.001040 -.18 FR1  Status: StartupCompleted   Wakeup: Undefined  \n",
        "0.001050 -.19 FR1  NMVector: 9 8 7 6  \n",
        "0.001060    NotificationPacket   SC: 19  \n",
        "0.001070    Trigger Software - SC: 5  PC: 1122334455667788  \n",
        "0.001080 291.- CAN3 4 Rx: de ad be ef     \n",
        "0.001085 1110.- (ext) CAN1 2 Tx: 01 02     \n",
        "0.001090  CAN2  Error: State: ErrorPassive   REC: 128   TEC: 96   Type: AcknowledgeError  \n",
    };
    // Comparing whole vectors checks the count as well, so a dropped or an extra record fails here
    // too.
    EXPECT_EQ(lines, expected);
}

TEST_F(CardTrafficCrossCheck, TheLongestFramesOnBothChannelsKeepEveryWord)
{
    // The length field counts 16-bit words in 7 bits, so 127 words, or 254 bytes, is the most a
    // frame can state.
    std::vector<uint8_t> payload(254);
    // The values 0 to 253 occur once each, so a lost, repeated or shifted word changes the text.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i);
    const uint32_t header = 7u | cw::FrameHeader::NullFrame | (127u << cw::FrameHeader::PayloadLengthShift);
    push(encoder.encode(
        FlexRayFrameRecord{.header = header, .channel = cw::Channel::A, .timestampUs = 1, .payload = payload}));
    // The channel is a bit mask: both bits together print as "A+B".
    push(encoder.encode(FlexRayFrameRecord{.header = header,
                                           .channel = cw::Channel::A | cw::Channel::B,
                                           .timestampUs = 2,
                                           .payload = payload}));

    // Word i holds bytes 2i and 2i + 1, little-endian.
    std::string words = "Rx: ";
    for (unsigned i = 0; i < 127; ++i) {
        char word[8];
        // i = 0 gives "0100 " and i = 126 gives "fdfc "; five characters and the terminator fit
        // the buffer of eight.
        std::snprintf(word, sizeof word, "%04x ", (2 * i + 1) << 8 | 2 * i);
        words += word;
    }
    const auto packets = records();
    // An ASSERT rather than an EXPECT, because the next lines index both records and must not run
    // on a shorter vector.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].channelText().toStdString(), "FR1 A");
    EXPECT_EQ(packets[1].channelText().toStdString(), "FR1 A+B");
    for (const TarvicPacket& record : packets) {
        EXPECT_EQ(record.lengthText().toStdString(), "127");
        EXPECT_EQ(record.dataText(16).toStdString(), words);
    }
}

} // namespace
