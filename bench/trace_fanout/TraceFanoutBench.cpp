// Many traces on one card: every record the card's hardware object emits goes to the tables of
// each trace placed under it. 1, 4, 300 and 1,000 traces, each a continuous and a stacked table,
// take the same records, the card's built-in traffic mix (some 60 keys in the order of its bus
// schedule): handed over a record at a time to every trace in turn (each record to each trace) and
// a run of 64 at a time (each run to each trace), which is how the card plug-in hands them over.
// Reported: the CPU time per record and trace, and the records of such a card a second one core
// takes with that many traces (its GUI thread does nothing else at that rate). Goal: a run costs a
// trace at most 200 ns a record at 1,000 traces, so that a thousand traces take some 5,000 records
// a second, more than the card's built-in traffic sends.
//
// Baseline in the same run: memcpy of the same runs into a ring of each trace's own (the bytes the
// continuous tables must write, the stacked tables' not counted).
//
// The smoke run (TV_BENCH_SMOKE set) takes 4 traces at the most.
#include "bench/BenchSmoke.h"
#include "bench/BenchVerdict.h"
#include "bench/QtBenchSupport.h"
#include "packet/PacketRun.h"
#include "plugins/ledgero/FrameModelList.h"
#include "plugins/ledgero/FrameModelStacked.h"
#include "plugins/ledgero/tests/TraceRecords.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kRun = 64;     // records the card plug-in hands over at a time
constexpr int kKeys = 60;    // the keys of the built-in traffic of a PMC II card
constexpr int kRuns = 64;    // runs a pass
constexpr double kGoalNs = 200;
// The runs the card plug-in shares with its traces, and what one may cost a trace a record: a
// thousand traces of a card at its built-in traffic (8,400 records a second) then take below a fifth
// of the GUI thread.
constexpr size_t kSharedRun = 256;
constexpr double kSharedGoalNs = 20;

double ThreadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

int Traces(benchmark::State& state)
{
    return tvbench::Smoke() ? std::min<int>(int(state.range(0)), 4) : int(state.range(0));
}

// The records of a pass: the keys one after another as the bus schedule repeats, the payloads of
// each round alive.
std::vector<TarvicPacket> Stream()
{
    std::vector<TarvicPacket> stream;
    stream.reserve(size_t(kRun * kRuns));
    for (int i = 0; i < kRun * kRuns; ++i)
        stream.push_back(tracetest::KeyedRecord(uint32_t(i % kKeys), uint32_t(i / kKeys)));
    return stream;
}

struct Trace {
    FrameModelList list;
    FrameModelStacked stacked;
};

// Feeds passes of the stream to `traces` traces; answers the CPU time per record and trace.
template <typename Feed>
double Fanout(benchmark::State& state, Feed feed)
{
    const int count = Traces(state);
    std::vector<std::unique_ptr<Trace>> traces;
    for (int i = 0; i < count; ++i)
        traces.push_back(std::make_unique<Trace>());
    const std::vector<TarvicPacket> stream = Stream();
    // Every trace's memory taken and every key stored before the clock starts.
    feed(traces, stream);
    const double cpuStart = ThreadCpuNs();
    for (auto _ : state) {
        feed(traces, stream);
        benchmark::ClobberMemory();
    }
    const double records = double(state.iterations()) * double(stream.size());
    const double ns = (ThreadCpuNs() - cpuStart) / (records * count);
    state.SetItemsProcessed(int64_t(records) * count);
    state.counters["traces"] = count;
    state.counters["cpu_ns_per_record_and_trace"] = ns;
    state.counters["card_records_per_s_on_one_core"] = 1e9 / (ns * count);
    return ns;
}

void BM_EachRecordToEachTrace(benchmark::State& state)
{
    Fanout(state, [](std::vector<std::unique_ptr<Trace>>& traces, const std::vector<TarvicPacket>& stream) {
        for (const TarvicPacket& record : stream) {
            for (auto& trace : traces) {
                auto* item = const_cast<TarvicPacket*>(&record);
                trace->list.AddItem(item);
                trace->stacked.AddItem(item);
            }
        }
    });
}
BENCHMARK(BM_EachRecordToEachTrace)->Arg(1)->Arg(4)->Arg(300)->Arg(1'000)->Iterations(tvbench::Iterations(20))->Unit(benchmark::kMillisecond);

void BM_EachRunToEachTrace(benchmark::State& state)
{
    const double ns =
        Fanout(state, [](std::vector<std::unique_ptr<Trace>>& traces, const std::vector<TarvicPacket>& stream) {
            for (size_t first = 0; first < stream.size(); first += kRun) {
                for (auto& trace : traces) {
                    trace->list.addRecords(&stream[first], kRun);
                    trace->stacked.addRecords(&stream[first], kRun);
                }
            }
        });
    if (state.range(0) == 1'000)
        tvbench::Goal(ns <= kGoalNs, "a run cost a trace more than 200 ns a record at 1,000 traces");
}
BENCHMARK(BM_EachRunToEachTrace)->Arg(1)->Arg(4)->Arg(300)->Arg(1'000)->Iterations(tvbench::Iterations(20))->Unit(benchmark::kMillisecond);

// As the card plug-in hands them over now: each run is made once and shared by every trace, which
// keeps it rather than copies of its records; a stacked table stores each key's latest record when
// it is read, here once a pass (the 4,096 records of a pass are as many as it lets wait).
void BM_EachSharedRunToEachTrace(benchmark::State& state)
{
    std::vector<PacketRun> runs;
    const double ns =
        Fanout(state, [&runs](std::vector<std::unique_ptr<Trace>>& traces, const std::vector<TarvicPacket>& stream) {
            if (runs.empty()) {
                for (size_t first = 0; first < stream.size(); first += kSharedRun)
                    runs.emplace_back(std::vector<TarvicPacket>(stream.begin() + long(first),
                                                                stream.begin() + long(std::min(stream.size(), first + kSharedRun))));
            }
            for (const PacketRun& run : runs) {
                for (auto& trace : traces) {
                    trace->list.addRun(run, 0, run.size());
                    trace->stacked.addRun(run, 0, run.size());
                }
            }
            for (auto& trace : traces)
                benchmark::DoNotOptimize(trace->stacked.keyCount());
        });
    if (state.range(0) == 1'000)
        tvbench::Goal(ns <= kSharedGoalNs, "a shared run cost a trace more than 20 ns a record at 1,000 traces");
}
BENCHMARK(BM_EachSharedRunToEachTrace)->Arg(1)->Arg(4)->Arg(300)->Arg(1'000)->Iterations(tvbench::Iterations(20))->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheRuns(benchmark::State& state)
{
    const int count = Traces(state);
    const std::vector<TarvicPacket> stream = Stream();
    std::vector<std::unique_ptr<char[]>> rings;
    constexpr size_t kRingBytes = size_t(FrameModelList::kCapacity) * sizeof(TarvicPacket);
    for (int i = 0; i < count; ++i) {
        rings.push_back(std::make_unique<char[]>(kRingBytes));
        std::memset(rings.back().get(), 0, kRingBytes);
    }
    std::vector<size_t> at(size_t(count), 0);
    const double cpuStart = ThreadCpuNs();
    for (auto _ : state) {
        for (size_t first = 0; first < stream.size(); first += kRun) {
            for (int i = 0; i < count; ++i) {
                size_t& offset = at[size_t(i)];
                if (offset + kRun * sizeof(TarvicPacket) > kRingBytes)
                    offset = 0;
                std::memcpy(rings[size_t(i)].get() + offset, &stream[first], kRun * sizeof(TarvicPacket));
                offset += kRun * sizeof(TarvicPacket);
            }
        }
        benchmark::ClobberMemory();
    }
    const double records = double(state.iterations()) * double(stream.size());
    state.counters["traces"] = count;
    state.counters["cpu_ns_per_record_and_trace"] = (ThreadCpuNs() - cpuStart) / (records * count);
}
BENCHMARK(BM_MemcpyOfTheRuns)->Arg(1)->Arg(4)->Arg(300)->Arg(1'000)->Iterations(tvbench::Iterations(20))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return qtbench::RunOffscreen(argc, argv);
}
