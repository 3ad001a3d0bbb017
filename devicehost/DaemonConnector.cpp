#include "devicehost/DaemonConnector.h"

#include "devicehost/DaemonSocket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

namespace devicehost::daemon {

namespace {

using platform::Error;
using platform::SystemError;

// What the start lock's file says while an ending daemon holds it.
constexpr std::string_view kEndingNote = "ending ";

// The daemon that holds the start lock of the open lock file `fd` to its end, as its file says;
// 0 when it says none, or names a process that is gone (the note of a daemon that was killed,
// read before the next holder cleared it).
pid_t endingDaemon(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= ssize_t(kEndingNote.size()) || std::string_view(text, size_t(n)).substr(0, kEndingNote.size()) != kEndingNote)
        return 0;
    const long pid = std::strtol(text + kEndingNote.size(), nullptr, 10);
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH))
        return 0;
    return pid_t(pid);
}

// The start lock, waited for no longer than `waitMs`: the program holding it may hang. A daemon
// that ends holds it too, and is not waited for.
class FileLock {
public:
    FileLock(const std::string& path, int waitMs) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK)
                ending_ = endingDaemon(fd_);
            if ((error != EWOULDBLOCK && error != EINTR) || ending_ != 0
                || std::chrono::steady_clock::now() >= deadline) {
                ::close(fd_);
                fd_ = -1;
                break;
            }
            // flock has no deadline of its own; the holder is another program starting a daemon.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A note left by a daemon that has gone is no longer true.
        if (fd_ >= 0)
            (void)::ftruncate(fd_, 0);
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // The daemon that holds the lock to its end, when it is not held for that reason.
    pid_t ending() const { return ending_; }

private:
    int fd_;
    pid_t ending_ = 0;
};

void setReceiveTimeout(int fd, int milliseconds)
{
    const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// The daemon that listens at `socket`, if it serves this build: the connection, an error that
// ends the search, or nothing when this program is to start a daemon of its own.
std::optional<platform::Expected<int>> join(const std::string& socket, const std::string& identity)
{
    auto fd = connectTo(socket);
    if (!fd)
        return std::nullopt;
    const auto reply = greet(*fd, identity);
    if (reply && reply->answer == HelloAnswer::SameBuild)
        return *fd;
    ::close(*fd);
    if (!reply) {
        // A daemon that ends as it is reached gives no answer either; then nobody listens any more.
        auto again = connectTo(socket);
        if (!again)
            return std::nullopt;
        ::close(*again);
        return reply.error();
    }
    switch (reply->answer) {
    case HelloAnswer::Retiring:
        return std::nullopt; // it has let go of the socket and ends with the connection just closed
    case HelloAnswer::OtherBuildInUse:
        return Error(SystemError::InUse, "the driver-host daemon at " + socket + " is of another build ("
                                             + reply->identity + "; this program: " + identity
                                             + ") and serves other programs: end them, and it ends with them");
    default:
        return Error(SystemError::NoSystemResources,
                     "the driver-host daemon at " + socket + " serves as many programs as it may already");
    }
}

} // namespace

platform::Expected<HelloReply> greet(int fd, const std::string& identity)
{
    Channel channel(fd);
    setReceiveTimeout(fd, kHelloWaitMs);
    // A daemon at its bound answers before it reads, and may have closed before the hello went
    // out: its answer waits all the same.
    channel.send(FrameWriter(uint16_t(FrameType::Hello), kHelloRequestId).text(identity).finish(), -1, kHelloWaitMs);
    auto frame = channel.receive();
    setReceiveTimeout(fd, 0);
    channel.release();
    if (frame && frame->descriptor >= 0)
        ::close(frame->descriptor);
    const auto reply = frame && frame->header.type == (uint16_t(FrameType::Hello) | kReplyBit)
                         ? decodeHelloReply(frame->payload)
                         : std::nullopt;
    if (!reply)
        return Error(SystemError::FileNotFound,
                     "the driver-host daemon gave no answer to this build's hello: a daemon of an older build "
                     "answers, and ends a few seconds after its last program");
    return *reply;
}

platform::Expected<int> connectToDaemon(const std::string& folder, const std::string& identity,
                                        const DaemonStarter& start)
{
    const std::string socket = folder + "/" + kSocketName;
    if (auto joined = join(socket, identity))
        return std::move(*joined);
    FileLock lock(folder + "/" + kStartLockName, kStartLockWaitMs);
    if (lock.ending() != 0)
        return Error(SystemError::DeviceNotConnected,
                     "driver host ending: the driver-host daemon (process " + std::to_string(lock.ending())
                         + ") has been asked to end and finishes a program's work on a card's flash first; the "
                           "cards can be reached again once it has gone");
    if (!lock.held())
        return Error(SystemError::AccessDenied, folder + ": cannot take the daemon's start lock (another program "
                                                         "holds it: it may hang while it starts a daemon)");
    if (auto joined = join(socket, identity))
        return std::move(*joined);
    if (auto failed = start())
        return *failed;
    if (auto joined = join(socket, identity))
        return std::move(*joined);
    return Error(SystemError::FileNotFound, "the driver-host daemon started but does not listen at " + socket);
}

int holdStartLock(const std::string& folder)
{
    return FileLock(folder + "/" + kStartLockName, 0).release();
}

int holdStartLockToTheEnd(const std::string& folder)
{
    const int fd = holdStartLock(folder);
    if (fd >= 0) {
        const std::string note = std::string(kEndingNote) + std::to_string(::getpid()) + "\n";
        (void)::pwrite(fd, note.data(), note.size(), 0);
    }
    return fd;
}

} // namespace devicehost::daemon
