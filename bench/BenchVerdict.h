#pragma once

// How a benchmark program ends. A fault of the work (a packet lost, a call refused) ends it at once
// with status 1; a goal it measured and missed is reported and fails it (status 1) once every
// benchmark has reported its figures (a ceiling that one spike of the machine can break is measured
// again first, and missed only where it is missed twice: CeilingMetOrMetAgain); a machine that
// cannot produce the load a benchmark needs (the simulated cards falling behind the clock) makes
// the run say nothing, which the program reports in its own words and answers with kNotMeasured,
// so that `./dev.sh bench` lists it as not measured rather than as passed. The temporary folders a
// run made go on every one of these ends.

#include "bench/BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace tvbench {

// The exit status of a run whose figures say nothing (the automake convention for a skipped test).
inline constexpr int kNotMeasured = 77;

namespace verdict {

struct Record {
    std::mutex mutex;
    std::vector<std::string> folders;
    bool missed = false;
    bool notMeasured = false;
};

inline Record& record()
{
    static Record* const r = new Record; // never destroyed: a failing thread may still reach it at exit
    return *r;
}

} // namespace verdict

// Removes `folder` and what it holds at the end of the run, whichever end it takes.
inline void RemoveAtEnd(const std::string& folder)
{
    std::lock_guard lock(verdict::record().mutex);
    verdict::record().folders.push_back(folder);
}

inline void RemoveFolders()
{
    std::vector<std::string> folders;
    {
        std::lock_guard lock(verdict::record().mutex);
        folders.swap(verdict::record().folders);
    }
    for (const std::string& folder : folders) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

// Ends the program at once with status 1, naming what failed. Threads of the run may still be
// running, so no destructor runs; the temporary folders go first.
[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::fflush(stdout);
    std::fflush(stderr);
    RemoveFolders();
    ::_exit(1);
}

// A fault of the work itself: holds in every run, the smoke run included.
inline void Require(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

// A goal of the measurement (a time, a share of a core, a rate): judged outside the smoke run only.
// A missed goal is named now and fails the program at its end. Answers whether it was met.
inline bool Goal(bool met, const char* what)
{
    if (met || Smoke())
        return true;
    std::fprintf(stderr, "%s: goal missed: %s\n", program_invocation_short_name, what);
    std::lock_guard lock(verdict::record().mutex);
    verdict::record().missed = true;
    return false;
}

// A ceiling on a figure that one spike of the machine can decide alone: the slowest of a hundred
// refreshes of a few milliseconds, with a build ending beside the run. Where `figure` is above
// `ceiling`, `again` makes the same measurement once more, and the goal is missed only where that
// figure is above the ceiling too; both figures are named either way. Answers whether it was met.
template <typename Again>
bool CeilingMetOrMetAgain(double figure, double ceiling, const char* unit, Again&& again, const std::string& what)
{
    if (figure <= ceiling || Smoke())
        return true;
    const double second = again();
    char figures[128];
    std::snprintf(figures, sizeof figures, " (%.1f %s, measured again: %.1f %s)", figure, unit, second, unit);
    if (second > ceiling)
        return Goal(false, (what + figures).c_str());
    std::fprintf(stderr, "%s: missed once, met when measured again: %s%s\n", program_invocation_short_name,
                 what.c_str(), figures);
    return true;
}

// The machine could not produce the load the measurement needs: its figures say nothing.
inline void NotMeasured(const char* why)
{
    std::fprintf(stderr, "%s: not measured: %s\n", program_invocation_short_name, why);
    std::lock_guard lock(verdict::record().mutex);
    verdict::record().notMeasured = true;
}

inline bool WasNotMeasured()
{
    std::lock_guard lock(verdict::record().mutex);
    return verdict::record().notMeasured;
}

// 1 when a goal was missed, kNotMeasured when a measurement could not be made, else 0.
inline int ExitStatus()
{
    std::lock_guard lock(verdict::record().mutex);
    return verdict::record().missed ? 1 : verdict::record().notMeasured ? kNotMeasured : 0;
}

// The main of a benchmark program without a Qt application: the benchmarks, then the verdict.
inline int RunBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    RemoveFolders();
    return ExitStatus();
}

} // namespace tvbench
