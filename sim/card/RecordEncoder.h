#pragma once

#include "sim/card/CardRecords.h"

#include <array>
#include <cstdint>
#include <span>

namespace sim {

// Receives the card words of each record the card produces, framed in the card's layout.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void onRecord(std::span<const uint32_t> words) = 0;
};

// Turns record values into card words. The span returned stays valid until the next encode call.
// Header words after the kind carry a running sequence number in word 1 (the receivers skip them).
class RecordEncoder {
public:
    // Largest record: 6 header words, 12 body words (trigger), or a frame of 8 words and 256 data bytes.
    static constexpr size_t kMaxWords = 6 + 10 + 64;

    explicit RecordEncoder(RecordLayout layout = RecordLayout::Usb) : layout_(layout) {}

    RecordLayout layout() const { return layout_; }
    void setLayout(RecordLayout layout) { layout_ = layout; }

    std::span<const uint32_t> encode(const InfoRecord& r);
    std::span<const uint32_t> encode(const FlexRayFrameRecord& r);
    std::span<const uint32_t> encode(const TxAcknowledgeRecord& r);
    std::span<const uint32_t> encode(const ErrorRecord& r);
    std::span<const uint32_t> encode(const StatusRecord& r);
    std::span<const uint32_t> encode(const NMVectorRecord& r);
    std::span<const uint32_t> encode(const NotificationRecord& r);
    std::span<const uint32_t> encode(const TriggerRecord& r);
    std::span<const uint32_t> encode(const CanFrameRecord& r);
    std::span<const uint32_t> encode(const CanErrorRecord& r);

    // Bytes of payload data a frame of `words16` 16-bit words occupies in this layout.
    static uint32_t paddedDataBytes(uint32_t words16, RecordLayout layout);

private:
    void begin(RecordKind kind);
    void put(uint32_t word) { buf_[n_++] = word; }
    void pad()
    {
        if (wideLayout(layout_))
            put(0);
    } // end padding of the 64-bit layout
    void pointerSlot()
    {
        put(0);
        if (wideLayout(layout_))
            put(0);
    }
    void putData(std::span<const uint8_t> bytes, uint32_t words16);
    std::span<const uint32_t> done() const { return {buf_.data(), n_}; }

    RecordLayout layout_;
    uint32_t sequence_ = 0;
    std::array<uint32_t, kMaxWords> buf_{};
    size_t n_ = 0;
};

} // namespace sim
