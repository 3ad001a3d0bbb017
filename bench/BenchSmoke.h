#pragma once

// The smoke run: CTest runs every benchmark program once (tv_add_bench), each benchmark briefly
// and its figures not judged, so that a benchmark that no longer runs turns the tests red. The
// command line's minimum time does not reach a benchmark that sets its own iterations or minimum
// time: such a benchmark takes them through these helpers.

#include <cstdint>
#include <cstdlib>

namespace tvbench {

// True in the smoke run (TV_BENCH_SMOKE set). What a benchmark checks of the work itself (nothing
// lost, nothing refused) still holds there; what depends on the machine's speed does not.
inline bool Smoke()
{
    static const bool smoke = std::getenv("TV_BENCH_SMOKE") != nullptr;
    return smoke;
}

inline int64_t Iterations(int64_t n)
{
    return Smoke() ? 1 : n;
}

inline double MinTime(double seconds)
{
    return Smoke() ? 1e-6 : seconds;
}

// The stretch of bus or wall time one iteration of a benchmark covers: a tenth in the smoke run.
inline uint32_t SpanMs(uint32_t ms)
{
    return Smoke() ? ms / 10 : ms;
}

} // namespace tvbench
