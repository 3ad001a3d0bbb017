/*
 * Turns card records into 32-bit words in one buffer that every encode() reuses, so a result must
 * be consumed before the next call. Each overload calls begin() for the header, appends its fields
 * and finishes with done(). The order of the put() calls is the record's layout in the stream. The
 * layout must be set beforehand, because header length and data padding both depend on it.
 */
#include "sim/card/RecordEncoder.h"

#include <algorithm>
#include <cstring>

namespace sim {

uint32_t RecordEncoder::paddedDataBytes(uint32_t words16, RecordLayout layout)
{
    return cw::DataBytes(words16, streamFormat(layout).layout);
}

void RecordEncoder::begin(RecordKind kind)
{
    n_ = 0;
    put(static_cast<uint32_t>(kind));
    const uint32_t header = headerWords(layout_);
    // A one-word header has room for the kind alone. In a longer one the sequence number comes
    // second and zeros fill the rest.
    if (header > 1)
        put(sequence_);
    while (n_ < header)
        put(0);
    // Advances even when the header did not carry the number, so it counts records encoded in
    // either case.
    ++sequence_;
}

void RecordEncoder::putData(std::span<const uint8_t> bytes, uint32_t words16)
{
    const uint32_t padded = paddedDataBytes(words16, layout_);
    // The payload is cut or zero-filled to the announced length: with words16 = 4, ten bytes
    // supplied give eight copied, and five supplied give five followed by zeros.
    const size_t copy = std::min<size_t>(bytes.size(), 2 * words16);
    uint8_t* out = reinterpret_cast<uint8_t*>(buf_.data() + n_);
    // Clears the whole padded area first, as the buffer may still hold words of an earlier record.
    std::memset(out, 0, padded);
    if (copy > 0)
        std::memcpy(out, bytes.data(), copy); // words are little-endian: byte 0 of the payload first
    // n_ counts words, so the padded size has to be a multiple of four or the tail would be lost.
    n_ += padded / 4;
}

std::span<const uint32_t> RecordEncoder::encode(const InfoRecord& r)
{
    begin(RecordKind::Info);
    put(r.cycle);
    put(r.timestampUs);
    put(r.clockCorrection);
    put(r.counters);
    put(r.controller);
    pad();
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const FlexRayFrameRecord& r)
{
    // The header's length field sizes the data area, not r.payload.size(), so the record's length
    // agrees with the header it carries.
    const uint32_t words16 = cw::PayloadLengthWords(r.header);
    begin(RecordKind::FlexRayFrame);
    put(r.header);
    put(r.headerCrc);
    pointerSlot();
    put(r.channel);
    put(r.slotStatus);
    put(r.timestampUs);
    put(r.controller);
    putData(r.payload, words16);
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const TxAcknowledgeRecord& r)
{
    const uint32_t words16 = cw::PayloadLengthWords(r.header);
    begin(RecordKind::TxAcknowledge);
    put(r.bufferNumber);
    put(r.timestampUs);
    put(r.cycle);
    put(r.header);
    put(r.headerCrc);
    pad(); // aligns the pointer slot in the 64-bit layout
    pointerSlot();
    put(r.channel);
    put(r.controller);
    putData(r.payload, words16);
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const ErrorRecord& r)
{
    begin(RecordKind::Error);
    put(r.type);
    put(r.timestampUs);
    put(r.cycle);
    put(r.detail1);
    put(r.detail2);
    put(r.controller);
    put(r.detail3);
    pad();
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const StatusRecord& r)
{
    begin(RecordKind::Status);
    put(r.type);
    put(r.timestampUs);
    put(r.cycle);
    put(r.detail1);
    put(r.controller);
    put(r.detail2);
    put(r.detail3);
    pad();
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const NMVectorRecord& r)
{
    begin(RecordKind::NMVector);
    put(r.timestampUs);
    put(r.cycle);
    // Capped at the 12 bytes that the three words below hold. All three are written even for a
    // shorter vector, so the fields after them keep their place.
    put(std::min<uint32_t>(r.length, 12));
    for (int w = 0; w < 3; ++w) {
        uint32_t word;
        std::memcpy(&word, r.vector.data() + 4 * w, 4);
        put(word);
    }
    put(r.controller);
    put(r.cardWord);
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const NotificationRecord& r)
{
    begin(RecordKind::Notification);
    put(r.timestampUs);
    put(r.cycle);
    put(r.cardWord);
    pad();
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const TriggerRecord& r)
{
    begin(RecordKind::Trigger);
    put(r.condition);
    put(r.timestampUs);
    put(r.counter);
    put(r.cardWord);
    // The 64-bit value goes out low word first: 0x0000000100000002 becomes 2, then 1.
    put(static_cast<uint32_t>(r.value));
    put(static_cast<uint32_t>(r.value >> 32));
    put(r.edge);
    put(r.line);
    for (uint32_t w : r.cardWords)
        put(w);
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const CanFrameRecord& r)
{
    begin(RecordKind::CanFrame);
    put(r.idWord);
    put(r.timestampUs);
    put(r.flags);
    put(r.cardWord);
    put(r.controller);
    uint32_t a, b;
    // Both data words are copied whatever the frame's length, so r.data must hold at least eight
    // bytes.
    std::memcpy(&a, r.data.data(), 4);
    std::memcpy(&b, r.data.data() + 4, 4);
    put(a);
    put(b);
    pad();
    return done();
}

std::span<const uint32_t> RecordEncoder::encode(const CanErrorRecord& r)
{
    begin(RecordKind::CanError);
    put(r.type);
    put(r.state);
    put(r.timestampUs);
    put(r.receiveErrors);
    put(r.transmitErrors);
    put(r.controller);
    put(r.cardWord1);
    // Brings the fields to eight, an even count, so no pad() follows as it does after the seven
    // words of a CAN frame.
    put(r.cardWord2);
    return done();
}

} // namespace sim
