#pragma once

// Busy loops beside a benchmark: processes of their own that spin on a core each until the run
// ends, as other work on a user's machine does ("--busy-loops N" of the load benchmarks).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace tvbench {

class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            char shell[] = "sh";
            char flag[] = "-c";
            char loop[] = "while :; do :; done";
            char* argv[] = {shell, flag, loop, nullptr};
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) == 0)
                pids_.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (const pid_t pid : pids_)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_)
            ::waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    int running() const { return int(pids_.size()); }

private:
    std::vector<pid_t> pids_;
};

// Takes "--busy-loops N" out of the command line; answers N, 0 without it.
inline int TakeBusyLoops(int& argc, char** argv)
{
    int loops = 0;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy-loops") == 0 && i + 1 < argc) {
            loops = std::max(0, std::atoi(argv[++i]));
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return loops;
}

} // namespace tvbench
