// setBaudRate on the calculator model at the rates whose search probes longest (3,600,000 bit/s:
// 796,803 probes; 1,500,000 bit/s: 90,910), in the GUI thread of a host: at most 50 ms a call on
// one core. Baseline in the same run: the same search dividing out all 1,024 prescalers of every
// probe, which the calculator's exact shortcut skips for bit times that are no multiple of a clock
// period.
#include "bench/BenchSmoke.h"
#include "plugins/cadenzo/tests/PlainCandidateSearch.h"
#include "plugins/cadenzo/tv_BaudRateCalculator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr double kCeilingSeconds = 0.050;

void BM_Baseline_EveryPrescaler(benchmark::State& state)
{
    std::vector<TimingRegister> table;
    CandidateSearch::Result result;
    for (auto _ : state) {
        result = plainCandidateSearch(state.range(0), table);
        benchmark::DoNotOptimize(table.data());
    }
    state.counters["probes"] = static_cast<double>(result.probes);
    state.counters["found"] = static_cast<double>(result.baudRate);
}

void BM_SetBaudRate(benchmark::State& state)
{
    tv_BaudRateCalculator model(nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        model.setBaudRate(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(model.getConfiguration());
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.counters["probes"] = static_cast<double>(model.lastProbeCount());
    state.counters["found"] = model.getBaudRate();
    if (spent.count() / static_cast<double>(state.iterations()) > kCeilingSeconds)
        state.SkipWithError("a call took longer than 50 ms");
}

// The two rates; the smoke run takes the shorter search only (the baseline's longer one costs
// seconds in a sanitized build).
void Rates(benchmark::internal::Benchmark* b)
{
    if (!tvbench::Smoke())
        b->Arg(3'600'000);
    b->Arg(1'500'000);
}

} // namespace

BENCHMARK(BM_Baseline_EveryPrescaler)->Apply(Rates)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SetBaudRate)->Apply(Rates)->Unit(benchmark::kMillisecond);
