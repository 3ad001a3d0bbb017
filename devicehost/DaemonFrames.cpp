/*
 * Turns daemon messages into frames and back. On the way out, FrameWriter keeps room for the
 * header at the front of one buffer, appends the payload behind it and fills in the length last,
 * so finish must follow the last change. On the way in, decodeHeader judges the header, then the
 * decoder for that payload reads its fields in wire order and gives nullopt when the shape is
 * wrong. Decoded control input and output stay views into the payload, which must outlive them.
 */
#include "devicehost/DaemonFrames.h"

#include <cstring>

namespace devicehost::daemon {

namespace {

// Reads fixed-size numbers off the front of a payload; any read past its end fails the decode.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const std::byte> payload) : rest_(payload) {}

    template <typename T> std::optional<T> number()
    {
        // A failed read consumes nothing, so a smaller read after it can succeed: of 7 bytes the
        // 8-byte id fails and the 4-byte code still reads. Decoders therefore test every number,
        // not just the last.
        if (rest_.size() < sizeof(T))
            return std::nullopt;
        T value;
        std::memcpy(&value, rest_.data(), sizeof(T));
        rest_ = rest_.subspan(sizeof(T));
        return value;
    }
    std::span<const std::byte> rest() const { return rest_; }
    bool empty() const { return rest_.empty(); }

private:
    std::span<const std::byte> rest_;
};

// A name or action: printable, no NUL, bounded.
std::optional<std::string> shortText(std::span<const std::byte> bytes)
{
    if (bytes.size() > kMaxNameLength)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The server hands names and actions on as C strings, where an embedded NUL would silently cut
    // the text short.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    return text;
}

bool knownType(uint16_t type)
{
    const uint16_t base = type & ~kReplyBit;
    // The types form one unbroken range, 1 to 7, so a type added behind Ping needs this upper
    // bound moved. A reply is judged by its base: 0x8006 is checked as 6.
    return base >= uint16_t(FrameType::Open) && base <= uint16_t(FrameType::Ping);
}

uint32_t payloadBound(uint16_t type)
{
    return (type & ~kReplyBit) == uint16_t(FrameType::Control) ? kMaxFramePayload : kMaxShortPayload;
}

} // namespace

std::optional<FrameHeader> decodeHeader(std::span<const std::byte, kHeaderSize> bytes)
{
    FrameHeader header;
    std::memcpy(&header, bytes.data(), kHeaderSize);
    if (header.reserved != 0 || !knownType(header.type) || header.payloadLength > payloadBound(header.type))
        return std::nullopt;
    return header;
}

FrameWriter::FrameWriter(uint16_t type, uint64_t requestId) : buffer_(kHeaderSize)
{
    const FrameHeader header{0, type, 0, requestId};
    std::memcpy(buffer_.data(), &header, kHeaderSize);
}

FrameWriter& FrameWriter::u32(uint32_t value)
{
    return bytes(std::as_bytes(std::span(&value, 1)));
}

FrameWriter& FrameWriter::u64(uint64_t value)
{
    return bytes(std::as_bytes(std::span(&value, 1)));
}

FrameWriter& FrameWriter::bytes(std::span<const std::byte> data)
{
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return *this;
}

FrameWriter& FrameWriter::text(std::string_view data)
{
    return bytes(std::as_bytes(std::span(data.data(), data.size())));
}

std::span<std::byte> FrameWriter::room(size_t length)
{
    const size_t at = buffer_.size();
    buffer_.resize(at + length);
    return std::span(buffer_).subspan(at);
}

FrameWriter& FrameWriter::setU32(size_t payloadOffset, uint32_t value)
{
    // The offset counts from the payload's start and is not checked, so four bytes must already
    // stand there: in a control reply 0 is the error and 4 the length.
    std::memcpy(buffer_.data() + kHeaderSize + payloadOffset, &value, sizeof value);
    return *this;
}

FrameWriter& FrameWriter::truncate(size_t payloadLength)
{
    // Only ever shortens. A control reply with room for 4096 bytes, of which 100 came back, is cut
    // from 4104 payload bytes to 108.
    if (kHeaderSize + payloadLength < buffer_.size())
        buffer_.resize(kHeaderSize + payloadLength);
    return *this;
}

std::span<const std::byte> FrameWriter::finish()
{
    const auto length = uint32_t(buffer_.size() - kHeaderSize);
    // The length is the header's first field, hence the copy to the buffer's start. The span
    // returned views this writer's buffer, so it must be used before the writer goes or is
    // appended to.
    std::memcpy(buffer_.data(), &length, sizeof length);
    return buffer_;
}

std::optional<OpenRequest> decodeOpenRequest(std::span<const std::byte> payload)
{
    auto name = shortText(payload);
    if (!name)
        return std::nullopt;
    return OpenRequest{std::move(*name)};
}

std::optional<OpenReply> decodeOpenReply(std::span<const std::byte> payload)
{
    PayloadReader r(payload);
    const auto error = r.number<uint32_t>();
    const auto id = r.number<uint64_t>();
    if (!error || !id || !r.empty())
        return std::nullopt;
    return OpenReply{*error, *id};
}

std::optional<ControlRequest> decodeControlRequest(std::span<const std::byte> payload)
{
    PayloadReader r(payload);
    const auto id = r.number<uint64_t>();
    const auto code = r.number<uint32_t>();
    const auto outLength = r.number<uint32_t>();
    const auto flags = r.number<uint32_t>();
    // Bits outside the one known flag are refused. The output bound, 4 MiB less 8, leaves the
    // reply room for its error and length.
    if (!id || !code || !outLength || !flags || *outLength > kMaxControlOutput
        || (*flags & ~kControlCarriesDescriptor) != 0)
        return std::nullopt;
    return ControlRequest{*id, *code, *outLength, *flags, r.rest()};
}

std::optional<ControlReply> decodeControlReply(std::span<const std::byte> payload)
{
    PayloadReader r(payload);
    const auto error = r.number<uint32_t>();
    const auto length = r.number<uint32_t>();
    // The stated length must match the bytes that follow exactly, and an error comes with none: a
    // payload of 4 + 4 + 100 bytes needs error 0 and length 100.
    if (!error || !length || *length != r.rest().size() || (*error != 0 && *length != 0))
        return std::nullopt;
    return ControlReply{*error, r.rest()};
}

std::optional<HandleRequest> decodeHandleRequest(std::span<const std::byte> payload)
{
    PayloadReader r(payload);
    const auto id = r.number<uint64_t>();
    if (!id || !r.empty())
        return std::nullopt;
    return HandleRequest{*id};
}

std::optional<SimulateRequest> decodeSimulateRequest(std::span<const std::byte> payload)
{
    PayloadReader r(payload);
    const auto slot = r.number<uint32_t>();
    if (!slot)
        return std::nullopt;
    auto action = shortText(r.rest());
    if (!action)
        return std::nullopt;
    return SimulateRequest{*slot, std::move(*action)};
}

std::optional<ErrorReply> decodeErrorReply(std::span<const std::byte> payload)
{
    PayloadReader r(payload);
    const auto error = r.number<uint32_t>();
    if (!error || !r.empty())
        return std::nullopt;
    return ErrorReply{*error};
}

std::optional<HelloRequest> decodeHelloRequest(std::span<const std::byte> payload)
{
    auto identity = shortText(payload);
    // shortText lets an empty text through, so an empty identity is refused here.
    if (!identity || identity->empty())
        return std::nullopt;
    return HelloRequest{std::move(*identity)};
}

std::optional<HelloReply> decodeHelloReply(std::span<const std::byte> payload)
{
    PayloadReader r(payload);
    const auto answer = r.number<uint32_t>();
    // Checked before the cast below, so that the enum holds a named answer: 3 passes, 4 fails.
    if (!answer || *answer > uint32_t(HelloAnswer::Full))
        return std::nullopt;
    auto identity = shortText(r.rest());
    if (!identity)
        return std::nullopt;
    return HelloReply{HelloAnswer(*answer), std::move(*identity)};
}

} // namespace devicehost::daemon
