#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace sim::usb {

// A bounded first-in first-out queue of bytes that moves whole spans with memcpy: the host's
// receive queue of a channel and the card's stream buffer. Not locked.
class ByteQueue {
public:
    explicit ByteQueue(size_t capacity) : bytes_(std::make_unique<uint8_t[]>(capacity)), capacity_(capacity) {}

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    size_t room() const { return capacity_ - size_; }
    bool empty() const { return size_ == 0; }
    void clear() { head_ = size_ = 0; }

    // Appends the whole span, or nothing when it does not fit.
    bool push(std::span<const uint8_t> data)
    {
        if (data.size() > room())
            return false;
        if (data.empty())
            return true;
        size_t tail = (head_ + size_) % capacity_;
        const size_t first = std::min(data.size(), capacity_ - tail);
        std::memcpy(bytes_.get() + tail, data.data(), first);
        std::memcpy(bytes_.get(), data.data() + first, data.size() - first);
        size_ += data.size();
        return true;
    }

    // Moves up to n bytes to out (null: drops them); returns how many.
    size_t pop(uint8_t* out, size_t n)
    {
        n = std::min(n, size_);
        if (n == 0)
            return 0;
        const size_t first = std::min(n, capacity_ - head_);
        if (out) {
            std::memcpy(out, bytes_.get() + head_, first);
            std::memcpy(out + first, bytes_.get(), n - first);
        }
        head_ = (head_ + n) % capacity_;
        size_ -= n;
        if (size_ == 0)
            head_ = 0;
        return n;
    }

    // Moves up to n bytes from the front of another queue (the card's stream into the host queue).
    size_t moveFrom(ByteQueue& other, size_t n)
    {
        n = std::min({n, other.size_, room()});
        size_t moved = 0;
        while (moved < n) {
            const size_t chunk = std::min(n - moved, other.capacity_ - other.head_);
            push({other.bytes_.get() + other.head_, chunk});
            other.head_ = (other.head_ + chunk) % other.capacity_;
            other.size_ -= chunk;
            moved += chunk;
        }
        if (other.size_ == 0)
            other.head_ = 0;
        return moved;
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_;
    size_t head_ = 0;
    size_t size_ = 0;
};

} // namespace sim::usb
