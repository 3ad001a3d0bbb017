/*
 * Pins down how a version converts between a packed 32-bit value, four separate parts and text,
 * and how two versions compare. The packed form holds one byte per part, major in the highest and
 * build in the lowest, while the parts themselves are wider, so several tests check where a part
 * is cut to its low byte and where it stays whole. Formatting, parsing and comparison each run a
 * table of rows through the class; construction and assignment are checked step by step.
 */
#include "addonry/version/VersionNumber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A std::string lets gtest print a mismatch as readable text.
std::string Text(const QString& s)
{
    return s.toStdString();
}

std::string Parts(const VersionNumber& v)
{
    return std::to_string(v.getMajor()) + "." + std::to_string(v.getMinor()) + "." + std::to_string(v.getUpdate()) + "."
         + std::to_string(v.getBuild());
}

// `dotted` is the text expected for format 0, which is also the default, and `firmware` the one
// for format 1.
struct PackedTextCase {
    uint32_t packed;
    const char* dotted;
    const char* firmware;
};

TEST(VersionNumberText, PackedValueInEveryFormat)
{
    // All bits clear and all bits set both give the blank text. The firmware form leaves out the
    // update part and writes the build in decimal with at least three digits: 0x0601007B ends in
    // 0x7B, so "S6V1-123". A build of 0 or 255 becomes "F", so that text alone can't tell the two
    // apart.
    const PackedTextCase cases[] = {
        {0x00000000, "---", "---"},
        {0xFFFFFFFF, "---", "---"},
        {0x06010009, "6.1.0.9", "S6V1-009"},
        {0x0601007B, "6.1.0.123", "S6V1-123"},
        {0x05020000, "5.2.0.0", "S5V2-F"},
        {0x050200FF, "5.2.0.255", "S5V2-F"},
        {0x01000000, "1.0.0.0", "S1V0-F"},
        {0x00000001, "0.0.0.1", "S0V0-001"},
        {0x01050000, "1.5.0.0", "S1V5-F"},
        {0x010203FF, "1.2.3.255", "S1V2-F"},
        {0xFFFFFF00, "255.255.255.0", "S255V255-F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dotted);
        const VersionNumber v(c.packed);
        EXPECT_EQ(Text(v.toString()), c.dotted);
        EXPECT_EQ(Text(v.toString(0)), c.dotted);
        EXPECT_EQ(Text(v.toString(1)), c.firmware);
        EXPECT_EQ(Text(VersionNumber::toString(c.packed, 0)), c.dotted);
        EXPECT_EQ(Text(VersionNumber::toString(c.packed, 1)), c.firmware);
        EXPECT_EQ(Text(VersionNumber::toString(v.getParts(), 1)), c.firmware);
        // Only the blank text survives an unknown format.
        EXPECT_EQ(Text(v.toString(2)), std::string(c.dotted) == "---" ? "---" : "");
        // Packing the parts again must restore the value, even where the text is blank.
        EXPECT_EQ(v.toUInt(), c.packed);
    }
}

// `parts` is what parse() yields, `packed` what fromString() returns for the same text, with each
// part cut to its low byte.
struct ParseCase {
    const char* text;
    const char* parts;
    uint32_t packed;
};

TEST(VersionNumberParse, FindsTheFirstVersionAnywhereInTheText)
{
    // A number has at most three digits, and a match must begin and end at a word boundary.
    // "1.2.3.4.5" still matches, because the dot after the 4 is such a boundary. Parts above 255
    // are accepted: 999 is 0x3E7 and packs as 0xE7.
    const ParseCase cases[] = {
        {"S5V2-F", "5.2.0.0", 0x05020000},
        {"S5V2-f", "5.2.0.0", 0x05020000},
        {"s5v2-F", "0.0.0.0", 0}, // case-sensitive
        {"S6V1-009", "6.1.0.9", 0x06010009},
        {"S6V1-9", "6.1.0.9", 0x06010009},
        {"S6V1-1234", "0.0.0.0", 0},
        {"Firmware 1.5.0.12 (release)", "1.5.0.12", 0x0105000C},
        {"1.2.3", "0.0.0.0", 0},
        {"1234.1.1.1", "0.0.0.0", 0},
        {"1.2.3.4.5", "1.2.3.4", 0x01020304},
        {"300.1.1.1", "300.1.1.1", 0x2C010101},
        {"999.999.999.999", "999.999.999.999", 0xE7E7E7E7},
        {"image S6V1-009 of 1.5.0.12", "1.5.0.12", 0x0105000C}, // the dotted form wins
        {"v1.2.3.4", "0.0.0.0", 0},                             // no word boundary between a letter and a digit
        {"x_1.2.3.4", "0.0.0.0", 0},
        {"(1.2.3.4)", "1.2.3.4", 0x01020304},
        {"1.2.3.4x", "0.0.0.0", 0},
        {"XS6V1-009", "0.0.0.0", 0},
        {"S6V1-F1", "0.0.0.0", 0},
        {"S6V1-Fx 2.0.0.0", "2.0.0.0", 0x02000000},
        {"1.2.3.4\n", "1.2.3.4", 0x01020304},
        {"", "0.0.0.0", 0},
        {"\xc3\xa9"
         "1.2.3.4",
         "0.0.0.0", 0}, // a letter outside ASCII is part of the word too
        {"\xc3\xa9 1.2.3.4", "1.2.3.4", 0x01020304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        // Starting from sevens shows that text without a version yields zeros and not the previous
        // value.
        VersionNumber v(7, 7, 7, 7);
        EXPECT_EQ(Parts(v.parse(text)), c.parts);
        EXPECT_EQ(VersionNumber::fromString(text), c.packed);
    }
}

TEST(VersionNumberParse, ADottedPartAbove255ShowsWholeAndPacksItsLowByte)
{
    VersionNumber v;
    v.parse(QStringLiteral("300.1.1.1"));
    EXPECT_EQ(v.getMajor(), 300u);
    EXPECT_EQ(Text(v.toString()), "300.1.1.1");
    EXPECT_EQ(v.toUInt(), 0x2C010101u);
}

TEST(VersionNumberConstruction, IntPartsKeepTheirLowByteUnsignedPartsStayWhole)
{
    // Plain int arguments select the masking constructor: 256 & 0xFF is 0 and 511 & 0xFF is 255.
    const VersionNumber masked(4, 0, 256, 511);
    EXPECT_EQ(Parts(masked), "4.0.0.255");
    EXPECT_EQ(Text(masked.toString()), "4.0.0.255");

    // The `u` suffix selects the constructor that keeps parts whole; only toUInt() then cuts 256
    // to 0x00 and 511 to 0xFF.
    const VersionNumber whole(4u, 0u, 256u, 511u);
    EXPECT_EQ(Parts(whole), "4.0.256.511");
    EXPECT_EQ(Text(whole.toString()), "4.0.256.511");
    EXPECT_EQ(whole.toUInt(), 0x040000FFu);

    EXPECT_EQ(Parts(VersionNumber(-1, 6, 1, 0)), "255.6.1.0");
    EXPECT_EQ(Parts(VersionNumber(0x06010009u)), "6.1.0.9");
    EXPECT_EQ(Parts(VersionNumber()), "0.0.0.0");
    EXPECT_EQ(Parts(VersionNumber(VersionParts{1000, 2, 3, 4})), "1000.2.3.4");
}

TEST(VersionNumberConstruction, PartsAccessorsAndAssignment)
{
    VersionNumber v(6, 1, 0, 9);
    const VersionParts parts = v.getParts();
    EXPECT_EQ(parts.major, 6u);
    EXPECT_EQ(parts.build, 9u);
    EXPECT_EQ(v.data()->minor, 1u);

    // Unlike the int constructor, which turns -1 into 255, the setter lets it wrap to the largest
    // 32-bit value.
    v.setMajor(-1);
    v.setUpdate(4096);
    EXPECT_EQ(Parts(v), "4294967295.1.4096.9") << "setters store the value unchanged";

    const VersionParts other{2, 3, 4, 5};
    v = other;
    EXPECT_EQ(Parts(v), "2.3.4.5");
    v = &other;
    EXPECT_EQ(Parts(v), "2.3.4.5");
    v = static_cast<const VersionParts*>(nullptr);
    EXPECT_EQ(Parts(v), "2.3.4.5") << "a null pointer leaves the value unchanged";
    v.clear();
    EXPECT_EQ(Parts(v), "0.0.0.0");
}

struct CompareCase {
    VersionNumber left;
    VersionNumber right;
    bool less;
    bool greater;
    bool equal;
};

TEST(VersionNumberCompare, AnySmallerPartMakesLessGreaterNeedsNoSmallerPart)
{
    const CompareCase cases[] = {
        {{2, 0, 0, 0}, {1, 5, 0, 0}, true, false, false},
        {{1, 5, 0, 0}, {2, 0, 0, 0}, true, false, false},
        {{1, 5, 0, 0}, {1, 4, 9, 9}, true, false, false},
        {{7, 0, 0, 0}, {6, 1, 0, 0}, true, false, false},
        {{6, 2, 0, 0}, {6, 1, 0, 0}, false, true, false},
        {{6, 1, 0, 5}, {6, 1, 0, 0}, false, true, false},
        {{6, 1, 0, 0}, {6, 1, 0, 0}, false, false, true},
        // Parts compare as 32-bit values, not by their packed byte.
        {{256u, 0u, 0u, 0u}, {0u, 0u, 0u, 0u}, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Parts(c.left) + " vs " + Parts(c.right));
        EXPECT_EQ(c.left < c.right, c.less);
        EXPECT_EQ(c.left > c.right, c.greater);
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(c.left != c.right, !c.equal);
    }
    EXPECT_EQ(VersionNumber(256u, 0u, 0u, 0u).toUInt(), VersionNumber().toUInt()) << "equal packed, unequal values";
}

} // namespace
