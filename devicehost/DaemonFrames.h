#pragma once

// The frames the driver-host daemon and its clients exchange over one Unix stream socket. Both
// ends run on one machine as one user, so numbers travel in the machine's own byte order.
//
// Every frame is a 16-byte header and a payload of at most kMaxFramePayload bytes (control
// requests and their replies; the other frames are short). A request and its reply carry the same
// request id; the reply's type is the request's with kReplyBit set. A reader that meets a header it
// cannot accept (unknown type, payload over its type's bound) drops the connection: nothing after
// it can be trusted to be a frame boundary.
//
// The first request of a connection is Hello, with the client's build identity: a daemon serves
// programs of its own build only, as the frames and the driver behind them change between builds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devicehost::daemon {

// The largest reply is a 2 MiB receive list; requests and replies carry a few bytes beside it.
inline constexpr uint32_t kMaxFramePayload = 4u << 20;
// The largest output buffer a control request may ask for, so that its reply fits one frame.
inline constexpr uint32_t kMaxControlOutput = kMaxFramePayload - 8;

enum class FrameType : uint16_t {
    Open = 1,     // name; reply: error, handle id
    Control = 2,  // handle id, code, output length, flags, input; reply: error, bytes returned, output
    Close = 3,    // handle id; reply: (empty)
    Simulate = 4, // card slot, action; reply: error
    Cancel = 5,   // handle id; reply: error
    Hello = 6,    // the client's build identity; reply: HelloAnswer, the daemon's build identity
    Ping = 7,     // (empty); reply: (empty), from the daemon's reader at once, however busy its workers
};
inline constexpr uint16_t kReplyBit = 0x8000;
// The request id of Hello, which a daemon may answer before it has read the request.
inline constexpr uint64_t kHelloRequestId = 0;

// Names, actions and identities are short texts; anything longer is not one.
inline constexpr size_t kMaxNameLength = 512;
// The payload bound of every frame but control requests and their replies.
inline constexpr uint32_t kMaxShortPayload = kMaxNameLength + 16;

struct FrameHeader {
    uint32_t payloadLength = 0;
    uint16_t type = 0; // a FrameType, with kReplyBit on replies
    uint16_t reserved = 0;
    uint64_t requestId = 0;
};
static_assert(sizeof(FrameHeader) == 16);
inline constexpr size_t kHeaderSize = sizeof(FrameHeader);

// The header of a frame as read off the wire; nullopt when the connection must be dropped.
std::optional<FrameHeader> decodeHeader(std::span<const std::byte, kHeaderSize> bytes);

// A whole frame ready to send: header and payload in one buffer.
class FrameWriter {
public:
    FrameWriter(uint16_t type, uint64_t requestId);
    FrameWriter& u32(uint32_t value);
    FrameWriter& u64(uint64_t value);
    FrameWriter& bytes(std::span<const std::byte> data);
    FrameWriter& text(std::string_view data);
    // Room for `length` zeroed bytes at the end, to be written in place; valid until the next call.
    std::span<std::byte> room(size_t length);
    // Overwrites a 32-bit value at a payload offset already written.
    FrameWriter& setU32(size_t payloadOffset, uint32_t value);
    // Cuts the payload back to its first `payloadLength` bytes.
    FrameWriter& truncate(size_t payloadLength);
    // Sets the payload length; the frame is ready to send.
    std::span<const std::byte> finish();

private:
    std::vector<std::byte> buffer_;
};

// The payloads, as each side decodes them. A decoder answers nullopt for a payload of the wrong
// shape, which the reader treats as a broken peer.
struct OpenRequest {
    std::string name;
};
struct OpenReply {
    uint32_t error = 0;
    uint64_t handleId = 0;
};
// Control flags.
inline constexpr uint32_t kControlCarriesDescriptor = 1u; // an event descriptor travels beside the frame
struct ControlRequest {
    uint64_t handleId = 0;
    uint32_t code = 0;
    uint32_t outLength = 0;
    uint32_t flags = 0;
    std::span<const std::byte> input;
};
struct ControlReply {
    uint32_t error = 0;
    std::span<const std::byte> output; // the bytes returned
};
struct HandleRequest { // Close and Cancel
    uint64_t handleId = 0;
};
struct SimulateRequest {
    uint32_t cardSlot = 0;
    std::string action;
};
struct ErrorReply { // Simulate and Cancel
    uint32_t error = 0;
};
struct HelloRequest {
    std::string identity;
};
enum class HelloAnswer : uint32_t {
    SameBuild = 0,       // served from now on
    Retiring = 1,        // another build without programs: it no longer listens, and ends with this connection
    OtherBuildInUse = 2, // another build that serves other programs
    Full = 3,            // serves as many programs as it may; the connection ends
};
struct HelloReply {
    HelloAnswer answer = HelloAnswer::SameBuild;
    std::string identity;
};

std::optional<OpenRequest> decodeOpenRequest(std::span<const std::byte> payload);
std::optional<OpenReply> decodeOpenReply(std::span<const std::byte> payload);
std::optional<ControlRequest> decodeControlRequest(std::span<const std::byte> payload);
std::optional<ControlReply> decodeControlReply(std::span<const std::byte> payload);
std::optional<HandleRequest> decodeHandleRequest(std::span<const std::byte> payload);
std::optional<SimulateRequest> decodeSimulateRequest(std::span<const std::byte> payload);
std::optional<ErrorReply> decodeErrorReply(std::span<const std::byte> payload);
std::optional<HelloRequest> decodeHelloRequest(std::span<const std::byte> payload);
std::optional<HelloReply> decodeHelloReply(std::span<const std::byte> payload);

} // namespace devicehost::daemon
