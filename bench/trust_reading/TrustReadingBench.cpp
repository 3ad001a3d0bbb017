// The trust rule's first reading of the user and group databases (what the first check of a file
// that its group may write costs a program): 100,000 users and 100,000 groups that each list one of
// them, through the rule's seam. Once with plain names (the baseline: what the reading costs), once
// with names chosen so that the standard library's hash of each falls into the same 2,048 slots of
// a table of 262,144: a table that takes its slots from that hash without a key runs through them
// one after another for every name (how many slots such a table looks at for a name is reported
// beside: the chosen names' worth). The rule's table hashes under a key of its own; the chosen names
// must cost its reading no more than twice the CPU time of the plain ones. Both run a fixed number
// of readings: left to itself the library first tries one, then more, and the goal was judged on a
// try of one cold reading as well as on the reported figure.

#include "bench/BenchVerdict.h"
#include "platform/TrustedLibrary.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uid_t kFirstUser = 100000;
constexpr size_t kSlots = size_t(1) << 18;
constexpr size_t kWindow = 2048;

size_t userCount()
{
    return tvbench::Smoke() ? 1000 : 100000;
}

// The databases the reading walks: user i is named names[i], its private group i lists it.
std::vector<std::string> gNames;

const platform::AccountLookups kLookups{
    [](const platform::EachUser& each) {
        for (size_t i = 0; i < gNames.size(); ++i)
            each({gNames[i], uid_t(kFirstUser + i), gid_t(kFirstUser + i)});
        return std::string();
    },
    [](const platform::EachGroup& each) {
        platform::GroupEntry entry;
        for (size_t i = 0; i < gNames.size(); ++i) {
            entry.gid = gid_t(kFirstUser + i);
            entry.members.assign(1, gNames[i]);
            each(entry);
        }
        return std::string();
    },
    [](const std::string&, std::string&) -> std::optional<uid_t> { return std::nullopt; },
};

std::vector<std::string> plainNames()
{
    std::vector<std::string> names;
    for (size_t i = 0; i < userCount(); ++i)
        names.push_back("tvuser" + std::to_string(kFirstUser + i));
    return names;
}

// Names whose standard hash falls into the first kWindow of kSlots slots: one candidate in 128.
std::vector<std::string> chosenNames()
{
    std::vector<std::string> names;
    for (uint64_t candidate = 0; names.size() < userCount(); ++candidate) {
        std::string name = "tv" + std::to_string(candidate);
        if ((std::hash<std::string_view>{}(name) & (kSlots - 1)) < kWindow)
            names.push_back(std::move(name));
    }
    return names;
}

// The slots a table of open addressing that takes them from the standard hash without a key looks
// at for each name, on average, as it adds the names (it doubles at half full, from 64 slots).
double slotsLookedAtWithoutKey(const std::vector<std::string>& names)
{
    std::vector<uint32_t> slots(64, 0);
    uint64_t looked = 0;
    for (uint32_t number = 0; number < names.size(); ++number) {
        if (2 * (number + 1) > slots.size()) {
            std::vector<uint32_t> grown(slots.size() * 2, 0);
            for (const uint32_t held : slots)
                if (held != 0) {
                    size_t at = std::hash<std::string_view>{}(names[held - 1]) & (grown.size() - 1);
                    while (grown[at] != 0)
                        at = (at + 1) & (grown.size() - 1);
                    grown[at] = held;
                }
            slots.swap(grown);
        }
        size_t at = std::hash<std::string_view>{}(names[number]) & (slots.size() - 1);
        for (++looked; slots[at] != 0; ++looked)
            at = (at + 1) & (slots.size() - 1);
        slots[at] = number + 1;
    }
    return double(looked) / double(names.size());
}

double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A first reading an iteration (the seam, set anew, forgets what was read); the CPU seconds of one.
double readFirstTime(benchmark::State& state, std::vector<std::string> names)
{
    state.counters["slots_per_name_without_key"] = slotsLookedAtWithoutKey(names);
    gNames = std::move(names);
    const gid_t probe = gid_t(kFirstUser + gNames.size() / 2);
    const double start = threadSeconds();
    for (auto _ : state) {
        platform::setAccountLookupSeam(&kLookups);
        tvbench::Require(platform::groupOfOwnerAlone(probe, uid_t(probe)), "a user's private group is not its alone");
    }
    const double seconds = (threadSeconds() - start) / double(state.iterations());
    platform::setAccountLookupSeam(nullptr);
    gNames.clear();
    state.counters["reading_cpu_ms"] = seconds * 1000;
    return seconds;
}

double gPlainSeconds = 0;

void BM_FirstReadingPlainNames(benchmark::State& state)
{
    gPlainSeconds = readFirstTime(state, plainNames());
}

void BM_FirstReadingChosenNames(benchmark::State& state)
{
    const double seconds = readFirstTime(state, chosenNames());
    if (gPlainSeconds > 0) {
        state.counters["times_plain"] = seconds / gPlainSeconds;
        tvbench::Goal(seconds <= 2 * gPlainSeconds,
                      "names chosen for the standard hash cost more than twice plain ones");
    }
}

BENCHMARK(BM_FirstReadingPlainNames)->Unit(benchmark::kMillisecond)->Iterations(tvbench::Iterations(60));
BENCHMARK(BM_FirstReadingChosenNames)->Unit(benchmark::kMillisecond)->Iterations(tvbench::Iterations(60));

} // namespace

int main(int argc, char** argv)
{
    return tvbench::RunBenchmarks(argc, argv);
}
