#include "packet/TarvicPacket.h"

#include "packet/RecordBytes.h"

#include <cstring>
#include <optional>

// Record layout by packet type (byte offsets; "kept" bits are never written by a conversion):
//
// 1 info, 8-27 = payload bytes 0-19: cycle, time stamp, corrections (bits 0-11 rate, 12-30
//   offset, two's complement), counters (bits 0-3 clock correction failed, 4-8 passive to
//   active), controller.
// 2 received FlexRay frame: 8 time stamp; 12 bits 0-5 cycle (6-7 kept); 16 controller; 20 frame
//   header word, all 16 bits (0-10 frame id, 11 startup, 12 sync, 13 set when the frame carries
//   payload, 14 payload preamble, 15 reserved); 22 bits 0-10 header CRC (11-15 kept); 24 channel;
//   28 bits 0-28 slot status (0 valid, 1 syntax error, 2 content error, 3 slot boundary
//   violation; 29-31 kept); 32 bits 0-6 payload length in 16-bit words (7 kept); 36 payload.
// 3 error, 8-35 = payload bytes 0-27: error type, time stamp, cycle, two detail words,
//   controller, one copied word.
// 4 status, 8-35 = payload bytes 0-27: status type, time stamp, cycle, wakeup status,
//   controller, two copied words.
// 6 transmit acknowledge: 8 buffer id; 12 time stamp; 16 cycle; 20 bits 0-14 frame header word
//   (15 kept); 22 bits 0-6 payload length, bit 7 valid frame; 23 bit 0 syntax error, bit 1
//   content error (2-7 kept); 24 bits 0-10 header CRC (11-15 kept); 28 payload; 284 channel;
//   288 controller.
// 7 NM vector, 8-39 = payload bytes 0-31: time stamp, cycle, length, 12 vector bytes,
//   controller, one copied word.
// 8 notification, 8-19 = payload bytes 0-11: time stamp, counter "SC", one copied word.
// 9 trigger, 8-55 = payload bytes 0-47: condition, time stamp, counter "SC", one copied word,
//   u64 "PC", edge, trigger line, four copied words.
// 10 CAN data frame, 8-35 = payload bytes 0-27: identifier (bits 0-28, bit 29 extended), time
//   stamp, flags (byte 17: bits 0-3 data length code, 4 transmitted, 5 remote, 6 message lost),
//   one copied word, controller, 8 data bytes.
// 11 CAN error, 8-39 = payload bytes 0-31: error type, controller state, time stamp, REC, TEC,
//   controller, two copied words.
// 0, 5 and any other type: only the packet type.
//
// The payload records are read through the library's own structs (64-bit layout: pointers are 8
// bytes wide and the fields behind them move). The types copied byte for byte hold no pointer,
// so their leading bytes are the same in both layouts.

namespace {

using namespace packetrecord;

// The packet types whose leading payload bytes are copied to record byte 8 as they are, with
// where their stacking key's controller and identifier come from.
struct CopiedType {
    std::size_t bytes;
    std::optional<std::size_t> controller; // payload offsets of the key's fields
    std::optional<std::size_t> identifier;
};
constexpr CopiedType kCopiedTypes[] = {
    {},                                                                                    // 0
    {20, offsetof(tvInfoPacket, controllerIndex), {}},                                     // 1 info
    {},                                                                                    // 2 unpacked
    {28, offsetof(tvErrorPacket, controllerIndex), offsetof(tvErrorPacket, errorType)},    // 3 error
    {28, offsetof(tvStatusPacket, controllerIndex), offsetof(tvStatusPacket, statusType)}, // 4 status
    {},                                                                                    // 5 type only
    {},                                                                                    // 6 unpacked
    {32, offsetof(tvNMVectorPacket, controllerIndex), {}},                                 // 7 NM vector
    {12, {}, {}},                                                                          // 8 notification
    {48, {}, {}},                                                                          // 9 trigger
    {28, offsetof(tvCANPacket, controllerIndex), offsetof(tvCANPacket, identifier)},       // 10 CAN frame
    {32, {}, {}},                                                                          // 11 CAN error
};

// Each copy stays inside its payload record, and the records keep the field order of the layout.
static_assert(sizeof(tvInfoPacket) >= kCopiedTypes[tvPacketTypeInfo].bytes);
static_assert(sizeof(tvErrorPacket) >= kCopiedTypes[tvPacketTypeError].bytes);
static_assert(sizeof(tvStatusPacket) >= kCopiedTypes[tvPacketTypeStatus].bytes);
static_assert(sizeof(tvNMVectorPacket) >= kCopiedTypes[tvPacketTypeNMVector].bytes);
static_assert(sizeof(tvNotificationPacket) >= kCopiedTypes[tvPacketTypeNotification].bytes);
static_assert(sizeof(tvTriggerPacket) >= kCopiedTypes[tvPacketTypeTrigger].bytes);
static_assert(sizeof(tvCANPacket) >= kCopiedTypes[tvPacketTypeCAN].bytes);
static_assert(sizeof(tvCANErrorPacket) >= kCopiedTypes[tvPacketTypeCANError].bytes);
static_assert(offsetof(tvInfoPacket, controllerIndex) == 16 && offsetof(tvErrorPacket, controllerIndex) == 20
              && offsetof(tvStatusPacket, controllerIndex) == 16 && offsetof(tvNMVectorPacket, controllerIndex) == 24
              && offsetof(tvTriggerPacket, value) == 16 && offsetof(tvCANPacket, controllerIndex) == 16
              && offsetof(tvCANPacket, data) == 20 && offsetof(tvCANErrorPacket, controllerIndex) == 20);

// The named fields of the copied types are where the copies put them.
static_assert(8 + offsetof(tvErrorPacket, errorType) == Error::Type);
static_assert(8 + offsetof(tvErrorPacket, timeStamp) == Error::TimeStamp);
static_assert(8 + offsetof(tvErrorPacket, details) == Error::LostRecords
              && 8 + offsetof(tvErrorPacket, details) + 4 == Error::LastLost);
static_assert(8 + offsetof(tvCANPacket, identifier) == Can::Identifier
              && 8 + offsetof(tvCANPacket, flags) + 1 == Can::Flags
              && 8 + offsetof(tvCANPacket, controllerIndex) == Can::Controller
              && 8 + offsetof(tvCANErrorPacket, controllerIndex) == CanError::Controller);
static_assert(tv::cardword::CANFlags::DataLengthCode >> 8 == Can::DataLengthCode
              && tv::cardword::CANFlags::Transmitted >> 8 == Can::Transmitted
              && tv::cardword::CANFlags::Remote >> 8 == Can::Remote
              && tv::cardword::CANFlags::MessageLost >> 8 == Can::MessageLost);

// Every copy stays inside the record.
static_assert(FlexRay::Payload + 2 * 0x7F <= kFlexRayPayloadEnd);
static_assert(TxAck::Payload + 2 * 0x7F <= TxAck::Channel);
static_assert(kFlexRayPayloadEnd <= TarvicPacket::kKeyOffset);
static_assert(8 + kCopiedTypes[tvPacketTypeTrigger].bytes <= TarvicPacket::kKeyOffset);

// Type code of the stacking key (bits 12-15), by packet type; 0 where no key is written.
constexpr uint8_t kKeyTypeCode[] = {0, 7, 3, 1, 9, 0, 4, 11, 8, 10, 6, 5};

// The stacking key: ordered as an unsigned number, stacks sort by null-frame bit, valid bit,
// identifier, channel, type code, controller and CAN mark, in that order.
constexpr uint64_t Key(uint32_t type, uint32_t controller, uint32_t channel, uint32_t identifier, bool valid,
                       bool nullFrame)
{
    return uint64_t(type == tvPacketTypeCAN ? 1 : 0) | uint64_t(controller & 0xFF) << 4
         | uint64_t(kKeyTypeCode[type]) << 12 | uint64_t(channel & 3) << 16 | uint64_t(identifier & 0x1FFFFFFF) << 18
         | uint64_t(valid) << 47 | uint64_t(nullFrame) << 48;
}

static_assert(Key(tvPacketTypeFlexRay, 0, 1, 5, true, false) == 0x800000153000);
static_assert(Key(tvPacketTypeFlexRay, 0, 1, 5, false, true) == 0x1000000153000);
static_assert(Key(tvPacketTypeStatus, 1, 0, 1, false, false) == 0x49010);
static_assert(Key(tvPacketTypeCAN, 0, 0, 0x123, false, false) == 0x48C6001);

// Writes the bits of `mask` from `value` and keeps the others.
template <typename T>
void StoreMasked(uint8_t* record, std::size_t offset, T value, T mask)
{
    Store<T>(record, offset, T((Load<T>(record, offset) & ~mask) | (value & mask)));
}

void CopyPayload(uint8_t* record, std::size_t offset, const void* payload, std::size_t bytes)
{
    std::memcpy(record + offset, payload, bytes);
}

} // namespace

TarvicPacket::TarvicPacket(const tvPacket* node) : bytes_{}, key_{}
{
    convert(node, this);
}

void TarvicPacket::convert(const tvPacket* node, TarvicPacket* record)
{
    static_assert(offsetof(TarvicPacket, key_) == kKeyOffset);
    // Only the bytes the packet type names are written; the rest, the key of types 0 and 5
    // included, keep what the storage held.
    uint8_t* r = record->bytes_;
    if (node == nullptr) {
        Store<uint32_t>(r, kType, 0);
        return;
    }
    const uint32_t type = node->type;
    Store<uint32_t>(r, kType, type);

    switch (type) {
    case tvPacketTypeInfo:
    case tvPacketTypeError:
    case tvPacketTypeStatus:
    case tvPacketTypeNMVector:
    case tvPacketTypeNotification:
    case tvPacketTypeTrigger:
    case tvPacketTypeCAN:
    case tvPacketTypeCANError: {
        const CopiedType& copied = kCopiedTypes[type];
        const auto* p = static_cast<const uint8_t*>(node->payload);
        record->key_ = Key(type, copied.controller ? Load<uint32_t>(p, *copied.controller) : 0, 0,
                           copied.identifier ? Load<uint32_t>(p, *copied.identifier) : 0, false, false);
        CopyPayload(r, 8, p, copied.bytes);
        break;
    }
    case tvPacketTypeFlexRay: {
        const auto* p = static_cast<const tvFlexRayFrame*>(node->payload);
        const uint32_t header = p->header;
        record->key_ =
            Key(type, p->controllerIndex, p->channel, header & tv::cardword::FrameHeader::FrameId,
                p->slotStatus & tv::cardword::SlotStatus::ValidFrame, !(header & tv::cardword::FrameHeader::NullFrame));
        Store<uint32_t>(r, FlexRay::TimeStamp, p->timeStamp);
        StoreMasked<uint8_t>(r, FlexRay::Cycle, uint8_t(header >> tv::cardword::FrameHeader::CycleCountShift),
                             FlexRay::CycleMask);
        Store<uint32_t>(r, FlexRay::Controller, p->controllerIndex);
        Store<uint16_t>(r, FlexRay::Header, uint16_t(header));
        StoreMasked<uint16_t>(r, FlexRay::HeaderCrc, uint16_t(p->headerCrc), kHeaderCrcMask);
        Store<uint32_t>(r, FlexRay::Channel, p->channel);
        StoreMasked<uint32_t>(r, FlexRay::Status, p->slotStatus, FlexRay::StatusMask);
        StoreMasked<uint8_t>(r, FlexRay::Length, uint8_t(header >> tv::cardword::FrameHeader::PayloadLengthShift),
                             kLengthMask);
        // The length just stored bounds the copy; with no words the data pointer may be null.
        if (const std::size_t bytes = 2 * (r[FlexRay::Length] & kLengthMask))
            CopyPayload(r, FlexRay::Payload, p->data, bytes);
        break;
    }
    case tvPacketTypeTxAcknowledge: {
        const auto* p = static_cast<const tvTxAcknowledgePacket*>(node->payload);
        const uint32_t header = p->header;
        record->key_ = Key(type, p->controllerIndex, p->channel, header & tv::cardword::TxAckHeader::FrameId, false,
                           !(header & tv::cardword::TxAckHeader::NullFrame));
        Store<uint32_t>(r, TxAck::BufferId, p->bufferId);
        Store<uint32_t>(r, TxAck::TimeStamp, p->timeStamp);
        Store<uint32_t>(r, TxAck::Cycle, p->cycle);
        StoreMasked<uint16_t>(r, TxAck::Header, uint16_t(header), TxAck::HeaderMask);
        Store<uint8_t>(r, TxAck::LengthValid, uint8_t(header >> 16));
        StoreMasked<uint8_t>(r, TxAck::Errors, uint8_t(header >> 24), TxAck::ErrorsMask);
        StoreMasked<uint16_t>(r, TxAck::HeaderCrc, uint16_t(p->headerCrc), kHeaderCrcMask);
        Store<uint32_t>(r, TxAck::Channel, p->channel);
        Store<uint32_t>(r, TxAck::Controller, p->controllerIndex);
        if (const std::size_t bytes = 2 * (r[TxAck::LengthValid] & kLengthMask))
            CopyPayload(r, TxAck::Payload, p->data, bytes);
        break;
    }
    default:
        // 0, the older trigger form and unknown types carry nothing but their type.
        break;
    }
}
