#pragma once

#include "protocol/CardWordFormat.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tvb {

// The byte ring between a USB card's receive thread (the only writer of the write index and the
// bytes between write and read index) and the packet decoder (the only writer of the read
// index). Equal indices mean empty, unless the overflow flag says the ring is full.
//
// Each index is published with a release store after the bytes it covers were written or read,
// and loaded with acquire by the other side, so the indices need no lock. The overflow flag does:
// the thread's "filled up to an unmoved read index" check and its setting of the flag must not
// straddle the decoder's move of the read index and its clearing of the flag, or a late set
// would declare consumed bytes unread.
class ReceiveRing {
public:
    // Tests use smaller rings; the size must be a non-zero multiple of 4.
    explicit ReceiveRing(uint32_t size = tv::cardword::RingBytes) : size_(size) {}
    ReceiveRing(const ReceiveRing&) = delete;
    ReceiveRing& operator=(const ReceiveRing&) = delete;

    // Allocates the bytes once (kept until Release) and resets the indices. False when out of
    // memory or the size is unusable.
    bool Allocate();
    void Release();
    bool IsAllocated() const { return bytes_ != nullptr; }

    uint8_t* Data() { return bytes_.get(); }
    const uint8_t* Data() const { return bytes_.get(); }
    uint32_t Size() const { return size_; }

    uint32_t ReadIndex() const { return read_.load(std::memory_order_acquire); }
    void SetReadIndex(uint32_t index) { read_.store(index, std::memory_order_release); }
    uint32_t WriteIndex() const { return write_.load(std::memory_order_acquire); }
    void SetWriteIndex(uint32_t index) { write_.store(index, std::memory_order_release); }

    bool Overflow() const { return overflow_.load(std::memory_order_acquire); }
    void SetOverflow(bool full);

    // The receive thread's end of a round that read `bytes` bytes after taking the read index
    // `readTaken`: publishes the write index and marks the ring full when the bytes came round
    // to a read index the decoder has not moved since. True when it marked the ring full.
    bool PublishWrite(uint32_t writeIndex, uint32_t readTaken, uint32_t bytes);
    // The decoder's end of a call that consumed bytes: moves the read index and ends an overflow.
    void ConsumeTo(uint32_t readIndex);

    // Bytes waiting to be decoded.
    uint32_t Available() const;

    // Both indices to 0 and the overflow flag cleared; only while no receive thread runs.
    void Reset();

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_;
    std::atomic<uint32_t> read_{0};
    std::atomic<uint32_t> write_{0};
    std::atomic<bool> overflow_{false};
    std::mutex overflowLock_; // orders the thread's check-and-set against the decoder's move-and-clear
};

} // namespace tvb
