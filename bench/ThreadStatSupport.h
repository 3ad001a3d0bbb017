#pragma once

// What the threads of this process named alike have used: CPU time and how often they gave up the
// processor (a sleep or a wait) or had it taken from them, from /proc/self/task. The card plug-in
// names its readers, so a benchmark tells their share from the simulation's and the GUI's.

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tvbench {

struct ThreadStats {
    int threads = 0;
    uint64_t cpuNs = 0;
    uint64_t voluntarySwitches = 0;
    uint64_t involuntarySwitches = 0;

    ThreadStats operator-(const ThreadStats& earlier) const
    {
        return {threads, cpuNs - earlier.cpuNs, voluntarySwitches - earlier.voluntarySwitches,
                involuntarySwitches - earlier.involuntarySwitches};
    }
};

// The sum over the threads named `name` that live now (a thread that ended is not counted).
inline ThreadStats ThreadsNamed(const std::string& name)
{
    ThreadStats total;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return total;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != name)
            continue;
        ++total.threads;
        uint64_t onCpu = 0;
        std::ifstream(dir + "/schedstat") >> onCpu;
        total.cpuNs += onCpu;
        std::ifstream status(dir + "/status");
        for (std::string key; status >> key;) {
            uint64_t value = 0;
            if (key == "voluntary_ctxt_switches:" && status >> value)
                total.voluntarySwitches += value;
            else if (key == "nonvoluntary_ctxt_switches:" && status >> value)
                total.involuntarySwitches += value;
        }
    }
    ::closedir(tasks);
    return total;
}

} // namespace tvbench
