#pragma once

#include <array>
#include <cstdint>

namespace sim {

// One frame on a simulated CAN bus.
struct CanFrame {
    uint32_t id = 0; // 11 or 29 bits
    bool extended = false;
    bool remote = false;
    uint8_t dlc = 0; // 0..15; at most 8 data bytes are carried
    std::array<uint8_t, 8> data{};

    uint32_t dataBytes() const { return remote ? 0 : (dlc > 8 ? 8 : dlc); }
    // Bits on the wire including inter-frame space, without stuff bits.
    uint32_t wireBits() const { return (extended ? 67 : 47) + 8 * dataBytes(); }
};

} // namespace sim
