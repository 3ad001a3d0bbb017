// Packet lists of the worst-case mix turned into records and rendered as log lines, beside memcpy
// of the same records as a baseline.
//
// The floor is 1 million packets per second on one core for each of conversion and rendering.
// The lists are made as the library makes them: the simulated card encodes the traffic into a
// receive ring and the packet decoder builds the list from it.
#include "cardapi/cards/PacketDecoder.h"
#include "packet/TarvicPacket.h"
#include "sim/card/RecordEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace sim;
namespace cw = tv::cardword;

struct Shadow {
    uint32_t userId;
    uint32_t other[7];
};

class PacketList {
public:
    PacketList()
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
    ~PacketList() { tv::FreeBlock(reinterpret_cast<char*>(list_)); }

    const std::vector<const tvPacket*>& nodes() const { return nodes_; }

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
        RecordEncoder encoder(RecordLayout::Usb);
        std::vector<uint8_t> payload(254);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = uint8_t(i * 7);
        const uint32_t limit = ring_.Size() - 4096;
        uint32_t stamp = 0;
        uint32_t words = 0;
        for (uint32_t cycle = 0; used_ + 64 * 1024 < limit; ++cycle) {
            push(encoder.encode(
                InfoRecord{.cycle = cycle & 63, .timestampUs = stamp++, .clockCorrection = 0x7FFFF, .counters = 0x35}));
            for (uint32_t slot = 1; slot <= 32; ++slot) {
                const bool null = slot % 4 == 0;
                words = (words + 13) % 128;
                const uint32_t length = null ? 0 : words;
                const uint32_t header = slot | (null ? 0 : cw::FrameHeader::NullFrame) | cw::FrameHeader::SyncFrame
                                      | (length << cw::FrameHeader::PayloadLengthShift)
                                      | ((cycle & 63) << cw::FrameHeader::CycleCountShift);
                push(encoder.encode(FlexRayFrameRecord{.header = header,
                                                       .headerCrc = slot * 5,
                                                       .channel = slot % 3 + 1,
                                                       .slotStatus = cw::SlotStatus::ValidFrame,
                                                       .timestampUs = stamp++,
                                                       .payload = std::span(payload).first(2 * length)}));
                if (slot % 4 == 1) {
                    push(encoder.encode(TxAcknowledgeRecord{.bufferNumber = slot,
                                                            .timestampUs = stamp++,
                                                            .cycle = cycle & 63,
                                                            .header = header | cw::TxAckHeader::ValidFrame,
                                                            .channel = cw::Channel::A,
                                                            .payload = std::span(payload).first(2 * length)}));
                }
                if (slot % 2 == 0) {
                    push(encoder.encode(CanFrameRecord{.idWord = 0x100 + slot,
                                                       .timestampUs = stamp++,
                                                       .flags = 8u << cw::CANFlags::DataLengthCodeShift,
                                                       .controller = slot % 4,
                                                       .data = {1, 2, 3, 4, 5, 6, 7, 8}}));
                }
            }
            if (cycle % 4 == 0) {
                push(encoder.encode(CanErrorRecord{.type = 3, .state = 2, .timestampUs = stamp++, .controller = 1}));
                push(
                    encoder.encode(StatusRecord{.type = 1, .timestampUs = stamp++, .cycle = cycle & 63, .detail1 = 2}));
                push(encoder.encode(
                    ErrorRecord{.type = 5, .timestampUs = stamp++, .cycle = cycle & 63, .detail1 = 0x4321F}));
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

const PacketList& Traffic()
{
    static const PacketList list;
    return list;
}

// The traffic as records, converted once.
std::vector<TarvicPacket> Records()
{
    std::vector<TarvicPacket> records;
    records.reserve(Traffic().nodes().size());
    for (const tvPacket* node : Traffic().nodes())
        records.emplace_back(node);
    return records;
}

void Report(benchmark::State& state, size_t packets)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(packets));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packets * TarvicPacket::kSize));
    state.counters["packets_per_call"] = double(packets);
}

// What the flat interface does: every node into the caller's array of records.
void BM_ConvertToRecords(benchmark::State& state)
{
    const auto& nodes = Traffic().nodes();
    if (nodes.empty()) {
        state.SkipWithError("no packets");
        return;
    }
    std::vector<TarvicPacket> records(nodes.size(), TarvicPacket(nullptr));
    for (auto _ : state) {
        for (size_t i = 0; i < nodes.size(); ++i)
            TarvicPacket::convert(nodes[i], &records[i]);
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    Report(state, nodes.size());
}
BENCHMARK(BM_ConvertToRecords)->Unit(benchmark::kMillisecond);

// What the analyser's packet buffer does: one record on the stack per node.
void BM_ConstructRecords(benchmark::State& state)
{
    const auto& nodes = Traffic().nodes();
    for (auto _ : state) {
        for (const tvPacket* node : nodes) {
            TarvicPacket record(node);
            benchmark::DoNotOptimize(record);
        }
    }
    Report(state, nodes.size());
}
BENCHMARK(BM_ConstructRecords)->Unit(benchmark::kMillisecond);

// What the data-trace view's log does for every packet.
void BM_RenderLogLines(benchmark::State& state)
{
    const std::vector<TarvicPacket> records = Records();
    size_t characters = 0;
    for (auto _ : state) {
        for (const TarvicPacket& record : records) {
            const QString line = record.logLine();
            characters += size_t(line.size());
            benchmark::DoNotOptimize(line.constData());
        }
    }
    Report(state, records.size());
    state.counters["characters_per_packet"] =
        double(characters) / double(std::max<size_t>(1, size_t(state.iterations()) * records.size()));
}
BENCHMARK(BM_RenderLogLines)->Unit(benchmark::kMillisecond);

// The same records copied as plain bytes: the least any of the above can cost.
void BM_MemcpyRecords(benchmark::State& state)
{
    const std::vector<TarvicPacket> source = Records();
    std::vector<TarvicPacket> target(source.size(), TarvicPacket(nullptr));
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(target.data()), source.data(), source.size() * sizeof(TarvicPacket));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    Report(state, source.size());
}
BENCHMARK(BM_MemcpyRecords)->Unit(benchmark::kMillisecond);

} // namespace
