// A USB card's receive path at full load: 54 static frames of 8 words per 1 ms cycle on both
// FlexRay channels and three CAN buses at 1 Mbit/s without a gap, from the simulated card through
// the D2XX stand-in, the receive thread and the 2 MiB ring into the packet decoder.
//
// BM_FullLoad runs the traffic in real time (the card model driven every 1 or every 10 ms, decoding
// every 10 ms), so the receive thread wakes and waits as it would beside the card, and reports per
// second the records and the CPU time of the receive path (receive thread and decoder) apart from
// the generator (the card model). Floor: the receive path under 50 ms of CPU per second.
// BM_WakeBaseline is the machine's cost of the thread's wake-ups alone at the same pace.
// BM_FlatOut runs the same traffic as fast as it goes and reports packets per second of wall
// time. Floor: 10 times the full-load packet rate.
// BM_MemcpyBaseline copies one simulated second's bytes into a 2 MiB ring in 4096-byte transfers.
// A missed floor fails the program at its end (bench/BenchVerdict.h).
#include "bench/BenchSmoke.h"
#include "bench/BenchVerdict.h"
#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/cards/PacketDecoder.h"
#include "cardapi/cards/tvUSBIo.h"
#include "cardapi/cards/tvUSBRxThread.h"
#include "sim/usb/FtdFaults.h"

#include "platform/Event.h"

#include <benchmark/benchmark.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using tv::ftd::Entry;

namespace {

constexpr const char* kCard = "380001";
constexpr uint64_t kMs = 1'000'000;

// The cluster is described whole, as the card's controllers are configured for one: a 1 ms cycle
// of 1000 macroticks, 54 static slots of 18 carrying 8 words, then 5 minislots of 5.
std::string FullLoadJson()
{
    std::string frames;
    for (int id = 1; id <= 54; ++id)
        frames += std::string(id > 1 ? "," : "") + R"({"id":)" + std::to_string(id)
                + R"(,"lengthWords":8,"channels":"AB")" + (id <= 2 ? R"(,"sync":true,"startup":true})" : "}");
    std::string can;
    for (int b = 0; b < 3; ++b)
        can += std::string(b ? "," : "") + R"({"bitrate":1000000,"frames":[{"id":)" + std::to_string(0x100 + b)
             + R"(,"dlc":8,"periodUs":0}]})";
    return R"({"cards":[{"family":"usb","serial":")" + std::string(kCard)
         + R"(","flexrayBuses":[{"cycleUs":1000,"macroticks":1000,"staticSlots":54,"staticSlotMacroticks":18,)"
           R"("payloadLengthStatic":8,"minislots":5,"minislotMacroticks":5,"frames":[)"
         + frames + R"(]}],"canBuses":[)" + can + "]}]}";
}

uint64_t CpuNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

using tvbench::Require;

struct ShadowRecord {
    uint32_t userId;
    uint32_t other[7];
};

// The card, both channels, a running receive thread and the decoder, monitoring on every bus.
class Pipeline {
public:
    explicit Pipeline(bool virtualClock)
    {
        Require(tvSimUsbSetHardware(FullLoadJson().c_str(), 0), "hardware description refused");
        Require(virtualClock ? tvSimUsbUseVirtualClock(tvSimUsbNow()) : tvSimUsbUseSystemClock(), "clock");
        // Only this program's thread runs the card, so its work stays apart from the receive path's.
        tvSimUsbRunCardsOnCalls(0);
        tvb::FTDI_ApiWrap& ftdi = tvb::FTDI_ApiWrap::Instance();
        Require(ftdi.LoadResult() == 0, "no D2XX stand-in");
        const std::string a = std::string("00000000") + kCard + "A", b = std::string("00000000") + kCard + "B";
        Require(ftdi.Call<Entry::FT_OpenEx>(a.c_str(), tv::ftd::OpenBySerialNumber, &config_) == 0, "channel A");
        Require(ftdi.Call<Entry::FT_OpenEx>(b.c_str(), tv::ftd::OpenBySerialNumber, &data_) == 0, "channel B");
        ftdi.Call<Entry::FT_SetTimeouts>(config_, 100u, 25u);
        ftdi.Call<Entry::FT_SetUSBParameters>(data_, 4096u, 0u);
        // The stream runs, the E-Ray listens passively, the CAN controllers leave Init at 1 Mbit/s.
        Require(tvb::tvUSBIoWriteDwordBar0(config_, 0x100, 0x08000000) == 0, "GIDX");
        Require(tvb::tvUSBIoWriteDwordBar0(config_, 0x0D4, 1) == 0, "asynchronous mode");
        for (uint32_t j = 0; j < 3; ++j)
            Require(tvb::tvUSBIoWriteDwordBar1(config_, 0x00, 0x6, tv::usb::Can, j) == 0, "CAN start");
        for (uint32_t i = 0; i < 128; ++i)
            regular_[i].userId = i;
        Require(ring_.Allocate(), "ring");
        Require(thread_.startThread(data_, &ring_) == 0, "receive thread");
    }
    ~Pipeline()
    {
        thread_.stopThread();
        tvb::FTDI_ApiWrap::Instance().Call<Entry::FT_Close>(config_);
        tvb::FTDI_ApiWrap::Instance().Call<Entry::FT_Close>(data_);
    }

    // Until the thread went through `rounds` more rounds; after two, what the card sent is in the ring.
    void Settle(uint64_t rounds = 2)
    {
        tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + rounds, 10'000);
    }

    // Decodes what the ring holds, as the card's receive does; the packets, and the bytes in bytes.
    uint64_t Decode(uint64_t& bytes)
    {
        tvPacket* list = nullptr;
        const tvb::DecodeResult result = decoder_.Decode(&list);
        Require(result.status == tvb::DecodeStatus::Ok, "decoding failed");
        if (list)
            tv::FreeBlock(list);
        bytes += result.consumed;
        return result.packets;
    }

    uint32_t Waiting() const { return tvSimUsbHostQueueBytes(kCard, 'B'); }

private:
    tv::ftd::Handle config_ = nullptr, data_ = nullptr;
    tvb::ReceiveRing ring_;
    tvb::FrameIdFilter filter_;
    ShadowRecord regular_[128]{};
    ShadowRecord selfSync_[2]{};
    tvb::PacketDecoder decoder_{ring_, filter_,
                                tvb::TxBufferIds{tvb::BufferIdTable(regular_), tvb::BufferIdTable(selfSync_)}};
    tvb::tvUSBRxThread thread_;
};

uint64_t g_fullLoadPacketsPerSecond = 0;
uint64_t g_fullLoadBytesPerSecond = 0;

void BM_FullLoad(benchmark::State& state)
{
    // Real time: the card's traffic runs on the system clock, driven by this thread every `pace`
    // milliseconds, and the receive thread does what it would do on a machine with the card.
    const int pace = int(state.range(0));
    // In the smoke run the card's clock moves on by the pace instead: a card behind the wall clock
    // on a loaded machine would otherwise have ever more to catch up.
    const bool realTime = !tvbench::Smoke();
    Pipeline pipeline(/*virtualClock=*/!realTime);
    uint64_t packets = 0, bytes = 0, generatorNs = 0, decoderNs = 0, receiveNs = 0;
    double seconds = 0;
    const int spanMs = int(tvbench::SpanMs(1000));
    const uint64_t roundsBefore = tvSimUsbNotifications(kCard);
    for (auto _ : state) {
        const uint64_t processStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID), mainStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        uint64_t generator = 0, decoder = 0;
        auto next = std::chrono::steady_clock::now();
        for (int ms = pace; ms <= spanMs; ms += pace) {
            next += std::chrono::milliseconds(pace);
            std::this_thread::sleep_until(next);
            uint64_t t = CpuNs(CLOCK_THREAD_CPUTIME_ID);
            tvSimUsbAdvanceClock(realTime ? 0 : uint64_t(pace) * kMs); // the card runs up to now (or a pace on)
            generator += CpuNs(CLOCK_THREAD_CPUTIME_ID) - t;
            if (ms % 10 == 0) {
                t = CpuNs(CLOCK_THREAD_CPUTIME_ID);
                packets += pipeline.Decode(bytes);
                decoder += CpuNs(CLOCK_THREAD_CPUTIME_ID) - t;
            }
        }
        const uint64_t main = CpuNs(CLOCK_THREAD_CPUTIME_ID) - mainStart;
        const uint64_t process = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        // The receive thread is the only other thread: its share is what the process used beyond this one.
        receiveNs += process - main + decoder;
        generatorNs += generator;
        decoderNs += decoder;
        seconds += spanMs / 1000.0;
    }
    // Whether the receive path keeps up in real time is the machine's speed: not judged in the smoke run.
    Require(tvbench::Smoke() || tvSimUsbDroppedRecords(kCard) == 0, "the card dropped records at full load");
    g_fullLoadPacketsPerSecond = uint64_t(double(packets) / seconds);
    g_fullLoadBytesPerSecond = uint64_t(double(bytes) / seconds);
    state.counters["bytes_per_s"] = double(bytes) / seconds;
    state.counters["rounds_per_s"] = double(tvSimUsbNotifications(kCard) - roundsBefore) / seconds;
    state.counters["packets_per_s"] = double(packets) / seconds;
    state.counters["receive_cpu_ms_per_s"] = double(receiveNs) / 1e6 / seconds;
    state.counters["decoder_cpu_ms_per_s"] = double(decoderNs) / 1e6 / seconds;
    state.counters["generator_cpu_ms_per_s"] = double(generatorNs) / 1e6 / seconds;
    state.counters["floor_receive_cpu_ms"] = 50;
    if (pace == 10)
        tvbench::Goal(double(receiveNs) / 1e6 / seconds < 50,
                      "the receive path took 50 ms of CPU a second or more at the 10 ms pace");
}
// Both paces, each a few seconds of real time.
void AtBothPaces(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(10)->Iterations(tvbench::Iterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_FullLoad)->Apply(AtBothPaces);

// The floor under the receive thread's CPU on this machine: a thread that does nothing but wait
// up to 10 ms for an event that is set every `pace` milliseconds, as the card's data sets it.
void BM_WakeBaseline(benchmark::State& state)
{
    const int pace = int(state.range(0));
    platform::Event event;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> waiterNs{0};
    std::thread waiter([&] {
        const uint64_t start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        while (!stop.load())
            event.wait(std::chrono::milliseconds(10));
        waiterNs = CpuNs(CLOCK_THREAD_CPUTIME_ID) - start;
    });
    double seconds = 0;
    const int spanMs = int(tvbench::SpanMs(1000));
    for (auto _ : state) {
        auto next = std::chrono::steady_clock::now();
        for (int ms = pace; ms <= spanMs; ms += pace) {
            next += std::chrono::milliseconds(pace);
            std::this_thread::sleep_until(next);
            event.set();
        }
        seconds += spanMs / 1000.0;
    }
    stop = true;
    waiter.join();
    state.counters["waiter_cpu_ms_per_s"] = double(waiterNs.load()) / 1e6 / seconds;
}
BENCHMARK(BM_WakeBaseline)->Apply(AtBothPaces);

const double kFlatOutSeconds = tvbench::MinTime(2.0);

void BM_FlatOut(benchmark::State& state)
{
    Pipeline pipeline(/*virtualClock=*/true);
    uint64_t packets = 0, bytes = 0, simulatedMs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        tvSimUsbAdvanceClock(kMs);
        ++simulatedMs;
        // The thread keeps pace by itself; a host queue that runs ahead is left to drain.
        while (pipeline.Waiting() > (1u << 20))
            pipeline.Settle();
        packets += pipeline.Decode(bytes);
    }
    pipeline.Settle();
    packets += pipeline.Decode(bytes);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Require(tvSimUsbDroppedRecords(kCard) == 0, "the card dropped records flat out");
    state.counters["packets_per_s"] = double(packets) / wall;
    if (g_fullLoadPacketsPerSecond)
        state.counters["times_full_load"] = double(packets) / wall / double(g_fullLoadPacketsPerSecond);
    state.counters["sim_s_per_wall_s"] = double(simulatedMs) / 1000.0 / wall;
    state.counters["floor_times_full_load"] = 10;
    // The library first tries short runs to find the iteration count, in which the thread's start
    // and its last wake weigh more than the work: only a run as long as the minimum time is judged.
    if (g_fullLoadPacketsPerSecond && wall >= kFlatOutSeconds)
        tvbench::Goal(double(packets) / wall >= 10.0 * double(g_fullLoadPacketsPerSecond),
                      "flat out, the receive path did not reach 10 times the full-load rate");
}
BENCHMARK(BM_FlatOut)->MinTime(kFlatOutSeconds)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The bytes of one simulated second at full load (as measured above) copied into a 2 MiB ring in
// 4096-byte transfers: its time per iteration is the CPU a plain copy of a second's stream takes.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const size_t bytesPerSecond = g_fullLoadBytesPerSecond ? g_fullLoadBytesPerSecond : 6'600'000;
    std::vector<uint8_t> source(4096, 0x5A), ring(0x200000);
    for (auto _ : state) {
        size_t at = 0;
        for (size_t done = 0; done < bytesPerSecond; done += 4096) {
            if (at + 4096 > ring.size())
                at = 0;
            std::memcpy(ring.data() + at, source.data(), 4096);
            at += 4096;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesPerSecond));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return tvbench::RunBenchmarks(argc, argv);
}
