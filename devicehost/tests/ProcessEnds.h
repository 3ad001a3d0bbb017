#pragma once

// Whether a process that is not a child of the test's (a driver-host daemon) has ended, and whether
// a file it leaves (its socket) is removed.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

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

// Whether the file `name` in `folder` is removed within the time, watched from before `act`.
inline bool removedWithin(const std::string& folder, const std::string& name, std::chrono::milliseconds time,
                          const std::function<void()>& act)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0)
        return false;
    if (::inotify_add_watch(watch, folder.c_str(), IN_DELETE) < 0) {
        ::close(watch);
        return false;
    }
    act();
    bool removed = false;
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!removed) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{watch, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) != 1)
            break;
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            removed = removed || (event->len > 0 && name == event->name);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    return removed;
}

} // namespace devicehost::daemon::test
