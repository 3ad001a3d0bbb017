// The network tests' main: the tests run in a child process in a private user and network
// namespace, where the device's fixed port 1500 is free on every loopback address, and the
// application is made there. Where no namespace can be had (or TARVIC_TEST_NO_NAMESPACE is set)
// they run here, with the devices on loopback addresses of their own.
#include "plugins/renovo_pocklet/tests/PockletNetwork.h"
#include "sim/pocklet/PrivateNetwork.h"
#include "testsupport/TestTime.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int runTests(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (std::getenv("TARVIC_TEST_NO_NAMESPACE")) {
        std::printf("TARVIC_TEST_NO_NAMESPACE is set: devices on loopback addresses of their own\n");
    } else {
        std::fflush(nullptr); // the child would write what is buffered once more
        // The tests' process is ended a minute before this program's own limit (600 s, scaled as
        // this guard is), so that this program still says so; its output names the test it ran last.
        const sim::pocklet::ChildRun run = sim::pocklet::runInPrivateNetwork(
            [&](std::string&) {
                pocklettest::namespaced() = true;
                return runTests(argc, argv);
            },
            tvtest::guard(std::chrono::minutes(9)));
        if (run.namespaced) {
            std::printf("ran in a private user and network namespace\n");
            return run.exitCode;
        }
        // A child that could not have a namespace says why; one that crashed or ran out of time
        // ran the tests and failed.
        if (run.output.empty() || (run.exitCode == -1 && run.output.find("time limit") != std::string::npos)) {
            std::printf("the tests' process ended abnormally%s\n", run.output.c_str());
            return 1;
        }
        std::printf("no private network namespace (%s): devices on loopback addresses of their own\n",
                    run.output.c_str());
    }
    return runTests(argc, argv);
}
