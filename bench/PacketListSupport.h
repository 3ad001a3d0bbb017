#pragma once

// The worst-case mix of received traffic as the card API hands it out, for the benchmarks of what
// consumes packet lists: the simulated card's record encoder fills a receive ring cycle after
// cycle and the library's packet decoder builds one list from it.

#include "cardapi/cards/PacketDecoder.h"
#include "sim/card/RecordEncoder.h"

#include <cstring>
#include <span>
#include <vector>

namespace tvbench {

namespace cw = tv::cardword;

struct Shadow {
    uint32_t userId;
    uint32_t other[7];
};

// One list of a nearly full ring, kept for the benchmark's life.
class WorstCasePacketList {
public:
    WorstCasePacketList()
    {
        if (!ring_.Allocate())
            return;
        fill();
        tvb::PacketDecoder decoder(ring_, filter_, {tvb::BufferIdTable(regular_), tvb::BufferIdTable(selfSync_)});
        if (decoder.Receive(&list_) != 0)
            list_ = nullptr;
        for (const tvPacket* node = list_; node != nullptr; node = node->next)
            nodes_.push_back(node);
    }
    ~WorstCasePacketList() { tv::FreeBlock(reinterpret_cast<char*>(list_)); }

    const std::vector<const tvPacket*>& nodes() const { return nodes_; }
    tvPacket* list() const { return list_; }

private:
    void push(std::span<const uint32_t> words)
    {
        std::memcpy(ring_.Data() + used_, words.data(), words.size_bytes());
        used_ += uint32_t(words.size_bytes());
    }

    // Cycle after cycle: an info packet; FlexRay frames of 0 to 254 payload bytes on channel A, B
    // and both, every fourth a null frame; transmit acknowledges of 0 to 254 bytes; CAN data
    // frames and now and then a CAN error, a status and an error packet; until the ring is
    // nearly full.
    void fill()
    {
        sim::RecordEncoder encoder(sim::RecordLayout::Usb);
        std::vector<uint8_t> payload(254);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = uint8_t(i * 7);
        const uint32_t limit = ring_.Size() - 4096;
        uint32_t stamp = 0;
        uint32_t words = 0;
        for (uint32_t cycle = 0; used_ + 64 * 1024 < limit; ++cycle) {
            push(encoder.encode(
                sim::InfoRecord{.cycle = cycle & 63, .timestampUs = stamp++, .clockCorrection = 0x7FFFF, .counters = 0x35}));
            for (uint32_t slot = 1; slot <= 32; ++slot) {
                const bool null = slot % 4 == 0;
                words = (words + 13) % 128;
                const uint32_t length = null ? 0 : words;
                const uint32_t header = slot | (null ? 0 : cw::FrameHeader::NullFrame) | cw::FrameHeader::SyncFrame
                                      | (length << cw::FrameHeader::PayloadLengthShift)
                                      | ((cycle & 63) << cw::FrameHeader::CycleCountShift);
                push(encoder.encode(sim::FlexRayFrameRecord{.header = header,
                                                       .headerCrc = slot * 5,
                                                       .channel = slot % 3 + 1,
                                                       .slotStatus = cw::SlotStatus::ValidFrame,
                                                       .timestampUs = stamp++,
                                                       .payload = std::span(payload).first(2 * length)}));
                if (slot % 4 == 1) {
                    push(encoder.encode(sim::TxAcknowledgeRecord{.bufferNumber = slot,
                                                            .timestampUs = stamp++,
                                                            .cycle = cycle & 63,
                                                            .header = header | cw::TxAckHeader::ValidFrame,
                                                            .channel = cw::Channel::A,
                                                            .payload = std::span(payload).first(2 * length)}));
                }
                if (slot % 2 == 0) {
                    push(encoder.encode(sim::CanFrameRecord{.idWord = 0x100 + slot,
                                                       .timestampUs = stamp++,
                                                       .flags = 8u << cw::CANFlags::DataLengthCodeShift,
                                                       .controller = slot % 4,
                                                       .data = {1, 2, 3, 4, 5, 6, 7, 8}}));
                }
            }
            if (cycle % 4 == 0) {
                push(encoder.encode(sim::CanErrorRecord{.type = 3, .state = 2, .timestampUs = stamp++, .controller = 1}));
                push(
                    encoder.encode(sim::StatusRecord{.type = 1, .timestampUs = stamp++, .cycle = cycle & 63, .detail1 = 2}));
                push(encoder.encode(
                    sim::ErrorRecord{.type = 5, .timestampUs = stamp++, .cycle = cycle & 63, .detail1 = 0x4321F}));
            }
        }
        ring_.SetReadIndex(0);
        ring_.SetWriteIndex(used_);
    }

    tvb::ReceiveRing ring_;
    tvb::FrameIdFilter filter_;
    Shadow regular_[cw::RegularBufferCount]{};
    Shadow selfSync_[cw::SelfSyncBufferCount]{};
    uint32_t used_ = 0;
    tvPacket* list_ = nullptr;
    std::vector<const tvPacket*> nodes_;
};

} // namespace tvbench
