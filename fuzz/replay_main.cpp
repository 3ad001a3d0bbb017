// Replays a fuzz target's corpus without libFuzzer: every file named on the command line, or found
// in a folder named there, is fed once to LLVMFuzzerTestOneInput. Used by CTest with g++ builds.
//
// With "--deadline SECONDS" first, each input must be answered within that much of the replaying
// thread's processor time (times TV_TEST_TIME_SCALE, testsupport/TestTime.h): the time each took is
// printed, and one that takes longer ends the replay at its deadline with a failure, so a hostile
// input that would hold a program for minutes fails the test in seconds. Processor time, not the
// clock on the wall: a machine busy with other work makes an input wait, not work longer.
#include "testsupport/TestTime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Clock = std::chrono::steady_clock;

// The processor time a thread has used.
std::chrono::nanoseconds processorTime(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Ends the process when the input being replayed is not answered within its processor time.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Called on the thread that replays the input.
    void start(const std::string& input)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_ = input;
        if (::pthread_getcpuclockid(::pthread_self(), &clock_) != 0)
            clock_ = CLOCK_MONOTONIC;
        started_ = processorTime(clock_);
        running_ = true;
        changed_.notify_all();
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        changed_.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (!running_) {
                changed_.wait(lock);
                continue;
            }
            // A thread uses at most as much processor time as passes on the wall: what is left of
            // its share is the least time until it can have run out.
            const auto used = processorTime(clock_) - started_;
            if (used < limit_) {
                changed_.wait_for(lock, limit_ - used);
                continue;
            }
            std::fprintf(stderr, "replay: %s not answered within %lld ms of processor time\n", input_.c_str(),
                         static_cast<long long>(limit_.count()));
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string input_;
    clockid_t clock_ = CLOCK_MONOTONIC;
    std::chrono::nanoseconds started_{0};
    bool running_ = false;
    bool done_ = false;
    std::thread thread_;
};

int replayFile(const std::filesystem::path& path, Watchdog* watchdog)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    // On the heap, of exactly the input's size, so ASan sees reads past its end. Read in one go:
    // byte by byte, a Debug build takes seconds over the 16 MB inputs.
    std::vector<uint8_t> exact(size > 0 ? size_t(size) : 0);
    if (size < 0 || !in.seekg(0) || !in.read(reinterpret_cast<char*>(exact.data()), std::streamsize(exact.size()))) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
    }
    const Clock::time_point start = Clock::now();
    if (watchdog)
        watchdog->start(path.string());
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    if (watchdog) {
        watchdog->stop();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("replay: %s answered in %.3f s\n", path.c_str(), seconds);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    std::unique_ptr<Watchdog> watchdog;
    if (argc > 2 && std::string(argv[1]) == "--deadline") {
        const auto quiet = std::chrono::milliseconds(static_cast<long long>(std::atof(argv[2]) * 1000));
        watchdog = std::make_unique<Watchdog>(tvtest::guard(quiet));
        first = 3;
    }
    int failures = 0;
    size_t count = 0;
    for (int i = first; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                failures += replayFile(f, watchdog.get());
                ++count;
            }
        } else {
            failures += replayFile(arg, watchdog.get());
            ++count;
        }
    }
    watchdog.reset();
    std::printf("replayed %zu inputs\n", count);
    return failures == 0 ? 0 : 1;
}
