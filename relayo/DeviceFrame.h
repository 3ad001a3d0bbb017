#pragma once

#include "relayo/RelayoExport.h"

#include <cstdint>
#include <span>
#include <vector>

// The device's frame: F0 5A, 16-bit length (the whole frame), group, code, sequence, 0, payload,
// A5 0F; every multi-byte field big-endian.
namespace relayo::frame {

inline constexpr uint8_t Start0 = 0xF0, Start1 = 0x5A;
inline constexpr uint8_t End0 = 0xA5, End1 = 0x0F;
inline constexpr int HeaderSize = 8;
inline constexpr int Overhead = 10;
inline constexpr int MinLength = 10;
inline constexpr int MaxPayload = 0xFFFF - Overhead;
inline constexpr uint8_t CodeMask = 0x3F;
inline constexpr uint8_t StatusBit = 0x80;
inline constexpr int GroupAt = 4, CodeAt = 5, SequenceAt = 6;

inline uint16_t U16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// 64-bit values travel as two big-endian halves, the low half first.
inline uint64_t U64Halves(const uint8_t* p)
{
    return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32;
}
inline void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void PutU32(uint8_t* p, uint32_t v)
{
    PutU16(p, uint16_t(v >> 16));
    PutU16(p + 2, uint16_t(v));
}
inline void PutU64Halves(uint8_t* p, uint64_t v)
{
    PutU32(p, uint32_t(v));
    PutU32(p + 4, uint32_t(v >> 32));
}

// The length field of a frame starting at p with count bytes held, or 0 while the field's bytes
// are not all there.
inline int LengthAt(const uint8_t* p, int count)
{
    return count >= 4 ? U16(p + 2) : 0;
}

} // namespace relayo::frame

// One request or reply frame, held for the length of one exchange.
class RELAYO_EXPORT Packet {
public:
    Packet() = default;
    Packet(const uint8_t* bytes, int length) { Assign(bytes, length); }
    virtual ~Packet();

    void Assign(const uint8_t* bytes, int length) { bytes_.assign(bytes, bytes + (length > 0 ? length : 0)); }
    // A frame of group and code with the sequence number and payload; false when the payload does
    // not fit the 16-bit length.
    bool Build(uint8_t group, uint8_t code, uint8_t sequence, std::span<const uint8_t> payload);

    const uint8_t* Data() const { return bytes_.data(); }
    int Length() const { return int(bytes_.size()); }
    // The bytes between header and end marker; empty for anything shorter than a frame.
    std::span<const uint8_t> Payload() const;

private:
    std::vector<uint8_t> bytes_;
};

// Offset of the first complete frame of group and code (bits 0-5 of the code byte) in the bytes,
// or -1. Incomplete frames and candidates without end marker are passed over byte by byte; complete
// frames of other commands are passed over as a whole.
RELAYO_EXPORT int FindFrame(int count, const uint8_t* bytes, uint8_t group, uint8_t code);
// The status of a status reply: the 16-bit word of payload bytes 0-1 when the frame is longer than
// 11 bytes, else 0; 0 also for any reply that is not a status reply.
RELAYO_EXPORT uint16_t GetReplyStatus(const Packet& reply);
RELAYO_EXPORT bool IsStatusReply(const Packet& reply);

namespace relayo::frame {
// Where the next start marker at or after from begins, or count when none does. A window that
// cannot complete a frame is cut there, so reading goes on at the next candidate.
RELAYO_EXPORT int NextStartMarker(const uint8_t* bytes, int count, int from);
} // namespace relayo::frame
