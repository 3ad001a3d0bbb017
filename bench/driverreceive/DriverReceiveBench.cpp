// The driver's walk over a full 2 MiB receive ring of mixed traffic into a packet list, in both
// layouts, beside memcpy of the same bytes into a buffer of the same size as a baseline.
//
// The floor is 5 million packets per second on one core, the same as the library's decoder: the
// list a PCI card's caller receives must not cost more than the one a USB card's caller builds.
#include "driver/DeviceExtension.h"
#include "driver/ReceiveWalk.h"
#include "protocol/CardWordFormat.h"
#include "sim/card/RecordEncoder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

namespace cw = tv::cardword;

struct Traffic {
    std::vector<uint8_t> bytes;
    uint32_t packets = 0;
};

// Cycle after cycle from the simulated card's record encoder: an info record, FlexRay frames of
// 8 to 64 bytes on both channels in ascending slots, a transmit acknowledge every fourth slot,
// CAN frames, and now and then a status record and a timer trigger; until the ring is nearly full.
Traffic mixedTraffic(sim::RecordLayout layout, uint32_t limit)
{
    sim::RecordEncoder encoder(layout);
    static const std::array<uint8_t, 254> payload = [] {
        std::array<uint8_t, 254> p{};
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i);
        return p;
    }();
    static const uint32_t sizes[] = {8, 16, 24, 32, 48, 64};
    Traffic t;
    std::vector<uint8_t> one;
    auto put = [&](std::span<const uint32_t> words) {
        const size_t at = one.size();
        one.resize(at + words.size() * 4);
        std::memcpy(one.data() + at, words.data(), words.size() * 4);
    };
    for (uint32_t cycle = 0;; ++cycle) {
        one.clear();
        uint32_t packets = 0;
        put(encoder.encode(sim::InfoRecord{cycle % 64, cycle * 5000, 0, 0, 0}));
        ++packets;
        for (uint32_t slot = 1; slot <= 24; ++slot) {
            const uint32_t words16 = sizes[(slot + cycle) % 6] / 2;
            sim::FlexRayFrameRecord f;
            f.header = slot | cw::FrameHeader::NullFrame | words16 << cw::FrameHeader::PayloadLengthShift;
            f.channel = slot % 2 ? cw::Channel::A : cw::Channel::B;
            f.slotStatus = cw::SlotStatus::ValidFrame;
            f.timestampUs = cycle * 5000 + slot;
            f.payload = std::span(payload.data(), 2 * words16);
            put(encoder.encode(f));
            ++packets;
            if (slot % 4 == 0) {
                sim::TxAcknowledgeRecord a;
                a.bufferNumber = slot;
                a.header = slot | words16 << cw::FrameHeader::PayloadLengthShift | cw::TxAckHeader::ValidFrame;
                a.channel = cw::Channel::A;
                a.payload = f.payload;
                put(encoder.encode(a));
                ++packets;
            }
            if (slot % 3 == 0) {
                put(encoder.encode(sim::CanFrameRecord{0x100 + slot, cycle, 8u << 8, 0, slot % 4, {}}));
                ++packets;
            }
        }
        if (cycle % 8 == 0) {
            put(encoder.encode(sim::StatusRecord{1, cycle, cycle % 64, 2, 0, 1, 0}));
            sim::TriggerRecord trigger;
            trigger.condition = 16;
            trigger.counter = cycle;
            put(encoder.encode(trigger));
            packets += 2;
        }
        if (t.bytes.size() + one.size() > limit)
            break;
        t.bytes.insert(t.bytes.end(), one.begin(), one.end());
        t.packets += packets;
    }
    return t;
}

void walkMixedTraffic(benchmark::State& state, uint32_t version)
{
    const Traffic traffic =
        mixedTraffic(version == 2 ? sim::RecordLayout::PciV2 : sim::RecordLayout::PciV1, cw::RingBytes - 4096);
    // Nearly a full ring, starting half way so that the records wrap once.
    std::vector<uint8_t> ring(cw::RingBytes);
    const uint32_t start = cw::RingBytes / 2;
    for (size_t i = 0; i < traffic.bytes.size(); ++i)
        ring[(start + i) % cw::RingBytes] = traffic.bytes[i];
    const uint32_t end = uint32_t((start + traffic.bytes.size()) % cw::RingBytes);

    std::vector<uint8_t> out(traffic.bytes.size());
    static TVD_FR_CC frCc[kMaxFrCc];
    static TVD_MSGBUF_SHADOW shadow[kMaxFrCc][128];
    static TVD_MSGBUF_SHADOW selfSync[2];
    const TvdReceiveWalk walk{ring.data(),
                              uint32_t(ring.size()),
                              start,
                              end,
                              out.data(),
                              uint32_t(out.size()),
                              reinterpret_cast<uintptr_t>(out.data()),
                              version,
                              0,
                              false,
                              frCc,
                              shadow,
                              selfSync};
    for (auto _ : state) {
        const TvdReceiveWalkResult r = tvdWalkReceiveRing(walk);
        if (r.packets != traffic.packets || r.consumed != traffic.bytes.size()) {
            state.SkipWithError("the walk did not take every record");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * traffic.packets);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(traffic.bytes.size()));
    state.counters["packets_per_call"] = traffic.packets;
}

void BM_WalkInterfaceVersion1(benchmark::State& state)
{
    walkMixedTraffic(state, 1);
}
BENCHMARK(BM_WalkInterfaceVersion1)->Unit(benchmark::kMillisecond);

void BM_WalkInterfaceVersion2(benchmark::State& state)
{
    walkMixedTraffic(state, 2);
}
BENCHMARK(BM_WalkInterfaceVersion2)->Unit(benchmark::kMillisecond);

// The same bytes copied out of the ring into a buffer of the fill level: the least any walk has
// to do.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const Traffic traffic = mixedTraffic(sim::RecordLayout::PciV2, cw::RingBytes - 4096);
    std::vector<uint8_t> out(traffic.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), traffic.bytes.data(), traffic.bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * traffic.packets);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(traffic.bytes.size()));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

} // namespace
