// Four PCI-family cards at their worst-case load, received through the analyser's card plug-in
// for 60 s of real time: the same path as in the analyser, from the simulated cards through the
// driver in this process, the card API, the wrapper plug-in, one hardware object per card with
// its receive thread and queue, to a sink counting newPacket per card in the GUI thread.
//
// Worst case per card (a PMC II: two FlexRay, four CAN controllers): a payload-free frame in every
// one of 54 static slots of a 1 ms cycle on both channels of both FlexRay controllers, and every
// CAN bus at 1 Mbit/s with empty frames back to back; about 252,000 packets per second a card.
//
// Goals, checked at the end of BM_FourCardsThroughThePlugin:
// - nothing lost: each card's sink count equals the records its simulation produced, none of them
//   dropped by the card, and no packet but FlexRay frames, CAN frames and controller information
//   (an overflow would show as another kind);
// - the GUI thread (conversion, emission, the sink) below 50% of a core;
// - the receive queues within their bound (1 s of a card's worst case, plus the list a reader
//   holds).
// A run whose simulation cannot produce the full load in real time says so and fails.
//
// Baselines in the same run: BM_SimulationAlone, one card's model producing a second of the same
// traffic into a ring (what the simulation itself costs, per card); BM_MemcpyOfTheRecords, a memcpy
// of as many 304-byte records as the four cards' second of packets fills.
//
// VANTRIX_RECEIVE_SECONDS shortens the 60 s for a trial run.

#include "addonry/Addonry.h"
#include "bench/SimCardSupport.h"
#include "devicehost/SimClockHooks.h"
#include "interfaces/MantletIF.h"
#include "packet/TarvicPacket.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/ReceiveQueue.h"
#include "sim/card/HardwareDescription.h"
#include "sim/card/SimCard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using tvbench::CpuNs;
using tvbench::ProgramDirectory;
using tvbench::Require;

constexpr int kCards = 4;
constexpr uint32_t kFlexRay = 2;
constexpr uint32_t kCan = 4;
constexpr uint64_t kMs = 1'000'000;

double Seconds()
{
    const char* text = std::getenv("VANTRIX_RECEIVE_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 60.0;
    return seconds > 0 ? seconds : 60.0;
}

// One PMC II card at its worst case.
std::string Card(int index)
{
    return R"({"type":9,"serial":")" + std::to_string(990001 + index)
         + R"(","firmwareVersion":"0x00060301","flexray":2,"can":4,)" + tvbench::WorstCaseBuses(kFlexRay, kCan) + "}";
}

std::string Description()
{
    std::string cards;
    for (int i = 0; i < kCards; ++i)
        cards += (i ? "," : "") + Card(i);
    return R"({"cards":[)" + cards + "]}";
}

// Before the first card opens: the description and the cards' state in a folder of this run, the
// driver and the cards hosted in this process on the real clock.
struct Environment {
    Environment()
    {
        char dir[] = "/tmp/vantrix-receive-XXXXXX";
        Require(::mkdtemp(dir) != nullptr, "no temporary folder");
        folder = dir;
        const std::string description = folder + "/cards.json";
        std::ofstream(description) << Description();
        ::setenv("TARVIC_SIM_HARDWARE", description.c_str(), 1);
        ::setenv("TVK310_BACKEND", "inproc", 1);
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    ~Environment()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string folder;
} gEnvironment;

// The records one card produced and dropped, from the driver host in this process.
struct RecordCounts {
    uint64_t accepted = 0;
    uint64_t dropped = 0;
};

RecordCounts CountsOf(int card)
{
    static const auto counts = [] {
        void* lib = ::dlopen((ProgramDirectory() + "/../lib/tarvic/libTVK310Host.so").c_str(),
                             RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        Require(lib != nullptr, "no driver host library");
        auto hook = reinterpret_cast<devicehost::SimPciRecordCountsFn>(::dlsym(lib, "tvSimPciRecordCounts"));
        Require(hook != nullptr, "the driver host library has no record counts");
        return hook;
    }();
    RecordCounts c;
    Require(counts(uint32_t(card), &c.accepted, &c.dropped) == 1, "no such simulated card");
    return c;
}

// What one card's hardware object emitted, by kind, and the most its queue ever held.
struct Sink {
    uint64_t packets = 0;
    uint64_t flexRay = 0;
    uint64_t can = 0;
    uint64_t info = 0;
    uint64_t other = 0;

    void take(const TarvicPacket* packet)
    {
        uint32_t type = 0;
        std::memcpy(&type, packet, sizeof type);
        ++packets;
        switch (type) {
        case tvPacketTypeFlexRay:
            ++flexRay;
            break;
        case tvPacketTypeCAN:
            ++can;
            break;
        case tvPacketTypeInfo:
            ++info;
            break;
        default:
            ++other;
        }
    }
};

// Records a second of one card's bus time produces, measured by BM_SimulationAlone.
uint64_t gRecordsPerCardSecond = 0;

// The PMC II card's model alone, the same second of traffic, records copied into a ring.
void BM_SimulationAlone(benchmark::State& state)
{
    auto parsed = sim::HardwareDescription::parse(R"({"cards":[)" + Card(0) + "]}");
    Require(bool(parsed), "description");
    platform::VirtualClock clock;
    sim::SimCardOptions options;
    options.persist = false;
    sim::SimCard card(parsed->cards.at(0), clock, options);
    tvbench::RingSink sink;
    card.setRecordSink(&sink);
    tvbench::StartMonitoring(card, kCan);
    card.advanceTo(card.now() + 100 * kMs); // the clusters start up
    const uint64_t before = sink.records;
    uint64_t t = card.now();
    const uint64_t cpuStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        t += 1'000 * kMs;
        card.advanceTo(t);
    }
    const double cpu = double(CpuNs(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / 1e9;
    gRecordsPerCardSecond = (sink.records - before) / uint64_t(state.iterations());
    state.counters["records_per_bus_s"] = double(gRecordsPerCardSecond);
    state.counters["cpu_ms_per_bus_s"] = cpu * 1e3 / double(state.iterations());
    state.counters["cpu_ms_per_bus_s_four_cards"] = kCards * cpu * 1e3 / double(state.iterations());
}
BENCHMARK(BM_SimulationAlone)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        Sink* sink = &sinks[i];
        QObject::connect(hardware[i], &iVantrixHardware::VantrixHardwareIF::newPacket,
                         [sink](TarvicPacket* packet) { sink->take(packet); });
    }
    std::array<RecordCounts, kCards> before{};
    for (int i = 0; i < kCards; ++i)
        before[i] = CountsOf(i);

    const double seconds = Seconds();
    uint64_t guiNs = 0, processNs = 0;
    double runSeconds = 0;
    for (auto _ : state) {
        for (Hardware* h : hardware)
            h->monitoringPreStart();
        for (Hardware* h : hardware) {
            Require(h->getHandle() != nullptr, "a card did not open");
            StartControllers(h->getHandle());
            h->monitoringStart(true);
        }
        QElapsedTimer run;
        run.start();
        const uint64_t guiStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        const uint64_t processStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
        QTimer::singleShot(int(seconds * 1000), &application, &QCoreApplication::quit);
        application.exec();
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
                caughtUp = caughtUp && sinks[i].packets >= CountsOf(i).accepted - before[i].accepted;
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
    bool lost = false, shortOfLoad = false;
    for (int i = 0; i < kCards; ++i) {
        const RecordCounts after = CountsOf(i);
        const uint64_t produced = after.accepted - before[i].accepted;
        const uint64_t dropped = after.dropped - before[i].dropped;
        const std::string card = "card" + std::to_string(i + 1) + "_";
        state.counters[card + "sent"] = double(produced);
        state.counters[card + "received"] = double(sinks[i].packets);
        state.counters[card + "dropped_by_card"] = double(dropped);
        queuePeak = std::max(queuePeak, hardware[i]->receiveQueuePeak());
        total += sinks[i].packets;
        other += sinks[i].other;
        lost = lost || sinks[i].packets != produced || dropped != 0;
        // The worst case in full: as many records a second as the model alone produces.
        shortOfLoad = shortOfLoad || double(produced) < 0.98 * double(gRecordsPerCardSecond) * runSeconds;
    }
    state.counters["packets_per_s"] = double(total) / runSeconds;
    state.counters["gui_thread_core_share"] = double(guiNs) / 1e9 / runSeconds;
    state.counters["process_cores"] = double(processNs) / 1e9 / runSeconds;
    state.counters["other_packets"] = double(other);
    state.counters["queue_peak_packets"] = double(queuePeak);
    state.counters["queue_bound_packets"] = double(ReceiveQueue::kCapacity);
    state.counters["seconds"] = runSeconds;

    for (Hardware* h : hardware)
        factory->releaseHardware(h);
    if (shortOfLoad)
        std::fprintf(stderr,
                     "vantrix_receive: the simulation did not reach the full load (%llu records a card "
                     "second expected); the run says nothing\n",
                     (unsigned long long)gRecordsPerCardSecond);
    Require(!shortOfLoad, "the simulation could not produce the worst case in real time");
    Require(other == 0, "a packet other than FlexRay, CAN and controller information came (an overflow?)");
    Require(!lost, "packets were lost");
    Require(queuePeak <= ReceiveQueue::kCapacity, "a receive queue held more than its bound");
    Require(double(guiNs) / 1e9 / runSeconds < 0.5, "the GUI thread took half a core or more");
}
BENCHMARK(BM_FourCardsThroughThePlugin)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

uint64_t gPacketsPerSecond = 0;

// The four cards' second of packets as records, copied from one block to another.
void BM_MemcpyOfTheRecords(benchmark::State& state)
{
    const size_t records = gRecordsPerCardSecond ? gRecordsPerCardSecond * kCards : 1'000'000;
    const size_t bytes = records * TarvicPacket::kSize;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(bytes) * int64_t(state.iterations()));
    state.counters["records_per_s"] =
        benchmark::Counter(double(records) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyOfTheRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
