#pragma once

// What the benchmarks that run a simulated card's model on its own share: a sink that copies every
// record into a receive ring, as the receivers do, so the cost of the words is counted; and the
// register writes that start monitoring on the model directly.

#include "sim/card/SimCard.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tvbench {

class RingSink : public sim::RecordSink {
public:
    RingSink() : ring_(kRingBytes) {}
    void onRecord(std::span<const uint32_t> words) override
    {
        const size_t bytes = words.size_bytes();
        if (write_ + bytes > ring_.size())
            write_ = 0;
        std::memcpy(ring_.data() + write_, words.data(), bytes);
        write_ += bytes;
        records += 1;
        total += bytes;
    }
    uint64_t records = 0;
    uint64_t total = 0;

private:
    static constexpr size_t kRingBytes = 0x200000;
    std::vector<uint8_t> ring_;
    size_t write_ = 0;
};

// The v2 record layout, the first two FlexRay controllers listening passively, the CAN controllers
// running at their reset rate of 1 Mbit/s.
inline void StartMonitoring(sim::SimCard& card, uint32_t canControllers)
{
    using namespace sim;
    card.write(Space::Card, CardReg::ReceiveControl, CardReg::Receive::Version2);
    card.write(Space::Card, CardReg::PassiveMode, 0x3);
    card.write(Space::Card, CardReg::Enable,
               CardReg::EnableBits::FlexRayReception[0] | CardReg::EnableBits::FlexRayReception[1]);
    for (uint32_t j = 0; j < canControllers; ++j)
        card.write(Space::Controllers, 2 * 0x4000 + j * 0x2000 + DCan::CTL, DCan::Ctl::IE | DCan::Ctl::SIE);
}

} // namespace tvbench
