/*
 * Gives a test a Linux network of its own and runs its body there in a forked child. The child
 * enters the namespaces, raises the loopback interface, runs the body and sends its report through
 * a pipe, while its exit status carries the result. The parent collects the report until the pipe
 * closes or the time runs out, then reaps the child. Failures come back as text built from errno;
 * empty text means success.
 */
#include "sim/pocklet/PrivateNetwork.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace sim::pocklet {
namespace {

bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

std::string systemText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Exit status of a child that could not enter its namespace. A body must not return 77 itself, or
// its run is reported as not namespaced with exit code -1.
constexpr int NoNamespace = 77;

} // namespace

std::string enterPrivateNetwork()
{
    // Read before unshare: in a new user namespace the ids are unmapped until the maps are
    // written, and getuid would give the overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Where a user namespace is refused, a privileged process can still get a network namespace
    // alone, hence the second try.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        // setgroups must be denied before an unprivileged process may write its gid map.
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")
            || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return systemText("mapping the user into the namespace");
    } else if (::unshare(CLONE_NEWNET) != 0) {
        return systemText("unshare");
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return systemText("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    // The text is built before the close, which could change errno.
    const std::string error = up ? std::string() : systemText("bringing the loopback interface up");
    ::close(s);
    return error;
}

std::string setLocalPortRange(uint16_t first, uint16_t last)
{
    if (!writeFile("/proc/sys/net/ipv4/ip_local_port_range", std::to_string(first) + " " + std::to_string(last)))
        return systemText("setting the local port range");
    return {};
}

ChildRun runInPrivateNetwork(const std::function<int(std::string& report)>& body, std::chrono::milliseconds limit)
{
    ChildRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.output = systemText("pipe");
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        run.output = systemText("fork");
        return run;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string report = enterPrivateNetwork();
        int code = NoNamespace;
        if (report.empty())
            code = body(report);
        (void)!::write(pipeFds[1], report.data(), report.size());
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The nanosecond difference may be negative and still add up: from 1.9 s to 3.1 s gives 2 *
    // 1000 - 800 = 1200 ms.
    auto elapsedMs = [&start] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (t.tv_sec - start.tv_sec) * 1000 + (t.tv_nsec - start.tv_nsec) / 1'000'000;
    };
    char buffer[512];
    bool ended = false;
    for (;;) {
        // The limit covers the whole run, not each wait: with 2000 ms allowed and 1500 gone, poll
        // waits at most 500.
        const long left = long(limit.count()) - elapsedMs();
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            break;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = true; // the child has closed its end: it is exiting
            break;
        }
        run.output.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (!ended) {
        // Still running past the limit: end our own child.
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        run.output += " (ended after the time limit)";
        return run;
    }
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        run.namespaced = WEXITSTATUS(status) != NoNamespace;
        run.exitCode = run.namespaced ? WEXITSTATUS(status) : -1;
    }
    return run;
}

} // namespace sim::pocklet
