#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace relayo::test {

// A plain socket on a loopback address for tests to play the peer with.
class LoopbackSocket {
public:
    // A stream socket listens, unless `listening` is false: then it only holds its port, and
    // connections to it are refused.
    LoopbackSocket(int type, const char* address = "127.0.0.1", uint16_t port = 0, bool listening = true)
    {
        fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        // A datagram socket keeps its port to itself (with SO_REUSEADDR another socket could be
        // bound to it and take its datagrams); a listener may take its port again at once.
        if (type == SOCK_STREAM) {
            const int one = 1;
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(port);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        if (type == SOCK_STREAM && listening)
            ::listen(fd_, 8);
    }
    ~LoopbackSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool bound() const { return bound_; }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    void sendTo(const std::vector<uint8_t>& bytes, uint16_t port, const char* address = "127.0.0.1") const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram waiting now, with its sender port; empty when none.
    std::vector<uint8_t> receive(uint16_t* fromPort = nullptr) const
    {
        std::vector<uint8_t> bytes(2048);
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const ssize_t n =
            ::recvfrom(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &length);
        bytes.resize(n < 0 ? 0 : size_t(n));
        if (fromPort)
            *fromPort = n < 0 ? 0 : ntohs(a.sin_port);
        return bytes;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

} // namespace relayo::test
