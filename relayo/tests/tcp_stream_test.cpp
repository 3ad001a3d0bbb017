#include "relayo/TcpStream.h"
#include "relayo/tests/support/LoopbackSocket.h"
#include "relayo/tests/support/VirtualStreamClock.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>

using namespace std::chrono_literals;
using relayo::StreamClock;
using relayo::test::LoopbackSocket;
using relayo::test::VirtualStreamClock;

namespace {

int acceptOne(int listener)
{
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, tvtest::guardMs()) <= 0)
        return -1;
    return ::accept(listener, nullptr, nullptr);
}

uint32_t loopback()
{
    return inet_addr("127.0.0.1");
}

// The descriptor of this process at the other end of `server`'s connection (the stream keeps its
// socket to itself), or -1.
int localEndOfPeer(int server)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(server, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return -1;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in name{};
        length = sizeof name;
        if (fd != server && ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) == 0
            && name.sin_family == AF_INET && name.sin_port == peer.sin_port
            && name.sin_addr.s_addr == peer.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

class TcpStreamTest : public ::testing::Test {
protected:
    platform::VirtualClock time;
    VirtualStreamClock clock{time};
    LoopbackSocket listener{SOCK_STREAM};
};

TEST_F(TcpStreamTest, LearnsTheSourceAddressWithOneProbeConnection)
{
    TcpStream stream("127.0.0.1", short(listener.port()), nullptr, 0, 0, clock);
    EXPECT_EQ(stream.GetSourceIP(), loopback());
    EXPECT_FALSE(stream.IsValid()); // the probe is closed, nothing is open yet

    const int probe = acceptOne(listener.fd());
    ASSERT_GE(probe, 0);
    char byte;
    EXPECT_EQ(::recv(probe, &byte, 1, 0), 0); // closed without data
    ::close(probe);
}

TEST_F(TcpStreamTest, NoSourceAddressWhenThePeerRefusesOrTheHostIsNoAddress)
{
    // A port held by a socket that does not listen: connections to it are refused, and no other
    // socket can listen there meanwhile.
    const LoopbackSocket closed(SOCK_STREAM, "127.0.0.1", 0, false);
    TcpStream refused("127.0.0.1", short(closed.port()), nullptr, 0, 0, clock);
    EXPECT_EQ(refused.GetSourceIP(), 0u);
    // A refusal inside the connect wait may show only at the first write.
    const unsigned char byte = 0;
    if (refused.Startup() == 1) {
        EXPECT_EQ(refused.Write(&byte, 1), 0);
    }

    TcpStream invalid("300.1.1.1", 1500, nullptr, 0, 0, clock);
    EXPECT_EQ(invalid.GetSourceIP(), 0u);
    EXPECT_EQ(invalid.Startup(), 0);
    EXPECT_FALSE(invalid.IsValid());
}

TEST_F(TcpStreamTest, AnUnansweredConnectWaitsAtMostHalfASecond)
{
    // A listener whose accept queue is full drops new SYNs: the connect neither succeeds nor
    // fails, as with an unreachable host.
    LoopbackSocket full(SOCK_STREAM);
    ::listen(full.fd(), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback();
        a.sin_port = htons(full.port());
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    const uint64_t start = time.nowNs();
    TcpStream stream("127.0.0.1", short(full.port()), nullptr, 0, 0, clock);
    for (int s : fillers)
        ::close(s);
    if (stream.GetSourceIP() != 0)
        GTEST_SKIP() << "the kernel completed the connection: no loopback black hole here";
    ASSERT_FALSE(clock.waits.empty());
    EXPECT_EQ(clock.waits.back().what, StreamClock::Wait::Writable);
    EXPECT_EQ(clock.waits.back().limit, 500ms);
    EXPECT_EQ(clock.elapsedSince(start), 500ms);
}

TEST_F(TcpStreamTest, TimeOutCountsMicroseconds)
{
    TcpStream stream("127.0.0.1", short(listener.port()), nullptr, 0, 2000, clock);
    EXPECT_TRUE(stream.IsBlocking());
    ::close(acceptOne(listener.fd())); // the address probe
    ASSERT_EQ(stream.Startup(), 1);
    const int server = acceptOne(listener.fd());
    clock.waits.clear();
    const uint64_t start = time.nowNs();
    unsigned char buffer[8];
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    ASSERT_EQ(clock.waits.size(), 1u);
    EXPECT_EQ(clock.waits[0].limit, 2000us);
    EXPECT_EQ(clock.elapsedSince(start), 2ms);
    ::close(server);
}

TEST_F(TcpStreamTest, ExchangesBytesAndConnectsAgainAfterTearDown)
{
    TcpStream stream("127.0.0.1", short(listener.port()), nullptr, 0, 0, clock);
    ::close(acceptOne(listener.fd())); // the address probe
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(stream.Startup(), 1);
        const int server = acceptOne(listener.fd());
        ASSERT_GE(server, 0);
        const unsigned char request[4] = {0xF0, 0x5A, 0, 4};
        EXPECT_EQ(stream.Write(request, 4), 4);
        unsigned char got[4];
        ASSERT_EQ(::recv(server, got, 4, MSG_WAITALL), 4);
        ASSERT_EQ(::send(server, "abc", 3, 0), 3);
        // A non-blocking stream reads what is there, once it is there.
        const int client = localEndOfPeer(server);
        ASSERT_GE(client, 0) << "the stream's socket";
        pollfd p{client, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, tvtest::guardMs()), 1) << "the bytes reach the stream's socket";
        unsigned char buffer[8];
        EXPECT_EQ(stream.Read(buffer, sizeof buffer), 3);
        ::close(server);
        EXPECT_EQ(stream.TearDown(), 0);
        EXPECT_FALSE(stream.IsValid());
    }
}

TEST_F(TcpStreamTest, AWriteToAResetConnectionFailsWithoutSignal)
{
    // Default disposition: a SIGPIPE would end the test program.
    std::signal(SIGPIPE, SIG_DFL);
    TcpStream stream("127.0.0.1", short(listener.port()), nullptr, 0, 0, clock);
    ::close(acceptOne(listener.fd()));
    ASSERT_EQ(stream.Startup(), 1);
    const int server = acceptOne(listener.fd());
    const linger hard{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(server);
    const unsigned char data[64] = {};
    int failures = 0;
    for (int i = 0; i < 4; ++i)
        failures += stream.Write(data, sizeof data) == 0;
    EXPECT_GE(failures, 1);
    unsigned char buffer[8];
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
}

TEST_F(TcpStreamTest, BindsTheLocalAddressWhenGiven)
{
    // The port stays held on 127.0.0.1 by a socket of the test while the stream binds it: no other
    // socket bound on 127.0.0.1 or on every address gets it meanwhile, nor does a connection get it
    // as its own port. The stream binds it on another loopback address, on which no other test binds
    // a TCP socket, so the socket that holds the port is no clash for it.
    const LoopbackSocket reserve(SOCK_STREAM, "127.0.0.1", 0, false);
    ASSERT_TRUE(reserve.bound());
    const char* const localAddress = "127.0.0.3";
    TcpStream stream("127.0.0.1", short(listener.port()), localAddress, reserve.port(), 0, clock);
    ::close(acceptOne(listener.fd()));
    ASSERT_EQ(stream.Startup(), 1);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int server = ::accept(listener.fd(), reinterpret_cast<sockaddr*>(&from), &length);
    EXPECT_EQ(from.sin_addr.s_addr, inet_addr(localAddress));
    EXPECT_EQ(ntohs(from.sin_port), reserve.port());
    // Reset, not closed: the stream's end of the connection leaves nothing waiting on the address
    // and port after the test, where another run of it that gets the same port would meet it.
    const linger hard{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(server);

    TcpStream badLocal("127.0.0.1", short(listener.port()), "no.such.address", 0, 0, clock);
    ::close(acceptOne(listener.fd()));
    EXPECT_EQ(badLocal.Startup(), 0);
    EXPECT_FALSE(badLocal.IsValid());
}

} // namespace
