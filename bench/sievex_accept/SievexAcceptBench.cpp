// The packet filter's accept over a mixed list, as a data-trace view calls it for every packet:
// FlexRay frames and null frames on channels A, B and both, transmit acknowledges, CAN data frames
// with standard and extended identifiers, CAN errors, status and info packets; the frame-id filter
// on with 100 ids and the CAN id filter on with 1,000 entries (single ids and ranges).
//
// The floor is 10 million packets per second on one core. Baseline in the same run: a loop that
// reads each record's type word, the least a decision per record can cost.
#include "packet/RecordBytes.h"
#include "plugins/ledgero/tests/TraceRecords.h"
#include "plugins/sievex/Sievex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

constexpr double kFloorPacketsPerSecond = 10e6;
constexpr size_t kRecords = 8192;

std::vector<TarvicPacket> MixedRecords()
{
    std::mt19937 random(42);
    std::vector<TarvicPacket> records;
    records.reserve(kRecords);
    for (uint32_t k = 0; records.size() < kRecords; ++k) {
        const uint32_t frameId = random() % 2047 + 1;
        const uint32_t channel = random() % 3 + 1;
        switch (k % 16) {
        case 0: case 1: case 2: case 3: case 4:
            records.push_back(tracetest::FlexRay(frameId, channel, k % 2, k & 63, random() % 17, k));
            break;
        case 5: case 6:
            records.push_back(tracetest::FlexRay(frameId, channel, k % 2, k & 63, 0, k));
            break;
        case 7: case 8:
            records.push_back(tracetest::TxAcknowledge(frameId, channel, k % 2, k & 63, 4, k));
            break;
        case 9: case 10: case 11:
            records.push_back(tracetest::Can(random() % 0x800, random() % 4, 8, k)); // standard
            break;
        case 12: case 13:
            records.push_back(tracetest::Can(0x800 + random() % 0x1FFFF800, random() % 4, 8, k)); // extended
            break;
        case 14:
            records.push_back(k % 32 == 14 ? tracetest::CanError(random() % 4, k)
                                           : tracetest::Status(1, k % 2, k));
            break;
        default: {
            tvInfoPacket info{};
            info.cycleCounter = k & 63;
            info.timeStamp = k;
            records.push_back(tracetest::detail::Convert(tvPacketTypeInfo, info));
            break;
        }
        }
    }
    return records;
}

// 100 frame ids shown; 1,000 CAN entries hidden: 700 single ids and 300 ranges of up to 64.
FilterSettings BusySettings()
{
    std::mt19937 random(7);
    FilterSettings s;
    s.IDFilterDisabled = false;
    s.FilterType = true;
    while (s.FrIdList.size() < 100)
        s.FrIdList.insert(int(random() % 2047 + 1), true);
    s.m_IdFilterCanEnable = true;
    s.m_IdFilterCanType = false;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t first = i % 2 ? random() % 0x800 : random() % 0x20000000;
        s.CanIdList.append(i < 700 ? QString::number(first)
                                   : QString("%1-%2").arg(first).arg(first + random() % 64));
    }
    return normalized(s);
}

void Report(benchmark::State& state, size_t packets, std::chrono::duration<double> spent)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(packets));
    const double rate = double(state.iterations()) * double(packets) / spent.count();
    state.counters["packets_per_second"] = rate;
    if (rate < kFloorPacketsPerSecond)
        state.SkipWithError("below 10 million packets per second");
}

void BM_Baseline_ReadTypeWord(benchmark::State& state)
{
    const std::vector<TarvicPacket> records = MixedRecords();
    uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const TarvicPacket& record : records)
            sum += packetrecord::Load<uint32_t>(reinterpret_cast<const uint8_t*>(&record), packetrecord::kType);
        benchmark::DoNotOptimize(sum);
    }
    Report(state, records.size(), std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Baseline_ReadTypeWord);

void BM_Accept(benchmark::State& state)
{
    std::vector<TarvicPacket> records = MixedRecords();
    Sievex filter(nullptr);
    filter.setSettings(BusySettings());
    filter.monitoringStart();
    size_t accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (TarvicPacket& record : records)
            accepted += filter.accept(&record);
        benchmark::DoNotOptimize(accepted);
    }
    Report(state, records.size(), std::chrono::steady_clock::now() - start);
    state.counters["accepted_share"] = double(accepted) / double(state.iterations() * records.size());
    state.counters["can_intervals"] = double(filter.settings().CanIdSet.intervals().size());
}
BENCHMARK(BM_Accept);

} // namespace
