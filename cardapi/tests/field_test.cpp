/*
 * Checks the helpers that write and read a bit field of a 32-bit word, where the mask alone gives
 * the field's position and width. Tables of fixed cases cover the edges, and a final sweep writes
 * and reads back each contiguous field.
 */
#include "cardapi/core/Field.h"

#include <gtest/gtest.h>

namespace {

struct SetCase {
    // The value is given unshifted: 0xAB under mask 0x0000FF00 becomes 0xAB00 in the word.
    uint32_t word, value, mask, expected;
};

TEST(Field, SetFieldReplacesOnlyTheMaskedBits)
{
    const SetCase cases[] = {
        {0xFFFFFFFF, 0, 0x1C000000, 0xE3FFFFFF}, // clears bits 26-28, keeps the rest
        {0, 9, 0xE0000000, 0x20000000},          // value cut to the field's 3 bits
        {0x12345678, 0xAB, 0x0000FF00, 0x1234AB78},
        {0, 0x1FF, 0x01FF0000, 0x01FF0000},
        {0, 0x200, 0x01FF0000, 0}, // 512 wraps to index 0
        {0xFFFFFFFF, 0, 0x80000000, 0x7FFFFFFF},
        {0, 1, 0x00000001, 1},
        {0xDEADBEEF, 0x12345678, 0xFFFFFFFF, 0x12345678}, // a field 32 bits wide
        {0xDEADBEEF, 0x5, 0, 0xDEADBEEF},                 // no field: word unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(tv::SetField(c.word, c.value, c.mask), c.expected)
            << std::hex << c.word << " " << c.value << " " << c.mask;
}

struct GetCase {
    uint32_t value, mask, expected;
};

TEST(Field, GetFieldShiftsTheMaskedBitsDown)
{
    // 0x6E020068 under 0x1C000000 leaves 0x0C000000, which shifted down by 26 is 3. An empty mask
    // gives 0.
    const GetCase cases[] = {
        {0x12345678, 0x0000FF00, 0x56}, {0x12345678, 0xFFFFFFFF, 0x12345678},
        {0x80000000, 0x80000000, 1},    {0xFFFFFFFF, 0, 0},
        {0x6E020068, 0x1C000000, 3},    {0x6E020068, 0xE0000000, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tv::GetField(c.value, c.mask), c.expected) << std::hex << c.value << " " << c.mask;
}

TEST(Field, LowestBitFindsTheLowestBitOfTheValue)
{
    // The flag is the bit value searched for, and 32 means that no such bit exists.
    EXPECT_EQ(tv::LowestBit(0, true), 32u);
    EXPECT_EQ(tv::LowestBit(0xFFFFFFFF, false), 32u);
    EXPECT_EQ(tv::LowestBit(0x00010000, true), 16u);
    EXPECT_EQ(tv::LowestBit(0x80000000, true), 31u);
    EXPECT_EQ(tv::LowestBit(0x0000FFFF, false), 16u);
    EXPECT_EQ(tv::LowestBit(0xFFFFFFFE, false), 0u);
}

TEST(Field, SetThenGetRoundTripsEveryFieldWidth)
{
    for (uint32_t low = 0; low < 32; ++low) {
        for (uint32_t width = 1; low + width <= 32; ++width) {
            // Built in 64 bits because width reaches 32, and shifting a 32-bit one that far is
            // undefined.
            const uint32_t mask = uint32_t(((uint64_t(1) << width) - 1) << low);
            // Cut to the field's width, so the value read back must match exactly; width 3 gives
            // 5.
            const uint32_t value = 0xA5A5A5A5u & uint32_t((uint64_t(1) << width) - 1);
            const uint32_t word = tv::SetField(0x5A5A5A5A, value, mask);
            ASSERT_EQ(tv::GetField(word, mask), value) << low << " " << width;
            ASSERT_EQ(word & ~mask, 0x5A5A5A5Au & ~mask) << low << " " << width;
        }
    }
}

} // namespace
