/*
 * Copies bytes to and from a named memory block under a named mutex. The constructor opens the two
 * parts independently, and either may stay missing. Read and Write take the mutex, let copyLimit
 * cut the length to what is mapped, copy and release. The watched byte has its own pair of
 * methods, so that it can be looked at without the mutex.
 */
#include "cardapi/core/SharedMemory.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

SharedMemory::SharedMemory(const char* baseName, uint64_t size) : size_(size)
{
    if (!baseName)
        return;
    const std::string base(baseName);
    if (auto mutex = platform::NamedMutex::open(base + "_mutex"))
        mutex_ = std::move(*mutex);
    // The block is made with the low 32 bits of the size, as the block's peers make it.
    const uint64_t mappedSize = size & 0xFFFFFFFFu;
    if (auto block = platform::SharedMemory::open(base + "_mmf", mappedSize))
        block_ = std::move(*block);
}

SharedMemory::~SharedMemory() = default;

bool SharedMemory::IsValid() const
{
    return block_ && mutex_;
}

bool SharedMemory::WasCreated() const
{
    return block_ && block_->created();
}

bool SharedMemory::Acquire()
{
    return mutex_ && mutex_->lock();
}

void SharedMemory::Release()
{
    if (mutex_)
        mutex_->unlock();
}

uint64_t SharedMemory::copyLimit(uint64_t length, uint64_t offset) const
{
    // Bounded by what is really mapped too: a size above 4 GiB maps only its low 32 bits.
    const uint64_t end = block_ ? std::min(size_, block_->size()) : 0;
    // Testing the offset first keeps end - offset from wrapping, and offset + length is never
    // formed. With an end of 0xFFFF, 32 bytes at 0xFFF0 are cut to 15.
    return offset >= end ? 0 : std::min(length, end - offset);
}

uint64_t SharedMemory::Read(void* destination, uint64_t length, uint64_t offset)
{
    if (!destination || !Acquire())
        return 0;
    const uint64_t n = copyLimit(length, offset);
    // A count above zero also proves that the block exists.
    if (n > 0)
        std::memcpy(destination, block_->data() + offset, n);
    Release();
    return n;
}

uint64_t SharedMemory::Write(const void* source, uint64_t length, uint64_t offset)
{
    if (!source || !Acquire())
        return 0;
    const uint64_t n = copyLimit(length, offset);
    if (n > 0)
        std::memcpy(block_->data() + offset, source, n);
    Release();
    return n;
}

const uint8_t* SharedMemory::WatchedByte(uint64_t offset) const
{
    return copyLimit(1, offset) == 1 ? block_->data() + offset : nullptr;
}

uint64_t SharedMemory::WriteWatchedByte(uint8_t value, uint64_t offset)
{
    if (copyLimit(1, offset) != 1 || !Acquire())
        return 0;
    // Relaxed order makes this one store indivisible but orders no other data around it.
    __atomic_store_n(block_->data() + offset, value, __ATOMIC_RELAXED);
    Release();
    return 1;
}
