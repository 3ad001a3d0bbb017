/*
 * Drives the device's TFTP endpoints through UDP sockets and checks both the datagrams that come
 * back and the image the device holds. Packets are built by hand, and sendFrom pumps the device
 * after each one, so a test can look for the answer right away. A transfer starts at an endpoint's
 * request port, but its first answer comes from another port, and the rest must go there. That is
 * why the tests keep the source port of that answer. An empty result from receive stands for no
 * answer.
 */
#include "sim/pocklet/tests/DeviceFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace sim::pocklet::test {
namespace {

// The packet is a two-byte opcode, then name and mode, each closed by a zero. A write (opcode 2)
// of "IMAGE.S19" in octet mode takes 2 + 9 + 1 + 5 + 1 = 18 bytes.
Bytes requestPacket(uint16_t opcode, const std::string& name, const std::string& mode = "octet")
{
    Bytes p{0, uint8_t(opcode)};
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    p.insert(p.end(), mode.begin(), mode.end());
    p.push_back(0);
    return p;
}

// Opcode 3 with the block number high byte first: block 101 with size 0 is the four bytes 0, 3, 0,
// 101. A size below 512 marks the last block of a transfer.
Bytes dataPacket(uint16_t block, size_t size, uint8_t fill = 0x33)
{
    Bytes p{0, 3, uint8_t(block >> 8), uint8_t(block)};
    // The new size counts the header, so the four bytes already there stay and only the payload
    // gets the fill value.
    p.resize(4 + size, fill);
    return p;
}

// A client socket talking to one of the device's TFTP endpoints.
class TftpEndpointTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running against a device that did not
        // come up.
        ASSERT_TRUE(device->ok()) << device->error();
        client = socketTo(SOCK_DGRAM);
    }
    void sendFrom(int fd, const Bytes& packet, uint16_t port)
    {
        const sockaddr_in a = deviceAddress(port);
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        device->pump();
    }
    // The next datagram for fd, with the port it came from.
    Bytes receive(int fd, uint16_t* from = nullptr)
    {
        // Zeroed first, so the caller's port becomes 0 if receiveDatagram fills in no sender.
        sockaddr_in a{};
        Bytes p = receiveDatagram(fd, &a);
        if (from)
            *from = ntohs(a.sin_port);
        return p;
    }
    uint16_t firmwarePort() const { return device->tftpPort(TftpEndpoint::Firmware); }

    int client = -1;
};

TEST_F(TftpEndpointTest, AWriteGoesToANewTransferPortAndStaysInMemory)
{
    uint16_t transfer = 0;
    sendFrom(client, requestPacket(2, "IMAGE.S19"), firmwarePort());
    EXPECT_EQ(receive(client, &transfer), Tftp::ackPacket(0));
    EXPECT_NE(transfer, firmwarePort());
    // A full block of 512 bytes keeps the write open for block 2.
    sendFrom(client, dataPacket(1, 512), transfer);
    EXPECT_EQ(receive(client), Tftp::ackPacket(1));
    // Ten bytes are fewer than 512, so this block ends the write: 512 + 10 = 522 bytes, and one
    // write counted.
    sendFrom(client, dataPacket(2, 10), transfer);
    EXPECT_EQ(receive(client), Tftp::ackPacket(2));
    EXPECT_EQ(device->tftpImage(TftpEndpoint::Firmware).size(), 522u);
    EXPECT_EQ(device->tftpWritesCompleted(TftpEndpoint::Firmware), 1u);

    uint16_t second = 0;
    sendFrom(client, requestPacket(2, "IMAGE.S19"), firmwarePort());
    receive(client, &second);
    EXPECT_NE(second, transfer); // every transfer its own port
}

TEST_F(TftpEndpointTest, OnlyTheImageNameAndOctetModeAreTaken)
{
    struct Case {
        Bytes request;
        Bytes error;
    };
    // Both wrong names are refused, but with different codes: 2 for the write, 1 for the read. The
    // fourth request breaks off after "IM", without a zero or a mode, and the last is a DATA
    // packet sent where only requests belong.
    const Case cases[] = {
        {requestPacket(2, "../etc/passwd"), Tftp::errorPacket(2, "Access violation")},
        {requestPacket(1, "image.s19"), Tftp::errorPacket(1, "File not found")},
        {requestPacket(2, "IMAGE.S19", "netascii"), Tftp::errorPacket(0, "Only octet mode")},
        {Bytes{0, 2, 'I', 'M'}, Tftp::errorPacket(4, "Illegal TFTP operation")},
        {dataPacket(1, 3), Tftp::errorPacket(4, "Illegal TFTP operation")},
    };
    // One client can send all five in turn because a refusal opens no transfer that would stand in
    // the way of the next.
    for (const Case& c : cases) {
        sendFrom(client, c.request, firmwarePort());
        EXPECT_EQ(receive(client), c.error);
    }
    EXPECT_EQ(device->tftpWritesCompleted(TftpEndpoint::Firmware), 0u);
    // Octet is matched without regard to case, as TFTP modes are.
    sendFrom(client, requestPacket(2, "IMAGE.S19", "OCTET"), firmwarePort());
    EXPECT_EQ(receive(client), Tftp::ackPacket(0));
}

TEST_F(TftpEndpointTest, ADataBlockOfMoreThan512BytesEndsTheWrite)
{
    uint16_t transfer = 0;
    sendFrom(client, requestPacket(2, "IMAGE.S19"), firmwarePort());
    receive(client, &transfer);
    sendFrom(client, dataPacket(1, 600), transfer);
    EXPECT_EQ(receive(client), Tftp::errorPacket(4, "Illegal TFTP operation"));
    // On a live transfer this short block 1 would complete the write. Silence and a count of 0
    // show that the oversized block ended the transfer for good.
    sendFrom(client, dataPacket(1, 10), transfer);
    EXPECT_TRUE(receive(client).empty());
    EXPECT_EQ(device->tftpWritesCompleted(TftpEndpoint::Firmware), 0u);
}

TEST_F(TftpEndpointTest, StrangersOnATransferPortGetErrorFive)
{
    uint16_t transfer = 0;
    sendFrom(client, requestPacket(2, "IMAGE.S19"), firmwarePort());
    receive(client, &transfer);
    const int stranger = socketTo(SOCK_DGRAM);
    // The fill 0xEE differs from the client's 0x33, so the image check at the end would show any
    // byte taken from the stranger.
    sendFrom(stranger, dataPacket(1, 4, 0xEE), transfer);
    EXPECT_EQ(receive(stranger), Tftp::errorPacket(5, "Unknown transfer ID"));
    EXPECT_EQ(device->strangersAnswered(), 1u);
    // The transfer goes on with the client's data only.
    sendFrom(client, dataPacket(1, 4), transfer);
    // The client's block is still number 1: the stranger's packet with the same number did not
    // move the transfer on.
    EXPECT_EQ(receive(client), Tftp::ackPacket(1));
    EXPECT_EQ(device->tftpImage(TftpEndpoint::Firmware), Bytes(4, 0x33));
}

// A client has written 100 blocks when a stranger sends a request the device refuses (any while
// the transfer runs), then an empty block 101 to where the refusal came from and to the
// transfer's port.
TEST_F(TftpEndpointTest, ARefusedRequestLeavesTheRunningTransferAndItsClient)
{
    struct Case {
        const char* what;
        Bytes request;
        Bytes error;
    };
    const Case cases[] = {
        {"a read of the image", requestPacket(1, "IMAGE.S19"), Tftp::errorPacket(0, "Transfer in progress")},
        {"a write of the image", requestPacket(2, "IMAGE.S19"), Tftp::errorPacket(0, "Transfer in progress")},
        {"another name", requestPacket(2, "../etc/passwd"), Tftp::errorPacket(2, "Access violation")},
        {"another mode", requestPacket(2, "IMAGE.S19", "netascii"), Tftp::errorPacket(0, "Only octet mode")},
        {"no mode", Bytes{0, 2, 'I', 'M'}, Tftp::errorPacket(4, "Illegal TFTP operation")},
        {"data to the request port", dataPacket(101, 0), Tftp::errorPacket(4, "Illegal TFTP operation")},
    };
    // Set as the image before each case, so that a write ended too early would show up as a
    // changed image.
    const Bytes before(700, 0x5C);
    // The device lives through all cases and its counter keeps growing, so the expected count is
    // carried from one case to the next.
    uint64_t completed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->setTftpImage(TftpEndpoint::Firmware, before);
        uint16_t transfer = 0;
        sendFrom(client, requestPacket(2, "IMAGE.S19"), firmwarePort());
        ASSERT_EQ(receive(client, &transfer), Tftp::ackPacket(0));
        for (uint16_t block = 1; block <= 100; ++block) {
            // Each block is filled with its own number, so the finished image must begin with 1
            // and end with 100.
            sendFrom(client, dataPacket(block, 512, uint8_t(block)), transfer);
            ASSERT_EQ(receive(client), Tftp::ackPacket(block));
        }

        const int stranger = socketTo(SOCK_DGRAM);
        uint16_t refusedFrom = 0;
        sendFrom(stranger, c.request, firmwarePort());
        EXPECT_EQ(receive(stranger, &refusedFrom), c.error);
        EXPECT_NE(refusedFrom, transfer);
        // After 100 full blocks an empty block 101 is exactly what would end the write, so taking
        // it from the stranger would publish the image and raise the count.
        sendFrom(stranger, dataPacket(101, 0), transfer);
        EXPECT_EQ(receive(stranger), Tftp::errorPacket(5, "Unknown transfer ID"));
        // No answer is asked for here; what counts is that the image, the counter and the client's
        // socket show no trace of it.
        sendFrom(stranger, dataPacket(101, 0), refusedFrom);
        EXPECT_EQ(device->tftpImage(TftpEndpoint::Firmware), before);
        EXPECT_EQ(device->tftpWritesCompleted(TftpEndpoint::Firmware), completed);
        EXPECT_TRUE(receive(client).empty());

        // The client ends its transfer as if nobody had come between.
        sendFrom(client, dataPacket(101, 0), transfer);
        EXPECT_EQ(receive(client), Tftp::ackPacket(101));
        const Bytes image = device->tftpImage(TftpEndpoint::Firmware);
        // 100 blocks of 512 bytes; the empty block 101 adds nothing.
        ASSERT_EQ(image.size(), 51'200u);
        EXPECT_EQ(image.front(), 1);
        EXPECT_EQ(image.back(), 100);
        EXPECT_EQ(device->tftpWritesCompleted(TftpEndpoint::Firmware), ++completed);
    }
}

// Another peer is served once the transfer has ended, or once its client has been silent for
// ten seconds; the transfer's own client may start anew at any time. What a reader gets is the
// image written whole last.
TEST_F(TftpEndpointTest, AnotherPeerWaitsForTheEndOfTheTransfer)
{
    const int stranger = socketTo(SOCK_DGRAM);
    // All blocks but the last are full. With lastSize below 512 the write is complete on return;
    // with 512 it is left running. The checks inside are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto writeBlocks = [&](uint16_t blocks, size_t lastSize, uint8_t fill) {
        uint16_t transfer = 0;
        sendFrom(client, requestPacket(2, "IMAGE.S19"), firmwarePort());
        EXPECT_EQ(receive(client, &transfer), Tftp::ackPacket(0));
        for (uint16_t block = 1; block <= blocks; ++block) {
            sendFrom(client, dataPacket(block, block < blocks ? 512 : lastSize, fill), transfer);
            EXPECT_EQ(receive(client), Tftp::ackPacket(block));
        }
        return transfer;
    };
    // Returns the first answer, whether data or an error. A DATA block is acknowledged, which ends
    // the read of an image shorter than 512 bytes; the size check keeps data[1] from being read in
    // an empty answer.
    auto readByStranger = [&] {
        uint16_t transfer = 0;
        sendFrom(stranger, requestPacket(1, "IMAGE.S19"), firmwarePort());
        Bytes data = receive(stranger, &transfer);
        if (data.size() >= 4 && data[1] == Tftp::Data)
            sendFrom(stranger, Tftp::ackPacket(1), transfer);
        return data;
    };

    // Ended: the whole image is served, and the write takes no block after its last.
    const uint16_t written = writeBlocks(1, 20, 0x41);
    sendFrom(client, dataPacket(2, 30, 0x42), written);
    EXPECT_TRUE(receive(client).empty());
    Bytes served = readByStranger();
    // Four header bytes and the 20 bytes of the image.
    ASSERT_EQ(served.size(), 24u);
    EXPECT_EQ(served.back(), 0x41);
    EXPECT_EQ(device->tftpImage(TftpEndpoint::Firmware), Bytes(20, 0x41));

    // Its own client starts anew while the next write runs.
    writeBlocks(2, 512, 0x51);
    writeBlocks(1, 512, 0x52);

    // Given up: the client stopped after a block and says nothing for ten seconds.
    advance(std::chrono::milliseconds(9'999));
    EXPECT_EQ(readByStranger(), Tftp::errorPacket(0, "Transfer in progress"));
    advance(std::chrono::milliseconds(1));
    served = readByStranger();
    ASSERT_EQ(served.size(), 24u) << "the image before the transfer that was given up";
    EXPECT_EQ(served.back(), 0x41);
}

TEST_F(TftpEndpointTest, FaultsReplaceTheAnswerOfTheirBlock)
{
    // Opcode 5 and code 0, then text up to 1024 bytes with no closing zero.
    Bytes longError{0, 5, 0, 0};
    longError.resize(1024, 'X');
    struct Case {
        const char* what;
        TftpFault fault;
        Bytes answer; // to DATA 1; empty: none
        bool foreign;
    };
    const Case cases[] = {
        {"silence", TftpFault::Silence, {}, false},
        {"dropped ACK", TftpFault::DropAnswer, {}, false},
        {"disk full", TftpFault::DiskFull, Tftp::errorPacket(3, "Disk full"), false},
        {"wrong block", TftpFault::WrongBlock, Tftp::ackPacket(2), false},
        {"1024-byte error without terminator", TftpFault::LongError, longError, false},
        {"ACK from a foreign socket", TftpFault::ForeignAnswer, Tftp::ackPacket(1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t transfer = 0;
        sendFrom(client, requestPacket(2, "IMAGE.S19"), firmwarePort());
        receive(client, &transfer);
        // Set only once the request has been answered, and for block 1 alone, so that ACK 0 still
        // tells the transfer port.
        device->setTftpFault(TftpEndpoint::Firmware, c.fault, 1, Repeat::Once);
        sendFrom(client, dataPacket(1, 8), transfer);
        uint16_t from = 0;
        EXPECT_EQ(receive(client, &from), c.answer);
        // The foreign ACK comes first and the real one follows from the transfer port, so the two
        // are told apart by port and not by content.
        if (c.foreign) {
            EXPECT_NE(from, transfer);
            EXPECT_EQ(receive(client, &from), Tftp::ackPacket(1));
            EXPECT_EQ(from, transfer);
        }
        // Nothing may follow the expected answer; a leftover datagram would also be taken for the
        // first answer of the next case.
        EXPECT_TRUE(receive(client).empty());
    }
}

TEST_F(TftpEndpointTest, AReadServesTheImageAndRepeatsALostBlock)
{
    // 700 bytes make one full block and a last one of 188.
    Bytes image(700);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i);
    device->setTftpImage(TftpEndpoint::Fpga, image);
    uint16_t transfer = 0;
    sendFrom(client, requestPacket(1, "IMAGE.S19"), device->tftpPort(TftpEndpoint::Fpga));
    Bytes first = receive(client, &transfer);
    ASSERT_EQ(first.size(), 516u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, first.begin() + 4));
    sendFrom(client, Tftp::ackPacket(1), transfer);
    Bytes second = receive(client);
    ASSERT_EQ(second.size(), 4u + 188u);
    // The client missed block 2 and says ACK 1 again: block 2 comes again.
    sendFrom(client, Tftp::ackPacket(1), transfer);
    EXPECT_EQ(receive(client), second);
    // Block 2 was short, so its ACK ends the read and nothing more is sent.
    sendFrom(client, Tftp::ackPacket(2), transfer);
    EXPECT_TRUE(receive(client).empty());
}

} // namespace
} // namespace sim::pocklet::test
