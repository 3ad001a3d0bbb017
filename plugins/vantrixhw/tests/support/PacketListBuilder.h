#pragma once

#include "cardapi/api/tvBase.h"

#include <QByteArray>

#include <cstdint>
#include <initializer_list>
#include <vector>

// Builds a packet list as the card API hands it out: one heap block (std::malloc) in which each
// node is followed by its payload record, a frame's data follows its record, and the next node
// follows that, everything 8-byte aligned. Released with std::free of the first node, which the
// fake wrapper's tvFreeMemory does.
class PacketListBuilder {
public:
    PacketListBuilder& info(const tvInfoPacket& record);
    PacketListBuilder& can(const tvCANPacket& record);
    PacketListBuilder& status(const tvStatusPacket& record);
    PacketListBuilder& trigger(const tvTriggerPacket& record);
    PacketListBuilder& error(const tvErrorPacket& record);
    // `record.data` is set to the block's copy of the payload (null when it is empty).
    PacketListBuilder& flexRay(const tvFlexRayFrame& record, std::initializer_list<uint16_t> payload);
    PacketListBuilder& txAcknowledge(const tvTxAcknowledgePacket& record, std::initializer_list<uint16_t> payload);

    // Convenience records: a CAN frame with that identifier, a FlexRay frame in that slot.
    PacketListBuilder& can(uint32_t identifier, uint32_t timeStamp = 0);
    PacketListBuilder& flexRay(uint32_t slot, std::initializer_list<uint16_t> payload, uint32_t timeStamp = 0);
    // The card's overflow record: `lost` records dropped, the first at `firstUs`, the last at `lastUs`.
    PacketListBuilder& overflow(uint32_t lost, uint32_t firstUs, uint32_t lastUs);

    int size() const { return int(elements_.size()); }
    // The list, or null when nothing was added. The caller owns the block.
    tvPacket* build() const;

private:
    struct Element {
        tvPacketType type;
        QByteArray record;
        QByteArray data;
        size_t dataPointerOffset; // where the record points to its data
    };
    PacketListBuilder& add(tvPacketType type, const void* record, size_t size, QByteArray data = {},
                           size_t dataPointerOffset = 0);

    std::vector<Element> elements_;
};
