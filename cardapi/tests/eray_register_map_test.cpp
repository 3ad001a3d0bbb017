/*
 * Checks the register table of the E-Ray in both of its forms: the map that buildRegisterMap fills
 * by name and the lookup attributesAt by offset. The fixture builds the map again before each
 * test, so a test may overwrite entries without upsetting the next one. The last test ties the two
 * forms together by asking attributesAt about every offset in the map, so a register changed in
 * one form alone fails there.
 */
#include "cardapi/controllers/BoschERayRegisterMap.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

namespace {

using namespace BoschERay;

class RegisterMapTest : public ::testing::Test {
protected:
    void SetUp() override { buildRegisterMap(map); }
    RegisterMap map;
};

TEST_F(RegisterMapTest, HoldsExactlyTheListedNames)
{
    EXPECT_EQ(map.size(), 225u);
    for (const char* present : {"TEST1", "OBCR", "WRDS5", "WRDS10", "WRDS59", "RDDS64", "RDHS3", "ESID15", "GTUC11"})
        EXPECT_EQ(map.count(present), 1u) << present;
    // WRDS6 and WRDS9 lie in the gap between WRDS5 and WRDS10, both of which exist. ESID01 and
    // test1 show that a name must match exactly, with no zero padding and no change of case.
    for (const char* absent : {"WRDS6", "WRDS9", "WRDS60", "WRHS1", "RDDS65", "ESID0", "ESID01", "test1"})
        EXPECT_EQ(map.count(absent), 0u) << absent;
}

// Names compare character by character, not by number, so ESID10 follows ESID1 directly and GTUC11
// comes before GTUC2.
TEST_F(RegisterMapTest, IteratesInByteOrderOfNames)
{
    auto it = map.find("EIER");
    ASSERT_NE(it, map.end());
    for (const char* next : {"EIES", "EILS", "EIR", "ENDN", "ESID1", "ESID10"})
        EXPECT_EQ((++it)->first, next);
    it = map.find("GTUC1");
    for (const char* next : {"GTUC10", "GTUC11", "GTUC2"})
        EXPECT_EQ((++it)->first, next);
}

TEST_F(RegisterMapTest, EntriesCarryTheirRows)
{
    struct Row {
        const char* name;
        std::uint32_t offset, reset, mask;
        bool flag;
    };
    const Row rows[] = {
        {"TEST1", 0x010, 0x300, 0x3C0033, true},
        {"SILS", 0x02C, 0x303FFFF, 0x303FFFF, true},
        {"SUCC1", 0x080, 0xC401080, 0xFFFFB0F, true},
        {"PRTC1", 0x090, 0x84C0633, 0xFDFFF7FF, true},
        {"CCSV", 0x100, 0, 0, false},
        {"MRC", 0x300, 0, 0x7FFFFFF, false},
        {"OBCR", 0x714, 0, 0x37F, true},
        {"ESID1", 0x130, 0, 0, false},
        {"OSID15", 0x1A8, 0, 0, false},
        {"NMV3", 0x1B8, 0, 0, false},
        {"TXRQ1", 0x320, 0, 0, false},
        {"MBSC4", 0x34C, 0, 0, false},
        {"WRDS1", 0x400, 0, 0xFFFFFFFF, false},
        {"WRDS10", 0x424, 0, 0xFFFFFFFF, false},
        {"WRDS59", 0x4E8, 0, 0xFFFFFFFF, false},
        {"RDDS64", 0x6FC, 0, 0, false},
        {"RDHS1", 0x700, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& item = map.at(row.name);
        EXPECT_EQ(item.Offset, row.offset);
        EXPECT_EQ(item.ResetValue, row.reset);
        EXPECT_EQ(item.WriteMask, row.mask);
        EXPECT_EQ(item.Flag, row.flag);
    }
}

TEST_F(RegisterMapTest, FreshMapHasNothingAssignedAndDistinctOffsets)
{
    std::set<std::uint32_t> offsets;
    for (const auto& [name, item] : map) {
        EXPECT_EQ(item.Value, 0u) << name;
        EXPECT_FALSE(item.Assigned) << name;
        EXPECT_EQ(item.Offset % 4, 0u) << name;
        offsets.insert(item.Offset);
    }
    // A set drops duplicates, so the sizes agree only if no two names share an offset.
    EXPECT_EQ(offsets.size(), map.size());
}

TEST_F(RegisterMapTest, RebuildClearsAssignments)
{
    map["SUCC1"].Value = 5;
    map["SUCC1"].Assigned = true;
    // BOGUS makes 226 entries; the count of 225 after the rebuild shows that foreign names are
    // dropped too.
    map["BOGUS"] = {};
    buildRegisterMap(map);
    EXPECT_EQ(map.size(), 225u);
    EXPECT_FALSE(map.at("SUCC1").Assigned);
}

TEST_F(RegisterMapTest, WrittenValueStaysInsideTheMask)
{
    auto& test1 = map.at("TEST1");
    test1.Value = 0xFFFFFFFF;
    EXPECT_EQ(test1.writeValue(), 0x3C0033u);
    // CCSV has a write mask of 0, so nothing of 0x1234 is left to write.
    auto& ccsv = map.at("CCSV");
    ccsv.Value = 0x1234;
    EXPECT_EQ(ccsv.writeValue(), 0u);
}

TEST(RegisterAttributes, AgreeWithTheMap)
{
    RegisterMap map;
    buildRegisterMap(map);
    for (const auto& [name, item] : map) {
        const auto attributes = attributesAt(item.Offset);
        ASSERT_TRUE(attributes) << name;
        EXPECT_EQ(attributes->resetValue, item.ResetValue) << name;
        EXPECT_EQ(attributes->writeMask, item.WriteMask) << name;
        EXPECT_EQ(attributes->flag, item.Flag) << name;
    }
    // WRDS(6) and WRDS(9) yield offsets although the map has no such registers, and 0x12A is not a
    // multiple of 4.
    for (std::uint32_t offset : {0x000u, 0x00Cu, 0x12Au, WRDS(6), WRDS(9), +WRHS1, +WRHS3, 0x7FCu, 0x800u})
        EXPECT_FALSE(attributesAt(offset)) << std::hex << offset;
    static_assert(attributesAt(SILS)->resetValue == 0x303FFFF);
    static_assert(RDHS(3) == 0x708 && WRDS(59) == 0x4E8 && ESID(1) == 0x130);
    static_assert(isDirectRegisterOffset(ACS) && !isDirectRegisterOffset(MRC));
}

} // namespace
