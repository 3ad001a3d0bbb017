#pragma once

// How long a test waits for what it waits for. A wait in a test guards against a hang; it never
// measures. What a test waits for comes at once on a quiet machine and later on a busy one (eight
// copies of a test at once, two suites beside each other, the sanitizers), so every guard is the
// time that is ample on a quiet machine times one scale, which a busy machine raises:
//
//   TV_TEST_TIME_SCALE   a number of at least 1 (default 1); cmake/TestFolders.sh multiplies each
//                        test's own time limit by it too, and the ThreadSanitizer build raises it
//
// A guard that runs out says what it waited for (the caller's assertion message), so a test that
// hangs says where.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <time.h>

namespace tvtest {

// The factor every guard is multiplied by: TV_TEST_TIME_SCALE, or 1 where it is not a number of
// at least 1.
inline double timeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("TV_TEST_TIME_SCALE");
        char* end = nullptr;
        const double value = text ? std::strtod(text, &end) : 1.0;
        return text && end != text && *end == '\0' && std::isfinite(value) && value >= 1.0 ? value : 1.0;
    }();
    return scale;
}

// What is ample on a quiet machine for what another thread or process of the test does at once
// (an answer, an event, a line, a connection): the default of every guard below.
inline constexpr std::chrono::milliseconds kAtOnce{60'000};

// The guard for a wait that takes no more than `quiet` on a quiet machine.
inline std::chrono::milliseconds guard(std::chrono::milliseconds quiet = kAtOnce)
{
    return std::chrono::milliseconds(std::llround(double(quiet.count()) * timeScale()));
}

// The same, in whole milliseconds for Qt's waits (QTest::qWaitFor, QSignalSpy::wait, ...).
inline int guardMs(std::chrono::milliseconds quiet = kAtOnce)
{
    return int(std::min<long long>(guard(quiet).count(), 0x7fffffff));
}

// A point in time a guard from now.
inline std::chrono::steady_clock::time_point guardFromNow(std::chrono::milliseconds quiet = kAtOnce)
{
    return std::chrono::steady_clock::now() + guard(quiet);
}

// The processor time the calling thread has used since the timer was made: what a piece of work
// costs, which a machine busy with other work leaves as it is (it only makes the work wait). For a
// test that holds a cost (one pass, not minutes of it), never for one that waits.
class ThreadProcessorTimer {
public:
    ThreadProcessorTimer() : started_(now()) {}
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now() - started_);
    }

private:
    static std::chrono::nanoseconds now()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
    std::chrono::nanoseconds started_;
};

} // namespace tvtest
