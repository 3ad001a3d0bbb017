/*
 * Checks the UDP stream on real loopback sockets with virtual time: how long it waits, whom it
 * talks to and when it binds. Each test builds its own stream towards the fixture's peer, calls
 * Startup and then reads or writes. The clock records each wait with its kind and limit, so a
 * timeout is checked without spending it. A stream has no port to be reached at until it has sent
 * or been bound, so tests that send to it first let it write or give it a local port.
 */
#include "relayo/UdpStream.h"
#include "relayo/tests/support/LoopbackSocket.h"
#include "relayo/tests/support/VirtualStreamClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using relayo::StreamClock;
using relayo::test::LoopbackSocket;
using relayo::test::VirtualStreamClock;

namespace {

// No pump is set on the clock, so nothing arrives during a wait: datagrams have to be sent before
// the read that should find them.
class UdpStreamTest : public ::testing::Test {
protected:
    platform::VirtualClock time;
    VirtualStreamClock clock{time};
    LoopbackSocket peer{SOCK_DGRAM};
};

TEST_F(UdpStreamTest, TimeOutZeroNeverWaits)
{
    // The two zeros are the local port and the timeout.
    UdpStream stream("127.0.0.1", short(peer.port()), nullptr, 0, 0, clock);
    ASSERT_EQ(stream.Startup(), 1);
    EXPECT_FALSE(stream.IsBlocking());
    unsigned char buffer[16];
    // An empty socket gives 0 at once rather than an error.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(clock.waits.empty());
}

TEST_F(UdpStreamTest, TimeOutCountsMilliseconds)
{
    UdpStream stream("127.0.0.1", short(peer.port()), nullptr, 0, 2000, clock);
    ASSERT_EQ(stream.Startup(), 1);
    EXPECT_TRUE(stream.IsBlocking());
    const uint64_t start = time.nowNs();
    unsigned char buffer[16];
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    // One wait over the full limit, not a row of short ones.
    ASSERT_EQ(clock.waits.size(), 1u);
    EXPECT_EQ(clock.waits[0].what, StreamClock::Wait::Readable);
    EXPECT_EQ(clock.waits[0].limit, 2000ms);
    EXPECT_EQ(clock.elapsedSince(start), 2s);

    const unsigned char data[3] = {1, 2, 3};
    // Writing also waits, with the same limit, until the socket can take data.
    EXPECT_EQ(stream.Write(data, 3), 3);
    EXPECT_EQ(clock.waits.back().what, StreamClock::Wait::Writable);
    EXPECT_EQ(clock.waits.back().limit, 2000ms);
}

TEST_F(UdpStreamTest, TheSenderPortOfTheHostBecomesThePeer)
{
    UdpStream stream("127.0.0.1", short(peer.port()), nullptr, 0, 1000, clock);
    ASSERT_EQ(stream.Startup(), 1);
    const unsigned char hello[2] = {'h', 'i'};
    ASSERT_EQ(stream.Write(hello, 2), 2);
    uint16_t streamPort = 0;
    // Yields the port the system chose for the stream, which the other socket needs in order to
    // reach it.
    ASSERT_EQ(peer.receive(&streamPort).size(), 2u);

    // A server answering from a new port of the same host, as TFTP servers do.
    LoopbackSocket transfer(SOCK_DGRAM);
    transfer.sendTo({7, 7, 7}, streamPort);
    unsigned char buffer[16];
    ASSERT_EQ(stream.Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(stream.PeerPort(), transfer.port());
    // Reading the answer moved the peer, so this second greeting goes to the new port and the old
    // one stays empty.
    ASSERT_EQ(stream.Write(hello, 2), 2);
    EXPECT_EQ(transfer.receive().size(), 2u);
    EXPECT_TRUE(peer.receive().empty());
}

TEST_F(UdpStreamTest, DatagramsOfOtherHostsAreDroppedAndDoNotMoveThePeer)
{
    UdpStream stream("127.0.0.1", short(peer.port()), nullptr, 0, 1000, clock);
    ASSERT_EQ(stream.Startup(), 1);
    const unsigned char hello[1] = {1};
    ASSERT_EQ(stream.Write(hello, 1), 1);
    uint16_t streamPort = 0;
    // Read only for the stream's port; its content does not matter here.
    peer.receive(&streamPort);

    // The whole 127 network is loopback, so a second address on this machine can play another
    // host.
    LoopbackSocket stranger(SOCK_DGRAM, "127.0.0.2");
    ASSERT_TRUE(stranger.bound());
    stranger.sendTo({6, 6, 6, 6}, streamPort);
    unsigned char buffer[16];
    // A dropped datagram looks like a timeout to the caller; only the counter shows that something
    // came.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(stream.ForeignDatagrams(), 1u);
    EXPECT_EQ(stream.PeerPort(), peer.port());

    // A stranger's short datagram ahead of the host's longer one: a caller that sized its read by
    // the first gets 0, not a cut copy of the second, and reads the host's datagram whole next.
    stranger.sendTo({6}, streamPort);
    peer.sendTo({9, 9, 9, 9, 9}, streamPort);
    // The size is that of the first datagram in the queue, whoever sent it: 1 for the stranger's,
    // although the host's 5 bytes wait behind it.
    const int waiting = stream.BytesToRead();
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(stream.Read(buffer, waiting), 0);
    EXPECT_EQ(stream.ForeignDatagrams(), 2u);
    ASSERT_EQ(stream.Read(buffer, stream.BytesToRead()), 5);
    EXPECT_EQ(buffer[0], 9);

    // Waiting past strangers, as the TFTP client does, within one span.
    stranger.sendTo({6}, streamPort);
    peer.sendTo({8, 8}, streamPort);
    uint16_t from = 0;
    // Unlike Read above, this goes on past the stranger's datagram and returns the host's 2 bytes
    // in the same call.
    EXPECT_EQ(stream.ReceiveFrom(buffer, sizeof buffer, 1000ms, &from, nullptr), 2);
    EXPECT_EQ(from, peer.port());
}

TEST_F(UdpStreamTest, BindsOnlyWhenALocalAddressOrPortIsGiven)
{
    // Unbound streams never collide.
    UdpStream a("127.0.0.1", short(peer.port()), "", 0, 0, clock);
    UdpStream b("127.0.0.1", short(peer.port()), nullptr, 0, 0, clock);
    EXPECT_EQ(a.Startup(), 1);
    EXPECT_EQ(b.Startup(), 1);

    // A taken port: the bind fails and the unbound socket stays.
    UdpStream clash("127.0.0.1", short(peer.port()), "", peer.port(), 0, clock);
    EXPECT_EQ(clash.Startup(), 0);
    EXPECT_TRUE(clash.IsValid());

    // A free port on every interface: datagrams to it arrive.
    uint16_t freePort = 0;
    {
        // The inner block closes the probe again, so the port it was given is free when the stream
        // binds to it.
        LoopbackSocket probe(SOCK_DGRAM);
        freePort = probe.port();
    }
    UdpStream bound("127.0.0.1", short(peer.port()), "", freePort, 1000, clock);
    ASSERT_EQ(bound.Startup(), 1);
    // The stream has sent nothing yet: being bound is enough to be reached.
    peer.sendTo({5, 4, 3}, freePort);
    EXPECT_EQ(bound.BytesToRead(), 3);
    unsigned char buffer[8];
    EXPECT_EQ(bound.Read(buffer, sizeof buffer), 3);
    bound.TearDown();
    EXPECT_FALSE(bound.IsValid());
    // After TearDown the question is still allowed and answers 0.
    EXPECT_EQ(bound.BytesToRead(), 0);
}

TEST_F(UdpStreamTest, AnUnusableHostTextFailsStartup)
{
    // Only four plain numbers from 0 to 255 count as a host. Names are not looked up, short forms
    // such as 1.2.3 are not filled up, and a blank or letter at either end spoils the text.
    for (const char* host : {"", "255.255.255.256", "host.example", "1.2.3", "1.2.3.4.5", " 127.0.0.1", "127.0.0.1x"}) {
        SCOPED_TRACE(host);
        UdpStream stream(host, 1500, nullptr, 0, 1000, clock);
        EXPECT_EQ(stream.Startup(), 0);
        // No socket remains here, in contrast to a failed bind, which leaves a valid one.
        EXPECT_FALSE(stream.IsValid());
        const unsigned char byte = 0;
        EXPECT_EQ(stream.Write(&byte, 1), 0);
    }
}

} // namespace
