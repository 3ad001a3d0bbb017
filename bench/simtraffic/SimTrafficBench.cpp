// Worst-case traffic of one card: two FlexRay controllers with full static segments on both
// channels and four CAN buses at 1 Mbit/s without a gap, every record encoded and copied into a
// receive ring. Reports records per second and how much of one core one second of bus time costs.

#include "bench/SimCardSupport.h"
#include "platform/Clock.h"
#include "sim/card/SimCard.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using tvbench::RingSink;

sim::CardDescription fullLoad()
{
    sim::CardDescription d;
    d.family = sim::CardFamily::Pci;
    d.type = 9;
    d.flexray = 2;
    d.can = 4;
    d.images = {{1, sim::imageTypeWord(d.flexray, d.can), d.firmwareVersion}};
    for (uint32_t c = 0; c < 2; ++c) {
        // A 1 ms cycle of 1000 macroticks filled with 54 static slots of 18 macroticks.
        sim::FlexRayClusterDescription cluster;
        cluster.timing.cycleNs = 1'000'000;
        cluster.timing.macroticks = 1000;
        cluster.timing.staticSlots = 54;
        cluster.timing.staticSlotMt = 18;
        cluster.timing.minislots = 5;
        cluster.timing.minislotMt = 5;
        for (uint32_t id = 1; id <= 54; ++id) {
            sim::RemoteFlexRayFrame f;
            f.id = id;
            f.lengthWords = 8;
            f.sync = id <= 2;
            f.startup = id <= 2;
            cluster.frames.push_back(f);
        }
        d.flexrayBuses.push_back(cluster);
    }
    for (uint32_t b = 0; b < 4; ++b) {
        sim::CanBusDescription bus;
        bus.bitrate = 1'000'000;
        bus.silentNodes = 1;
        sim::RemoteCanFrame f;
        f.frame.id = 0x100 + b;
        f.frame.dlc = 8;
        f.periodNs = 0; // back to back: the bus is never idle
        bus.frames.push_back(f);
        d.canBuses.push_back(bus);
    }
    return d;
}

void BM_FullLoadOneSecond(benchmark::State& state)
{
    platform::VirtualClock clock;
    sim::SimCardOptions options;
    options.persist = false;
    sim::SimCard card(fullLoad(), clock, options);
    RingSink sink;
    card.setRecordSink(&sink);
    tvbench::StartMonitoring(card, 4);
    uint64_t t = card.now();
    uint64_t simulatedNs = 0;
    for (auto _ : state) {
        t += 1'000'000'000;
        card.advanceTo(t);
        simulatedNs += 1'000'000'000;
    }
    const double simulatedSeconds = simulatedNs / 1e9;
    state.counters["records_per_bus_second"] = benchmark::Counter(double(sink.records) / simulatedSeconds);
    state.counters["records_per_cpu_second"] = benchmark::Counter(double(sink.records), benchmark::Counter::kIsRate);
    state.counters["bytes_per_bus_second"] = benchmark::Counter(double(sink.total) / simulatedSeconds);
    // The wall time of one iteration is the share of one core that one second of traffic costs.
    state.SetItemsProcessed(int64_t(sink.records));
    state.SetBytesProcessed(int64_t(sink.total));
}
BENCHMARK(BM_FullLoadOneSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline in the same run: copying the same number of bytes into the ring in record-sized pieces.
void BM_BaselineCopyOneSecondOfRecords(benchmark::State& state)
{
    RingSink sink;
    std::vector<uint32_t> record(6 + 8 + 4); // a FlexRay frame of 8 payload words in the v2 layout
    const uint64_t recordsPerSecond = 254'000;
    for (auto _ : state) {
        for (uint64_t i = 0; i < recordsPerSecond; ++i) {
            record[1] = static_cast<uint32_t>(i);
            sink.onRecord(record);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(sink.records));
    state.SetBytesProcessed(int64_t(sink.total));
}
BENCHMARK(BM_BaselineCopyOneSecondOfRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
