#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The device's side of the frame format, written on its own: it shares no parsing code with the
// library it is tested against.
namespace sim::pocklet {

namespace Wire {
inline constexpr uint8_t Start0 = 0xF0, Start1 = 0x5A;
inline constexpr uint8_t End0 = 0xA5, End1 = 0x0F;
inline constexpr size_t HeaderSize = 8;
inline constexpr size_t MinFrame = 10;
// The longest frame the device takes in; a longer length field is a broken frame.
inline constexpr size_t MaxFrame = 4096;
inline constexpr uint8_t CodeMask = 0x3F;
inline constexpr uint8_t StatusBit = 0x80;
} // namespace Wire

struct Frame {
    uint8_t group = 0;
    uint8_t code = 0; // the whole code byte as received
    uint8_t sequence = 0;
    uint8_t reserved = 0;
    std::vector<uint8_t> payload;

    uint8_t command() const { return code & Wire::CodeMask; }
};

// A frame as it goes on the wire: start marker, length, header, payload, end marker.
std::vector<uint8_t> encodeFrame(uint8_t group, uint8_t code, uint8_t sequence, std::span<const uint8_t> payload);

// Takes bytes as they arrive and hands out the complete frames among them. Bytes that cannot start
// a frame, and candidates whose length field is out of range or whose end marker is missing, are
// skipped one byte at a time, so the reader finds the next good frame after any garbage.
class FrameReader {
public:
    void append(std::span<const uint8_t> bytes);
    std::optional<Frame> next();

    size_t pending() const { return buffer_.size() - start_; }
    uint64_t skippedBytes() const { return skipped_; }

private:
    void compact();

    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    uint64_t skipped_ = 0;
};

// Big-endian helpers of the wire format.
inline void putU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    putU16(out, uint16_t(v >> 16));
    putU16(out, uint16_t(v));
}
inline uint16_t getU16(std::span<const uint8_t> b, size_t at)
{
    return uint16_t(b[at] << 8 | b[at + 1]);
}
inline uint32_t getU32(std::span<const uint8_t> b, size_t at)
{
    return uint32_t(getU16(b, at)) << 16 | getU16(b, at + 2);
}

} // namespace sim::pocklet
