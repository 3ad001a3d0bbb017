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
    if (Overflow())
        return size_;
    const uint32_t w = WriteIndex();
    const uint32_t r = ReadIndex();
    return w >= r ? w - r : size_ - r + w;
}

void ReceiveRing::Reset()
{
    read_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_relaxed);
    overflow_.store(false, std::memory_order_release);
}

} // namespace tvb
