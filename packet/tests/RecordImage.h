#pragma once

// Byte images of TarvicPacket records for the tests: a record's 304 bytes as a vector, written by
// hand field by field, and the way between an image and a record.

#include "packet/TarvicPacket.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace recordtest {

struct Image {
    std::vector<uint8_t> bytes;

    explicit Image(uint8_t fill = 0) : bytes(TarvicPacket::kSize, fill) {}

    Image& u8(std::size_t offset, uint8_t value)
    {
        bytes.at(offset) = value;
        return *this;
    }
    Image& u16(std::size_t offset, uint16_t value) { return put(offset, &value, sizeof value); }
    Image& u32(std::size_t offset, uint32_t value) { return put(offset, &value, sizeof value); }
    Image& u64(std::size_t offset, uint64_t value) { return put(offset, &value, sizeof value); }
    Image& raw(std::size_t offset, std::initializer_list<uint8_t> values)
    {
        for (uint8_t v : values)
            bytes.at(offset++) = v;
        return *this;
    }
    Image& put(std::size_t offset, const void* data, std::size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i)
            bytes.at(offset + i) = p[i];
        return *this;
    }

    // The record holding exactly these bytes.
    TarvicPacket record() const
    {
        TarvicPacket r(nullptr);
        std::memcpy(static_cast<void*>(&r), bytes.data(), bytes.size());
        return r;
    }
};

inline std::vector<uint8_t> BytesOf(const TarvicPacket& record)
{
    std::vector<uint8_t> out(TarvicPacket::kSize);
    std::memcpy(out.data(), static_cast<const void*>(&record), out.size());
    return out;
}

// Offsets whose bytes differ, for readable failures.
inline std::string Differences(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected)
{
    std::string out;
    char line[64];
    for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            std::snprintf(line, sizeof line, "byte %zu: 0x%02x, expected 0x%02x\n", i, actual[i], expected[i]);
            out += line;
        }
    }
    return out;
}

} // namespace recordtest
