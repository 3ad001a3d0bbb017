/*
 * Finds the user's private socket folder, makes and tears down the listening Unix socket, and
 * moves whole frames across a connected one. servingDaemon() shows the client's path:
 * daemonFolder() vouches for the folder, connectTo() opens the connection, and peerCredentials()
 * tells who answers. On a Channel, send() and receive() loop over partial transfers, with a passed
 * descriptor travelling as ancillary data beside a frame's bytes. Results of connectTo() are raw
 * descriptors that the caller must close or hand to an owner.
 */
#include "devicehost/DaemonSocket.h"

#include "platform/RuntimeDirectory.h"
#include "platform/SocketAddress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace devicehost::daemon {

platform::Expected<std::string> daemonFolder()
{
    const auto runtime = platform::runtimeDirectory();
    if (!runtime)
        return platform::Error(platform::SystemError::AccessDenied, "no private runtime folder");
    std::string folder = *runtime + "/tarvic";
    // A folder that exists already is accepted here, so its type, owner and mode must still be
    // checked below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return platform::Error(platform::SystemError::AccessDenied, folder + ": " + std::strerror(errno));
    struct stat st{};
    // lstat does not follow a symbolic link, so a link fails S_ISDIR even when it points to a
    // proper folder. Any group or other bit refuses the folder: 0750 & 077 leaves 050.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return platform::Error(platform::SystemError::AccessDenied, folder + " is not a private folder of this user");
    return folder;
}

std::string daemonLogPath()
{
    return platform::stateDirectory() + "/tvk310d.log";
}

Channel::~Channel()
{
    // After release() the descriptor is -1 and belongs to the caller.
    if (fd_ >= 0)
        ::close(fd_);
}

bool Channel::send(std::span<const std::byte> frame, int descriptor, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole frame, however many pieces it takes, and time spent waiting
    // for the lock below counts against it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // Held until the last byte, so frames from several threads never interleave in the stream.
    std::lock_guard lock(sendMutex_);
    size_t sent = 0;
    while (sent < frame.size()) {
        if (timeoutMs >= 0) {
            // A peer that reads nothing fills the socket: wait for room no longer than allowed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd room{fd_, POLLOUT, 0};
            // The time left is rounded up, so 0.4 ms waits 1 ms instead of spinning on zero waits.
            // Once the deadline has passed the wait is 0, which still succeeds if there is room
            // right now.
            const int ready = ::poll(&room, 1, int(std::max<int64_t>(left, 0)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
        }
        iovec io{const_cast<std::byte*>(frame.data() + sent), frame.size() - sent};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor goes with the first bytes only. A retry before anything was sent attaches
        // it again; after a partial send it is left off, or the peer would receive it twice.
        if (descriptor >= 0 && sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
        }
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. With a limit
        // the call must not block, since the room poll reported may be smaller than the rest of
        // the frame.
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0));
        if (n < 0 && (errno == EINTR || (timeoutMs >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK))))
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool Channel::readExactly(std::byte* data, size_t length, int* descriptor)
{
    size_t got = 0;
    while (got < length) {
        iovec io{data + got, length - got};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        // Room for more descriptors than the one a frame may carry, so that extra ones arrive here
        // and can be closed.
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream or an error. A descriptor may already have been stored by then; closing it
        // is up to receive().
        if (n <= 0)
            return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // The length includes the control header: with a 16-byte header, 20 bytes hold (20 -
            // 16) / 4 = 1 descriptor.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                // One descriptor a frame; anything more is the peer's mistake and is not kept.
                if (*descriptor < 0)
                    *descriptor = fd;
                else
                    ::close(fd);
            }
        }
        got += size_t(n);
    }
    return true;
}

std::optional<Channel::Frame> Channel::receive(const std::function<void()>& begun)
{
    Frame frame;
    std::byte header[kHeaderSize];
    // A descriptor can arrive with the first bytes of a header that never completes, hence the
    // close on failure.
    if (!readExactly(header, kHeaderSize, &frame.descriptor)) {
        if (frame.descriptor >= 0)
            ::close(frame.descriptor);
        return std::nullopt;
    }
    if (begun)
        begun();
    const auto decoded = decodeHeader(std::span<const std::byte, kHeaderSize>(header));
    bool ok = decoded.has_value();
    if (ok) {
        frame.header = *decoded;
        // A step at most as large as what has arrived so far: the payload at most doubles ahead
        // of its bytes, so a peer that announces much and sends little holds little.
        const size_t length = decoded->payloadLength;
        size_t got = 0;
        while (ok && got < length) {
            // With 64 KiB as the first step, a 200 KiB payload is read in steps of 64, 64 and 72
            // KiB. A zero length skips the loop and leaves the payload empty.
            const size_t step = std::min(length - got, std::max(kPayloadStep, got));
            frame.payload.resize(got + step);
            ok = readExactly(frame.payload.data() + got, step, &frame.descriptor);
            got += step;
        }
    }
    if (!ok) {
        if (frame.descriptor >= 0)
            ::close(frame.descriptor);
        return std::nullopt;
    }
    return frame;
}

// Leaves the descriptor open until the destructor, so its number cannot be reused while another
// thread still reads from it.
void Channel::shutDown()
{
    ::shutdown(fd_, SHUT_RDWR);
}

platform::Expected<int> connectTo(const std::string& path)
{
    const auto address = platform::SocketAddress::of(path);
    if (!address)
        return address.error();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return platform::errnoError("socket");
    if (::connect(fd, address->get(), address->length()) != 0) {
        // Saved first, because close may overwrite errno.
        const int why = errno;
        ::close(fd);
        return platform::Error(platform::SystemError::FileNotFound, path + ": " + std::strerror(why));
    }
    return fd;
}

platform::Expected<Listener> Listener::at(const std::string& path)
{
    const auto address = platform::SocketAddress::of(path);
    if (!address)
        return address.error();
    // The probe must come before the unlink, which would otherwise take the socket file away from
    // a running daemon. The unlink in turn must precede bind, which fails on an existing path.
    if (auto other = connectTo(path)) {
        ::close(*other);
        return platform::Error(platform::SystemError::AlreadyExists, path + ": a daemon serves there already");
    }
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return platform::errnoError("socket");
    // The socket file takes the socket's mode at bind: private from its first moment.
    if (::fchmod(fd, 0600) != 0 || ::bind(fd, address->get(), address->length()) != 0 || ::listen(fd, 64) != 0) {
        auto error = platform::errnoError(path);
        ::close(fd);
        return error;
    }
    // Device and inode identify the file just made, so withdraw() can later tell it from a
    // successor at the same path.
    struct stat bound{};
    if (::stat(path.c_str(), &bound) != 0) {
        auto error = platform::errnoError(path);
        ::close(fd);
        return error;
    }
    return Listener(fd, path, bound.st_dev, bound.st_ino);
}

Listener::Listener(int fd, std::string path, dev_t device, ino_t inode)
    : fd_(fd), path_(std::move(path)), device_(device), inode_(inode)
{
}

// The source is left with -1, so only the new object closes the socket.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_)
{
}

Listener::~Listener()
{
    close();
}

void Listener::withdraw()
{
    // An empty path marks the file as already withdrawn, which makes repeated calls harmless.
    if (path_.empty())
        return;
    struct stat now{};
    // Both numbers are compared because an inode number is unique only within its file system.
    if (::stat(path_.c_str(), &now) == 0 && now.st_ino == inode_ && now.st_dev == device_)
        ::unlink(path_.c_str());
    path_.clear();
}

void Listener::close()
{
    withdraw();
    // Leaves -1 behind, so the destructor running after an explicit close() does not close the
    // number again.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

std::optional<ucred> peerCredentials(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return std::nullopt;
    return peer;
}

pid_t servingDaemon()
{
    const auto folder = daemonFolder();
    if (!folder)
        return 0;
    const auto connection = connectTo(*folder + "/" + kSocketName);
    if (!connection)
        return 0;
    // On the connecting side, Linux reports the credentials recorded when the peer called
    // listen(), so the daemon need not accept or answer first.
    const auto peer = peerCredentials(*connection);
    ::close(*connection);
    return peer ? peer->pid : 0;
}

} // namespace devicehost::daemon
