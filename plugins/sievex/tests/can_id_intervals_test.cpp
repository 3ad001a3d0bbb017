/*
 * Checks how text entries such as "7" or "100-103" turn into a set of closed identifier intervals.
 * A table pins the exact intervals for given entries, a second test compares membership with a
 * plain expansion into single identifiers, and the last one probes the ends of the widest range
 * and the empty set.
 */
#include "plugins/sievex/CanIdIntervals.h"
#include "plugins/sievex/tests/SievexTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using Interval = CanIdIntervals::Interval;

struct EntriesCase {
    const char* what;
    QStringList entries;
    std::vector<Interval> intervals;
};

class CanIdEntries : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(CanIdEntries, GiveTheirIntervals)
{
    const CanIdIntervals set = CanIdIntervals::fromEntries(GetParam().entries);
    EXPECT_EQ(std::vector<Interval>(set.intervals().cbegin(), set.intervals().cend()), GetParam().intervals);
}

// Expected intervals are sorted and disjoint, and neighbours merge even without overlap: "1-2",
// "3" and "4-5" give {1, 5}, while 7 stays apart because 6 is absent. A malformed or reversed
// entry adds nothing, and neither does one with a ten-digit number.
INSTANTIATE_TEST_SUITE_P(
    Table, CanIdEntries,
    ::testing::Values(
        EntriesCase{"none", {}, {}},
        EntriesCase{"single", {"7"}, {{7, 7}}},
        EntriesCase{"leading zeros", {"007"}, {{7, 7}}},
        EntriesCase{"ranges and singles", {"100-103", "7", "5-5"}, {{5, 5}, {7, 7}, {100, 103}}},
        EntriesCase{"reversed range", {"10-5"}, {}},
        EntriesCase{"duplicate", {"7", "7"}, {{7, 7}}},
        EntriesCase{"unfinished", {"12-"}, {}},
        EntriesCase{"empty", {""}, {}},
        EntriesCase{"trailing newline", {"12\n", "3-4\n"}, {}},
        EntriesCase{"blanks", {" 12", "12 ", "1 - 2"}, {}},
        EntriesCase{"ten digits", {"1234567890", "1-1234567890"}, {}},
        EntriesCase{"sign", {"+5", "-5"}, {}},
        EntriesCase{"other text", {"x", "0x10", "1-2-3"}, {}},
        EntriesCase{"overlapping", {"10-20", "15-30", "1-10"}, {{1, 30}}},
        EntriesCase{"adjacent", {"1-2", "3", "4-5", "7"}, {{1, 5}, {7, 7}}},
        EntriesCase{"contained", {"1-100", "50-60", "100"}, {{1, 100}}},
        EntriesCase{"widest", {"0-999999999"}, {{0, 999999999}}}),
    [](const auto& info) { return sievextest::TestName(info.param.what); });

// Membership over intervals is membership over the expanded identifiers, for every identifier.
TEST(CanIdIntervals, HoldTheSameIdentifiersAsTheirExpansion)
{
    const QStringList entries{"40-44", "3", "0", "45", "10-12", "11-20", "30-29", "60-61", "63", "62"};
    std::set<uint32_t> expanded;
    for (const QString& entry : entries) {
        const QStringList bounds = entry.split('-');
        // A single number splits into one part, so first() and last() agree and the loop inserts
        // it once. For "30-29" the loop body never runs, which matches a reversed entry giving no
        // interval.
        const uint32_t first = bounds.first().toUInt();
        const uint32_t last = bounds.last().toUInt();
        for (uint32_t id = first; id <= last; ++id)
            expanded.insert(id);
    }
    const CanIdIntervals set = CanIdIntervals::fromEntries(entries);
    EXPECT_EQ(set.intervals().size(), 5); // 0, 3, 10-20, 40-45, 60-63
    for (uint32_t id = 0; id < 100; ++id)
        EXPECT_EQ(set.contains(id), expanded.count(id) == 1) << id;
}

TEST(CanIdIntervals, FindTheEdgesOfTheWidestRange)
{
    const CanIdIntervals set = CanIdIntervals::fromEntries({"0-999999999"});
    EXPECT_TRUE(set.contains(0));
    EXPECT_TRUE(set.contains(0x1FFFFFFF));
    EXPECT_TRUE(set.contains(999999999));
    // One past the largest nine-digit number, so the upper bound is inclusive and ends exactly
    // there.
    EXPECT_FALSE(set.contains(1000000000));
    EXPECT_FALSE(set.contains(UINT32_MAX));
    EXPECT_FALSE(CanIdIntervals().contains(0));
    EXPECT_TRUE(CanIdIntervals().isEmpty());
}

} // namespace
