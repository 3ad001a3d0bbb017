// The analyser's main window under the worst case, offscreen: four simulated PCI-family cards
// (PMC II: two FlexRay, four CAN controllers) with a payload-free frame in every static slot of
// both channels of every FlexRay controller and every CAN bus at 1 Mbit/s with empty frames back
// to back (about 1.2 million packets a second in all; the card objects' CAN controllers are set to
// 1 Mbit/s, their default being 500 kbit/s), one trace per card (two stacked, two continuous)
// refreshing every 100 ms, Start All for 60 s (--long: 10 minutes, --seconds N), then Stop All;
// everything as the program builds it (start-up, plug-ins through the plug-in manager, the
// configuration tree, its docks), the driver and the cards in this process on the real clock. A
// probe thread posts clicks on the configuration tree and on the traces' pause buttons and key
// presses into the trace views at random moments, stamped on a steady clock, from the start until
// after Stop All; the receivers record how long each waited.
//
// Goals, checked at the end: no packet lost (per card, the packets its hardware object emitted lie
// between the records the card took before Stop All and those it took up to its close at
// post-stop, since its controllers run until then; each trace accepted every packet while it was
// not paused; the card dropped none up to the stop); while the cards run, each view refreshes
// once per 100 ms tick and never after a gap above 150 ms, and input waits below 50 ms at the
// worst; Stop All takes below 250 ms, and the input that waited for it is reported; resident
// memory grows by less than 32 MiB after the first 10 s (sampled then and at every full minute;
// --long gives the 10-minute table); the GUI thread's share of a core reported.
// BM_AnalyserLoggingLoad runs the same with every trace writing its log file and no pause clicks:
// none lost, each file's lines equal its trace's accepted packets, its rate reported. A missed
// goal fails the program at its end (bench/BenchVerdict.h).
//
// Baselines in the same run: BM_SimulationAlone (one card's model producing a second of the same
// traffic: what the simulation itself costs, per card) and BM_MemcpyOfTheRecords (a memcpy of the
// four cards' second as 304-byte records). A machine on which the simulation cannot produce the
// full load in real time makes the run say so, on the simulation's own evidence (a card's model
// fell 50 ms or more behind its clock, or skipped time it had no chance to run); the program then
// answers "not measured".
//
// The smoke run (TV_BENCH_SMOKE set) takes two seconds of a light load, which a sanitized build
// keeps up with; only the checks of what arrived hold there.

// The simulation's headers come before Qt's, whose keyword macros ("slots") they do not expect.
#include "bench/AnalyserSupport.h"
#include "bench/SimCardSupport.h"
#include "sim/card/SimCard.h"

#include "appservices/Configuration.h"
#include "apps/vantrix/ConfigurationTreeItem.h"
#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/DockWidget.h"
#include "apps/vantrix/HardwareListWidget.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "bench/GuiStackSupport.h"
#include "bench/InputProbeSupport.h"
#include "bench/BenchSmoke.h"
#include "bench/BusyLoopSupport.h"
#include "bench/CanRateSupport.h"
#include "bench/QtBenchSupport.h"
#include "bench/ThreadStatSupport.h"
#include "interfaces/DiarexIF.h"
#include "interfaces/LedgeroIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "packet/PacketRun.h"
#include "packet/RecordBytes.h"
#include "packet/TarvicPacket.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDomDocument>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>
#include <sys/statvfs.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qtbench;
using tvbench::RecordCounts;
using tvbench::Require;
using tvbench::Smoke;

constexpr int kCards = 4;
constexpr uint32_t kCan = tvbench::kPmcCan;
constexpr uint32_t kFirstSerial = 970001;
constexpr int kUpdateRate = 100; // ms
constexpr double kRefreshGapGoalMs = 150;
constexpr double kInputDelayGoalMs = 50;
constexpr double kStopAllCeilingMs = 250;
constexpr int kSettleSeconds = 10;
// The card plug-in's readers name their threads so (plugins/vantrixhw/receive/ReceiveThread.h).
constexpr const char* kReaderName = "tvReceive";

int gSeconds = 60;
// Busy loops beside each run ("--busy-loops N"): processes spinning on a core each, as other work on
// a user's machine.
int gBusyLoops = 0;

// The card of BM_ManyTracesLoad, at the built-in cards' steady traffic (the demo's), listed after
// the four of the worst case.
constexpr uint32_t kDemoSerial = kFirstSerial + kCards;

std::string Cards()
{
    std::vector<std::string> cards;
    for (int i = 0; i < kCards; ++i)
        cards.push_back(tvbench::PmcCard(kFirstSerial + uint32_t(i)));
    cards.push_back(tvbench::BuiltInTrafficPmcCard(kDemoSerial));
    return tvbench::Description(cards);
}

// Before the first card opens: the five cards hosted in this process on the real clock.
const tvbench::SimulatedHardware gHardware("analyser-load", Cards());

// Records a second of one card's bus time produces, measured by BM_SimulationAlone.
uint64_t gRecordsPerCardSecond = 0;

void BM_SimulationAlone(benchmark::State& state)
{
    gRecordsPerCardSecond = tvbench::SimulationAlone(state, tvbench::PmcCard(kFirstSerial), kCan, kCards);
}
BENCHMARK(BM_SimulationAlone)->Iterations(Smoke() ? 1 : 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One card of the configuration: its hardware, its trace and what the run saw of them.
struct Lane {
    iVantrixHardware::VantrixHardwareIF* hardware = nullptr;
    iLedgero::LedgeroIF* trace = nullptr;
    QTreeView* view = nullptr;
    QPushButton* pause = nullptr;
    QString logFile;
    uint64_t emitted = 0;
    uint64_t accepted = 0; // emitted while the trace was measuring and not paused
    bool measuring = false;
    bool paused = false; // the pause button's state, kept here so that counting costs next to nothing
    Refreshes refreshes;
};

uint64_t LinesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    uint64_t lines = 0;
    char buffer[1 << 16];
    for (qint64 n; (n = file.read(buffer, sizeof buffer)) > 0;)
        lines += uint64_t(std::count(buffer, buffer + n, '\n'));
    return lines;
}

// Resident memory from the first 10 s on: then, and at every full minute of the run.
struct MemoryTable {
    std::vector<std::pair<int, long>> rows; // second of the run, KiB
    long max = 0;

    void sample(double second)
    {
        const long resident = ResidentKiB();
        if (second >= kSettleSeconds)
            max = std::max(max, resident);
        const int due = rows.empty() ? kSettleSeconds : (rows.back().first / 60 + 1) * 60;
        if (second >= due)
            rows.emplace_back(due, resident);
    }
    long atSettle() const { return rows.empty() ? 0 : rows.front().second; }
    long growth() const { return rows.empty() ? 0 : max - atSettle(); }
};

// The probe's clicks on the first rows of the configuration tree, whose input `receiver` times.
void ClickTheTree(ConfigurationTreeModel& model, InputDelays& receiver, std::vector<ClickTarget>& clicks)
{
    auto* tree = static_cast<HardwareListWidget*>(model.getWidget(nullptr))->findChild<QTreeView*>();
    receiver.watch(tree->viewport());
    for (int row = 0; row < 5; ++row)
        clicks.push_back({tree->viewport(), QPointF(tree->visualRect(model.index(row, 0)).center())});
}

// Runs the event loop until 250 ms after the post-stop of the Stop All triggered at `stopAt` (the
// input that waited for the stop arrives meanwhile); `stopMs` is the stop up to its post-stop.
void RunUntilAfterTheStop(ConfigurationTreeModel& model, const Clock::time_point& stopAt, double& stopMs)
{
    QApplication& app = Application();
    const QMetaObject::Connection stopped =
        QObject::connect(&model, &ConfigurationTreeModel::sigMonitoringPostStop, &app, [&] {
            stopMs = Milliseconds(Clock::now() - stopAt);
            QTimer::singleShot(250, &app, &QCoreApplication::quit);
        });
    QApplication::exec();
    QObject::disconnect(stopped);
}

// The input of the run up to Stop All, taken from the receiver as the stop comes: what it gets
// afterwards is the stop's.
struct RunInput {
    std::vector<double> delays;
    InputDelays::Worst worst;                  // the one that waited longest
    std::vector<GuiStacks::Sample> worstStacks; // the GUI thread's stacks meanwhile

    void take(InputDelays& receiver, GuiStacks& stacks)
    {
        delays = std::move(receiver.delays);
        receiver.delays.clear();
        worst = receiver.worstInput;
        worstStacks = stacks.takeKept();
        receiver.onWorse = nullptr;
    }
};

void RunAnalyser(benchmark::State& state, bool logging)
{
    QApplication& app = Application();
    std::unique_ptr<VantrixV2> window = Vantrix::startUp(app);
    window->resize(1280, 1024);
    ConfigurationTreeModel& model = window->model();
    const std::vector<tvbench::ConfiguredCard> cards = tvbench::ConfigureCards(model, kCards);

    std::array<Lane, kCards> lanes;
    bool running = false; // from Start All until Stop All is triggered: what the run's goals judge
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    for (int i = 0; i < kCards; ++i) {
        Lane& lane = lanes[size_t(i)];
        lane.hardware = cards[size_t(i)].hardware->getObject();
        lane.trace = cards[size_t(i)].trace->getObject();
        tvbench::CanAtOneMegabit(*lane.hardware);
        if (logging)
            lane.logFile = QString("%1/trace%2.log").arg(folder).arg(i + 1);
        tvbench::ConfigureTrace(lane.trace, kUpdateRate, i % 2 == 0, lane.logFile);
        auto* dock = window->findChild<DockWidget*>(lane.trace->getName());
        Require(dock != nullptr, "a trace has no dock");
        lane.view = dock->findChild<QTreeView*>("treeView_Trace");
        lane.pause = dock->findChild<QPushButton*>("pushButton_Pause");
        Require(lane.view && lane.pause, "a trace widget lacks its view or pause button");
        Lane* raw = &lane;
        // After the trace's own connection, so the trace has taken the packet when it is counted.
        QObject::connect(lane.hardware, &iVantrixHardware::VantrixHardwareIF::newPacket, [raw] {
            ++raw->emitted;
            if (raw->measuring && !raw->paused)
                ++raw->accepted;
        });
        QObject::connect(lane.view->model(), &QAbstractItemModel::layoutChanged, [raw, &running] {
            if (running && !raw->paused)
                raw->refreshes.seen();
        });
        // In step with the button: no packet comes between its toggle and this.
        QObject::connect(lane.pause, &QPushButton::toggled, [raw](bool checked) {
            raw->paused = checked;
            raw->refreshes.restart();
        });
    }
    // The trace's own stages come after the hardware's: a trace measures from its start to its stop.
    QObject::connect(&model, &ConfigurationTreeModel::sigMonitoringStart, [&] {
        for (Lane& lane : lanes)
            lane.measuring = true;
    });
    QObject::connect(&model, &ConfigurationTreeModel::sigMonitoringPostStop, [&] {
        for (Lane& lane : lanes)
            lane.measuring = false;
    });
    window->show();
    QApplication::processEvents();

    InputDelays receiver;
    std::vector<QWidget*> keyTargets;
    std::vector<ClickTarget> clicks;
    ClickTheTree(model, receiver, clicks);
    for (Lane& lane : lanes) {
        keyTargets.push_back(lane.view);
        receiver.watch(lane.view);
        receiver.watch(lane.view->viewport());
        if (!logging) { // a paused trace starts its log file anew
            clicks.push_back({lane.pause, QPointF(lane.pause->rect().center())});
            receiver.watch(lane.pause);
        }
    }

    if (logging) {
        // Each packet is a line of about 100 bytes: a run at the worst case writes some 100 MB a
        // second. Refused, with the reason, where the disk cannot take it twice over.
        const double perCard = gRecordsPerCardSecond ? double(gRecordsPerCardSecond) : 310'000;
        const double expected = 2.0 * 100 * perCard * kCards * (Smoke() ? 2 : gSeconds);
        struct statvfs disk {};
        Require(::statvfs(folder.toLocal8Bit().constData(), &disk) == 0, "the log folder cannot be examined");
        Require(double(disk.f_bavail) * double(disk.f_frsize) >= expected,
                "not enough free disk space for the log files of this run (shorten it with --seconds N)");
    }
    // Each card's records: before Start All, when Stop All is triggered, and after it (the card is
    // closed then). The controllers run until the close at post-stop (the stop stage calls no card
    // stop), so a card takes records after the stop signal that no reader fetches any more: what
    // the hardware object emits lies between what the card took before the stop and at the close.
    std::array<RecordCounts, kCards> before{}, atStop{}, atLastRead{}, after{};
    std::array<tvbench::Lag, kCards> lag{};
    for (int i = 0; i < kCards; ++i) {
        before[size_t(i)] = tvbench::SimPciRecordCounts(i);
        tvbench::SimPciLag(i); // from here on
    }
    // After the hardware objects' stop stage, in which each joins its reader after its last read
    // of the card: what a card dropped up to here, a reader could have fetched.
    QObject::connect(&model, &ConfigurationTreeModel::sigMonitoringStop, [&] {
        for (int i = 0; i < kCards; ++i) {
            atLastRead[size_t(i)] = tvbench::SimPciRecordCounts(i);
            lag[size_t(i)] = tvbench::SimPciLag(i);
        }
    });
    const int seconds = Smoke() ? 2 : gSeconds;
    double runSeconds = 0, guiCpu = 0, stopMs = 0;
    tvbench::ThreadStats readers;
    RunInput run; // input delivered before Stop All
    uint64_t stackSamples = 0;
    Clock::time_point runBegin, stopAt;
    MemoryTable memory;
    long residentEnd = 0;
    uint64_t posted = 0;
    for (auto _ : state) {
        const tvbench::BusyLoops busy(gBusyLoops); // from the start until after the stop
        tvbench::MainWindowAction(*window, "Start All Measurments")->trigger();
        running = true;
        const Clock::time_point begin = Clock::now();
        runBegin = begin;
        const double cpuBegin = ThreadCpuSeconds();
        const tvbench::ThreadStats readersAtStart = tvbench::ThreadsNamed(kReaderName);
        QTimer sampler;
        sampler.setTimerType(Qt::PreciseTimer); // a coarse one may come early, before the 10th second
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { memory.sample(std::chrono::duration<double>(Clock::now() - begin).count()); });
        sampler.start(1000);
        {
            Probe probe(keyTargets, clicks);
            GuiStacks stacks([&] { return InputWaiting(probe, receiver); });
            receiver.onWorse = [&](const InputDelays::Worst& worst) { stacks.keep(worst.stamp, worst.delivered); };
            // Stop All from inside the event loop while the probe goes on posting: what waited for
            // it is judged against its own ceiling.
            QTimer::singleShot(seconds * 1000, &app, [&] {
                sampler.stop();
                running = false;
                runSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
                guiCpu = ThreadCpuSeconds() - cpuBegin;
                readers = tvbench::ThreadsNamed(kReaderName) - readersAtStart;
                run.take(receiver, stacks);
                for (int i = 0; i < kCards; ++i)
                    atStop[size_t(i)] = tvbench::SimPciRecordCounts(i);
                stopAt = Clock::now();
                tvbench::MainWindowAction(*window, "Stop All Measurments")->trigger();
            });
            // The stop ends with the post-stop, once what the readers took has reached the traces.
            RunUntilAfterTheStop(model, stopAt, stopMs);
            posted = probe.posted();
            stackSamples = stacks.samples();
        }
        residentEnd = ResidentKiB();
        QApplication::processEvents(); // input posted while the loop was ending
    }
    for (int i = 0; i < kCards; ++i)
        after[size_t(i)] = tvbench::SimPciRecordCounts(i);
    const std::vector<double> stopDelays = std::move(receiver.delays);
    const double stopInputWorst = stopDelays.empty() ? 0 : *std::max_element(stopDelays.begin(), stopDelays.end());
    receiver.delays = run.delays;

    bool lost = false, overflowed = false, shortOfLoad = false, refused = false, linesDiffer = false;
    bool behind = false;
    uint64_t total = 0, written = 0, droppedAll = 0;
    double longestGap = 0, ticks = 0, refreshes = 0;
    for (int i = 0; i < kCards; ++i) {
        Lane& lane = lanes[size_t(i)];
        const uint64_t beforeStop = atStop[size_t(i)].accepted - before[size_t(i)].accepted;
        const uint64_t atClose = after[size_t(i)].accepted - before[size_t(i)].accepted;
        // Records a card drops after its reader's last read, while it runs on to its close, are
        // not the run's: the run's drops are those up to the last read.
        const uint64_t dropped = atLastRead[size_t(i)].dropped - before[size_t(i)].dropped;
        const uint64_t droppedAfter = after[size_t(i)].dropped - atLastRead[size_t(i)].dropped;
        const tvbench::Lag& cardLag = lag[size_t(i)];
        behind = behind || tvbench::FellBehind(cardLag);
        const std::string card = "card" + std::to_string(i + 1) + "_";
        state.counters[card + "model_behind_ms"] = double(cardLag.worstNs) / 1e6;
        state.counters[card + "taken_before_stop"] = double(beforeStop);
        state.counters[card + "emitted"] = double(lane.emitted);
        state.counters[card + "taken_at_close"] = double(atClose);
        state.counters[card + "accepted"] = double(lane.accepted);
        std::string lines;
        if (logging) {
            uint64_t n = LinesOf(lane.logFile);
            n = n > 0 ? n - 1 : 0; // the header
            QFile::remove(lane.logFile);
            written += n;
            linesDiffer = linesDiffer || n != lane.accepted;
            lines = ", log lines " + std::to_string(n);
        }
        std::fprintf(stderr,
                     "analyser_load: card %d took %llu before the stop and %llu up to its close, emitted %llu, "
                     "accepted %llu, dropped %llu (%llu after its reader's last read)%s; its model at most %.1f ms "
                     "behind its clock, %.1f ms skipped\n",
                     i + 1, (unsigned long long)beforeStop, (unsigned long long)atClose,
                     (unsigned long long)lane.emitted, (unsigned long long)lane.accepted,
                     (unsigned long long)dropped, (unsigned long long)droppedAfter, lines.c_str(),
                     double(cardLag.worstNs) / 1e6, double(cardLag.skippedNs) / 1e6);
        total += lane.emitted;
        droppedAll += dropped;
        lost = lost || lane.emitted < beforeStop || lane.emitted > atClose;
        // With no pause clicks every packet the card sent reached its trace.
        refused = refused || (logging && lane.accepted != lane.emitted);
        overflowed = overflowed || dropped != 0;
        shortOfLoad = shortOfLoad || double(beforeStop + dropped) < 0.98 * double(gRecordsPerCardSecond) * runSeconds;
        longestGap = std::max(longestGap, lane.refreshes.longestGap);
        refreshes += double(lane.refreshes.count);
    }
    ticks = double(kCards) * runSeconds * 1000 / kUpdateRate;

    double load[1] = {0};
    ::getloadavg(load, 1);
    state.counters["packets_per_s"] = double(total) / runSeconds;
    state.counters["dropped_by_cards"] = double(droppedAll);
    if (logging)
        state.counters["log_lines_per_s"] = double(written) / runSeconds;
    state.counters["gui_thread_core_share"] = guiCpu / runSeconds;
    state.counters["readers_cores"] = double(readers.cpuNs) / 1e9 / runSeconds;
    state.counters["reader_switches_per_s"] = double(readers.voluntarySwitches) / runSeconds / std::max(1, readers.threads);
    state.counters["refreshes_per_tick"] = ticks > 0 ? refreshes / ticks : 0; // pauses count as missed ticks
    state.counters["longest_refresh_gap_ms"] = longestGap;
    state.counters["inputs"] = double(receiver.delays.size());
    state.counters["inputs_posted"] = double(posted);
    state.counters["input_delay_p99_ms"] = receiver.percentile(0.99);
    state.counters["input_delay_worst_ms"] = receiver.worst();
    state.counters["stop_all_ms"] = stopMs;
    state.counters["stop_all_inputs"] = double(stopDelays.size());
    state.counters["stop_all_input_delay_worst_ms"] = stopInputWorst;
    state.counters["resident_MiB_at_10s"] = double(memory.atSettle()) / 1024;
    state.counters["resident_MiB_max_after_10s"] = double(memory.max) / 1024;
    state.counters["resident_MiB_growth"] = double(memory.growth()) / 1024;
    state.counters["resident_MiB_end"] = double(residentEnd) / 1024;
    state.counters["seconds"] = runSeconds;
    state.counters["load_average"] = load[0]; // wall times mean little on a machine busy elsewhere
    std::fprintf(stderr,
                 "analyser_load%s: %.0f packets a second over %.1f s; GUI thread %.1f%% of a core, readers %.2f "
                 "cores; refreshes per tick "
                 "%.2f, longest gap %.0f ms; input delay worst %.1f ms (p99 %.1f) of %zu; Stop All %.0f ms, input "
                 "waiting for it %.1f ms at the worst (%zu); resident %.0f MiB at 10 s, %.0f max; load average %.1f "
                 "on %ld cores\n",
                 logging ? " (logging)" : "", double(total) / runSeconds, runSeconds, 100 * guiCpu / runSeconds,
                 double(readers.cpuNs) / 1e9 / runSeconds,
                 ticks > 0 ? refreshes / ticks : 0, longestGap, receiver.worst(), receiver.percentile(0.99),
                 receiver.delays.size(), stopMs, stopInputWorst, stopDelays.size(), double(memory.atSettle()) / 1024,
                 double(memory.max) / 1024, load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    // Where the worst input fell and what held the GUI thread meanwhile, so a stall is found from
    // this output: the stacks sampled once a millisecond while an input waited.
    const double worstAt = run.worst.ms > 0 ? std::chrono::duration<double>(run.worst.stamp - runBegin).count() : 0;
    state.counters["input_delay_worst_at_s"] = worstAt;
    std::fprintf(stderr,
                 "analyser_load%s: the worst input waited %.1f ms from %.3f s of the run on; the GUI thread meanwhile "
                 "(%llu samples in the run): %s\n",
                 logging ? " (logging)" : "", run.worst.ms, worstAt, (unsigned long long)stackSamples,
                 GuiStacks::describe(run.worstStacks).c_str());
    if (!memory.rows.empty()) {
        std::fprintf(stderr, "analyser_load%s: resident memory", logging ? " (logging)" : "");
        for (const auto& [second, kib] : memory.rows)
            std::fprintf(stderr, "%s %d s %.1f MiB", second == kSettleSeconds ? "" : ",", second, double(kib) / 1024);
        std::fprintf(stderr, "; growth %.1f MiB\n", double(memory.growth()) / 1024);
    }

    window.reset();
    delete Vantrix::logObject();
    Vantrix::setLogObject(nullptr);

    // What arrived is judged in every run, the smoke run included.
    Require(!lost, "packets were lost between the cards and the hardware objects");
    Require(!refused, "a trace did not take every packet its card sent");
    Require(!linesDiffer, "a log file's lines differ from its trace's accepted packets");
    if (Smoke())
        return;
    // Only the simulation knows whether it kept its clock: a card's model that fell behind it, or
    // skipped time it had no chance to run, says the machine cannot run the load in real time now.
    // Anything else that went short is the analyser's.
    if (behind) {
        tvbench::NotMeasured("a simulated card's model fell behind its clock: the machine could not run the worst "
                             "case in real time now");
        return;
    }
    tvbench::Goal(!shortOfLoad, "the cards took fewer records than the worst case while the simulation kept its clock");
    tvbench::Goal(!overflowed, "the cards overflowed before their readers' last read: packets lost");
    tvbench::Goal(longestGap <= kRefreshGapGoalMs, "a view went more than 150 ms without a refresh");
    tvbench::Goal(receiver.worst() < kInputDelayGoalMs, "input waited 50 ms or more while the cards ran");
    tvbench::Goal(stopMs < kStopAllCeilingMs, "Stop All took 250 ms or more up to its post-stop");
    tvbench::Goal(memory.growth() < 32 * 1024, "resident memory grew by 32 MiB or more after the first 10 s");
}

// One card at the demo's traffic with many traces, as a user who added them meets it: the window of
// 1280 x 1024 opens the docks it has room for and starts the others closed. A probe posts key
// presses into the trace views shown and clicks on the tree, measuring and through the stop. What
// each trace takes is checked: every trace holds the card's last records. The goals are those of a
// user's check: with 300 traces input waits below 250 ms and Stop All ends within 1 s; with 1,000
// below 1.5 s and within 10 s.
constexpr int kManyTracesSeconds = 20;

void RunManyTraces(benchmark::State& state)
{
    const int traces = Smoke() ? 4 : int(state.range(0));
    const double inputGoalMs = traces <= 300 ? 250 : 1500;
    const double stopGoalMs = traces <= 300 ? 1000 : 10000;
    QApplication& app = Application();
    std::unique_ptr<VantrixV2> window = Vantrix::startUp(app);
    window->resize(1280, 1024);
    ConfigurationTreeModel& model = window->model();
    const QString identifier = QString("Tarvic PMCII %1").arg(kDemoSerial);
    ConfigurationTreeItemHardware* card = model.createHardware(model.getHardwareFactoryNames().value(0), identifier);
    Require(card != nullptr, "the demo card could not be configured");
    std::vector<iLedgero::LedgeroIF*> traceObjects;
    for (int i = 0; i < traces; ++i) {
        ConfigurationTreeItemTrace* trace = model.createTrace(model.getTraceFactoryNames().value(0), QString(), card);
        Require(trace != nullptr, "a trace could not be made");
        traceObjects.push_back(trace->getObject());
    }
    iVantrixHardware::VantrixHardwareIF* hardware = card->getObject();
    window->show();
    QApplication::processEvents();

    // What the card's object emitted, the card's overflow records among it, and the records they
    // say the card lost.
    uint64_t emitted = 0, overflows = 0, markedLost = 0;
    QObject::connect(hardware, &iVantrixHardware::VantrixHardwareIF::newPackets, [&](const PacketRun& run) {
        using namespace packetrecord;
        emitted += uint64_t(run.size());
        for (const TarvicPacket& record : run) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
            if (Load<uint32_t>(bytes, kType) == tvPacketTypeError && Load<uint32_t>(bytes, Error::Type) == Error::Overflow) {
                ++overflows;
                markedLost += Load<uint32_t>(bytes, Error::LostRecords);
            }
        }
    });
    int warnings = 0;
    QString firstWarning;
    QObject::connect(&model, &ConfigurationTreeModel::logMessage,
                     [&](const QString& source, const QString& text, int type) {
                         if (type < 2)
                             return;
                         if (warnings++ == 0)
                             firstWarning = source + ": " + text;
                     });

    InputDelays receiver;
    std::vector<QWidget*> keyTargets;
    std::vector<ClickTarget> clicks;
    ClickTheTree(model, receiver, clicks);
    int shown = 0;
    for (iLedgero::LedgeroIF* trace : traceObjects) {
        auto* dock = window->findChild<DockWidget*>(trace->getName());
        if (dock == nullptr || !dock->isVisible())
            continue;
        auto* view = dock->findChild<QTreeView*>("treeView_Trace");
        Require(view != nullptr, "a trace widget lacks its view");
        keyTargets.push_back(view);
        receiver.watch(view);
        ++shown;
    }
    Require(!keyTargets.empty(), "no trace is shown");

    const int cardIndex = kCards; // the fifth card of the description
    const RecordCounts before = tvbench::SimPciRecordCounts(cardIndex);
    RecordCounts atStop{}, atLastRead{}, after{};
    QObject::connect(&model, &ConfigurationTreeModel::sigMonitoringStop,
                     [&] { atLastRead = tvbench::SimPciRecordCounts(cardIndex); });
    const int seconds = Smoke() ? 2 : kManyTracesSeconds;
    double runSeconds = 0, guiCpu = 0, stopMs = 0;
    RunInput run;
    Clock::time_point begin, stopAt;
    uint64_t emittedAtStop = 0;
    for (auto _ : state) {
        const tvbench::BusyLoops busy(gBusyLoops); // from the start until after the stop
        tvbench::MainWindowAction(*window, "Start All Measurments")->trigger();
        begin = Clock::now();
        const double cpuBegin = ThreadCpuSeconds();
        Probe probe(keyTargets, clicks);
        GuiStacks stacks([&] { return InputWaiting(probe, receiver); });
        receiver.onWorse = [&](const InputDelays::Worst& worst) { stacks.keep(worst.stamp, worst.delivered); };
        QTimer::singleShot(seconds * 1000, &app, [&] {
            runSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
            guiCpu = ThreadCpuSeconds() - cpuBegin;
            run.take(receiver, stacks);
            emittedAtStop = emitted;
            atStop = tvbench::SimPciRecordCounts(cardIndex);
            stopAt = Clock::now();
            tvbench::MainWindowAction(*window, "Stop All Measurments")->trigger();
        });
        RunUntilAfterTheStop(model, stopAt, stopMs);
    }
    after = tvbench::SimPciRecordCounts(cardIndex);
    const std::vector<double> stopDelays = std::move(receiver.delays);
    const double stopInputWorst = stopDelays.empty() ? 0 : *std::max_element(stopDelays.begin(), stopDelays.end());
    receiver.delays = run.delays;

    // Every trace holds the card's last records: as many as came, up to its table's 10,000.
    constexpr uint64_t kContinuousRows = 10'000; // what a continuous table keeps
    const auto kept = int(std::min(emitted, kContinuousRows));
    int short_ = 0;
    for (iLedgero::LedgeroIF* trace : traceObjects) {
        auto* dock = window->findChild<DockWidget*>(trace->getName());
        auto* mode = dock ? dock->findChild<QComboBox*>("comboBox_Mode") : nullptr;
        Require(mode != nullptr, "a trace widget lacks its mode selector");
        mode->setCurrentIndex(1); // the continuous table, every record kept since the stop
        auto* view = dock->findChild<QTreeView*>("treeView_Trace");
        short_ += view->model()->rowCount() == kept ? 0 : 1;
    }
    // What the card made: the records it took (its overflow records among them) and those it
    // dropped, before the stop and up to its close. What the traces were told of: every record
    // emitted, and every record an overflow record says the card dropped. It lies between the two,
    // or records were lost unseen.
    const uint64_t madeBeforeStop = atStop.accepted + atStop.dropped - before.accepted - before.dropped;
    const uint64_t madeAtClose = after.accepted + after.dropped - before.accepted - before.dropped;
    const uint64_t told = emitted + markedLost;
    const uint64_t dropped = atLastRead.dropped - before.dropped;
    const bool lost = told < madeBeforeStop || told > madeAtClose;
    const double load = [] {
        double l[1] = {0};
        ::getloadavg(l, 1);
        return l[0];
    }();
    state.counters["traces"] = traces;
    state.counters["busy_loops"] = gBusyLoops;
    state.counters["traces_shown"] = shown;
    state.counters["made_by_the_card_before_the_stop"] = double(madeBeforeStop);
    state.counters["overflow_records"] = double(overflows);
    state.counters["lost_as_the_overflow_records_say"] = double(markedLost);
    state.counters["records_per_s"] = double(emittedAtStop) / runSeconds;
    state.counters["deliveries_per_s"] = double(emittedAtStop) * traces / runSeconds;
    state.counters["dropped_by_card"] = double(dropped);
    state.counters["warnings"] = warnings;
    state.counters["gui_thread_core_share"] = guiCpu / runSeconds;
    state.counters["input_delay_worst_ms"] = receiver.worst();
    state.counters["input_delay_p99_ms"] = receiver.percentile(0.99);
    state.counters["stop_all_ms"] = stopMs;
    state.counters["stop_all_input_delay_worst_ms"] = stopInputWorst;
    state.counters["resident_MiB_end"] = double(ResidentKiB()) / 1024;
    state.counters["load_average"] = load;
    const double worstAt = run.worst.ms > 0 ? std::chrono::duration<double>(run.worst.stamp - begin).count() : 0;
    state.counters["input_delay_worst_at_s"] = worstAt;
    std::fprintf(stderr,
                 "analyser_load (%d traces, %d shown): %.0f records a second over %.1f s (%.0f deliveries to the "
                 "traces), %llu dropped by the card, %d warnings; GUI thread %.1f%% of a core; input delay worst "
                 "%.1f ms (p99 %.1f) of %zu; Stop All %.0f ms up to its post-stop, input waiting meanwhile %.1f ms "
                 "at the worst (%zu); load average %.1f, %d busy loops beside\n",
                 traces, shown, double(emittedAtStop) / runSeconds, runSeconds,
                 double(emittedAtStop) * traces / runSeconds, (unsigned long long)dropped, warnings,
                 100 * guiCpu / runSeconds, receiver.worst(), receiver.percentile(0.99), receiver.delays.size(), stopMs,
                 stopInputWorst, stopDelays.size(), load, gBusyLoops);
    if (warnings > 0)
        std::fprintf(stderr, "analyser_load (%d traces): the first warning: %s\n", traces, qPrintable(firstWarning));
    std::fprintf(stderr,
                 "analyser_load (%d traces): the worst input waited %.1f ms from %.3f s of the run on; the GUI thread "
                 "meanwhile: %s\n",
                 traces, run.worst.ms, worstAt, GuiStacks::describe(run.worstStacks).c_str());

    window.reset();
    delete Vantrix::logObject();
    Vantrix::setLogObject(nullptr);

    Require(!lost, "records were lost unseen: the traces neither got them nor an overflow record telling of them");
    Require(short_ == 0, "a trace does not hold the card's last records");
    if (Smoke())
        return;
    // A card at its built-in traffic keeps up with 300 traces beside 8 busy loops on the 8-core
    // machine, and with 1,000 beside 4, taking half of the GUI thread at the most.
    const bool keepsUp = (traces <= 300 && gBusyLoops <= 8) || (traces <= 1000 && gBusyLoops <= 4);
    tvbench::Goal(dropped == 0 || !keepsUp, "the card overflowed: packets lost");
    tvbench::Goal(traces > 1000 || guiCpu / runSeconds <= 0.5, "the GUI thread was busy more than half the time");
    tvbench::Goal(receiver.worst() < inputGoalMs, traces <= 300 ? "input waited 250 ms or more while the card ran"
                                                                 : "input waited 1.5 s or more while the card ran");
    tvbench::Goal(stopInputWorst < inputGoalMs, traces <= 300 ? "input waited 250 ms or more during Stop All"
                                                               : "input waited 1.5 s or more during Stop All");
    tvbench::Goal(stopMs < stopGoalMs, traces <= 300 ? "Stop All took 1 s or more up to its post-stop"
                                                      : "Stop All took 10 s or more up to its post-stop");
}

void BM_ManyTracesLoad(benchmark::State& state)
{
    RunManyTraces(state);
}
BENCHMARK(BM_ManyTracesLoad)->Arg(300)->Arg(1'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AnalyserLoad(benchmark::State& state)
{
    RunAnalyser(state, false);
}
BENCHMARK(BM_AnalyserLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AnalyserLoggingLoad(benchmark::State& state)
{
    RunAnalyser(state, true);
}
BENCHMARK(BM_AnalyserLoggingLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_MemcpyOfTheRecords(benchmark::State& state)
{
    tvbench::MemcpyOfRecords(state, gRecordsPerCardSecond ? gRecordsPerCardSecond * kCards : 1'000'000,
                             TarvicPacket::kSize);
}
BENCHMARK(BM_MemcpyOfTheRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The program's configuration and the traces' log files in the run's own folder.
    ::setenv("XDG_CONFIG_HOME", std::getenv("XDG_STATE_HOME"), 1);
    gBusyLoops = tvbench::TakeBusyLoops(argc, argv);
    // A screen that holds the window of 1280 x 1024: on a smaller one the traces' docks beside
    // the card's find no room and start closed.
    qtbench::UseOffscreenScreen(1600, 1200);
    return qtbench::RunOffscreen(argc, argv, &gSeconds);
}
