// Decoding a full receive ring of mixed traffic, beside memcpy of the same bytes as a baseline.
//
// The floor is 5 million packets per second on one core: 20 times the worst-case full load of a
// card with two FlexRay controllers and four CAN controllers.
#include "cardapi/cards/PacketDecoder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace tv::cardword;

namespace {

struct Shadow {
    uint32_t userId;
    uint32_t other[7];
};

void Put(std::vector<uint8_t>& out, const std::vector<uint32_t>& words)
{
    const size_t at = out.size();
    out.resize(at + words.size() * 4);
    std::memcpy(out.data() + at, words.data(), words.size() * 4);
}

void Record(std::vector<uint8_t>& out, uint32_t kind, uint32_t stamp)
{
    std::vector<uint32_t> words(1 + BodyBytes(kind, Layout::Bits64) / 4, stamp);
    words[0] = kind;
    if (kind == tvPacketTypeInfo)
        words[1 + 4] = 0;
    if (kind == tvPacketTypeCAN)
        words[1 + 4] = stamp % 4;
    Put(out, words);
}

void Frame(std::vector<uint8_t>& out, uint32_t id, uint32_t channel, uint32_t bytes, uint32_t stamp)
{
    std::vector<uint32_t> words(1 + 8 + DataBytes(bytes / 2, Layout::Bits64) / 4, stamp);
    words[0] = tvPacketTypeFlexRay;
    words[1] = id | ((bytes / 2) << FrameHeader::PayloadLengthShift) | FrameHeader::NullFrame;
    words[1 + 4] = channel;
    words[1 + 7] = 0;
    Put(out, words);
}

// One cycle after another: an info packet, FlexRay frames of 8 to 64 bytes on both channels in
// ascending slots, CAN frames, and now and then a status record; until the ring is nearly full.
struct Traffic {
    std::vector<uint8_t> bytes;
    uint32_t packets = 0;
};

Traffic MixedTraffic(uint32_t limit)
{
    Traffic t;
    static const uint32_t sizes[] = {8, 16, 24, 32, 48, 64};
    uint32_t stamp = 0;
    for (uint32_t cycle = 0;; ++cycle) {
        std::vector<uint8_t> one;
        uint32_t packets = 0;
        Record(one, tvPacketTypeInfo, stamp++);
        ++packets;
        for (uint32_t slot = 1; slot <= 24; ++slot) {
            Frame(one, slot, slot % 2 ? Channel::A : Channel::B, sizes[(slot + cycle) % 6], stamp++);
            ++packets;
            if (slot % 3 == 0) {
                Record(one, tvPacketTypeCAN, stamp++);
                ++packets;
            }
        }
        if (cycle % 8 == 0) {
            Record(one, tvPacketTypeStatus, stamp++);
            Record(one, tvPacketTypeCANError, stamp++);
            packets += 2;
        }
        if (t.bytes.size() + one.size() > limit)
            break;
        t.bytes.insert(t.bytes.end(), one.begin(), one.end());
        t.packets += packets;
    }
    return t;
}

void BM_DecodeMixedTraffic(benchmark::State& state)
{
    tvb::ReceiveRing ring;
    if (!ring.Allocate()) {
        state.SkipWithError("no ring");
        return;
    }
    // Nearly a full ring, starting half way so that the stream wraps once.
    const Traffic traffic = MixedTraffic(RingBytes - 4096);
    const uint32_t start = RingBytes / 2;
    for (size_t i = 0; i < traffic.bytes.size(); ++i)
        ring.Data()[(start + i) % RingBytes] = traffic.bytes[i];

    tvb::FrameIdFilter filter;
    static Shadow regular[RegularBufferCount];
    static Shadow selfSync[SelfSyncBufferCount];
    tvb::PacketDecoder decoder(ring, filter, {tvb::BufferIdTable(regular), tvb::BufferIdTable(selfSync)});

    for (auto _ : state) {
        ring.SetReadIndex(start);
        ring.SetWriteIndex(uint32_t((start + traffic.bytes.size()) % RingBytes));
        tvPacket* list = nullptr;
        if (decoder.Receive(&list) != 0 || list == nullptr) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(list);
        tv::FreeBlock(list);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * traffic.packets);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(traffic.bytes.size()));
    state.counters["packets_per_call"] = traffic.packets;
}
BENCHMARK(BM_DecodeMixedTraffic)->Unit(benchmark::kMillisecond);

// The same bytes copied out of the ring into a fresh block of the decoder's size: the least any
// decoder has to do.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const Traffic traffic = MixedTraffic(RingBytes - 4096);
    std::vector<uint8_t> ring(traffic.bytes);
    for (auto _ : state) {
        char* block = tv::AllocateBlock(ring.size() * 2);
        std::memcpy(block, ring.data(), ring.size());
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        tv::FreeBlock(block);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * traffic.packets);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ring.size()));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

} // namespace
