// Cost of logging: a message the tracer's level drops must cost next to nothing, also while the
// library watches the tracer block for new settings, and a written line about what formatting it
// costs anyway. Baseline: snprintf of the same line into a buffer.
#include "cardapi/core/Tracer.h"
#include "cardapi/core/TracerSettings.h"
#include "platform/RuntimeDirectory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

void BM_Baseline_snprintfLine(benchmark::State& state)
{
    char line[1024];
    int i = 0;
    for (auto _ : state) {
        int n = std::snprintf(line, sizeof line, "TARVIC: [%.2d:%.2d:%.2d.%.3d] %s %s - [%s::%s] frame %d on tvCC%d\n",
                              14, 3, 7, 45, "DEBUG", "tvBase.TARVIC", "CardBaseUSB", "Receive", i++, 1);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DroppedByLevel(benchmark::State& state)
{
    tv::Tracer* t = tv::Tracer::Get("bench.dropped");
    tv::Tracer::AddOutput(t, tv::DebugOutput::Instance());
    tv::Tracer::SetLevel(t, tv::LevelError);
    int i = 0;
    for (auto _ : state)
        tv::TraceDebug(t, "[%s::%s] frame %d on tvCC%d", "CardBaseUSB", "Receive", i++, 1);
    state.SetItemsProcessed(state.iterations());
}

// As in the library: the watch on a tracer block in place, no change waiting.
void BM_DroppedByLevelWatched(benchmark::State& state)
{
    const std::string name = "tvbench_tracer_" + std::to_string(::getpid());
    {
        SharedMemory block(name.c_str(), tracerblock::kSize);
        tv::TracerSettingsWatch watch(block);
        tv::Tracer* t = tv::Tracer::Get("bench.watched");
        tv::Tracer::AddOutput(t, tv::DebugOutput::Instance());
        tv::Tracer::SetLevel(t, tv::LevelError);
        int i = 0;
        for (auto _ : state)
            tv::TraceDebug(t, "[%s::%s] frame %d on tvCC%d", "CardBaseUSB", "Receive", i++, 1);
        state.SetItemsProcessed(state.iterations());
    }
    if (auto dir = platform::runtimeDirectory()) {
        ::unlink((*dir + "/" + name + "_mmf").c_str());
        ::unlink((*dir + "/" + name + "_mutex").c_str());
    }
}

void BM_WrittenToFile(benchmark::State& state)
{
    const std::string path =
        std::filesystem::temp_directory_path() / ("tvbench_tracer_" + std::to_string(::getpid()) + ".log");
    auto file = std::make_shared<tv::FileOutput>();
    file->Open(path.c_str());
    tv::Tracer* t = tv::Tracer::Get("bench.file");
    tv::Tracer::AddOutput(t, file);
    tv::Tracer::SetLevel(t, tv::LevelDebug);
    int i = 0;
    for (auto _ : state)
        tv::TraceDebug(t, "[%s::%s] frame %d on tvCC%d", "CardBaseUSB", "Receive", i++, 1);
    state.SetItemsProcessed(state.iterations());
    tv::Tracer::RemoveOutput(t, file.get());
    file.reset();
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_Baseline_snprintfLine);
BENCHMARK(BM_DroppedByLevel);
BENCHMARK(BM_DroppedByLevelWatched);
BENCHMARK(BM_WrittenToFile);
