#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "driver/kernel/DeviceObject.h"
#include "driver/kernel/Irp.h"

namespace tvk {

// What the bus grants one device's DMA; tests change it to reach the driver's fallbacks.
struct DmaSettings {
    uint32_t mapRegisters = 16;            // N: pages one transfer may span
    size_t largestCommonBuffer = SIZE_MAX; // common buffers above this size fail
    bool adapterAvailable = true;
};

struct DmaDescription {
    bool master = true;
    bool scatterGather = false;
    bool dma32BitAddresses = true;
    bool dma64BitAddresses = false;
    uint32_t maximumLength = 0;
};

struct DmaAdapter {
    DeviceObject* physicalDevice;
    DmaDescription description;
    uint32_t mapRegisters;
    size_t commonBuffers = 0;
};

// Host memory that devices reach by bus address: the common buffers. A device's DMA goes through
// here, so a write outside every mapped range is refused instead of landing anywhere.
class BusAddressMap {
public:
    static BusAddressMap& instance();

    // Reserves bus addresses below 4 GB for `size` bytes of host memory at `host`.
    uint64_t add(void* host, size_t size);
    void remove(uint64_t busAddress);

    bool write(uint64_t busAddress, const void* data, size_t length);
    bool read(uint64_t busAddress, void* data, size_t length);
    uint64_t faults() const;

private:
    struct Range {
        void* host;
        size_t size;
    };
    bool locate(uint64_t busAddress, size_t length, uint8_t*& host);

    mutable std::mutex mutex_;
    std::map<uint64_t, Range> ranges_;
    uint64_t next_ = 0x10000000;
    uint64_t faults_ = 0;
};

// Driver-side DMA services. Adapters, common buffers and descriptors come from the pool (tags
// "TvkA", "TvkC", "TvkM"), so the leak check also catches DMA objects that were not released.
DmaAdapter* getDmaAdapter(DeviceObject& physicalDevice, const DmaDescription& description, uint32_t& mapRegisters);
void putDmaAdapter(DmaAdapter* adapter);
void* allocateCommonBuffer(DmaAdapter* adapter, size_t length, uint64_t& busAddress, bool cacheEnabled);
void freeCommonBuffer(DmaAdapter* adapter, size_t length, uint64_t busAddress, void* address, bool cacheEnabled);
Mdl* allocateMdl(void* address, size_t length);
void buildMdlForNonPagedPool(Mdl* mdl);
void freeMdl(Mdl* mdl);

} // namespace tvk
