#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// How a simulated node fills the payload of the frames it sends.
struct PayloadPattern {
    enum class Kind { Constant, Counter, Ramp, Bytes };
    Kind kind = Kind::Counter;
    uint8_t value = 0;          // Constant
    std::vector<uint8_t> bytes; // Bytes, repeated

    // Fills n bytes for the frame with the given sequence number (how often the node sent it before).
    void fill(uint8_t* out, uint32_t n, uint32_t sequence) const
    {
        for (uint32_t i = 0; i < n; ++i) {
            switch (kind) {
            case Kind::Constant:
                out[i] = value;
                break;
            case Kind::Counter:
                out[i] = static_cast<uint8_t>(sequence + i);
                break;
            case Kind::Ramp:
                out[i] = static_cast<uint8_t>(i);
                break;
            case Kind::Bytes:
                out[i] = bytes.empty() ? 0 : bytes[i % bytes.size()];
                break;
            }
        }
    }
};

} // namespace sim
