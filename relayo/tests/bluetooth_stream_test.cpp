/*
 * Tests the framing of TFTP packets over a Bluetooth byte stream and the search for the serial
 * port channel, both without a radio. The framing tests hand one end of a socket pair to BthStream
 * as a finished connection. BthTftpStream is not given that stream: it reaches the socket through
 * state the two classes share, so the fixture's stream must exist first. The discovery tests
 * answer as an SDP server from the clock's pump hook. The time limits run on a virtual clock and
 * can be compared exactly.
 */
#include "relayo/BthStream.h"
#include "relayo/RfcommConnect.h"
#include "relayo/tests/support/VirtualStreamClock.h"
#include "sim/pocklet/BluetoothPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using relayo::test::VirtualStreamClock;

namespace {

bool nonBlocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// Drains what is queued without waiting. The loop also ends on a closed peer or an error, so an
// empty result does not tell these cases apart.
std::vector<uint8_t> receiveAll(int fd)
{
    std::vector<uint8_t> out;
    uint8_t buffer[2048];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

// The host's end adopted as the process's Bluetooth socket, the device's end kept by the test.
class BluetoothFramingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        hostEnd = ends[0];
        deviceEnd = ends[1];
        bth = std::make_unique<BthStream>(BthStream::Connected{hostEnd});
        ASSERT_TRUE(bth->IsValid());
    }
    void TearDown() override
    {
        // The stream owns hostEnd and closes it. A test that closes deviceEnd or gives it away
        // sets it to -1, which keeps it from being closed twice here.
        bth.reset();
        if (deviceEnd >= 0)
            ::close(deviceEnd);
    }
    void deviceSends(std::vector<uint8_t> bytes)
    {
        ASSERT_EQ(::send(deviceEnd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }

    // Declared ahead of clock, whose initializer takes it: members are built in the order of
    // declaration.
    platform::VirtualClock time;
    VirtualStreamClock clock{time};
    int hostEnd = -1, deviceEnd = -1;
    std::unique_ptr<BthStream> bth;
};

TEST_F(BluetoothFramingTest, WriteWrapsAPacketInOneGroupTwoFrame)
{
    BthTftpStream tftp(0x1234, clock);
    std::vector<unsigned char> packet(516);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a packet shifted
    // by a few bytes would not compare equal.
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(tftp.Write(packet.data(), int(packet.size())), 516);
    const auto frame = receiveAll(deviceEnd);
    // 10 bytes of header, 516 of packet and 2 of end marker make 528, or 0x0210, the value in
    // bytes 2 and 3. Byte 4 is the group, and byte 5 is 0x34, the low byte of the 0x1234 given to
    // the stream.
    ASSERT_EQ(frame.size(), 528u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 10),
              (std::vector<uint8_t>{0xF0, 0x5A, 0x02, 0x10, 0x02, 0x34, 0, 0, 0, 0}));
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), frame.begin() + 10));
    EXPECT_EQ(frame[526], 0xA5);
    EXPECT_EQ(frame[527], 0x0F);
}

TEST_F(BluetoothFramingTest, ReadTakesOnlyAnExactAcknowledgementFrame)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        int result;
    };
    // An accepted reply has 8 bytes ahead of its payload, not the 10 of a written frame: 8 + 4 + 2
    // = 14, or 0x0E. The 20-byte frame is well formed, with a length field of 0x14, and is refused
    // only because it is not an acknowledgement. The last three cases each differ from the good
    // frame in a single byte.
    const Case cases[] = {
        {"14-byte ACK frame", {0xF0, 0x5A, 0x00, 0x0E, 0x02, 0x07, 0, 0, 0x00, 0x04, 0x00, 0x07, 0xA5, 0x0F}, 4},
        {"20-byte frame",
         {0xF0, 0x5A, 0x00, 0x14, 0x02, 0x07, 0, 0, 0, 5, 0, 3, 'D', 'i', 's', 'k', 0, 0, 0xA5, 0x0F},
         0},
        {"length field 16 on 14 bytes",
         {0xF0, 0x5A, 0x00, 0x10, 0x02, 0x07, 0, 0, 0x00, 0x04, 0x00, 0x07, 0xA5, 0x0F},
         0},
        {"no start marker", {0xF0, 0x5B, 0x00, 0x0E, 0x02, 0x07, 0, 0, 0x00, 0x04, 0x00, 0x07, 0xA5, 0x0F}, 0},
        {"no end marker", {0xF0, 0x5A, 0x00, 0x0E, 0x02, 0x07, 0, 0, 0x00, 0x04, 0x00, 0x07, 0xA5, 0x0E}, 0},
    };
    BthTftpStream tftp(7, clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deviceSends(c.frame);
        unsigned char out[128] = {};
        EXPECT_EQ(tftp.Read(out, sizeof out), c.result);
        if (c.result == 4) {
            EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x07}));
        }
        EXPECT_EQ(tftp.BytesToRead(), 0); // a refused frame is consumed
        // The descriptor has to be non-blocking again after each read, whether the frame was
        // accepted or refused.
        EXPECT_TRUE(nonBlocking(hostEnd));
    }
}

TEST_F(BluetoothFramingTest, AStalledPartialFrameEndsTheReadAtTheDeadline)
{
    BthTftpStream tftp(7, clock);
    const std::vector<uint8_t> ack{0xF0, 0x5A, 0x00, 0x0E, 0x02, 0x07, 0, 0, 0, 4, 0, 1, 0xA5, 0x0F};
    // 13 bytes is the hardest case, one short of a whole frame.
    for (int pending : {0, 1, 5, 13}) {
        SCOPED_TRACE(pending);
        // A stalled read leaves its partial bytes in the socket. They are dropped here, or the 1
        // byte of one round would join the 5 of the next.
        receiveAll(hostEnd);
        if (pending > 0)
            deviceSends(std::vector<uint8_t>(ack.begin(), ack.begin() + pending));
        const uint64_t start = time.nowNs();
        unsigned char out[64];
        EXPECT_EQ(tftp.Read(out, sizeof out), 0);
        // The limit is the same however many bytes are waiting: a partial frame neither shortens
        // nor extends it.
        EXPECT_EQ(clock.elapsedSince(start), 250ms);
        EXPECT_TRUE(nonBlocking(hostEnd));
    }
    // The rest of the frame arrives: the next read takes it whole.
    deviceSends(std::vector<uint8_t>(ack.begin() + 13, ack.end()));
    unsigned char out[64];
    EXPECT_EQ(tftp.Read(out, sizeof out), 4);
}

TEST_F(BluetoothFramingTest, AFailedWriteReturnsZero)
{
    // With the default action SIGPIPE would end the test process, so this passes only if the write
    // keeps the signal from being raised.
    std::signal(SIGPIPE, SIG_DFL);
    ::close(deviceEnd);
    deviceEnd = -1;
    BthTftpStream tftp(7, clock);
    const unsigned char ack[4] = {0, 4, 0, 1};
    EXPECT_EQ(tftp.Write(ack, 4), 0);
}

TEST_F(BluetoothFramingTest, ANewConnectionReplacesTheSharedOneAndAnyDestructionClosesIt)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Adopting a second connection replaces the socket for the whole process, although the first
    // BthStream object still exists.
    auto second = std::make_unique<BthStream>(BthStream::Connected{ends[0]});
    // The first connection is closed, not leaked: the device's end sees it go.
    char byte;
    EXPECT_EQ(::recv(deviceEnd, &byte, 1, 0), 0);

    BthTftpStream tftp(7, clock);
    const unsigned char ack[4] = {0, 4, 0, 1};
    EXPECT_EQ(tftp.Write(ack, 4), 4);
    // 10 + 4 + 2 bytes, arriving at the second pair's end: a BthTftpStream uses whichever
    // connection was adopted last.
    EXPECT_EQ(receiveAll(ends[1]).size(), 16u);

    bth.reset(); // destroying the first stream closes the shared socket for both
    EXPECT_EQ(second->Write(ack, 4), 0);
    EXPECT_EQ(tftp.Write(ack, 4), 0);
    ::close(ends[1]);
}

TEST_F(BluetoothFramingTest, AWriteRequestAndItsDataReachTheDevicePeer)
{
    sim::pocklet::BluetoothPeer peer(deviceEnd);
    deviceEnd = -1; // the peer owns it
    // The peer answers from the clock's pump hook, so requests and replies take turns without a
    // second thread in the test.
    clock.pump = [&peer] { return peer.pump(); };
    BthTftpStream tftp(9, clock);

    // A TFTP write request: opcode 2, the file name and the mode, each text ended by a zero byte.
    // The answer is opcode 4, an acknowledgement, for block 0.
    const unsigned char wrq[] = {0, 2, 'I', 'M', 'A', 'G', 'E', '.', 'S', '1', '9', 0, 'o', 'c', 't', 'e', 't', 0};
    ASSERT_EQ(tftp.Write(wrq, int(sizeof wrq)), int(sizeof wrq));
    unsigned char ack[16];
    ASSERT_EQ(tftp.Read(ack, sizeof ack), 4);
    EXPECT_EQ(std::vector<uint8_t>(ack, ack + 4), (std::vector<uint8_t>{0, 4, 0, 0}));

    // Opcode 3 with block 1 and three data bytes. A block under 512 bytes is the last one of a
    // TFTP transfer.
    std::vector<unsigned char> data{0, 3, 0, 1, 'S', '0', '1'};
    ASSERT_EQ(tftp.Write(data.data(), int(data.size())), int(data.size()));
    ASSERT_EQ(tftp.Read(ack, sizeof ack), 4);
    EXPECT_EQ(std::vector<uint8_t>(ack, ack + 4), (std::vector<uint8_t>{0, 4, 0, 1}));
    EXPECT_EQ(peer.target().image(), (std::vector<uint8_t>{'S', '0', '1'}));
    // One frame for the request and one for the data; the first carries the 9 given to the
    // stream's constructor.
    ASSERT_EQ(peer.frames().size(), 2u);
    EXPECT_EQ(peer.frames()[0].code, 9);
}

TEST(BluetoothStream, WithoutARadioNoConnectionIsMade)
{
    // Never page a real device from a test: only where this machine has no adapter.
    std::error_code ignored;
    // A missing folder lets the test run. If is_empty fails it returns false, so a folder that
    // cannot be read skips the test, just as a present adapter does.
    if (std::filesystem::exists("/sys/class/bluetooth", ignored)
        && !std::filesystem::is_empty("/sys/class/bluetooth", ignored))
        GTEST_SKIP() << "a Bluetooth adapter is present";
    BthStream stream(0x001122334455ull);
    EXPECT_FALSE(stream.IsValid());
    EXPECT_FALSE(stream.IsBlocking());
    unsigned char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    EXPECT_EQ(stream.Write(buffer, 4), 0);
    BthTftpStream tftp(1);
    // Valid even without a connection, so IsValid of this class does not tell whether there is a
    // link; the 0 from Write and Read does.
    EXPECT_TRUE(tftp.IsValid());
    EXPECT_EQ(tftp.Write(buffer, 4), 0);
    EXPECT_EQ(tftp.Read(buffer, 4), 0);
    std::printf("Bluetooth support built in: %s\n", BthStream::Supported() ? "yes (BlueZ)" : "no");
}

// The service discovery ahead of a connection, against an SDP server played by the test over a
// socket pair: its every wait ends at the connection's deadline, whatever the server does.
class ServiceDiscoveryTest : public ::testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;

    void SetUp() override
    {
        // TearDown still runs after a skip, which is why serverEnd starts at -1 and is tested
        // before it is closed.
        if (!BthStream::Supported())
            GTEST_SKIP() << "built without BlueZ";
        int ends[2];
        // Sequenced packets keep message boundaries, so one recv takes one whole request and one
        // send gives one whole answer.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends), 0);
        hostEnd = ends[0];
        serverEnd = ends[1];
        clock.pump = [this] {
            uint8_t request[1024];
            const ssize_t n = ::recv(serverEnd, request, sizeof request, MSG_DONTWAIT);
            // An SDP message starts with 5 bytes: its kind, a two-byte transaction id and a
            // two-byte length. The test also catches the -1 of an empty socket; false reports that
            // nothing was done.
            if (n < 5)
                return false;
            ++requests;
            // The request is taken and counted but gets no reply, which plays a silent server.
            if (!answerWith)
                return true;
            // Service search attribute response, transaction id of the request, no continuation.
            const Bytes lists = *answerWith;
            Bytes answer{0x07, request[1], request[2]};
            // The parameters are a two-byte count, the lists and one continuation byte. For the 21
            // bytes from recordList that is 2 + 21 + 1 = 24, and 29 with the header.
            const size_t parameters = 2 + lists.size() + 1;
            answer.push_back(uint8_t(parameters >> 8));
            answer.push_back(uint8_t(parameters));
            answer.push_back(uint8_t(lists.size() >> 8));
            answer.push_back(uint8_t(lists.size()));
            answer.insert(answer.end(), lists.begin(), lists.end());
            answer.push_back(0);
            ::send(serverEnd, answer.data(), answer.size(), 0);
            return true;
        };
    }
    void TearDown() override
    {
        if (serverEnd >= 0)
            ::close(serverEnd);
    }

    // One record whose protocol list is L2CAP, then the protocol and its one-byte parameter.
    static Bytes recordList(uint16_t protocol, uint8_t parameter)
    {
        // Each 0x35 opens a sequence and is followed by its length in bytes. The inner list is 5 +
        // 7 = 12 (0x0C); with its own 2 bytes and the 3 of the attribute id the record's content
        // is 17 (0x11). A change to any entry must be carried into both lengths.
        const Bytes record{0x35, 0x11, 0x09, 0x00, 0x04, // protocol descriptor list
                           0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, // L2CAP
                           0x35, 0x05, 0x19, uint8_t(protocol >> 8), uint8_t(protocol), 0x08, parameter};
        Bytes lists{0x35, uint8_t(record.size())};
        lists.insert(lists.end(), record.begin(), record.end());
        return lists;
    }

    // The limit is handed over as a point in time counted from this call, so a timing test takes
    // its start just before it.
    int channel() { return relayo::detail::SerialPortChannel(hostEnd, clock, clock.Now() + BthStream::ConnectWait); }

    platform::VirtualClock time;
    VirtualStreamClock clock{time};
    int hostEnd = -1, serverEnd = -1;
    int requests = 0;
    std::optional<Bytes> answerWith;
};

TEST_F(ServiceDiscoveryTest, TheSerialPortChannelComesFromTheAnswer)
{
    answerWith = recordList(0x0003, 7); // RFCOMM, channel 7
    const uint64_t start = time.nowNs();
    EXPECT_EQ(channel(), 7);
    EXPECT_EQ(requests, 1);
    // Less than the full limit shows that the answer ended the wait, not the deadline.
    EXPECT_LT(clock.elapsedSince(start), BthStream::ConnectWait);
}

TEST_F(ServiceDiscoveryTest, AnAnswerWithoutAnRfcommChannelNamesNone)
{
    answerWith = recordList(0x0005, 7); // TCS-BIN in place of RFCOMM
    EXPECT_EQ(channel(), -1);
    EXPECT_EQ(requests, 1);
}

TEST_F(ServiceDiscoveryTest, AServerThatNeverAnswersIsGivenUpAtTheDeadline)
{
    const uint64_t start = time.nowNs();
    EXPECT_EQ(channel(), -1);
    // The request goes out once and is not repeated while the wait runs to its limit.
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(clock.elapsedSince(start), BthStream::ConnectWait);
}

} // namespace
