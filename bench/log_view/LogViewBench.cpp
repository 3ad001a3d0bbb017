// The log view under a steady stream of messages, as a busy analyser sends them: 1,000 messages
// per second of mixed kinds and sources into a Diarex that already lists its 1000 messages (so
// every message also drops the oldest), its widget shown offscreen at a dock's size, following
// the newest row; the event loop runs, so the view lays out and paints as it would on screen.
// Reported: the GUI thread's CPU time per message, everything included.
//
// Goal: below 0.2 ms per message; a missed goal fails the program at its end
// (bench/BenchVerdict.h). Beside it in the same run, at the same pace: the model without a
// widget, and the feeding timer alone.
#include "bench/BenchSmoke.h"
#include "bench/QtBenchSupport.h"
#include "plugins/diarex/Diarex.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

constexpr int kMessagesPerSecond = 1000;
const int kMilliseconds = int(tvbench::SpanMs(5000));

double ThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

const char* const kSources[] = {"HardwareList", "Vorudar II 10042", "Vorudar II 10042-FlexRay-1", "TxBuffer",
                                "Tarvic Plugin"};

void Message(Diarex& log, int n)
{
    log.logMessage(QString::fromLatin1(kSources[n % 5]), QStringLiteral("Message number %1 of a busy measurement").arg(n),
                   n % 7 == 0 ? Diarex::Error : n % 3 == 0 ? Diarex::Warning : Diarex::Information);
}

enum class Setup { Shown, ModelOnly, TimerOnly };

// Runs the event loop for kMilliseconds while a timer sends what is due at 1,000 messages per second.
void Run(benchmark::State& state, Setup setup)
{
    QApplication& app = qtbench::Application();
    Diarex log;
    std::unique_ptr<QWidget> dock;
    if (setup == Setup::Shown) {
        dock = std::make_unique<QWidget>();
        dock->resize(900, 250);
        log.getWidget(dock.get())->resize(900, 250);
        dock->show();
    }
    for (int i = 0; i < Diarex::kMaxMessages; ++i)
        Message(log, i);
    app.processEvents();

    int sent = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        QTimer feed;
        feed.setTimerType(Qt::PreciseTimer);
        feed.setInterval(1);
        QObject::connect(&feed, &QTimer::timeout, [&] {
            const qint64 due = clock.elapsed() * kMessagesPerSecond / 1000;
            while (sent < due) {
                if (setup != Setup::TimerOnly)
                    Message(log, Diarex::kMaxMessages + sent);
                ++sent;
            }
            if (clock.elapsed() >= kMilliseconds)
                app.quit();
        });
        const double start = ThreadSeconds();
        clock.start();
        feed.start();
        app.exec();
        const double seconds = ThreadSeconds() - start;
        state.SetIterationTime(seconds);
        state.counters["messages"] = sent;
        state.counters["ms_per_message"] = seconds * 1000 / sent;
        state.counters["gui_cpu_share"] = seconds / (clock.elapsed() / 1000.0);
    }
    tvbench::Require(setup == Setup::TimerOnly || log.rowCount() == Diarex::kMaxMessages,
                     "the log does not hold 1000 messages");
    if (setup == Setup::Shown)
        tvbench::Goal(state.counters["ms_per_message"] < 0.2, "the shown log view took 0.2 ms a message or more");
}

void BM_LogViewShown(benchmark::State& state)
{
    Run(state, Setup::Shown);
}
BENCHMARK(BM_LogViewShown)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ModelWithoutWidget(benchmark::State& state)
{
    Run(state, Setup::ModelOnly);
}
BENCHMARK(BM_ModelWithoutWidget)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FeedingTimerAlone(benchmark::State& state)
{
    Run(state, Setup::TimerOnly);
}
BENCHMARK(BM_FeedingTimerAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return qtbench::RunOffscreen(argc, argv);
}
