#pragma once

// What the benchmarks that run simulated cards share: the bus traffic of a card (the worst case or a
// lighter load) in the hardware description's form; a sink that copies every record into a receive
// ring, as the receivers do, so the cost of the words is counted; the register writes that start
// monitoring on the model directly; and the small helpers of a benchmark program.

#include "bench/BenchSmoke.h"
#include "bench/BenchVerdict.h"
#include "devicehost/SimClockHooks.h"
#include "sim/card/SimCard.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace tvbench {

inline uint64_t CpuNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

// The folder of the running program.
inline std::string ProgramDirectory()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    Require(n > 0, "no path of this program");
    self[n] = '\0';
    std::string dir(self);
    return dir.erase(dir.rfind('/'));
}

// The library the card API loads for the in-process device backend (the driver and the PCI cards),
// from where platform::Device finds it too; never unloaded, as there.
inline void* DriverHostLibrary()
{
    static void* const library = ::dlopen((ProgramDirectory() + "/../lib/tarvic/libTVK310Host.so").c_str(),
                                          RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    Require(library != nullptr, "no driver host library");
    return library;
}

// One of the driver host library's simulation hooks (devicehost/SimClockHooks.h).
template <class Function>
Function DriverHostHook(const char* name)
{
    const auto hook = reinterpret_cast<Function>(::dlsym(DriverHostLibrary(), name));
    Require(hook != nullptr, "the driver host library lacks a simulation hook");
    return hook;
}

// What a simulated PCI card of the driver host in this process has produced and dropped so far.
struct RecordCounts {
    uint64_t accepted = 0;
    uint64_t dropped = 0;
};

inline RecordCounts SimPciRecordCounts(int card)
{
    static const auto counts = DriverHostHook<devicehost::SimPciRecordCountsFn>("tvSimPciRecordCounts");
    RecordCounts c;
    Require(counts(uint32_t(card), &c.accepted, &c.dropped) == 1, "no such simulated card");
    return c;
}

// How far a simulated PCI card of the driver host in this process fell behind its clock since the
// last look: its own evidence that the machine could not run the simulation in real time.
struct Lag {
    uint64_t worstNs = 0;
    uint64_t skippedNs = 0;
};

inline Lag SimPciLag(int card)
{
    static const auto lag = DriverHostHook<devicehost::SimPciLagFn>("tvSimPciLag");
    Lag l;
    Require(lag(uint32_t(card), &l.worstNs, &l.skippedNs) == 1, "no such simulated card");
    return l;
}

// A card's model this far behind its clock at one catch-up (200 of its wake-up quanta) had no time
// from the machine for that long; one that skipped time had none for longer still. A run that
// meets either cannot say whether the code keeps up with the load: the machine did not.
inline constexpr uint64_t kSimulationBehindNs = 50'000'000;
inline bool FellBehind(const Lag& lag)
{
    return lag.skippedNs > 0 || lag.worstNs >= kSimulationBehindNs;
}

// Set before the first device opens: the simulated cards of `description`, their flash and state
// in a folder of this run (removed at the end), the driver and the cards hosted in this process.
class SimulatedHardware {
public:
    SimulatedHardware(const std::string& name, const std::string& description)
    {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        Require(::mkdtemp(pattern.data()) != nullptr, "no temporary folder");
        folder_ = pattern;
        RemoveAtEnd(folder_); // also when the run fails or misses a goal
        const std::string file = folder_ + "/cards.json";
        std::ofstream(file) << description;
        ::setenv("TARVIC_SIM_HARDWARE", file.c_str(), 1);
        ::setenv("TVK310_BACKEND", "inproc", 1);
        ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }
    ~SimulatedHardware()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    SimulatedHardware(const SimulatedHardware&) = delete;
    SimulatedHardware& operator=(const SimulatedHardware&) = delete;

private:
    std::string folder_;
};

inline constexpr uint32_t kWorstCaseSlots = 54;

// The buses of a card in the hardware description's form: every FlexRay controller on both
// channels with a payload-free frame in each of the first `frames` of 54 static slots of a 1 ms
// cycle (the first two are the cluster's coldstart frames); every CAN bus at 1 Mbit/s with an empty
// frame every `canPeriodUs` (0: back to back).
inline std::string Buses(uint32_t flexRay, uint32_t can, uint32_t frames, uint32_t canPeriodUs)
{
    std::string list;
    for (uint32_t id = 1; id <= frames; ++id)
        list += std::string(id > 1 ? "," : "") + R"({"id":)" + std::to_string(id) + R"(,"lengthWords":0)"
              + (id <= 2 ? R"(,"sync":true,"startup":true})" : "}");
    const std::string cluster = R"({"cycleUs":1000,"macroticks":1000,"staticSlots":54,"staticSlotMacroticks":18,)"
                                R"("payloadLengthStatic":0,"minislots":5,"minislotMacroticks":5,"frames":[)"
                              + list + "]}";
    std::string text = R"("flexrayBuses":[)";
    for (uint32_t c = 0; c < flexRay; ++c)
        text += (c ? "," : "") + cluster;
    text += R"(],"canBuses":[)";
    for (uint32_t b = 0; b < can; ++b)
        text += std::string(b ? "," : "") + R"({"bitrate":1000000,"silentNodes":1,"frames":[{"id":)"
              + std::to_string(0x100 + b) + R"(,"dlc":0,"periodUs":)" + std::to_string(canPeriodUs) + "}]}";
    return text + "]";
}

// The worst-case buses of a card: a frame in every static slot, CAN frames back to back.
inline std::string WorstCaseBuses(uint32_t flexRay, uint32_t can)
{
    return Buses(flexRay, can, kWorstCaseSlots, 0);
}

// A PMC II card: two FlexRay and four CAN controllers.
inline constexpr uint32_t kPmcFlexRay = 2;
inline constexpr uint32_t kPmcCan = 4;

// A PMC II card of serial number `serial`: its buses at the worst case, or in the smoke run, which
// a sanitized build keeps up with, the FlexRay clusters' two coldstart frames and one CAN frame a
// millisecond on each bus.
inline std::string PmcCard(uint32_t serial)
{
    return R"({"type":9,"serial":")" + std::to_string(serial) + R"(","firmwareVersion":"0x00060301","flexray":2,"can":4,)"
         + (Smoke() ? Buses(kPmcFlexRay, kPmcCan, 2, 1000) : WorstCaseBuses(kPmcFlexRay, kPmcCan)) + "}";
}

// A PMC II card of serial number `serial` with the steady traffic of the built-in cards, the demo's.
inline std::string BuiltInTrafficPmcCard(uint32_t serial)
{
    return R"({"type":9,"serial":")" + std::to_string(serial)
         + R"(","firmwareVersion":"0x00060301","flexray":2,"can":4,"traffic":"built-in"})";
}

// The description of these cards (each a card's JSON object), in card id order.
inline std::string Description(const std::vector<std::string>& cards)
{
    std::string text = R"({"cards":[)";
    for (size_t i = 0; i < cards.size(); ++i)
        text += (i > 0 ? "," : "") + cards[i];
    return text + "]}";
}

// `cards` such cards with serial numbers from `firstSerial` on, in card id order.
inline std::string PmcCards(int cards, uint32_t firstSerial)
{
    std::vector<std::string> list;
    for (int i = 0; i < cards; ++i)
        list.push_back(PmcCard(firstSerial + uint32_t(i)));
    return Description(list);
}

class RingSink : public sim::RecordSink {
public:
    RingSink() : ring_(kRingBytes) {}
    void onRecord(std::span<const uint32_t> words) override
    {
        const size_t bytes = words.size_bytes();
        if (write_ + bytes > ring_.size())
            write_ = 0;
        std::memcpy(ring_.data() + write_, words.data(), bytes);
        write_ += bytes;
        records += 1;
        total += bytes;
    }
    uint64_t records = 0;
    uint64_t total = 0;

private:
    static constexpr size_t kRingBytes = 0x200000;
    std::vector<uint8_t> ring_;
    size_t write_ = 0;
};

// The v2 record layout, the first two FlexRay controllers listening passively, the CAN controllers
// running at their reset rate of 1 Mbit/s.
inline void StartMonitoring(sim::SimCard& card, uint32_t canControllers)
{
    using namespace sim;
    card.write(Space::Card, CardReg::ReceiveControl, CardReg::Receive::Version2);
    card.write(Space::Card, CardReg::PassiveMode, 0x3);
    card.write(Space::Card, CardReg::Enable,
               CardReg::EnableBits::FlexRayReception[0] | CardReg::EnableBits::FlexRayReception[1]);
    for (uint32_t j = 0; j < canControllers; ++j)
        card.write(Space::Controllers, 2 * 0x4000 + j * 0x2000 + DCan::CTL, DCan::Ctl::IE | DCan::Ctl::SIE);
}

// One card of a description (the card's JSON object) on its own, on a virtual clock, with its
// monitoring started and every record copied into a ring: what the simulation alone costs.
class StandaloneCard {
public:
    StandaloneCard(const std::string& cardJson, uint32_t canControllers)
    {
        auto parsed = sim::HardwareDescription::parse(R"({"cards":[)" + cardJson + "]}");
        Require(bool(parsed), "card description");
        sim::SimCardOptions options;
        options.persist = false;
        card_ = std::make_unique<sim::SimCard>(parsed->cards.at(0), clock_, options);
        card_->setRecordSink(&sink);
        StartMonitoring(*card_, canControllers);
    }
    sim::SimCard& card() { return *card_; }
    RingSink sink;

private:
    platform::VirtualClock clock_;
    std::unique_ptr<sim::SimCard> card_;
};

// Baseline: the card of `cardJson` on its own, one second of its bus time per iteration after its
// clusters have started, every record copied into a ring (what the simulation itself costs). Answers
// the records a bus second produces; `cards` scales the CPU time to that many such cards.
inline uint64_t SimulationAlone(benchmark::State& state, const std::string& cardJson, uint32_t canControllers,
                                int cards)
{
    constexpr uint64_t kMs = 1'000'000;
    StandaloneCard standalone(cardJson, canControllers);
    sim::SimCard& card = standalone.card();
    RingSink& sink = standalone.sink;
    card.advanceTo(card.now() + 100 * kMs); // the clusters start up
    const uint64_t before = sink.records;
    uint64_t t = card.now();
    const uint64_t cpuStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        t += 1'000 * kMs;
        card.advanceTo(t);
    }
    const double cpu = double(CpuNs(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / 1e9;
    const uint64_t perSecond = (sink.records - before) / uint64_t(state.iterations());
    state.counters["records_per_bus_s"] = double(perSecond);
    state.counters["cpu_ms_per_bus_s"] = cpu * 1e3 / double(state.iterations());
    state.counters["cpu_ms_per_bus_s_all_cards"] = cards * cpu * 1e3 / double(state.iterations());
    return perSecond;
}

// Baseline: `records` records of `recordBytes` each copied from one block to another.
inline void MemcpyOfRecords(benchmark::State& state, size_t records, size_t recordBytes)
{
    const size_t bytes = records * recordBytes;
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

} // namespace tvbench
