// The device's serial number: from numbers and texts, grouped from either side, and its checks.
#include "plugins/renovo_pocklet/SerialNumber.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// One serial number built from a number. `text` is the expected left-hand grouping, and `valid` is
// the verdict that both the object and the static check must give.
struct NumberCase {
    const char* name;
    quint64 value;
    const char* text;
    bool valid;
};

class SerialFromNumber : public ::testing::TestWithParam<NumberCase> {};

// Each case goes through the object and through the two static functions that take the bare value,
// so the two routes cannot drift apart: they must agree on the text and on the verdict.
TEST_P(SerialFromNumber, GroupsTheDecimalDigitsFromTheLeft)
{
    const NumberCase& c = GetParam();
    const SerialNumber serial(c.value);
    EXPECT_EQ(serial.toString(), QString::fromLatin1(c.text));
    EXPECT_EQ(serial.getValue(), c.value) << "no digit is lost";
    EXPECT_EQ(serial.isValid(), c.valid);
    EXPECT_EQ(SerialNumber::isValidValue(c.value), c.valid);
    EXPECT_EQ(SerialNumber::toString(c.value), serial.toString());
}

// The digits fill groups of one, three, three and three, and what remains goes last: 12345 gives
// 1, then 234, then 5. A valid number has fourteen digits and starts with 3, so 21234567890123
// fails on its first digit and 3123456789012 on its length. The lambda makes the case name part of
// the test name, so names must be unique and hold no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SerialFromNumber,
    ::testing::Values(NumberCase{"Zero", 0, "0", false}, NumberCase{"FiveDigits", 12345, "1.234.5", false},
                      NumberCase{"Proper", 31234567890123ull, "3.123.456.789.0123", true},
                      NumberCase{"FourteenDigitsFromTwo", 21234567890123ull, "2.123.456.789.0123", false},
                      NumberCase{"ThirteenDigits", 3123456789012ull, "3.123.456.789.012", false},
                      // Past fourteen digits the extra ones join the last group.
                      NumberCase{"FifteenDigits", 312345678901234ull, "3.123.456.789.01234", false},
                      NumberCase{"TwentyDigits", std::numeric_limits<quint64>::max(), "1.844.674.407.3709551615",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    const char* text;
    // Which end the groups are counted from. From the right the last group takes four digits and
    // those before it three, with the remainder in front: 123456 gives 12.3456, against 1.234.56
    // from the left.
    bool fromRight;
    const char* grouped;
    // 0 stands both for a text without digits and for a number too large for 64 bits; `grouped`
    // tells them apart, being empty in the first case and holding the digits in the second.
    quint64 value;
    bool valid;
};

class SerialFromText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SerialFromText, KeepsTheDigitsAndGroupsThem)
{
    const TextCase& c = GetParam();
    // The input is decoded as UTF-8 because one case holds digits outside ASCII, which Latin-1
    // would split into unrelated characters. The expected texts are plain ASCII.
    const SerialNumber serial(QString::fromUtf8(c.text), c.fromRight);
    EXPECT_EQ(serial.toString(), QString::fromLatin1(c.grouped));
    EXPECT_EQ(serial.getValue(), c.value);
    EXPECT_EQ(serial.isValid(), c.valid);
}

// Grouping from the right makes at most five groups. For 18446744073709551615 it takes 1615, 955,
// 370 and 407 off the end and leaves 1844674 as the first group. One more than that value no
// longer fits in 64 bits, so the last case expects 0 beside the full text.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialFromText,
    ::testing::Values(
        TextCase{"SixDigitsLeft", "123.456", false, "1.234.56", 123456, false},
        TextCase{"SixDigitsRight", "123.456", true, "12.3456", 123456, false},
        TextCase{"ThirteenDigitsLeft", "3123456789012", false, "3.123.456.789.012", 3123456789012ull, false},
        TextCase{"ThirteenDigitsRight", "3123456789012", true, "312.345.678.9012", 3123456789012ull, false},
        // The proper form wins whichever side is asked for, whatever stands between the digits.
        TextCase{"ProperWithLettersAndDashesLeft", "SN 3-123-456-789-0123", false, "3.123.456.789.0123",
                 31234567890123ull, true},
        TextCase{"ProperWithLettersAndDashesRight", "SN 3-123-456-789-0123", true, "3.123.456.789.0123",
                 31234567890123ull, true},
        TextCase{"ProperDotted", "3.123.456.789.0123", true, "3.123.456.789.0123", 31234567890123ull, true},
        TextCase{"ProperCompact", "31234567890123", false, "3.123.456.789.0123", 31234567890123ull, true},
        TextCase{"ProperWithSpaces", "3 123 456 789 0123", false, "3.123.456.789.0123", 31234567890123ull, true},
        TextCase{"NoDigitsLeft", "no digits", false, "", 0, false},
        TextCase{"NoDigitsRight", "no digits", true, "", 0, false}, TextCase{"Empty", "", false, "", 0, false},
        // Other digits than 0-9 are no digits of a serial number.
        TextCase{"ArabicIndicDigits", "\u0663\u0661\u0662", false, "", 0, false},
        // Past fourteen digits: from the left the extra ones join the last group, from the right
        // the first; a value past 64 bits reads as 0 but the text keeps every digit.
        TextCase{"FifteenDigitsLeft", "123456789012345", false, "1.234.567.890.12345", 123456789012345ull, false},
        TextCase{"FifteenDigitsRight", "123456789012345", true, "12.345.678.901.2345", 123456789012345ull, false},
        TextCase{"FifteenDigitsFromThreeLeft", "3.123.456.789.01234", false, "3.123.456.789.01234", 312345678901234ull,
                 false},
        TextCase{"TwentyFiveDigitsLeft", "1234567890123456789012345", false, "1.234.567.890.123456789012345", 0, false},
        TextCase{"TwentyFiveDigitsRight", "1234567890123456789012345", true, "123456789012.345.678.901.2345", 0, false},
        TextCase{"LargestValueRight", "18446744073709551615", true, "1844674.407.370.955.1615",
                 std::numeric_limits<quint64>::max(), false},
        TextCase{"OnePastTheLargestValue", "18446744073709551616", false, "1.844.674.407.3709551616", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A default serial number reads "0", unlike one made from a text without digits, whose text is
// empty. Neither is valid.
TEST(SerialNumber, StartsAtZero)
{
    const SerialNumber serial;
    EXPECT_EQ(serial.getValue(), 0u);
    EXPECT_EQ(serial.toString(), "0");
    EXPECT_FALSE(serial.isValid());
}

struct ValidTextCase {
    const char* text;
    bool valid;
};

class SerialTextCheck : public ::testing::TestWithParam<ValidTextCase> {};

// This check is stricter than the constructor: "3 123 456 789 0123" makes a valid serial number
// there but is refused here. Each dot may be left out on its own, as in "3123.456789.0123".
TEST_P(SerialTextCheck, AcceptsTheProperFormWithOrWithoutDotsOnly)
{
    // These cases carry no name, so the text is added to the failure message to show which one
    // failed.
    EXPECT_EQ(SerialNumber::isValidText(QString::fromLatin1(GetParam().text)), GetParam().valid) << GetParam().text;
}

// The case ending in a line feed matters if the check is a regular expression: a plain $ also
// matches just before a final line feed and would let it through.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialTextCheck,
    ::testing::Values(ValidTextCase{"3.123.456.789.0123", true}, ValidTextCase{"31234567890123", true},
                      ValidTextCase{"3123.456789.0123", true}, ValidTextCase{"3 123 456 789 0123", false},
                      ValidTextCase{"3.123.456.789.0123 ", false}, ValidTextCase{"3.123.456.789.0123\n", false},
                      ValidTextCase{"3..123.456.789.0123", false}, ValidTextCase{"2.123.456.789.0123", false},
                      ValidTextCase{"3.123.456.789.012", false}, ValidTextCase{"3.123.456.789.01234", false},
                      ValidTextCase{"", false}));

} // namespace
