/*
 * Keeps bytes taken from a stream packed at the start of a fixed window: Read tops it up and hands
 * out copies, Erase cuts a range out, and held_ counts what is there.
 */
#include "relayo/BufferedStreamReader.h"

#include "relayo/AbstractStream.h"

#include <algorithm>
#include <cstring>

int BufferedStreamReader::Read(unsigned char* destination, int maximum, bool consume)
{
    if (stream_) {
        const int wanted = std::min(stream_->BytesToRead(), WindowSize - held_);
        if (wanted > 0) {
            const int got = stream_->Read(window_ + held_, wanted);
            // A negative or oversized result cannot push held_ out of range.
            held_ += std::clamp(got, 0, wanted);
        }
    }
    const int count = destination ? std::clamp(maximum, 0, held_) : 0;
    if (count > 0)
        std::memcpy(destination, window_, size_t(count));
    if (consume && count > 0) {
        std::memmove(window_, window_ + count, size_t(held_ - count));
        held_ -= count;
    }
    return count;
}

void BufferedStreamReader::Erase(int first, int last)
{
    first = std::max(first, 0);
    if (first >= held_ || last < first)
        return;
    if (last >= held_ - 1) {
        held_ = first;
        return;
    }
    // With 10 held, Erase(2, 4) moves the 5 bytes from offset 5 to 2 and leaves 7.
    std::memmove(window_ + first, window_ + last + 1, size_t(held_ - last - 1));
    held_ -= last - first + 1;
}

void BufferedStreamReader::Clear()
{
    held_ = 0;
    if (stream_)
        stream_->Clear();
}
