// tvk310d: the driver-host daemon. Hosts the driver, its kernel services and the simulated PCI
// cards (the in-process host library) in one process per user and serves the user's programs over
// "<runtime>/tarvic/tvk310d.sock", so that they share one card as they would on a machine with the
// real driver. Started on demand by the first program that finds none; ends a few seconds after
// its last program has gone, and on SIGTERM, SIGINT or SIGHUP (a shutdown, a logout, a terminal
// closed): in order, as when its last program has gone, so the cards' state is kept as the host
// shuts down; at once, but for a program that works on a card's flash, which it serves until that
// work has ended (at most Server's kFlashWorkBound), so that a firmware write the program lets
// finish is not cut off beneath it. In the background it keeps none of its starter's descriptors and writes to its
// log, "<state>/tarvic/tvk310d.log".
//
//   tvk310d [--foreground] [--ready-fd=N]
//     --foreground  stay attached to the starter and its output (default: detach into a session
//                   of its own, output to the log)
//     --ready-fd=N  once the socket listens, write one byte (1) to descriptor N and close it; a
//                   daemon that cannot serve writes why instead

#include "devicehost/DaemonConnector.h"
#include "devicehost/DaemonIdentity.h"
#include "devicehost/DaemonLog.h"
#include "devicehost/DaemonServer.h"
#include "devicehost/DaemonSocket.h"
#include "platform/DeviceBackend.h"
#include "platform/LogFile.h"
#include "platform/Thread.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// How often the log's size is looked at.
constexpr std::chrono::seconds kLogCheck{10};
#ifdef TV_DAEMON_TEST_SEAMS
// Milliseconds the daemon's first open waits (tests).
constexpr const char* kFirstOpenDelayVariable = "TVK310D_TEST_FIRST_OPEN_DELAY_MS";
#endif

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

// A background process holds nothing of its starter: a pipe around the program that started it
// (`prog | cat`, `$(prog)`) ends with that program, not with this one.
void dropInheritedDescriptors(int keep)
{
    if (keep > 3)
        ::close_range(3, unsigned(keep) - 1, 0);
    ::close_range(keep >= 3 ? unsigned(keep) + 1 : 3, ~0u, 0);
}

void tellStarter(int& readyFd, std::string_view what)
{
    if (readyFd < 0)
        return;
    platform::writeAll(readyFd, what);
    ::close(readyFd);
    readyFd = -1;
}

void reportReady(int& readyFd)
{
    tellStarter(readyFd, std::string_view(&devicehost::daemon::kReadyByte, 1));
}

// Why the daemon cannot serve: in its log (or output), and to the program that started it.
int fail(int& readyFd, const std::string& why, const std::optional<devicehost::daemon::DaemonLog>& log)
{
    std::fprintf(stderr, "tvk310d: %s\n", why.c_str());
    std::fflush(stderr);
    tellStarter(readyFd, "tvk310d: " + why + (log ? " (its log: " + log->path() + ")" : std::string()));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The signals that end the daemon are taken from a descriptor its service watches, never by a
    // handler: blocked here, before any thread is made, every thread inherits the mask.
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    Arguments args;
    if (!parse(argc, argv, args)) {
        std::fprintf(stderr, "usage: tvk310d [--foreground] [--ready-fd=N]\n");
        return 2;
    }
    std::optional<devicehost::daemon::DaemonLog> log;
    if (!args.foreground) {
        const pid_t pid = ::fork();
        if (pid < 0)
            return 1;
        if (pid > 0)
            ::_exit(0);
        ::setsid();
        dropInheritedDescriptors(args.readyFd);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int stream : {0, 1, 2})
            ::dup2(null, stream);
        ::close(null);
        auto opened = devicehost::daemon::DaemonLog::open(devicehost::daemon::daemonLogPath(), {1, 2});
        if (!opened)
            return fail(args.readyFd, "cannot open its log: " + opened.error().text(), log);
        log.emplace(std::move(*opened));
    }

    const auto folder = devicehost::daemon::daemonFolder();
    if (!folder)
        return fail(args.readyFd, folder.error().text(), log);
    std::string why;
    const platform::DeviceBackend* backend = platform::loadDeviceBackend(platform::kDeviceBackendSymbol, why);
    if (backend == nullptr)
        return fail(args.readyFd, why, log);
    const std::string path = *folder + "/" + devicehost::daemon::kSocketName;
    auto listener = devicehost::daemon::Listener::at(path);
    if (!listener && listener.error().code() == platform::SystemError::AlreadyExists) {
        reportReady(args.readyFd); // the one that listens serves the starter
        return 0;
    }
    if (!listener)
        return fail(args.readyFd, listener.error().text(), log);

    const int stop = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stop < 0)
        return fail(args.readyFd, std::string("cannot watch its signals: ") + std::strerror(errno), log);
    devicehost::daemon::Server::Options options;
    options.user = ::getuid();
    options.stopDescriptor = stop;
    options.identity = devicehost::daemon::moduleIdentity(backend);
    options.log = [](const std::string& line) {
        std::printf("tvk310d: %s\n", line.c_str());
        std::fflush(stdout);
    };
    // Held to the exit, past the cards' state kept (the descriptor closes with the process).
    options.flashWaitBegins = [&folder] {
        if (devicehost::daemon::holdStartLockToTheEnd(*folder) < 0)
            std::printf("tvk310d: the start lock is held by a program: it may start another daemon before this one "
                        "has ended\n");
    };
#ifdef TV_DAEMON_TEST_SEAMS
    // A seam of the tests: a daemon that comes up on a machine too busy to let it answer soon.
    if (const char* delay = std::getenv(kFirstOpenDelayVariable))
        options.firstOpenDelay = std::chrono::milliseconds(std::strtoul(delay, nullptr, 10));
#endif
    std::printf("tvk310d: process %d serves %s for build %s\n", int(::getpid()), path.c_str(),
                options.identity.c_str());
    std::fflush(stdout);
    reportReady(args.readyFd);

    platform::Thread logKeeper;
    if (log)
        logKeeper.start([&log](platform::StopSignal& stop) {
            while (!stop.event().wait(kLogCheck))
                log->keepBounded();
        });
    devicehost::daemon::Server(*backend, std::move(*listener), options).run();
    logKeeper.stop();
    ::close(stop);
    std::printf("tvk310d: process %d ends\n", int(::getpid()));
    std::fflush(stdout);
    return 0; // the host shuts its driver and cards down at exit
}
