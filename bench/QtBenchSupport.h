#pragma once

// What the benchmarks of the Qt views share: one application for the program, without a display.

#include <QApplication>

#include <cstdlib>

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

} // namespace qtbench
