// The analyser's main window under the worst case, offscreen: four simulated PCI-family cards
// (PMC II: two FlexRay, four CAN controllers) with a payload-free frame in every static slot of
// both channels of every FlexRay controller and every CAN bus at 1 Mbit/s with empty frames back
// to back (about 1.2 million packets a second in all), one trace per card (two stacked, two
// continuous) refreshing every 100 ms, Start All for 60 s (--long: 10 minutes, --seconds N), then
// Stop All; everything as the program builds it (start-up, plug-ins through the plug-in manager,
// the configuration tree, its docks), the driver and the cards in this process on the real clock.
// A probe thread posts clicks on the configuration tree and on the traces' pause buttons and key
// presses into the trace views at random moments, stamped on a steady clock; the receivers record
// how long each waited.
//
// Goals, checked at the end: no packet lost (per card, the records its simulation handed to its
// DMA equal the packets its hardware object emitted, and each trace accepted every one of them
// while it was not paused; the card dropped none; the last packets before Stop included); each
// view refreshes once per 100 ms tick and never after a gap above 150 ms; input waits below 50 ms
// at the worst; resident memory flat after the first 10 s (growth below 32 MiB in the long run);
// the GUI thread's share of a core reported. BM_AnalyserLoggingLoad runs the same with every trace
// writing its log file and no pause clicks: none lost, each file's lines equal its trace's
// accepted packets, its rate reported.
//
// Baselines in the same run: BM_SimulationAlone (one card's model producing a second of the same
// traffic: what the simulation itself costs, per card) and BM_MemcpyOfTheRecords (a memcpy of the
// four cards' second as 304-byte records). A machine on which the simulation cannot produce the
// full load in real time makes the run fail with that reason.
//
// The smoke run (TV_BENCH_SMOKE set) takes two seconds of a light load, which a sanitized build
// keeps up with; only the checks of what arrived hold there, but for packets lost before the
// hardware objects, which it reports.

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
#include "bench/InputProbeSupport.h"
#include "bench/BenchSmoke.h"
#include "bench/QtBenchSupport.h"
#include "interfaces/DiarexIF.h"
#include "interfaces/LedgeroIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "packet/TarvicPacket.h"

#include <QApplication>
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
using tvbench::Smoke;
using tvbench::Require;

constexpr int kCards = 4;
constexpr uint32_t kCan = tvbench::kPmcCan;
constexpr int kUpdateRate = 100; // ms
constexpr double kRefreshGapGoalMs = 150;
constexpr double kInputDelayGoalMs = 50;
constexpr int kSettleSeconds = 10;

int gSeconds = 60;

// Before the first card opens: the four cards hosted in this process on the real clock.
const tvbench::SimulatedHardware gHardware("analyser-load", tvbench::PmcCards(kCards));

// Records a second of one card's bus time produces, measured by BM_SimulationAlone.
uint64_t gRecordsPerCardSecond = 0;

void BM_SimulationAlone(benchmark::State& state)
{
    gRecordsPerCardSecond = tvbench::SimulationAlone(state, tvbench::PmcCard(0), kCan, kCards);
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

void RunAnalyser(benchmark::State& state, bool logging)
{
    QApplication& app = Application();
    std::unique_ptr<VantrixV2> window = Vantrix::startUp(app);
    window->resize(1280, 1024);
    ConfigurationTreeModel& model = window->model();
    const QStringList hardwareFactories = model.getHardwareFactoryNames();
    const QStringList traceFactories = model.getTraceFactoryNames();
    Require(hardwareFactories.size() == 1 && !traceFactories.isEmpty(), "the plug-ins were not found");

    // The cards in card id order are the cards of the description in its order.
    QStringList identifiers;
    const QModelIndex available = model.indexOf(model.getAvailableHardwareGroup());
    for (int row = 0; row < model.rowCount(available); ++row)
        identifiers.append(model.index(row, 0, available).data().toString());
    Require(identifiers.size() == kCards, "not four cards listed");

    std::array<Lane, kCards> lanes;
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    for (int i = 0; i < kCards; ++i) {
        Lane& lane = lanes[size_t(i)];
        ConfigurationTreeItemHardware* item = model.createHardware(hardwareFactories.first(), identifiers[i]);
        Require(item != nullptr, "a card could not be configured");
        ConfigurationTreeItemTrace* traceItem = model.createTrace(traceFactories.first(), QString(), item);
        Require(traceItem != nullptr, "a trace could not be made");
        lane.hardware = item->getObject();
        lane.trace = traceItem->getObject();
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
            if (raw->measuring && !raw->pause->isChecked())
                ++raw->accepted;
        });
        QObject::connect(lane.view->model(), &QAbstractItemModel::layoutChanged, [raw] {
            if (raw->measuring && !raw->pause->isChecked())
                raw->refreshes.seen();
        });
        QObject::connect(lane.pause, &QPushButton::toggled, [raw] { raw->refreshes.restart(); });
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
    auto* tree = static_cast<HardwareListWidget*>(model.getWidget(nullptr))->findChild<QTreeView*>();
    receiver.watch(tree->viewport());
    for (int row = 0; row < 5; ++row)
        clicks.push_back({tree->viewport(), QPointF(tree->visualRect(model.index(row, 0)).center())});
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
    std::array<RecordCounts, kCards> before{};
    for (int i = 0; i < kCards; ++i)
        before[size_t(i)] = tvbench::SimPciRecordCounts(i);
    const int seconds = Smoke() ? 2 : gSeconds;
    double wall = 0, guiCpu = 0, stopMs = 0;
    long residentAtSettle = 0, residentMax = 0, residentEnd = 0;
    uint64_t posted = 0;
    for (auto _ : state) {
        tvbench::MainWindowAction(*window, "Start All Measurments")->trigger();
        const Clock::time_point begin = Clock::now();
        const double cpuBegin = ThreadCpuSeconds();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (Clock::now() - begin < std::chrono::seconds(kSettleSeconds))
                return;
            const long resident = ResidentKiB();
            if (residentAtSettle == 0)
                residentAtSettle = resident;
            residentMax = std::max(residentMax, resident);
        });
        sampler.start(1000);
        {
            Probe probe(keyTargets, clicks);
            QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
            QApplication::exec();
            posted = probe.posted();
        }
        sampler.stop();
        const Clock::time_point stopAt = Clock::now();
        tvbench::MainWindowAction(*window, "Stop All Measurments")->trigger();
        stopMs = Milliseconds(Clock::now() - stopAt);
        wall = std::chrono::duration<double>(Clock::now() - begin).count();
        guiCpu = ThreadCpuSeconds() - cpuBegin;
        residentEnd = ResidentKiB();
        QApplication::processEvents(); // input posted while the loop was ending
    }

    bool lost = false, overflowed = false, shortOfLoad = false, refused = false, linesDiffer = false;
    uint64_t total = 0, written = 0;
    double longestGap = 0, ticks = 0, refreshes = 0;
    for (int i = 0; i < kCards; ++i) {
        Lane& lane = lanes[size_t(i)];
        const RecordCounts after = tvbench::SimPciRecordCounts(i);
        const uint64_t produced = after.accepted - before[size_t(i)].accepted;
        const uint64_t dropped = after.dropped - before[size_t(i)].dropped;
        const std::string card = "card" + std::to_string(i + 1) + "_";
        state.counters[card + "sent"] = double(produced);
        state.counters[card + "accepted"] = double(lane.accepted);
        uint64_t lines = 0;
        if (logging) {
            lines = LinesOf(lane.logFile);
            lines = lines > 0 ? lines - 1 : 0; // the header
            QFile::remove(lane.logFile);
            written += lines;
            linesDiffer = linesDiffer || lines != lane.accepted;
        }
        std::fprintf(stderr, "analyser_load: card %d sent %llu, emitted %llu, accepted %llu, dropped %llu%s%llu\n", i + 1,
                     (unsigned long long)produced, (unsigned long long)lane.emitted, (unsigned long long)lane.accepted,
                     (unsigned long long)dropped, logging ? ", log lines " : "", (unsigned long long)lines);
        total += lane.emitted;
        lost = lost || lane.emitted != produced;
        // With no pause clicks every packet the card sent reached its trace.
        refused = refused || (logging && lane.accepted != lane.emitted);
        overflowed = overflowed || dropped != 0;
        shortOfLoad = shortOfLoad || double(produced + dropped) < 0.98 * double(gRecordsPerCardSecond) * (wall - stopMs / 1000);
        longestGap = std::max(longestGap, lane.refreshes.longestGap);
        refreshes += double(lane.refreshes.count);
    }
    ticks = double(kCards) * (wall - stopMs / 1000) * 1000 / kUpdateRate;

    double load[1] = {0};
    ::getloadavg(load, 1);
    state.counters["packets_per_s"] = double(total) / wall;
    if (logging)
        state.counters["log_lines_per_s"] = double(written) / wall;
    state.counters["gui_thread_core_share"] = guiCpu / wall;
    state.counters["refreshes_per_tick"] = ticks > 0 ? refreshes / ticks : 0; // pauses count as missed ticks
    state.counters["longest_refresh_gap_ms"] = longestGap;
    state.counters["inputs"] = double(receiver.delays.size());
    state.counters["inputs_posted"] = double(posted);
    state.counters["input_delay_p99_ms"] = receiver.percentile(0.99);
    state.counters["input_delay_worst_ms"] = receiver.worst();
    state.counters["stop_all_ms"] = stopMs;
    state.counters["resident_MiB_at_10s"] = double(residentAtSettle) / 1024;
    state.counters["resident_MiB_max_after_10s"] = double(residentMax) / 1024;
    state.counters["resident_MiB_end"] = double(residentEnd) / 1024;
    state.counters["seconds"] = wall;
    state.counters["load_average"] = load[0]; // wall times mean little on a machine busy elsewhere
    std::fprintf(stderr,
                 "analyser_load%s: %.0f packets a second over %.1f s; GUI thread %.1f%% of a core; refreshes per tick "
                 "%.2f, longest gap %.0f ms; input delay worst %.1f ms (p99 %.1f) of %zu; Stop All %.0f ms; resident "
                 "%.0f MiB at 10 s, %.0f max; load average %.1f on %ld cores\n",
                 logging ? " (logging)" : "", double(total) / wall, wall, 100 * guiCpu / wall,
                 ticks > 0 ? refreshes / ticks : 0, longestGap, receiver.worst(), receiver.percentile(0.99),
                 receiver.delays.size(), stopMs, double(residentAtSettle) / 1024, double(residentMax) / 1024, load[0],
                 ::sysconf(_SC_NPROCESSORS_ONLN));

    window.reset();
    delete Vantrix::logObject();
    Vantrix::setLogObject(nullptr);

    Require(!overflowed, "the simulated cards overflowed: the packets of the worst case did not all leave the cards");
    Require(!shortOfLoad, "the simulation could not produce the worst case in real time on this machine now; "
                          "the run says nothing");
    // The counts start before Start All, but the monitoring start's reset of the receive ring drops
    // what the controllers received before it: about a hundred records of each card (see the
    // README's open points). The smoke run reports them and checks the rest of what arrived.
    if (lost && Smoke())
        std::fprintf(stderr, "analyser_load: packets were lost between the cards and the hardware objects\n");
    else
        Require(!lost, "packets were lost between the cards and the hardware objects");
    Require(!refused, "a trace did not take every packet its card sent");
    Require(!linesDiffer, "a log file's lines differ from its trace's accepted packets");
    if (!Smoke()) {
        Require(longestGap <= kRefreshGapGoalMs, "a view went more than 150 ms without a refresh");
        Require(receiver.worst() < kInputDelayGoalMs, "input waited 50 ms or more");
        if (gSeconds >= 600)
            Require(residentMax - residentAtSettle < 32 * 1024, "resident memory grew by 32 MiB or more after 10 s");
    }
}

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
    return qtbench::RunOffscreen(argc, argv, &gSeconds);
}
