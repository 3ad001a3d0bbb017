#pragma once

// Whether a process that is not a child of the test's (a driver-host daemon) has ended.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace devicehost::daemon::test {

// Whether process `pid` has ended within `time`: its pidfd turns readable.
inline bool endsWithin(pid_t pid, std::chrono::milliseconds time)
{
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd ended{fd, POLLIN, 0};
    const bool done = ::poll(&ended, 1, int(time.count())) == 1;
    ::close(fd);
    return done;
}

} // namespace devicehost::daemon::test
