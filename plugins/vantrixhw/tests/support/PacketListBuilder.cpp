/*
 * Collects packet records as byte copies and later lays them out as a linked list in a single
 * allocation. The typed methods all funnel into add, which appends one element with its type,
 * record, payload bytes and the place of the record's data pointer. Nothing is linked or addressed
 * until build, which sizes the block in one pass and fills it in a second. Since build leaves the
 * elements alone, repeated calls give separate blocks with the same content.
 */
#include "plugins/vantrixhw/tests/support/PacketListBuilder.h"

#include "protocol/CardWordFormat.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Rounds up to the next multiple of 8: 13 becomes 20 and then 16, while 0 and 8 stay as they are.
size_t Aligned(size_t bytes)
{
    return (bytes + 7) & ~size_t(7);
}

// Copies the words in host byte order, two bytes each, because the initializer list's storage does
// not outlive the caller's expression.
QByteArray Words(std::initializer_list<uint16_t> payload)
{
    return QByteArray(reinterpret_cast<const char*>(payload.begin()), qsizetype(payload.size() * sizeof(uint16_t)));
}

} // namespace

PacketListBuilder& PacketListBuilder::add(tvPacketType type, const void* record, size_t size, QByteArray data,
                                          size_t dataPointerOffset)
{
    // The record's bytes are copied here, so callers may pass a local variable.
    elements_.push_back(
        {type, QByteArray(static_cast<const char*>(record), qsizetype(size)), std::move(data), dataPointerOffset});
    return *this;
}

PacketListBuilder& PacketListBuilder::info(const tvInfoPacket& record)
{
    return add(tvPacketTypeInfo, &record, sizeof record);
}

PacketListBuilder& PacketListBuilder::can(const tvCANPacket& record)
{
    return add(tvPacketTypeCAN, &record, sizeof record);
}

PacketListBuilder& PacketListBuilder::status(const tvStatusPacket& record)
{
    return add(tvPacketTypeStatus, &record, sizeof record);
}

PacketListBuilder& PacketListBuilder::error(const tvErrorPacket& record)
{
    return add(tvPacketTypeError, &record, sizeof record);
}

PacketListBuilder& PacketListBuilder::overflow(uint32_t lost, uint32_t firstUs, uint32_t lastUs)
{
    // overflow(3, 100, 250) gives time stamp 100 and details 3 and 250.
    tvErrorPacket record{};
    record.errorType = 1; // TarvicOverflow
    record.timeStamp = firstUs;
    record.details[0] = lost;
    record.details[1] = lastUs;
    return error(record);
}

PacketListBuilder& PacketListBuilder::trigger(const tvTriggerPacket& record)
{
    return add(tvPacketTypeTrigger, &record, sizeof record);
}

PacketListBuilder& PacketListBuilder::flexRay(const tvFlexRayFrame& record, std::initializer_list<uint16_t> payload)
{
    return add(tvPacketTypeFlexRay, &record, sizeof record, Words(payload), offsetof(tvFlexRayFrame, data));
}

PacketListBuilder& PacketListBuilder::txAcknowledge(const tvTxAcknowledgePacket& record,
                                                    std::initializer_list<uint16_t> payload)
{
    return add(tvPacketTypeTxAcknowledge, &record, sizeof record, Words(payload),
               offsetof(tvTxAcknowledgePacket, data));
}

PacketListBuilder& PacketListBuilder::can(uint32_t identifier, uint32_t timeStamp)
{
    tvCANPacket record{};
    record.identifier = identifier;
    record.timeStamp = timeStamp;
    return can(record);
}

PacketListBuilder& PacketListBuilder::flexRay(uint32_t slot, std::initializer_list<uint16_t> payload,
                                              uint32_t timeStamp)
{
    namespace Header = tv::cardword::FrameHeader;
    tvFlexRayFrame record{};
    // Slot bits outside the FrameId mask are dropped. The length counts 16-bit words, not bytes,
    // and the NullFrame bit is set when there is a payload: three words give length 3 with the bit
    // set.
    record.header = (slot & Header::FrameId) | (uint32_t(payload.size()) << Header::PayloadLengthShift)
                  | (payload.size() != 0 ? Header::NullFrame : 0);
    record.timeStamp = timeStamp;
    return flexRay(record, payload);
}

tvPacket* PacketListBuilder::build() const
{
    if (elements_.empty())
        return nullptr;
    size_t total = 0;
    // This sum must use the same terms as the steps of `at` below, or the second pass would write
    // past the block.
    for (const Element& element : elements_)
        total += sizeof(tvPacket) + Aligned(size_t(element.record.size())) + Aligned(size_t(element.data.size()));
    // Zeroed memory keeps the padding between the parts at a fixed value.
    auto* block = static_cast<uint8_t*>(std::calloc(1, total));
    size_t at = 0;
    tvPacket* previous = nullptr;
    for (const Element& element : elements_) {
        auto* node = reinterpret_cast<tvPacket*>(block + at);
        at += sizeof(tvPacket);
        uint8_t* record = block + at;
        at += Aligned(size_t(element.record.size()));
        std::memcpy(record, element.record.constData(), size_t(element.record.size()));
        if (!element.data.isEmpty()) {
            uint8_t* data = block + at;
            at += Aligned(size_t(element.data.size()));
            std::memcpy(data, element.data.constData(), size_t(element.data.size()));
            // Replaces whatever pointer the caller's record held with the address inside this
            // block.
            std::memcpy(record + element.dataPointerOffset, &data, sizeof data);
        } else if (element.dataPointerOffset != 0) {
            // Offset 0 means the record has no data pointer. Otherwise the caller's pointer is
            // cleared, so that an empty payload leaves no stale address.
            const uint8_t* none = nullptr;
            std::memcpy(record + element.dataPointerOffset, &none, sizeof none);
        }
        node->type = element.type;
        node->payload = record;
        node->next = nullptr;
        if (previous != nullptr)
            previous->next = node;
        previous = node;
    }
    return reinterpret_cast<tvPacket*>(block);
}
