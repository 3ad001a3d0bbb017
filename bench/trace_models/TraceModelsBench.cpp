// The trace tables on the receive path and at a refresh, beside memcpy of the same records.
//
// AddItem: every record of a worst-case mix (FlexRay frames and null frames on both channels,
// transmit acknowledges, CAN data frames, the CAN error stack) into the continuous and the
// stacked model, in random key order, with 1,000, 25,000 and 250,000 distinct keys all stored
// already. Floor: 5 million packets per second into both models together on one core; the cost
// per packet at 250,000 keys at most 3 times that at 1,000; either missed is measured again, and
// missed only where it is missed twice. Memory per key is reported.
// Refresh: publish, relayout and offscreen paint of the visible rows of two trace widgets, one
// over 10,000 continuous rows and one over 25,000 keys scrolled to the bottom; ceiling 10 ms, for
// the mean and for the slowest refresh after the first (a slow tick now and then is a tick the
// user sees); a ceiling missed is measured again and fails only where it is missed again (one
// spike of a busy machine decides the slowest of a hundred ticks of a few milliseconds). The first
// refresh of the widgets, the one a user meets at each start, is reported apart.
// Beside it, the cells of the bottom rows read the way an ordered map walked from its first entry
// would give them, which is what the stacked model no longer does. The floors are judged in CPU
// time per packet, the ceiling in wall time; a missed one fails the program at its end
// (bench/BenchVerdict.h). The benchmarks with a goal run a fixed number of iterations: left to
// itself the library first tries one iteration, then more, and a goal judged on a try of one
// cold refresh failed a run whose reported figure held it.
#include "bench/BenchVerdict.h"
#include "bench/QtBenchSupport.h"
#include "plugins/ledgero/FrameModelList.h"
#include "plugins/ledgero/FrameModelStacked.h"
#include "plugins/ledgero/TraceWidget.h"
#include "plugins/ledgero/tests/TraceRecords.h"

#include <QApplication>
#include <QTreeView>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

constexpr size_t kStreamLength = 1 << 18; // records; the same for every key count

// Arrival order: every key equally likely, so each record lands on a slot far from the last.
std::vector<TarvicPacket> Stream(uint32_t keys, uint32_t round)
{
    std::mt19937 random(keys);
    std::uniform_int_distribution<uint32_t> pick(0, keys - 1);
    std::vector<TarvicPacket> stream;
    stream.reserve(kStreamLength);
    for (size_t i = 0; i < kStreamLength; ++i)
        stream.push_back(tracetest::KeyedRecord(pick(random), round));
    return stream;
}

// Heap bytes in use, blocks the allocator maps on their own included.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void Report(benchmark::State& state, size_t packets)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(packets));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packets * sizeof(TarvicPacket)));
}

double ThreadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// Both models, every key of the mix stored in them, and a stream of records of those keys.
struct FedModels {
    explicit FedModels(uint32_t keys)
    {
        const size_t heapBefore = HeapInUse();
        for (uint32_t k = 0; k < keys; ++k) {
            TarvicPacket record = tracetest::KeyedRecord(k);
            stacked->AddItem(&record);
        }
        stacked->update();
        stackedBytes = HeapInUse() - heapBefore - sizeof(TarvicPacket) * FrameModelList::kCapacity;
        tvbench::Require(stacked->rowCount() == int(keys), "the mix does not give as many keys as asked for");
        stream = Stream(keys, 1);
    }
    template <typename Feed>
    void pass(Feed& feed)
    {
        for (TarvicPacket& record : stream)
            feed(*list, *stacked, &record);
        benchmark::ClobberMemory();
    }

    std::unique_ptr<FrameModelList> list = std::make_unique<FrameModelList>();
    std::unique_ptr<FrameModelStacked> stacked = std::make_unique<FrameModelStacked>();
    size_t stackedBytes = 0;
    std::vector<TarvicPacket> stream;
};

// The records fed into models that hold every key of the mix before the clock starts. Answers the
// CPU time per packet.
template <typename Feed>
double AddItems(benchmark::State& state, Feed feed)
{
    const auto keys = uint32_t(state.range(0));
    FedModels models(keys);
    const double cpuStart = ThreadCpuNs();
    for (auto _ : state)
        models.pass(feed);
    const double nsPerPacket = (ThreadCpuNs() - cpuStart) / double(state.iterations() * models.stream.size());
    Report(state, models.stream.size());
    state.counters["keys"] = keys;
    state.counters["stacked_bytes_per_key"] = double(models.stackedBytes) / keys;
    state.counters["cpu_ns_per_packet"] = nsPerPacket;
    return nsPerPacket;
}

// The same measurement once more, outside the library's loop: `passes` passes.
template <typename Feed>
double AddItemsAgain(uint32_t keys, int passes, Feed feed)
{
    FedModels models(keys);
    const double cpuStart = ThreadCpuNs();
    for (int i = 0; i < passes; ++i)
        models.pass(feed);
    return (ThreadCpuNs() - cpuStart) / double(size_t(passes) * models.stream.size());
}

// Both goals are judged on CPU time, which a busy machine leaves alone, but a phase of slower
// memory beside the run (another program's working set in the shared cache) can decide the figure
// of one key count alone: a missed goal is measured again, both key counts of the ratio anew.
void BM_AddItemBothModels(benchmark::State& state)
{
    static double nsAtFewKeys = 0;
    const auto both = [](FrameModelList& list, FrameModelStacked& stacked, TarvicPacket* record) {
        list.AddItem(record);
        stacked.AddItem(record);
    };
    const double ns = AddItems(state, both);
    const auto keys = uint32_t(state.range(0));
    const int passes = int(state.iterations());
    tvbench::CeilingMetOrMetAgain(ns, 200, "ns", [&] { return AddItemsAgain(keys, passes, both); },
                                  "both models took fewer than 5 million packets a second on one core");
    if (keys == 1'000)
        nsAtFewKeys = ns;
    else if (keys == 250'000 && nsAtFewKeys > 0)
        tvbench::CeilingMetOrMetAgain(
            ns / nsAtFewKeys, 3, "times",
            [&] { return AddItemsAgain(keys, passes, both) / AddItemsAgain(1'000, passes, both); },
            "a packet at 250,000 keys cost more than 3 times one at 1,000");
}
BENCHMARK(BM_AddItemBothModels)
    ->Arg(1'000)
    ->Arg(25'000)
    ->Arg(250'000)
    ->Iterations(tvbench::Iterations(30))
    ->Unit(benchmark::kMillisecond);

void BM_AddItemStacked(benchmark::State& state)
{
    AddItems(state, [](FrameModelList&, FrameModelStacked& stacked, TarvicPacket* record) { stacked.AddItem(record); });
}
BENCHMARK(BM_AddItemStacked)->Arg(1'000)->Arg(25'000)->Arg(250'000)->Unit(benchmark::kMillisecond);

void BM_AddItemContinuous(benchmark::State& state)
{
    AddItems(state, [](FrameModelList& list, FrameModelStacked&, TarvicPacket* record) { list.AddItem(record); });
}
BENCHMARK(BM_AddItemContinuous)->Arg(25'000)->Unit(benchmark::kMillisecond);

// Keys seen for the first time, as at the start of a measurement: each is stored and waits for
// the refresh.
void BM_AddNewKeys(benchmark::State& state)
{
    const auto keys = uint32_t(state.range(0));
    std::vector<TarvicPacket> records;
    records.reserve(keys);
    for (uint32_t k = 0; k < keys; ++k)
        records.push_back(tracetest::KeyedRecord(k));
    std::shuffle(records.begin(), records.end(), std::mt19937(keys));
    for (auto _ : state) {
        FrameModelStacked stacked;
        for (TarvicPacket& record : records)
            stacked.AddItem(&record);
        benchmark::DoNotOptimize(stacked.keyCount());
    }
    Report(state, records.size());
}
BENCHMARK(BM_AddNewKeys)->Arg(25'000)->Arg(250'000)->Unit(benchmark::kMillisecond);

// The least a record can cost: one memcpy of each record of the same stream into a ring.
void BM_MemcpyRecords(benchmark::State& state)
{
    const std::vector<TarvicPacket> stream = Stream(uint32_t(state.range(0)), 1);
    std::vector<TarvicPacket> ring(FrameModelList::kCapacity, TarvicPacket(nullptr));
    for (auto _ : state) {
        for (size_t done = 0; done < stream.size(); done += ring.size()) {
            const size_t count = std::min(ring.size(), stream.size() - done);
            std::memcpy(static_cast<void*>(ring.data()), &stream[done], count * sizeof(TarvicPacket));
        }
        benchmark::ClobberMemory();
    }
    Report(state, stream.size());
}
BENCHMARK(BM_MemcpyRecords)->Arg(25'000)->Unit(benchmark::kMillisecond);

// The refreshes of one measurement: the wall time of each step added up; the first refresh of the
// widgets and the slowest of the others kept apart.
struct Ticks {
    // False for a measurement made again on widgets refreshed before: none of its refreshes is the
    // first, so each counts towards the slowest.
    bool firstApart = true;
    double publishMs = 0;
    double layoutMs = 0;
    double paintMs = 0;
    int count = 0;
    double firstMs = 0;
    double worstMs = 0; // of the refreshes after the first

    double meanMs() const { return (publishMs + layoutMs + paintMs) / count; }
};

// The application exists before any widget.
// Two trace widgets, one over a full continuous model after the stop and one over 25,000 keys,
// both shown at their start size and scrolled to the bottom.
class Views {
public:
    static constexpr uint32_t kKeys = 25'000;

    Views()
    {
        for (uint32_t k = 0; k < FrameModelList::kCapacity; ++k) {
            TarvicPacket record = tracetest::KeyedRecord(k);
            list.AddItem(&record);
        }
        fillStacked(kKeys);
        stacked.update();
        listWidget.setModel(&list);
        stackedWidget.setModel(&stacked);
        for (TraceWidget* widget : {&listWidget, &stackedWidget}) {
            widget->show();
            widget->updateWidth();
        }
        QApplication::processEvents();
        for (QTreeView* view : {listView(), stackedView()})
            view->scrollToBottom();
    }

    void fillStacked(uint32_t keys, uint32_t first = 0)
    {
        for (uint32_t k = first; k < first + keys; ++k) {
            TarvicPacket record = tracetest::KeyedRecord(k);
            stacked.AddItem(&record);
        }
    }

    // One tick of both models as the views see it, into `into`.
    void refresh(Ticks& into)
    {
        const Clock::time_point start = Clock::now();
        list.update();
        stacked.update();
        const Clock::time_point published = Clock::now();
        listView()->doItemsLayout();
        stackedView()->doItemsLayout();
        const Clock::time_point laidOut = Clock::now();
        listView()->viewport()->repaint();
        stackedView()->viewport()->repaint();
        const Clock::time_point painted = Clock::now();
        into.publishMs += Milliseconds(published - start);
        into.layoutMs += Milliseconds(laidOut - published);
        into.paintMs += Milliseconds(painted - laidOut);
        const double ms = Milliseconds(painted - start);
        if (into.count++ == 0 && into.firstApart)
            into.firstMs = ms;
        else
            into.worstMs = std::max(into.worstMs, ms);
    }
    void refresh() { refresh(ticks); }

    // The figures of the benchmark `name` and its goals. A ceiling missed is measured again, as many
    // ticks by `tick` (one refresh and what comes before it), and missed only where it is missed
    // again: a spike of the machine broke the slowest refresh once where quiet runs held half of it.
    template <typename Tick>
    void report(benchmark::State& state, const std::string& name, Tick&& tick)
    {
        std::optional<Ticks> again;
        const auto measuredAgain = [&]() -> const Ticks& {
            if (!again) {
                again.emplace(Ticks{.firstApart = false});
                for (int i = 0; i < ticks.count; ++i)
                    tick(*again);
            }
            return *again;
        };
        state.counters["refresh_ms"] = ticks.meanMs();
        tvbench::CeilingMetOrMetAgain(ticks.meanMs(), 10, "ms", [&] { return measuredAgain().meanMs(); },
                                      name + ": a refresh of both views took above 10 ms");
        state.counters["refresh_worst_ms"] = ticks.worstMs;
        tvbench::CeilingMetOrMetAgain(ticks.worstMs, 10, "ms", [&] { return measuredAgain().worstMs; },
                                      name + ": the slowest refresh of both views after the first took above 10 ms");
        if (again) {
            state.counters["refresh_again_ms"] = again->meanMs();
            state.counters["refresh_worst_again_ms"] = again->worstMs;
        }
        state.counters["refresh_first_ms"] = ticks.firstMs;
        state.counters["publish_ms"] = ticks.publishMs / ticks.count;
        state.counters["layout_ms"] = ticks.layoutMs / ticks.count;
        state.counters["paint_ms"] = ticks.paintMs / ticks.count;
        state.counters["continuous_rows"] = list.rowCount();
        state.counters["stacked_rows"] = stacked.rowCount();
    }

    QTreeView* listView() { return listWidget.findChild<QTreeView*>("treeView_Trace"); }
    QTreeView* stackedView() { return stackedWidget.findChild<QTreeView*>("treeView_Trace"); }

    FrameModelList list;
    FrameModelStacked stacked;
    TraceWidget listWidget;
    TraceWidget stackedWidget;
    Ticks ticks;
};

// A tick without new keys.
void BM_Refresh(benchmark::State& state)
{
    Views views;
    for (auto _ : state)
        views.refresh();
    views.report(state, "BM_Refresh", [&](Ticks& into) { views.refresh(into); });
}
BENCHMARK(BM_Refresh)->Iterations(tvbench::Iterations(100))->Unit(benchmark::kMillisecond);

// A tick that publishes new keys: a few among the 25,000, or all 25,000 at once as right after
// the start of a measurement.
void BM_RefreshWithNewKeys(benchmark::State& state)
{
    const auto fresh = uint32_t(state.range(0));
    Views views;
    const auto newKeys = [&] {
        views.stacked.clear();
        views.fillStacked(Views::kKeys - fresh);
        views.stacked.update();
        views.fillStacked(fresh, Views::kKeys - fresh);
        views.stackedView()->scrollToBottom();
    };
    for (auto _ : state) {
        state.PauseTiming();
        newKeys();
        state.ResumeTiming();
        views.refresh();
    }
    views.report(state, "BM_RefreshWithNewKeys/" + std::to_string(fresh), [&](Ticks& into) {
        newKeys();
        views.refresh(into);
    });
    state.counters["new_keys"] = fresh;
}
BENCHMARK(BM_RefreshWithNewKeys)->Arg(250)->Arg(25'000)->Iterations(tvbench::Iterations(100))->Unit(benchmark::kMillisecond);

// The cells of the rows a view shows at the bottom of 25,000 keys, read from the stacked model,
// and found by stepping from the first entry of an ordered map for every cell.
constexpr int kVisibleRows = 16;

void BM_BottomCellsStacked(benchmark::State& state)
{
    FrameModelStacked stacked;
    for (uint32_t k = 0; k < Views::kKeys; ++k) {
        TarvicPacket record = tracetest::KeyedRecord(k);
        stacked.AddItem(&record);
    }
    stacked.update();
    const int rows = stacked.rowCount();
    for (auto _ : state) {
        for (int row = rows - kVisibleRows; row < rows; ++row) {
            for (int column = 0; column < FrameModelBase::kColumns; ++column)
                benchmark::DoNotOptimize(stacked.data(stacked.index(row, column)));
        }
    }
}
BENCHMARK(BM_BottomCellsStacked)->Unit(benchmark::kMicrosecond);

void BM_BottomCellsMapWalk(benchmark::State& state)
{
    FrameModelStacked texts; // for its cell texts only
    std::map<quint64, TarvicPacket> map;
    for (uint32_t k = 0; k < Views::kKeys; ++k) {
        const TarvicPacket record = tracetest::KeyedRecord(k);
        map.insert_or_assign(*record.key(), record);
    }
    const int rows = int(map.size());
    for (auto _ : state) {
        for (int row = rows - kVisibleRows; row < rows; ++row) {
            for (int column = 0; column < FrameModelBase::kColumns; ++column) {
                auto entry = map.begin();
                std::advance(entry, row);
                benchmark::DoNotOptimize(texts.cellText(entry->second, column));
            }
        }
    }
}
BENCHMARK(BM_BottomCellsMapWalk)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return qtbench::RunOffscreen(argc, argv);
}
