#pragma once

// Byte offsets of the TarvicPacket fields that the conversion, the texts and the readers of records
// (the packet filter) share, and the little-endian loads and stores they go through.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace packetrecord {

constexpr std::size_t kType = 0;

constexpr uint8_t kLengthMask = 0x7F; // payload length in 16-bit words
constexpr uint16_t kHeaderCrcMask = 0x07FF;
constexpr uint8_t kNullFrameIndicator = 0x20; // bit 13 of the header word: set when the frame carries payload
constexpr uint16_t kFrameIdMask = 0x07FF;      // bits 0-10 of the header word

// Received FlexRay frame.
namespace FlexRay {
constexpr std::size_t TimeStamp = 8;
constexpr std::size_t Cycle = 12;
constexpr uint8_t CycleMask = 0x3F;
constexpr std::size_t Controller = 16;
constexpr std::size_t Header = 20;
constexpr std::size_t HeaderCrc = 22;
constexpr std::size_t Channel = 24;
constexpr std::size_t Status = 28;
constexpr uint32_t StatusMask = 0x1FFFFFFF; // bits 29-31 are never written
constexpr uint32_t ValidFrame = 0x01;        // in Status
constexpr std::size_t Length = 32;
constexpr std::size_t Payload = 36;
} // namespace FlexRay
constexpr std::size_t kFlexRayPayloadEnd = 290;

// Transmit acknowledge.
namespace TxAck {
constexpr std::size_t BufferId = 8;
constexpr std::size_t TimeStamp = 12;
constexpr std::size_t Cycle = 16;
constexpr std::size_t Header = 20;
constexpr uint16_t HeaderMask = 0x7FFF; // bit 15 is never written
constexpr std::size_t LengthValid = 22; // bits 0-6 payload length, bit 7 valid frame
constexpr std::size_t Errors = 23;      // bit 0 syntax error, bit 1 content error
constexpr uint8_t ErrorsMask = 0x03;
constexpr std::size_t HeaderCrc = 24;
constexpr std::size_t Payload = 28;
constexpr std::size_t Channel = 284;
constexpr std::size_t Controller = 288;
constexpr uint8_t ValidFrame = 0x80; // in LengthValid
} // namespace TxAck

// Error packet.
namespace Error {
constexpr std::size_t Type = 8;
constexpr std::size_t TimeStamp = 12;
constexpr uint32_t Overflow = 1; // the card's own receive overflow
// What the card's overflow record tells of its gap: the records it lost there, and the time stamp
// of the last of them (the record's own time stamp is that of the first).
constexpr std::size_t LostRecords = 20;
constexpr std::size_t LastLost = 24;
} // namespace Error

// CAN data frame.
namespace Can {
constexpr std::size_t Identifier = 8;
constexpr uint32_t IdentifierMask = 0x1FFFFFFF;
constexpr uint32_t Extended = 1u << 29; // in Identifier: a 29-bit identifier
constexpr std::size_t Flags = 17;       // bits 8-15 of the payload's flags word
constexpr uint8_t DataLengthCode = 0x0F;
constexpr uint8_t Transmitted = 0x10;
constexpr uint8_t Remote = 0x20;
constexpr uint8_t MessageLost = 0x40;
constexpr std::size_t Controller = 24;
} // namespace Can

// CAN error packet.
namespace CanError {
constexpr std::size_t Controller = 28;
} // namespace CanError

template <typename T>
T Load(const uint8_t* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

template <typename T>
void Store(uint8_t* record, std::size_t offset, T value)
{
    std::memcpy(record + offset, &value, sizeof value);
}

} // namespace packetrecord
