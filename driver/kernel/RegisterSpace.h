#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "driver/kernel/DeviceModel.h"

namespace tvk {

// Routes memory-mapped register accesses to device models.
//
// The bus registers each device window at its physical (bus) address. A driver maps a window
// with mapIoSpace and gets an address range that is reserved but not accessible (touching it
// directly faults at once); the register accessors below look the address up and call the
// window's device. Accesses to a window whose device has gone read all ones and drop writes,
// as on a bus where the card was pulled.
class RegisterSpace {
public:
    using ReadFn = std::function<uint64_t(uint64_t offset, AccessWidth width)>;
    using WriteFn = std::function<void(uint64_t offset, AccessWidth width, uint64_t value)>;

    static RegisterSpace& instance();

    void addWindow(uint64_t physical, uint64_t size, ReadFn read, WriteFn write);
    void removeWindow(uint64_t physical);

    void* map(uint64_t physical, size_t size);
    void unmap(void* address, size_t size);
    size_t mappingCount() const;

    uint64_t read(const volatile void* address, AccessWidth width);
    void write(volatile void* address, AccessWidth width, uint64_t value);

private:
    struct Window {
        uint64_t size;
        ReadFn read;
        WriteFn write;
    };
    struct Mapping {
        size_t size;
        uint64_t physical;
    };
    bool resolve(const volatile void* address, AccessWidth width, Window*& window, uint64_t& offset);

    mutable std::mutex mutex_;
    std::map<uint64_t, Window> windows_;    // by physical base
    std::map<uintptr_t, Mapping> mappings_; // by virtual base
};

// Driver-side accessors, as the driver's register routines call them.
void* mapIoSpace(uint64_t physical, size_t size);
void unmapIoSpace(void* address, size_t size);
uint8_t readRegisterUchar(const volatile void* address);
uint16_t readRegisterUshort(const volatile void* address);
uint32_t readRegisterUlong(const volatile void* address);
void writeRegisterUchar(volatile void* address, uint8_t value);
void writeRegisterUshort(volatile void* address, uint16_t value);
void writeRegisterUlong(volatile void* address, uint32_t value);
void readRegisterBufferUlong(const volatile void* address, uint32_t* buffer, size_t count);
void writeRegisterBufferUlong(volatile void* address, const uint32_t* buffer, size_t count);

} // namespace tvk
