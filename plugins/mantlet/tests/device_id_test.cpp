/*
 * Checks how a card type number is stored, named and recognised in text. Tables of values drive
 * the parameterised tests for storing, naming and parsing, while plain tests cover null input,
 * comparisons and the full name lists. Type 0 is the common fallback: numbers that are not
 * accepted and texts that are not recognised both end there. The tests share no state and can run
 * in any order.
 */
#include "plugins/mantlet/cardinfo/DeviceId.h"

#include <gtest/gtest.h>

namespace {

struct Stored {
    int given;
    int stored;
};

class DeviceIdSetType : public ::testing::TestWithParam<Stored> {};

TEST_P(DeviceIdSetType, KeepsOnlyTheNamedTypes)
{
    // Starting from a valid 9 shows that a refused number resets the type: 15 must give 0, not
    // leave 9 in place. The two constructors must filter in the same way.
    DeviceId id(9);
    id.setType(GetParam().given);
    EXPECT_EQ(id.getType(), GetParam().stored);
    EXPECT_EQ(DeviceId(GetParam().given).getType(), GetParam().stored);
    EXPECT_EQ(DeviceId(&GetParam().given).getType(), GetParam().stored);
    EXPECT_EQ(id.isValid(), GetParam().stored != 0);
}

// The refused values sit next to accepted ones: 4 below 5, 15 between 14 and 16, and 17 above 16.
INSTANTIATE_TEST_SUITE_P(Types, DeviceIdSetType,
                         ::testing::Values(Stored{4, 0}, Stored{5, 5}, Stored{13, 13}, Stored{14, 14}, Stored{15, 0},
                                           Stored{16, 16}, Stored{17, 0}, Stored{-1, 0}, Stored{0, 0}));

TEST(DeviceId, NullPointerAndComparisons)
{
    EXPECT_EQ(DeviceId(static_cast<const int*>(nullptr)).getType(), 0);
    EXPECT_EQ(DeviceId().getType(), 0);
    const DeviceId usb(14);
    EXPECT_TRUE(usb == 14);
    EXPECT_FALSE(usb != 14);
    EXPECT_TRUE(usb != 9);
}

struct Named {
    int type;
    int style;
    const char* name;
};

class DeviceIdTypeName : public ::testing::TestWithParam<Named> {};

TEST_P(DeviceIdTypeName, NamesEveryNumberInEveryStyle)
{
    // The static function takes the raw number without the filter of setType, so 15 is named
    // "unknown:0xf". An unknown style drops the number as well.
    EXPECT_EQ(DeviceId::typeName(GetParam().type, GetParam().style), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceIdTypeName,
    ::testing::Values(Named{5, 0, "Tarvic VorudarII"}, Named{8, 0, "Tarvic VorudarII-SE"}, Named{8, 1, "VorudarIISE"},
                      Named{8, 2, "Tarvic_VorudarII_SE"}, Named{9, 0, "Tarvic PMCII"}, Named{9, 1, "PMCII"},
                      Named{9, 2, "Tarvic_PMCII"}, Named{9, 3, "Tarvic_PMC2"}, Named{10, 3, "Quadrel_Pocklet_BinderV1"},
                      Named{13, 1, "Expert"}, Named{14, 0, "Tarvic USB"}, Named{16, 2, "Tarvic_PCIeNGP"},
                      // Numbers without a name, in any style; named ones in an unknown style.
                      Named{15, 0, "unknown:0xf"}, Named{255, 2, "unknown:0xff"}, Named{0, 3, "unknown:0x0"},
                      Named{7, 4, "unknown"}, Named{7, -1, "unknown"}));

TEST(DeviceId, StyleThreeDiffersOnlyForThePmcII)
{
    // The range includes numbers without a name, for which both styles must give the same unknown
    // text.
    for (int type = 0; type < 20; ++type) {
        if (type == 9)
            EXPECT_NE(DeviceId::typeName(type, 3), DeviceId::typeName(type, 2));
        else
            EXPECT_EQ(DeviceId::typeName(type, 3), DeviceId::typeName(type, 2)) << type;
    }
}

TEST(DeviceId, MemberNamesAreThoseOfTheStoredType)
{
    const DeviceId pmc2(9);
    EXPECT_EQ(pmc2.typeName(), "Tarvic PMCII");
    EXPECT_EQ(pmc2.getName(3), "Tarvic_PMC2");
    // 15 was already stored as 0, so the text shows 0x0 and not 0xf.
    EXPECT_EQ(DeviceId(15).typeName(), "unknown:0x0");
}

struct Parsed {
    const char* text;
    int type;
};

class DeviceIdFromString : public ::testing::TestWithParam<Parsed> {};

TEST_P(DeviceIdFromString, TakesTheFirstTypeWhoseNameIsInTheText)
{
    // Starts at 16 so that a text without a match has to reset the type to 0.
    DeviceId id(16);
    EXPECT_EQ(&id.fromString(QString::fromUtf8(GetParam().text)), &id);
    EXPECT_EQ(id.getType(), GetParam().type);
}

// Longer names must win over names they contain: "PMCII" gives 9 although "PMC" alone gives 7, and
// "VorudarII-SE" gives 8, not 5. With two names in one text, "PXI and USB" gives 6. Case does not
// matter.
INSTANTIATE_TEST_SUITE_P(Texts, DeviceIdFromString,
                         ::testing::Values(Parsed{"Tarvic PMCII 1234", 9}, Parsed{"Tarvic PMC", 7},
                                           Parsed{"tarvic_vorudarii_se", 8}, Parsed{"Tarvic VorudarII-SE 17", 8},
                                           Parsed{"Tarvic VorudarII 17", 5}, Parsed{"image for TARVIC_PMC2", 9},
                                           Parsed{"xxusbyy", 14}, Parsed{"PXI and USB", 6},
                                           Parsed{"quadrel pocklet lemo", 12}, Parsed{"Quadrel Expert 5", 13},
                                           Parsed{"PCIeNGP", 16}, Parsed{"", 0}, Parsed{"Tarvic", 0}));

TEST(DeviceId, NamesOfEveryTypeInOneStyle)
{
    const QStringList names = DeviceId::getNames(false, 1);
    // Types 5 to 14 and 16 make eleven names in ascending order, which puts type 9 at index 4.
    ASSERT_EQ(names.size(), 11);
    EXPECT_EQ(names.first(), "VorudarII");
    EXPECT_EQ(names.at(4), "PMCII");
    EXPECT_EQ(names.last(), "PCIeNGP");

    const QStringList withUnknown = DeviceId::getNames(true, 1);
    ASSERT_EQ(withUnknown.size(), 12);
    EXPECT_EQ(withUnknown.first(), "unknown:0x0");
    EXPECT_EQ(withUnknown.mid(1), names);
}

} // namespace
