// Four data traces under full load, as the analyser runs them: four pairs of a continuous and a
// stacked model, each pair with its trace widget shown offscreen at the start size, refreshing
// every 100 ms, fed 1 million records per second in all from lists built beforehand, in slices of
// at most 5 ms of the event loop (as the card plug-in's drain feeds them). A probe thread posts
// key presses to the views and clicks on the pause buttons at random moments, stamped on a
// steady clock; the receivers record how long each waited.
//
// Goals: every record a running trace accepts reaches both its models (counters equal); each
// view refreshes once per tick and never after a gap above 150 ms; no input waits 50 ms or more;
// resident memory flat after the first 10 s. The run lasts 30 s, or 10 minutes with --long
// (--seconds N sets another length; the smoke run of bench/BenchSmoke.h takes one second). A missed
// goal fails the program at its end (bench/BenchVerdict.h). Beside it: memcpy of one second's
// records, the least the traffic could cost.
#include "bench/BenchSmoke.h"
#include "plugins/ledgero/FrameModelList.h"
#include "plugins/ledgero/FrameModelStacked.h"
#include "plugins/ledgero/TraceWidget.h"
#include "plugins/ledgero/tests/TraceRecords.h"

#include "bench/InputProbeSupport.h"
#include "bench/QtBenchSupport.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace qtbench;

int gSeconds = 30;

constexpr int kTraces = 4;
constexpr int kUpdateRate = 100;               // ms
constexpr double kRecordsPerSecond = 1'000'000; // in all
constexpr auto kSlice = std::chrono::milliseconds(5);
constexpr size_t kListLength = 1 << 16; // records per trace, fed round and round
constexpr uint32_t kKeys[kTraces] = {500, 2'000, 10'000, 25'000};
constexpr int kSettleSeconds = 10;

// A model that counts what reaches it.
template <typename Model>
class Counted : public Model {
public:
    bool AddItem(TarvicPacket* Item) override
    {
        ++added;
        return Model::AddItem(Item);
    }
    uint64_t added = 0;
};

// One data trace: its two models, its widget, and what the trace does with the widget's pause.
struct Trace {
    Counted<FrameModelList> list;
    Counted<FrameModelStacked> stacked;
    TraceWidget widget;
    std::vector<TarvicPacket> records;
    size_t next = 0;
    bool monitoring = false;
    uint64_t accepted = 0;
    uint64_t dropped = 0;
    Refreshes listRefreshes;
    Refreshes stackedRefreshes;
    Clock::duration running{};
    Clock::time_point runningSince;

    void start()
    {
        if (monitoring)
            return;
        monitoring = true;
        runningSince = Clock::now();
        listRefreshes.restart();
        stackedRefreshes.restart();
        list.start();
        stacked.start();
    }
    void stop()
    {
        if (!monitoring)
            return;
        monitoring = false;
        running += Clock::now() - runningSince;
        list.stop();
        stacked.stop();
    }
    void add(TarvicPacket* record)
    {
        if (!monitoring) {
            ++dropped;
            return;
        }
        ++accepted;
        list.AddItem(record);
        stacked.AddItem(record);
    }
};

void BM_TraceViewLoad(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::unique_ptr<Trace>> traces;
        InputDelays receiver;
        std::vector<QTreeView*> views;
        std::vector<QPushButton*> pauseButtons;
        for (int t = 0; t < kTraces; ++t) {
            auto trace = std::make_unique<Trace>();
            Trace* raw = trace.get();
            std::mt19937 random(kKeys[t]);
            std::uniform_int_distribution<uint32_t> pick(0, kKeys[t] - 1);
            trace->records.reserve(kListLength);
            for (size_t i = 0; i < kListLength; ++i)
                trace->records.push_back(tracetest::KeyedRecord(pick(random), uint32_t(i / kKeys[t])));
            trace->list.setInterval(kUpdateRate);
            trace->stacked.setInterval(kUpdateRate);
            // Two traces show their stacked model, two their continuous one.
            trace->widget.setModel(t % 2 == 0 ? static_cast<QAbstractItemModel*>(&trace->stacked) : &trace->list);
            QObject::connect(&trace->widget, &TraceWidget::pause, [raw](bool paused) {
                if (paused)
                    raw->stop();
                else
                    raw->start();
                raw->widget.setPause(paused);
            });
            QObject::connect(&trace->list, &QAbstractItemModel::layoutChanged, [raw] {
                if (raw->monitoring)
                    raw->listRefreshes.seen();
            });
            QObject::connect(&trace->stacked, &QAbstractItemModel::layoutChanged, [raw] {
                if (raw->monitoring)
                    raw->stackedRefreshes.seen();
            });
            trace->widget.move(0, t * 310);
            trace->widget.show();
            auto* view = trace->widget.findChild<QTreeView*>("treeView_Trace");
            auto* pause = trace->widget.findChild<QPushButton*>("pushButton_Pause");
            view->installEventFilter(&receiver);
            view->viewport()->installEventFilter(&receiver);
            pause->installEventFilter(&receiver);
            views.push_back(view);
            pauseButtons.push_back(pause);
            traces.push_back(std::move(trace));
        }
        QApplication::processEvents();

        // The baseline: one second's records copied into a ring of the continuous model's size,
        // in CPU time of this thread, which other load on the machine does not stretch.
        std::vector<TarvicPacket> ring(FrameModelList::kCapacity, TarvicPacket(nullptr));
        const double copyStart = ThreadCpuSeconds();
        for (size_t done = 0, slot = 0; done < size_t(kRecordsPerSecond); ++done) {
            const Trace& trace = *traces[done % kTraces];
            std::memcpy(static_cast<void*>(&ring[slot]), &trace.records[done % kListLength], sizeof(TarvicPacket));
            slot = slot + 1 == ring.size() ? 0 : slot + 1;
        }
        benchmark::DoNotOptimize(ring.data());
        const double memcpyMsPerSecond = 1000 * (ThreadCpuSeconds() - copyStart);

        for (auto& trace : traces)
            trace->start();
        const Clock::time_point begin = Clock::now();
        const double cpuBegin = ThreadCpuSeconds();
        const long preemptionsBegin = ThreadPreemptions();
        uint64_t fed = 0;
        double longestSlice = 0;
        int next = 0;
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            const Clock::time_point sliceStart = Clock::now();
            const auto due = uint64_t(std::chrono::duration<double>(sliceStart - begin).count() * kRecordsPerSecond);
            while (fed < due && Clock::now() - sliceStart < kSlice) {
                Trace& trace = *traces[size_t(next)];
                next = (next + 1) % kTraces;
                for (int i = 0; i < 64 && fed < due; ++i, ++fed) {
                    trace.add(&trace.records[trace.next]);
                    trace.next = trace.next + 1 == trace.records.size() ? 0 : trace.next + 1;
                }
            }
            longestSlice = std::max(longestSlice, Milliseconds(Clock::now() - sliceStart));
        });
        feeder.start(1);

        long residentAtSettle = 0;
        long residentMax = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const long resident = ResidentKiB();
            if (Clock::now() - begin >= std::chrono::seconds(kSettleSeconds)) {
                if (residentAtSettle == 0)
                    residentAtSettle = resident;
                residentMax = std::max(residentMax, resident);
            }
        });
        sampler.start(1000);

        uint64_t posted = 0;
        {
            std::vector<QWidget*> keyTargets(views.begin(), views.end());
            std::vector<ClickTarget> clicks;
            for (QPushButton* button : pauseButtons)
                clicks.push_back({button, QPointF(button->rect().center())});
            Probe probe(keyTargets, clicks);
            QTimer::singleShot(gSeconds * 1000, qApp, &QCoreApplication::quit);
            QApplication::exec();
            posted = probe.posted();
        }
        feeder.stop();
        const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
        const double cpu = ThreadCpuSeconds() - cpuBegin;
        const long preemptions = ThreadPreemptions() - preemptionsBegin;
        const long residentEnd = ResidentKiB();
        QApplication::processEvents(); // input posted while the loop was ending

        bool equal = true;
        uint64_t refreshes = 0;
        double expectedTicks = 0;
        double longestGap = 0;
        for (auto& trace : traces) {
            trace->stop();
            equal = equal && trace->list.added == trace->accepted && trace->stacked.added == trace->accepted;
            refreshes += trace->listRefreshes.count + trace->stackedRefreshes.count;
            expectedTicks += 2 * std::chrono::duration<double>(trace->running).count() * 1000 / kUpdateRate;
            longestGap = std::max({longestGap, trace->listRefreshes.longestGap, trace->stackedRefreshes.longestGap});
        }
        std::vector<double>& delays = receiver.delays;
        std::sort(delays.begin(), delays.end());
        const double worstDelay = delays.empty() ? 0 : delays.back();
        const double p99Delay = delays.empty() ? 0 : delays[size_t(double(delays.size() - 1) * 0.99)];
        tvbench::Require(equal, "a record did not reach both models of its trace");

        double load[1] = {0};
        getloadavg(load, 1);
        state.counters["load_average"] = load[0]; // wall times mean little on a machine busy elsewhere
        state.counters["seconds"] = wall;
        state.counters["records_per_s"] = double(fed) / wall;
        state.counters["counters_equal"] = equal ? 1 : 0;
        state.counters["refreshes_per_tick"] = expectedTicks > 0 ? double(refreshes) / expectedTicks : 0;
        state.counters["longest_refresh_gap_ms"] = longestGap;
        state.counters["longest_feed_slice_ms"] = longestSlice;
        state.counters["inputs"] = double(delays.size());
        state.counters["inputs_posted"] = double(posted);
        state.counters["input_delay_p99_ms"] = p99Delay;
        state.counters["input_delay_worst_ms"] = worstDelay;
        state.counters["paints_per_view_s"] = double(receiver.paints) / kTraces / wall;
        state.counters["gui_cpu_percent"] = 100 * cpu / wall;
        state.counters["gui_preemptions_per_s"] = double(preemptions) / wall;
        state.counters["memcpy_percent"] = memcpyMsPerSecond / 10;
        state.counters["resident_MiB_at_10s"] = double(residentAtSettle) / 1024;
        state.counters["resident_MiB_max_after_10s"] = double(residentMax) / 1024;
        state.counters["resident_MiB_end"] = double(residentEnd) / 1024;
        state.SetIterationTime(wall);
        tvbench::Goal(longestGap <= 150, "a view went more than 150 ms without a refresh");
        tvbench::Goal(worstDelay < 50, "input waited 50 ms or more");
        tvbench::Goal(residentMax - residentAtSettle < 32 * 1024,
                      "resident memory grew by 32 MiB or more after the first 10 s");
    }
}
BENCHMARK(BM_TraceViewLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (tvbench::Smoke())
        gSeconds = 1;
    return qtbench::RunOffscreen(argc, argv, &gSeconds);
}
