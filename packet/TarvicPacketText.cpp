/*
 * Renders the flat packet record as the text of the trace view's columns and of a log line. Each
 * write method reads the packet type from the record, picks the byte offsets and masks that fit
 * that type, and appends to a Text, a bounded writer over a buffer its caller owns; a type without
 * the column in question appends nothing. The column methods run one writer on a stack buffer and
 * return a QString, while the log line runs all seven writers in a row on one shared buffer. The
 * record itself is only read.
 */
#include "packet/TarvicPacket.h"

#include "packet/RecordBytes.h"

#include <algorithm>
#include <string_view>

// Every text below is the system's own wording, typos and trailing blanks included: keep it as it
// stands.

using namespace packetrecord;

namespace {

// Table E: FlexRay error types (an error packet's bytes 8-11). The blanks end the names that
// details follow.
constexpr std::string_view kErrorTypeNames[] = {
    "None",
    "TarvicOverflow",
    "POCErrorModeChanged   ",
    "SyncFramesBelowMinimum   ",
    "SyncFrameOverflow",
    "ClockCorrectionFailure   ",
    "ParityError",
    "ReceiveFIFOOverrun",
    "EmptyFIFOAccess",
    "IllegalInputBufferAccess",
    "IllegalOutputbufferAccess",
    "Syntax",
    "Content",
    "SlotBoundaryViolation",
    "TransmissionAcrossBoundary",
    "LatestTransmitViolation",
    "SyntaxSW",
    "SlotBoundaryViolationSW",
    "TransmissionConflictSW",
    "SyntaxNIT",
    "SlotBoundaryViolationNIT",
};

// Table P: POC states of error type 2.
constexpr std::string_view kPocStates[] = {
    "State: Unknown", "State: Config",  "State: NormalActive", "State: NormalPassive", "State: Halt",
    "State: Ready",   "State: Startup", "State: Wakeup",       "State: MonitorMode",
};

// Table S: status types (a status packet's bytes 8-11).
constexpr std::string_view kStatusTypeNames[] = {
    "None",
    "WakeupStatus",
    "CollisionAvoidance",
    "StartupCompleted",
    "WakeupPattern ChA",
    "WakeupPattern ChB",
    "MediaAccess ChA",
    "MediaAccess ChB",
};

// Table W: wakeup states (a status packet's bytes 20-23).
constexpr std::string_view kWakeupStates[] = {
    "Wakeup: Undefined",    "Wakeup: ReceiveHeader",    "Wakeup: ReceiveWUP",  "Wakeup: CollisionHeader",
    "Wakeup: CollisionWUP", "Wakeup: CollisionUnknown", "Wakeup: Transmitted",
};

// Table C: CAN controller states; table K: CAN error types. Other values read "Unknown".
constexpr std::string_view kCANStates[] = {"Unknown", "Config", "NormalActive", "Warning", "ErrorPassive", "BusOff"};
constexpr std::string_view kCANErrorTypes[] = {"None",      "StuffError", "FormError", "AcknowledgeError",
                                               "Bit1Error", "Bit0Error",  "CRCError",  "ParityError"};

// Indexed by the stored channel value, 0 to 3. The leading blank parts the channel from the
// controller number before it, as in "FR1 A+B".
constexpr std::string_view kFrameChannels[] = {" -", " A", " B", " A+B"};
constexpr std::string_view kErrorChannels[] = {"Channel: None", "Channel: A", "Channel: B", "Channel: Both"};

// Bounds-checked table access: a value past the end gives `other`, which is empty by default and
// so prints nothing. Error type 21, for example, leaves just "Error: ".
template <std::size_t N>
std::string_view Lookup(const std::string_view (&table)[N], uint32_t value, std::string_view other = {})
{
    return value < N ? table[value] : other;
}

// Two's complement field of `bits` bits.
int32_t SignExtend(uint32_t value, unsigned bits)
{
    // Flipping the sign bit and then subtracting its weight maps the upper half of the range to
    // negative numbers. With 12 bits, 0xFFF becomes 0x7FF, and less 0x800 that is -1; 0x005
    // becomes 0x805 and then 5. Bits above the field are masked off first, so callers need only
    // shift the field down.
    const uint32_t sign = 1u << (bits - 1);
    value &= (sign << 1) - 1;
    return int32_t(value ^ sign) - int32_t(sign);
}

} // namespace

// ASCII text written into a caller's buffer of kLogLineCapacity bytes, which holds a log line of
// any record in base 2: the longest text is a frame's 127 payload words at 17 characters each.
class TarvicPacket::Text {
public:
    static constexpr std::size_t kCapacity = kLogLineCapacity;

    // Keeps the pointer without owning it, so the buffer has to outlive this object. No
    // terminating zero is written; size() alone tells where the text ends.
    explicit Text(char* buffer)
        : buffer_(buffer)
    {
    }

    void put(std::string_view text)
    {
        // Text that doesn't fit is cut off silently. size_ never exceeds kCapacity, which keeps
        // this unsigned subtraction from wrapping.
        const std::size_t n = std::min(text.size(), kCapacity - size_);
        if (n == 0)
            return; // an empty view may carry no address
        std::memcpy(buffer_ + size_, text.data(), n);
        size_ += n;
    }

    void put(char c)
    {
        if (size_ < kCapacity)
            buffer_[size_++] = c;
    }

    // `value` in `base` with lower-case digits, filled on the left with `fill` up to `width`.
    void number(uint64_t value, int base = 10, int width = 0, char fill = ' ')
    {
        // The base check below has to come before the division loops: base 0 would divide by zero
        // and base 1 would never bring the value down to 0.
        static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        if (base < 2 || base > 36)
            base = 10;
        // Base 2 is the smallest base let through, and a 64-bit value then needs up to 64 digits.
        char digits[64];
        int n = 0;
        // Bases 16 and 10 fill every log line; they get divisions the compiler can turn into
        // shifts and multiplications.
        if (base == 16) {
            // The loops test at the end so that 0 still yields one digit.
            do {
                digits[n++] = kDigits[value & 0xF];
                value >>= 4;
            } while (value != 0);
        } else if (base == 10) {
            do {
                digits[n++] = kDigits[value % 10];
                value /= 10;
            } while (value != 0);
        } else {
            do {
                digits[n++] = kDigits[value % unsigned(base)];
                value /= unsigned(base);
            } while (value != 0);
        }
        // The digits were collected lowest first, so the padding goes out before them and they are
        // then written backwards: 0x1F in base 16 with width 4 and fill '0' gives "001f". The
        // width is a minimum; longer numbers are never shortened.
        for (int i = n; i < width; ++i)
            put(fill);
        while (n > 0)
            put(digits[--n]);
    }

    void signedNumber(int64_t value)
    {
        if (value < 0) {
            put('-');
            // Negating in unsigned arithmetic also works for the lowest int64_t, whose positive
            // counterpart doesn't fit the signed type.
            number(uint64_t(0) - uint64_t(value));
        } else {
            number(uint64_t(value));
        }
    }

    // Copies the text, so the result stays valid after the buffer is gone.
    QString toString() const { return QString::fromLatin1(buffer_, qsizetype(size_)); }
    std::size_t size() const { return size_; }

private:
    char* buffer_;
    std::size_t size_ = 0;
};

void TarvicPacket::writeTimestamp(Text& out) const
{
    // The stamp's place depends on how many 32-bit fields precede it in the payload, which starts
    // at record byte 8: none gives 8, one gives 12, and the two of a CAN error give 16.
    std::size_t offset;
    switch (Load<uint32_t>(bytes_, kType)) {
    case tvPacketTypeInfo:
    case tvPacketTypeError:
    case tvPacketTypeStatus:
    case tvPacketTypeTxAcknowledge:
    case tvPacketTypeTrigger:
    case tvPacketTypeCAN:
        offset = 12;
        break;
    case tvPacketTypeFlexRay:
    case tvPacketTypeNMVector:
    case tvPacketTypeNotification:
        offset = 8;
        break;
    case tvPacketTypeCANError:
        offset = 16;
        break;
    default:
        return;
    }
    const uint32_t us = Load<uint32_t>(bytes_, offset);
    // Microseconds shown as seconds with six decimals. The zero fill matters: 12000345 must read
    // "12.000345", and without it the fraction would come out as "345".
    out.number(us / 1000000);
    out.put('.');
    out.number(us % 1000000, 10, 6, '0');
}

void TarvicPacket::writeIdCycle(Text& out) const
{
    // Serves received frames and transmit acknowledges alike, because both keep the frame header
    // word at byte 20 with the identifier in its low 11 bits.
    const auto frameId = [this] { return Load<uint16_t>(bytes_, FlexRay::Header) & 0x7FF; };
    const auto cycleOnly = [&](std::size_t offset) {
        // A dash stands where the frame id would be, so cycle 7 reads "-.07".
        out.put("-.");
        out.number(Load<uint32_t>(bytes_, offset), 10, 2, '0');
    };
    switch (Load<uint32_t>(bytes_, kType)) {
    case tvPacketTypeFlexRay:
        out.number(frameId());
        out.put('.');
        // The two bits above the cycle are not written by a conversion and may hold older data,
        // hence the mask.
        out.number(bytes_[FlexRay::Cycle] & FlexRay::CycleMask, 10, 2, '0');
        break;
    case tvPacketTypeTxAcknowledge:
        out.number(frameId());
        out.put('.');
        out.number(Load<uint32_t>(bytes_, TxAck::Cycle), 10, 2, '0');
        break;
    case tvPacketTypeInfo:
        cycleOnly(8);
        break;
    case tvPacketTypeError:
    case tvPacketTypeStatus:
        cycleOnly(16);
        break;
    case tvPacketTypeNMVector:
        cycleOnly(12);
        break;
    case tvPacketTypeCAN: {
        const uint32_t identifier = Load<uint32_t>(bytes_, 8);
        // Bit 29 marks an extended identifier and must not count towards the number. The
        // identifier is printed in decimal, so standard 0x123 reads "291.-", the dash standing for
        // the cycle that CAN lacks.
        out.number(identifier & tv::cardword::CANIdentifier::Identifier);
        out.put(identifier & tv::cardword::CANIdentifier::Extended ? ".- (ext)" : ".-");
        break;
    }
    default:
        break;
    }
}

void TarvicPacket::writeChannel(Text& out) const
{
    const auto controller = [&](std::string_view bus, std::size_t offset) {
        out.put(bus);
        // The stored controller index counts from 0 and the shown number from 1, so index 0 on
        // FlexRay reads "FR1".
        out.number(uint32_t(Load<uint32_t>(bytes_, offset) + 1));
    };
    const auto frame = [&](std::size_t channelOffset, std::size_t controllerOffset) {
        controller("FR", controllerOffset);
        out.put(Lookup(kFrameChannels, Load<uint32_t>(bytes_, channelOffset)));
    };
    switch (Load<uint32_t>(bytes_, kType)) {
    case tvPacketTypeFlexRay:
        frame(FlexRay::Channel, FlexRay::Controller);
        break;
    case tvPacketTypeTxAcknowledge:
        frame(TxAck::Channel, TxAck::Controller);
        break;
    case tvPacketTypeInfo:
    case tvPacketTypeStatus:
        // The offsets here and below are 8 plus the place of controllerIndex in each payload
        // struct, for example 8 + 16 = 24. The static_asserts in TarvicPacket.cpp pin those
        // places, so a layout change has to be carried over here as well.
        controller("FR", 24);
        break;
    case tvPacketTypeError:
        controller("FR", 28);
        break;
    case tvPacketTypeNMVector:
        controller("FR", 32);
        break;
    case tvPacketTypeCAN:
        controller("CAN", 24);
        break;
    case tvPacketTypeCANError:
        controller("CAN", 28);
        break;
    default:
        break;
    }
}

void TarvicPacket::writeLength(Text& out) const
{
    switch (Load<uint32_t>(bytes_, kType)) {
    case tvPacketTypeFlexRay:
        out.number(bytes_[FlexRay::Length] & kLengthMask);
        break;
    case tvPacketTypeTxAcknowledge:
        // The mask also drops bit 7, which in an acknowledge is the valid-frame flag rather than
        // part of the length.
        out.number(bytes_[TxAck::LengthValid] & kLengthMask);
        break;
    case tvPacketTypeCAN:
        // This is the raw data length code, so it can read 9 to 15 although writeData prints no
        // more than 8 bytes. Frames above count 16-bit words instead.
        out.number(bytes_[17] & 0x0F);
        break;
    default:
        break;
    }
}

void TarvicPacket::writeHeaderCrc(Text& out) const
{
    // Acknowledge records store a header CRC too, but their column stays empty.
    if (Load<uint32_t>(bytes_, kType) != tvPacketTypeFlexRay)
        return;
    out.put("0x");
    // Eleven bits fit three hex digits, so 0x2A reads "0x02a". The mask removes the five upper
    // bits that conversions leave untouched.
    out.number(Load<uint16_t>(bytes_, FlexRay::HeaderCrc) & kHeaderCrcMask, 16, 3, '0');
}

void TarvicPacket::appendFlag(Text& out, bool set, const char* token)
{
    // A cleared flag is replaced by as many blanks as its token has characters, which keeps the
    // flags to its right in their columns.
    if (set) {
        out.put(token);
    } else {
        for (const char* c = token; *c != '\0'; ++c)
            out.put(' ');
    }
}

void TarvicPacket::writeFlags(Text& out) const
{
    const uint32_t type = Load<uint32_t>(bytes_, kType);
    if (type != tvPacketTypeFlexRay && type != tvPacketTypeTxAcknowledge)
        return;
    // The high byte of the frame header word, at the same place in both types: header bits 11, 12
    // and 14 appear here as 0x08, 0x10 and 0x40.
    const uint8_t header = bytes_[21];
    const bool frame = type == tvPacketTypeFlexRay;
    // Each type's error byte is zeroed for the other one, because the same offsets hold something
    // else there: byte 28 starts an acknowledge's payload, and byte 23 belongs to a received
    // frame's header CRC.
    const uint8_t status = frame ? bytes_[FlexRay::Status] : 0;
    const uint8_t errors = frame ? 0 : bytes_[TxAck::Errors];

    // Columns left to right; an acknowledge has no slot boundary column. The text ends with the
    // rightmost flag that is set.
    struct Column {
        const char* token;
        bool set;
        bool present;
    };
    const Column columns[] = {
        {"VF ", frame ? (status & 0x01) != 0 : (bytes_[TxAck::LengthValid] & 0x80) != 0, true},
        {"Sync ", (header & 0x10) != 0, true},
        {"SU ", (header & 0x08) != 0, true},
        {"PP ", (header & 0x40) != 0, true},
        {"SBV ", (status & 0x08) != 0, frame},
        {"ContE ", frame ? (status & 0x04) != 0 : (errors & 0x02) != 0, true},
        {"SynE ", frame ? (status & 0x02) != 0 : (errors & 0x01) != 0, true},
    };
    // Stays -1 when no flag is set, and the text is then empty. With only VF and SU set, the
    // result is "VF ", five blanks for Sync, then "SU ", and nothing for the columns after it.
    int last = -1;
    for (int i = 0; i < int(std::size(columns)); ++i)
        if (columns[i].present && columns[i].set)
            last = i;
    for (int i = 0; i <= last; ++i)
        if (columns[i].present)
            appendFlag(out, columns[i].set, columns[i].token);
}

void TarvicPacket::writeData(Text& out, int base) const
{
    const uint32_t type = Load<uint32_t>(bytes_, kType);
    const auto u32 = [this](std::size_t offset) { return Load<uint32_t>(bytes_, offset); };
    const auto words = [&](std::string_view direction, std::size_t lengthOffset, std::size_t payload) {
        out.put(direction);
        // The indicator works in reverse: a set bit means the frame carries payload, a cleared one
        // a null frame, whose stored length and bytes are not shown.
        if (!(bytes_[21] & kNullFrameIndicator)) {
            out.put("NULL");
            return;
        }
        const unsigned count = bytes_[lengthOffset] & kLengthMask;
        for (unsigned i = 0; i < count; ++i) {
            // Words are read as little-endian, so payload bytes 12 34 (hex) print as "3412". Four
            // digits are exact for base 16; base 2 can take up to 16.
            out.number(Load<uint16_t>(bytes_, payload + 2 * i), base, 4, '0');
            out.put(' ');
        }
    };
    const auto syncCounts = [&](uint32_t evenA, uint32_t evenB, uint32_t oddA, uint32_t oddB) {
        out.put("EvenA: ");
        out.number(evenA);
        out.put("   EvenB: ");
        out.number(evenB);
        out.put("   OddA: ");
        out.number(oddA);
        out.put("   OddB: ");
        out.number(oddB);
    };

    switch (type) {
    case tvPacketTypeInfo: {
        // Two signed fields share this word. For 0x00001FFF the low 12 bits give a rate of -1 and
        // the next 19 an offset of 1; SignExtend discards bit 31.
        const uint32_t corrections = u32(16);
        out.put("Info: RateCorr:");
        out.signedNumber(SignExtend(corrections, 12));
        out.put("   OffsetCorr:");
        out.signedNumber(SignExtend(corrections >> 12, 19));
        out.put("   ClockCorrFailed:");
        out.number(bytes_[20] & 0x0F);
        out.put("   PtoA:");
        // The five bits of this counter cross from byte 20 into byte 21, so it needs a 16-bit
        // load. A value of 0x0035 gives ClockCorrFailed 5 and PtoA 3.
        out.number((Load<uint16_t>(bytes_, 20) >> 4) & 0x1F);
        break;
    }
    case tvPacketTypeFlexRay:
        words("Rx: ", FlexRay::Length, FlexRay::Payload);
        break;
    case tvPacketTypeError: {
        const uint32_t errorType = u32(8);
        out.put("Error: ");
        out.put(Lookup(kErrorTypeNames, errorType));
        // Bytes 20 to 27 are two detail words whose meaning depends on the error type. Types
        // without a branch below print only their name.
        const uint8_t b20 = bytes_[20], b21 = bytes_[21], b22 = bytes_[22];
        if (errorType == 2) {
            out.put(Lookup(kPocStates, u32(20)));
        } else if (errorType == 3) {
            syncCounts(b20 & 0x0F, b20 >> 4, b21 & 0x0F, b21 >> 4);
        } else if (errorType == 5) {
            out.put("MissingRateCorr: ");
            out.number(b20 & 1);
            out.put("   RateCorrLimit: ");
            out.number((b20 >> 1) & 1);
            out.put("   OffsetCorrLimit: ");
            out.number((b20 >> 2) & 1);
            out.put("   MissingOffsetCorr: ");
            out.number((b20 >> 3) & 1);
            out.put("   ");
            // The same four counts as for type 3, but one half-byte further on, since the low half
            // of byte 20 holds the four flags. With b20 at 0x42, RateCorrLimit is 1 and EvenA is
            // 4.
            syncCounts(b20 >> 4, b21 & 0x0F, b21 >> 4, b22 & 0x0F);
        } else if (errorType >= 11 && errorType <= 20) {
            out.put("   ");
            out.put(Lookup(kErrorChannels, u32(20)));
            out.put(" SlotCount: ");
            out.number(u32(24));
        }
        break;
    }
    case tvPacketTypeStatus:
        out.put("Status: ");
        out.put(Lookup(kStatusTypeNames, u32(8)));
        out.put("   ");
        out.put(Lookup(kWakeupStates, u32(20)));
        break;
    case tvPacketTypeTriggerLegacy:
        out.put("TriggerPacket   (obsolete)");
        break;
    case tvPacketTypeTxAcknowledge:
        words("Tx: ", TxAck::LengthValid, TxAck::Payload);
        break;
    case tvPacketTypeNMVector: {
        out.put("NMVector:");
        // The length comes from the packet and is clamped before it drives the loop, because the
        // vector has room for 12 bytes and the controller index follows directly at byte 32.
        const uint32_t count = std::min<uint32_t>(u32(16), tv::cardword::MaxNMVectorBytes);
        for (uint32_t i = 0; i < count; ++i) {
            out.put(' ');
            out.number(bytes_[20 + i]);
        }
        break;
    }
    case tvPacketTypeNotification:
        out.put("NotificationPacket   SC: ");
        out.number(u32(12));
        break;
    case tvPacketTypeTrigger: {
        // Compared as a whole value, not bit by bit: a combination such as 2 + 8 matches no branch
        // and gets the fallback text.
        const uint32_t condition = u32(8);
        if (condition == 2 || condition == 256) {
            out.put(condition == 2 ? "Trigger Line In - SC: " : "Trigger Line In: - SC: ");
            out.number(u32(16), base);
            out.put("  Edge: ");
            out.number(u32(32), base);
            if (condition == 256) {
                out.put("  TL: ");
                out.number(u32(36), base);
            }
        } else if (condition == 8 || condition == 16) {
            out.put(condition == 8 ? "Trigger Software - SC: " : "Trigger Timer - SC: ");
            out.number(u32(16), base);
            out.put("  PC: ");
            // This counter is 64 bits wide, unlike the other trigger numbers, so it needs its own
            // load instead of u32.
            out.number(Load<uint64_t>(bytes_, 24), base);
        } else {
            out.put("unkown trigger");
        }
        break;
    }
    case tvPacketTypeCAN: {
        const uint8_t flags = bytes_[17];
        out.put(flags & 0x10 ? "Tx: " : "Rx: ");
        if (flags & 0x20) {
            out.put("Remote   ");
        } else {
            // The length code can go up to 15, but the record holds just 8 data bytes, at 28 to
            // 35.
            const unsigned count = std::min(flags & 0x0F, 8);
            for (unsigned i = 0; i < count; ++i) {
                out.number(bytes_[28 + i], base, 2, '0');
                out.put(' ');
            }
            out.put("  ");
        }
        if (flags & 0x40)
            out.put("MsgLst.  ");
        break;
    }
    case tvPacketTypeCANError:
        out.put("Error: State: ");
        out.put(Lookup(kCANStates, u32(12), "Unknown"));
        out.put("   REC: ");
        out.number(u32(20));
        out.put("   TEC: ");
        out.number(u32(24));
        out.put("   Type: ");
        out.put(Lookup(kCANErrorTypes, u32(8), "Unknown"));
        break;
    default:
        // Also reached by type 0, the record made from a null node.
        out.put("unknown packet");
        break;
    }
}

QString TarvicPacket::render(void (TarvicPacket::*write)(Text&) const) const
{
    // Left uninitialised on purpose of speed or not, its content is harmless to the result, since
    // toString reads only the bytes the writer has put there.
    char buffer[kLogLineCapacity];
    Text out(buffer);
    (this->*write)(out);
    return out.toString();
}

QString TarvicPacket::timestampText() const
{
    return render(&TarvicPacket::writeTimestamp);
}

QString TarvicPacket::idCycleText() const
{
    return render(&TarvicPacket::writeIdCycle);
}

QString TarvicPacket::channelText() const
{
    return render(&TarvicPacket::writeChannel);
}

QString TarvicPacket::lengthText() const
{
    return render(&TarvicPacket::writeLength);
}

QString TarvicPacket::dataText(int base) const
{
    // Repeats the steps of render, whose member pointer has no place for the extra `base`
    // argument.
    char buffer[kLogLineCapacity];
    Text out(buffer);
    writeData(out, base);
    return out.toString();
}

QString TarvicPacket::flagsText() const
{
    return render(&TarvicPacket::writeFlags);
}

QString TarvicPacket::headerCrcText() const
{
    return render(&TarvicPacket::writeHeaderCrc);
}

QString TarvicPacket::logLine() const
{
    char buffer[kLogLineCapacity];
    // The inner call fills the buffer while the arguments are evaluated, so the text is complete
    // before fromLatin1 reads it.
    return QString::fromLatin1(buffer, qsizetype(writeLogLine(buffer)));
}

std::size_t TarvicPacket::writeLogLine(char* out) const
{
    Text text(out);
    writeTimestamp(text);
    // The separators are written even around empty columns. A type 0 record gives four blanks,
    // "unknown packet", two blanks and the line end, so a reader can't find columns by counting
    // blanks.
    text.put(' ');
    writeIdCycle(text);
    text.put(' ');
    writeChannel(text);
    text.put(' ');
    writeLength(text);
    text.put(' ');
    writeData(text, 16);
    text.put(' ');
    writeFlags(text);
    text.put(' ');
    writeHeaderCrc(text);
    text.put('\n');
    return text.size();
}
