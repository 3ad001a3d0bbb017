// Input: a mode byte, then records of a 16-bit big-endian length and that many bytes.
//   mode 0: Put of 1100 bytes, each record one datagram answering the client's next packet;
//   mode 1: Get, the same;
//   mode 2: each record written at once to the Bluetooth link, then one frame read.
// Records with the high bit of their length set come from a stranger's port instead.
#include "relayo/BthStream.h"
#include "relayo/TftpClient.h"
#include "relayo/tests/support/LoopbackSocket.h"
#include "relayo/tests/support/VirtualStreamClock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Record {
    std::vector<uint8_t> bytes;
    bool stranger;
};

std::vector<Record> records(const uint8_t* data, size_t size)
{
    std::vector<Record> out;
    size_t at = 0;
    while (at + 2 <= size && out.size() < 64) {
        const uint16_t head = uint16_t(data[at] << 8 | data[at + 1]);
        at += 2;
        const size_t length = std::min<size_t>(head & 0x7FFF, size - at);
        out.push_back({std::vector<uint8_t>(data + at, data + at + length), (head & 0x8000) != 0});
        at += length;
    }
    return out;
}

void fuzzTftp(bool put, std::vector<Record> script)
{
    platform::VirtualClock time;
    relayo::test::VirtualStreamClock clock(time);
    relayo::test::LoopbackSocket server(SOCK_DGRAM), transfer(SOCK_DGRAM), stranger(SOCK_DGRAM);
    size_t next = 0;
    clock.pump = [&] {
        uint16_t from = 0;
        auto got = server.receive(&from);
        if (got.empty())
            got = transfer.receive(&from);
        stranger.receive();
        if (got.empty() || next >= script.size())
            return false;
        const Record& r = script[next++];
        (r.stranger ? stranger : transfer).sendTo(r.bytes, from);
        return true;
    };
    TFTP::Client client("127.0.0.1", short(server.port()), nullptr, 0, clock);
    if (put) {
        std::vector<unsigned char> image(1100, 0x42);
        client.Put(image.data(), unsigned(image.size()), "IMAGE.S19");
    } else {
        client.Get("/dev/null", "IMAGE.S19");
    }
    if (std::strlen(client.LastError()) >= 1024)
        __builtin_trap();
}

void fuzzBluetooth(const std::vector<Record>& script)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return;
    platform::VirtualClock time;
    relayo::test::VirtualStreamClock clock(time);
    BthStream link(BthStream::Connected{ends[0]});
    BthTftpStream tftp(3, clock);
    for (const Record& r : script) {
        if (!r.bytes.empty())
            ::send(ends[1], r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        unsigned char out[256];
        const int n = tftp.Read(out, r.stranger ? 200 : 64);
        if (n < 0 || n > 118)
            __builtin_trap(); // at most a 128-byte frame's payload
    }
    ::close(ends[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto script = records(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        fuzzTftp(true, script);
        break;
    case 1:
        fuzzTftp(false, script);
        break;
    default:
        fuzzBluetooth(script);
        break;
    }
    return 0;
}
