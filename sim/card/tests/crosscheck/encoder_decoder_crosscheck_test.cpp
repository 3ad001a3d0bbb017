// The simulated card's record encoder and the library's packet decoder were written apart from
// each other; this test feeds one into the other so a layout slip on either side shows up.
#include "sim/card/tests/crosscheck/EncodedRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace sim;
namespace cw = tv::cardword;

// Records start a few words before the ring's end so they wrap in their header, body and data.
class EncoderDecoderCrossCheck : public testing::Test, protected sim::test::EncodedRing {
protected:
    // The 28 bytes are seven 32-bit words, so both ring indices start at Size() - 28 and the
    // eighth word pushed lands at offset 0.
    EncoderDecoderCrossCheck() : EncodedRing(28) {}
};

// Ten records, one per kind, are encoded and pushed back to back, then decoded in one pass and
// checked by position. The order of the pushes is therefore the order of the packet indices below:
// a record added in the middle shifts every later index and changes the expected count.
TEST_F(EncoderDecoderCrossCheck, EveryRecordKindSurvivesTheRoundTripAcrossTheRingEnd)
{
    RecordEncoder enc(RecordLayout::Usb);

    const uint8_t frPayload[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The timestamps rise by 10 from record to record, 1000 here up to 1090 for the last, so a
    // packet carrying a neighbour's timestamp fails its check.
    InfoRecord info{.cycle = 17, .timestampUs = 1000, .clockCorrection = 0x12, .counters = 0x34, .controller = 0};
    // push copies the words into the ring before it returns, low byte first, so the ring does not
    // refer to the record or the encoder's result afterwards.
    push(enc.encode(info));
    // The header word packs frame id 42, payload length 4 and cycle 17 into 0x0884002A. FlexRay
    // counts the payload in two-byte words, so the 4 has to agree with the 8 bytes of frPayload.
    FlexRayFrameRecord fr{.header = 42u | (4u << 16) | (17u << 23),
                          .headerCrc = 0x2AB,
                          .channel = cw::Channel::A,
                          .slotStatus = cw::SlotStatus::ValidFrame,
                          .timestampUs = 1010,
                          .controller = 0,
                          .payload = frPayload};
    push(enc.encode(fr));
    const uint8_t ackPayload[] = {0xAA, 0xBB};
    // The length bits hold 1, one two-byte word, to match the two bytes of ackPayload. The
    // controller field names the regular buffers, so number 3 must resolve through that id table
    // and not the self-synchronisation one.
    TxAcknowledgeRecord ack{.bufferNumber = 3,
                            .timestampUs = 1020,
                            .cycle = 17,
                            .header = 0x20u | (1u << 16),
                            .headerCrc = 0x55,
                            .channel = cw::Channel::B,
                            .controller = cw::TxAckRegularBuffer,
                            .payload = ackPayload};
    push(enc.encode(ack));
    ErrorRecord err{.type = 2,
                    .timestampUs = 1030,
                    .cycle = 18,
                    .detail1 = 0x11,
                    .detail2 = 0x22,
                    .controller = 0,
                    .detail3 = 0x33};
    push(enc.encode(err));
    StatusRecord
        status{.type = 1, .timestampUs = 1040, .cycle = 18, .detail1 = 3, .controller = 0, .detail2 = 2, .detail3 = 0};
    push(enc.encode(status));
    NMVectorRecord nm{.timestampUs = 1050,
                      .cycle = 19,
                      .length = 4,
                      .vector = {9, 8, 7, 6},
                      .controller = 0,
                      .cardWord = 0x77};
    push(enc.encode(nm));
    NotificationRecord note{.timestampUs = 1060, .cycle = 19, .cardWord = 0x88};
    push(enc.encode(note));
    // All eight bytes of the value differ, so exchanged 32-bit halves or a wrong byte order would
    // change the decoded number.
    TriggerRecord trig{.condition = 8,
                       .timestampUs = 1070,
                       .counter = 5,
                       .cardWord = 0x99,
                       .value = 0x1122334455667788ull,
                       .edge = 1,
                       .line = 2,
                       .cardWords = {1, 2, 3, 4}};
    push(enc.encode(trig));
    // Checking the first and last data byte is enough to catch bytes reversed within each word:
    // index 0 would then read 0xEF and index 7 would read 1.
    CanFrameRecord can{.idWord = 0x123,
                       .timestampUs = 1080,
                       .flags = 8,
                       .cardWord = 0xAB,
                       .controller = 2,
                       .data = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}};
    push(enc.encode(can));
    // The two error counts differ so that swapping receive and transmit shows up.
    CanErrorRecord canErr{.type = 3,
                          .state = 4,
                          .timestampUs = 1090,
                          .receiveErrors = 128,
                          .transmitErrors = 96,
                          .controller = 1,
                          .cardWord1 = 0xC1,
                          .cardWord2 = 0xC2};
    push(enc.encode(canErr));

    // The fixture owns the decoded list, and another decodeAll would free it, so the packet
    // pointers below hold only until then. The call also expects the read index to have caught up
    // with the write index.
    const auto packets = decodeAll();
    // This must stop the test on a mismatch, since the fixed indices below would run past the end
    // of a shorter vector.
    ASSERT_EQ(packets.size(), 10u);

    // The payload is cast according to the packet type, so each type check is an ASSERT that ends
    // the test before a wrong cast is read.
    ASSERT_EQ(packets[0]->type, tvPacketTypeInfo);
    const auto* i = static_cast<tvInfoPacket*>(packets[0]->payload);
    EXPECT_EQ(i->cycleCounter, 17u);
    EXPECT_EQ(i->timeStamp, 1000u);
    EXPECT_EQ(i->clockCorrections, 0x12u);
    EXPECT_EQ(i->counters, 0x34u);

    ASSERT_EQ(packets[1]->type, tvPacketTypeFlexRay);
    const auto* f = static_cast<tvFlexRayFrame*>(packets[1]->payload);
    EXPECT_EQ(f->header, fr.header);
    EXPECT_EQ(f->headerCrc, 0x2ABu);
    EXPECT_EQ(f->channel, uint32_t(cw::Channel::A));
    EXPECT_EQ(f->slotStatus, uint32_t(cw::SlotStatus::ValidFrame));
    EXPECT_EQ(f->timeStamp, 1010u);
    // A missing payload has to end the test here, because the next line reads eight bytes through
    // the pointer.
    ASSERT_NE(f->data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(f->data, f->data + 8), std::vector<uint8_t>(frPayload, frPayload + 8));

    ASSERT_EQ(packets[2]->type, tvPacketTypeTxAcknowledge);
    const auto* a = static_cast<tvTxAcknowledgePacket*>(packets[2]->payload);
    // The record carries only buffer number 3; the decoder turns it into 1000 + 3 through the
    // table the fixture filled.
    EXPECT_EQ(a->bufferId, 1003u) << "buffer number 3 carries the user's id of buffer 3";
    EXPECT_EQ(a->timeStamp, 1020u);
    EXPECT_EQ(a->cycle, 17u);
    EXPECT_EQ(a->channel, uint32_t(cw::Channel::B));
    ASSERT_NE(a->data, nullptr);
    EXPECT_EQ(a->data[0], 0xAA);
    EXPECT_EQ(a->data[1], 0xBB);

    ASSERT_EQ(packets[3]->type, tvPacketTypeError);
    const auto* e = static_cast<tvErrorPacket*>(packets[3]->payload);
    EXPECT_EQ(e->errorType, 2u);
    EXPECT_EQ(e->timeStamp, 1030u);
    EXPECT_EQ(e->cycle, 18u);
    EXPECT_EQ(e->details[0], 0x11u);
    EXPECT_EQ(e->details[1], 0x22u);
    // For errors the third detail lands in the single detail field, and the first two fill the
    // array.
    EXPECT_EQ(e->detail, 0x33u);

    ASSERT_EQ(packets[4]->type, tvPacketTypeStatus);
    const auto* s = static_cast<tvStatusPacket*>(packets[4]->payload);
    EXPECT_EQ(s->statusType, 1u);
    EXPECT_EQ(s->timeStamp, 1040u);
    // Status packets map differently from errors: the first detail goes to the single field and
    // the second opens the array.
    EXPECT_EQ(s->detail, 3u);
    EXPECT_EQ(s->details[0], 2u);

    ASSERT_EQ(packets[5]->type, tvPacketTypeNMVector);
    const auto* n = static_cast<tvNMVectorPacket*>(packets[5]->payload);
    EXPECT_EQ(n->timeStamp, 1050u);
    EXPECT_EQ(n->vectorLength, 4u);
    EXPECT_EQ(n->vector[0], 9);
    EXPECT_EQ(n->vector[3], 6);
    EXPECT_EQ(n->cardWord, 0x77u);

    ASSERT_EQ(packets[6]->type, tvPacketTypeNotification);
    const auto* no = static_cast<tvNotificationPacket*>(packets[6]->payload);
    EXPECT_EQ(no->timeStamp, 1060u);
    EXPECT_EQ(no->cycleCount, 19u);
    EXPECT_EQ(no->cardWord, 0x88u);

    ASSERT_EQ(packets[7]->type, tvPacketTypeTrigger);
    const auto* t = static_cast<tvTriggerPacket*>(packets[7]->payload);
    EXPECT_EQ(t->condition, 8u);
    EXPECT_EQ(t->timeStamp, 1070u);
    EXPECT_EQ(t->counter, 5u);
    EXPECT_EQ(t->value, 0x1122334455667788ull);
    EXPECT_EQ(t->line, 2u);
    EXPECT_EQ(t->cardWords[3], 4u);

    ASSERT_EQ(packets[8]->type, tvPacketTypeCAN);
    const auto* c = static_cast<tvCANPacket*>(packets[8]->payload);
    EXPECT_EQ(c->identifier, 0x123u);
    EXPECT_EQ(c->timeStamp, 1080u);
    EXPECT_EQ(c->flags, 8u);
    EXPECT_EQ(c->controllerIndex, 2u);
    EXPECT_EQ(c->data[0], 0xDE);
    EXPECT_EQ(c->data[7], 4);

    ASSERT_EQ(packets[9]->type, tvPacketTypeCANError);
    const auto* ce = static_cast<tvCANErrorPacket*>(packets[9]->payload);
    EXPECT_EQ(ce->errorType, 3u);
    EXPECT_EQ(ce->controllerState, 4u);
    EXPECT_EQ(ce->receiveErrorCounter, 128u);
    EXPECT_EQ(ce->transmitErrorCounter, 96u);
    EXPECT_EQ(ce->controllerIndex, 1u);
    EXPECT_EQ(ce->cardWords[1], 0xC2u);
}

} // namespace
