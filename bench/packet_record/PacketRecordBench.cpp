// Packet lists of the worst-case mix turned into records and rendered as log lines, beside memcpy
// of the same records as a baseline.
//
// The floor is 1 million packets per second on one core for each of conversion and rendering.
// The lists are made as the library makes them: the simulated card encodes the traffic into a
// receive ring and the packet decoder builds the list from it.
#include "bench/PacketListSupport.h"
#include "packet/TarvicPacket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using tvbench::WorstCasePacketList;

const WorstCasePacketList& Traffic()
{
    static const WorstCasePacketList list;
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
