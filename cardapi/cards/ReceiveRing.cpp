/*
 * Storage and index bookkeeping of the receive ring. The receive thread ends a round with
 * PublishWrite and the decoder ends a call with ConsumeTo; both take the same lock where they
 * touch the overflow flag.
 */
#include "cardapi/cards/ReceiveRing.h"

#include <new>

namespace tvb {

bool ReceiveRing::Allocate()
{
    if (size_ == 0 || size_ % 4 != 0)
        return false;
    if (!bytes_) {
        bytes_.reset(new (std::nothrow) uint8_t[size_]);
        if (!bytes_)
            return false;
    }
    Reset();
    return true;
}

void ReceiveRing::Release()
{
    bytes_.reset();
    Reset();
}

uint32_t ReceiveRing::Available() const
{
    // A full ring has equal indices, which the subtraction below would count as 0. Wrapped
    // example: size 16, read 12, write 4 gives 16 - 12 + 4 = 8.
    if (Overflow())
        return size_;
    const uint32_t w = WriteIndex();
    const uint32_t r = ReadIndex();
    return w >= r ? w - r : size_ - r + w;
}

void ReceiveRing::SetOverflow(bool full)
{
    std::lock_guard lock(overflowLock_);
    overflow_.store(full, std::memory_order_release);
}

bool ReceiveRing::PublishWrite(uint32_t writeIndex, uint32_t readTaken, uint32_t bytes)
{
    SetWriteIndex(writeIndex);
    std::lock_guard lock(overflowLock_);
    const uint32_t r = ReadIndex();
    // If the decoder moved to writeIndex meanwhile, r differs from readTaken and the ring is
    // empty, not full.
    if (bytes > 0 && r == writeIndex && r == readTaken) {
        overflow_.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void ReceiveRing::ConsumeTo(uint32_t readIndex)
{
    std::lock_guard lock(overflowLock_);
    SetReadIndex(readIndex);
    overflow_.store(false, std::memory_order_release);
}

void ReceiveRing::Reset()
{
    read_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_relaxed);
    overflow_.store(false, std::memory_order_release);
}

} // namespace tvb
