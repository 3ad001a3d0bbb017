/*
 * Checks the event-log writer by writing entries through it and reading back the raw bytes that
 * the simulated runtime recorded. The tests pin the size of an entry, the offset at which strings
 * begin, the suppressing level and the ways a write can fail. The fixture supplies the runtime
 * whose log and pool are inspected, along with helpers that decode the fixed part and a string
 * from a recorded entry.
 */
#include "driver/eventlog/EventLog.h"

#include "driver/kernel/EventLogSink.h"
#include "driver/kernel/Runtime.h"
#include "protocol/DriverMessageIds.h"
#include "platform/MessageEntry.h"
#include "protocol/DriverMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct EventLogTest : ::testing::Test {
    platform::VirtualClock clock;
    // Takes clock by reference, so clock has to stay declared before it: members are constructed
    // in declaration order.
    tvk::Runtime rt{clock};
    int device = 0; // stands for the device object the entry is written for

    // The level is a process-wide variable, so without this reset the zero set by one test would
    // carry over into the next.
    void SetUp() override { tvdSetEventLogLevel(2); }
    // Runs after each test while rt still exists, so a path of the writer that forgets to free its
    // array of string sizes fails here.
    void TearDown() override { EXPECT_EQ(rt.pool().leakReport(), ""); }

    static tvk::EventLogPacket packetOf(const tvk::EventLogRecord& r)
    {
        tvk::EventLogPacket p;
        std::memcpy(&p, r.bytes.data(), sizeof p);
        return p;
    }
    static std::u16string stringAt(const tvk::EventLogRecord& r, size_t offset)
    {
        std::u16string s;
        // Joins two bytes per character, low byte first, and stops at the terminator or where no
        // full pair is left.
        for (size_t i = offset; i + 1 < r.bytes.size(); i += 2) {
            const char16_t c = char16_t(r.bytes[i] | r.bytes[i + 1] << 8);
            if (!c)
                break;
            s += c;
        }
        return s;
    }
};

TEST_F(EventLogTest, EntryWithoutStringsIsTheFixedPartOnly)
{
    ASSERT_TRUE(tvdWriteEventLog(&device, tvd::TVD_MSG_DRIVER_LOADED, 1, 0, nullptr, 0));
    const auto log = rt.eventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ioObject, &device);
    ASSERT_EQ(log[0].bytes.size(), 48u);
    const auto p = packetOf(log[0]);
    EXPECT_EQ(p.errorCode, 0x60070002u);
    EXPECT_EQ(p.uniqueValue, 1u);
    EXPECT_EQ(p.finalStatus, 0u);
    EXPECT_EQ(p.numberOfStrings, 0u);
    EXPECT_EQ(p.stringOffset, 44u);
    for (uint8_t b : p.reserved)
        EXPECT_EQ(b, 0u);
}

TEST_F(EventLogTest, DeviceRemovedCarriesTheDeviceNameAsFirstInsertion)
{
    const char16_t* name = u"\\Device\\TARVICK31_D2";
    ASSERT_TRUE(tvdWriteEventLog(&device, tvd::TVD_MSG_DEVICE_REMOVED, 1, 0, &name, 1));
    const auto log = rt.eventLog();
    ASSERT_EQ(log.size(), 1u);
    // The name has 20 characters, so the entry is 48 + 40 + 2 = 90 bytes. Strings start at 44,
    // which leaves four bytes unused at the end.
    EXPECT_EQ(log[0].bytes.size(), 48u + 2 * 20 + 2);
    EXPECT_EQ(packetOf(log[0]).numberOfStrings, 1u);
    EXPECT_EQ(stringAt(log[0], 44), name);
    // Both languages place it as %1.
    for (uint16_t language : {tvd::kLanguageEnglish, tvd::kLanguageGerman})
        EXPECT_NE(std::string(tvd::driverMessageText<platform::MessageEntry>(tvd::TVD_MSG_DEVICE_REMOVED, language))
                      .find("%1"),
                  std::string::npos);
}

TEST_F(EventLogTest, StringsFollowOneAnotherWithTheirTerminators)
{
    const char16_t* strings[] = {u"ab", u"", u"xyz"};
    ASSERT_TRUE(tvdWriteEventLog(&device, tvd::TVD_MSG_TEXT, 3, 0xC0000001, strings, 3));
    const auto r = rt.eventLog().at(0);
    // Each size includes a two-byte terminator: "ab" takes 6, the empty string 2 and "xyz" 8,
    // which puts them at offsets 44, 50 and 52.
    EXPECT_EQ(r.bytes.size(), 48u + 6 + 2 + 8);
    EXPECT_EQ(packetOf(r).finalStatus, 0xC0000001u);
    EXPECT_EQ(stringAt(r, 44), u"ab");
    EXPECT_EQ(stringAt(r, 50), u"");
    EXPECT_EQ(stringAt(r, 52), u"xyz");
}

TEST_F(EventLogTest, LevelZeroWritesNothingAndReportsSuccess)
{
    tvdSetEventLogLevel(0);
    const char16_t* name = u"\\Device\\TARVICK31_D0";
    for (uint32_t id : {uint32_t(tvd::TVD_MSG_DRIVER_LOADED), uint32_t(tvd::TVD_MSG_MAX_CARDS),
                        uint32_t(tvd::TVD_MSG_DEVICE_REMOVED)})
        EXPECT_TRUE(tvdWriteEventLog(&device, id, 1, 0, &name, 1));
    EXPECT_TRUE(rt.eventLog().empty());
}

TEST_F(EventLogTest, OversizedOrUnallocatableEntriesAreDroppedWithFalse)
{
    // 48 + 190 + 2 = 240 fits exactly; one character more does not.
    const std::u16string fits(95, u'x'), tooLong(96, u'x');
    const char16_t* ok = fits.c_str();
    const char16_t* bad = tooLong.c_str();
    EXPECT_TRUE(tvdWriteEventLog(&device, tvd::TVD_MSG_TEXT, 1, 0, &ok, 1));
    EXPECT_EQ(rt.eventLog().at(0).bytes.size(), 240u);
    EXPECT_FALSE(tvdWriteEventLog(&device, tvd::TVD_MSG_TEXT, 1, 0, &bad, 1));

    // Far beyond the limit: the writer counts each string as just over the limit instead of adding
    // its real 200000 bytes.
    const std::u16string huge(100000, u'y');
    const char16_t* many[] = {huge.c_str(), huge.c_str()};
    EXPECT_FALSE(tvdWriteEventLog(&device, tvd::TVD_MSG_TEXT, 1, 0, many, 2));

    // Without strings no size array is needed, so the failing allocation is the entry itself.
    rt.failEventLogAllocations(1);
    EXPECT_FALSE(tvdWriteEventLog(&device, tvd::TVD_MSG_DRIVER_LOADED, 1, 0, nullptr, 0));
    rt.pool().failNext(1, tvk::poolTag("F002"));
    EXPECT_FALSE(tvdWriteEventLog(&device, tvd::TVD_MSG_TEXT, 1, 0, &ok, 1));
    // Only the first write of this test left an entry.
    EXPECT_EQ(rt.eventLog().size(), 1u);
}

} // namespace
