#pragma once

#include "protocol/CardWordFormat.h"

#include <array>
#include <cstdint>
#include <span>

namespace sim {

// Record kinds of the card word stream (equal to the packet types the receivers produce).
enum class RecordKind : uint32_t {
    Info = tvPacketTypeInfo,
    FlexRayFrame = tvPacketTypeFlexRay,
    Error = tvPacketTypeError,
    Status = tvPacketTypeStatus,
    TxAcknowledge = tvPacketTypeTxAcknowledge,
    NMVector = tvPacketTypeNMVector,
    Notification = tvPacketTypeNotification,
    Trigger = tvPacketTypeTrigger,
    CanFrame = tvPacketTypeCAN,
    CanError = tvPacketTypeCANError,
};

// How records are framed: the USB stream has the kind as its only header word and the 64-bit
// payload layout; PCI cards write 3 header words with the 32-bit layout (interface version 1) or
// 6 header words with the 64-bit layout (version 2).
enum class RecordLayout { Usb, PciV1, PciV2 };

// Field masks of the record words are those of the shared card word format (tv::cardword).
namespace cw = tv::cardword;

constexpr cw::StreamFormat streamFormat(RecordLayout layout)
{
    return layout == RecordLayout::Usb   ? cw::UsbStream
         : layout == RecordLayout::PciV1 ? cw::DriverRingV1
                                         : cw::DriverRingV2;
}
constexpr uint32_t headerWords(RecordLayout layout)
{
    return streamFormat(layout).headerWords;
}
constexpr bool wideLayout(RecordLayout layout)
{
    return streamFormat(layout).layout == cw::Layout::Bits64;
}

struct InfoRecord {
    uint32_t cycle = 0;
    uint32_t timestampUs = 0;
    uint32_t clockCorrection = 0;
    uint32_t counters = 0;
    uint32_t controller = 0;
};

struct FlexRayFrameRecord {
    uint32_t header = 0; // cw::FrameHeader fields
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
    uint32_t header = 0; // cw::TxAckHeader fields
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
    uint32_t counter = 0;
    uint32_t cardWord = 0;
    uint64_t value = 0; // host time of software and timer triggers
    uint32_t edge = 0;
    uint32_t line = 0;
    std::array<uint32_t, 4> cardWords{};
};

struct CanFrameRecord {
    uint32_t idWord = 0; // cw::CANIdentifier fields
    uint32_t timestampUs = 0;
    uint32_t flags = 0; // cw::CANFlags fields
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
