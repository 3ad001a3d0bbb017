// The seven column texts and the log line of a record, from record bytes written by hand.
#include "packet/TarvicPacket.h"
#include "packet/tests/RecordImage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using recordtest::Image;

// One record and its expected texts. The strings are plain pointers, so a text built at run time
// must be held in a variable that outlives the table.
struct TextCase {
    const char* name;
    Image record;
    // Microseconds printed as seconds with six decimals: 12000345 gives "12.000345". Records
    // without a usable time, such as unknown types and the older trigger, give an empty text.
    const char* timestamp;
    // Id and cycle, the cycle padded to two digits but never cut: 5 and 3 give "5.03", 1 and 123
    // give "1.123". A dash stands for the part a record lacks, as in "-.05" for an error or
    // "291.-" for a CAN frame.
    const char* idCycle;
    // The index plus one in 32 bits, so 0xFFFFFFFF wraps round to "FR0". FlexRay channel values 0
    // to 3 print as "-", "A", "B" and "A+B"; with others, such as 7 or 9, nothing follows the
    // controller.
    const char* channel;
    // Words for FlexRay and the raw length code for CAN. A code of 12 prints as "12" although the
    // data text stops at the eight bytes there are.
    const char* length;
    // FlexRay words are little-endian and padded to four digits, CAN bytes to two. The bytes 02 01
    // give "0102" here and "0258" in base 10.
    const char* data16;
    const char* data10; // nullptr: the same as in base 16
    // Each flag has a fixed place, and a missing one leaves blanks if another follows. Nothing is
    // padded behind the last flag present.
    const char* flags;
    // The low 11 bits in three digits: 0xF8A5 gives "0x0a5". An acknowledge stores a checksum too,
    // but its text is empty.
    const char* headerCrc;
};

// Stands in for the places of absent flags; written out as literals, runs of 20 or 24 spaces could
// not be told apart by eye.
std::string Blanks(int n)
{
    return std::string(std::size_t(n), ' ');
}

// The rest is zero, which makes it a null frame. A case that expects data has to set header bit
// 0x2000 at byte 20 and a length at byte 32.
Image Frame()
{
    return Image().u32(0, 2);
}

// An acknowledge has its header at byte 20 as well, but its length is in byte 22 and its payload
// starts at 28.
Image Ack()
{
    return Image().u32(0, 6);
}

void ExpectTexts(const TextCase& c)
{
    SCOPED_TRACE(c.name);
    const TarvicPacket record = c.record.record();
    EXPECT_EQ(record.timestampText().toStdString(), c.timestamp);
    EXPECT_EQ(record.idCycleText().toStdString(), c.idCycle);
    EXPECT_EQ(record.channelText().toStdString(), c.channel);
    EXPECT_EQ(record.lengthText().toStdString(), c.length);
    EXPECT_EQ(record.dataText(16).toStdString(), c.data16);
    // Most records read the same in both bases, so a null here falls back to the base 16 text.
    EXPECT_EQ(record.dataText(10).toStdString(), c.data10 ? c.data10 : c.data16);
    EXPECT_EQ(record.flagsText().toStdString(), c.flags);
    EXPECT_EQ(record.headerCrcText().toStdString(), c.headerCrc);
    // The log line is the seven columns in this order with one space between them, and its data is
    // in base 16.
    const std::string line = std::string(c.timestamp) + " " + c.idCycle + " " + c.channel + " " + c.length + " "
                           + c.data16 + " " + c.flags + " " + c.headerCrc + "\n";
    EXPECT_EQ(record.logLine().toStdString(), line);
    // The bytes a log file writes, into a buffer that holds older text beyond the line.
    std::string bytes(TarvicPacket::kLogLineCapacity, '#');
    // The returned length decides where the text ends. If it were too large, the '#' left in the
    // buffer would show up in the comparison; if too small, the line would be cut.
    bytes.resize(record.writeLogLine(bytes.data()));
    EXPECT_EQ(bytes, line);
}

TEST(PacketText, EveryPacketType)
{
    // Syntax errors have their place at column 24 in a frame.
    const std::string syntaxOnlyFrame = Blanks(24) + "SynE ";
    // In an acknowledge the same flag sits at column 20, four to the left.
    const std::string syntaxOnlyAck = Blanks(20) + "SynE ";
    // "VF Sync " takes 8 columns, so 12 blanks lead to column 20.
    const std::string ackFlags = "VF Sync " + Blanks(12) + "SynE ";

    // Many cases test the edge of a packed field. In 0x400007FF the low 12 bits are the largest
    // rate, 2047, and bit 30 is the sign of a 19-bit offset, -262144. Sync counts are nibbles, low
    // one first: 0x21, 0x43 give 1, 2, 3, 4. In the clock correction error, 0x5B starts with four
    // flags in 0xB, then EvenA 5. Numbers beyond a name table drop the name, print a fallback such
    // as Unknown, or drop the part, and an NM count of 200 stops at the twelve bytes stored.
    const TextCase cases[] = {
        {"record of no node", Image(), "", "", "", "", "unknown packet", nullptr, "", ""},
        {"unknown type", Image().u32(0, 13).u32(12, 5), "", "", "", "", "unknown packet", nullptr, "", ""},

        {"info, corrections of -1",
         Image().u32(0, 1).u32(8, 3).u32(12, 12000345).u32(16, 0xFFFFFFFF).u32(20, 0x1FF).u32(24, 1), "12.000345",
         "-.03", "FR2", "", "Info: RateCorr:-1   OffsetCorr:-1   ClockCorrFailed:15   PtoA:31", nullptr, "", ""},
        {"info, largest corrections", Image().u32(0, 1).u32(12, 7).u32(16, 0x400007FF).u32(20, 0xFFFFFE00), "0.000007",
         "-.00", "FR1", "", "Info: RateCorr:2047   OffsetCorr:-262144   ClockCorrFailed:0   PtoA:0", nullptr, "", ""},

        {"FlexRay frame with payload",
         Frame()
             .u32(8, 4294967295)
             .u8(12, 0xC3)
             .u32(16, 1)
             .u16(20, 0x3805)
             .u16(22, 0xF8A5)
             .u32(24, 3)
             .u32(28, 0xE0000001)
             .u8(32, 0x82)
             .raw(36, {0x02, 0x01, 0xCD, 0xAB, 0x77}),
         "4294.967295", "5.03", "FR2 A+B", "2", "Rx: 0102 abcd ", "Rx: 0258 43981 ", "VF Sync SU ", "0x0a5"},
        {"FlexRay null frame", Frame().u16(20, 0x07FF).u8(12, 63).u32(24, 0).u32(28, 2).u8(32, 1).raw(36, {1, 2}),
         "0.000000", "2047.63", "FR1 -", "1", "Rx: NULL", nullptr, syntaxOnlyFrame.c_str(), "0x000"},
        {"FlexRay frame with payload and no words", Frame().u16(20, 0x2009).u32(24, 7).u32(28, 0x10), "0.000000",
         "9.00", "FR1", "0", "Rx: ", nullptr, "", "0x000"},
        {"FlexRay frame in base 10, preamble and boundary violation",
         Frame().u16(20, 0x6001).u32(16, 0xFFFFFFFF).u32(24, 2).u32(28, 0x08).u8(32, 1).raw(36, {0xFF, 0x00}),
         "0.000000", "1.00", "FR0 B", "1", "Rx: 00ff ", "Rx: 0255 ", "           PP SBV ", "0x000"},

        {"transmit acknowledge",
         Ack()
             .u32(8, 42)
             .u32(12, 1500000)
             .u32(16, 7)
             .u16(20, 0x3045)
             .u8(22, 0x81)
             .u8(23, 0xFD)
             .u16(24, 0x7FF)
             .raw(28, {0xEF, 0xBE})
             .u32(284, 1)
             .u32(288, 0),
         "1.500000", "69.07", "FR1 A", "1", "Tx: beef ", "Tx: 48879 ", ackFlags.c_str(), ""},
        {"transmit acknowledge with only a syntax error; byte 28 is payload, not a status",
         Ack().u16(20, 0x2001).u8(22, 0x01).u8(23, 0x01).raw(28, {0x0F, 0x00}).u32(16, 123).u32(284, 2).u32(288, 3),
         "0.000000", "1.123", "FR4 B", "1", "Tx: 000f ", "Tx: 0015 ", syntaxOnlyAck.c_str(), ""},
        {"transmit acknowledge of a null frame", Ack().u16(20, 0x0001).u8(22, 0x01).u32(284, 9).u32(288, 1), "0.000000",
         "1.00", "FR2", "1", "Tx: NULL", nullptr, "", ""},

        {"error: POC state", Image().u32(0, 3).u32(8, 2).u32(12, 1).u32(16, 5).u32(20, 8).u32(28, 0), "0.000001",
         "-.05", "FR1", "", "Error: POCErrorModeChanged   State: MonitorMode", nullptr, "", ""},
        {"error: POC state out of range", Image().u32(0, 3).u32(8, 2).u32(20, 9), "0.000000", "-.00", "FR1", "",
         "Error: POCErrorModeChanged   ", nullptr, "", ""},
        {"error: sync frames", Image().u32(0, 3).u32(8, 3).raw(20, {0x21, 0x43}).u32(28, 1), "0.000000", "-.00", "FR2",
         "", "Error: SyncFramesBelowMinimum   EvenA: 1   EvenB: 2   OddA: 3   OddB: 4", nullptr, "", ""},
        {"error: clock correction", Image().u32(0, 3).u32(8, 5).raw(20, {0x5B, 0x76, 0xF8}), "0.000000", "-.00", "FR1",
         "",
         "Error: ClockCorrectionFailure   MissingRateCorr: 1   RateCorrLimit: 1   OffsetCorrLimit: 0   "
         "MissingOffsetCorr: 1   EvenA: 5   EvenB: 6   OddA: 7   OddB: 8",
         nullptr, "", ""},
        {"error: slot boundary, unknown channel", Image().u32(0, 3).u32(8, 13).u32(20, 7).u32(24, 12), "0.000000",
         "-.00", "FR1", "", "Error: SlotBoundaryViolation    SlotCount: 12", nullptr, "", ""},
        {"error: syntax on both channels", Image().u32(0, 3).u32(8, 11).u32(20, 3).u32(24, 4), "0.000000", "-.00",
         "FR1", "", "Error: Syntax   Channel: Both SlotCount: 4", nullptr, "", ""},
        {"error: last frame-level type", Image().u32(0, 3).u32(8, 20).u32(20, 0).u32(24, 0), "0.000000", "-.00", "FR1",
         "", "Error: SlotBoundaryViolationNIT   Channel: None SlotCount: 0", nullptr, "", ""},
        {"error: the system's own spelling", Image().u32(0, 3).u32(8, 10), "0.000000", "-.00", "FR1", "",
         "Error: IllegalOutputbufferAccess", nullptr, "", ""},
        {"error: type out of range", Image().u32(0, 3).u32(8, 21).u32(20, 1), "0.000000", "-.00", "FR1", "",
         "Error: ", nullptr, "", ""},

        {"status: type out of range", Image().u32(0, 4).u32(8, 9).u32(12, 2000000).u32(16, 61).u32(20, 2).u32(24, 2),
         "2.000000", "-.61", "FR3", "", "Status:    Wakeup: ReceiveWUP", nullptr, "", ""},
        {"status: wakeup out of range", Image().u32(0, 4).u32(8, 4).u32(20, 7), "0.000000", "-.00", "FR1", "",
         "Status: WakeupPattern ChA   ", nullptr, "", ""},
        {"status: last names", Image().u32(0, 4).u32(8, 7).u32(20, 6), "0.000000", "-.00", "FR1", "",
         "Status: MediaAccess ChB   Wakeup: Transmitted", nullptr, "", ""},

        {"older trigger", Image().u32(0, 5).u32(8, 8).u32(12, 99), "", "", "", "", "TriggerPacket   (obsolete)",
         nullptr, "", ""},

        {"NM vector", Image().u32(0, 7).u32(8, 10).u32(12, 4).u32(16, 3).raw(20, {1, 200, 3, 4}).u32(32, 1), "0.000010",
         "-.04", "FR2", "", "NMVector: 1 200 3", nullptr, "", ""},
        {"NM vector without bytes", Image().u32(0, 7).u32(16, 0), "0.000000", "-.00", "FR1", "", "NMVector:", nullptr,
         "", ""},
        {"NM vector count above its field",
         Image().u32(0, 7).u32(16, 200).raw(20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).u32(32, 99), "0.000000",
         "-.00", "FR100", "", "NMVector: 1 2 3 4 5 6 7 8 9 10 11 12", nullptr, "", ""},

        {"notification", Image().u32(0, 8).u32(8, 1).u32(12, 4000000000u), "0.000001", "", "", "",
         "NotificationPacket   SC: 4000000000", nullptr, "", ""},

        {"trigger: line in", Image().u32(0, 9).u32(8, 2).u32(12, 3).u32(16, 255).u32(32, 1), "0.000003", "", "", "",
         "Trigger Line In - SC: ff  Edge: 1", "Trigger Line In - SC: 255  Edge: 1", "", ""},
        {"trigger: software", Image().u32(0, 9).u32(8, 8).u32(16, 26).u64(24, 0x123456789ABCDEF0), "0.000000", "", "",
         "", "Trigger Software - SC: 1a  PC: 123456789abcdef0", "Trigger Software - SC: 26  PC: 1311768467463790320",
         "", ""},
        {"trigger: timer", Image().u32(0, 9).u32(8, 16), "0.000000", "", "", "", "Trigger Timer - SC: 0  PC: 0",
         nullptr, "", ""},
        {"trigger: line in with line", Image().u32(0, 9).u32(8, 256).u32(16, 10).u32(32, 0).u32(36, 3), "0.000000", "",
         "", "", "Trigger Line In: - SC: a  Edge: 0  TL: 3", "Trigger Line In: - SC: 10  Edge: 0  TL: 3", "", ""},
        {"trigger: other condition", Image().u32(0, 9).u32(8, 4), "0.000000", "", "", "", "unkown trigger", nullptr, "",
         ""},

        {"CAN frame received",
         Image().u32(0, 10).u32(8, 0x123).u32(12, 12).u8(17, 0x02).u32(24, 2).raw(28, {0x12, 0x0A, 0x99}), "0.000012",
         "291.-", "CAN3", "2", "Rx: 12 0a   ", "Rx: 18 10   ", "", ""},
        {"CAN remote frame sent, extended, message lost",
         Image().u32(0, 10).u32(8, 0x20000123).u8(17, 0x73).raw(28, {1, 2, 3}), "0.000000", "291.- (ext)", "CAN1", "3",
         "Tx: Remote   MsgLst.  ", nullptr, "", ""},
        {"CAN frame with code 12",
         Image().u32(0, 10).u32(8, 0xDFFFFFFF).u8(17, 0x0C).raw(28, {0x07, 0x10, 0xFF, 0, 1, 2, 3, 4}), "0.000000",
         "536870911.-", "CAN1", "12", "Rx: 07 10 ff 00 01 02 03 04   ", "Rx: 07 16 255 00 01 02 03 04   ", "", ""},
        {"CAN frame without data", Image().u32(0, 10).u8(17, 0x10), "0.000000", "0.-", "CAN1", "0", "Tx:   ", nullptr,
         "", ""},

        {"CAN error", Image().u32(0, 11).u32(8, 6).u32(12, 5).u32(16, 3000001).u32(20, 128).u32(24, 255).u32(28, 1),
         "3.000001", "", "CAN2", "", "Error: State: BusOff   REC: 128   TEC: 255   Type: CRCError", nullptr, "", ""},
        {"CAN error out of range", Image().u32(0, 11).u32(8, 12).u32(12, 9), "0.000000", "", "CAN1", "",
         "Error: State: Unknown   REC: 0   TEC: 0   Type: Unknown", nullptr, "", ""},
    };
    for (const auto& c : cases)
        ExpectTexts(c);
}

// ExpectTexts assembles its line from the columns; here the lines are spelled out whole, so the
// separators are checked against literal text.
TEST(PacketText, LogLinesAsTheFileHoldsThem)
{
    // Four spaces for the four empty columns before the data, then two for the empty flags and
    // checksum.
    EXPECT_EQ(Image().record().logLine().toStdString(), "    unknown packet  \n");
    const TarvicPacket frame = Frame()
                                   .u32(8, 4294967295)
                                   .u8(12, 3)
                                   .u32(16, 1)
                                   .u16(20, 0x3805)
                                   .u16(22, 0xA5)
                                   .u32(24, 3)
                                   .u32(28, 1)
                                   .u8(32, 2)
                                   .raw(36, {0x02, 0x01, 0xCD, 0xAB})
                                   .record();
    // The double space after "abcd" is the one that ends each data word plus the separator. The
    // flags end in a space of their own in the same way.
    EXPECT_EQ(frame.logLine().toStdString(), "4294.967295 5.03 FR2 A+B 2 Rx: 0102 abcd  VF Sync SU  0x0a5\n");
}

TEST(PacketText, TheLongestTextsFitWhole)
{
    // 127 words in base 2, the longest data text a record can give.
    Image image = Frame().u16(20, 0x2000).u8(32, 127);
    // The last word goes to bytes 288 and 289, still below the key at 296.
    for (int i = 0; i < 127; ++i)
        image.u16(36 + 2 * i, 0xFFFF);
    const QString text = image.record().dataText(2);
    // "Rx: " takes 4 characters and each word 16 digits and a space, 2163 in all. A text cut to a
    // smaller buffer would fail here.
    EXPECT_EQ(text.size(), 4 + 127 * 17);
    // The leading space shows that the last word is complete and separate.
    EXPECT_TRUE(text.endsWith(QStringLiteral(" 1111111111111111 ")));

    // A base outside 2..36 writes decimal.
    const TarvicPacket trigger = Image().u32(0, 9).u32(8, 8).u32(16, 26).record();
    // Base 0 is not rejected; the counter 26 simply comes out in decimal.
    EXPECT_EQ(trigger.dataText(0).toStdString(), "Trigger Software - SC: 26  PC: 0");
    // 36 is the largest base that is honoured: digits go on after 9 with a = 10, so 26 is the
    // single digit q.
    EXPECT_EQ(trigger.dataText(36).toStdString(), "Trigger Software - SC: q  PC: 0");
}

} // namespace
