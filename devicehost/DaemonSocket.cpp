#include "devicehost/DaemonSocket.h"

#include "platform/RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devicehost::daemon {

platform::Expected<std::string> daemonFolder()
{
    const auto runtime = platform::runtimeDirectory();
    if (!runtime)
        return platform::Error(platform::SystemError::AccessDenied, "no private runtime folder");
    std::string folder = *runtime + "/tarvic";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return platform::Error(platform::SystemError::AccessDenied, folder + ": " + std::strerror(errno));
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return platform::Error(platform::SystemError::AccessDenied, folder + " is not a private folder of this user");
    return folder;
}

Channel::~Channel()
{
    ::close(fd_);
}

bool Channel::send(std::span<const std::byte> frame, int descriptor)
{
    std::lock_guard lock(sendMutex_);
    size_t sent = 0;
    while (sent < frame.size()) {
        iovec io{const_cast<std::byte*>(frame.data() + sent), frame.size() - sent};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (descriptor >= 0 && sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
        }
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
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
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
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

std::optional<Channel::Frame> Channel::receive()
{
    Frame frame;
    std::byte header[kHeaderSize];
    if (!readExactly(header, kHeaderSize, &frame.descriptor)) {
        if (frame.descriptor >= 0)
            ::close(frame.descriptor);
        return std::nullopt;
    }
    const auto decoded = decodeHeader(std::span<const std::byte, kHeaderSize>(header));
    bool ok = decoded.has_value();
    if (ok) {
        frame.header = *decoded;
        frame.payload.resize(decoded->payloadLength);
        ok = readExactly(frame.payload.data(), frame.payload.size(), &frame.descriptor);
    }
    if (!ok) {
        if (frame.descriptor >= 0)
            ::close(frame.descriptor);
        return std::nullopt;
    }
    return frame;
}

void Channel::shutDown()
{
    ::shutdown(fd_, SHUT_RDWR);
}

platform::Expected<int> connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return platform::Error(platform::SystemError::InvalidParameter, path + ": path too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return platform::Error(platform::systemErrorFromErrno(errno), std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int why = errno;
        ::close(fd);
        return platform::Error(platform::SystemError::FileNotFound, path + ": " + std::strerror(why));
    }
    return fd;
}

std::optional<ucred> peerCredentials(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return std::nullopt;
    return peer;
}

} // namespace devicehost::daemon
