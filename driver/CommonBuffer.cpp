/*
 * Sets up, configures and releases the host-memory ring that the card fills by DMA. Creation
 * allocates adapter, buffer and MDL and records them in the device extension; configuration then
 * hands the bus address and size to the card and picks the burst mode. The other routines rely on
 * that shared record: bCommonBufferValid and pDmaAdapter decide whether a ring can be reset or
 * configured. Release takes the address away from the card before the memory goes back.
 */
#include "driver/Driver.h"

#include "driver/kernel/Dma.h"
#include "driver/kernel/Runtime.h"

#include <atomic>

namespace {

constexpr uint64_t kPageSize = 4096;

// Forgets the resources without freeing them, so a caller must have released them first.
// bCommonBufferValid is left to the caller.
void clearDmaFields(TVD_DEVICE_EXTENSION* ext)
{
    ext->pDmaAdapter = nullptr;
    ext->ulMapRegisters = 0;
    ext->pCommonBuffer = nullptr;
    ext->ulCommonBufferSize = 0;
    ext->CommonBufferPhysical = 0;
    ext->pCommonBufferMdl = nullptr;
    ext->CommonBufferArea = TVD_MEMORY_AREA{};
}

// Card registers may be touched: the card is there and powered.
bool cardReachable(const TVD_DEVICE_EXTENSION* ext)
{
    return ext->bHardwarePresent.load() && !ext->bSurpriseRemoved.load()
        && std::atomic_ref(ext->ulPowerState).load() == TVD_D0;
}

} // namespace

// Manual mode needs both firmware that supports it and bAutoDmaMode off; older firmware gets
// automatic mode whatever the flag says.
bool tvdManualDmaMode(const TVD_DEVICE_EXTENSION* ext)
{
    return ext->ulFirmwareVersion >= tv::firmware::kManualDmaBurst && !ext->bAutoDmaMode;
}

// Returns the adapter, or nullptr with the DMA fields cleared and nothing left allocated. Old
// pointers are dropped here unfreed, so a previous ring must go through tvdFreeCommbufObject
// first.
tvk::DmaAdapter* tvdPnpCreateCommbufObject(TVD_DEVICE_EXTENSION* ext)
{
    ext->bCommonBufferValid = 0;
    clearDmaFields(ext);

    tvk::DmaDescription description;
    description.master = true;
    description.scatterGather = false;
    description.dma32BitAddresses = true;
    description.dma64BitAddresses = false;
    description.maximumLength = uint32_t(kTvdMaxRingBytes);
    uint32_t mapRegisters = 0;
    tvk::DmaAdapter* adapter = tvk::getDmaAdapter(*ext->pPhysicalDeviceObject, description, mapRegisters);
    if (adapter == nullptr) {
        TVD_PRINT(ext, "tvdPnpCreateCommbufObject() DMA Adapter could not be created.\n");
        return nullptr;
    }
    TVD_PRINT(ext, "tvdPnpCreateCommbufObject() DMA Adapter created. Number of pages = %d.\n", int(mapRegisters));

    void* buffer = nullptr;
    uint64_t busAddress = 0;
    uint64_t size = 0;
    // The map registers set the lower bound, one page each. With 256 of them it is 1 MiB, so 2 MiB
    // and then 1 MiB are tried; with more than 512 it exceeds the maximum and no allocation is
    // attempted.
    const uint64_t smallest = uint64_t(mapRegisters) * kPageSize;
    if (smallest <= kTvdMaxRingBytes) {
        for (uint64_t trySize = kTvdMaxRingBytes; trySize >= smallest && trySize > 0; trySize /= 2) {
            TVD_PRINT(ext, "tvdPnpCreateCommbufObject() Try to allocate DMA common buffer of %d bytes.\n",
                      int(trySize));
            buffer = tvk::allocateCommonBuffer(adapter, size_t(trySize), busAddress, true);
            if (buffer != nullptr) {
                size = trySize;
                TVD_PRINT(ext, "tvdPnpCreateCommbufObject() Allocated DMA common buffer of %d bytes.\n", int(size));
                break;
            }
            if (smallest == 0 && trySize <= kPageSize)
                break; // no map-register bound: stop at one page
        }
    }
    if (buffer == nullptr) {
        TVD_PRINT(ext, "tvdPnpCreateCommbufObject() DMA common buffer could not be allocated.\n");
        tvk::putDmaAdapter(adapter);
        return nullptr;
    }

    tvk::Mdl* mdl = tvk::allocateMdl(buffer, size_t(size));
    if (mdl == nullptr) {
        TVD_PRINT(ext, "tvdPnpCreateCommbufObject() MDL for DMA common buffer could not be allocated.\n");
        // Undone in reverse order, because freeing the buffer still needs the adapter.
        tvk::freeCommonBuffer(adapter, size_t(size), busAddress, buffer, true);
        tvk::putDmaAdapter(adapter);
        return nullptr;
    }
    tvk::buildMdlForNonPagedPool(mdl);

    // The extension is filled only once every allocation has succeeded, so no failure path leaves
    // a pointer to freed memory in it.
    ext->pDmaAdapter = adapter;
    ext->ulMapRegisters = mapRegisters;
    ext->pCommonBuffer = buffer;
    ext->CommonBufferPhysical = busAddress;
    ext->ulCommonBufferSize = size;
    ext->pCommonBufferMdl = mdl;
    ext->bCommonBufferValid = 1;

    tvdWrite(ext, tvdRegisterMap::RingWritePos, 0);
    tvdWrite(ext, tvdRegisterMap::RingReadPos, 0);
    if (ext->ulFirmwareVersion >= tv::firmware::kManualDmaBurst && !ext->bAutoDmaMode)
        tvdWrite(ext, tvdRegisterMap::DmaBurst, 0);

    ext->CommonBufferArea = TVD_MEMORY_AREA{buffer, busAddress, size};
    return adapter;
}

tvk::Status tvdResetBuffers(TVD_DEVICE_EXTENSION* ext)
{
    if (!ext->bCommonBufferValid)
        return tvdStatus(TVD_MSG_COMMBUF_INVALID);
    tvdWrite(ext, tvdRegisterMap::RingWritePos, 0);
    tvdWrite(ext, tvdRegisterMap::RingReadPos, 0);
    // The positions kept in the extension return to 0 together with the card's registers, so both
    // sides start from the same place.
    ext->ulRxReadPos = 0;
    ext->ulRxWritePos = 0;
    return tvk::Status::Success;
}

// With keepAddress the address and size registers stay as they are, so they must already describe
// the current ring. DmaEnable is not touched here.
tvk::Status tvdSetDMAConfiguration(TVD_DEVICE_EXTENSION* ext, bool keepAddress)
{
    if (ext->pDmaAdapter == nullptr)
        return tvdStatus(TVD_MSG_COMMBUF_INVALID);
    if (!keepAddress) {
        // The size register takes 32 bits; a larger size would be cut off by the cast below.
        if (ext->ulCommonBufferSize > 0xFFFFFFFFull)
            return tvdStatus(TVD_MSG_COMMBUF_INVALID);
        // The bus address is split over two registers: 0x123456000 gives 0x23456000 low and 0x1
        // high.
        tvdWrite(ext, tvdRegisterMap::DmaAddressLow, uint32_t(ext->CommonBufferPhysical));
        tvdWrite(ext, tvdRegisterMap::DmaAddressHigh, uint32_t(ext->CommonBufferPhysical >> 32));
        tvdWrite(ext, tvdRegisterMap::DmaSize, uint32_t(ext->ulCommonBufferSize));
    }
    // A stale overflow is dropped before the overflow interrupt is enabled, or it would be taken
    // for one of the newly configured ring.
    tvdClearOverflow(ext);
    tvdUpdateField(ext, tvdRegisterMap::DmaIntGlobal, 1);
    tvdUpdateField(ext, tvdRegisterMap::DmaIntOverflow, 1);
    if (!tvdManualDmaMode(ext)) {
        tvdUpdateField(ext, tvdRegisterMap::DmaAutoEnable, 1);
        TVD_PRINT(ext, "tvdSetDMAConfiguration() Enabled automatic DMA burst transfer mode.\n");
    } else {
        tvdWrite(ext, tvdRegisterMap::DmaControl, DMA_CONTROL_MANUAL);
        TVD_PRINT(ext, "tvdSetDMAConfiguration() Enabled manual DMA burst transfer mode.\n");
    }
    return tvk::Status::Success;
}

void tvdStopDMA(TVD_DEVICE_EXTENSION* ext)
{
    // Outside D0 the registers are left alone and the call does nothing.
    if (std::atomic_ref(ext->ulPowerState).load() != TVD_D0)
        return;
    tvdUpdateField(ext, tvdRegisterMap::DmaEnable, 0);
    tvdWrite(ext, tvdRegisterMap::LevelThreshold, 0);
    tvdWrite(ext, tvdRegisterMap::DmaIntConfig, 0);
    tvdUpdateField(ext, tvdRegisterMap::EnableAllCc, 0);
}

void tvdQuiesceDmaWithoutRing(TVD_DEVICE_EXTENSION* ext)
{
    if (ext->bCommonBufferValid || !cardReachable(ext))
        return;
    // The version is read from the card, so this check does not depend on ulFirmwareVersion having
    // been filled in.
    if (tvdRead(ext, tvdRegisterMap::FirmwareVersion) < tv::firmware::kDmaReception)
        return;
    // DMA goes off before the address is zeroed, so that the card does not transfer to bus address
    // 0 in between.
    tvdUpdateField(ext, tvdRegisterMap::DmaEnable, 0);
    tvdWrite(ext, tvdRegisterMap::DmaIntConfig, 0);
    tvdWrite(ext, tvdRegisterMap::LevelThreshold, 0);
    tvdWrite(ext, tvdRegisterMap::DmaAddressLow, 0);
    tvdWrite(ext, tvdRegisterMap::DmaAddressHigh, 0);
    tvdWrite(ext, tvdRegisterMap::DmaSize, 0);
}

void tvdClearOverflow(TVD_DEVICE_EXTENSION* ext)
{
    // Latch and mark change under one lock, so the deferred routine cannot take the old overflow
    // between the two steps and set the mark again.
    tvk::SpinLockGuard guard(ext->OverflowLock);
    // Only the overflow bit is removed; other latched causes stay for the deferred routine.
    std::atomic_ref(ext->ulLatchedCause2).fetch_and(~uint32_t(CAUSE2_OVERFLOW));
    ext->bOverflowPending.exchange(0);
}

// Can be called without a ring or repeatedly: once the fields are cleared, a further call finds no
// adapter and frees nothing.
void tvdFreeCommbufObject(TVD_DEVICE_EXTENSION* ext)
{
    if (ext->pDmaAdapter != nullptr) {
        if (ext->pCommonBuffer != nullptr) {
            // The card must lose the address before the memory is freed, or it could write into
            // pages that have a new owner. An unreachable card is skipped;
            // tvdQuiesceDmaWithoutRing can clear its registers later.
            if (cardReachable(ext)) {
                tvdWrite(ext, tvdRegisterMap::DmaAddressLow, 0);
                tvdWrite(ext, tvdRegisterMap::DmaAddressHigh, 0);
                tvdWrite(ext, tvdRegisterMap::DmaSize, 0);
            }
            tvk::freeCommonBuffer(ext->pDmaAdapter, size_t(ext->ulCommonBufferSize), ext->CommonBufferPhysical,
                                  ext->pCommonBuffer, true);
        }
        if (ext->pCommonBufferMdl != nullptr)
            tvk::freeMdl(ext->pCommonBufferMdl);
        // The adapter goes last, since freeing the common buffer uses it.
        tvk::putDmaAdapter(ext->pDmaAdapter);
    }
    ext->bCommonBufferValid = 0;
    clearDmaFields(ext);
}
