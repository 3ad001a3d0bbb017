// The transmit buffers of one card at their heaviest, through the analyser's card plug-in: 50
// cyclic CAN buffers at 10 ms on a bus where no other node acknowledges (every frame stays
// pending, so the card's message buffers fill up and every further send finds none free) and 50
// cyclic FlexRay buffers at 10 ms in the static segment of a running cluster; the transmit list
// with its view shown offscreen, the wrapper plug-in, the card API and the simulated PMC II card
// with the driver in this process, on the real clock. Everything of the transmit path runs in the
// GUI thread.
//
// Goals, checked at the end of BM_TransmitLoad:
// - input posted to the view by a probe thread waits below 50 ms at the worst for the GUI thread's
//   work: the GUI thread's CPU time between the post and the input's arrival. The wall-clock wait
//   is reported beside it; on a machine whose cores other programs hold it also counts the time
//   the GUI thread waited for a core (the load average is printed);
// - every FlexRay buffer is configured on the card and sent about once a cycle.
// Reported beside them: the GUI thread's share of a core and the card calls the transmit path
// made, by kind.
//
// Baseline in the same run: BM_SameCallsInAPlainLoop, the same number of card calls of each kind
// made one after another on the same open card: what the calls themselves cost, without timers,
// model or view.
//
// TRANSMIT_LOAD_SECONDS sets the measuring time (default 10 s, 1 s in the smoke run of
// bench/BenchSmoke.h, which judges only what the run did, not how fast).

// The simulation's headers come before Qt's, whose keyword macros ("slots") they do not expect.
#include "bench/BenchSmoke.h"
#include "bench/SimCardSupport.h"
#include "examples/SimulatedBuses.h"

#include "addonry/Addonry.h"
#include "bench/QtBenchSupport.h"
#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/transmit/TransmitBufferFR.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using tvbench::CpuNs;
using tvbench::ProgramDirectory;
using tvbench::Require;
using Clock = std::chrono::steady_clock;

constexpr int kBuffersPerBus = 50;
constexpr int kCycleMs = 10;
constexpr double kInputGoalMs = 50;

double Seconds()
{
    const char* text = std::getenv("TRANSMIT_LOAD_SECONDS");
    const double standard = tvbench::Smoke() ? 1.0 : 10.0;
    const double seconds = text != nullptr ? std::atof(text) : standard;
    return seconds > 0 ? seconds : standard;
}

// A PMC II card whose first FlexRay controller meets the standard cluster, kept running by two
// coldstart nodes in slots 1 and 2, and whose CAN buses have no other node.
const tvbench::SimulatedHardware gHardware(
    "transmit-load",
    R"({"cards":[{"type":9,"serial":"770001","firmwareVersion":"0x00060301","flexray":2,"can":4,)"
    R"("flexrayBuses":[{"frames":[{"id":1,"sync":true,"startup":true},{"id":2,"sync":true,"startup":true}]}],)"
    R"("canBuses":[{"bitrate":500000,"silentNodes":0,"frames":[]}]}]})");

// The card calls of the transmit path, counted, and passed on to the real wrapper.
class CountingMantlet : public FakeMantlet {
public:
    explicit CountingMantlet(iMantlet::MantletIF* real) : real_(real) {}

    tvErrorValue tvbFRResetMessageBuffers(tvHandle handle, uint32_t cc) override
    {
        return real_->tvbFRResetMessageBuffers(handle, cc);
    }
    tvErrorValue tvbFRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId, tvMsgBufCfg cfg) override
    {
        return real_->tvbFRConfigureMessageBuffer(handle, cc, bufferId, cfg);
    }
    tvErrorValue tvbFRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                               uint8_t payloadLength) override
    {
        ++frTransmits;
        return real_->tvbFRTransmit(handle, cc, bufferId, payload, payloadLength);
    }
    tvErrorValue tvbCANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg cfg,
                                        bool flag) override
    {
        const tvErrorValue result = real_->tvbCANSetMessageBuffer(handle, cc, bufferId, cfg, flag);
        ++(result == 0 ? canTaken : canRefused);
        return result;
    }
    QString getErrorText(tvErrorValue error) override { return real_->getErrorText(error); }

    uint64_t frTransmits = 0;
    uint64_t canTaken = 0;
    uint64_t canRefused = 0;

private:
    iMantlet::MantletIF* real_;
};

// The GUI thread's CPU clock, readable from the probe thread.
clockid_t gGuiCpuClock{};

// Key presses the probe thread posts, with the moment each was posted and the GUI thread's CPU
// time then.
class StampedKey : public QKeyEvent {
public:
    StampedKey(int key, const QInputDevice* keyboard)
        : QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard),
          stamp(Clock::now()),
          guiCpuNs(CpuNs(gGuiCpuClock))
    {
    }
    const Clock::time_point stamp;
    const uint64_t guiCpuNs;
};

class Receiver : public QObject {
public:
    std::vector<double> delays;    // ms of wall-clock time
    std::vector<double> guiDelays; // ms of the GUI thread's CPU time

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (const auto* key = dynamic_cast<const StampedKey*>(event)) {
            delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - key->stamp).count());
            guiDelays.push_back(double(CpuNs(CLOCK_THREAD_CPUTIME_ID) - key->guiCpuNs) / 1e6);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Posts key presses to the view at random moments, at its own pace.
class Probe {
public:
    explicit Probe(QWidget* view) : view_(view), keyboard_(QInputDevice::primaryKeyboard())
    {
        Require(pthread_getcpuclockid(pthread_self(), &gGuiCpuClock) == 0, "no CPU clock of the GUI thread");
        thread_ = std::thread([this] {
            std::mt19937 random(31);
            std::uniform_int_distribution<int> pause(5, 40);
            const int keys[] = {Qt::Key_Down, Qt::Key_Up};
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
                QCoreApplication::postEvent(view_, new StampedKey(keys[posted_ % 2], keyboard_));
                ++posted_;
            }
        });
    }
    ~Probe()
    {
        stop_ = true;
        thread_.join();
    }
    uint64_t posted() const { return posted_; }

private:
    QWidget* view_;
    const QInputDevice* keyboard_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> posted_{0};
    std::thread thread_;
};

// The buffers as the configuration file holds them: FlexRay frames 3 to 52 on channel A with the
// static payload of 8 words, CAN identifiers 0x100 to 0x131 with 8 bytes; all cycling every 10 ms.
QString Section()
{
    QString text = "<BufferConfiguration>";
    for (int i = 0; i < kBuffersPerBus; ++i) {
        text += QString(R"(<Buffer Bus="FlexRay" Id="%1" Channel="1" Length="8" TimerEnabled="1" TimerValue="%2")"
                        R"( Data="%3"/>)")
                    .arg(3 + i)
                    .arg(kCycleMs)
                    .arg(QString("%1").arg(i, 4, 16, QChar('0')).repeated(8));
        text += QString(R"(<Buffer Bus="CAN" Id="%1" Length="8" TimerEnabled="1" TimerValue="%2" Data="%3"/>)")
                    .arg(0x100 + i)
                    .arg(kCycleMs)
                    .arg(QString("%1").arg(i, 2, 16, QChar('0')).repeated(8));
    }
    return text + "</BufferConfiguration>";
}

iMantlet::MantletIF* gRealMantlet = nullptr;
tvHandle gHandle = nullptr;
// The card calls of the load run, for the baseline.
uint64_t gFrCalls = 0;
uint64_t gCanCalls = 0;
double gRunSeconds = 0;

void BM_TransmitLoad(benchmark::State& state)
{
    QApplication* application = &qtbench::Application();
    Addonry::getInstance()->setPluginPath(
        {QDir(QString::fromStdString(ProgramDirectory() + "/../lib/tarvic/plugins"))});
    Require(PluginFactory::instance()->init(), "the plug-in could not bind the wrapper and the calculator");
    gRealMantlet = gMantlet;

    iMantlet::CardMap cards;
    Require(gRealMantlet->getEnumTarvics(cards) == 0 && cards.size() == 1, "not one card listed");
    Require(gRealMantlet->tvbOpen(&gHandle, cards.firstKey()) == 0, "the card did not open");
    // What the controller objects do at pre-start: the cluster's configuration, the CAN bit timing.
    Require(gRealMantlet->tvbFRSetCcConfiguration(gHandle, 0, ClusterConfiguration()) == 0,
            "the FlexRay controller took no configuration");
    Require(gRealMantlet->tvbCANSetCcConfiguration(gHandle, 0, CanBitTiming()) == 0,
            "the CAN controller took no bit timing");

    CountingMantlet counting(gRealMantlet);
    gMantlet = &counting;
    TransmitBufferList list(nullptr);
    list.setControllerCounts(0x0402);
    list.setMaxPayloadLengthSource([](int, quint32 id) -> quint16 { return id <= 60 ? 8 : 127; });
    list.setStaticSlots({{0, 60}, {1, 0}});
    QDomDocument document;
    Require(document.setContent(Section()), "the buffer section");
    QDomNode section = document.documentElement();
    list.load(section);
    QWidget* view = list.getView(nullptr);
    view->resize(640, 480);
    view->show();
    Receiver receiver;
    view->installEventFilter(&receiver);

    uint64_t guiNs = 0, processNs = 0;
    for (auto _ : state) {
        list.monitoringPreStart(gHandle);
        int configured = 0;
        for (int row = 0; row < list.rowCount() - 1; ++row)
            if (auto* fr = qobject_cast<TransmitBufferFR*>(list.buffer(row)); fr && fr->getMessageBufferId() != 0)
                ++configured;
        Require(configured == kBuffersPerBus, "not every FlexRay buffer was configured on the card");
        Require(gRealMantlet->tvbFRMonitoringStart(gHandle, 0, tvMonitoringSynchronous, 0, 1, 0, 0) == 0,
                "FlexRay monitoring did not start");
        Require(gRealMantlet->tvbCANMonitoringStart(gHandle, 0, true, 0) == 0, "CAN monitoring did not start");
        list.monitoringStart(gHandle);

        QElapsedTimer run;
        run.start();
        const uint64_t guiStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        const uint64_t processStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
        {
            Probe probe(view);
            QTimer::singleShot(int(Seconds() * 1000), application, &QCoreApplication::quit);
            application->exec();
            state.counters["inputs_posted"] = double(probe.posted());
        }
        guiNs += CpuNs(CLOCK_THREAD_CPUTIME_ID) - guiStart;
        processNs += CpuNs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        gRunSeconds += double(run.nsecsElapsed()) / 1e9;
        QApplication::processEvents(); // input posted while the loop was ending

        list.monitoringStop();
        gRealMantlet->tvbFRMonitoringStop(gHandle, 0);
        gRealMantlet->tvbCANMonitoringStop(gHandle, 0);
        list.monitoringPostStop();
    }
    view->removeEventFilter(&receiver);
    delete view;
    gMantlet = gRealMantlet;

    std::vector<double>& delays = receiver.delays;
    std::sort(delays.begin(), delays.end());
    const double worst = delays.empty() ? 0 : delays.back();
    const double p99 = delays.empty() ? 0 : delays[size_t(double(delays.size() - 1) * 0.99)];
    std::vector<double>& guiDelays = receiver.guiDelays;
    std::sort(guiDelays.begin(), guiDelays.end());
    const double guiWorst = guiDelays.empty() ? 0 : guiDelays.back();
    double load[1] = {0};
    ::getloadavg(load, 1);
    gFrCalls = counting.frTransmits;
    gCanCalls = counting.canTaken + counting.canRefused;
    // Each FlexRay timer expires once a cycle, give or take the one running out at the end.
    const double expectedFr = kBuffersPerBus * gRunSeconds * 1000 / kCycleMs;
    state.counters["gui_thread_core_share"] = double(guiNs) / 1e9 / gRunSeconds;
    state.counters["process_cores"] = double(processNs) / 1e9 / gRunSeconds;
    state.counters["input_delay_gui_work_worst_ms"] = guiWorst;
    state.counters["input_delay_worst_ms"] = worst;
    state.counters["input_delay_p99_ms"] = p99;
    state.counters["inputs"] = double(delays.size());
    state.counters["fr_transmits_per_s"] = double(counting.frTransmits) / gRunSeconds;
    state.counters["can_taken_per_s"] = double(counting.canTaken) / gRunSeconds;
    state.counters["can_refused_per_s"] = double(counting.canRefused) / gRunSeconds;
    state.counters["seconds"] = gRunSeconds;
    std::fprintf(stderr,
                 "transmit_load: %.1f s; GUI thread %.1f%% of a core, process %.2f cores; input delay by the GUI "
                 "thread's work worst %.1f ms; wall-clock delay worst %.1f ms, 99%% %.1f ms over %zu inputs (load "
                 "average %.1f on %ld cores); FlexRay sends %llu (%.0f cycles' worth); CAN buffers taken %llu, "
                 "refused %llu\n",
                 gRunSeconds, 100.0 * double(guiNs) / 1e9 / gRunSeconds, double(processNs) / 1e9 / gRunSeconds,
                 guiWorst, worst, p99, delays.size(), load[0], ::sysconf(_SC_NPROCESSORS_ONLN),
                 (unsigned long long)counting.frTransmits, expectedFr, (unsigned long long)counting.canTaken,
                 (unsigned long long)counting.canRefused);
    Require(!delays.empty(), "no input reached the view");
    Require(counting.frTransmits > 0, "no FlexRay buffer was sent");
    Require(counting.canTaken > 0 && counting.canRefused > 0, "the CAN bus did not fill the card's message buffers");
    if (tvbench::Smoke())
        return;
    Require(guiWorst < kInputGoalMs, "input waited 50 ms or more for the GUI thread's work");
    // A timer that falls due while the event loop is late expires once, not twice.
    Require(double(counting.frTransmits) > 0.75 * expectedFr, "the FlexRay buffers were not sent once a cycle");
}
BENCHMARK(BM_TransmitLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same card calls of each kind one after another on the same card, still monitoring: CAN
// message buffers all pending, so each CAN call is refused as in the load run's scans.
void BM_SameCallsInAPlainLoop(benchmark::State& state)
{
    Require(gHandle != nullptr && gRunSeconds > 0, "needs the load run first");
    tvMsgBufCfg record{};
    record.Type = tvMsgBufTx;
    record.ChannelFilter = tvChannelA;
    record.Params[0] = 60u | 8u << 11 | 8u << 18 | 1u << 28;
    uint32_t frBuffer = 0;
    gRealMantlet->tvbFRResetMessageBuffers(gHandle, 0);
    Require(gRealMantlet->tvbFRConfigureMessageBuffer(gHandle, 0, &frBuffer, record) == 0, "no FlexRay buffer");
    Require(gRealMantlet->tvbFRMonitoringStart(gHandle, 0, tvMonitoringSynchronous, 0, 1, 0, 0) == 0,
            "FlexRay monitoring did not start");
    Require(gRealMantlet->tvbCANMonitoringStart(gHandle, 0, true, 0) == 0, "CAN monitoring did not start");
    tvCANMsgBufCfg can{};
    can.Type = 4;
    can.Params[0] = 0x7FF;
    reinterpret_cast<uint8_t*>(&can)[16] = 0xE8;
    // Fills every message buffer the transmit path uses with a frame that stays pending.
    for (uint32_t n = 2; n <= 125; ++n)
        gRealMantlet->tvbCANSetMessageBuffer(gHandle, 0, n, can, false);
    const uint16_t words[8] = {};
    uint64_t cpuNs = 0;
    for (auto _ : state) {
        const uint64_t start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        for (uint64_t i = 0; i < gFrCalls; ++i)
            gRealMantlet->tvbFRTransmit(gHandle, 0, frBuffer, words, 8);
        for (uint64_t i = 0; i < gCanCalls; ++i)
            gRealMantlet->tvbCANSetMessageBuffer(gHandle, 0, 2 + uint32_t(i % 124), can, false);
        cpuNs += CpuNs(CLOCK_THREAD_CPUTIME_ID) - start;
    }
    const double perRun = double(cpuNs) / 1e9 / double(state.iterations());
    state.counters["calls"] = double(gFrCalls + gCanCalls);
    state.counters["core_share_of_the_load_run"] = perRun / gRunSeconds;
    std::fprintf(stderr, "transmit_load: the same %llu card calls in a plain loop: %.1f ms, %.1f%% of the run's time\n",
                 (unsigned long long)(gFrCalls + gCanCalls), perRun * 1e3, 100.0 * perRun / gRunSeconds);
    gRealMantlet->tvbFRMonitoringStop(gHandle, 0);
    gRealMantlet->tvbCANMonitoringStop(gHandle, 0);
    gRealMantlet->tvbClose(gHandle);
    gHandle = nullptr;
}
BENCHMARK(BM_SameCallsInAPlainLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return qtbench::RunOffscreen(argc, argv);
}
