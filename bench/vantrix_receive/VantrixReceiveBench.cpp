// Four PCI-family cards at their worst-case load, received through the analyser's card plug-in
// for 60 s of real time: the same path as in the analyser, from the simulated cards through the
// driver in this process, the card API, the wrapper plug-in, one hardware object per card with
// its receive thread and queue, to a sink counting newPacket per card in the GUI thread.
//
// Worst case per card (a PMC II: two FlexRay, four CAN controllers): a payload-free frame in every
// one of 54 static slots of a 1 ms cycle on both channels of both FlexRay controllers, and every
// CAN bus at 1 Mbit/s with empty frames back to back; about 300,000 packets a second a card
// (216,000 FlexRay frames, 82,000 CAN frames, the controllers' cycle information). The card
// objects' CAN controllers are set to 1 Mbit/s: at their default of 500 kbit/s the simulated buses
// would carry half the CAN frames.
//
// The benchmark starts the controllers on each open card itself, with the card's reader already
// running, until the controller objects start them in the stages; it stops them again at the end
// and lets what they sent arrive before the stop stage.
//
// Goals, checked at the end of BM_FourCardsThroughThePlugin:
// - nothing lost: each card's sink count equals the records its simulation handed to its DMA,
//   none dropped by the card, and no packet but frames, controller information and the status
//   the controllers' stop reports;
// - the GUI thread (conversion, emission, the sink) below 50% of a core;
// - the receive queues within their bound (1 s of a card's worst case).
// A missed goal fails the program at its end. A run whose simulation cannot produce the full load
// in real time, or whose cards overflow although their readers never waited for the GUI thread
// (the simulation and driver in this process fell behind the clock), says so and answers "not
// measured" (bench/BenchVerdict.h).
//
// Baselines in the same run: BM_SimulationAlone, one card's model producing a second of the same
// traffic into a ring (what the simulation itself costs, per card); BM_MemcpyOfTheRecords, a memcpy
// of as many 304-byte records as the four cards' second of packets fills.
//
// VANTRIX_RECEIVE_SECONDS shortens the 60 s for a trial run. The smoke run (bench/BenchSmoke.h)
// takes a second of a light load (the coldstart frames and a CAN frame a millisecond per bus),
// which a sanitized build on a busy machine keeps up with, and judges only what it received.

// The simulation's headers come before Qt's, whose keyword macros ("slots") they do not expect.
#include "bench/BenchSmoke.h"
#include "bench/SimCardSupport.h"
#include "devicehost/SimClockHooks.h"
#include "sim/card/HardwareDescription.h"
#include "sim/card/SimCard.h"

#include "addonry/Addonry.h"
#include "bench/CanRateSupport.h"
#include "bench/ThreadStatSupport.h"
#include "interfaces/MantletIF.h"
#include "packet/TarvicPacket.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/receive/ReceiveQueue.h"
#include "plugins/vantrixhw/receive/ReceiveThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvbench::CpuNs;
using tvbench::ProgramDirectory;
using tvbench::RecordCounts;
using tvbench::Require;

constexpr int kCards = 4;
constexpr uint32_t kFlexRay = tvbench::kPmcFlexRay;
constexpr uint32_t kCan = tvbench::kPmcCan;
constexpr uint32_t kFirstSerial = 990001;

double Seconds()
{
    const double standard = tvbench::Smoke() ? 1.0 : 60.0;
    const char* text = std::getenv("VANTRIX_RECEIVE_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : standard;
    return seconds > 0 ? seconds : standard;
}

// Before the first card opens: the four cards hosted in this process on the real clock.
const tvbench::SimulatedHardware gHardware("vantrix-receive", tvbench::PmcCards(kCards, kFirstSerial));

// What one card's hardware object emitted, by kind, and the most its queue ever held.
struct Sink {
    uint64_t packets = 0;
    std::array<uint64_t, 16> byType{};

    void take(const TarvicPacket* packet)
    {
        uint32_t type = 0;
        std::memcpy(&type, packet, sizeof type);
        ++packets;
        ++byType[type & 15];
    }
    // The controllers' frames and information, and the status their stop reports; an overflow or
    // any error would be another kind.
    uint64_t other() const
    {
        return packets - byType[tvPacketTypeFlexRay] - byType[tvPacketTypeCAN] - byType[tvPacketTypeInfo]
             - byType[tvPacketTypeStatus];
    }
};

// Records a second of one card's bus time produces, measured by BM_SimulationAlone.
uint64_t gRecordsPerCardSecond = 0;

// The PMC II card's model alone, the same second of traffic, records copied into a ring.
void BM_SimulationAlone(benchmark::State& state)
{
    gRecordsPerCardSecond = tvbench::SimulationAlone(state, tvbench::PmcCard(kFirstSerial), kCan, kCards);
}
BENCHMARK(BM_SimulationAlone)->Iterations(tvbench::Iterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();

// The readers' rule: a pause of 10 us after every receive call. What one such pause costs a thread
// that does nothing else (entering the sleep, the timer, waking up), in CPU time and in wall time
// (the system's timer slack lengthens it): with the readers' pauses a second from the run, what
// the rule costs.
double gPauseCpuNs = 0;

void BM_TenMicrosecondPause(benchmark::State& state)
{
    uint64_t pauses = 0;
    const uint64_t cpuStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(10));
        ++pauses;
    }
    gPauseCpuNs = double(CpuNs(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / double(pauses);
    state.counters["cpu_ns_per_pause"] = gPauseCpuNs;
}
BENCHMARK(BM_TenMicrosecondPause)->MinTime(tvbench::MinTime(0.5))->Unit(benchmark::kMicrosecond)->UseRealTime();

// Starts the controllers on an open card as the controller objects will: FlexRay listening to
// everything, CAN at its reset rate of 1 Mbit/s. Answers are not checked: controller objects
// that start their controllers themselves have done so already.
void StartControllers(tvHandle handle)
{
    for (uint32_t cc = 0; cc < kFlexRay; ++cc)
        gMantlet->tvbFRMonitoringStart(handle, cc, tvMonitoringDebug, true, true, false, false);
    for (uint32_t cc = 0; cc < kCan; ++cc)
        gMantlet->tvbCANMonitoringStart(handle, cc, true, 0);
}

void StopControllers(tvHandle handle)
{
    for (uint32_t cc = 0; cc < kFlexRay; ++cc)
        gMantlet->tvbFRMonitoringStop(handle, cc);
    for (uint32_t cc = 0; cc < kCan; ++cc)
        gMantlet->tvbCANMonitoringStop(handle, cc);
}

void BM_FourCardsThroughThePlugin(benchmark::State& state)
{
    int argc = 1;
    char name[] = "vantrix_receive";
    char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication application(argc, argv);
    Addonry::getInstance()->setPluginPath(
        {QDir(QString::fromStdString(ProgramDirectory() + "/../lib/tarvic/plugins"))});
    PluginFactory* factory = PluginFactory::instance();
    Require(factory->init(), "the plug-in could not bind the wrapper and the calculator");

    // The cards in card id order are the cards of the description in its order.
    const QList<HardwareListEntry> entries = factory->getHardwareList();
    Require(entries.size() == kCards, "not four cards listed");
    std::array<Hardware*, kCards> hardware{};
    std::array<Sink, kCards> sinks{};
    for (int i = 0; i < kCards; ++i) {
        hardware[i] = static_cast<Hardware*>(factory->getHardware(entries[i].identifier));
        tvbench::CanAtOneMegabit(*hardware[i]);
        Sink* sink = &sinks[i];
        QObject::connect(hardware[i], &iVantrixHardware::VantrixHardwareIF::newPacket,
                         [sink](TarvicPacket* packet) { sink->take(packet); });
    }
    std::array<RecordCounts, kCards> before{};
    for (int i = 0; i < kCards; ++i) {
        before[i] = tvbench::SimPciRecordCounts(i);
        tvbench::SimPciLag(i); // from here on
    }

    const double seconds = Seconds();
    uint64_t guiNs = 0, processNs = 0;
    double runSeconds = 0, readerSeconds = 1;
    tvbench::ThreadStats readers;
    qint64 longestStallMs = 0;
    for (auto _ : state) {
        for (Hardware* h : hardware)
            h->monitoringPreStart();
        // Each card's reader runs before its controllers start: at this load a card's memory holds
        // a quarter of a second, and starting six controllers can take longer on a busy machine.
        for (Hardware* h : hardware) {
            Require(h->getHandle() != nullptr, "a card did not open");
            h->monitoringStart(true);
            StartControllers(h->getHandle());
        }
        QElapsedTimer run;
        run.start();
        const tvbench::ThreadStats readersAtStart = tvbench::ThreadsNamed(ReceiveThread::kThreadName);
        const uint64_t guiStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        const uint64_t processStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
        // How long the GUI thread went without running at all: a process held up that long
        // leaves the simulated cards without readers too.
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart()); });
        tick.start(10);
        QTimer::singleShot(int(seconds * 1000), &application, &QCoreApplication::quit);
        application.exec();
        tick.stop();
        readers = tvbench::ThreadsNamed(ReceiveThread::kThreadName) - readersAtStart;
        readerSeconds = double(run.nsecsElapsed()) / 1e9;
        for (Hardware* h : hardware)
            StopControllers(h->getHandle());
        // What the cards produced up to their stop still comes in; then the stop.
        QElapsedTimer drain;
        drain.start();
        bool caughtUp = false;
        while (!caughtUp && drain.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            caughtUp = true;
            for (int i = 0; i < kCards; ++i)
                caughtUp = caughtUp && sinks[i].packets >= tvbench::SimPciRecordCounts(i).accepted - before[i].accepted;
        }
        for (Hardware* h : hardware)
            h->monitoringStop();
        for (Hardware* h : hardware)
            h->monitoringPostStop();
        guiNs += CpuNs(CLOCK_THREAD_CPUTIME_ID) - guiStart;
        processNs += CpuNs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        runSeconds += double(run.nsecsElapsed()) / 1e9;
    }

    uint64_t total = 0, other = 0;
    qsizetype queuePeak = 0;
    bool lost = false, overflowed = false, shortOfLoad = false, behind = false;
    for (int i = 0; i < kCards; ++i) {
        const RecordCounts after = tvbench::SimPciRecordCounts(i);
        const tvbench::Lag lag = tvbench::SimPciLag(i);
        behind = behind || tvbench::FellBehind(lag);
        const uint64_t produced = after.accepted - before[i].accepted;
        const uint64_t dropped = after.dropped - before[i].dropped;
        const std::string card = "card" + std::to_string(i + 1) + "_";
        state.counters[card + "sent"] = double(produced);
        state.counters[card + "received"] = double(sinks[i].packets);
        state.counters[card + "dropped_by_card"] = double(dropped);
        std::fprintf(stderr,
                     "vantrix_receive: card %d sent %llu (%.0f a second), received %llu, dropped %llu; by type:", i + 1,
                     (unsigned long long)produced, double(produced) / runSeconds, (unsigned long long)sinks[i].packets,
                     (unsigned long long)dropped);
        for (size_t type = 0; type < sinks[i].byType.size(); ++type)
            if (sinks[i].byType[type] != 0)
                std::fprintf(stderr, " %zu:%llu", type, (unsigned long long)sinks[i].byType[type]);
        std::fprintf(stderr, "\n");
        queuePeak = std::max(queuePeak, hardware[i]->receiveQueuePeak());
        total += sinks[i].packets;
        other += sinks[i].other();
        lost = lost || sinks[i].packets != produced;
        overflowed = overflowed || dropped != 0;
        // The worst case in full: as many records a second as the model alone produces.
        shortOfLoad = shortOfLoad || double(produced + dropped) < 0.98 * double(gRecordsPerCardSecond) * runSeconds;
    }
    state.counters["packets_per_s"] = double(total) / runSeconds;
    state.counters["gui_thread_core_share"] = double(guiNs) / 1e9 / runSeconds;
    state.counters["process_cores"] = double(processNs) / 1e9 / runSeconds;
    state.counters["other_packets"] = double(other);
    state.counters["queue_peak_packets"] = double(queuePeak);
    state.counters["queue_bound_packets"] = double(ReceiveQueue::kCapacity);
    state.counters["seconds"] = runSeconds;
    state.counters["longest_gui_stall_ms"] = double(longestStallMs);
    // The readers while the cards ran: their CPU, and how often each gave up the processor (its
    // pauses, and its waits for a lock); the pauses at what one costs alone.
    const double readerCores = double(readers.cpuNs) / 1e9 / readerSeconds;
    const double readerSwitches = double(readers.voluntarySwitches) / readerSeconds;
    state.counters["readers_cores"] = readerCores;
    state.counters["reader_switches_per_s"] = readerSwitches / std::max(1, readers.threads);
    state.counters["readers_pause_cores"] = readerSwitches * gPauseCpuNs / 1e9;

    double load[1] = {0};
    ::getloadavg(load, 1);
    std::fprintf(stderr,
                 "vantrix_receive: %.0f packets a second over %.1f s; GUI thread %.1f%% of a core, process %.2f cores; "
                 "queue peak %lld of %lld packets; longest GUI stall %lld ms; load average %.1f on %ld cores\n",
                 double(total) / runSeconds, runSeconds, 100.0 * double(guiNs) / 1e9 / runSeconds,
                 double(processNs) / 1e9 / runSeconds, (long long)queuePeak, (long long)ReceiveQueue::kCapacity,
                 (long long)longestStallMs, load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    std::fprintf(stderr,
                 "vantrix_receive: %d readers %.2f cores (simulation they ran included), %.0f switches a second each; "
                 "their 10 us pauses at %.1f us CPU each: %.2f cores\n",
                 readers.threads, readerCores, readerSwitches / std::max(1, readers.threads), gPauseCpuNs / 1e3,
                 readerSwitches * gPauseCpuNs / 1e9);
    for (Hardware* h : hardware)
        factory->releaseHardware(h);
    Require(!lost, "packets were lost between the cards and the sink");
    Require(other == 0, "a packet other than frames, controller information and status came");
    Require(queuePeak <= ReceiveQueue::kCapacity, "a receive queue held more than its bound");
    if (tvbench::Smoke())
        return; // what follows is about keeping up with the worst case in real time
    // Only the simulation knows whether it kept its clock: a card's model that fell behind it says
    // the machine cannot run the worst case in real time now, and the run says nothing about the
    // plug-in. A card that overflowed or went short while the simulation kept its clock is the
    // plug-in's: its readers fell behind.
    if (behind) {
        tvbench::NotMeasured("a simulated card's model fell behind its clock: the machine could not run the worst "
                             "case in real time now");
        return;
    }
    tvbench::Goal(!shortOfLoad, "the cards took fewer records than the worst case while the simulation kept its clock");
    tvbench::Goal(!overflowed, "the cards overflowed: their readers fell behind");
    tvbench::Goal(double(guiNs) / 1e9 / runSeconds < 0.5, "the GUI thread took half a core or more");
}
BENCHMARK(BM_FourCardsThroughThePlugin)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The four cards' second of packets as records, copied from one block to another.
void BM_MemcpyOfTheRecords(benchmark::State& state)
{
    tvbench::MemcpyOfRecords(state, gRecordsPerCardSecond ? gRecordsPerCardSecond * kCards : 1'000'000,
                             TarvicPacket::kSize);
}
BENCHMARK(BM_MemcpyOfTheRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return tvbench::RunBenchmarks(argc, argv);
}
