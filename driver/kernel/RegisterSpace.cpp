/*
 * Turns a register access at a mapped virtual address into a call of a device's read or write
 * function. Two ordered maps under one mutex do it: one leads from the virtual address to a
 * physical one, the other from there to a window and an offset in it. Windows and mappings come
 * and go independently, so the window is looked up anew at each access.
 */
#include "driver/kernel/RegisterSpace.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace tvk {
namespace {

uint64_t allOnes(AccessWidth width)
{
    // The width's value serves as its size in bytes: 2 gives (1 << 16) - 1 = 0xFFFF. Qword stands
    // apart because shifting a 64-bit value by 64 is undefined.
    return width == AccessWidth::Qword ? ~uint64_t(0) : (uint64_t(1) << (8 * unsigned(width))) - 1;
}

} // namespace

RegisterSpace& RegisterSpace::instance()
{
    // Never destroyed, as the bus addresses: a host shut down at process exit unmaps its windows.
    static RegisterSpace* const space = new RegisterSpace;
    return *space;
}

void RegisterSpace::addWindow(uint64_t physical, uint64_t size, ReadFn read, WriteFn write)
{
    std::lock_guard lock(mutex_);
    windows_[physical] = Window{size, std::move(read), std::move(write)};
}

void RegisterSpace::removeWindow(uint64_t physical)
{
    std::lock_guard lock(mutex_);
    windows_.erase(physical);
}

void* RegisterSpace::map(uint64_t physical, size_t size)
{
    if (size == 0)
        return nullptr;
    void* va = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (va == MAP_FAILED)
        return nullptr;
    std::lock_guard lock(mutex_);
    mappings_[reinterpret_cast<uintptr_t>(va)] = Mapping{size, physical};
    return va;
}

void RegisterSpace::unmap(void* address, size_t size)
{
    if (!address)
        return;
    {
        // The entry goes before the range does: once unmapped, the same address may be handed to
        // another thread's map call, whose new entry this erase would then remove.
        std::lock_guard lock(mutex_);
        mappings_.erase(reinterpret_cast<uintptr_t>(address));
    }
    ::munmap(address, size);
}

size_t RegisterSpace::mappingCount() const
{
    std::lock_guard lock(mutex_);
    return mappings_.size();
}

// Call with mutex_ held; the window pointer is good only while it stays held. An address outside
// the mappings aborts, while a missing window returns false and leaves the outputs untouched.
bool RegisterSpace::resolve(const volatile void* address, AccessWidth width, Window*& window, uint64_t& offset)
{
    const auto va = reinterpret_cast<uintptr_t>(address);
    // upper_bound finds the first base above the address, so only the entry before it can hold the
    // address.
    auto m = mappings_.upper_bound(va);
    if (m == mappings_.begin()) {
        std::fprintf(stderr, "tvk: register access at %p outside every mapped window\n", (const void*)address);
        std::abort();
    }
    --m;
    // The whole access must fit: in a mapping of 0x100 bytes, 4 bytes at offset 0xFC end at 0x100
    // and pass, at 0xFD they abort.
    if (va + unsigned(width) > m->first + m->second.size) {
        std::fprintf(stderr, "tvk: register access at %p outside every mapped window\n", (const void*)address);
        std::abort();
    }
    const uint64_t physical = m->second.physical + (va - m->first);
    auto w = windows_.upper_bound(physical);
    if (w == windows_.begin())
        return false;
    --w;
    if (physical + unsigned(width) > w->first + w->second.size)
        return false;
    window = &w->second;
    offset = physical - w->first;
    return true;
}

uint64_t RegisterSpace::read(const volatile void* address, AccessWidth width)
{
    ReadFn read;
    uint64_t offset = 0;
    {
        std::lock_guard lock(mutex_);
        Window* window = nullptr;
        if (!resolve(address, width, window, offset))
            return allOnes(width);
        // Copied so that the call runs without the lock: the function may then use this class
        // itself, and the copy outlasts a removal of the window.
        read = window->read;
    }
    return read(offset, width) & allOnes(width);
}

void RegisterSpace::write(volatile void* address, AccessWidth width, uint64_t value)
{
    WriteFn write;
    uint64_t offset = 0;
    {
        std::lock_guard lock(mutex_);
        Window* window = nullptr;
        if (!resolve(address, width, window, offset))
            return;
        write = window->write;
    }
    write(offset, width, value & allOnes(width));
}

void* mapIoSpace(uint64_t physical, size_t size)
{
    return RegisterSpace::instance().map(physical, size);
}

void unmapIoSpace(void* address, size_t size)
{
    RegisterSpace::instance().unmap(address, size);
}

uint8_t readRegisterUchar(const volatile void* a)
{
    return uint8_t(RegisterSpace::instance().read(a, AccessWidth::Byte));
}
uint16_t readRegisterUshort(const volatile void* a)
{
    return uint16_t(RegisterSpace::instance().read(a, AccessWidth::Word));
}
uint32_t readRegisterUlong(const volatile void* a)
{
    return uint32_t(RegisterSpace::instance().read(a, AccessWidth::Dword));
}
void writeRegisterUchar(volatile void* a, uint8_t v)
{
    RegisterSpace::instance().write(a, AccessWidth::Byte, v);
}
void writeRegisterUshort(volatile void* a, uint16_t v)
{
    RegisterSpace::instance().write(a, AccessWidth::Word, v);
}
void writeRegisterUlong(volatile void* a, uint32_t v)
{
    RegisterSpace::instance().write(a, AccessWidth::Dword, v);
}

// Each element is an access of its own, in ascending order, so the lock is taken anew for each.
void readRegisterBufferUlong(const volatile void* a, uint32_t* buffer, size_t count)
{
    auto* p = static_cast<const volatile uint8_t*>(a);
    for (size_t i = 0; i < count; ++i)
        buffer[i] = readRegisterUlong(p + 4 * i);
}

void writeRegisterBufferUlong(volatile void* a, const uint32_t* buffer, size_t count)
{
    auto* p = static_cast<volatile uint8_t*>(a);
    for (size_t i = 0; i < count; ++i)
        writeRegisterUlong(p + 4 * i, buffer[i]);
}

} // namespace tvk
