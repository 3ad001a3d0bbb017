#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Bit fields selected by a mask of one contiguous run of set bits; used for every register field
// and for the fields of error values.
namespace tv {

// Index of the lowest bit of the word equal to bitValue; 32 when no bit is.
constexpr uint32_t LowestBit(uint32_t word, bool bitValue)
{
    const uint32_t w = bitValue ? word : ~word;
    if (w == 0)
        return 32;
    uint32_t i = 0;
    while (((w >> i) & 1u) == 0)
        ++i;
    return i;
}

// The bits of the value under the mask, shifted down to bit 0. A zero mask gives 0.
constexpr uint32_t GetField(uint32_t value, uint32_t mask)
{
    const uint32_t shift = LowestBit(mask, true);
    return shift >= 32 ? 0 : (value & mask) >> shift;
}

// The word with the field under the mask replaced by the value; bits of the value above the
// field's width are dropped. A zero mask leaves the word as it is.
constexpr uint32_t SetField(uint32_t word, uint32_t value, uint32_t mask)
{
    if (mask == 0)
        return word;
    const uint32_t low = LowestBit(mask, true);
    uint32_t high = 31;
    while (((mask >> high) & 1u) == 0)
        --high;
    // In 64 bits, so that a field 32 bits wide does not shift by the full word width.
    const uint64_t widthMask = (uint64_t(1) << (high - low + 1)) - 1;
    const uint32_t field = uint32_t(widthMask << low);
    return (uint32_t((uint64_t(value) & widthMask) << low) & field) | (word & ~field);
}

namespace detail {
// The n-th u32 of a descriptor made of u32 words.
template <typename Descriptor>
uint32_t DescriptorWord(const Descriptor& descriptor, size_t n)
{
    static_assert(std::is_trivially_copyable_v<Descriptor>);
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&descriptor) + n * sizeof(uint32_t), sizeof(word));
    return word;
}
} // namespace detail

// A field of a register whose descriptor holds the field's mask in its first u32.
template <typename Descriptor>
uint32_t GetRegField(uint32_t value, const Descriptor& descriptor)
{
    static_assert(sizeof(Descriptor) >= sizeof(uint32_t));
    return GetField(value, detail::DescriptorWord(descriptor, 0));
}

// A field of a register whose access descriptor {address space, offset, mask} holds the mask in
// its third u32.
template <typename Descriptor>
uint32_t GetDescField(uint32_t value, const Descriptor& descriptor)
{
    static_assert(sizeof(Descriptor) >= 3 * sizeof(uint32_t));
    return GetField(value, detail::DescriptorWord(descriptor, 2));
}

} // namespace tv
