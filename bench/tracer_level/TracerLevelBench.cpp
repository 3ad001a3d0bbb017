// How soon a level chosen in tvTracerControl counts in a program that measures at full load: the
// analyser's main window offscreen, as analyser_load runs it (four simulated PMC II cards at their
// worst case, about 1.2 million packets a second in all, in this process on the real clock; one
// trace per card, two stacked, two continuous, 100 ms refresh), Start All; a thread of this program
// writes a line through the card API library every millisecond (tvbReceive without a list logs
// "[Common::Receive] code is a null pointer." at ERROR and touches no card); the tracer control
// program's dialog, in a process of its own as the user runs it, has "Debug" and "None" chosen in
// turn. Each delay runs from the moment the choice is made (before the dialog reads and writes the
// tracer table) to the end of the first call whose line came (Debug) or no longer came (None).
//
// Goal: every delay below one second, on a machine as busy as the run finds it (the load average
// is reported). A choice not felt within a minute counts as not felt and ends the run. The cards'
// production is reported beside it: packets a second and packets the cards dropped.
//
// The smoke run (TV_BENCH_SMOKE set) takes a light load and one choice of each level; only that
// each is felt at all, within 20 s, is checked there.
//
// The same program, started with TV_TRACER_LEVEL_CONTROL set, is the dialog's process: it chooses
// the level it reads on standard input and answers with the steady-clock times (ns) at which the
// choice began and ended.

// The simulation's headers come before Qt's, whose keyword macros ("slots") they do not expect.
#include "bench/AnalyserSupport.h"
#include "bench/BenchSmoke.h"
#include "bench/QtBenchSupport.h"
#include "bench/SimCardSupport.h"
#include "testsupport/TestTime.h"

#include "apps/tracercontrol/CTracerControlDlg.h"
#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/TracerSettingsRecord.h"
#include "interfaces/DiarexIF.h"

#include <QApplication>
#include <QComboBox>
#include <QSocketNotifier>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tvbench::Require;
using tvbench::Smoke;

constexpr const char* kControlVariable = "TV_TRACER_LEVEL_CONTROL";
constexpr const char* kLine = "[Common::Receive] code is a null pointer.";
constexpr int kCards = 4;
constexpr uint32_t kFirstSerial = 970001;
constexpr int kUpdateRate = 100; // ms
constexpr int kDebug = 0;
constexpr int kNone = 5;
constexpr double kGoalMs = 1000;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// --- The dialog's process --------------------------------------------------------------------

int RunLevelControl(int argc, char** argv)
{
    // Opened before the application, as the program does.
    SharedMemory block(tracerblock::kName, tracerblock::kSize);
    QApplication app(argc, argv);
    CTracerControlDlg dialog(block);
    Require(dialog.notificationError().isEmpty(), "the dialog cannot take the tracer control window");
    auto* list = dialog.findChild<QComboBox*>("levelList");
    Require(list != nullptr, "the dialog has no level list");
    dialog.show();

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const int level = std::atoi(pending.substr(0, end).c_str());
            pending.erase(0, end + 1);
            // What a choice of the user runs: the list shows it and reports it activated.
            const int64_t begin = NowNs();
            list->setCurrentIndex(level);
            emit list->activated(level);
            std::printf("%lld %lld\n", static_cast<long long>(begin), static_cast<long long>(NowNs()));
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}

// The dialog's process, started from this program; ends when its input closes.
class LevelControl {
public:
    LevelControl()
    {
        int in[2], out[2];
        Require(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0, "no pipe to the dialog's process");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(kControlVariable) + "=1");
        std::vector<char*> envp;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        char* argv[] = {self.data(), nullptr};
        Require(posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) == 0,
                "the dialog's process did not start");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toControl_ = in[1];
        fromControl_ = ::fdopen(out[0], "r");
        char line[64];
        Require(std::fgets(line, sizeof line, fromControl_) != nullptr && std::strcmp(line, "ready\n") == 0,
                "the dialog's process did not get ready");
    }
    ~LevelControl()
    {
        ::close(toControl_);
        std::fclose(fromControl_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    LevelControl(const LevelControl&) = delete;
    LevelControl& operator=(const LevelControl&) = delete;

    // Chooses the level in the dialog; answers when the choice began (steady clock, ns).
    int64_t choose(int level)
    {
        const std::string command = std::to_string(level) + "\n";
        Require(::write(toControl_, command.data(), command.size()) == ssize_t(command.size()),
                "the dialog's process does not listen");
        long long begin = 0, end = 0;
        Require(std::fscanf(fromControl_, "%lld %lld", &begin, &end) == 2, "the dialog's process did not answer");
        return begin;
    }

private:
    pid_t pid_ = -1;
    int toControl_ = -1;
    FILE* fromControl_ = nullptr;
};

// --- The writing thread ----------------------------------------------------------------------

// The card API library the analyser loaded, reached through its own exports.
using ReceiveFn = tvErrorValue (*)(tvHandle, tvPacket**);

ReceiveFn LoadedReceive()
{
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() >= 13 && name.compare(name.size() - 13, 13, "/libtvBase.so") == 0) {
                *static_cast<std::string*>(data) = name;
                return 1;
            }
            return 0;
        },
        &path);
    Require(!path.empty(), "the analyser has not loaded the card API library");
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    Require(library != nullptr, "the card API library cannot be reached");
    auto receive = reinterpret_cast<ReceiveFn>(::dlsym(library, "tvbReceive"));
    ::dlclose(library); // the analyser holds it
    Require(receive != nullptr, "the card API library lacks tvbReceive");
    return receive;
}

// One call of the writing thread: when it ran, and whether its line reached the debug output.
struct Call {
    int64_t begin;
    int64_t end;
    bool wrote;
};

// Writes a line through the library every millisecond and notes whether it came.
class Writer {
public:
    Writer(ReceiveFn receive, const std::string& debugOutput) : receive_(receive)
    {
        fd_ = ::open(debugOutput.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        Require(fd_ >= 0, "the debug output cannot be read");
        thread_ = std::thread([this] { run(); });
    }
    ~Writer()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        thread_.join();
        ::close(fd_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Waits until `until` holds of the calls so far, or the deadline passes; true when it held.
    template <class Predicate>
    bool waitFor(Clock::time_point deadline, Predicate until)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return until(calls_); });
    }

    double callsPerSecond() const
    {
        std::lock_guard lock(mutex_);
        if (calls_.size() < 2)
            return 0;
        return double(calls_.size() - 1) * 1e9 / double(calls_.back().end - calls_.front().begin);
    }

private:
    // The debug output's new bytes since the last look: whether the line is among them. The line
    // may be cut between two looks, so a tail too short to hold it whole is kept.
    bool lineArrived()
    {
        char buffer[4096];
        bool found = false;
        const size_t keep = std::strlen(kLine) - 1;
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            seen_.append(buffer, size_t(n));
            found = found || seen_.find(kLine) != std::string::npos;
            if (seen_.size() > keep)
                seen_.erase(0, seen_.size() - keep);
        }
        return found;
    }

    void run()
    {
        auto next = Clock::now();
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stop_)
                    return;
            }
            const int64_t begin = NowNs();
            receive_(nullptr, nullptr);
            const bool wrote = lineArrived();
            const int64_t end = NowNs();
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({begin, end, wrote});
            }
            changed_.notify_all();
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next); // the pace of the lines, not a wait for another thread
        }
    }

    ReceiveFn receive_;
    int fd_ = -1;
    std::string seen_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    bool stop_ = false;
    std::thread thread_;
};

// When a choice made at `chosen` was felt (steady clock, ns), or nothing when not by the deadline.
// Debug: the end of the first call after it whose line came. None: the end of the first call
// after it whose line no longer came, once no later line comes for a quarter of a second.
std::optional<int64_t> Felt(Writer& writer, int level, int64_t chosen, Clock::duration giveUp)
{
    const auto deadline = Clock::now() + giveUp;
    std::optional<int64_t> felt;
    auto since = [&](const std::vector<Call>& calls) {
        return std::lower_bound(calls.begin(), calls.end(), chosen,
                                [](const Call& c, int64_t t) { return c.begin < t; });
    };
    if (level == kDebug) {
        const bool held = writer.waitFor(deadline, [&](const std::vector<Call>& calls) {
            for (auto c = since(calls); c != calls.end(); ++c)
                if (c->wrote) {
                    felt = c->end;
                    return true;
                }
            return false;
        });
        return held ? felt : std::nullopt;
    }
    // The first silent call after the last call that wrote, a quarter of a second ago.
    constexpr int64_t kQuietNs = 250'000'000;
    const bool held = writer.waitFor(deadline, [&](const std::vector<Call>& calls) {
        felt.reset();
        for (auto c = since(calls); c != calls.end(); ++c) {
            if (c->wrote)
                felt.reset();
            else if (!felt)
                felt = c->end;
        }
        return felt && !calls.empty() && calls.back().end - *felt >= kQuietNs;
    });
    return held ? felt : std::nullopt;
}

// --- The run ---------------------------------------------------------------------------------

struct Delays {
    std::vector<double> ms;
    int missed = 0;

    void add(std::optional<int64_t> felt, int64_t chosen)
    {
        if (felt)
            ms.push_back(double(*felt - chosen) / 1e6);
        else
            ++missed;
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double median() const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// Set by main before the run: the program's own folders and its debug output.
std::string gDebugOutput;

void BM_TracerLevelChange(benchmark::State& state)
{
    QApplication& app = qtbench::Application();
    // Open before the analyser loads the card API library, as a user who watches its levels.
    LevelControl control;

    std::unique_ptr<VantrixV2> window = Vantrix::startUp(app);
    window->resize(1280, 1024);
    ConfigurationTreeModel& model = window->model();
    const std::vector<tvbench::ConfiguredCard> cards = tvbench::ConfigureCards(model, kCards);
    for (size_t i = 0; i < cards.size(); ++i)
        tvbench::ConfigureTrace(cards[i].trace->getObject(), kUpdateRate, i % 2 == 0, QString());
    window->show();
    QApplication::processEvents();

    const int rounds = Smoke() ? 1 : 5;
    // In the smoke run a guard of the tests' time scale: what the lines take is not judged there.
    const auto giveUp = Smoke() ? tvtest::guard() : std::chrono::milliseconds(60'000);
    const auto settle = Smoke() ? std::chrono::milliseconds(200) : std::chrono::seconds(3);
    Delays debug, none;
    double callsPerSecond = 0, wall = 0;
    std::array<tvbench::RecordCounts, kCards> before{}, after{};
    for (auto _ : state) {
        for (int i = 0; i < kCards; ++i)
            before[size_t(i)] = tvbench::SimPciRecordCounts(i);
        const auto begin = Clock::now();
        tvbench::MainWindowAction(*window, "Start All Measurments")->trigger();
        Writer writer(LoadedReceive(), gDebugOutput);
        // The choices are made from a thread of their own while the analyser's event loop runs.
        std::thread chooser([&] {
            std::this_thread::sleep_for(settle); // the load builds up
            for (int round = 0; round < rounds; ++round) {
                int64_t chosen = control.choose(kDebug);
                const std::optional<int64_t> lines = Felt(writer, kDebug, chosen, giveUp);
                debug.add(lines, chosen);
                // "None" only tells something once the lines come; without them the run has failed.
                chosen = control.choose(kNone);
                if (!lines)
                    break;
                none.add(Felt(writer, kNone, chosen, giveUp), chosen);
            }
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        QApplication::exec();
        chooser.join();
        callsPerSecond = writer.callsPerSecond();
        for (int i = 0; i < kCards; ++i)
            after[size_t(i)] = tvbench::SimPciRecordCounts(i);
        wall = std::chrono::duration<double>(Clock::now() - begin).count();
        tvbench::MainWindowAction(*window, "Stop All Measurments")->trigger();
    }
    window.reset();
    delete Vantrix::logObject();
    Vantrix::setLogObject(nullptr);

    uint64_t produced = 0, dropped = 0;
    for (int i = 0; i < kCards; ++i) {
        produced += after[size_t(i)].accepted - before[size_t(i)].accepted;
        dropped += after[size_t(i)].dropped - before[size_t(i)].dropped;
    }
    double load[1] = {0};
    ::getloadavg(load, 1);
    state.counters["debug_delay_worst_ms"] = debug.worst();
    state.counters["debug_delay_median_ms"] = debug.median();
    state.counters["none_delay_worst_ms"] = none.worst();
    state.counters["none_delay_median_ms"] = none.median();
    state.counters["choices_not_felt"] = double(debug.missed + none.missed);
    state.counters["lines_per_s"] = callsPerSecond;
    state.counters["packets_per_s"] = double(produced) / wall;
    state.counters["packets_dropped"] = double(dropped);
    state.counters["load_average"] = load[0];
    std::fprintf(stderr,
                 "tracer_level: Debug felt after %.1f ms at the worst (median %.1f) of %zu, None after %.1f ms (median "
                 "%.1f) of %zu; %d not felt within %lld s; %.0f calls a second writing; the cards %.0f packets a second, "
                 "%llu dropped; load average %.1f on %ld cores\n",
                 debug.worst(), debug.median(), debug.ms.size(), none.worst(), none.median(), none.ms.size(),
                 debug.missed + none.missed,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(giveUp).count()),
                 callsPerSecond, double(produced) / wall, static_cast<unsigned long long>(dropped), load[0],
                 ::sysconf(_SC_NPROCESSORS_ONLN));

    Require(debug.missed + none.missed == 0, "a level chosen in the tracer control program was not felt");
    if (!Smoke())
        Require(std::max(debug.worst(), none.worst()) < kGoalMs, "a level change took a second or more to be felt");
}
BENCHMARK(BM_TracerLevelChange)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv(kControlVariable) != nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return RunLevelControl(argc, argv);
    }
    // The cards in this process, and the run's own folders: the program's configuration, its
    // debug output, and the runtime folder of the tracer block and the dialog's window, which
    // programs the user runs meanwhile never see.
    static const tvbench::SimulatedHardware hardware("tracer-level", tvbench::PmcCards(kCards, kFirstSerial));
    const std::string folder = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const std::string runtime = folder + "/run";
    Require(::mkdir(runtime.c_str(), 0700) == 0, "no runtime folder");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    gDebugOutput = folder + "/debug.log";
    ::setenv("TARVIC_DEBUG_OUTPUT", gDebugOutput.c_str(), 1);
    return qtbench::RunOffscreen(argc, argv);
}
