#pragma once

// Card word format and the received packet list.
//
// Every card reports what it receives and observes as a stream of card records in a byte ring:
// one or more header words (word 0 = record kind, equal to the tvPacketType it becomes), a fixed
// body of 32-bit little-endian words and, for FlexRay frames and transmit acknowledges, the
// frame's payload data. The card API library decodes a USB card's stream itself; the PCI card
// driver decodes its DMA ring and writes the same packet list into the library's buffer.
//
// This header is shared by the library, the driver and the simulated cards, so it depends on
// nothing but the standard library.
//
// Two layouts exist:
//  - the 64-bit layout: 8-byte pointer slots, every record padded to a multiple of 8 bytes, frame
//    data padded to a multiple of 8 bytes. USB cards always stream it; the driver writes it for
//    interface version 2.
//  - the 32-bit layout: 4-byte pointer slots, no alignment padding, no end padding, frame data
//    padded to a multiple of 4 bytes. The driver writes it for interface version 1.
// A record's body is laid out exactly like its payload record in the same layout; pointer slots
// arrive as placeholder words and are filled by whoever builds the list.

#include <cstddef>
#include <cstdint>

#include "protocol/PacketList.h"

namespace tv::cardword {

// ---------------------------------------------------------------------------------------------
// Field masks shared by both layouts
// ---------------------------------------------------------------------------------------------

// Frame header word of a received FlexRay frame.
namespace FrameHeader {
constexpr uint32_t FrameId = 0x000007FFu;
constexpr uint32_t StartupFrame = 1u << 11;
constexpr uint32_t SyncFrame = 1u << 12;
constexpr uint32_t NullFrame = 1u << 13; // 0 = null frame, 1 = the frame carries payload
constexpr uint32_t PayloadPreamble = 1u << 14;
constexpr uint32_t Reserved = 1u << 15;
constexpr uint32_t PayloadLength = 0x7Fu << 16; // in 16-bit words
constexpr uint32_t PayloadLengthShift = 16;
constexpr uint32_t CycleCount = 0x3Fu << 23;
constexpr uint32_t CycleCountShift = 23;
} // namespace FrameHeader

// Frame header word of a transmit acknowledge: the frame header fields plus the slot status.
namespace TxAckHeader {
constexpr uint32_t FrameId = FrameHeader::FrameId;
constexpr uint32_t StartupFrame = FrameHeader::StartupFrame;
constexpr uint32_t SyncFrame = FrameHeader::SyncFrame;
constexpr uint32_t NullFrame = FrameHeader::NullFrame;
constexpr uint32_t PayloadPreamble = FrameHeader::PayloadPreamble;
constexpr uint32_t PayloadLength = FrameHeader::PayloadLength;
constexpr uint32_t PayloadLengthShift = FrameHeader::PayloadLengthShift;
constexpr uint32_t ValidFrame = 1u << 23;
constexpr uint32_t SyntaxError = 1u << 24;
constexpr uint32_t ContentError = 1u << 25;
} // namespace TxAckHeader

constexpr uint32_t HeaderCrcMask = 0x000007FFu;

// Channel word of frames and acknowledges.
namespace Channel {
constexpr uint32_t Mask = 0x3u;
constexpr uint32_t A = 1u;
constexpr uint32_t B = 2u;
} // namespace Channel

// Slot status word of a received FlexRay frame; the other bits are the card's.
namespace SlotStatus {
constexpr uint32_t ValidFrame = 1u << 0;
constexpr uint32_t SyntaxError = 1u << 1;
constexpr uint32_t ContentError = 1u << 2;
constexpr uint32_t BoundaryViolation = 1u << 3;
} // namespace SlotStatus

// Clock corrections and counters of an info packet.
namespace InfoClock {
constexpr uint32_t RateCorrection = 0x00000FFFu;   // 12-bit two's complement
constexpr uint32_t OffsetCorrection = 0x7FFFF000u; // 19-bit two's complement
constexpr uint32_t OffsetCorrectionShift = 12;
} // namespace InfoClock
namespace InfoCounters {
constexpr uint32_t ClockCorrectionFailed = 0x0000000Fu;
constexpr uint32_t PassiveToActive = 0x000001F0u;
constexpr uint32_t PassiveToActiveShift = 4;
} // namespace InfoCounters

// Identifier word and frame flags of a CAN frame.
namespace CANIdentifier {
constexpr uint32_t Identifier = 0x1FFFFFFFu;
constexpr uint32_t Extended = 1u << 29;
} // namespace CANIdentifier
namespace CANFlags {
constexpr uint32_t DataLengthCode = 0xFu << 8;
constexpr uint32_t DataLengthCodeShift = 8;
constexpr uint32_t Transmitted = 1u << 12; // sent by this controller
constexpr uint32_t Remote = 1u << 13;
constexpr uint32_t MessageLost = 1u << 14;
} // namespace CANFlags

enum CANErrorType : uint32_t {
    CANErrorNone = 0,
    CANErrorStuff = 1,
    CANErrorForm = 2,
    CANErrorAcknowledge = 3,
    CANErrorBit1 = 4,
    CANErrorBit0 = 5,
    CANErrorCRC = 6,
    CANErrorParity = 7,
};

enum CANControllerState : uint32_t {
    CANStateConfiguration = 1,
    CANStateActive = 2,
    CANStateWarning = 3,
    CANStatePassive = 4,
    CANStateBusOff = 5,
};

// Transmit acknowledge controller word on a card with self-synchronisation buffers.
enum TxAckBufferKind : uint32_t {
    TxAckRegularBuffer = 0,
    TxAckSelfSyncBuffer = 1,
};

constexpr uint32_t RegularBufferCount = 128;
constexpr uint32_t SelfSyncBufferCount = 2;

constexpr uint32_t MaxNMVectorBytes = 12;
static_assert(sizeof(tvNMVectorPacket::vector) == MaxNMVectorBytes);

} // namespace tv::cardword

namespace tv::cardword {

// ---------------------------------------------------------------------------------------------
// The 32-bit layout with fixed 4-byte pointer slots, as the driver writes it for interface
// version 1 whatever the driver's own pointer size.
// ---------------------------------------------------------------------------------------------
namespace layout32 {

struct PacketNode {
    uint32_t type;
    uint32_t payload;
    uint32_t next;
};

struct InfoPacket {
    uint32_t cycleCounter;
    uint32_t timeStamp;
    uint32_t clockCorrections;
    uint32_t counters;
    uint32_t controllerIndex;
};

struct FlexRayFrame {
    uint32_t header;
    uint32_t headerCrc;
    uint32_t data;
    uint32_t channel;
    uint32_t slotStatus;
    uint32_t timeStamp;
    uint32_t controllerIndex;
};

struct ErrorPacket {
    uint32_t errorType;
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t details[2];
    uint32_t controllerIndex;
    uint32_t detail;
};

struct StatusPacket {
    uint32_t statusType;
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t detail;
    uint32_t controllerIndex;
    uint32_t details[2];
};

struct TxAcknowledgePacket {
    uint32_t bufferId;
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t header;
    uint32_t headerCrc;
    uint32_t data;
    uint32_t channel;
    uint32_t controllerIndex;
};

struct NMVectorPacket {
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t vectorLength;
    uint8_t vector[MaxNMVectorBytes];
    uint32_t controllerIndex;
    uint32_t cardWord;
};

struct NotificationPacket {
    uint32_t timeStamp;
    uint32_t cycleCount;
    uint32_t cardWord;
};

struct TriggerPacket {
    uint32_t condition;
    uint32_t timeStamp;
    uint32_t counter;
    uint32_t cardWord;
    uint32_t valueLow; // a 32-bit reader sees one u64 here
    uint32_t valueHigh;
    uint32_t edge;
    uint32_t line;
    uint32_t cardWords[4];
};

struct CANPacket {
    uint32_t identifier;
    uint32_t timeStamp;
    uint32_t flags;
    uint32_t cardWord;
    uint32_t controllerIndex;
    uint8_t data[8];
};

struct CANErrorPacket {
    uint32_t errorType;
    uint32_t controllerState;
    uint32_t timeStamp;
    uint32_t receiveErrorCounter;
    uint32_t transmitErrorCounter;
    uint32_t controllerIndex;
    uint32_t cardWords[2];
};

// Older trigger form built by the driver (packet type 5). The 64-bit layout appends 4 bytes of
// padding (see layout64::TriggerLegacyPacket).
struct TriggerLegacyPacket {
    uint32_t a;
    uint32_t b;
    uint32_t triggerWord1;
    uint32_t triggerWord2;
    uint32_t valueLow; // trigger words 4-5
    uint32_t valueHigh;
    uint32_t zero;
};

} // namespace layout32

// ---------------------------------------------------------------------------------------------
// The 64-bit layout with fixed 8-byte pointer slots, for code that writes addresses of another
// address space (the driver for interface version 2). In a 64-bit build the public records
// above have exactly this layout.
// ---------------------------------------------------------------------------------------------
namespace layout64 {

struct PacketNode {
    uint32_t type;
    uint32_t padding;
    uint64_t payload;
    uint64_t next;
};

struct FlexRayFrame {
    uint32_t header;
    uint32_t headerCrc;
    uint64_t data;
    uint32_t channel;
    uint32_t slotStatus;
    uint32_t timeStamp;
    uint32_t controllerIndex;
};

struct TxAcknowledgePacket {
    uint32_t bufferId;
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t header;
    uint32_t headerCrc;
    uint32_t padding;
    uint64_t data;
    uint32_t channel;
    uint32_t controllerIndex;
};

struct TriggerLegacyPacket {
    uint32_t a;
    uint32_t b;
    uint32_t triggerWord1;
    uint32_t triggerWord2;
    uint64_t value; // trigger words 4-5
    uint32_t zero;
    uint32_t padding;
};

} // namespace layout64

// ---------------------------------------------------------------------------------------------
// Record stream geometry
// ---------------------------------------------------------------------------------------------

enum class Layout { Bits32, Bits64 };

// Where a record stream comes from decides its header length and layout.
struct StreamFormat {
    uint32_t headerWords;
    Layout layout;
};
constexpr StreamFormat UsbStream{1, Layout::Bits64};    // a USB card's data channel
constexpr StreamFormat DriverRingV1{3, Layout::Bits32}; // PCI DMA ring, interface version 1
constexpr StreamFormat DriverRingV2{6, Layout::Bits64}; // PCI DMA ring, interface version 2

constexpr uint32_t RingBytes = 0x200000; // 2 MiB, both the USB receive ring and the full DMA ring
constexpr uint32_t MaxDataBytes = 256;   // 127 16-bit words rounded up to 8

// Body length of a record kind (the size of its payload record in that layout); 0 for a kind
// that has no body in the card word format (0, 5, 12 and above).
constexpr uint32_t BodyBytes(uint32_t kind, Layout layout)
{
    const bool wide = layout == Layout::Bits64;
    switch (kind) {
    case tvPacketTypeInfo:
        return wide ? 24 : 20;
    case tvPacketTypeFlexRay:
        return wide ? 32 : 28;
    case tvPacketTypeError:
    case tvPacketTypeStatus:
    case tvPacketTypeCAN:
        return wide ? 32 : 28;
    case tvPacketTypeTxAcknowledge:
        return wide ? 40 : 32;
    case tvPacketTypeNMVector:
    case tvPacketTypeCANError:
        return 32;
    case tvPacketTypeNotification:
        return wide ? 16 : 12;
    case tvPacketTypeTrigger:
        return 48;
    default:
        return 0;
    }
}

// True for the kinds that carry payload data behind their body.
constexpr bool HasData(uint32_t kind)
{
    return kind == tvPacketTypeFlexRay || kind == tvPacketTypeTxAcknowledge;
}

// Bytes a frame's payload data takes: 2 bytes per 16-bit word, rounded up to 4 (32-bit layout)
// or 8 (64-bit layout).
constexpr uint32_t DataBytes(uint32_t payloadLengthWords, Layout layout)
{
    const uint32_t align = layout == Layout::Bits64 ? 8 : 4;
    return (payloadLengthWords * 2 + align - 1) & ~(align - 1);
}

// Payload length in 16-bit words, from the frame header word of a frame or an acknowledge.
constexpr uint32_t PayloadLengthWords(uint32_t headerWord)
{
    return (headerWord & FrameHeader::PayloadLength) >> FrameHeader::PayloadLengthShift;
}

// Byte offset, inside a body, of the frame header word that holds the payload length.
constexpr uint32_t LengthWordOffset(uint32_t kind)
{
    return kind == tvPacketTypeTxAcknowledge ? 12 : 0;
}

// The smallest record of a stream: header and the notification body.
constexpr uint32_t MinRecordBytes(StreamFormat format)
{
    return format.headerWords * 4 + BodyBytes(tvPacketTypeNotification, format.layout);
}

// The largest record of a stream: header, acknowledge body and the largest data area.
constexpr uint32_t MaxRecordBytes(StreamFormat format)
{
    return format.headerWords * 4 + BodyBytes(tvPacketTypeTxAcknowledge, format.layout)
         + DataBytes(0x7F, format.layout);
}

constexpr uint32_t NodeBytes(Layout layout)
{
    return layout == Layout::Bits64 ? 24 : 12;
}

// ---------------------------------------------------------------------------------------------
// Layout checks
// ---------------------------------------------------------------------------------------------

static_assert(MaxDataBytes == DataBytes(0x7F, Layout::Bits64));
static_assert(MinRecordBytes(UsbStream) == 20);
static_assert(MinRecordBytes(DriverRingV1) == 24);
static_assert(MinRecordBytes(DriverRingV2) == 40);
static_assert(DataBytes(0, Layout::Bits64) == 0 && DataBytes(1, Layout::Bits64) == 8);
static_assert(DataBytes(1, Layout::Bits32) == 4 && DataBytes(3, Layout::Bits32) == 8);

static_assert(sizeof(layout32::PacketNode) == 12);
static_assert(sizeof(layout32::InfoPacket) == 20);
static_assert(sizeof(layout32::FlexRayFrame) == 28);
static_assert(offsetof(layout32::FlexRayFrame, data) == 8);
static_assert(offsetof(layout32::FlexRayFrame, channel) == 12);
static_assert(offsetof(layout32::FlexRayFrame, slotStatus) == 16);
static_assert(offsetof(layout32::FlexRayFrame, timeStamp) == 20);
static_assert(offsetof(layout32::FlexRayFrame, controllerIndex) == 24);
static_assert(sizeof(layout32::ErrorPacket) == 28);
static_assert(offsetof(layout32::ErrorPacket, controllerIndex) == 20);
static_assert(sizeof(layout32::StatusPacket) == 28);
static_assert(offsetof(layout32::StatusPacket, controllerIndex) == 16);
static_assert(sizeof(layout32::TxAcknowledgePacket) == 32);
static_assert(offsetof(layout32::TxAcknowledgePacket, header) == 12);
static_assert(offsetof(layout32::TxAcknowledgePacket, data) == 20);
static_assert(offsetof(layout32::TxAcknowledgePacket, channel) == 24);
static_assert(offsetof(layout32::TxAcknowledgePacket, controllerIndex) == 28);
static_assert(sizeof(layout32::NMVectorPacket) == 32);
static_assert(offsetof(layout32::NMVectorPacket, controllerIndex) == 24);
static_assert(sizeof(layout32::NotificationPacket) == 12);
static_assert(sizeof(layout32::TriggerPacket) == 48);
static_assert(offsetof(layout32::TriggerPacket, valueLow) == 16);
static_assert(offsetof(layout32::TriggerPacket, edge) == 24);
static_assert(offsetof(layout32::TriggerPacket, line) == 28);
static_assert(sizeof(layout32::CANPacket) == 28);
static_assert(offsetof(layout32::CANPacket, controllerIndex) == 16);
static_assert(offsetof(layout32::CANPacket, data) == 20);
static_assert(sizeof(layout32::CANErrorPacket) == 32);
static_assert(offsetof(layout32::CANErrorPacket, controllerIndex) == 20);
static_assert(sizeof(layout32::TriggerLegacyPacket) == 28);

static_assert(sizeof(layout64::PacketNode) == 24);
static_assert(offsetof(layout64::PacketNode, payload) == 8);
static_assert(offsetof(layout64::PacketNode, next) == 16);
static_assert(sizeof(layout64::FlexRayFrame) == 32);
static_assert(offsetof(layout64::FlexRayFrame, data) == 8);
static_assert(offsetof(layout64::FlexRayFrame, channel) == 16);
static_assert(offsetof(layout64::FlexRayFrame, controllerIndex) == 28);
static_assert(sizeof(layout64::TxAcknowledgePacket) == 40);
static_assert(offsetof(layout64::TxAcknowledgePacket, data) == 24);
static_assert(offsetof(layout64::TxAcknowledgePacket, channel) == 32);
static_assert(offsetof(layout64::TxAcknowledgePacket, controllerIndex) == 36);
static_assert(sizeof(layout64::TriggerLegacyPacket) == 32);
static_assert(offsetof(layout64::TriggerLegacyPacket, value) == 16);

// Each body is its payload record, in both layouts.
static_assert(BodyBytes(tvPacketTypeInfo, Layout::Bits32) == sizeof(layout32::InfoPacket));
static_assert(BodyBytes(tvPacketTypeFlexRay, Layout::Bits32) == sizeof(layout32::FlexRayFrame));
static_assert(BodyBytes(tvPacketTypeError, Layout::Bits32) == sizeof(layout32::ErrorPacket));
static_assert(BodyBytes(tvPacketTypeStatus, Layout::Bits32) == sizeof(layout32::StatusPacket));
static_assert(BodyBytes(tvPacketTypeTxAcknowledge, Layout::Bits32) == sizeof(layout32::TxAcknowledgePacket));
static_assert(BodyBytes(tvPacketTypeNMVector, Layout::Bits32) == sizeof(layout32::NMVectorPacket));
static_assert(BodyBytes(tvPacketTypeNotification, Layout::Bits32) == sizeof(layout32::NotificationPacket));
static_assert(BodyBytes(tvPacketTypeTrigger, Layout::Bits32) == sizeof(layout32::TriggerPacket));
static_assert(BodyBytes(tvPacketTypeCAN, Layout::Bits32) == sizeof(layout32::CANPacket));
static_assert(BodyBytes(tvPacketTypeCANError, Layout::Bits32) == sizeof(layout32::CANErrorPacket));

#if TV_CARDWORD_LAYOUT64
static_assert(sizeof(tvPacket) == 24);
static_assert(offsetof(tvPacket, payload) == 8 && offsetof(tvPacket, next) == 16);
static_assert(sizeof(tvInfoPacket) == 24);
static_assert(offsetof(tvInfoPacket, controllerIndex) == 16);
static_assert(sizeof(tvFlexRayFrame) == sizeof(layout64::FlexRayFrame));
static_assert(offsetof(tvFlexRayFrame, data) == offsetof(layout64::FlexRayFrame, data));
static_assert(offsetof(tvFlexRayFrame, channel) == 16);
static_assert(offsetof(tvFlexRayFrame, slotStatus) == 20);
static_assert(offsetof(tvFlexRayFrame, timeStamp) == 24);
static_assert(offsetof(tvFlexRayFrame, controllerIndex) == 28);
static_assert(sizeof(tvErrorPacket) == 32);
static_assert(offsetof(tvErrorPacket, controllerIndex) == 20 && offsetof(tvErrorPacket, detail) == 24);
static_assert(sizeof(tvStatusPacket) == 32);
static_assert(offsetof(tvStatusPacket, controllerIndex) == 16 && offsetof(tvStatusPacket, details) == 20);
static_assert(sizeof(tvTxAcknowledgePacket) == sizeof(layout64::TxAcknowledgePacket));
static_assert(offsetof(tvTxAcknowledgePacket, header) == 12);
static_assert(offsetof(tvTxAcknowledgePacket, headerCrc) == 16);
static_assert(offsetof(tvTxAcknowledgePacket, padding) == 20);
static_assert(offsetof(tvTxAcknowledgePacket, data) == 24);
static_assert(offsetof(tvTxAcknowledgePacket, channel) == 32);
static_assert(offsetof(tvTxAcknowledgePacket, controllerIndex) == 36);
static_assert(sizeof(tvNotificationPacket) == 16);
static_assert(sizeof(tvCANPacket) == 32);
static_assert(offsetof(tvCANPacket, data) == 20 && offsetof(tvCANPacket, padding) == 28);
constexpr Layout NativeLayout = Layout::Bits64;
#else
static_assert(sizeof(tvPacket) == sizeof(layout32::PacketNode));
static_assert(sizeof(tvInfoPacket) == sizeof(layout32::InfoPacket));
static_assert(sizeof(tvFlexRayFrame) == sizeof(layout32::FlexRayFrame));
static_assert(sizeof(tvErrorPacket) == sizeof(layout32::ErrorPacket));
static_assert(sizeof(tvStatusPacket) == sizeof(layout32::StatusPacket));
static_assert(sizeof(tvTxAcknowledgePacket) == sizeof(layout32::TxAcknowledgePacket));
static_assert(sizeof(tvNotificationPacket) == sizeof(layout32::NotificationPacket));
static_assert(sizeof(tvCANPacket) == sizeof(layout32::CANPacket));
constexpr Layout NativeLayout = Layout::Bits32;
#endif
static_assert(offsetof(tvInfoPacket, controllerIndex) == 16);
static_assert(offsetof(tvNMVectorPacket, vector) == 12 && offsetof(tvNMVectorPacket, controllerIndex) == 24);
static_assert(sizeof(tvNMVectorPacket) == 32);
static_assert(sizeof(tvTriggerPacket) == 48);
static_assert(offsetof(tvTriggerPacket, value) == 16 && offsetof(tvTriggerPacket, edge) == 24);
static_assert(sizeof(tvCANErrorPacket) == 32);
static_assert(offsetof(tvCANErrorPacket, timeStamp) == 8 && offsetof(tvCANErrorPacket, controllerIndex) == 20);
static_assert(offsetof(tvCANPacket, controllerIndex) == 16);

// The public records are the native layout's bodies.
static_assert(BodyBytes(tvPacketTypeInfo, NativeLayout) == sizeof(tvInfoPacket));
static_assert(BodyBytes(tvPacketTypeFlexRay, NativeLayout) == sizeof(tvFlexRayFrame));
static_assert(BodyBytes(tvPacketTypeError, NativeLayout) == sizeof(tvErrorPacket));
static_assert(BodyBytes(tvPacketTypeStatus, NativeLayout) == sizeof(tvStatusPacket));
static_assert(BodyBytes(tvPacketTypeTxAcknowledge, NativeLayout) == sizeof(tvTxAcknowledgePacket));
static_assert(BodyBytes(tvPacketTypeNMVector, NativeLayout) == sizeof(tvNMVectorPacket));
static_assert(BodyBytes(tvPacketTypeNotification, NativeLayout) == sizeof(tvNotificationPacket));
static_assert(BodyBytes(tvPacketTypeTrigger, NativeLayout) == sizeof(tvTriggerPacket));
static_assert(BodyBytes(tvPacketTypeCAN, NativeLayout) == sizeof(tvCANPacket));
static_assert(BodyBytes(tvPacketTypeCANError, NativeLayout) == sizeof(tvCANErrorPacket));
static_assert(NodeBytes(NativeLayout) == sizeof(tvPacket));

} // namespace tv::cardword
