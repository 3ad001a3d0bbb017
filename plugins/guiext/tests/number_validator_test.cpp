#include "plugins/guiext/NumberValidator.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

enum class Kind { Bin, Dec, Hex };

constexpr quint64 kMax = ~quint64{0};

struct Case {
    Kind kind;
    quint64 bottom;
    quint64 top;
    QString input;
    QValidator::State state;
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    const char* kinds[] = {"bin", "dec", "hex"};
    return os << kinds[int(c.kind)] << " " << c.bottom << ".." << c.top << " \"" << c.input.toStdString() << "\" -> "
              << int(c.state);
}

std::unique_ptr<NumberValidator> make(Kind kind)
{
    switch (kind) {
    case Kind::Bin:
        return std::make_unique<BinValidator>(nullptr);
    case Kind::Dec:
        return std::make_unique<DecValidator>(nullptr);
    case Kind::Hex:
        break;
    }
    return std::make_unique<HexValidator>(nullptr);
}

using State = QValidator::State;
constexpr State A = QValidator::Acceptable;
constexpr State I = QValidator::Intermediate;
constexpr State X = QValidator::Invalid;

const Case kCases[] = {
    // Empty is acceptable whatever the range, even an impossible one.
    {Kind::Bin, 0, kMax, "", A},
    {Kind::Dec, 10, 100, "", A},
    {Kind::Hex, 50, 5, "", A},
    // Below the bottom more digits may follow; above the top nothing helps.
    {Kind::Dec, 10, 100, "5", I},
    {Kind::Dec, 10, 100, "50", A},
    {Kind::Dec, 10, 100, "500", X},
    {Kind::Dec, 10, 100, "10", A},
    {Kind::Dec, 10, 100, "100", A},
    {Kind::Dec, 10, 100, "0005", I},
    // The largest value; one more does not convert.
    {Kind::Dec, 0, kMax, "18446744073709551615", A},
    {Kind::Dec, 0, kMax, "18446744073709551616", X},
    {Kind::Dec, 0, kMax, "000000000000000000001", X}, // 21 digits
    {Kind::Dec, 0, kMax, "-1", X},
    {Kind::Dec, 0, kMax, "+1", X},
    // Both letter cases; nothing outside the base, no blanks, no prefix.
    {Kind::Hex, 0, kMax, "ffffFFFFffffFFFF", A},
    {Kind::Hex, 0, kMax, "g", X},
    {Kind::Hex, 0, kMax, " ", X},
    {Kind::Hex, 0, kMax, "1 ", X},
    {Kind::Hex, 0, kMax, "0x1", X},
    // Leading zeros count against the digit limit, not against the range.
    {Kind::Hex, 0, kMax, "0000000000000000F", X},
    {Kind::Hex, 0, kMax, "000000000000000F", A},
    {Kind::Bin, 0, kMax, "2", X},
    {Kind::Bin, 0, kMax, QString(64, '1'), A},
    {Kind::Bin, 0, kMax, QString(65, '0'), X},
    {Kind::Bin, 3, 5, "10", I},
    {Kind::Bin, 3, 5, "100", A},
    {Kind::Bin, 3, 5, "110", X},
    // Bottom above top: at most the top is Intermediate, nothing is Acceptable.
    {Kind::Dec, 50, 5, "3", I},
    {Kind::Dec, 50, 5, "5", I},
    {Kind::Dec, 50, 5, "20", X},
    {Kind::Dec, 50, 5, "60", X},
    // "$" alone would also match before a final newline.
    {Kind::Dec, 0, kMax, "12\n", X},
    {Kind::Hex, 0, kMax, "ab\n", X},
    {Kind::Bin, 0, kMax, "\n", X},
};

class NumberValidatorTest : public ::testing::TestWithParam<Case> {};

TEST_P(NumberValidatorTest, ValidatesDigitsAndRange)
{
    const Case& c = GetParam();
    auto validator = make(c.kind);
    validator->setRange(c.bottom, c.top);
    QString input = c.input;
    int pos = 77;
    EXPECT_EQ(validator->validate(input, pos), c.state);
    EXPECT_EQ(input, c.input) << "the input is never changed";
    EXPECT_EQ(pos, 77) << "the position is never changed";
}

INSTANTIATE_TEST_SUITE_P(Table, NumberValidatorTest, ::testing::ValuesIn(kCases));

TEST(NumberValidatorBounds, StartAtTheWholeRangeAndSetOneAtATime)
{
    HexValidator hex(nullptr);
    EXPECT_EQ(hex.bottom(), 0u);
    EXPECT_EQ(hex.top(), kMax);
    hex.setBottom(7);
    hex.setTop(9);
    EXPECT_EQ(hex.bottom(), 7u);
    EXPECT_EQ(hex.top(), 9u);
    EXPECT_STREQ(hex.metaObject()->className(), "HexValidator");
    EXPECT_STREQ(BinValidator(nullptr).metaObject()->className(), "BinValidator");
    EXPECT_STREQ(DecValidator(nullptr).metaObject()->className(), "DecValidator");
}

} // namespace
