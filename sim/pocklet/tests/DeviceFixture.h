#pragma once

#include "sim/pocklet/PockletServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::pocklet::test {

using Bytes = std::vector<uint8_t>;

// The device on free loopback ports, driven step by step on a virtual clock from the test's thread.
class DeviceFixture : public ::testing::Test {
protected:
    DeviceFixture()
    {
        PockletOptions options;
        options.tcpPort = 0;
        options.firmwarePort = 0;
        options.fpgaPort = 0;
        options.clock = &time;
        device = std::make_unique<PockletServer>(options);
    }
    ~DeviceFixture() override
    {
        for (int fd : sockets)
            ::close(fd);
    }

    int socketTo(int type)
    {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockets.push_back(fd);
        return fd;
    }
    sockaddr_in deviceAddress(uint16_t port) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        a.sin_port = htons(port);
        return a;
    }
    // A connection to the device's TCP port (the kernel completes it; the device accepts on its pump).
    int connectTcp()
    {
        const int fd = socketTo(SOCK_STREAM);
        const sockaddr_in a = deviceAddress(device->tcpPort());
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
    }
    // The next datagram waiting for fd, with its sender; empty when none.
    static Bytes receiveDatagram(int fd, sockaddr_in* from = nullptr)
    {
        Bytes p(4096);
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const ssize_t n = ::recvfrom(fd, p.data(), p.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &length);
        p.resize(n < 0 ? 0 : size_t(n));
        if (from)
            *from = a;
        return p;
    }
    static Bytes readNow(int fd, bool* closed = nullptr)
    {
        Bytes out;
        uint8_t buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (closed && n == 0)
                *closed = true;
            if (closed && n < 0 && errno == ECONNRESET)
                *closed = true;
            if (n <= 0)
                return out;
            out.insert(out.end(), buffer, buffer + n);
        }
    }
    // Sends the frame on a new connection, lets the device work and returns what came back.
    Bytes ask(const Bytes& frame, int* connection = nullptr)
    {
        const int fd = connectTcp();
        EXPECT_GE(fd, 0);
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        device->pump();
        if (connection)
            *connection = fd;
        return readNow(fd);
    }
    void advance(std::chrono::milliseconds span)
    {
        time.advance(uint64_t(span.count()) * 1'000'000);
        device->pump();
    }

    platform::VirtualClock time;
    std::unique_ptr<PockletServer> device;
    std::vector<int> sockets;
};

} // namespace sim::pocklet::test
