// The stream reader's work per datagram: search the receive window for a stream frame, decode it
// into a 280-byte record and erase it from the window, over a mix of FlexRay frames (8 and 127
// payload words) and CAN frames (8 bytes), one frame per datagram as the device sends them.
// BM_DecodeFrames reports frames per second on one core. Floor: 1 million per second.
// BM_MemcpyBaseline copies the same bytes, datagram by datagram, into a 4096-byte window.
#include "relayo/ComStreamReaderThread.h"
#include "relayo/DeviceFrame.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> streamFrame(uint8_t typeByte, std::vector<uint8_t> header, size_t dataBytes)
{
    std::vector<uint8_t> payload{1, typeByte};
    payload.insert(payload.end(), header.begin(), header.end());
    payload.insert(payload.end(), {0, 0, 0, 16, 0, 0, 0, 2});
    for (size_t i = 0; i < dataBytes; ++i)
        payload.push_back(uint8_t(i));
    Packet p;
    p.Build(0x81, 3, 1, payload);
    return std::vector<uint8_t>(p.Data(), p.Data() + p.Length());
}

const std::vector<std::vector<uint8_t>>& datagrams()
{
    static const std::vector<std::vector<uint8_t>> frames = [] {
        const auto flexRay8 = streamFrame(0x01, {0x00, 0x10, 8, 3, 0x12, 0x34}, 16);
        const auto flexRay127 = streamFrame(0x01, {0x07, 0xFF, 127, 3, 0x12, 0x34}, 254);
        const auto can = streamFrame(0x02, {0x00, 0x00, 0x01, 0x23, 8, 0}, 8);
        std::vector<std::vector<uint8_t>> out;
        for (int i = 0; i < 256; ++i)
            out.push_back(i % 8 == 0 ? flexRay127 : i % 2 ? can : flexRay8);
        return out;
    }();
    return frames;
}

void BM_DecodeFrames(benchmark::State& state)
{
    uint8_t window[ComStreamReaderThread::WindowSize];
    COM_StreamRecord record;
    int64_t frames = 0, bytes = 0;
    for (auto _ : state) {
        for (const auto& d : datagrams()) {
            int held = int(d.size());
            std::memcpy(window, d.data(), d.size());
            const int at = FindFrame(held, window, 0x81, 3);
            const int length = relayo::frame::LengthAt(window + at, held - at);
            relayo::DecodeStreamFrame(window + at, length, record);
            held -= at + length;
            std::memmove(window, window + at + length, size_t(held));
            benchmark::DoNotOptimize(record);
            bytes += int64_t(d.size());
        }
        frames += int64_t(datagrams().size());
    }
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(bytes);
    state.counters["floor_per_s"] = 1e6;
}
BENCHMARK(BM_DecodeFrames);

void BM_MemcpyBaseline(benchmark::State& state)
{
    uint8_t window[ComStreamReaderThread::WindowSize];
    int64_t frames = 0, bytes = 0;
    for (auto _ : state) {
        for (const auto& d : datagrams()) {
            std::memcpy(window, d.data(), d.size());
            benchmark::DoNotOptimize(window);
            benchmark::ClobberMemory();
            bytes += int64_t(d.size());
        }
        frames += int64_t(datagrams().size());
    }
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MemcpyBaseline);

} // namespace
