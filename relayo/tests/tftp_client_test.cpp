/*
 * Checks how the TFTP client moves files: block sizes, packet counts, resends, waiting times and
 * the text left after a failure. Most tests run it against a simulated device, which is given an
 * image or a fault beforehand and shows its log afterwards. A scripted server with prepared
 * answers covers replies that device does not give. The client's own waits pump the other side, so
 * images, faults and answers have to be set before Put or Get is called. Log and clock run on
 * through a test, so loops over cases measure from a mark taken before each transfer.
 */
#include "relayo/TftpClient.h"
#include "relayo/tests/support/LoopbackSocket.h"
#include "relayo/tests/support/SimulatedDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;
using relayo::test::LoopbackSocket;
using relayo::test::VirtualStreamClock;
using sim::pocklet::Repeat;
using sim::pocklet::TftpEndpoint;
using sim::pocklet::TftpFault;

namespace {

// The i / 256 term keeps the blocks apart. i * 31 alone repeats every 256 bytes, so all 512-byte
// blocks would be equal and a swapped or doubled block would go unnoticed. With it, byte 0 is 0,
// byte 256 is 1 and byte 512 is 2.
std::vector<unsigned char> image(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 31 + i / 256);
    return bytes;
}

// A file that cannot be opened reads as empty, the same as a file of no bytes, so callers check
// the client's result first.
std::vector<unsigned char> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The client against the simulated device's firmware endpoint, both on the test's thread: the
// device answers whenever the client waits, and time is virtual, so the 2000 ms waits cost nothing.
class TftpClientTest : public ::testing::Test {
protected:
    TftpClientTest()
    {
        // The device comes first because the client needs its port, and driveWith ties the clock
        // to it before any transfer can wait.
        device = std::make_unique<sim::pocklet::PockletServer>(relayo::test::deviceOptions(&time));
        relayo::test::driveWith(clock, *device);
        // The port is passed as a short: numbers above 32767 turn negative but keep their 16 bits,
        // 50000 becoming -15536.
        client = std::make_unique<TFTP::Client>("127.0.0.1", short(device->tftpPort(TftpEndpoint::Firmware)), nullptr,
                                                0, clock);
        // The process id keeps test processes that run side by side out of each other's files.
        dir = std::filesystem::path(std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "/tmp")
            / ("tftp-client-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    ~TftpClientTest() override { std::filesystem::remove_all(dir); }

    // The sizes of the DATA blocks the device took in, in order.
    std::vector<size_t> dataBlocks(uint16_t* lastBlock = nullptr)
    {
        // The log reaches back to the start of the test, so a caller with several transfers has to
        // cut off the earlier blocks itself.
        std::vector<size_t> sizes;
        for (const auto& entry : device->tftpLog(TftpEndpoint::Firmware))
            if (entry.opcode == 3) {
                // Opcode 3 is DATA in TFTP. A resent block is logged again and so appears twice
                // here.
                sizes.push_back(entry.dataBytes);
                // Left untouched when the log holds no DATA at all.
                if (lastBlock)
                    *lastBlock = entry.block;
            }
        return sizes;
    }
    // Counts over the whole log, so the figure belongs to one transfer only in a test that makes
    // just one. A result of 1 means the block was never resent.
    size_t sendsOf(uint16_t block)
    {
        size_t n = 0;
        for (const auto& entry : device->tftpLog(TftpEndpoint::Firmware))
            n += entry.opcode == 3 && entry.block == block;
        return n;
    }

    // The order of these members matters: the clock is built on time, and device and client use
    // both. Destruction runs backwards, so the client goes before the device and the clocks last.
    platform::VirtualClock time;
    VirtualStreamClock clock{time};
    std::unique_ptr<sim::pocklet::PockletServer> device;
    std::unique_ptr<TFTP::Client> client;
    std::filesystem::path dir;
};

TEST_F(TftpClientTest, PutSendsBlocksOf512AndEndsWithAShortOne)
{
    ASSERT_TRUE(device->ok()) << device->error();
    struct Case {
        size_t size;
        std::vector<size_t> blocks;
    };
    // A put takes size / 512 + 1 blocks, because only a block below 512 bytes ends the transfer.
    // 1300 gives 512, 512 and 276, while 1024 fills two blocks exactly and needs an empty third.
    const Case cases[] = {
        {0, {0}},
        {1, {1}},
        {511, {511}},
        {512, {512, 0}},
        {513, {512, 1}},
        {1024, {512, 512, 0}},
        {1300, {512, 512, 276}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto bytes = image(c.size);
        // Marks where this case begins, since the device's log also holds the blocks of the cases
        // before it.
        const size_t logBefore = dataBlocks().size();
        ASSERT_EQ(client->Put(bytes.data(), unsigned(bytes.size()), "IMAGE.S19"), 0) << client->LastError();
        auto blocks = dataBlocks();
        blocks.erase(blocks.begin(), blocks.begin() + ptrdiff_t(logBefore));
        EXPECT_EQ(blocks, c.blocks);
        // The extra packet is the exchange for the request: an empty image counts 2, one of 1300
        // bytes counts 4.
        EXPECT_EQ(client->PacketsCount(), int(c.blocks.size()) + 1);
        EXPECT_EQ(client->BytesCount(), c.size);
        EXPECT_EQ(device->tftpImage(TftpEndpoint::Firmware), bytes);
    }
    EXPECT_EQ(client->StrangersAnswered(), 0u);
}

TEST_F(TftpClientTest, GetReceivesBlocksUntilAShortOne)
{
    struct Case {
        size_t size;
        int packets;
    };
    // The packet figures are blocks plus one, as for a put: 700 bytes come as 512 and 188, which
    // makes 3. An exact multiple such as 1024 needs an empty closing block and makes 4.
    for (const Case& c : {Case{0, 2}, Case{512, 3}, Case{1024, 4}, Case{700, 3}}) {
        SCOPED_TRACE(c.size);
        const auto bytes = image(c.size);
        device->setTftpImage(TftpEndpoint::Firmware, bytes);
        // Every round writes to the same file. The last image, 700 bytes, is shorter than the 1024
        // before it, so leftovers of the older content would show in the comparison.
        const auto local = dir / "got.bin";
        ASSERT_EQ(client->Get(local.c_str(), "IMAGE.S19"), 0) << client->LastError();
        EXPECT_EQ(fileBytes(local), bytes);
        EXPECT_EQ(client->PacketsCount(), c.packets);
        EXPECT_EQ(client->BytesCount(), c.size);
    }
}

TEST_F(TftpClientTest, PutAndGetOfALocalFile)
{
    const auto bytes = image(1500);
    const auto source = dir / "source.bin";
    // The stream is a temporary, closed and flushed at the end of this statement, so the bytes are
    // in the file before Put opens it.
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_EQ(client->Put(source.c_str(), "IMAGE.S19"), 0) << client->LastError();
    EXPECT_EQ(device->tftpImage(TftpEndpoint::Firmware), bytes);
    const auto back = dir / "back.bin";
    // No image is set on the device here: what comes back is what the Put above left there, so the
    // file makes a full round trip.
    ASSERT_EQ(client->Get(back.c_str(), "IMAGE.S19"), 0) << client->LastError();
    EXPECT_EQ(fileBytes(back), bytes);
}

TEST_F(TftpClientTest, FailuresSayWhyInTheirOwnWords)
{
    const std::string longName(513, 'N');
    const auto bytes = image(100);
    const auto local = (dir / "out.bin").string();
    // A directory exists and has file information, so a put of it gets past the check that stops a
    // missing file and fails only when it is read.
    const auto folder = dir.string();
    struct Case {
        const char* what;
        std::function<int()> run;
        const char* text;
    };
    // The two cases that reach the device come last, write before read, and the list of refusals
    // below expects that order.
    const Case cases[] = {
        {"read request name too long", [&] { return client->Get(local.c_str(), longName.c_str()); },
         "Can't create read req."},
        {"write request name too long", [&] { return client->Put(bytes.data(), 100, longName.c_str()); },
         "Can't create write req."},
        {"local file not writable", [&] { return client->Get((dir / "no" / "such" / "file").c_str(), "IMAGE.S19"); },
         "Can't open file."},
        {"local file missing", [&] { return client->Put((dir / "missing").c_str(), "IMAGE.S19"); },
         "Failed to get file information"},
        {"local file unreadable", [&] { return client->Put(folder.c_str(), "IMAGE.S19"); }, "Failed to read file"},
        {"write of another name", [&] { return client->Put(bytes.data(), 100, "OTHER.S19"); }, "#2:Access violation"},
        {"read of another name", [&] { return client->Get(local.c_str(), "OTHER.S19"); }, "Can't get data"},
    };
    // One client runs all cases, so each failure also has to replace the text left by the one
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), 1);
        EXPECT_STREQ(client->LastError(), c.text);
    }
    // Only the two requests of other names reached the device; the over-long ones went nowhere.
    EXPECT_EQ(device->tftpLog(TftpEndpoint::Firmware).size(), 2u);
    // The device words both refusals, but only the put passes its text on, with the error number
    // in front. The get reports its own "Can't get data" for a refused read.
    EXPECT_EQ(device->tftpRefusals(TftpEndpoint::Firmware),
              (std::vector<std::string>{"Access violation", "File not found"}));
}

TEST_F(TftpClientTest, AFileLargerThanOneTransferIsRefusedBeforeItIsRead)
{
    // The device stays silent, so an accepted file ends after its write request.
    device->setTftpFault(TftpEndpoint::Firmware, TftpFault::Silence, 0, Repeat::Sticky);
    // The last size would be 10 if it were cut to 32 bits, and would then pass as a tiny file. It
    // makes sure the limit is compared with the full 64-bit size.
    struct Case {
        const char* what;
        uint64_t size;
        bool sent;
    } const cases[] = {
        {"the largest that fits", TFTP::MaxTransferBytes, true},
        {"one byte more", TFTP::MaxTransferBytes + 1, false},
        {"4 GiB and 10 bytes", (uint64_t(1) << 32) + 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / "large.bin";
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, c.size); // sparse: nothing is written
        const size_t before = device->tftpLog(TftpEndpoint::Firmware).size();
        EXPECT_EQ(client->Put(path.c_str(), "IMAGE.S19"), 1);
        // An accepted file adds exactly one log entry, the write request, which is not repeated
        // when no answer comes. A refused one adds nothing.
        EXPECT_EQ(device->tftpLog(TftpEndpoint::Firmware).size(), before + (c.sent ? 1 : 0));
        // Both outcomes return 1, so the text tells them apart: silence leaves it empty, the size
        // check names its reason.
        EXPECT_STREQ(client->LastError(), c.sent ? "" : "File too large for one transfer");
        std::filesystem::remove(path);
    }
}

TEST_F(TftpClientTest, GetIntoAFullDiskFailsAtTheWrite)
{
    // The file's buffer goes to the disk after 4096 bytes: a write of the ninth block fails.
    device->setTftpImage(TftpEndpoint::Firmware, image(5000));
    // /dev/full can be opened, but writing to it fails for lack of space. Eight blocks make
    // exactly 4096 bytes, so the ninth is the first that cannot just be buffered, and with 5000
    // bytes it is not yet the last.
    EXPECT_EQ(client->Get("/dev/full", "IMAGE.S19"), 1);
    // Either text will do: what counts is that the failure is reported, not which write step
    // noticed it.
    EXPECT_THAT(client->LastError(),
                testing::AnyOf(testing::StrEq("fwrite error"), testing::StrEq("File write error")));
}

TEST_F(TftpClientTest, DeviceFaultsDuringPut)
{
    struct Case {
        const char* what;
        TftpFault fault;
        uint16_t block;
        Repeat repeat;
        int result;
        const char* text;     // checked when the put fails
        uint16_t resentBlock; // sent this many times ...
        size_t sends;
    };
    // A block is sent at most four times, once and then three repeats. A fault that strikes once
    // therefore costs one extra send and the put still succeeds, while a sticky one uses up all
    // four and ends in "No answer.". The unanswered request is not repeated and leaves no text.
    const Case cases[] = {
        {"silence to the request", TftpFault::Silence, 0, Repeat::Sticky, 1, "", 0, 0},
        {"a dropped ACK", TftpFault::DropAnswer, 2, Repeat::Once, 0, "", 2, 2},
        {"an ACK with the wrong block", TftpFault::WrongBlock, 1, Repeat::Once, 0, "", 1, 2},
        {"disk full in place of ACK 5", TftpFault::DiskFull, 5, Repeat::Once, 1, "No answer.", 5, 4},
        {"1024-byte error without terminator, once", TftpFault::LongError, 3, Repeat::Once, 0, "", 3, 2},
        {"1024-byte error without terminator, always", TftpFault::LongError, 3, Repeat::Sticky, 1, "No answer.", 3, 4},
        {"silence to block 4", TftpFault::Silence, 4, Repeat::Sticky, 1, "No answer.", 4, 4},
    };
    // 3000 bytes make five full blocks and one of 440, so each faulted block, up to number 5, has
    // another one after it.
    const auto bytes = image(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A sticky fault would otherwise last into the next case.
        device->clearFaults();
        device->setTftpFault(TftpEndpoint::Firmware, c.fault, c.block, c.repeat);
        const size_t logBefore = device->tftpLog(TftpEndpoint::Firmware).size();
        const uint64_t start = time.nowNs();
        EXPECT_EQ(client->Put(bytes.data(), unsigned(bytes.size()), "IMAGE.S19"), c.result) << client->LastError();
        // A put that succeeded leaves no text of the faults it got past.
        EXPECT_STREQ(client->LastError(), c.result != 0 ? c.text : "");
        size_t sends = 0;
        const auto log = device->tftpLog(TftpEndpoint::Firmware);
        for (size_t i = logBefore; i < log.size(); ++i)
            sends += log[i].opcode == 3 && log[i].block == c.resentBlock;
        // Block 0 stands for the request, which is not a DATA packet, so there are no sends to
        // compare.
        if (c.resentBlock != 0) {
            EXPECT_EQ(sends, c.sends);
        }
        if (c.block == 0) {
            EXPECT_EQ(clock.elapsedSince(start), 2s); // one wait for the request's ACK
        }
    }
}

TEST_F(TftpClientTest, ADiskFullErrorIsKeptUntilTheRetriesRunOut)
{
    // After the error the device's transfer is over: the three repeats of block 1 go unanswered.
    device->setTftpFault(TftpEndpoint::Firmware, TftpFault::DiskFull, 1, Repeat::Once);
    // One full block and a rest of 88 bytes, so the fault hits a block that is not the last.
    const auto bytes = image(600);
    EXPECT_EQ(client->Put(bytes.data(), unsigned(bytes.size()), "IMAGE.S19"), 1);
    // The put does not stop at the device's error. It goes on repeating, and the text that remains
    // is that of the unanswered repeats.
    EXPECT_STREQ(client->LastError(), "No answer.");
    // The first send and its three repeats.
    EXPECT_EQ(sendsOf(1), 4u);
}

TEST_F(TftpClientTest, GetFailsOnAnErrorInPlaceOfData)
{
    device->setTftpImage(TftpEndpoint::Firmware, image(900));
    // Unlike a put, which repeats its block after such an error, a get gives up at once and does
    // not pass on the device's text.
    device->setTftpFault(TftpEndpoint::Firmware, TftpFault::DiskFull, 1, Repeat::Once);
    EXPECT_EQ(client->Get((dir / "x").c_str(), "IMAGE.S19"), 1);
    EXPECT_STREQ(client->LastError(), "Can't get data");
}

TEST_F(TftpClientTest, GetAsksAgainForALostBlockAndGivesUpAfterThreeMisses)
{
    // 900 bytes come as 512 and 388, so the lost block 2 is also the one that ends the transfer.
    device->setTftpImage(TftpEndpoint::Firmware, image(900));
    device->setTftpFault(TftpEndpoint::Firmware, TftpFault::DropAnswer, 2, Repeat::Once);
    EXPECT_EQ(client->Get((dir / "x").c_str(), "IMAGE.S19"), 0) << client->LastError();
    // An equal file also shows that asking again did not write any block twice.
    EXPECT_EQ(fileBytes(dir / "x"), image(900));

    // The device still holds the image and still answers with block 1; only block 2 stays away
    // this time.
    device->setTftpFault(TftpEndpoint::Firmware, TftpFault::Silence, 2, Repeat::Sticky);
    const uint64_t start = time.nowNs();
    EXPECT_EQ(client->Get((dir / "x").c_str(), "IMAGE.S19"), 1);
    EXPECT_STREQ(client->LastError(), "Can't get packet");
    // Three waits of 2 s for block 2. Block 1 arrives without using up any virtual time.
    EXPECT_EQ(clock.elapsedSince(start), 6s);
}

TEST_F(TftpClientTest, WithoutAServerPutWaitsOnceAndGetThreeTimes)
{
    // A port held by a socket that never answers: no other socket, the client's own among them,
    // can take it meanwhile.
    const LoopbackSocket nobody(SOCK_DGRAM);
    // A second client beside the fixture's own, on the same clock but with a port the simulated
    // device does not serve.
    TFTP::Client lonely("127.0.0.1", short(nobody.port()), nullptr, 0, clock);
    const auto bytes = image(10);
    uint64_t start = time.nowNs();
    EXPECT_EQ(lonely.Put(bytes.data(), 10, "IMAGE.S19"), 1);
    EXPECT_STREQ(lonely.LastError(), ""); // nothing came, nothing to say
    EXPECT_EQ(clock.elapsedSince(start), 2s);

    // The put has already moved the clock by 2 s, so the get needs a new starting point.
    start = time.nowNs();
    EXPECT_EQ(lonely.Get((dir / "x").c_str(), "IMAGE.S19"), 1);
    // For the same silence a get leaves a text, where the put above left none.
    EXPECT_STREQ(lonely.LastError(), "Can't get packet");
    EXPECT_EQ(clock.elapsedSince(start), 6s);
}

TEST_F(TftpClientTest, AnAckFromAForeignSocketIsAnsweredWithErrorFiveAndIgnored)
{
    device->setTftpFault(TftpEndpoint::Firmware, TftpFault::ForeignAnswer, 2, Repeat::Once);
    const auto bytes = image(1500);
    ASSERT_EQ(client->Put(bytes.data(), unsigned(bytes.size()), "IMAGE.S19"), 0) << client->LastError();
    EXPECT_EQ(client->StrangersAnswered(), 1u);
    // Gives the device side a turn to take in the client's error packet before the count is read.
    device->pump();
    EXPECT_EQ(device->foreignErrorsReceived(), 1u);
    // A foreign ACK is neither accepted nor counted as a miss: had it been, block 2 would have
    // been sent again.
    EXPECT_EQ(sendsOf(2), 1u); // the transfer went on undisturbed
    EXPECT_EQ(device->tftpImage(TftpEndpoint::Firmware), bytes);
}

// Reaches the protected steps of a transfer.
class StepClient : public TFTP::Client {
public:
    using TFTP::Client::Client;
    using TFTP::Client::ProcessError;
    using TFTP::Client::Send;
    using TFTP::Client::WaitACK;
};

// A scripted server on a test socket, for answers the device never gives.
class ScriptedServerTest : public ::testing::Test {
protected:
    platform::VirtualClock time;
    VirtualStreamClock clock{time};
    // Receives the request, as the well-known port of a TFTP server would.
    LoopbackSocket server{SOCK_DGRAM};
    // Answers leave from this second port, and the client is expected to send the rest of the
    // transfer to it.
    LoopbackSocket transfer{SOCK_DGRAM};
    std::vector<std::vector<uint8_t>> answers; // sent from the transfer port, one per client packet
    // The port of the client's last answered packet, kept so that a test can send more after a
    // transfer has ended.
    uint16_t clientPort = 0;

    // The client's next packet, to the server's port or the transfer port.
    std::vector<uint8_t> fromClient(uint16_t& from)
    {
        // Asks the request port first and then the transfer port, so the caller need not know how
        // far the transfer has come. Nothing waiting on either gives an empty result.
        auto got = server.receive(&from);
        return got.empty() ? transfer.receive(&from) : got;
    }

    void SetUp() override
    {
        // Runs while the client waits: takes one packet and sends one answer. False means nothing
        // was sent, so the wait runs out in virtual time. A packet that arrives after the last
        // answer is still taken off its socket.
        clock.pump = [this] {
            uint16_t from = 0;
            const auto got = fromClient(from);
            if (got.empty() || answers.empty())
                return false;
            clientPort = from;
            transfer.sendTo(answers.front(), from);
            answers.erase(answers.begin());
            return true;
        };
    }
};

TEST_F(ScriptedServerTest, AnswersToTheWriteRequestThatAreNoAck)
{
    // Apart from its length this is a correct ACK of block 0, opcode 4 and number 0, so the size
    // alone has to rule it out.
    std::vector<uint8_t> oversize(1100, 0);
    oversize[1] = 4;
    // An error packet of exactly 30 bytes without terminator: the text ends with the packet.
    std::vector<uint8_t> unterminated{0, 5, 0, 1};
    for (char ch : std::string("File not found, really!!!!"))
        unterminated.push_back(uint8_t(ch));
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        const char* text;
    };
    // The three-byte ACK has the right opcode but only half of its block number. Only the error
    // packet yields a text of its own, built from its number and its 26 characters.
    const Case cases[] = {
        {"a datagram longer than a packet", oversize, "No ACK found."},
        {"an error packet without terminator", unterminated, "#1:File not found, really!!!!"},
        {"an ACK of three bytes", {0, 4, 0}, "No ACK found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A single answer is enough, as an unusable reply to the request ends the put without a
        // repeat.
        answers = {c.answer};
        TFTP::Client client("127.0.0.1", short(server.port()), nullptr, 0, clock);
        const unsigned char byte = 1;
        EXPECT_EQ(client.Put(&byte, 1, "IMAGE.S19"), 1);
        EXPECT_STREQ(client.LastError(), c.text);
    }
}

TEST_F(ScriptedServerTest, ADataBlockOfMoreThan512BytesIsRefused)
{
    std::vector<uint8_t> data{0, 3, 0, 1};
    // 604 bytes fit into a packet, so what is refused is the block's size and not the datagram's.
    data.resize(4 + 600, 'd');
    answers = {data};
    TFTP::Client client("127.0.0.1", short(server.port()), nullptr, 0, clock);
    // Writing to /dev/null does not fail, which leaves the oversized block as the only cause.
    EXPECT_EQ(client.Get("/dev/null", "IMAGE.S19"), 1);
    EXPECT_STREQ(client.LastError(), "Can't copy data.");
}

TEST_F(ScriptedServerTest, TextsOfThePacketSteps)
{
    StepClient client("127.0.0.1", short(server.port()), nullptr, 0, clock);
    // A packet holds 1024 bytes. Adding one more does not cut the data but turns the length into
    // -1, and Send refuses such a packet.
    TFTP::Packet overflowed;
    overflowed.AddBytes(std::vector<unsigned char>(1025, 1).data(), 1025);
    ASSERT_EQ(overflowed.Length(), -1);
    EXPECT_FALSE(client.Send(&overflowed));
    EXPECT_STREQ(client.LastError(), "Invalid packet.");

    // A complete error packet: opcode, error number, text and closing zero.
    TFTP::Packet error;
    error.AddWord(TFTP::Opcode::Error);
    error.AddWord(1);
    error.AddText("File not found");
    error.AddZero();
    EXPECT_TRUE(client.ProcessError(&error));
    EXPECT_STREQ(client.LastError(), "#1:File not found");

    // 2 + 2 + 1020 bytes fill the packet to its limit without an overflow, so this reaches the
    // text check. No part of the long text ends up in LastError.
    TFTP::Packet tooLong;
    tooLong.AddWord(TFTP::Opcode::Error);
    tooLong.AddWord(0);
    tooLong.AddBytes(std::vector<unsigned char>(1020, 'X').data(), 1020); // no terminator
    EXPECT_FALSE(client.ProcessError(&tooLong));
    EXPECT_STREQ(client.LastError(), "Can't get error.");
}

TEST_F(ScriptedServerTest, TheBlockCounterDoesNotWrap)
{
    // Block numbers are compared as full counters while packets carry 16 bits: the ACK of block
    // 65,536 reads 0 and is not taken, so a transfer of more than 65,535 blocks fails.
    StepClient client("127.0.0.1", short(server.port()), nullptr, 0, clock);
    // ACK 0 answers the write request and ACK 1 the single empty block.
    answers = {{0, 4, 0, 0}, {0, 4, 0, 1}};
    const unsigned char byte = 0;
    // The put is there to open the client's socket and to record its port for the ACKs sent by
    // hand below.
    ASSERT_EQ(client.Put(&byte, 0, "IMAGE.S19"), 0);

    transfer.sendTo({0, 4, 0, 0}, clientPort);
    EXPECT_FALSE(client.WaitACK(65536));
    EXPECT_STREQ(client.LastError(), "No ACK found.");
    // The first ACK was used up by the failed wait, so the same bytes are sent again. Taken for
    // block 0, they show that the packet itself was in order.
    transfer.sendTo({0, 4, 0, 0}, clientPort);
    EXPECT_TRUE(client.WaitACK(0));
}

} // namespace
