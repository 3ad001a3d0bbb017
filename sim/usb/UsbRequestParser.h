#pragma once

#include "protocol/UsbFraming.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::usb {

// One request of the configuration channel, as the card's firmware takes it in.
struct UsbRequest {
    uint32_t command = 0;
    tv::usb::TransferHeader header{};
    std::vector<uint32_t> words; // the words of a write request, the argument of an argument request
};

// What the parser found at the head of the bytes received so far.
struct ParsedRequest {
    enum class Kind {
        Request,     // a complete request
        FramingLost, // the first word is no request command; the bytes received so far are dropped
    };
    Kind kind = Kind::Request;
    UsbRequest request;
    tv::usb::TransferHeader header{}; // with FramingLost: the 8 bytes after the word, as far as they came
};

// Cuts the bytes that arrive on the configuration channel (in chunks of any size) into requests.
// A request is complete once its command, header and (for writes and argument requests) its words
// are in. A first word that is no request command loses the framing: the card answers it once and
// forgets everything it received so far, so the host's next request starts clean.
class UsbRequestParser {
public:
    void feed(std::span<const uint8_t> bytes);
    // The next complete request or framing loss, or nothing while the head is incomplete.
    std::optional<ParsedRequest> next();
    // Forgets what arrived (a purge of the host's transmit queue, a card reset).
    void clear();
    size_t pendingBytes() const { return buffer_.size() - head_; }

private:
    void consume(size_t bytes);

    std::vector<uint8_t> buffer_;
    size_t head_ = 0;
};

} // namespace sim::usb
