#pragma once

#include "sim/card/ERay.h"

#include <array>
#include <cstdint>
#include <memory>

namespace sim {

// The card's additions inside a FlexRay controller block.
namespace FrBlock {
enum Register : uint32_t {
    FilterId = 0x780,       // hardware acceptance filter: id to address (0 = all)
    FilterChannels = 0x784, // channel bits of the addressed id (set bit accepts)
    TransmitId = 0x788,
    TransmitChannels = 0x78C, // set bit blocks transmission on that channel
    SelfSyncBase = 0x800,     // second E-Ray of the self-synchronisation unit
    Descriptor = 0x1000,      // + 4 n: acknowledge descriptor word of buffer n
    SelfSyncDescriptor = 0x1200,
};
inline constexpr uint32_t kBlockSize = 0x4000;
namespace DescriptorWord {
inline constexpr uint32_t FrameId = 0x7FF, Channels = 0x3u << 11, Transmit = 1u << 13, Cycle = 0x7Fu << 14,
                          ShowNullFrames = 1u << 27, ShowPayload = 1u << 28;
}
} // namespace FrBlock

// One FlexRay controller block of a card: the E-Ray, optionally the self-synchronisation E-Ray,
// the hardware acceptance and transmit lists and the acknowledge descriptor words.
class FlexRayControllerBlock {
public:
    FlexRayControllerBlock(Scheduler& scheduler, bool selfSync, Violations* violations = nullptr);

    void reset();
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    ERay& eray() { return eray_; }
    const ERay& eray() const { return eray_; }
    ERay* selfSync() { return selfSync_.get(); }
    const ERay* selfSync() const { return selfSync_.get(); }

    // channel: 1 A, 2 B.
    bool accepts(uint32_t id, uint32_t channel) const { return acceptChannels_[id & 0x7FF] & channel; }
    bool transmitBlocked(uint32_t id, uint32_t channel) const { return blockChannels_[id & 0x7FF] & channel; }
    uint32_t descriptor(uint32_t buffer) const { return buffer < 128 ? descriptors_[buffer] : 0; }
    uint32_t selfSyncDescriptor(uint32_t buffer) const { return buffer < 2 ? selfSyncDescriptors_[buffer] : 0; }

private:
    ERay eray_;
    std::unique_ptr<ERay> selfSync_;
    std::array<uint8_t, 2048> acceptChannels_{};
    std::array<uint8_t, 2048> blockChannels_{};
    uint32_t filterId_ = 0, transmitId_ = 0;
    std::array<uint32_t, 128> descriptors_{};
    std::array<uint32_t, 2> selfSyncDescriptors_{};
};

} // namespace sim
