/*
 * Points the daemon's output descriptors at a log file and swaps that file once it outgrows its
 * bound. Both open and keepBounded go through begin, which does the moving and opening; dup2 then
 * redirects the streams, so their numbers stay the same for the code that writes to them.
 */
#include "devicehost/DaemonLog.h"

#include "platform/LogFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace devicehost::daemon {

platform::Expected<DaemonLog> DaemonLog::open(const std::string& path, std::vector<int> streams)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // True only when a folder was made, so an existing one keeps its permissions.
    if (std::filesystem::create_directories(folder, ec))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    DaemonLog log(path, std::move(streams));
    auto fd = log.begin();
    if (!fd)
        return fd.error();
    for (int stream : log.streams_)
        ::dup2(*fd, stream);
    ::close(*fd);
    return log;
}

platform::Expected<int> DaemonLog::begin()
{
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_size > kMaxLogBytes)
        std::rename(path_.c_str(), (path_ + ".1").c_str());
    const int fd = platform::openLogFile(path_.c_str(), 0600);
    if (fd < 0)
        return platform::errnoError(path_);
    return fd;
}

void DaemonLog::keepBounded()
{
    struct stat st {};
    // The first stream speaks for the rest, since they share one file; at exactly 1 MiB it still
    // stays.
    if (streams_.empty() || ::fstat(streams_.front(), &st) != 0 || st.st_size <= kMaxLogBytes)
        return;
    const auto fd = begin();
    if (!fd)
        return; // the old file takes the lines until the next try
    for (int stream : streams_)
        ::dup2(*fd, stream);
    ::close(*fd);
}

} // namespace devicehost::daemon
