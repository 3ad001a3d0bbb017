#include "driver/ReceiveWalk.h"

#include "driver/Driver.h"
#include "protocol/CardWordFormat.h"
#include "protocol/FrameIdFilter.h"

#include <cstddef>
#include <cstring>

namespace {

namespace cw = tv::cardword;

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline void store64(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// Where each layout keeps what the walk reads or fills in.
template <bool Wide>
struct Layout {
    static constexpr cw::StreamFormat kFormat = Wide ? cw::DriverRingV2 : cw::DriverRingV1;
    static constexpr cw::Layout kLayout = kFormat.layout;
    static constexpr uint32_t kHeader = kFormat.headerWords * 4;
    static constexpr uint32_t kNode = cw::NodeBytes(kLayout);
    static constexpr uint32_t kMinRecord = cw::MinRecordBytes(kFormat);
    static constexpr uint32_t kNodePayload =
        Wide ? offsetof(cw::layout64::PacketNode, payload) : offsetof(cw::layout32::PacketNode, payload);
    static constexpr uint32_t kNodeNext =
        Wide ? offsetof(cw::layout64::PacketNode, next) : offsetof(cw::layout32::PacketNode, next);
    static constexpr uint32_t kInfoController = offsetof(cw::layout32::InfoPacket, controllerIndex);
    static constexpr uint32_t kFrameData =
        Wide ? offsetof(cw::layout64::FlexRayFrame, data) : offsetof(cw::layout32::FlexRayFrame, data);
    static constexpr uint32_t kFrameChannel =
        Wide ? offsetof(cw::layout64::FlexRayFrame, channel) : offsetof(cw::layout32::FlexRayFrame, channel);
    static constexpr uint32_t kFrameController = Wide ? offsetof(cw::layout64::FlexRayFrame, controllerIndex)
                                                      : offsetof(cw::layout32::FlexRayFrame, controllerIndex);
    static constexpr uint32_t kAckData =
        Wide ? offsetof(cw::layout64::TxAcknowledgePacket, data) : offsetof(cw::layout32::TxAcknowledgePacket, data);
    static constexpr uint32_t kAckController = Wide ? offsetof(cw::layout64::TxAcknowledgePacket, controllerIndex)
                                                    : offsetof(cw::layout32::TxAcknowledgePacket, controllerIndex);
    // The older trigger form: its record is 32 bytes in the 64-bit layout (the last 4 are padding
    // the driver leaves as they were) and 28 in the 32-bit one, which still needs room for 32.
    static constexpr uint32_t kLegacyRecord =
        Wide ? sizeof(cw::layout64::TriggerLegacyPacket) : sizeof(cw::layout32::TriggerLegacyPacket);
    static constexpr uint32_t kLegacyWritten = sizeof(cw::layout32::TriggerLegacyPacket);
    static constexpr uint32_t kLegacyRoom = sizeof(cw::layout64::TriggerLegacyPacket);
    static constexpr uint32_t kTriggerBody = cw::BodyBytes(tvPacketTypeTrigger, kLayout);

    // The list built from N ring bytes fits N bytes, so a buffer of the fill level always holds
    // every record that has fully arrived: a node is no longer than the record header, a payload
    // record is the record's body, a frame's data is padded alike, and the older trigger form is
    // shorter than the trigger record it comes from.
    static_assert(kNode == kHeader);
    static_assert(kNode + kLegacyRoom <= kHeader + kTriggerBody);
    static_assert(kLegacyRecord <= kLegacyRoom && kLegacyWritten <= kLegacyRecord);
    static_assert(kMinRecord == kHeader + cw::BodyBytes(tvPacketTypeNotification, kLayout));
};

// Trigger conditions the older trigger form knows.
constexpr uint32_t kLineInEdge = 2, kSoftware = 8, kTimer = 16;
constexpr uint32_t kTriggerModeNew = 2;

constexpr uint32_t kMaxRecordBytes = cw::MaxRecordBytes(cw::DriverRingV2);

template <bool Wide>
TvdReceiveWalkResult walk(const TvdReceiveWalk& w, uint32_t available)
{
    using L = Layout<Wide>;
    TvdReceiveWalkResult result{tvk::Status::Success, 0, 0, 0, false};
    const uint8_t* const ring = w.ring;
    const uint32_t size = w.ringSize;
    uint8_t* const out = w.output;
    const uint32_t outSize = w.outputSize;
    uint32_t offset = 0;            // o: ring bytes behind R taken so far
    uint32_t count = 0;             // output bytes written so far
    uint32_t previous = UINT32_MAX; // output offset of the last linked node
    alignas(8) uint8_t scratch[kMaxRecordBytes];

    auto link = [&](uint32_t node) {
        const uint64_t address = w.userAddress + node;
        if (previous != UINT32_MAX) {
            if constexpr (Wide)
                store64(out + previous + L::kNodeNext, address);
            else
                store32(out + previous + L::kNodeNext, uint32_t(address));
        }
        previous = node;
        ++result.packets;
    };
    auto startNode = [&](uint32_t type) {
        uint8_t* node = out + count;
        store32(node, type); // the 64-bit node's padding word stays as it was
        const uint64_t payload = w.userAddress + count + L::kNode;
        if constexpr (Wide) {
            store64(node + L::kNodePayload, payload);
            store64(node + L::kNodeNext, 0);
        } else {
            store32(node + L::kNodePayload, uint32_t(payload));
            store32(node + L::kNodeNext, 0);
        }
        return node + L::kNode;
    };
    auto storePointer = [&](uint8_t* slot, uint64_t address) {
        if constexpr (Wide)
            store64(slot, address);
        else
            store32(slot, uint32_t(address));
    };

    for (;;) {
        if (available - offset < L::kMinRecord || outSize - count < L::kMinRecord)
            break;
        uint32_t position = w.readPosition + offset;
        if (position >= size)
            position -= size;
        const uint32_t kind = load32(ring + position);
        const uint32_t body = cw::BodyBytes(kind, L::kLayout);
        if (body == 0) {
            result.badRecord = true; // an unknown kind
            break;
        }
        uint32_t data = 0;
        if (cw::HasData(kind)) {
            uint32_t at = position + L::kHeader + cw::LengthWordOffset(kind);
            if (at >= size)
                at -= size;
            data = cw::DataBytes(cw::PayloadLengthWords(load32(ring + at)), L::kLayout);
        }
        const uint32_t record = L::kHeader + body + data;
        if (record > available - offset)
            break; // not wholly in the ring yet: the next walk takes it

        const uint8_t* src = ring + position;
        if (size - position < record) { // wraps: made contiguous
            const uint32_t first = size - position;
            std::memcpy(scratch, ring + position, first);
            std::memcpy(scratch + first, ring, record - first);
            src = scratch;
        }
        const uint8_t* const payload = src + L::kHeader;

        const bool legacyTrigger = kind == tvPacketTypeTrigger && w.triggerMode != kTriggerModeNew;
        const uint32_t room = L::kNode + (legacyTrigger ? L::kLegacyRoom : body) + data;
        if (room > outSize - count)
            break; // the output is full: the next walk takes it

        // Records the card should never write end the walk before anything of them is written.
        uint32_t bufferId = 0;
        if (kind == tvPacketTypeInfo) {
            const uint32_t cc = load32(payload + L::kInfoController);
            if (cc >= kMaxFrCc) {
                result.badRecord = true;
                break;
            }
            // A new cycle: the filter search starts again at the lists' start.
            w.frCc[cc].ulCursorA = 0;
            w.frCc[cc].ulCursorB = 0;
        } else if (kind == tvPacketTypeFlexRay) {
            const uint32_t cc = load32(payload + L::kFrameController);
            if (cc >= kMaxFrCc) {
                result.badRecord = true;
                break;
            }
            TVD_FR_CC& fr = w.frCc[cc];
            const bool channelA = (load32(payload + L::kFrameChannel) & cw::Channel::A) != 0;
            const uint32_t* ids = channelA ? fr.pFilterA : fr.pFilterB;
            const uint32_t frameId = load32(payload) & cw::FrameHeader::FrameId;
            if (ids != nullptr
                && !(channelA ? tv::frameid::Lookup(ids, fr.ulFilterCountA, fr.ulCursorA, fr.ulLastIdA, frameId)
                              : tv::frameid::Lookup(ids, fr.ulFilterCountB, fr.ulCursorB, fr.ulLastIdB, frameId))) {
                offset += record; // filtered out: consumed without a node
                continue;
            }
        } else if (kind == tvPacketTypeTxAcknowledge) {
            const uint32_t number = load32(payload);
            const uint32_t cc = load32(payload + L::kAckController);
            if (w.selfSyncAcknowledges && cc == cw::TxAckSelfSyncBuffer) {
                if (number >= cw::SelfSyncBufferCount) {
                    result.badRecord = true;
                    break;
                }
                bufferId = w.selfSyncShadow[number].ulUserBufferId;
            } else {
                if (number >= cw::RegularBufferCount || cc >= kMaxFrCc) {
                    result.badRecord = true;
                    break;
                }
                bufferId = w.msgBufShadow[cc][number].ulUserBufferId;
            }
        } else if (legacyTrigger) {
            const uint32_t condition = load32(payload);
            if (condition != kLineInEdge && condition != kSoftware && condition != kTimer) {
                offset += record; // no older form for it: consumed, and the walk ends
                break;
            }
            uint32_t a = 2, b = 0;
            if (condition == kLineInEdge) {
                a = 1;
                b = load32(payload + 24) != 0 ? 2 : 1;
            } else {
                b = condition == kSoftware ? 4 : 7;
            }
            uint8_t* record32 = startNode(tvPacketTypeTriggerLegacy);
            const uint32_t words[7] = {
                a, b, load32(payload + 4), load32(payload + 8), load32(payload + 16), load32(payload + 20), 0};
            std::memcpy(record32, words, L::kLegacyWritten);
            link(count);
            count += L::kNode + L::kLegacyRecord;
            offset += record;
            continue;
        }

        uint8_t* const record0 = startNode(kind);
        std::memcpy(record0, payload, body);
        if (cw::HasData(kind)) {
            const uint32_t slot = kind == tvPacketTypeFlexRay ? L::kFrameData : L::kAckData;
            const uint32_t lengthWord = load32(payload + cw::LengthWordOffset(kind));
            const bool hasLength = cw::PayloadLengthWords(lengthWord) != 0;
            storePointer(record0 + slot, hasLength ? w.userAddress + count + L::kNode + body : 0);
            std::memcpy(record0 + body, payload + body, data);
        }
        if (kind == tvPacketTypeTxAcknowledge)
            store32(record0, bufferId);
        link(count);
        count += L::kNode + body + data;
        offset += record;
    }

    result.bytes = count;
    result.consumed = offset;
    if (result.badRecord && result.packets == 0)
        result.status = tvdStatus(TVD_MSG_UNKNOWN_PACKET);
    return result;
}

} // namespace

bool tvdRingFill(uint32_t ringSize, uint32_t readPosition, uint32_t writePosition, uint32_t& available)
{
    available = 0;
    if (ringSize == 0 || ringSize % 4 != 0 || readPosition >= ringSize || writePosition >= ringSize
        || readPosition % 4 != 0 || writePosition % 4 != 0)
        return false;
    available = writePosition >= readPosition ? writePosition - readPosition : writePosition + ringSize - readPosition;
    return true;
}

TvdReceiveWalkResult tvdWalkReceiveRing(const TvdReceiveWalk& w)
{
    uint32_t available = 0;
    if (!tvdRingFill(w.ringSize, w.readPosition, w.writePosition, available))
        return {tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID), 0, 0, 0, false};
    return w.interfaceVersion == 2 ? walk<true>(w, available) : walk<false>(w, available);
}
