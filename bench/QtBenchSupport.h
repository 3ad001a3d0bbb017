#pragma once

// What the benchmarks of the Qt views share: one application for the program, without a display.

#include "bench/BenchVerdict.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qtbench {

// The run length of a load benchmark from the command line: "--long" 600 s, "--seconds N" N s,
// else `seconds` stays. Answers the other arguments, null-terminated, for the benchmark library.
inline std::vector<char*> TakeRunLength(int argc, char** argv, int& seconds)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0)
            seconds = 600;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else
            rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);
    return rest;
}

// The offscreen screen the application of RunOffscreen is to have, `width` x `height` (Qt's own is
// 800 x 800): a file of screens in a folder removed at the run's end. Before RunOffscreen.
inline void UseOffscreenScreen(int width, int height)
{
    char folder[] = "/tmp/tv-bench-screen-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return;
    tvbench::RemoveAtEnd(folder);
    const std::string path = std::string(folder) + "/screen.json";
    if (FILE* out = std::fopen(path.c_str(), "w")) {
        std::fprintf(out,
                     "{\"screens\": [{\"name\": \"bench\", \"x\": 0, \"y\": 0, \"width\": %d, \"height\": %d, "
                     "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n",
                     width, height);
        std::fclose(out);
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).c_str(), 1);
    }
}

// The program's main: its benchmarks run in an offscreen application that lives on this call's
// stack and ends with the run, with the fonts and windows it opened; one kept to the program's end
// would be reported as leaked by a sanitized build. With `seconds`, a load benchmark's run length
// is taken from the command line first (TakeRunLength). Answers the run's verdict (BenchVerdict.h).
inline int RunOffscreen(int argc, char** argv, int* seconds = nullptr)
{
    std::vector<char*> rest = seconds != nullptr ? TakeRunLength(argc, argv, *seconds)
                                                 : std::vector<char*>(argv, argv + argc + 1);
    int restCount = int(rest.size()) - 1;
    if (const char* platform = std::getenv("QT_QPA_PLATFORM");
        platform == nullptr || std::strncmp(platform, "offscreen", 9) != 0)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    tvbench::RemoveFolders();
    return tvbench::ExitStatus();
}

// The application of RunOffscreen.
inline QApplication& Application()
{
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace qtbench
