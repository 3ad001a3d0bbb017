/*
 * Simulates bus-master DMA by mapping made-up 32-bit bus addresses to host memory. Allocating a
 * common buffer takes zeroed pool memory and enters it in one process-wide map. Transfers by bus
 * address are then looked up there and copied, or refused and counted as faults. A mutex guards
 * the map, and each adapter counts its live buffers, so it has to outlive the calls that free
 * them.
 */
#include "driver/kernel/Dma.h"

#include <cstring>
#include <iterator>
#include <new>

#include "driver/kernel/Pool.h"
#include "driver/kernel/Runtime.h"

namespace tvk {
namespace {
constexpr uint64_t kPage = 4096;
constexpr uint64_t kBusBase = 0x10000000;
constexpr uint64_t kBusLimit = 0x100000000ull; // the card addresses 32 bits
} // namespace

BusAddressMap& BusAddressMap::instance()
{
    // Never destroyed: a driver host shut down at process exit frees its common buffers after the
    // ordinary statics made during its first open are gone.
    static BusAddressMap* const map = new BusAddressMap;
    return *map;
}

// Returns the bus address chosen for the range, or 0 when none fits; 0 lies below the window, so
// it cannot be a real address. The map does not own the host memory.
uint64_t BusAddressMap::add(void* host, size_t size)
{
    std::lock_guard lock(mutex_);
    auto roundUp = [](uint64_t n) { return (n + kPage - 1) / kPage * kPage; };
    // A size of 5000 rounds up to 8192, giving a span of 12288 with the guard page.
    const uint64_t span = roundUp(size) + kPage; // a guard page between ranges
    // First fit from where the last range was placed, wrapping once to the start of the window.
    uint64_t at = next_;
    bool wrapped = false;
    for (;;) {
        if (at + span > kBusLimit) {
            if (wrapped)
                return 0; // the 32-bit window is full
            wrapped = true;
            at = kBusBase;
        }
        // Only the neighbours can collide: the last range starting before the candidate and the
        // first one at or after it. On a collision the candidate moves past that range and its
        // guard page, then is checked again. It only moves upward between wraps, so the loop ends.
        auto after = ranges_.lower_bound(at);
        if (after != ranges_.begin()) {
            auto before = std::prev(after);
            const uint64_t free = before->first + roundUp(before->second.size) + kPage;
            if (free > at) {
                at = free;
                continue;
            }
        }
        if (after != ranges_.end() && after->first < at + span) {
            at = after->first + roundUp(after->second.size) + kPage;
            continue;
        }
        break;
    }
    next_ = at + span;
    ranges_[at] = Range{host, size};
    return at;
}

void BusAddressMap::remove(uint64_t busAddress)
{
    std::lock_guard lock(mutex_);
    ranges_.erase(busAddress);
}

// The caller must hold mutex_, as the lookup and the fault count are not locked here.
bool BusAddressMap::locate(uint64_t busAddress, size_t length, uint8_t*& host)
{
    // Finds the first range starting above the address, so the one before it is the only range
    // that can contain it.
    auto it = ranges_.upper_bound(busAddress);
    if (it == ranges_.begin()) {
        ++faults_;
        return false;
    }
    --it;
    const uint64_t offset = busAddress - it->first;
    // Compares with the exact size, not the page-rounded one, and subtracts so that a huge length
    // cannot overflow. With size 5000 and offset 4990, a length of 20 exceeds the remaining 10 and
    // is refused.
    if (offset > it->second.size || length > it->second.size - offset) {
        ++faults_;
        return false;
    }
    host = static_cast<uint8_t*>(it->second.host) + offset;
    return true;
}

bool BusAddressMap::write(uint64_t busAddress, const void* data, size_t length)
{
    std::lock_guard lock(mutex_);
    uint8_t* host = nullptr;
    if (!locate(busAddress, length, host))
        return false;
    // Copied under the lock, so remove() cannot return while a transfer still uses the memory.
    std::memcpy(host, data, length);
    return true;
}

bool BusAddressMap::read(uint64_t busAddress, void* data, size_t length)
{
    std::lock_guard lock(mutex_);
    uint8_t* host = nullptr;
    if (!locate(busAddress, length, host))
        return false;
    std::memcpy(data, host, length);
    return true;
}

uint64_t BusAddressMap::faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

DmaAdapter* getDmaAdapter(DeviceObject& physicalDevice, const DmaDescription& description, uint32_t& mapRegisters)
{
    mapRegisters = 0;
    DmaSettings defaults;
    const DmaSettings& settings = physicalDevice.dmaSettings ? *physicalDevice.dmaSettings : defaults;
    if (!settings.adapterAvailable || !description.master || description.scatterGather)
        return nullptr;
    void* memory = allocatePool(sizeof(DmaAdapter), poolTag("TvkA"));
    if (!memory)
        return nullptr;
    mapRegisters = settings.mapRegisters;
    // Built in raw pool memory, which is why putDmaAdapter runs the destructor by hand before
    // freeing it.
    return new (memory) DmaAdapter{&physicalDevice, description, settings.mapRegisters};
}

void putDmaAdapter(DmaAdapter* adapter)
{
    if (!adapter)
        return;
    adapter->~DmaAdapter();
    freePool(adapter);
}

void* allocateCommonBuffer(DmaAdapter* adapter, size_t length, uint64_t& busAddress, bool /*cacheEnabled*/)
{
    busAddress = 0;
    if (!adapter || length == 0)
        return nullptr;
    const DmaSettings* settings = adapter->physicalDevice->dmaSettings;
    if (settings && length > settings->largestCommonBuffer)
        return nullptr;
    void* memory = allocatePool(length, poolTag("TvkC"));
    if (!memory)
        return nullptr;
    // Cleared before the range is mapped, so a device cannot read old pool contents.
    std::memset(memory, 0, length);
    busAddress = BusAddressMap::instance().add(memory, length);
    if (!busAddress) {
        freePool(memory);
        return nullptr;
    }
    ++adapter->commonBuffers;
    return memory;
}

void freeCommonBuffer(DmaAdapter* adapter, size_t /*length*/, uint64_t busAddress, void* address, bool /*cacheEnabled*/)
{
    if (!address)
        return;
    // Unmapped before the memory is freed; the other way round, a transfer could reach freed
    // memory. The bus address must be the one handed out with this buffer.
    BusAddressMap::instance().remove(busAddress);
    freePool(address);
    if (adapter && adapter->commonBuffers)
        --adapter->commonBuffers;
}

Mdl* allocateMdl(void* address, size_t length)
{
    void* memory = allocatePool(sizeof(Mdl), poolTag("TvkM"));
    return memory ? new (memory) Mdl{address, length} : nullptr;
}

void buildMdlForNonPagedPool(Mdl*)
{
    // Host memory here is always resident; nothing to describe beyond address and length.
}

// Releases the descriptor only; the memory it describes stays with its owner.
void freeMdl(Mdl* mdl)
{
    freePool(mdl);
}

} // namespace tvk
