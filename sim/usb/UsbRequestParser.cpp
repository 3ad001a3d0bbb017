/*
 * Collects bytes in one buffer and hands out a request once all of it is there. feed() appends,
 * and next() looks at the head, returns nothing while it is incomplete and otherwise advances past
 * it, so callers repeat next() until it comes back empty.
 */
#include "sim/usb/UsbRequestParser.h"

#include <algorithm>

namespace sim::usb {

using namespace tv::usb;

void UsbRequestParser::feed(std::span<const uint8_t> bytes)
{
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void UsbRequestParser::clear()
{
    buffer_.clear();
    head_ = 0;
}

void UsbRequestParser::consume(size_t bytes)
{
    head_ += bytes;
    // Compact once the consumed part dominates, so a long session does not grow the buffer.
    if (head_ == buffer_.size()) {
        clear();
    } else if (head_ > 4096 && head_ * 2 > buffer_.size()) {
        // With 5000 of 9000 bytes consumed, the remaining 4000 move to the front; with 5000 of
        // 12000 nothing moves yet.
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(head_));
        head_ = 0;
    }
}

std::optional<ParsedRequest> UsbRequestParser::next()
{
    const size_t available = pendingBytes();
    if (available < CommandBytes)
        return std::nullopt;
    const uint8_t* p = buffer_.data() + head_;
    const uint32_t command = LoadWord(p);
    if (command != ReadRequest && command != WriteRequest && command != ArgumentRequest) {
        ParsedRequest lost;
        lost.kind = ParsedRequest::Kind::FramingLost;
        uint8_t header[sizeof(TransferHeader)] = {};
        // Header bytes that have not arrived stay zero: if 2 bytes follow the command, 6 remain
        // zero. The copy must precede clear(), since p points into the buffer.
        std::copy_n(p + CommandBytes, std::min(sizeof header, available - CommandBytes), header);
        lost.header = LoadHeader(header);
        lost.request.command = command;
        clear();
        return lost;
    }
    if (available < MessageHeadBytes)
        return std::nullopt;
    const TransferHeader header = LoadHeader(p + CommandBytes);
    const size_t length = MessageBytes(command, header.words);
    if (available < length)
        return std::nullopt;
    ParsedRequest parsed;
    parsed.request.command = command;
    parsed.request.header = header;
    const size_t words = (length - MessageHeadBytes) / 4;
    parsed.request.words.resize(words);
    for (size_t i = 0; i < words; ++i)
        parsed.request.words[i] = LoadWord(p + MessageHeadBytes + 4 * i);
    consume(length);
    return parsed;
}

} // namespace sim::usb
