// The daemon's frame reader and payload decoders over whatever a peer may write to its socket:
// every frame either decodes or ends the connection, and nothing reads past what arrived.

#include "devicehost/DaemonFrames.h"
#include "devicehost/DaemonSocket.h"
#include "devicehost/EventHandleField.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace devicehost::daemon;

namespace {

void decodePayload(const Channel::Frame& frame)
{
    const auto& payload = frame.payload;
    switch (FrameType(frame.header.type & ~kReplyBit)) {
    case FrameType::Open:
        (void)decodeOpenRequest(payload);
        (void)decodeOpenReply(payload);
        break;
    case FrameType::Control:
        if (const auto request = decodeControlRequest(payload)) {
            std::vector<std::byte> input(request->input.begin(), request->input.end());
            if (const auto field = eventHandleField(request->code, input.size())) {
                (void)eventKind(input);
                if (readField(input, *field) != 0)
                    writeField(input, *field, invalidHandleValue(*field));
            }
        }
        (void)decodeControlReply(payload);
        break;
    case FrameType::Close:
    case FrameType::Cancel:
        (void)decodeHandleRequest(payload);
        (void)decodeErrorReply(payload);
        break;
    case FrameType::Simulate:
        (void)decodeSimulateRequest(payload);
        (void)decodeErrorReply(payload);
        break;
    case FrameType::Hello:
        (void)decodeHelloRequest(payload);
        (void)decodeHelloReply(payload);
        break;
    case FrameType::Ping:
        break; // no payload to decode
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The whole input must fit the socket's buffer, as nothing reads while it is written.
    if (size > 60000)
        return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(ends[1], data + written, size - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    ::close(ends[1]);
    Channel channel(ends[0]);
    while (const auto frame = channel.receive())
        decodePayload(*frame);
    return 0;
}
