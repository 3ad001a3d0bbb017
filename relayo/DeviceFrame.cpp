/*
 * Builds and recognises the device's frames in plain byte buffers. Build writes a frame, and the
 * two searches locate one in received bytes: FindFrame wants it complete, NextStartMarker only a
 * possible beginning. The status functions read a reply already held in a Packet.
 */
#include "relayo/DeviceFrame.h"

#include <cstring>

using namespace relayo::frame;

Packet::~Packet() = default;

bool Packet::Build(uint8_t group, uint8_t code, uint8_t sequence, std::span<const uint8_t> payload)
{
    if (payload.size() > size_t(MaxPayload))
        return false;
    const int length = int(payload.size()) + Overhead;
    // Zero filling also supplies the fixed 0 at offset 7, which nothing below writes.
    bytes_.assign(size_t(length), 0);
    uint8_t* p = bytes_.data();
    p[0] = Start0;
    p[1] = Start1;
    PutU16(p + 2, uint16_t(length));
    p[GroupAt] = group;
    p[CodeAt] = code;
    p[SequenceAt] = sequence;
    if (!payload.empty())
        std::memcpy(p + HeaderSize, payload.data(), payload.size());
    p[length - 2] = End0;
    p[length - 1] = End1;
    return true;
}

std::span<const uint8_t> Packet::Payload() const
{
    if (Length() < MinLength)
        return {};
    return {bytes_.data() + HeaderSize, size_t(Length() - Overhead)};
}

int FindFrame(int count, const uint8_t* bytes, uint8_t group, uint8_t code)
{
    if (!bytes || count < MinLength)
        return -1;
    int i = 0;
    while (i < count - 1) {
        if (bytes[i] != Start0 || bytes[i + 1] != Start1) {
            ++i;
            continue;
        }
        // The length field is read only when both its bytes are held.
        const int length = LengthAt(bytes + i, count - i);
        // The length is checked first, since it gives the offsets at which the end marker is read.
        if (length >= MinLength && length <= count - i && bytes[i + length - 2] == End0
            && bytes[i + length - 1] == End1) {
            if (bytes[i + GroupAt] == group && (bytes[i + CodeAt] & CodeMask) == code)
                return i;
            // Skipping the whole frame keeps marker bytes inside its payload from being taken for
            // a new one.
            i += length;
            continue;
        }
        ++i;
    }
    return -1;
}

bool IsStatusReply(const Packet& reply)
{
    return reply.Length() >= MinLength && (reply.Data()[CodeAt] & StatusBit) != 0;
}

uint16_t GetReplyStatus(const Packet& reply)
{
    // 12 is the 10 bytes of overhead plus the 2-byte status word.
    if (!IsStatusReply(reply) || reply.Length() < 12)
        return 0;
    return U16(reply.Data() + HeaderSize);
}

int relayo::frame::NextStartMarker(const uint8_t* bytes, int count, int from)
{
    for (int i = from < 0 ? 0 : from; i < count; ++i) {
        // A marker's first byte at the very end may be completed by the next bytes.
        if (bytes[i] == Start0 && (i + 1 == count || bytes[i + 1] == Start1))
            return i;
    }
    return count;
}
