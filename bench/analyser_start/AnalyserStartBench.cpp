// The analyser's start on one simulated PMC II card (driver and card in this process) with many
// traces, offscreen, as the program builds it (Vantrix::startUp: the configuration file read, the
// plug-ins, the tree, a dock for the card and for each trace), timed from the call to the end of
// the event loop's first pass after the window is shown:
// - BM_StartFromAWrittenFile: 1,000 traces named in a file, as a user or a script writes one (each
//   trace a "Trace" element with its factory and name, nothing else);
// - BM_StartFromTheSavedFile: the same start again from the file the first one saved when it
//   ended (the window's place and layout, the card's and every trace's settings).
// - BM_StartFromALayoutWithEveryDockOpen: the same start from that file with every dock open in its
//   layout, as a start on a screen many times as high saves it, or a build that opened every dock.
// - BM_FileLoadIntoTheShownWindow: File > Load of the written file into the window of a start on
//   the card alone, shown, from the action to the end of the event loop's first pass after it.
// Goal for each: the window (the load) within 5 s, and no taller than the screen's room. The
// resident memory added by then, the docks left open and the window's height beside the screen's
// room are reported.
// - BM_StartFromAWrittenFileOfTenThousandTraces: the first start with 10,000 traces named in a
//   written file, saved at its end as the program's quit saves it (every trace with its settings:
//   some 15 MB, within the bounds of a configuration file). Goal: the window within 10 s, no
//   taller than the screen.
// - BM_StartFromTheSavedFileOfTenThousandTraces: the same start again from the file the first one
//   saved; the size of the file and the resident memory the start added are reported. Goal: the
//   window within 10 s.
//
// Baselines in the same run: BM_StartWithTheCardAlone (the same card without a trace: what a
// start costs before its traces), BM_BareDocks (a bare main window given 1,000 docks, each
// holding a tree view, all but the first seven closed: what Qt's docks cost without any of the
// analyser's code) and BM_BareEmptyDocks (10,000 docks without a widget, all but the first seven
// closed, added as cheaply as Qt takes them: what the docks of the 10,000 traces cost Qt, whose
// traces make their widgets only when their dock opens).
//
// The smoke run (TV_BENCH_SMOKE set) makes 50 traces (100 for the ten thousand) and judges no
// time.

// The simulation's headers come before Qt's, whose keyword macros ("slots") they do not expect.
#include "bench/AnalyserSupport.h"
#include "bench/SimCardSupport.h"

#include "appservices/Configuration.h"
#include "apps/vantrix/DockWidget.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "bench/BenchSmoke.h"
#include "bench/InputProbeSupport.h"
#include "bench/QtBenchSupport.h"
#include "interfaces/DiarexIF.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QScreen>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace qtbench;
using tvbench::Require;
using tvbench::Smoke;

constexpr uint32_t kSerial = 990001;
constexpr double kWindowGoalSeconds = 5;
constexpr double kManyTracesGoalSeconds = 10;
constexpr int kOpenBareDocks = 7;

const int kTraces = Smoke() ? 50 : 1000;
const int kManyTraces = Smoke() ? 100 : 10000;

// Before the first card opens: the card hosted in this process.
const tvbench::SimulatedHardware gHardware("analyser-start", tvbench::PmcCards(1, kSerial));

// The names a configuration file gives the card and its traces, as the plug-ins list them.
struct Names {
    QString hardwareFactory;
    QString card;
    QString traceFactory;
};

void EndWindow(std::unique_ptr<VantrixV2>& window)
{
    window.reset();
    delete Vantrix::logObject();
    Vantrix::setLogObject(nullptr);
}

// The program's default file, as the start reads it.
QString DefaultFile()
{
    Configuration::Instance()->setConfigName(QStringLiteral("VantrixV2"));
    return Configuration::Instance()->getFilePath();
}

void WriteDefaultFile(const QByteArray& text)
{
    const QString path = DefaultFile();
    Require(QDir().mkpath(QFileInfo(path).path()), "the configuration folder could not be made");
    QFile file(path);
    Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size(),
            "the configuration file could not be written");
}

// A start on no file, which lists the card and the trace plug-in.
Names ListNames()
{
    QFile::remove(DefaultFile());
    std::unique_ptr<VantrixV2> window = Vantrix::startUp(Application());
    ConfigurationTreeModel& model = window->model();
    const QModelIndex available = model.indexOf(model.getAvailableHardwareGroup());
    Require(model.getHardwareFactoryNames().size() == 1 && !model.getTraceFactoryNames().isEmpty()
                && model.rowCount(available) == 1,
            "the plug-ins or the card were not found");
    Names names{model.getHardwareFactoryNames().first(), model.index(0, 0, available).data().toString(),
                model.getTraceFactoryNames().first()};
    EndWindow(window);
    return names;
}

const Names& TheNames()
{
    static const Names names = ListNames();
    return names;
}

QByteArray WrittenFile(int traces)
{
    const Names& names = TheNames();
    QString text = QString("<VantrixV2_config_file>\n <VantrixMainWin>\n  <ConfigurationModel>\n"
                           "   <HardwareConfigurations>\n    <Hardware factory=\"%1\" name=\"%2\">\n")
                       .arg(names.hardwareFactory, names.card);
    for (int i = 1; i <= traces; ++i)
        text += QString("     <Trace factory=\"%1\" name=\"Trace %2\"/>\n").arg(names.traceFactory).arg(i);
    text += "    </Hardware>\n   </HardwareConfigurations>\n  </ConfigurationModel>\n </VantrixMainWin>\n"
            "</VantrixV2_config_file>\n";
    return text.toUtf8();
}

// What a start on the default file as it is took: the seconds to the end of the first pass after
// the window is shown, the resident memory it added by then (the starts share one process) and the
// docks open.
struct Start {
    double seconds = 0;
    double addedMiB = 0;
    int openDocks = 0;
    int windowHeight = 0;
    int roomHeight = 0;
};

// The docks open and the window's height beside its screen's room, as a start or load left them.
void Measure(Start& result, VantrixV2& window, int traces)
{
    const QList<DockWidget*> docks = window.findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly);
    Require(docks.size() == traces + 1, "the window does not hold the card and every trace");
    for (const DockWidget* dock : docks)
        result.openDocks += dock->isHidden() ? 0 : 1;
    result.windowHeight = window.frameGeometry().height();
    result.roomHeight = window.screen()->availableGeometry().height();
}

// Starts the analyser on the default file, checks the window holds the card and `traces` trace
// docks, and saves the configuration at the end as the program does (unless `save` is false).
Start StartAndSave(int traces, bool save = true)
{
    Start result;
    const long residentBefore = ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<VantrixV2> window = Vantrix::startUp(Application());
    QApplication::processEvents();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.addedMiB = double(ResidentKiB() - residentBefore) / 1024;
    Require(window->isVisible(), "the window was not shown");
    Measure(result, *window, traces);
    if (save)
        Require(!Configuration::Instance()->save(QStringLiteral("default")).isEmpty(),
                "the configuration was not saved");
    EndWindow(window);
    return result;
}

// `what` names the window for the goals; a baseline has none.
void Report(benchmark::State& state, const Start& start, const char* what = nullptr,
            double goalSeconds = kWindowGoalSeconds)
{
    state.SetIterationTime(start.seconds);
    state.counters["added_resident_MiB"] = start.addedMiB;
    state.counters["open_docks"] = start.openDocks;
    state.counters["window_height"] = start.windowHeight;
    state.counters["screen_room_height"] = start.roomHeight;
    if (!what)
        return;
    tvbench::Goal(start.seconds < goalSeconds,
                  (std::string(what) + " took " + std::to_string(int(goalSeconds)) + " s or more").c_str());
    tvbench::Goal(start.windowHeight <= start.roomHeight,
                  (std::string(what) + ": the window grew taller than the screen").c_str());
}

// The default file saved by a start on the written file of kTraces traces.
bool gSaved = false;

void BM_StartFromAWrittenFile(benchmark::State& state)
{
    WriteDefaultFile(WrittenFile(kTraces));
    for (auto _ : state) {
        const Start start = StartAndSave(kTraces);
        gSaved = true;
        Report(state, start, "the window of a written file of many traces");
    }
}
BENCHMARK(BM_StartFromAWrittenFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void SaveIfNotSaved()
{
    if (!gSaved) {
        WriteDefaultFile(WrittenFile(kTraces));
        StartAndSave(kTraces);
        gSaved = true;
    }
}

void BM_StartFromTheSavedFile(benchmark::State& state)
{
    SaveIfNotSaved();
    for (auto _ : state)
        Report(state, StartAndSave(kTraces), "the window of a saved file of many traces");
}
BENCHMARK(BM_StartFromTheSavedFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_StartFromALayoutWithEveryDockOpen(benchmark::State& state)
{
    SaveIfNotSaved();
    {
        // Every dock opened past the rule, in the window not shown, so that Qt lays none of them
        // out: its layout saves each as open.
        std::unique_ptr<VantrixV2> window = Vantrix::startUp(Application());
        window->hide();
        for (DockWidget* dock : window->findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly))
            dock->open();
        Require(!Configuration::Instance()->save(QStringLiteral("default")).isEmpty(), "the configuration was not saved");
        EndWindow(window);
    }
    for (auto _ : state)
        Report(state, StartAndSave(kTraces), "the window of a layout with every dock open");
    gSaved = false; // the file saved now has the screen's docks open
}
BENCHMARK(BM_StartFromALayoutWithEveryDockOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_FileLoadIntoTheShownWindow(benchmark::State& state)
{
    const QString file = DefaultFile() + QStringLiteral(".load");
    {
        QFile out(file);
        const QByteArray text = WrittenFile(kTraces);
        Require(out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text) == text.size(),
                "the file to load could not be written");
    }
    for (auto _ : state) {
        WriteDefaultFile(WrittenFile(0));
        std::unique_ptr<VantrixV2> window = Vantrix::startUp(Application());
        window->show();
        QApplication::processEvents();
        window->setOpenChooser([&] { return file; });
        const long residentBefore = ResidentKiB();
        const auto start = std::chrono::steady_clock::now();
        tvbench::MainWindowAction(*window, "&Load...")->trigger();
        QApplication::processEvents();
        Start load;
        load.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        load.addedMiB = double(ResidentKiB() - residentBefore) / 1024;
        Measure(load, *window, kTraces);
        EndWindow(window);
        Report(state, load, "File > Load of a file of many traces");
    }
    QFile::remove(file);
}
BENCHMARK(BM_FileLoadIntoTheShownWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_StartFromAWrittenFileOfTenThousandTraces(benchmark::State& state)
{
    WriteDefaultFile(WrittenFile(kManyTraces));
    gSaved = false;
    for (auto _ : state)
        Report(state, StartAndSave(kManyTraces), "the window of a written file of 10,000 traces",
               kManyTracesGoalSeconds);
}
BENCHMARK(BM_StartFromAWrittenFileOfTenThousandTraces)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_StartFromTheSavedFileOfTenThousandTraces(benchmark::State& state)
{
    WriteDefaultFile(WrittenFile(kManyTraces));
    StartAndSave(kManyTraces);
    const qint64 bytes = QFileInfo(DefaultFile()).size();
    for (auto _ : state) {
        Report(state, StartAndSave(kManyTraces), "the window of a saved file of 10,000 traces",
               kManyTracesGoalSeconds);
        state.counters["file_MB"] = double(bytes) / 1e6;
    }
    gSaved = false;
}
BENCHMARK(BM_StartFromTheSavedFileOfTenThousandTraces)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_StartWithTheCardAlone(benchmark::State& state)
{
    WriteDefaultFile(WrittenFile(0));
    gSaved = false;
    for (auto _ : state)
        Report(state, StartAndSave(0));
}
BENCHMARK(BM_StartWithTheCardAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_BareDocks(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QWidget);
        for (int i = 0; i < kTraces; ++i) {
            auto* dock = new QDockWidget(QString("Trace %1").arg(i + 1), window.get());
            dock->setObjectName(dock->windowTitle());
            dock->setWidget(new QTreeView);
            window->addDockWidget(Qt::RightDockWidgetArea, dock);
            if (i >= kOpenBareDocks)
                dock->hide();
        }
        window->show();
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_BareDocks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_BareEmptyDocks(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QWidget);
        for (int i = 0; i < kManyTraces; ++i) {
            // As cheaply as Qt takes them: titled before they join the window (a dock of a main
            // window told of its title looks for itself among all its docks), closed before they
            // are added, and added with the orientation (the short form looks for a new dock
            // among all the docks there are): as the plain loop of BM_BareDocks, 10,000 took 211 s.
            auto* dock = new QDockWidget(QString("Trace %1").arg(i + 1));
            dock->setObjectName(dock->windowTitle());
            dock->setParent(window.get());
            if (i >= kOpenBareDocks)
                dock->hide();
            window->addDockWidget(Qt::RightDockWidgetArea, dock, Qt::Vertical);
        }
        window->show();
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_BareEmptyDocks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // The program's configuration in the run's own folder.
    ::setenv("XDG_CONFIG_HOME", std::getenv("XDG_STATE_HOME"), 1);
    return qtbench::RunOffscreen(argc, argv);
}
