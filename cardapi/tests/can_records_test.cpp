/*
 * Checks the functions that turn CAN records into controller register words and back, and the
 * manager that validates and stores those records per buffer. Records start zeroed, get their
 * fields set by position, then go to the image, read-back or transmit functions, whose results are
 * compared with literal words. The range checks are tried around their limits, together with the
 * text they produce. The last tests send records through CANManagerMessageBuffer, which stores a
 * record only if it passes validation.
 */
#include "cardapi/controllers/CANManagerMessageBuffer.h"
#include "cardapi/controllers/CANRecords.h"
#include "cardapi/core/Error.h"
#include "cardapi/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using namespace tvb;
using tvtest::DetailText;
using tvtest::SameBytes;

// Eight different bytes make a wrong order or a lost byte visible: packed lowest byte first, they
// give the words 0x04030201 and 0x08070605 expected below.
constexpr std::array<uint8_t, 8> kData = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

tvCANMsgBufCfg Record(uint32_t type)
{
    // The empty braces zero all of Params. The byte comparisons and expected words depend on it,
    // as a test sets only the fields it is about.
    return tvCANMsgBufCfg{type, {}};
}

// The offset counts from the start of the record, Type included, and differs by type, so callers
// pass the DataOffset of the type they build. Nothing here checks that the eight bytes stay inside
// the record.
void SetData(tvCANMsgBufCfg& cfg, uint32_t offset)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&cfg) + offset, kData.data(), kData.size());
}

// The flags are written as one raw word, so a test can set many at once. The low four bits are the
// Dlc and 0x10 is Extended: 3 | 0x10 means extended with Dlc 3.
tvCANMsgBufCfg Generic(uint32_t id, uint32_t mask, uint32_t flags)
{
    tvCANMsgBufCfg cfg = Record(tvCANMsgBufGeneric);
    SetCANField(cfg, CANGeneric::Id, id);
    SetCANField(cfg, CANGeneric::MaskId, mask);
    SetData(cfg, CANGeneric::DataOffset);
    cfg.Params[4] = flags;
    return cfg;
}

TEST(CANRecords, LayoutsOfTheTypedParts)
{
    tvCANMsgBufCfg tx = Record(tvCANMsgBufTx);
    SetCANField(tx, CANTx::Id, 0x123);
    SetCANField(tx, CANTx::Dlc, 8);
    SetCANField(tx, CANTx::WriteData, 1);
    SetData(tx, CANTx::DataOffset);
    unsigned char bytes[32];
    std::memcpy(bytes, &tx, sizeof bytes);
    // Bytes 0-3 hold type 4, bytes 4-7 the identifier 0x123 with its low byte first, bytes 8-15
    // the data. Byte 16 packs Dlc 8 in the low nibble with WriteData as 0x80, giving 0x88. The
    // bytes not listed are zero and must be zero in the record too.
    const unsigned char expected[32] = {4, 0, 0, 0, 0x23, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x88, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);

    tvCANCcConfiguration timing{};
    timing.TimeSegment2 = 7;
    timing.Flags = 1;
    unsigned char timingBytes[36];
    std::memcpy(timingBytes, &timing, sizeof timing);
    EXPECT_EQ(timingBytes[6], 7);
    EXPECT_EQ(timingBytes[8], 1);
}

// ---- message object images --------------------------------------------------------------------

struct ImageCase {
    const char* name;
    // May exceed what the manager accepts: 0x1FF is used to check that only the low eight bits
    // reach Cmd, as 0xFF.
    uint32_t buffer;
    tvCANMsgBufCfg record;
    CANMessageObjectImage image;
};

TEST(CANMessageObjectImage, EveryTypeGivesItsSixWords)
{
    // Both filters take 1 for standard or data frames, 2 for extended or remote frames and 3 for
    // both. Filters 3 and 3 give Msk 0, so neither property is compared. With DirectionFilter left
    // at 0 the top bit of Arb stays clear and the object isn't valid, even if IdFilter is 2.
    tvCANMsgBufCfg rxAll0 = Record(tvCANMsgBufRxAll);
    tvCANMsgBufCfg rxAllData = Record(tvCANMsgBufRxAll);
    SetCANField(rxAllData, CANRxAll::IdFilter, 1);
    SetCANField(rxAllData, CANRxAll::DirectionFilter, 1);
    tvCANMsgBufCfg rxAllRemoteExtended = Record(tvCANMsgBufRxAll);
    SetCANField(rxAllRemoteExtended, CANRxAll::IdFilter, 2);
    SetCANField(rxAllRemoteExtended, CANRxAll::DirectionFilter, 2);
    tvCANMsgBufCfg rxAllBoth = Record(tvCANMsgBufRxAll);
    SetCANField(rxAllBoth, CANRxAll::IdFilter, 3);
    SetCANField(rxAllBoth, CANRxAll::DirectionFilter, 3);
    tvCANMsgBufCfg rxAllExtendedInvalid = Record(tvCANMsgBufRxAll);
    SetCANField(rxAllExtendedInvalid, CANRxAll::IdFilter, 2);

    // A standard identifier or mask is shifted left by 18, so mask 0x700 becomes 0x1C000000 and
    // Msk 0xDC000000; extended ones go in unshifted. UseMask shows up in Mctl as 0x1000, and
    // without it rxExtended still gets its mask in Msk.
    tvCANMsgBufCfg rx = Record(tvCANMsgBufRx);
    SetCANField(rx, CANRx::Id, 0x7FF);
    SetCANField(rx, CANRx::MaskId, 0x700);
    SetCANField(rx, CANRx::UseMask, 1);
    tvCANMsgBufCfg rxExtended = Record(tvCANMsgBufRx);
    SetCANField(rxExtended, CANRx::Id, 0x12345678);
    SetCANField(rxExtended, CANRx::MaskId, 0x1FFFFFFF);
    SetCANField(rxExtended, CANRx::Extended, 1);

    tvCANMsgBufCfg tx = Record(tvCANMsgBufTx);
    SetCANField(tx, CANTx::Id, 0x1FFFFFFF);
    SetCANField(tx, CANTx::Extended, 1);
    SetCANField(tx, CANTx::Dlc, 8);
    SetCANField(tx, CANTx::TxInterruptEnable, 1);
    SetCANField(tx, CANTx::TransmitRequest, 1);
    SetCANField(tx, CANTx::WriteData, 1);
    SetData(tx, CANTx::DataOffset);
    // The data bytes stay in the record and only WriteData is cleared. The image must then drop
    // 0x03 from the command byte, 0xFB to 0xF8, and 0x8000 from Mctl, 0x8D88 to 0x0D88, and give
    // zero data words.
    tvCANMsgBufCfg txNoData = tx;
    SetCANField(txNoData, CANTx::WriteData, 0);
    SetCANField(txNoData, CANTx::Extended, 0);
    SetCANField(txNoData, CANTx::Id, 0x7FF);

    // A transmit request lands in different words by type. Here Mctl is 0xC8F, without 0x100,
    // while the transmit record above gets 0x100 there, as in 0x8D88.
    tvCANMsgBufCfg remote = Record(tvCANMsgBufRemoteRequest);
    SetCANField(remote, CANRemoteRequest::Id, 0x55);
    SetCANField(remote, CANRemoteRequest::Dlc, 15);
    SetCANField(remote, CANRemoteRequest::TxInterruptEnable, 1);
    SetCANField(remote, CANRemoteRequest::TransmitRequest, 1);

    tvCANMsgBufCfg answer = Record(tvCANMsgBufTxRemoteAnswer);
    SetCANField(answer, CANTxRemoteAnswer::Id, 0x100);
    SetCANField(answer, CANTxRemoteAnswer::Dlc, 4);
    SetCANField(answer, CANTxRemoteAnswer::RemoteEnable, 1);
    SetCANField(answer, CANTxRemoteAnswer::WriteData, 1);
    SetData(answer, CANTxRemoteAnswer::DataOffset);
    // Compared with answer, the request and the interrupt add 0x100 and 0x800 to Mctl and clearing
    // WriteData removes 0x8000, so 0x9684 becomes 0x1F84. The command byte trades its 0x03 for
    // 0x04, from 0xFB to 0xFC.
    tvCANMsgBufCfg answerRequested = answer;
    SetCANField(answerRequested, CANTxRemoteAnswer::TransmitRequest, 1);
    SetCANField(answerRequested, CANTxRemoteAnswer::TxInterruptEnable, 1);
    SetCANField(answerRequested, CANTxRemoteAnswer::WriteData, 0);

    // Generic: every flag; then extended without data and anything else.
    const tvCANMsgBufCfg generic = Generic(0x123, 0x7F0, 8 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800);
    const tvCANMsgBufCfg genericExtended = Generic(0x1ABCDEF0, 0x1FFFFFFF, 3 | 0x10);

    // In the all-flags row, 0x123 << 18 is 0x048C0000, and 0x80000000 for valid with 0x20000000
    // for direction makes Arb 0xA48C0000. The mask 0x7F0 << 18 is 0x1FC00000, and 0xC0000000 on
    // top gives Msk 0xDFC00000. In the extended row both go in unshifted and Arb gains 0x40000000.
    const ImageCase cases[] = {
        {"none", 5, Record(tvCANMsgBufNone), {0xA00005, 0, 0, 0, 0, 0}},
        {"generic, all flags", 0x1FF, generic, {0xFF00FF, 0xDFC00000, 0xA48C0000, 0x9F88, 0x04030201, 0x08070605}},
        {"generic, extended, no data", 1, genericExtended, {0xF80001, 0x9FFFFFFF, 0xDABCDEF0, 0x483, 0, 0}},
        {"receive all, not valid", 2, rxAll0, {0xF80002, 0, 0, 0x1488, 0, 0}},
        {"receive all, standard data frames", 2, rxAllData, {0xF80002, 0xC0000000, 0x80000000, 0x1488, 0, 0}},
        {"receive all, extended remote frames",
         2,
         rxAllRemoteExtended,
         {0xF80002, 0xC0000000, 0xE0000000, 0x1488, 0, 0}},
        {"receive all, everything", 2, rxAllBoth, {0xF80002, 0, 0x80000000, 0x1488, 0, 0}},
        {"receive all, extended but not valid",
         2,
         rxAllExtendedInvalid,
         {0xF80002, 0x80000000, 0x40000000, 0x1488, 0, 0}},
        {"receive", 3, rx, {0xF80003, 0xDC000000, 0x9FFC0000, 0x1480, 0, 0}},
        {"receive, extended", 3, rxExtended, {0xF80003, 0xDFFFFFFF, 0xD2345678, 0x480, 0, 0}},
        {"transmit", 128, tx, {0xFB0080, 0, 0xFFFFFFFF, 0x8D88, 0x04030201, 0x08070605}},
        {"transmit, no data", 4, txNoData, {0xF80004, 0, 0xBFFC0000, 0x0D88, 0, 0}},
        {"remote request", 6, remote, {0xBF0006, 0, 0x81540000, 0xC8F, 0, 0}},
        {"remote answer", 7, answer, {0xFB0007, 0xDFFFFFFF, 0xA4000000, 0x9684, 0x04030201, 0x08070605}},
        {"remote answer, requested, no data", 7, answerRequested, {0xFC0007, 0xDFFFFFFF, 0xA4000000, 0x1F84, 0, 0}},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = MakeMessageObjectImage(c.buffer, c.record);
        // ASSERT leaves the test at once when there is no image, since the lines below dereference
        // it.
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Cmd, c.image.Cmd) << std::hex << image->Cmd;
        EXPECT_EQ(image->Msk, c.image.Msk) << std::hex << image->Msk;
        EXPECT_EQ(image->Arb, c.image.Arb) << std::hex << image->Arb;
        EXPECT_EQ(image->Mctl, c.image.Mctl) << std::hex << image->Mctl;
        EXPECT_EQ(image->DataA, c.image.DataA) << std::hex << image->DataA;
        EXPECT_EQ(image->DataB, c.image.DataB) << std::hex << image->DataB;
    }
    // Unknown types give no image rather than a zeroed one, so a caller has to test the result
    // before use. Type none does give an image, with only Cmd filled.
    EXPECT_FALSE(MakeMessageObjectImage(1, Record(7)));
    EXPECT_FALSE(MakeMessageObjectImage(1, Record(0xFFFFFFFF)));
}

// ---- read-back ----------------------------------------------------------------------------------

TEST(CANReadBack, ReplacesOnlyWhatTheControllerHolds)
{
    // Generic: a standard mask comes back through the arbitration's Xtd decision; flag bits 9-11 stay.
    const tvCANMsgBufCfg stored = Generic(0x7FF, 0x7FF, 0xE00);
    // The arbitration word lacks 0x40000000, so identifier and mask are shifted right by 18,
    // although the mask word has its own 0x80000000 set: 0x1FC00000 gives 0x7F0 back. The control
    // word 0x1205 yields Dlc 5 from the low nibble, RemoteEnable from 0x200 and UseMask from
    // 0x1000.
    tvCANMsgBufCfg back = ReadBackMessageObject(stored, 0xC0000000 | (0x7F0u << 18), 0x80000000 | (0x123u << 18),
                                                0x1205, 0xAABBCCDD, 0x11223344);
    EXPECT_EQ(GetCANField(back, CANGeneric::Id), 0x123u);
    EXPECT_EQ(GetCANField(back, CANGeneric::MaskId), 0x7F0u);
    EXPECT_EQ(GetCANField(back, CANGeneric::Extended), 0u);
    EXPECT_EQ(GetCANField(back, CANGeneric::Dlc), 5u);
    EXPECT_EQ(GetCANField(back, CANGeneric::Direction), 0u);
    EXPECT_EQ(GetCANField(back, CANGeneric::MaskDirection), 1u);
    EXPECT_EQ(GetCANField(back, CANGeneric::UseMask), 1u);
    EXPECT_EQ(GetCANField(back, CANGeneric::RemoteEnable), 1u);
    EXPECT_EQ(back.Params[4] & 0xE00, 0xE00u);
    EXPECT_EQ(back.Params[2], 0xAABBCCDDu);
    EXPECT_EQ(back.Params[3], 0x11223344u);

    // Now the arbitration word has 0x40000000, so both numbers come back unshifted. Its 0x20000000
    // sets Direction, and the missing 0x40000000 in the mask word clears MaskDirection.
    back = ReadBackMessageObject(stored, 0x80000000 | 0x1FFFFFF0, 0xE0000000 | 0x1ABCDEF0, 0x8, 0, 0);
    EXPECT_EQ(GetCANField(back, CANGeneric::Id), 0x1ABCDEF0u);
    EXPECT_EQ(GetCANField(back, CANGeneric::MaskId), 0x1FFFFFF0u);
    EXPECT_EQ(GetCANField(back, CANGeneric::Extended), 1u);
    EXPECT_EQ(GetCANField(back, CANGeneric::Direction), 1u);
    EXPECT_EQ(GetCANField(back, CANGeneric::MaskDirection), 0u);

    // Receive: identifier and Extended only.
    tvCANMsgBufCfg rx = Record(tvCANMsgBufRx);
    SetCANField(rx, CANRx::MaskId, 0x3FF);
    SetCANField(rx, CANRx::UseMask, 1);
    // The mask and control words are 0 here, yet MaskId 0x3FF and UseMask must survive, as this
    // type keeps its configured mask.
    back = ReadBackMessageObject(rx, 0, 0xC0000000 | 0x555, 0, 0, 0);
    tvCANMsgBufCfg expected = rx;
    SetCANField(expected, CANRx::Id, 0x555);
    SetCANField(expected, CANRx::Extended, 1);
    EXPECT_TRUE(SameBytes(back, expected));

    // Remote request: Dlc only.
    tvCANMsgBufCfg remote = Record(tvCANMsgBufRemoteRequest);
    SetCANField(remote, CANRemoteRequest::Id, 0x10);
    // All-ones words would show up in any field read back by mistake; only the low nibble of the
    // control word may get through.
    back = ReadBackMessageObject(remote, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    expected = remote;
    SetCANField(expected, CANRemoteRequest::Dlc, 15);
    EXPECT_TRUE(SameBytes(back, expected));

    // Transmit and remote answer: Dlc and data.
    for (uint32_t type : {uint32_t(tvCANMsgBufTx), uint32_t(tvCANMsgBufTxRemoteAnswer)}) {
        tvCANMsgBufCfg tx = Record(type);
        SetCANField(tx, CANTx::Id, 0x42);
        SetCANField(tx, CANTx::TxInterruptEnable, 1);
        // Dlc 3 doesn't limit the data: all eight bytes come back. The CANTx fields serve both
        // types, which requires Dlc and data to sit at the same place in the two records.
        back = ReadBackMessageObject(tx, 0xFFFFFFFF, 0xFFFFFFFF, 0x8003, 0x04030201, 0x08070605);
        expected = tx;
        SetCANField(expected, CANTx::Dlc, 3);
        SetData(expected, CANTx::DataOffset);
        EXPECT_TRUE(SameBytes(back, expected)) << type;
    }

    // Receive-all and none: nothing.
    for (uint32_t type : {uint32_t(tvCANMsgBufRxAll), uint32_t(tvCANMsgBufNone), 9u}) {
        tvCANMsgBufCfg other = Record(type);
        other.Params[0] = 0xD;
        EXPECT_TRUE(SameBytes(ReadBackMessageObject(other, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 1, 2), other)) << type;
    }
}

// ---- transmit, FIFO words ---------------------------------------------------------------------

TEST(CANTransmitImage, ByStoredType)
{
    for (uint32_t type : {uint32_t(tvCANMsgBufGeneric), uint32_t(tvCANMsgBufTx), uint32_t(tvCANMsgBufTxRemoteAnswer)}) {
        // Data adds 0x03 to the command byte and 0x8000 to MctlSet: 0x90 becomes 0x93 and 0x100
        // becomes 0x8100. With false the data words must be 0 even though a pointer is given.
        auto image = MakeTransmitImage(9, type, kData.data(), true);
        ASSERT_TRUE(image) << type;
        EXPECT_EQ(image->Cmd, 0x930009u);
        EXPECT_EQ(image->MctlSet, 0x8100u);
        EXPECT_EQ(image->DataA, 0x04030201u);
        EXPECT_EQ(image->DataB, 0x08070605u);
        image = MakeTransmitImage(9, type, kData.data(), false);
        ASSERT_TRUE(image) << type;
        EXPECT_EQ(image->Cmd, 0x900009u);
        EXPECT_EQ(image->MctlSet, 0x100u);
        EXPECT_EQ(image->DataA, 0u);
        EXPECT_EQ(image->DataB, 0u);
    }
    // A remote request carries no data, so passing true still gives the image without data. The
    // buffer number goes into the low byte, 130 as 0x82, and isn't limited to 128 here.
    const auto remote = MakeTransmitImage(130, tvCANMsgBufRemoteRequest, kData.data(), true);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->Cmd, 0x900082u);
    EXPECT_EQ(remote->MctlSet, 0x100u);
    EXPECT_EQ(remote->DataA, 0u);
    for (uint32_t type : {0u, 2u, 3u, 7u})
        EXPECT_FALSE(MakeTransmitImage(1, type, kData.data(), true)) << type;
}

TEST(CANTxFifo, ArbitrationAndDataWords)
{
    // Identifiers wider than 29 bits are cut, so 0x3FFFFFFF gives the same word as 0x1FFFFFFF.
    // Extended adds 0x40000000; the 0x80000000 of a valid message object is absent here.
    EXPECT_EQ(MakeTxFifoArbitration(0x1FFFFFFF, true), 0x5FFFFFFFu);
    EXPECT_EQ(MakeTxFifoArbitration(0x3FFFFFFF, true), 0x5FFFFFFFu);
    EXPECT_EQ(MakeTxFifoArbitration(0x7FF, false), 0x1FFC0000u);
    EXPECT_EQ(MakeTxFifoArbitration(0x123, false), 0x48C0000u);

    // Only the first Dlc bytes are packed, here 1, 2 and 3 into 0x030201. A Dlc of 15 still means
    // eight bytes but is kept as 15, and 0x18 is cut to its low four bits, 8. With length 0 a null
    // pointer is allowed.
    CANTxFifoData words = MakeTxFifoData(kData.data(), 3);
    EXPECT_EQ(words.Dlc, 3u);
    EXPECT_EQ(words.DataA, 0x030201u);
    EXPECT_EQ(words.DataB, 0u);
    words = MakeTxFifoData(kData.data(), 15);
    EXPECT_EQ(words.Dlc, 15u);
    EXPECT_EQ(words.DataA, 0x04030201u);
    EXPECT_EQ(words.DataB, 0x08070605u);
    words = MakeTxFifoData(kData.data(), 0x18);
    EXPECT_EQ(words.Dlc, 8u);
    EXPECT_EQ(words.DataB, 0x08070605u);
    words = MakeTxFifoData(nullptr, 0);
    EXPECT_EQ(words.DataA, 0u);
}

// ---- checks ---------------------------------------------------------------------------------------

TEST(CANChecks, BitTimingReportsTheFirstFailureOnly)
{
    // Rows two to five each correct one more leading field and leave the later ones out of range,
    // which pins the order of the checks: prescaler, jump width, segment 1, segment 2.
    struct Case {
        tvCANCcConfiguration cfg;
        std::string text;
    } const cases[] = {
        {{1023, 3, 15, 7, 0, {}}, ""},
        {{1024, 4, 16, 8, 0, {}},
         "The set baud rate prescaler is invalid. Valid values range from [0 to 1023] [0x0 to 0x3FF]."},
        {{0, 4, 16, 8, 0, {}}, "The set (re)synchronization jump width is invalid. Valid values range from [0 to 3]."},
        {{0, 0, 16, 8, 0, {}}, "The set time segment 1 is invalid. Valid values range from [0 to 15] [0x0 to 0xF]."},
        {{0, 0, 0, 8, 0, {}}, "The set time segment 2 is invalid. Valid values range from [0 to 7]."},
        {{0xFFFF, 0, 0, 0, 0, {}},
         "The set baud rate prescaler is invalid. Valid values range from [0 to 1023] [0x0 to 0x3FF]."},
    };
    for (const Case& c : cases) {
        // The check appends to the caller's text without clearing it, and on success the prefix
        // must come back alone.
        std::string text = "prefix:";
        EXPECT_EQ(CheckBitTiming(c.cfg, text), c.text.empty());
        EXPECT_EQ(text, "prefix:" + c.text);
    }
}

TEST(CANChecks, TxFifoConfigurationBoundaries)
{
    const std::string buffer =
        "The message buffer number is invalid. Valid values range from [0 to 128] [0x0 to 0x80].";
    const std::string timer =
        "The timer interval is invalid. Valid values range from [200 to 1048575] [0xC8 to 0xFFFFF].";
    // Buffer 0 is allowed here, while the manager tested below starts at 1. With both values
    // wrong, as in 129 and 199, only the buffer text appears, so the buffer is checked first.
    struct Case {
        uint32_t buffer, interval;
        std::string text;
    } const cases[] = {
        {0, 200, ""},    {128, 1048575, ""},    {129, 200, buffer}, {129, 199, buffer},
        {0, 199, timer}, {128, 1048576, timer}, {5, 0, timer},
    };
    for (const Case& c : cases) {
        std::string text;
        const tvCANTxFifoConfiguration cfg{c.buffer, c.interval, 3, {}};
        EXPECT_EQ(CheckTxFifoConfiguration(cfg, text), c.text.empty()) << c.buffer << " " << c.interval;
        EXPECT_EQ(text, c.text);
    }
}

TEST(CANChecks, IdentifierRanges)
{
    EXPECT_TRUE(IsExtendedId(0x1FFFFFFF));
    EXPECT_FALSE(IsExtendedId(0x20000000));
    EXPECT_TRUE(IsStandardId(0x7FF));
    EXPECT_FALSE(IsStandardId(0x800));
    EXPECT_TRUE(IsStandardId(0));
}

// ---- the CAN message buffer manager -----------------------------------------------------------------

TEST(CANManagerMessageBuffer, BufferNumbersOneTo128)
{
    const std::string text = "Buffer number is invalid. Valid values range from 1 to 128.";
    CANManagerMessageBuffer manager;
    for (uint32_t number : {0u, 129u, 0xFFFFFFFFu}) {
        std::string checked;
        EXPECT_FALSE(CANManagerMessageBuffer::CheckBufferNumber(number, checked));
        EXPECT_EQ(checked, text);
        // A receive-all record has no field rules, so only the number can cause the refusal. The
        // static check just fills the text; SetMessageBuffer returns the same text as the detail
        // of error 119.
        const tvErrorValue result = manager.SetMessageBuffer(Record(tvCANMsgBufRxAll), number);
        EXPECT_EQ(tv::ErrorCode(result), 119u);
        EXPECT_EQ(DetailText(result), text);
    }
    for (uint32_t number : {1u, 128u}) {
        EXPECT_EQ(manager.SetMessageBuffer(Record(tvCANMsgBufRxAll), number), 0u);
        EXPECT_EQ(manager.GetMessageBuffer(number).BufferNumber, number);
    }
}

TEST(CANManagerMessageBuffer, ValidationByType)
{
    const std::string extendedId =
        "Invalid message buffer settings: The set ID is not a valid extended ID. Boundaries: [0x0 to 0x1FFFFFFF]";
    const std::string standardId =
        "Invalid message buffer settings: The set ID is not a valid ID. Boundaries: [0x0 to 0x7FF]";
    const std::string extendedMask = "Invalid message buffer settings: The set MaskID is not a valid extended MaskID. "
                                     "Boundaries: [0x0 to 0x1FFFFFFF]";
    const std::string standardMask =
        "Invalid message buffer settings: The set MaskID is not a valid MaskID. Boundaries: [0x0 to 0x7FF]";
    const std::string dlc =
        "Invalid message buffer settings: The set data length code is not valid. Boundaries: [0x0 to 0x8]";

    const auto withId = [](uint32_t type, RecordField id, uint32_t value, RecordField extended, bool ext) {
        tvCANMsgBufCfg cfg = Record(type);
        SetCANField(cfg, id, value);
        SetCANField(cfg, extended, ext);
        return cfg;
    };
    // Takes the record by value, so it can wrap withId and change one more field on top.
    const auto with = [](tvCANMsgBufCfg cfg, RecordField field, uint32_t value) {
        SetCANField(cfg, field, value);
        return cfg;
    };
    // With every bit of Params set, both types must still be accepted, which means their fields
    // are not validated.
    tvCANMsgBufCfg junk = Record(tvCANMsgBufRxAll);
    std::memset(junk.Params, 0xFF, sizeof junk.Params);
    tvCANMsgBufCfg junkNone = junk;
    junkNone.Type = tvCANMsgBufNone;

    // Extended picks the identifier range: up to 0x7FF without it, up to 0x1FFFFFFF with it. The
    // identifier is checked before Dlc, so a row with both wrong expects the identifier text. Dlc
    // stops at 8 for generic, transmit and remote answer records, but a remote request may have
    // 15.
    struct Case {
        const char* name;
        tvCANMsgBufCfg cfg;
        std::string text; // empty: valid
    } const cases[] = {
        {"none with anything", junkNone, ""},
        {"receive all with anything", junk, ""},
        {"generic standard", withId(1, CANGeneric::Id, 0x7FF, CANGeneric::Extended, false), ""},
        {"generic standard id", withId(1, CANGeneric::Id, 0x800, CANGeneric::Extended, false), standardId},
        {"generic standard mask",
         with(withId(1, CANGeneric::Id, 0x7FF, CANGeneric::Extended, false), CANGeneric::MaskId, 0x800), standardMask},
        {"generic extended id", withId(1, CANGeneric::Id, 0x20000000, CANGeneric::Extended, true), extendedId},
        {"generic extended mask",
         with(withId(1, CANGeneric::Id, 0x1FFFFFFF, CANGeneric::Extended, true), CANGeneric::MaskId, 0x20000000),
         extendedMask},
        {"generic extended mask 0x1FFFFFFF",
         with(withId(1, CANGeneric::Id, 0, CANGeneric::Extended, true), CANGeneric::MaskId, 0x1FFFFFFF), ""},
        {"generic dlc 9", with(withId(1, CANGeneric::Id, 1, CANGeneric::Extended, false), CANGeneric::Dlc, 9), dlc},
        {"generic id before dlc",
         with(withId(1, CANGeneric::Id, 0x800, CANGeneric::Extended, false), CANGeneric::Dlc, 9), standardId},
        {"receive standard mask", with(withId(3, CANRx::Id, 0x7FF, CANRx::Extended, false), CANRx::MaskId, 0x800),
         standardMask},
        {"receive extended id", withId(3, CANRx::Id, 0x20000000, CANRx::Extended, true), extendedId},
        {"receive has no dlc", with(withId(3, CANRx::Id, 1, CANRx::Extended, false), RecordField{12, 0xF0}, 0xF), ""},
        {"transmit dlc 8", with(withId(4, CANTx::Id, 0x7FF, CANTx::Extended, false), CANTx::Dlc, 8), ""},
        {"transmit dlc 9", with(withId(4, CANTx::Id, 0x7FF, CANTx::Extended, false), CANTx::Dlc, 9), dlc},
        {"transmit extended id", withId(4, CANTx::Id, 0x20000000, CANTx::Extended, true), extendedId},
        {"remote request dlc 15",
         with(withId(5, CANRemoteRequest::Id, 0x7FF, CANRemoteRequest::Extended, false), CANRemoteRequest::Dlc, 15),
         ""},
        {"remote request standard id", withId(5, CANRemoteRequest::Id, 0x800, CANRemoteRequest::Extended, false),
         standardId},
        {"remote answer dlc 9",
         with(withId(6, CANTxRemoteAnswer::Id, 0x1FFFFFFF, CANTxRemoteAnswer::Extended, true), CANTxRemoteAnswer::Dlc,
              9),
         dlc},
        {"remote answer standard id", withId(6, CANTxRemoteAnswer::Id, 0x800, CANTxRemoteAnswer::Extended, false),
         standardId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(CANManagerMessageBuffer::ValidateMessageBuffer(c.cfg, text), c.text.empty());
        EXPECT_EQ(text, c.text);
        // A fresh manager for each row keeps an earlier record out of buffer 1, so the empty check
        // below shows that a refused record wasn't stored.
        CANManagerMessageBuffer manager;
        const tvErrorValue result = manager.SetMessageBuffer(c.cfg, 1);
        if (c.text.empty()) {
            EXPECT_EQ(result, 0u);
            EXPECT_TRUE(SameBytes(manager.GetMessageBuffer(1).Config, c.cfg));
        } else {
            EXPECT_EQ(tv::ErrorCode(result), 119u);
            EXPECT_EQ(DetailText(result), c.text);
            EXPECT_TRUE(CANManagerMessageBuffer::IsEmpty(manager.GetMessageBuffer(1)));
        }
    }

    // A type above 6 has no rule and no message.
    std::string text;
    EXPECT_FALSE(CANManagerMessageBuffer::ValidateMessageBuffer(Record(7), text));
    EXPECT_EQ(text, "");
    CANManagerMessageBuffer manager;
    const tvErrorValue result = manager.SetMessageBuffer(Record(7), 1);
    EXPECT_EQ(tv::ErrorCode(result), 119u);
    // The error is marked as detailed although its text is empty, so code that prints the detail
    // has to cope with an empty string.
    EXPECT_TRUE(tv::HasDetailedMessage(result));
    EXPECT_EQ(DetailText(result), "");
}

TEST(CANManagerMessageBuffer, SetReplacesGetCopiesClearEmpties)
{
    CANManagerMessageBuffer manager;
    const CANMsgManagerItem unset = manager.GetMessageBuffer(5);
    const unsigned char zeros[36] = {};
    // Reading a valid number that was never set is no error: it gives an item of zeros, with
    // BufferNumber 0.
    EXPECT_EQ(std::memcmp(&unset, zeros, sizeof zeros), 0);
    EXPECT_TRUE(CANManagerMessageBuffer::IsEmpty(unset));

    ASSERT_EQ(manager.SetMessageBuffer(Generic(1, 2, 8), 5), 0u);
    // The second record replaces the first as a whole and no flags are merged: the result holds 2,
    // not 2 | 8.
    ASSERT_EQ(manager.SetMessageBuffer(Generic(3, 4, 2), 5), 0u);
    const CANMsgManagerItem item = manager.GetMessageBuffer(5);
    EXPECT_EQ(item.BufferNumber, 5u);
    EXPECT_TRUE(SameBytes(item.Config, Generic(3, 4, 2)));

    // Setting type 0 stores it: the buffer reads as empty again.
    ASSERT_EQ(manager.SetMessageBuffer(Record(tvCANMsgBufNone), 6), 0u);
    // Emptiness follows the record and not the number: this item has BufferNumber 6 and still
    // counts as empty.
    EXPECT_TRUE(CANManagerMessageBuffer::IsEmpty(manager.GetMessageBuffer(6)));
    EXPECT_EQ(manager.GetMessageBuffer(6).BufferNumber, 6u);

    // Clear goes further than storing type none: the number returns to 0 as well, as in a buffer
    // never set.
    manager.Clear();
    EXPECT_TRUE(CANManagerMessageBuffer::IsEmpty(manager.GetMessageBuffer(5)));
    EXPECT_EQ(manager.GetMessageBuffer(5).BufferNumber, 0u);
}

} // namespace
