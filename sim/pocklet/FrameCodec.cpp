/*
 * Builds wire frames and picks complete ones back out of a byte stream. Received bytes gather in
 * one buffer, and next() judges the candidate at start_. A complete one is copied into a Frame, a
 * broken one costs a single byte, and an incomplete one waits unless a complete frame follows it.
 */
#include "sim/pocklet/FrameCodec.h"

namespace sim::pocklet {

std::vector<uint8_t> encodeFrame(uint8_t group, uint8_t code, uint8_t sequence, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out;
    out.reserve(payload.size() + Wire::MinFrame);
    out.push_back(Wire::Start0);
    out.push_back(Wire::Start1);
    // The length counts the whole frame: 3 payload bytes give 8 + 3 + 2 = 13.
    putU16(out, uint16_t(payload.size() + Wire::MinFrame));
    out.push_back(group);
    out.push_back(code);
    out.push_back(sequence);
    out.push_back(0);
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(Wire::End0);
    out.push_back(Wire::End1);
    return out;
}

void FrameReader::append(std::span<const uint8_t> bytes)
{
    // next() just moves start_ forward; the bytes it passed are dropped here, before more are
    // added.
    compact();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FrameReader::compact()
{
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(start_));
        start_ = 0;
    }
}

namespace {

enum class Candidate { Complete, Incomplete, Broken };

Candidate candidateAt(const uint8_t* p, size_t available, size_t& length)
{
    // A lone Start0 may still become a marker, so it waits; any other lone byte is broken.
    if (available < 2 || p[0] != Wire::Start0 || p[1] != Wire::Start1)
        return available < 2 && (available == 0 || p[0] == Wire::Start0) ? Candidate::Incomplete : Candidate::Broken;
    if (available < 4)
        return Candidate::Incomplete;
    length = size_t(p[2]) << 8 | p[3];
    if (length < Wire::MinFrame || length > Wire::MaxFrame)
        return Candidate::Broken;
    if (available < length)
        return Candidate::Incomplete;
    return p[length - 2] == Wire::End0 && p[length - 1] == Wire::End1 ? Candidate::Complete : Candidate::Broken;
}

} // namespace

std::optional<Frame> FrameReader::next()
{
    while (pending() > 0) {
        const uint8_t* p = buffer_.data() + start_;
        size_t length = 0;
        const Candidate here = candidateAt(p, pending(), length);
        if (here == Candidate::Broken) {
            ++start_;
            ++skipped_;
            continue;
        }
        if (here == Candidate::Incomplete) {
            // A start marker in garbage can claim more bytes than will ever come: a complete
            // frame further on wins over it.
            size_t later = 1, laterLength = 0;
            // Stops at the first complete frame, say 6 bytes on; those 6 then count as skipped.
            while (later < pending() && candidateAt(p + later, pending() - later, laterLength) != Candidate::Complete)
                ++later;
            if (later >= pending())
                return std::nullopt; // the rest is on its way
            start_ += later;
            skipped_ += later;
            continue;
        }
        Frame frame;
        frame.group = p[4];
        frame.code = p[5];
        frame.sequence = p[6];
        frame.reserved = p[7];
        // A frame of MinFrame bytes gives an empty payload: 10 - 2 is HeaderSize.
        frame.payload.assign(p + Wire::HeaderSize, p + length - 2);
        start_ += length;
        return frame;
    }
    return std::nullopt;
}

} // namespace sim::pocklet
