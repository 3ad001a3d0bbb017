// Records through the simulated card's DMA engine into a 2 MB ring (automatic mode, a reader
// keeping up), beside memcpy of the same bytes as a baseline.
//
// The floor is 1 million records per second on one core: four times the full load of a card with
// two FlexRay controllers and four CAN controllers, so the simulation never limits a test.
#include "sim/pci/DmaEngine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace sim::pci;

namespace {

constexpr uint32_t kRing = 0x200000;
constexpr uint64_t kBus = 0x10000000;

class Memory : public BusMemory {
public:
    bool writeBus(uint64_t address, std::span<const uint8_t> bytes) override
    {
        std::memcpy(ring.data() + (address - kBus), bytes.data(), bytes.size());
        return true;
    }
    std::vector<uint8_t> ring = std::vector<uint8_t>(kRing);
};

void BM_DmaAutomatic(benchmark::State& state)
{
    const auto words = static_cast<size_t>(state.range(0));
    Memory memory;
    DmaEngine dma(memory, [](const std::string&) {});
    dma.write(DmaEngine::RegBufferLow, static_cast<uint32_t>(kBus));
    dma.write(DmaEngine::RegBufferSize, kRing);
    dma.write(DmaEngine::RegDmaControl, DmaEngine::DmaControl::Enable);
    const std::vector<uint32_t> record(words, 0x5A5A5A5A);
    uint32_t n = 0;
    for (auto _ : state) {
        dma.submit(record);
        if (++n % 1024 == 0) // the reader takes what was written
            dma.write(DmaEngine::RegReadPos, dma.read(DmaEngine::RegWritePos));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(words * 4));
}
BENCHMARK(BM_DmaAutomatic)->Arg(10)->Arg(40);

void BM_MemcpyBaseline(benchmark::State& state)
{
    const auto words = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> ring(kRing);
    const std::vector<uint32_t> record(words, 0x5A5A5A5A);
    size_t at = 0;
    for (auto _ : state) {
        if (at + words * 4 > kRing)
            at = 0;
        std::memcpy(ring.data() + at, record.data(), words * 4);
        at += words * 4;
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(words * 4));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(10)->Arg(40);

} // namespace
