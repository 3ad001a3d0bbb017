/*
 * Tests the helpers that build, read and print a 32-byte message buffer record whose parameter
 * words change meaning with its Type. A test starts from a maker such as MakeTxMsgBufCfg or from a
 * zeroed record, sets bit fields with SetMsgBufField or writes the plain members, and then
 * compares raw bytes, accessor results or the whole rendered text. Expected words and bytes are
 * literals, so a field that moves to other bits shows up as a mismatch. The tests share no state
 * and can run in any order.
 */
#include "cardapi/controllers/MsgBufCfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using namespace tvb;

// Leaves the record zero except for Type and the first parameter word, so the same bits can be
// read under different types. Type is not checked here, which lets callers pass undefined values
// such as 4.
tvMsgBufCfg WithWord(uint32_t type, uint32_t word)
{
    tvMsgBufCfg cfg{};
    cfg.Type = type;
    cfg.Params[0] = word;
    return cfg;
}

// Builds the expected cycle lists below 64: Range(1, 4) gives 1, 5, 9 and so on up to 61. The step
// must not be 0, because the loop would then never end.
std::vector<uint32_t> Range(uint32_t first, uint32_t step)
{
    std::vector<uint32_t> cycles;
    for (uint32_t c = first; c < 64; c += step)
        cycles.push_back(c);
    return cycles;
}

// Compares raw memory because a field written and read at the same wrong position would still pass
// a test that only uses the accessors.
TEST(MsgBufCfg, FieldsSitAtTheirBitsOfTheLittleEndianWords)
{
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    // Frame id and payload length are set to their full widths of 11 and 7 bits and fill bits 0 to
    // 17, and the acknowledge flag is bit 28. The word becomes 0x1003FFFF, stored as FF FF 03 10.
    SetMsgBufField(cfg, MsgBufTx::FrameId, 0x7FF);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, 0x7F);
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeEnable, 1);
    // The mode takes the whole second parameter word, so its value must come back unmasked.
    SetMsgBufField(cfg, MsgBufTx::TransmissionMode, 0xA5A5A5A5);
    // Together with the 29 reserved bits this sets bits 1 to 30 of the third word and leaves bits
    // 0 and 31 clear: 0x7FFFFFFE, stored as FE FF FF 7F.
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeShowPayload, 1);
    SetMsgBufField(cfg, MsgBufTx::Reserved, 0x1FFFFFFF);

    unsigned char bytes[32];
    std::memcpy(bytes, &cfg, sizeof bytes);
    // Only 24 bytes are listed; the language sets the other 8 to zero, so the comparison also
    // proves that nothing was written behind the parameter words. The parameters start at byte 12.
    const unsigned char expected[32] = {2,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                        0xFF, 0xFF, 0x03, 0x10, 0xA5, 0xA5, 0xA5, 0xA5, 0xFE, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

// Reads one word under different types. Receive and transmit buffers keep length and maximum in
// separate fields, a FIFO has a single field that answers both questions, and an empty or
// undefined type gives 0 for everything.
TEST(MsgBufCfg, AccessorsReadByType)
{
    // Frame id 0x2A5, bits 11-17 = 0x11, bits 18-24 = 0x55; bits 22-28 of the same word = 0x05.
    const uint32_t word = 0x2A5 | (0x11u << 11) | (0x55u << 18);
    struct Case {
        uint32_t type;
        uint32_t frameId, payload, max;
    } const cases[] = {
        {tvMsgBufNone, 0, 0, 0},
        {tvMsgBufRx, 0x2A5, 0x11, 0x55},
        {tvMsgBufTx, 0x2A5, 0x11, 0x55},
        {tvMsgBufFifo, 0x2A5, 0x05, 0x05},
        {4, 0, 0, 0},
        {0xFFFFFFFF, 0, 0, 0},
    };
    // Lengths count 16-bit words, so the byte accessors must return twice the value: 0x11 words
    // are 34 bytes and 0x55 words are 170.
    for (const Case& c : cases) {
        const tvMsgBufCfg cfg = WithWord(c.type, word);
        SCOPED_TRACE(c.type);
        EXPECT_EQ(GetMsgBufFrameId(cfg), c.frameId);
        EXPECT_EQ(GetMsgBufPayloadLength(cfg), c.payload);
        EXPECT_EQ(GetMsgBufPayloadLengthMax(cfg), c.max);
        EXPECT_EQ(GetMsgBufDataBytes(cfg), 2 * c.payload);
        EXPECT_EQ(GetMsgBufMaxDataBytes(cfg), 2 * c.max);
    }
}

// Guards against reading a FIFO with the receive buffer's fields, whose maximum length overlaps
// the FIFO's length in the same word.
TEST(MsgBufCfg, FifoLengthsComeFromBits22To28Only)
{
    tvMsgBufCfg cfg = MakeFifoMsgBufCfg(false);
    SetMsgBufField(cfg, MsgBufRx::PayloadLengthMax, 0x0F); // bits 18-21 are below the FIFO's field
    EXPECT_EQ(GetMsgBufPayloadLength(cfg), 0u);
    EXPECT_EQ(GetMsgBufPayloadLengthMax(cfg), 0u);
    SetMsgBufField(cfg, MsgBufFifo::PayloadLengthConfigured, 127);
    // The earlier 0x0F at bit 18 gives 0x003C0000 and 127 at bit 22 gives 0x1FC00000. Both parts
    // are still there, so setting one field must keep the bits outside it.
    EXPECT_EQ(cfg.Params[0], 0x1FFC0000u);
    EXPECT_EQ(GetMsgBufPayloadLength(cfg), 127u);
    EXPECT_EQ(GetMsgBufPayloadLengthMax(cfg), 127u);
    EXPECT_EQ(GetMsgBufMaxDataBytes(cfg), 254u);
}

// The two codings run in opposite directions: for the four defined channels the FIFO code is 3
// minus the buffer code, so channel A is 2 for a FIFO and 1 for a buffer. An undefined channel
// gives 0 in both, which equals the code for both channels in a FIFO but for no channel in a
// buffer.
TEST(MsgBufCfg, ChannelCodeInBothCodings)
{
    struct Case {
        uint32_t channel, fifoCode, bufferCode;
    } const cases[] = {{tvChannelNone, 3, 0}, {tvChannelA, 2, 1}, {tvChannelB, 1, 2},
                       {tvChannelBoth, 0, 3}, {4, 0, 0},          {0xFFFFFFFF, 0, 0}};
    for (const Case& c : cases) {
        tvMsgBufCfg fifo = MakeFifoMsgBufCfg(false);
        fifo.ChannelFilter = c.channel;
        tvMsgBufCfg rx = MakeRxMsgBufCfg();
        rx.ChannelFilter = c.channel;
        tvMsgBufCfg tx = MakeTxMsgBufCfg();
        tx.ChannelFilter = c.channel;
        EXPECT_EQ(GetMsgBufChannelCode(fifo), c.fifoCode) << c.channel;
        EXPECT_EQ(GetMsgBufChannelCode(rx), c.bufferCode) << c.channel;
        EXPECT_EQ(GetMsgBufChannelCode(tx), c.bufferCode) << c.channel;
    }
}

// In a cycle code the highest set bit of the low seven is the period and the bits below it are the
// first cycle. 0x05 is period 4 from cycle 1, and 0x43 is period 64 from cycle 3, which leaves
// only cycle 3. Code 0 has no period bit and selects every cycle, just like 0x01.
TEST(MsgBufCfg, CycleSetOfACycleCode)
{
    struct Case {
        uint32_t filter;
        std::vector<uint32_t> cycles;
    } const cases[] = {
        {0x00, Range(0, 1)}, {0x01, Range(0, 1)}, {0x02, Range(0, 2)}, {0x03, Range(1, 2)}, {0x05, Range(1, 4)},
        {0x43, {3}},         {0x7F, {63}},        {0x40, {0}},         {0x83, Range(1, 2)}, // bit 7 is not part of the
                                                                                            // code
        {0xFFFFFF43, {3}},
    };
    // The filter member is a full 32-bit word, so it can hold bits above the code. 0xFFFFFF43 has
    // to act like 0x43.
    for (const Case& c : cases) {
        tvMsgBufCfg cfg = MakeRxMsgBufCfg();
        cfg.CycleCounterFilter = c.filter;
        EXPECT_EQ(GetCycleSet(cfg), c.cycles) << std::hex << c.filter;
    }
}

// Covers both sides of a multiple of 4 and the largest payload: 127 words are 254 bytes, which
// take 256.
TEST(MsgBufCfg, RoundUpTo4)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {254, 256}, {256, 256}};
    for (auto [n, rounded] : cases)
        EXPECT_EQ(RoundUpTo4(n), rounded) << n;
}

TEST(MsgBufCfg, DefaultRecords)
{
    // Compares the complete record, so a stray default in any member fails the test, including
    // members that have no accessor.
    const auto zeroExceptType = [](const tvMsgBufCfg& cfg, uint32_t type) {
        tvMsgBufCfg expected{};
        expected.Type = type;
        return std::memcmp(&cfg, &expected, sizeof cfg) == 0;
    };
    EXPECT_TRUE(zeroExceptType(MakeEmptyMsgBufCfg(), tvMsgBufNone));
    EXPECT_TRUE(zeroExceptType(MakeRxMsgBufCfg(), tvMsgBufRx));
    EXPECT_TRUE(zeroExceptType(MakeTxMsgBufCfg(), tvMsgBufTx));

    // A FIFO starts with both channels selected, unlike the other makers, which leave the channel
    // at zero. The reject argument adds only bit 30 of the first parameter word, and the payload
    // length must still read as 0 with that bit set.
    for (bool reject : {false, true}) {
        tvMsgBufCfg expected{};
        expected.Type = tvMsgBufFifo;
        expected.ChannelFilter = tvChannelBoth;
        expected.Params[0] = reject ? 0x40000000 : 0;
        const tvMsgBufCfg fifo = MakeFifoMsgBufCfg(reject);
        EXPECT_EQ(std::memcmp(&fifo, &expected, sizeof fifo), 0) << reject;
        EXPECT_EQ(GetMsgBufPayloadLength(fifo), 0u);
    }
}

// Checks properties of the CRC and not a known value: sensitivity to its inputs, the 11-bit range
// and the masking of oversized arguments.
TEST(MsgBufCfg, HeaderCrcMovesWithEveryInput)
{
    // Each header bit changes the CRC, and the value stays within 11 bits.
    const uint32_t base = CalcHeaderCrc(0, 0, 1, 0);
    EXPECT_LE(base, 0x7FFu);
    EXPECT_NE(CalcHeaderCrc(1, 0, 1, 0), base);
    EXPECT_NE(CalcHeaderCrc(0, 1, 1, 0), base);
    EXPECT_NE(CalcHeaderCrc(0, 0, 2, 0), base);
    EXPECT_NE(CalcHeaderCrc(0, 0, 1, 1), base);
    // Only the low bit of each indicator and the field widths count.
    EXPECT_EQ(CalcHeaderCrc(2, 2, 0x801, 0x80), base);
}

// ---- text rendering -----------------------------------------------------------------------

TEST(MsgBufCfgText, Receive)
{
    // Gives the fields different values so that swapped lines in the text are noticed. The
    // comparison is exact, down to the leading line break and the order of the lines.
    tvMsgBufCfg cfg = MakeRxMsgBufCfg();
    cfg.ChannelFilter = tvChannelA;
    // Bit 7 is set on purpose: the text must show the masked code, 3, and not 131.
    cfg.CycleCounterFilter = 0x83;
    cfg.Reserved[0] = 7;
    // The largest 32-bit value must be printed as unsigned, not as -1.
    cfg.Reserved[1] = 0xFFFFFFFF;
    SetMsgBufField(cfg, MsgBufRx::FrameId, 5);
    SetMsgBufField(cfg, MsgBufRx::PayloadLengthConfigured, 8);
    SetMsgBufField(cfg, MsgBufRx::PayloadLengthMax, 10);
    SetMsgBufField(cfg, MsgBufRx::RxAcknowledgeEnable, 1);
    SetMsgBufField(cfg, MsgBufRx::Reserved, 66);
    EXPECT_EQ(MsgBufCfgToText(cfg), "\ntvMsgBufCfg.Type = tvMsgBufRx\n"
                                    "tvMsgBufCfg.ChannelFilter = tvChannelA\n"
                                    "tvMsgBufCfg.CycleCounterFilter = 3\n"
                                    "tvMsgBufCfg.Reserved[0] = 7\n"
                                    "tvMsgBufCfg.Reserved[1] = 4294967295\n"
                                    "tvMsgBufCfg.Rx.FrameId = 5\n"
                                    "tvMsgBufCfg.Rx.PayloadLengthConfigured = 8\n"
                                    "tvMsgBufCfg.Rx.PayloadLengthMax = 10\n"
                                    "tvMsgBufCfg.Rx.RxAcknowledgeEnable = 1\n"
                                    "tvMsgBufCfg.Rx.Reserved = 66\n");
}

// Renders one record twice with only the mode changed, so head and tail prove that the
// neighbouring lines do not depend on it.
TEST(MsgBufCfgText, TransmitInBothModes)
{
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    cfg.ChannelFilter = tvChannelBoth;
    cfg.CycleCounterFilter = 1;
    SetMsgBufField(cfg, MsgBufTx::FrameId, 2047);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, 127);
    SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, 126);
    SetMsgBufField(cfg, MsgBufTx::PayloadPreambleIndicator, 1);
    SetMsgBufField(cfg, MsgBufTx::StartupFrameIndicator, 1);
    SetMsgBufField(cfg, MsgBufTx::SyncFrameIndicator, 0);
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeEnable, 1);
    // The value 5 is not a defined mode. The text falls back to the continuous name for it, so
    // single shot is the only mode recognised by its exact value.
    SetMsgBufField(cfg, MsgBufTx::TransmissionMode, 5);
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeShowNullFrames, 1);
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeShowPayload, 0);
    SetMsgBufField(cfg, MsgBufTx::Reserved, 0x1FFFFFFF);
    const std::string head = "\ntvMsgBufCfg.Type = tvMsgBufTx\n"
                             "tvMsgBufCfg.ChannelFilter = tvChannelBoth\n"
                             "tvMsgBufCfg.CycleCounterFilter = 1\n"
                             "tvMsgBufCfg.Reserved[0] = 0\n"
                             "tvMsgBufCfg.Reserved[1] = 0\n"
                             "tvMsgBufCfg.Tx.FrameId = 2047\n"
                             "tvMsgBufCfg.Tx.PayloadLength = 127\n"
                             "tvMsgBufCfg.Tx.PayloadLengthMax = 126\n"
                             "tvMsgBufCfg.Tx.PayloadPreambleIndicator = 1\n"
                             "tvMsgBufCfg.Tx.StartupFrameIndicator = 1\n"
                             "tvMsgBufCfg.Tx.SyncFrameIndicator = 0\n"
                             "tvMsgBufCfg.Tx.TxAcknowledgeEnable = 1\n";
    const std::string tail = "tvMsgBufCfg.Tx.TxAcknowledgeShowNullFrames = 1\n"
                             "tvMsgBufCfg.Tx.TxAcknowledgeShowPayload = 0\n"
                             "tvMsgBufCfg.Tx.Reserved = 536870911\n";
    EXPECT_EQ(MsgBufCfgToText(cfg), head + "tvMsgBufCfg.Tx.TransmissionMode = tvMsgBufTxContinous\n" + tail);
    SetMsgBufField(cfg, MsgBufTx::TransmissionMode, tvMsgBufTxSingleShot);
    EXPECT_EQ(MsgBufCfgToText(cfg), head + "tvMsgBufCfg.Tx.TransmissionMode = tvMsgBufTxSingleShot\n" + tail);
}

// Sets the fields in another order than the text prints them. RejectNullFrames is not set here;
// its 1 comes from the argument of MakeFifoMsgBufCfg.
TEST(MsgBufCfgText, Fifo)
{
    tvMsgBufCfg cfg = MakeFifoMsgBufCfg(true);
    cfg.ChannelFilter = tvChannelB;
    cfg.CycleCounterFilter = 0x43;
    SetMsgBufField(cfg, MsgBufFifo::FrameIdFilter, 100);
    SetMsgBufField(cfg, MsgBufFifo::RejectionMask, 0x7FF);
    SetMsgBufField(cfg, MsgBufFifo::PayloadLengthConfigured, 32);
    SetMsgBufField(cfg, MsgBufFifo::RejectInStaticSegment, 1);
    SetMsgBufField(cfg, MsgBufFifo::Reserved, 9);
    // The cycle code 0x43 is printed as the plain number 67, not as the cycle it selects. The two
    // blanks after PayloadLengthConfigured are part of the expected text.
    EXPECT_EQ(MsgBufCfgToText(cfg), "\ntvMsgBufCfg.Type = tvMsgBufFifo\n"
                                    "tvMsgBufCfg.ChannelFilter = tvChannelB\n"
                                    "tvMsgBufCfg.CycleCounterFilter = 67\n"
                                    "tvMsgBufCfg.Reserved[0] = 0\n"
                                    "tvMsgBufCfg.Reserved[1] = 0\n"
                                    "tvMsgBufCfg.Fifo.FrameIdFilter = 100\n"
                                    "tvMsgBufCfg.Fifo.PayloadLengthConfigured  = 32\n"
                                    "tvMsgBufCfg.Fifo.RejectionMask = 2047\n"
                                    "tvMsgBufCfg.Fifo.RejectInStaticSegment = 1\n"
                                    "tvMsgBufCfg.Fifo.RejectNullFrames = 1\n"
                                    "tvMsgBufCfg.Fifo.Reserved = 9\n");
}

// Without a known type the parameter words cannot be interpreted, so the text has to end after the
// common members.
TEST(MsgBufCfgText, NoneAndUndefinedTypesStopAfterTheCommonLines)
{
    tvMsgBufCfg none = MakeEmptyMsgBufCfg();
    // Fills a parameter word so that any line printed from it would break the comparison.
    none.Params[0] = 0xFFFFFFFF;
    const std::string common = "tvMsgBufCfg.CycleCounterFilter = 0\n"
                               "tvMsgBufCfg.Reserved[0] = 0\n"
                               "tvMsgBufCfg.Reserved[1] = 0\n";
    EXPECT_EQ(MsgBufCfgToText(none),
              "\ntvMsgBufCfg.Type = tvMsgBufNone\ntvMsgBufCfg.ChannelFilter = tvChannelNone\n" + common);
    tvMsgBufCfg odd = none;
    odd.Type = 4;
    odd.ChannelFilter = 9;
    EXPECT_EQ(MsgBufCfgToText(odd),
              "\ntvMsgBufCfg.Type = !!! Undefined !!!\ntvMsgBufCfg.ChannelFilter = !!! Undefined !!!\n" + common);
}

} // namespace
