// End-to-end reception at each card's worst-case load, from the simulated card to the caller of
// the card table's Receive (what tvbReceive runs) and FreeMemory (what tvFreeMemory runs):
//
// - BM_UsbCardReceive: the USB card (one FlexRay controller, three CAN buses) behind the D2XX
//   stand-in on its virtual clock, moved on 10 ms at a time as fast as it goes; the card's receive
//   thread fills the 2 MiB ring and Receive decodes it, after each step.
// - BM_PciCardReceive: the PMC II card (two FlexRay controllers, four CAN buses) behind the TVK310
//   driver in this process, the card's DMA ring, the driver's list walk into the caller's block.
//   The in-process driver host runs threaded on its virtual clock, moved on 10 ms at a time as
//   fast as it goes (the card, the driver's timers, interrupts and deferred routines run as the
//   clock moves); Receive follows each step, as a viewer's would every 10 ms.
//
// Worst case: every FlexRay controller on both channels with a frame in each of 54 static slots
// of a 1 ms cycle, payload-free; every CAN bus at 1 Mbit/s with empty frames back to back. Both
// report packets per CPU second of the whole process (simulation, driver, receive thread and
// caller together), and the caller's own share; none may be lost (the USB card counts what it
// dropped; the FlexRay count is checked against the bus schedule), and no overflow (or any other
// packet than FlexRay, CAN and info) may come.
// Floor: 1 million packets per CPU second for each path.
//
// Baselines in the same run: BM_SimulationAlone, the card model producing the PCI card's second of
// records into a ring and nothing else; BM_MemcpyOfTheLists, a memcpy of as many list bytes as
// one second of the PCI card's packets fill.

#include "bench/BenchSmoke.h"
#include "bench/SimCardSupport.h"
#include "cardapi/api/Common.h"
#include "cardapi/cards/CardBaseUSB.h"
#include "cardapi/cards/CardUSB.h"
#include "cardapi/controllers/CCCAN.h"
#include "platform/Clock.h"
#include "sim/card/HardwareDescription.h"
#include "sim/card/SimCard.h"
#include "sim/usb/FtdFaults.h"

#include <benchmark/benchmark.h>

#include "devicehost/SimClockHooks.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvb::CardBase;
using tvb::Common;
using tvb::CommonHelper;
using tvbench::CpuNs;
using tvbench::Require;

constexpr const char* kUsbSerial = "390001";
constexpr uint32_t kSlots = tvbench::kWorstCaseSlots;
constexpr uint64_t kMs = 1'000'000;

std::string PciCardJson()
{
    return R"({"type":9,"serial":"990001","firmwareVersion":"0x00060301","flexray":2,"can":4,)"
         + tvbench::WorstCaseBuses(2, 4) + "}";
}

std::string UsbCardJson()
{
    return R"({"family":"usb","serial":")" + std::string(kUsbSerial)
         + R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}],)" + tvbench::WorstCaseBuses(1, 3)
         + "}";
}

// The in-process driver host's clock hooks.
struct PciClock {
    devicehost::SimPciUseVirtualClockFn useVirtual =
        tvbench::DriverHostHook<devicehost::SimPciUseVirtualClockFn>("tvSimPciUseVirtualClock");
    devicehost::SimPciAdvanceClockFn advance =
        tvbench::DriverHostHook<devicehost::SimPciAdvanceClockFn>("tvSimPciAdvanceClock");
};

// Before the first device opens: the PCI card's description and state in a folder of this run,
// the driver host on its virtual clock.
struct Environment {
    Environment()
    {
        Require(pciClock.useVirtual(1'000'000'000) == 1, "the driver host was built before its clock was chosen");
    }
    tvbench::SimulatedHardware hardware{"cardapi-receive", R"({"cards":[)" + PciCardJson() + "]}"};
    PciClock pciClock;
} gEnvironment;

// Packets of one list, by kind; the list is freed as tvFreeMemory frees it.
struct Count {
    uint64_t packets = 0;
    uint64_t flexRay = 0;
    uint64_t info = 0;
    uint64_t can = 0;
    uint64_t other = 0;
    uint64_t bytes = 0;

    void Take(tvPacket* list)
    {
        const uint64_t before = packets;
        const tvPacket* last = nullptr;
        for (const tvPacket* p = list; p != nullptr; p = p->next) {
            ++packets;
            switch (p->type) {
            case tvPacketTypeFlexRay:
                ++flexRay;
                break;
            case tvPacketTypeInfo:
                ++info;
                break;
            case tvPacketTypeCAN:
                ++can;
                break;
            default:
                ++other;
            }
            last = p;
        }
        // The list is one block of nodes in order; its last node counts as long as the average.
        const uint64_t n = packets - before;
        if (n >= 2)
            bytes +=
                uint64_t(reinterpret_cast<const uint8_t*>(last) - reinterpret_cast<const uint8_t*>(list)) * n / (n - 1);
        if (list != nullptr)
            Require(tvb::FreeMemory(tvMemoryBlockArray, list) == 0, "the list was not freed");
    }
};

// One receive as a viewer makes it, the list counted and freed; the calling thread's CPU for both.
uint64_t TimedReceive(Common& common, tvHandle h, Count& count)
{
    const uint64_t start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    tvPacket* packets = nullptr;
    Require(common.Receive(h, &packets) == 0, "receive");
    count.Take(packets);
    return CpuNs(CLOCK_THREAD_CPUTIME_ID) - start;
}

// Starts every controller of an open card: FlexRay in monitor mode, CAN at its reset rate.
void StartEverything(Common& common, tvHandle h, uint32_t flexRay, uint32_t can)
{
    for (uint32_t cc = 0; cc < flexRay; ++cc)
        Require(common.FRMonitoringStart(h, cc, tvMonitoringDebug, true, true, false, false) == 0, "FlexRay start");
    Require(common.RunFrame("Bench", h, Common::Firmware::Required,
                            [&](CardBase& card, CommonHelper&) {
                                for (uint32_t cc = 0; cc < can; ++cc)
                                    if (tvErrorValue e = card.GetCANController()->MonitoringStart(cc, false, 0); e != 0)
                                        return e;
                                return tvErrorValue(0);
                            })
                == 0,
            "CAN start");
}

// What the timed steps of one path took: each benchmark iteration is one second of bus time (a
// tenth in the smoke run) in 10 ms steps of the card's clock, a Receive after each.
struct Steps {
    Count count;
    uint64_t cpuNs = 0;        // the whole process
    uint64_t busNs = 0;        // simulated
    uint64_t receiveNs = 0;    // the caller's Receive and FreeMemory
    uint64_t simulationNs = 0; // the caller's thread inside the clock steps
    uint64_t callerStart = 0;  // the caller's thread CPU before the first step
};

// `advance` moves the card's clock 10 ms (timed as simulation); `settle` runs after it, untimed.
template <class Advance, class Settle>
Steps RunSteps(benchmark::State& state, Common& common, tvHandle h, Advance advance, Settle settle)
{
    Steps run;
    run.callerStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    const uint32_t spanMs = tvbench::SpanMs(1000);
    for (auto _ : state) {
        const uint64_t cpuStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
        for (uint32_t ms = 10; ms <= spanMs; ms += 10) {
            const uint64_t simulationStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
            advance();
            run.simulationNs += CpuNs(CLOCK_THREAD_CPUTIME_ID) - simulationStart;
            settle();
            run.receiveNs += TimedReceive(common, h, run.count);
        }
        run.cpuNs += CpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        run.busNs += spanMs * kMs;
    }
    return run;
}

void Report(benchmark::State& state, const Count& count, uint64_t cpuNs, uint64_t busNs, uint32_t flexRay)
{
    const double busSeconds = double(busNs) / 1e9;
    state.counters["packets_per_bus_s"] = double(count.packets) / busSeconds;
    state.counters["packets_per_cpu_s"] = double(count.packets) / (double(cpuNs) / 1e9);
    state.counters["cpu_ms_per_bus_s"] = double(cpuNs) / 1e6 / busSeconds;
    state.counters["floor_packets_per_cpu_s"] = 1e6;
    state.counters["other_packets"] = double(count.other);
    Require(count.other == 0, "a packet other than FlexRay, CAN and info came (an overflow?)");
    // Every cycle of every controller: 54 frames on each channel. A few cycles at the end may still
    // be on their way.
    const double expected = double(flexRay) * 2 * kSlots * (double(busNs) / 1e6);
    state.counters["flexray_beyond_schedule"] = double(count.flexRay) - expected;
    if (double(count.flexRay) < expected - double(flexRay) * 4 * 2 * kSlots)
        std::fprintf(stderr, "cardapi_receive: %llu FlexRay frames of %.0f, %llu info, %llu CAN, %llu other\n",
                     (unsigned long long)count.flexRay, expected, (unsigned long long)count.info,
                     (unsigned long long)count.can, (unsigned long long)count.other);
    Require(double(count.flexRay) >= expected - double(flexRay) * 4 * 2 * kSlots, "FlexRay frames were lost");
}

// ---------------------------------------------------------------------------------------------

// The USB card runs first: once opened, the PCI card's driver host keeps its worker thread until
// the program ends (idle while nobody moves its clock).
void AdvanceMs(uint32_t ms)
{
    tvSimUsbAdvanceClock(uint64_t(ms) * kMs);
}

// The receive thread keeps pace as it would beside a card: it has read all the card sent and gone
// two more rounds, so what it read is in the ring.
void DrainHostQueue()
{
    while (tvSimUsbHostQueueBytes(kUsbSerial, 'B') > 0)
        Require(tvSimUsbWaitNotifications(kUsbSerial, tvSimUsbNotifications(kUsbSerial) + 1, 10'000) != 0,
                "the receive thread stopped");
    tvSimUsbWaitNotifications(kUsbSerial, tvSimUsbNotifications(kUsbSerial) + 2, 10'000);
}

void BM_UsbCardReceive(benchmark::State& state)
{
    Require(tvSimUsbSetHardware((R"({"cards":[)" + UsbCardJson() + "]}").c_str(), 0), "USB hardware description");
    Require(tvSimUsbUseVirtualClock(1'000'000'000), "virtual clock");
    tvb::CardBaseUSB::SetPollWait(&AdvanceMs);
    Common common(nullptr);
    common.SetCardFactory([](const tvb::CardDescriptor& d) { return std::make_unique<tvb::CardUSB>(d); });
    CommonHelper entry;
    entry.SerialNumber = std::string(14 - std::strlen(kUsbSerial), '0') + kUsbSerial;
    entry.Descriptor = tvb::CardDescriptor{0x06040010, tvb::kCardTypeUSB, 1, 3, 1, 0, {}};
    {
        tvThreading::ScopedLock global(common.GlobalLock());
        common.AddCandidate(1, entry);
    }
    tvHandle h = nullptr;
    Require(common.Open(&h, 1) == 0, "open");
    StartEverything(common, h, 1, 3);
    // The remote nodes' cluster starts up first.
    tvSimUsbAdvanceClock(100 * kMs);
    DrainHostQueue();
    tvPacket* first = nullptr;
    common.Receive(h, &first);
    Count().Take(first);

    const auto advance = [] { tvSimUsbAdvanceClock(10 * kMs); };
    Steps run = RunSteps(state, common, h, advance, DrainHostQueue);
    Count& count = run.count;
    uint64_t& cpuNs = run.cpuNs;
    const uint64_t busNs = run.busNs, receiveNs = run.receiveNs, simulationNs = run.simulationNs;
    const uint64_t callerStart = run.callerStart;
    // What the card sent in the last step: one more list.
    const uint64_t drainStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    DrainHostQueue();
    tvPacket* last = nullptr;
    Require(common.Receive(h, &last) == 0, "receive");
    count.Take(last);
    cpuNs += CpuNs(CLOCK_PROCESS_CPUTIME_ID) - drainStart;
    Require(tvSimUsbDroppedRecords(kUsbSerial) == 0, "the USB card dropped records");
    Require(common.Close(h, 0) == 0, "close");
    tvb::CardBaseUSB::SetPollWait(nullptr);
    Report(state, count, cpuNs, busNs, 1);
    state.counters["caller_receive_cpu_ms_per_bus_s"] = double(receiveNs) / 1e6 / (double(busNs) / 1e9);
    // The card model runs in the caller's thread as the clock moves on; the rest of the process
    // CPU is the receive thread and the D2XX stand-in's transfers.
    state.counters["simulation_cpu_ms_per_bus_s"] = double(simulationNs) / 1e6 / (double(busNs) / 1e9);
    state.counters["caller_thread_cpu_ms_per_bus_s"] =
        double(CpuNs(CLOCK_THREAD_CPUTIME_ID) - callerStart) / 1e6 / (double(busNs) / 1e9);
}
BENCHMARK(BM_UsbCardReceive)->Iterations(tvbench::Iterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();

uint64_t gPciListBytesPerSecond = 0;
uint64_t gPciPacketsPerSecond = 0;

void BM_PciCardReceive(benchmark::State& state)
{
    const auto advanceMs = [](uint32_t ms) { gEnvironment.pciClock.advance(uint64_t(ms) * kMs); };
    Common common(nullptr);
    tvCardInfo* list = nullptr;
    Require(common.GetEnumTarvicsV3(&list, true) == 0, "enumeration");
    uint32_t id = 0;
    for (const tvCardInfo* record = list; record != nullptr; record = record->Next)
        if (record->CardType == tvb::kCardTypePMC2)
            id = record->CardId;
    tvb::FreeMemory(tvMemoryCardInfoList, list);
    Require(id != 0, "no PMC II card");
    tvHandle h = nullptr;
    Require(common.Open(&h, id) == 0, "open");
    StartEverything(common, h, 2, 4);

    // The clusters start up first; the first list holds what came before the steps below.
    advanceMs(100);
    tvPacket* first = nullptr;
    common.Receive(h, &first);
    Count().Take(first);

    const auto advance = [&] { advanceMs(10); };
    const Steps run = RunSteps(state, common, h, advance, [] {});
    const Count& count = run.count;
    const uint64_t cpuNs = run.cpuNs, busNs = run.busNs, receiveNs = run.receiveNs, simulationNs = run.simulationNs;
    const uint64_t callerNs = CpuNs(CLOCK_THREAD_CPUTIME_ID) - run.callerStart;
    Require(common.Close(h, 0) == 0, "close");
    Report(state, count, cpuNs, busNs, 2);
    state.counters["caller_receive_cpu_ms_per_bus_s"] = double(receiveNs) / 1e6 / (double(busNs) / 1e9);
    // The clock moving on in the caller's thread: the card model, and the driver's wake-ups,
    // interrupts and deferred routines that fall due on the way; the rest of the process CPU is
    // what the driver host's worker thread took over.
    state.counters["clock_steps_cpu_ms_per_bus_s"] = double(simulationNs) / 1e6 / (double(busNs) / 1e9);
    state.counters["caller_thread_cpu_ms_per_bus_s"] = double(callerNs) / 1e6 / (double(busNs) / 1e9);
    gPciListBytesPerSecond = uint64_t(double(count.bytes) / (double(busNs) / 1e9));
    gPciPacketsPerSecond = uint64_t(double(count.packets) / (double(busNs) / 1e9));
}
BENCHMARK(BM_PciCardReceive)->Iterations(tvbench::Iterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Baselines

// The PMC II card's model alone, the same second of traffic, records copied into a ring.
void BM_SimulationAlone(benchmark::State& state)
{
    tvbench::StandaloneCard standalone(PciCardJson(), 4);
    sim::SimCard& card = standalone.card();
    tvbench::RingSink& sink = standalone.sink;
    uint64_t t = card.now();
    const uint32_t spanMs = tvbench::SpanMs(1000);
    const uint64_t cpuStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        t += spanMs * kMs;
        card.advanceTo(t);
    }
    const double cpu = double(CpuNs(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / 1e9;
    state.counters["records_per_bus_s"] = double(sink.records) / (double(state.iterations()) * spanMs / 1000);
    state.counters["records_per_cpu_s"] = double(sink.records) / cpu;
}
BENCHMARK(BM_SimulationAlone)->Iterations(tvbench::Iterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes of the lists of one second of the PCI card's worst case (as measured above) copied
// from one block to another: its time per iteration is what a plain copy of a second's lists takes.
void BM_MemcpyOfTheLists(benchmark::State& state)
{
    const size_t bytes = gPciListBytesPerSecond ? gPciListBytesPerSecond : 300'000 * 48;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(bytes) * int64_t(state.iterations()));
    if (gPciPacketsPerSecond)
        state.counters["packets_per_cpu_s"] =
            benchmark::Counter(double(gPciPacketsPerSecond) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyOfTheLists)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
