#pragma once

#include <bit>
#include <cstdint>

namespace sim {

// Register fields are named by their mask in place (0x7F << 16), never by a shift and a width
// apart, so a field cannot be read with one width and written with another. The mask is never 0.

// The field's value, moved down to bit 0.
constexpr uint32_t getField(uint32_t word, uint32_t mask)
{
    return (word & mask) >> std::countr_zero(mask);
}

// The field's bits for a value; bits of the value that do not fit are dropped.
constexpr uint32_t fieldBits(uint32_t mask, uint32_t value)
{
    return (value << std::countr_zero(mask)) & mask;
}

// The word with the field replaced by a value.
constexpr uint32_t setField(uint32_t word, uint32_t mask, uint32_t value)
{
    return (word & ~mask) | fieldBits(mask, value);
}

static_assert(getField(0x00AB0000, 0xFFu << 16) == 0xAB && setField(0xFFFFFFFF, 0xF0, 0x3) == 0xFFFFFF3F
              && fieldBits(0x7F << 16, 0x1FF) == 0x7F0000);

} // namespace sim
