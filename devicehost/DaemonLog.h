#pragma once

#include "platform/Expected.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace devicehost::daemon {

// How large the daemon's log grows before it is moved aside: what a long day of warnings takes,
// while a daemon that writes in a loop cannot fill the user's disk.
inline constexpr off_t kMaxLogBytes = 1 << 20;

// The standard output and error of the daemon once it runs in the background: a log file (made
// with its folder, private to the user), never more than two of them. When the file has passed
// kMaxLogBytes it is moved to "<path>.1", replacing the one before, and a new one is begun.
class DaemonLog {
public:
    // Opens the log at `path` (moving it aside first when it is over the bound already) and points
    // each descriptor of `streams` at it (1 and 2 in the daemon).
    static platform::Expected<DaemonLog> open(const std::string& path, std::vector<int> streams);

    const std::string& path() const { return path_; }

    // Moves the log aside when it has passed the bound. Called now and then; what is written in
    // between goes to the file it finds.
    void keepBounded();

private:
    DaemonLog(std::string path, std::vector<int> streams) : path_(std::move(path)), streams_(std::move(streams)) {}
    platform::Expected<int> begin(); // moves an oversized log aside, opens the log

    std::string path_;
    std::vector<int> streams_;
};

} // namespace devicehost::daemon
