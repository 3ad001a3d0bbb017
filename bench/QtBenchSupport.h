#pragma once

// What the benchmarks of the Qt views share: one application for the program, without a display.

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qtbench {

// Made on the first call, offscreen; later calls return the same application.
inline QApplication& OffscreenApplication()
{
    static int argc = 1;
    static char name[] = "tarvic_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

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

} // namespace qtbench
