/*
 * Carries small fixed-size messages between programs of one user over Unix datagram sockets whose
 * file names come from window titles. Sender and receiver turn a title into a path and address
 * through the same helper, so they meet at the same socket. Opening binds that socket, replacing a
 * socket file nobody listens on; posting is a single send that does not wait. The receiver checks
 * the shape and sender of each datagram before handing it on, and when closed removes its socket
 * file if that is still its own.
 */
#include "platform/WindowMessage.h"

#include "platform/RuntimeDirectory.h"
#include "platform/SocketAddress.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

// What travels in one datagram. Both ends run on the same machine, so native byte order.
struct Datagram {
    uint32_t magic;
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};
// The fields fill 4 + 4 + 8 + 8 = 24 bytes without padding, so no uninitialised bytes are sent,
// and tryReceive() can compare a datagram's length with sizeof.
static_assert(sizeof(Datagram) == 24);

constexpr uint32_t kDatagramMagic = 0x4D575654; // "TVWM"

// True when a program is bound to the socket at the address; a socket file nobody listens on refuses.
bool someoneListens(const SocketAddress& address)
{
    int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true; // cannot tell: do not take the name away from anyone
    // Only ECONNREFUSED shows the file to be abandoned; another error, such as a missing
    // permission, counts as a listener, so open() leaves the file alone. errno is read here,
    // before close() can change it.
    bool listens = ::connect(probe, address.get(), address.length()) == 0 || errno != ECONNREFUSED;
    ::close(probe);
    return listens;
}

struct WindowSocket {
    std::string path;
    SocketAddress address;
};

// Where the window of a title listens; nullopt when the title cannot name a window.
std::optional<WindowSocket> windowSocket(std::string_view title)
{
    if (!isValidObjectName(title))
        return std::nullopt;
    auto dir = runtimeDirectory();
    if (!dir)
        return std::nullopt;
    std::string path = *dir + "/" + std::string(title);
    auto address = SocketAddress::of(path);
    if (!address)
        return std::nullopt;
    return WindowSocket{std::move(path), std::move(*address)};
}

} // namespace

std::string windowSocketPath(std::string_view title)
{
    auto socket = windowSocket(title);
    return socket ? std::move(socket->path) : std::string();
}

bool postWindowMessage(std::string_view title, const WindowMessage& message)
{
    const auto socket = windowSocket(title);
    if (!socket)
        return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    Datagram d{kDatagramMagic, message.message, message.wParam, message.lParam};
    ssize_t n;
    do {
        n = ::sendto(fd, &d, sizeof d, MSG_DONTWAIT | MSG_NOSIGNAL, socket->address.get(), socket->address.length());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // A datagram goes whole or not at all; a full queue or an absent listener leaves n at -1.
    return n == ssize_t(sizeof d);
}

Expected<WindowMessageReceiver> WindowMessageReceiver::open(std::string_view title)
{
    auto socket = windowSocket(title);
    if (!socket)
        return Error(SystemError::InvalidParameter,
                     "no window socket path for the title (runtime directory unset, or title unusable)");
    std::string& path = socket->path;
    const SocketAddress& address = socket->address;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errnoError("socket");
    // Closes the socket on the failures from here on. The Error argument is built before the call,
    // so errno is read before close() can overwrite it.
    auto fail = [fd](Error error) {
        ::close(fd);
        return error;
    };
    // The kernel then attaches the sender's credentials to every datagram, which are checked.
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return fail(errnoError("setsockopt(SO_PASSCRED)"));
    auto bindOnce = [&] { return ::bind(fd, address.get(), address.length()) == 0; };
    if (!bindOnce()) {
        struct stat st {};
        // lstat does not follow links, so a link or an ordinary file under this name ends the
        // attempt and stays in place: only a socket gets past here.
        if (errno != EADDRINUSE || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return fail(errnoError("bind " + path));
        if (someoneListens(address))
            return fail(Error(SystemError::InUse, "a window titled \"" + std::string(title) + "\" is open already"));
        // Left behind by a program that ended without closing its window.
        ::unlink(path.c_str());
        // Tried only once more: if another program took the name in between, this open fails.
        if (!bindOnce())
            return fail(errnoError("bind " + path));
    }
    ::chmod(path.c_str(), 0600);
    // Device and inode identify the file just bound; close() compares them before it removes
    // anything.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(errnoError("stat " + path));
    return WindowMessageReceiver(fd, std::move(path), st.st_dev, st.st_ino);
}

WindowMessageReceiver::WindowMessageReceiver(int fd, std::string path, dev_t dev, ino_t ino)
    : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino)
{
}

// The source is left with fd_ at -1, so its destructor neither closes the descriptor nor removes
// the socket file.
WindowMessageReceiver::WindowMessageReceiver(WindowMessageReceiver&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), dev_(other.dev_), ino_(other.ino_)
{
}

WindowMessageReceiver& WindowMessageReceiver::operator=(WindowMessageReceiver&& other) noexcept
{
    if (this != &other) {
        // Gives up this object's own window while path_, dev_ and ino_ still describe it.
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

WindowMessageReceiver::~WindowMessageReceiver()
{
    close();
}

void WindowMessageReceiver::close()
{
    if (fd_ < 0)
        return;
    // Only our own socket file: another program may have taken the title over since.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    ::close(std::exchange(fd_, -1));
}

std::optional<WindowMessage> WindowMessageReceiver::tryReceive()
{
    // Goes on past rejected datagrams, so nullopt means that none is waiting or that reading
    // failed, not that a bad one came.
    for (;;) {
        Datagram d{};
        iovec iov{&d, sizeof d};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        const ucred* cred = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS
                && c->cmsg_len == CMSG_LEN(sizeof(ucred)))
                cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        // A longer datagram is cut to the buffer: 30 bytes sent still give n == 24, and only
        // MSG_TRUNC tells. One of 10 bytes fails the length test.
        bool wellFormed = n == ssize_t(sizeof d) && !(msg.msg_flags & MSG_TRUNC) && d.magic == kDatagramMagic;
        if (!wellFormed || !cred || cred->uid != ::getuid())
            continue;
        return WindowMessage{d.message, d.wParam, d.lParam};
    }
}

std::optional<WindowMessage> WindowMessageReceiver::receive(Timeout timeout)
{
    const Deadline deadline(timeout);
    for (;;) {
        // Tried before the clock is looked at, so a message already queued is returned even with a
        // time-out of zero. A datagram that gets dropped also wakes poll; the loop then waits
        // again, but only for what is left of the same deadline.
        if (auto m = tryReceive())
            return m;
        int wait = -1;
        if (!deadline.isInfinite()) {
            // Less than a whole millisecond left counts as none.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.left()).count();
            if (left <= 0)
                return std::nullopt;
            wait = left > INT32_MAX ? INT32_MAX : int(left);
        }
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (r == 0)
            return std::nullopt;
    }
}

} // namespace platform
