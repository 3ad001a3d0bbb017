/*
 * Checks the datagrams the device streams to a host. SetUp binds a host socket and starts stream 2
 * towards it, so each test begins with a running stream. Tests then choose records, faults or an
 * interval, let frames go out by sendStreamFrames or by advancing the virtual clock, and read them
 * back without waiting; an empty result means that nothing had arrived.
 */
#include "sim/pocklet/tests/DeviceFixture.h"

#include <gtest/gtest.h>

namespace sim::pocklet::test {
namespace {

// A host socket listening where the device streams to: TCP port + stream number.
class StreamsTest : public DeviceFixture {
protected:
    // The port depends on the one the device was given, so the device must be up first. The host
    // socket is bound before the start command, so no frame can be sent before there is a socket
    // to take it.
    void SetUp() override
    {
        ASSERT_TRUE(device->ok()) << device->error();
        host = socketTo(SOCK_DGRAM);
        const sockaddr_in a = deviceAddress(uint16_t(device->tcpPort() + 2));
        ASSERT_EQ(::bind(host, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        // StreamStart(2) for 127.0.0.1, octets reversed.
        ask(encodeFrame(0x81, 1, 1, Bytes{0, 2, 1, 0, 0, 127}));
    }
    Bytes receiveFrame(std::string* from = nullptr)
    {
        sockaddr_in a{};
        Bytes p = receiveDatagram(host, &a);
        if (from)
            *from = inet_ntoa(a.sin_addr);
        return p;
    }

    int host = -1;
};

TEST_F(StreamsTest, FramesOfBothRecordTypesGoToTheHostUntilStop)
{
    device->setStreamRecords({flexRayRecord(1, 0x7FF, 0x3F, 0xBEEF, {1, 2, 3, 4, 5, 6, 7, 8}, 0x00000002'00000001ull),
                              canRecord(2, 0x1ABCDEF0, {9, 8, 7}, true, true, 5)});
    ASSERT_EQ(device->sendStreamFrames(2, 2), 2);
    std::string from;
    const Bytes flexRay = receiveFrame(&from);
    EXPECT_EQ(from, "127.0.0.1");
    // A frame is 24 bytes ahead of the data, the data itself and 2 bytes after it.
    ASSERT_EQ(flexRay.size(), 24u + 8u + 2u);
    EXPECT_EQ(flexRay[4], 0x81);
    EXPECT_EQ(flexRay[5], 3);
    EXPECT_EQ(flexRay[8], 1);
    EXPECT_EQ(flexRay[9], RecordType::FlexRay);
    EXPECT_EQ((flexRay[10] << 8 | flexRay[11]) & 0x7FF, 0x7FF);
    // The length counts 16-bit words, so 8 data bytes give 4.
    EXPECT_EQ(flexRay[12], 4); // payload words
    EXPECT_EQ(flexRay[13], 0x3F);
    EXPECT_EQ(flexRay[14] << 8 | flexRay[15], 0xBEEF);
    EXPECT_EQ(getU32(flexRay, 16), 1u); // time stamp, low half first
    EXPECT_EQ(getU32(flexRay, 20), 2u);

    const Bytes can = receiveFrame();
    ASSERT_EQ(can.size(), 24u + 3u + 2u);
    EXPECT_EQ(can[9], RecordType::Can);
    // The identifier has 29 bits; the mask drops the three bits above it.
    EXPECT_EQ(getU32(can, 10) & 0x1FFFFFFF, 0x1ABCDEF0u);
    EXPECT_EQ(can[14] & 0x0F, 3);
    EXPECT_EQ(can[15], 0xA0);

    ask(encodeFrame(0x81, 2, 2, Bytes{0, 2}));
    // After the stop command nothing is sent, and the count returned says so.
    EXPECT_EQ(device->sendStreamFrames(2, 1), 0);
    EXPECT_TRUE(receiveFrame().empty());
}

TEST_F(StreamsTest, AFloodGoesOutAtOnce)
{
    ASSERT_EQ(device->sendStreamFrames(2, 600), 600);
    EXPECT_EQ(device->startedStreams().at(2).framesSent, 600u);
    // What the host's receive buffer held of it, in the order sent.
    int received = 0;
    uint8_t last = 0;
    for (Bytes frame = receiveFrame(); !frame.empty(); frame = receiveFrame()) {
        if (received > 0) {
            // Byte 6 counts frames and wraps from 255 to 0, hence the cast. Nothing is read until
            // all 600 are sent, so a full receive buffer drops the later frames and those kept
            // still follow one another.
            EXPECT_EQ(frame[6], uint8_t(last + 1));
        }
        last = frame[6];
        ++received;
    }
    EXPECT_GT(received, 0);
    EXPECT_LE(received, 600);
}

TEST_F(StreamsTest, ShortFramesAndFramesFromAnotherAddress)
{
    device->setStreamRecords({flexRayRecord(0, 1, 1, 0, {1, 2, 3, 4}, 0)});
    // Both faults work once and both hit the first frame, which is therefore short and foreign at
    // the same time; the second frame is normal.
    device->setStreamFault(StreamFault::ShortFrames, Repeat::Once);
    device->setStreamFault(StreamFault::ForeignAddress, Repeat::Once);
    ASSERT_EQ(device->sendStreamFrames(2, 2), 2);
    std::string from;
    const Bytes shortFrame = receiveFrame(&from);
    EXPECT_EQ(from, "127.0.0.2");
    EXPECT_EQ(shortFrame[12], 127); // claims 127 words, carries 2
    EXPECT_EQ(shortFrame.size(), 24u + 4u + 2u);
    const Bytes normal = receiveFrame(&from);
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(normal[12], 2);
}

TEST_F(StreamsTest, APeriodicStreamFollowsTheClock)
{
    device->setStreamInterval(std::chrono::milliseconds(100));
    advance(std::chrono::milliseconds(99));
    EXPECT_TRUE(receiveFrame().empty());
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(receiveFrame().empty());
    // One interval gives one frame, not a burst.
    EXPECT_TRUE(receiveFrame().empty());
}

} // namespace
} // namespace sim::pocklet::test
