/*
 * Checks that VersionCC holds one controller record by value with its list link cleared, whether
 * it is built empty, from fifteen words or from a tvCcInfo.
 */
#include "plugins/mantlet/cardinfo/VersionCC.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(VersionCC, EmptyByDefault)
{
    const tvCcInfo zero{};
    const VersionCC cc;
    EXPECT_EQ(std::memcmp(&cc.data(), &zero, sizeof zero), 0);
}

TEST(VersionCC, FifteenWordsInRecordOrderWithoutTheLink)
{
    // The twelfth word stands where the link is; 0xDEAD must not come out as a pointer.
    const VersionCC cc(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xDEAD, 13, 14, 15);
    const tvCcInfo info = cc.getInfo();
    EXPECT_EQ(info.BusType, 1u);
    EXPECT_EQ(info.Index, 2u);
    EXPECT_EQ(info.Kind, 3u);
    EXPECT_EQ(info.CcVersion[0], 4u);
    EXPECT_EQ(info.CcVersion[3], 7u);
    EXPECT_EQ(info.ProtocolVersion[0], 8u);
    EXPECT_EQ(info.ProtocolVersion[3], 11u);
    EXPECT_EQ(info.Next, nullptr);
    EXPECT_EQ(info.Flags, 13u);
    // The last two words go to the start of the reserved bytes, and the word after them has to
    // stay 0.
    uint32_t tail[3] = {};
    std::memcpy(tail, info.Reserved60, sizeof tail);
    EXPECT_EQ(tail[0], 14u);
    EXPECT_EQ(tail[1], 15u);
    EXPECT_EQ(tail[2], 0u);
}

TEST(VersionCC, CopyOfAListedRecordHoldsANullLink)
{
    tvCcInfo second{};
    tvCcInfo first{};
    first.Kind = 2;
    first.CcVersion[1] = 7;
    first.Flags = 1;
    first.Next = &second;
    const VersionCC cc(first);
    EXPECT_EQ(cc.data().Next, nullptr);
    EXPECT_EQ(cc.data().Kind, 2u);
    EXPECT_EQ(cc.data().CcVersion[1], 7u);
    EXPECT_EQ(cc.data().Flags, 1u);
    const VersionCC copy = cc;
    EXPECT_EQ(std::memcmp(&copy.data(), &cc.data(), sizeof(tvCcInfo)), 0);
}

} // namespace
