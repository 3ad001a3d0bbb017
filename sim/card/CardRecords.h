#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sim {

// Record kinds of the card word stream (equal to the packet types the receivers produce).
enum class RecordKind : uint32_t {
    Info = 1,
    FlexRayFrame = 2,
    Error = 3,
    Status = 4,
    TxAcknowledge = 6,
    NMVector = 7,
    Notification = 8,
    Trigger = 9,
    CanFrame = 10,
    CanError = 11,
};

// How records are framed: the USB stream has the kind as its only header word and the 64-bit
// payload layout; PCI cards write 3 header words with the 32-bit layout (interface version 1) or
// 6 header words with the 64-bit layout (version 2).
enum class RecordLayout { Usb, PciV1, PciV2 };

constexpr uint32_t headerWords(RecordLayout layout)
{
    return layout == RecordLayout::Usb ? 1 : layout == RecordLayout::PciV1 ? 3 : 6;
}
constexpr bool wideLayout(RecordLayout layout) { return layout != RecordLayout::PciV1; }

// Frame header word fields shared by frame records and transmit acknowledges.
namespace FrameHeader {
inline constexpr uint32_t FrameIdMask = 0x7FF;
inline constexpr uint32_t Startup = 1u << 11;
inline constexpr uint32_t Sync = 1u << 12;
inline constexpr uint32_t NotNull = 1u << 13; // 0 marks a null frame
inline constexpr uint32_t Preamble = 1u << 14;
inline constexpr uint32_t LengthShift = 16; // payload length in 16-bit words, 7 bits
inline constexpr uint32_t CycleShift = 23;  // frame records only; acknowledges carry status bits here
inline constexpr uint32_t AckValid = 1u << 23;
inline constexpr uint32_t AckSyntaxError = 1u << 24;
inline constexpr uint32_t AckContentError = 1u << 25;
} // namespace FrameHeader

namespace CanFlags {
inline constexpr uint32_t DlcShift = 8;
inline constexpr uint32_t Transmitted = 1u << 12;
inline constexpr uint32_t Remote = 1u << 13;
inline constexpr uint32_t MessageLost = 1u << 14;
} // namespace CanFlags

inline constexpr uint32_t kCanExtendedId = 1u << 29;

struct InfoRecord {
    uint32_t cycle = 0;
    uint32_t timestampUs = 0;
    uint32_t clockCorrection = 0;
    uint32_t counters = 0;
    uint32_t controller = 0;
};

struct FlexRayFrameRecord {
    uint32_t header = 0; // FrameHeader fields, payload length and cycle
    uint32_t headerCrc = 0;
    uint32_t channel = 0; // 1 A, 2 B
    uint32_t slotStatus = 0;
    uint32_t timestampUs = 0;
    uint32_t controller = 0;
    std::span<const uint8_t> payload; // 2 x payload length bytes
};

struct TxAcknowledgeRecord {
    uint32_t bufferNumber = 0;
    uint32_t timestampUs = 0;
    uint32_t cycle = 0;
    uint32_t header = 0; // FrameHeader fields with the acknowledge status bits
    uint32_t headerCrc = 0;
    uint32_t channel = 0;
    uint32_t controller = 0;
    std::span<const uint8_t> payload;
};

struct ErrorRecord {
    uint32_t type = 0;
    uint32_t timestampUs = 0;
    uint32_t cycle = 0;
    uint32_t detail1 = 0;
    uint32_t detail2 = 0;
    uint32_t controller = 0;
    uint32_t detail3 = 0;
};

struct StatusRecord {
    uint32_t type = 0;
    uint32_t timestampUs = 0;
    uint32_t cycle = 0;
    uint32_t detail1 = 0;
    uint32_t controller = 0;
    uint32_t detail2 = 0;
    uint32_t detail3 = 0;
};

struct NMVectorRecord {
    uint32_t timestampUs = 0;
    uint32_t cycle = 0;
    uint32_t length = 0; // bytes, at most 12
    std::array<uint8_t, 12> vector{};
    uint32_t controller = 0;
    uint32_t cardWord = 0;
};

struct NotificationRecord {
    uint32_t timestampUs = 0;
    uint32_t cycle = 0;
    uint32_t cardWord = 0;
};

struct TriggerRecord {
    uint32_t condition = 0;
    uint32_t timestampUs = 0;
    std::array<uint32_t, 10> words{};
};

struct CanFrameRecord {
    uint32_t idWord = 0; // identifier, kCanExtendedId for extended frames
    uint32_t timestampUs = 0;
    uint32_t flags = 0; // CanFlags
    uint32_t cardWord = 0;
    uint32_t controller = 0;
    std::array<uint8_t, 8> data{};
};

struct CanErrorRecord {
    uint32_t type = 0;  // 0 none .. 7 parity
    uint32_t state = 0; // 1 configuration .. 5 bus off
    uint32_t timestampUs = 0;
    uint32_t receiveErrors = 0;
    uint32_t transmitErrors = 0;
    uint32_t controller = 0;
    uint32_t cardWord1 = 0;
    uint32_t cardWord2 = 0;
};

} // namespace sim
