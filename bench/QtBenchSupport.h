#pragma once

// What the benchmarks of the Qt views share: one application for the program, without a display.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace qtbench {

// The program's main: its benchmarks run in an offscreen application that lives on this call's
// stack and ends with the run, with the fonts and windows it opened; one kept to the program's end
// would be reported as leaked by a sanitized build.
inline int RunOffscreen(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The application of RunOffscreen.
inline QApplication& Application()
{
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace qtbench
