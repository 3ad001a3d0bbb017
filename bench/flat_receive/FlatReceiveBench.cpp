// The flat receive (what lv_tvbReceive runs on the process's wrapper) draining worst-case packet
// lists into a caller's array of 1, 64 and 1,024 records, beside the two baselines: the conversion
// of the same nodes alone, and memcpy of the records it writes.
//
// The floor is 1 million packets per second on one core with the array of 64 records. The lists
// are made as the card API makes them (the simulated card's encoder and the library's packet
// decoder, bench/PacketListSupport.h) and handed out by the fake card API of the wrapper's tests,
// which the wrapper loads as it loads the real one; the same list is handed out again each round.
#include "bench/PacketListSupport.h"
#include "packet/TarvicPacket.h"
#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/PendingPackets.h"
#include "plugins/mantlet/tests/FakeCardApiSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const tvHandle kHandle = fakeapi::kHandle;

const tvbench::WorstCasePacketList& Traffic()
{
    static const tvbench::WorstCasePacketList list;
    return list;
}

// The wrapper on the fake card API, handing out the worst-case list on every receive.
Mantlet& Wrapper()
{
    static const std::unique_ptr<Mantlet> wrapper = [] {
        auto made = fakeapi::wrapperOn(fakeapi::fakeFolder("full"));
        if (made->isLoaded()) {
            fakeapi::Script& script = fakeapi::scriptOf(*made);
            script.receive = [](tvHandle, tvPacket** list) {
                *list = Traffic().list();
                return tvErrorValue(0);
            };
            script.releaseList = [](tvPacket*) {};
        }
        return made;
    }();
    return *wrapper;
}

void Report(benchmark::State& state, uint64_t packets)
{
    state.SetItemsProcessed(int64_t(packets));
    state.SetBytesProcessed(int64_t(packets * TarvicPacket::kSize));
}

// Drains one whole list per round into an array of state.range(0) records.
void BM_FlatReceive(benchmark::State& state)
{
    Mantlet& wrapper = Wrapper();
    if (!wrapper.isLoaded() || Traffic().nodes().empty()) {
        state.SkipWithError("no fake card API or no packets");
        return;
    }
    const uint32_t records = uint32_t(state.range(0));
    std::vector<TarvicPacket> array(records, TarvicPacket(nullptr));
    mantlet::PendingPackets pending;
    uint64_t packets = 0, calls = 0;
    for (auto _ : state) {
        tvErrorValue result = 0;
        do {
            uint32_t count = 0;
            result = pending.receive(wrapper, kHandle, array.data(), records * uint32_t(TarvicPacket::kSize), &count);
            packets += count;
            ++calls;
            benchmark::DoNotOptimize(array.data());
            benchmark::ClobberMemory();
        } while (result == mantlet::kFlatPacketsWaiting);
        if (result != 0) {
            state.SkipWithError("the flat receive failed");
            return;
        }
    }
    Report(state, packets);
    state.counters["packets_per_list"] = double(Traffic().nodes().size());
    state.counters["calls_per_list"] = double(calls) / double(std::max<uint64_t>(1, state.iterations()));
}
BENCHMARK(BM_FlatReceive)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// The conversion alone, node by node into an array as large as the list.
void BM_ConvertAlone(benchmark::State& state)
{
    const auto& nodes = Traffic().nodes();
    std::vector<TarvicPacket> records(nodes.size(), TarvicPacket(nullptr));
    for (auto _ : state) {
        for (size_t i = 0; i < nodes.size(); ++i)
            TarvicPacket::convert(nodes[i], &records[i]);
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    Report(state, uint64_t(state.iterations()) * nodes.size());
}
BENCHMARK(BM_ConvertAlone)->Unit(benchmark::kMillisecond);

// The records copied as plain bytes: the least any of the above can cost.
void BM_MemcpyRecords(benchmark::State& state)
{
    const auto& nodes = Traffic().nodes();
    std::vector<TarvicPacket> source;
    source.reserve(nodes.size());
    for (const tvPacket* node : nodes)
        source.emplace_back(node);
    std::vector<TarvicPacket> target(source.size(), TarvicPacket(nullptr));
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(target.data()), source.data(), source.size() * sizeof(TarvicPacket));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    Report(state, uint64_t(state.iterations()) * source.size());
}
BENCHMARK(BM_MemcpyRecords)->Unit(benchmark::kMillisecond);

} // namespace
