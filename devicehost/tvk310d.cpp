// tvk310d: the driver-host daemon. Hosts the driver, its kernel services and the simulated PCI
// cards (the in-process host library) in one process per user and serves the user's programs over
// "<runtime>/tarvic/tvk310d.sock", so that they share one card as they would on a machine with the
// real driver. Started on demand by the first program that finds none; ends a few seconds after
// its last program has gone.
//
//   tvk310d [--foreground] [--ready-fd=N]
//     --foreground  stay attached to the starter (default: detach into a session of its own)
//     --ready-fd=N  write one byte to descriptor N once the socket listens, then close it

#include "devicehost/DaemonServer.h"
#include "devicehost/DaemonSocket.h"
#include "platform/DeviceBackend.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Arguments {
    bool foreground = false;
    int readyFd = -1;
};

bool parse(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--foreground") {
            args.foreground = true;
        } else if (arg.starts_with("--ready-fd=")) {
            char* end = nullptr;
            const long fd = std::strtol(argv[i] + std::strlen("--ready-fd="), &end, 10);
            if (end == nullptr || *end != '\0' || fd < 0 || fd > 1 << 20)
                return false;
            args.readyFd = int(fd);
        } else {
            return false;
        }
    }
    return true;
}

// Binds the socket; -1 when another daemon already serves it. A socket file nobody answers on is
// left over from a daemon that died, and is replaced.
int listenAt(const std::string& path)
{
    if (auto other = devicehost::daemon::connectTo(path)) {
        ::close(*other);
        return -1;
    }
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const mode_t previous = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 64) != 0) {
        std::fprintf(stderr, "tvk310d: %s: %s\n", path.c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

void reportReady(int& readyFd)
{
    if (readyFd < 0)
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(readyFd, &byte, 1);
    ::close(readyFd);
    readyFd = -1;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!parse(argc, argv, args)) {
        std::fprintf(stderr, "usage: tvk310d [--foreground] [--ready-fd=N]\n");
        return 2;
    }
    const auto folder = devicehost::daemon::daemonFolder();
    if (!folder) {
        std::fprintf(stderr, "tvk310d: %s\n", folder.error().reason().c_str());
        return 1;
    }
    if (!args.foreground) {
        const pid_t pid = ::fork();
        if (pid < 0)
            return 1;
        if (pid > 0)
            ::_exit(0);
        ::setsid();
    }

    std::string why;
    const platform::DeviceBackend* backend = platform::loadDeviceBackend(platform::kDeviceBackendSymbol, why);
    if (backend == nullptr) {
        std::fprintf(stderr, "tvk310d: %s\n", why.c_str());
        return 1;
    }
    const std::string path = *folder + "/" + devicehost::daemon::kSocketName;
    const int listenFd = listenAt(path);
    if (listenFd < 0) {
        reportReady(args.readyFd); // the one that listens serves the starter
        return 0;
    }
    struct stat bound{};
    ::stat(path.c_str(), &bound);
    reportReady(args.readyFd);

    devicehost::daemon::Server::Options options;
    options.user = ::getuid();
    devicehost::daemon::Server(*backend, listenFd, options).run();

    // Gone first, so that a program starting now starts a new daemon rather than reaching this one.
    struct stat now{};
    if (::stat(path.c_str(), &now) == 0 && now.st_ino == bound.st_ino && now.st_dev == bound.st_dev)
        ::unlink(path.c_str());
    ::close(listenFd);
    return 0; // the host shuts its driver and cards down at exit
}
