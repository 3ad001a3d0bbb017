// ProgramEnd built into this program with its test seam: what an operation made in a worker thread
// meets when the program is asked to end at the same time.

#include "interfaces/ProgramEnd.h"
#include "interfaces/HandOver.h"
#include "testsupport/TestTime.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <future>
#include <thread>

namespace {

// How long the GUI thread and the worker wait for each other; a stuck end fails instead of hanging.
const std::chrono::milliseconds kDeadline = tvtest::guard(std::chrono::seconds(30));

// What the seam does while the operation is being made; nothing when empty.
std::function<void()> gSeam;

} // namespace

void programEndTestSeam()
{
    if (gSeam)
        gSeam();
}

namespace {

struct Race {
    const char* name;
    // The end is requested inside the operation's making (between its count and its look at the
    // end), else once the operation is admitted.
    bool requestWhileMade;
};

void PrintTo(const Race& race, std::ostream* out)
{
    *out << race.name;
}

class ProgramEndRace : public ::testing::TestWithParam<Race> {};

// An operation from a worker thread and a request from the GUI thread that meet: the operation is
// refused and the program ends, or it is admitted and the program ends only after it.
TEST_P(ProgramEndRace, AnOperationIsEitherRefusedOrWaitedFor)
{
    ProgramEnd end;
    HandOverQueue toGuiThread(nullptr);
    std::promise<void> requested;
    auto requestFromTheGuiThread = [&] {
        toGuiThread.post([&] {
            end.request();
            requested.set_value();
        });
        ASSERT_EQ(requested.get_future().wait_for(kDeadline), std::future_status::ready);
    };
    if (GetParam().requestWhileMade)
        gSeam = requestFromTheGuiThread;

    std::atomic<bool> admitted{false}, running{false};
    std::thread worker([&] {
        {
            const ProgramEnd::Operation operation(QStringLiteral("the firmware update of slot 2"));
            gSeam = nullptr;
            admitted = operation.admitted();
            if (!operation.admitted())
                return;
            running = true;
            if (!GetParam().requestWhileMade)
                requestFromTheGuiThread();
            running = false; // the operation ends
        }
    });
    // The loop the request ends; a stuck end fails instead of hanging.
    bool endedByDeadline = false;
    QTimer::singleShot(kDeadline, [&] {
        endedByDeadline = true;
        QCoreApplication::exit(1);
    });
    QCoreApplication::exec();
    const bool runningAtTheEnd = running;
    worker.join();

    EXPECT_FALSE(endedByDeadline);
    EXPECT_FALSE(runningAtTheEnd) << "the program ended while the operation ran";
    EXPECT_EQ(admitted.load(), !GetParam().requestWhileMade);
}

INSTANTIATE_TEST_SUITE_P(Races, ProgramEndRace,
                         ::testing::Values(Race{"RequestWhileTheOperationIsMade", true},
                                           Race{"RequestOnceItRuns", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
