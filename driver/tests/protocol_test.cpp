// The protocol header against literal values: the dispatch tests derive their lengths from the
// header's own table, so a wrong entry there would pass them. This table is written out by hand.

#include "protocol/TVK310Protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Shorthand for the owner column. The switch in the first test maps No to OwnerCheck::None, Yes to
// OwnerCheck::Queued and InHandler to the value of the same name.
enum Owner { No, Yes, InHandler };

using Rule = tvd::LengthRule;
// Zero means unbounded just in rows whose rule has an open end. In an Exact row such as
// IOCTL_TVD_GET_INFO a zero in both input columns is a real length: no input at all.
constexpr uint32_t kNoBound = 0; // "or more": no upper bound

// One row per command, in the same order as tvd::kCommandTable, because the test pairs the two
// tables by index. A command added to the header needs its row at the same position here.
struct Expected {
    uint32_t code;
    uint32_t function;
    // Compared with the header's name and also used as the trace label when a check on this row
    // fails.
    const char* name;
    Rule rule;
    // For Rule::Receive and Rule::EventHandle, in and inMax are not the ends of a free range. They
    // are the short and the long request, and the version decides whether the short one is
    // accepted: 8 and 16 for the receive, 16 and 24 for the event handle.
    uint32_t in;    // exact, or the minimum / lower bound
    uint32_t inMax; // exact, the upper bound, or kNoBound
    uint32_t out;   // exact, or 1 for "nonzero"
    Owner owner;
};

// clang-format off
constexpr Expected kExpected[] = {
    {0x9C402804, 0xA01, "IOCTL_TVD_FR_MONITORING_START",         Rule::Exact,        20,       20,  0, Yes},
    {0x9C402808, 0xA02, "IOCTL_TVD_FR_MONITORING_STOP",          Rule::Exact,         8,        8,  0, Yes},
    {0x9C402810, 0xA04, "IOCTL_TVD_INIT",                        Rule::Exact,         8,        8, 16, Yes},
    {0x9C402814, 0xA05, "IOCTL_TVD_SET_TIMER",                   Rule::Exact,        12,       12,  0, Yes},
    {0x9C402818, 0xA06, "IOCTL_TVD_FR_FILTER",                   Rule::AtLeastInput, 20, kNoBound,  0, Yes},
    {0x9C40282C, 0xA0B, "IOCTL_TVD_FR_SET_MSGBUF",               Rule::Exact,        36,       36,  0, Yes},
    {0x9C402830, 0xA0C, "IOCTL_TVD_FR_GET_MSGBUF",               Rule::Exact,        12,       12, 36, Yes},
    {0x9C402834, 0xA0D, "IOCTL_TVD_FR_TRANSMIT",                 Rule::InputRange,   12,      268,  0, Yes},
    {0x9C40283C, 0xA0F, "IOCTL_TVD_FR_SET_CC_REGISTER",          Rule::Exact,        16,       16,  0, Yes},
    {0x9C402844, 0xA11, "IOCTL_TVD_FR_GET_CC_REGISTER",          Rule::Exact,        16,       16, 16, Yes},
    {0x9C402868, 0xA1A, "IOCTL_TVD_RECEIVE_LEVEL",               Rule::Exact,         4,        4, 12, Yes},
    {0x9C40286E, 0xA1B, "IOCTL_TVD_RECEIVE",                     Rule::Receive,       8,       16,  1, InHandler},
    {0x9C402874, 0xA1D, "IOCTL_TVD_TRIGGER",                     Rule::Exact,        20,       20,  0, Yes},
    {0x9C40287C, 0xA1F, "IOCTL_TVD_SET_EVENT_HANDLE",            Rule::EventHandle,  16,       24,  0, InHandler},
    {0x9C402880, 0xA20, "IOCTL_TVD_MEMORY_ACCESS",               Rule::MemoryAccess, 32, kNoBound,  0, No},
    {0x9C402884, 0xA21, "IOCTL_TVD_RECONFIGURE_START",           Rule::Exact,        12,       12,  0, Yes},
    {0x9C402888, 0xA22, "IOCTL_TVD_RECONFIGURE_STOP",            Rule::Exact,        12,       12,  0, Yes},
    {0x9C40288C, 0xA23, "IOCTL_TVD_RECONFIGURE_READ",            Rule::Exact,        12,       12,  4, Yes},
    {0x9C402890, 0xA24, "IOCTL_TVD_RECONFIGURE_WRITE",           Rule::Exact,        12,       12,  0, Yes},
    {0x9C402894, 0xA25, "IOCTL_TVD_NOTIFICATION_PACKET",         Rule::Exact,        12,       12,  0, Yes},
    {0x9C402898, 0xA26, "IOCTL_TVD_FR_SET_TRANSCEIVER_STATE",    Rule::Exact,        16,       16,  0, Yes},
    {0x9C40289C, 0xA27, "IOCTL_TVD_FR_GET_TRANSCEIVER_STATE",    Rule::Exact,        16,       16, 16, Yes},
    {0x9C4028A8, 0xA2A, "IOCTL_TVD_GET_BUS_TERMINATION",         Rule::Exact,        24,       24, 24, Yes},
    {0x9C4028AC, 0xA2B, "IOCTL_TVD_SET_BUS_TERMINATION",         Rule::Exact,        24,       24,  0, Yes},
    {0x9C4028B8, 0xA2E, "IOCTL_TVD_SET_TRIGGER",                 Rule::Exact,        68,       68,  0, Yes},
    {0x9C4028C0, 0xA30, "IOCTL_TVD_GET_BAR_REGISTER",            Rule::Exact,        12,       12, 12, No},
    {0x9C4028C4, 0xA31, "IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC",      Rule::Exact,        36,       36,  0, Yes},
    {0x9C4028C8, 0xA32, "IOCTL_TVD_FR_GET_MSGBUF_SELFSYNC",      Rule::Exact,        12,       12, 36, Yes},
    {0x9C4028CC, 0xA33, "IOCTL_TVD_FR_TRANSMIT_SELFSYNC",        Rule::InputRange,   12,      268,  0, Yes},
    {0x9C4028D4, 0xA35, "IOCTL_TVD_GET_MEMORY_SIZES",            Rule::Exact,         0,        0, 48, No},
    {0x9C4028D8, 0xA36, "IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW",    Rule::Exact,         8,        8,  0, Yes},
    {0x9C4028DC, 0xA37, "IOCTL_TVD_IS_MONITORING_STARTED",       Rule::Exact,        16,       16, 16, Yes},
    {0x9C4028E0, 0xA38, "IOCTL_TVD_GET_NUMBER_CCS",              Rule::Exact,         4,        4, 12, Yes},
    {0x9C4028E4, 0xA39, "IOCTL_TVD_FR_SET_TIMER_CONFIG",         Rule::Exact,        12,       12,  0, Yes},
    {0x9C4028E8, 0xA3A, "IOCTL_TVD_CAN_SET_MSGBUF",              Rule::Exact,        44,       44,  0, Yes},
    {0x9C4028EC, 0xA3B, "IOCTL_TVD_CAN_GET_MSGBUF",              Rule::Exact,        44,       44, 44, Yes},
    {0x9C4028F0, 0xA3C, "IOCTL_TVD_CAN_MONITORING_START",        Rule::Exact,        16,       16,  0, Yes},
    {0x9C4028F4, 0xA3D, "IOCTL_TVD_CAN_MONITORING_STOP",         Rule::Exact,         8,        8,  0, Yes},
    {0x9C4028F8, 0xA3E, "IOCTL_TVD_CAN_SET_CONFIGURATION",       Rule::Exact,        44,       44,  0, Yes},
    {0x9C4028FC, 0xA3F, "IOCTL_TVD_CAN_TRANSMIT",                Rule::Exact,        44,       44,  0, Yes},
    {0x9C402900, 0xA40, "IOCTL_TVD_CAN_GET_STATE",               Rule::Exact,        12,       12, 12, Yes},
    {0x9C402904, 0xA41, "IOCTL_TVD_RESET_TIMESTAMP",             Rule::Exact,         4,        4,  0, Yes},
    {0x9C402908, 0xA42, "IOCTL_TVD_SET_USER_CARD_ID",            Rule::Exact,         8,        8,  0, Yes},
    {0x9C40290C, 0xA43, "IOCTL_TVD_GET_USER_CARD_ID",            Rule::Exact,         8,        8,  8, Yes},
    {0x9C402910, 0xA44, "IOCTL_TVD_FR_HARDWARE_FILTER",          Rule::AtLeastInput, 24, kNoBound,  0, Yes},
    {0x9C402914, 0xA45, "IOCTL_TVD_GET_INFO",                    Rule::Exact,         0,        0, 96, No},
    {0x9C402918, 0xA46, "IOCTL_TVD_OPEN",                        Rule::Exact,        12,       12, 12, No},
    {0x9C40291C, 0xA47, "IOCTL_TVD_GET_STATUS_FLAG",             Rule::Exact,         0,        0,  4, No},
    {0x9C402920, 0xA48, "IOCTL_TVD_CONFIGURE_TIMESTAMP",         Rule::Exact,        12,       12,  0, Yes},
    {0x9C402C10, 0xB04, "IOCTL_TVD_GET_TIMESTAMP",               Rule::Exact,         4,        4, 32, Yes},
    {0x9C402C20, 0xB08, "IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION",Rule::Exact,        12,       12,  0, Yes},
    {0x9C402C24, 0xB09, "IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG", Rule::AtLeastInput, 24, kNoBound,  0, Yes},
    {0x9C402C28, 0xB0A, "IOCTL_TVD_UNASSIGNED_B0A",              Rule::Exact,         8,        8,  0, No},
    {0x9C402C2C, 0xB0B, "IOCTL_TVD_FW_GET_IMAGE_INFO",           Rule::Exact,        48,       48, 48, Yes},
    {0x9C402C30, 0xB0C, "IOCTL_TVD_FW_SELECT_IMAGE",             Rule::Exact,         8,        8,  0, Yes},
    {0x9C402C70, 0xB1C, "IOCTL_TVD_RECONFIGURE_START_V2",        Rule::Exact,        16,       16,  0, Yes},
    {0x9C402C78, 0xB1E, "IOCTL_TVD_RECONFIGURE_READ_V2",         Rule::Exact,        16,       16,  4, Yes},
    {0x9C402C7C, 0xB1F, "IOCTL_TVD_RECONFIGURE_WRITE_V2",        Rule::Exact,        76,       76,  0, Yes},
    {0x9C402C80, 0xB20, "IOCTL_TVD_RECONFIGURE_READ_V3",         Rule::Exact,        16,       16, 64, Yes},
    {0x9C402C84, 0xB21, "IOCTL_TVD_CAN_SET_TXFIFO_CONFIG",       Rule::Exact,        32,       32,  0, Yes},
    {0x9C402C88, 0xB22, "IOCTL_TVD_CAN_GET_TXFIFO_CONFIG",       Rule::Exact,        32,       32, 32, Yes},
    {0x9C402C8C, 0xB23, "IOCTL_TVD_CAN_TXFIFO_TRANSMIT",         Rule::Exact,        24,       24,  0, Yes},
    {0x9C402C90, 0xB24, "IOCTL_TVD_CAN_TXFIFO_RESET",            Rule::Exact,        12,       12,  0, Yes},
    {0x9C402D24, 0xB49, "IOCTL_TVD_GET_HIGHRES_TIMESTAMP",       Rule::Exact,         4,        4, 32, Yes},
};
// clang-format on

TEST(Protocol, EveryControlCodeWithItsLengthsAndOwnerRule)
{
    // This has to stop the test, not just record a failure: the loop uses one index for both
    // tables and would read past the end of the shorter one.
    ASSERT_EQ(std::size(kExpected), tvd::kCommandTable.size());
    std::set<uint32_t> seen;
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        const Expected& e = kExpected[i];
        const tvd::CommandRule& r = tvd::kCommandTable[i];
        SCOPED_TRACE(e.name);
        // The code is also compared with the row below, so what this adds is catching a duplicate
        // that was entered in both tables.
        EXPECT_TRUE(seen.insert(r.code).second) << "code listed twice";
        EXPECT_EQ(r.code, e.code);
        EXPECT_EQ(r.name, e.name);
        EXPECT_EQ(tvd::controlDeviceType(r.code), 0x9C40u);
        // The function number is bits 2 to 13 of the code, worked out here without a header
        // helper. For 0x9C40286E, shifting right by 2 and masking with 0xFFF gives 0xA1B.
        EXPECT_EQ((r.code >> 2) & 0xFFFu, e.function);
        // The transfer method is the low two bits of a Windows control code. 0x9C40286E ends in
        // binary 10, which is 2, direct output; the other codes end in 00, which is buffered.
        EXPECT_EQ(tvd::controlMethod(r.code), e.code == 0x9C40286E ? 2u : 0u) << "only the receive is direct";
        EXPECT_EQ(r.rule, e.rule);
        EXPECT_EQ(r.inMin, e.in);
        // Open-ended rows expect a literal 0 here, so the header has to use the same marker for
        // "no upper bound" as kNoBound.
        EXPECT_EQ(r.inMax, e.inMax);
        EXPECT_EQ(r.outMin, e.out);
        // Being queued is separate from the owner rule. The receive is InHandler and still queued,
        // and rows with no owner check are queued as well.
        EXPECT_EQ(r.queued, e.code != 0x9C40287C) << "only the event handle is answered at once";
        // There is no default branch, so a new Owner value needs its own case; without one, its
        // rows would pass with the owner never compared.
        switch (e.owner) {
        case No:
            EXPECT_EQ(r.owner, tvd::OwnerCheck::None);
            break;
        case Yes:
            EXPECT_EQ(r.owner, tvd::OwnerCheck::Queued);
            break;
        case InHandler:
            EXPECT_EQ(r.owner, tvd::OwnerCheck::InHandler);
            break;
        }
    }
}

// Lengths at the edges of every rule that is not a single exact pair.
TEST(Protocol, LengthRulesThatAreNotExact)
{
    struct Case {
        uint32_t code;
        uint32_t in;
        uint32_t out;
        // Handed to lengthsFit. The expected result depends on it for the receive and the event
        // handle, whose short request fits version 1 and is refused for version 2.
        uint32_t version;
        bool fits;
    };
    // Open-ended rules are tried at the minimum, just below it, and far above: 20 + 4 * 2047 is
    // 8208 bytes. The range rule is tried at 11, 12, 268 and 269. For output, a receive with 0
    // bytes is refused, and so is an event handle request that offers 4 bytes where the table says
    // 0.
    const Case cases[] = {
        {tvd::IOCTL_TVD_FR_FILTER, 19, 0, 2, false},
        {tvd::IOCTL_TVD_FR_FILTER, 20, 0, 2, true},
        {tvd::IOCTL_TVD_FR_FILTER, 20 + 4 * 2047, 0, 2, true},
        {tvd::IOCTL_TVD_FR_HARDWARE_FILTER, 23, 0, 2, false},
        {tvd::IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG, 24, 0, 2, true},
        {tvd::IOCTL_TVD_FR_TRANSMIT, 11, 0, 2, false},
        {tvd::IOCTL_TVD_FR_TRANSMIT, 12, 0, 2, true},
        {tvd::IOCTL_TVD_FR_TRANSMIT, 268, 0, 2, true},
        {tvd::IOCTL_TVD_FR_TRANSMIT_SELFSYNC, 269, 0, 2, false},
        {tvd::IOCTL_TVD_RECEIVE, 16, 1, 2, true},
        {tvd::IOCTL_TVD_RECEIVE, 8, 1, 2, false},
        {tvd::IOCTL_TVD_RECEIVE, 8, 1, 1, true},
        {tvd::IOCTL_TVD_RECEIVE, 8, 0, 1, false},
        {tvd::IOCTL_TVD_SET_EVENT_HANDLE, 24, 0, 2, true},
        {tvd::IOCTL_TVD_SET_EVENT_HANDLE, 16, 0, 2, false},
        {tvd::IOCTL_TVD_SET_EVENT_HANDLE, 16, 0, 1, true},
        {tvd::IOCTL_TVD_SET_EVENT_HANDLE, 16, 4, 1, false},
    };
    for (const Case& c : cases) {
        const tvd::CommandRule* r = tvd::findCommand(c.code);
        // The pointer is dereferenced next, so an unknown code must end the test here; the cases
        // after it are then not run.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(tvd::lengthsFit(*r, c.in, c.out, c.version), c.fits)
            << r->name << " in " << c.in << " out " << c.out << " version " << c.version;
    }
}

TEST(Protocol, DeviceNames)
{
    EXPECT_EQ(tvd::kDeviceNamePrefix, "\\Device\\TARVICK31_D");
    EXPECT_EQ(tvd::kLinkNamePrefix, "\\??\\TARVICK31_ERAY_D");
    EXPECT_EQ(tvd::kUserNamePrefix, "\\\\.\\TARVICK31_ERAY_D");
    EXPECT_EQ(tvd::kMaxCards, 8u);
}

// Fields whose names follow the driver's reading of them: a write through the name lands on the
// byte offset the records fix.
template <typename Record, typename Field>
size_t offsetOfWrite(Field Record::*field, Field value)
{
    // All fields start at zero, so the first nonzero byte found below comes from the write. Field
    // is deduced from both arguments, so the value must have exactly the field's type; changing a
    // field's width breaks the build of this test.
    Record record{};
    record.*field = value;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    // On a little-endian machine the low byte comes first, so the value needs a nonzero low byte.
    // Writing 0x100 would report an offset one too high.
    for (size_t i = 0; i < sizeof(Record); ++i)
        if (bytes[i] != 0)
            return i;
    // No field can start at this offset, so a value of zero shows up as a mismatch instead of
    // passing as offset 0.
    return sizeof(Record);
}

TEST(Protocol, RecordFieldsAtTheirOffsets)
{
    EXPECT_EQ(offsetOfWrite(&tvd::MemoryAccessHeader::delay, 1u), 12u);
    EXPECT_EQ(offsetOfWrite(&tvd::MemoryAccessHeader::stride, 1u), 20u);
    EXPECT_EQ(offsetOfWrite(&tvd::MemoryAccessHeader::readBack, uint8_t(1)), 24u);
    EXPECT_EQ(offsetOfWrite(&tvd::ConfigureTimestampRequest::mode, 1u), 4u);
    // A four-byte field at 8 ends at 12, the exact input length the table gives for
    // IOCTL_TVD_CONFIGURE_TIMESTAMP.
    EXPECT_EQ(offsetOfWrite(&tvd::ConfigureTimestampRequest::source, 2u), 8u);
    EXPECT_EQ(offsetOfWrite(&tvd::FrHardwareListHeader::mode, 1u), 8u);
    EXPECT_EQ(offsetOfWrite(&tvd::FrHardwareListHeader::enable, 1u), 12u);
    // This field ends at byte 24, the minimum input of the two hardware list commands, so list
    // entries can begin right after it.
    EXPECT_EQ(offsetOfWrite(&tvd::FrHardwareListHeader::clearFirst, 1u), 20u);
    // The low byte 0x34 is nonzero and stored first, so the scan stops at offset 0.
    EXPECT_EQ(offsetOfWrite(&tvd::InfoReply::vendorId, 0x1234u), 0u);
    EXPECT_EQ(offsetOfWrite(&tvd::InfoReply::firstNumFrCc, uint8_t(1)), 48u);
    EXPECT_EQ(offsetOfWrite(&tvd::InfoReply::firstNumCanCc, uint8_t(1)), 49u);
    EXPECT_EQ(offsetOfWrite(&tvd::InfoReply::firstSelfSync, uint8_t(1)), 52u);
    // The later counterparts sit 12 bytes after the first set: 48 and 60 for numFrCc, 52 and 64
    // for selfSync.
    EXPECT_EQ(offsetOfWrite(&tvd::InfoReply::numFrCc, uint8_t(1)), 60u);
    EXPECT_EQ(offsetOfWrite(&tvd::InfoReply::selfSync, uint8_t(1)), 64u);

    tvd::InfoReply info{};
    // The helper assigns a whole field, so single array elements are written directly. The indexes
    // pin the array edges: with one-byte elements, the arrays start at 76, 80 and 84, each right
    // behind the one before.
    info.firstFeatureFlags[3] = 1;
    info.secondFeatureFlags[0] = 1;
    info.ccFlags[7] = 1;
    uint8_t bytes[sizeof info];
    std::memcpy(bytes, &info, sizeof info);
    EXPECT_EQ(bytes[79], 1);
    EXPECT_EQ(bytes[80], 1);
    EXPECT_EQ(bytes[91], 1);
}

} // namespace
