/*
 * Checks the error codes, their message table and the texts built from them. Callers compare codes
 * with plain numbers, so the values are fixed here. An Error's text is its own reason if it has
 * one, else the table's message, else the bare number, which is why the table test and the text
 * test both use Pending, a code without a message.
 */
#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

using platform::SystemError;

TEST(SystemError, ValuesAreTheNumbersCallersCompareWith)
{
    EXPECT_EQ(platform::toValue(SystemError::FileNotFound), 2u);
    EXPECT_EQ(platform::toValue(SystemError::InvalidParameter), 87u);
    EXPECT_EQ(platform::toValue(SystemError::DeviceNotConnected), 1167u);
    EXPECT_TRUE(1167u == SystemError::DeviceNotConnected);
    EXPECT_TRUE(SystemError::AccessDenied != 2u);
}

TEST(SystemError, TableHoldsEachValueOnceWithBothLanguages)
{
    std::set<uint32_t> ids;
    for (const platform::MessageEntry& m : platform::systemMessageTable()) {
        // insert reports false in second when the id is already there, which exposes a duplicate.
        EXPECT_TRUE(ids.insert(m.id).second) << m.id;
        // These must stop the test, because building a std::string from a null pointer below is
        // undefined.
        ASSERT_NE(m.english, nullptr);
        ASSERT_NE(m.german, nullptr);
        EXPECT_EQ(std::string(m.english).substr(std::string(m.english).size() - 2), "\r\n") << m.id;
    }
    EXPECT_TRUE(ids.count(platform::toValue(SystemError::InUse)));
    EXPECT_FALSE(ids.count(platform::toValue(SystemError::Pending))) << "a value without a text is absent";
}

TEST(SystemError, ErrnoValuesMapToTheClosestSystemError)
{
    EXPECT_EQ(platform::systemErrorFromErrno(ENOENT), SystemError::FileNotFound);
    EXPECT_EQ(platform::systemErrorFromErrno(EACCES), SystemError::AccessDenied);
    EXPECT_EQ(platform::systemErrorFromErrno(EADDRINUSE), SystemError::InUse);
    EXPECT_EQ(platform::systemErrorFromErrno(EIO), SystemError::GeneralFailure);
}

TEST(SystemError, AnErrorSaysItsReasonElseTheTextOfItsCode)
{
    EXPECT_EQ(platform::Error(SystemError::AccessDenied, "lock file x").text(), "lock file x");
    // The table's messages end in "\r\n", and text() leaves that off.
    EXPECT_EQ(platform::Error(SystemError::DeviceNotConnected).text(), "The device is not connected.");
    EXPECT_EQ(platform::Error(SystemError::Pending).text(), "error 997");
    // A raw number outside the named codes is kept whole and shown in hexadecimal, while 997 above
    // is shown in decimal.
    EXPECT_EQ(platform::Error(platform::systemErrorFrom(0xE0070031)).text(), "error 0xE0070031");
    EXPECT_EQ(platform::Error(SystemError::InUse).value(), 32u);
}

} // namespace
