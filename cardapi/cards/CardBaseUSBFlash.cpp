// The USB card's firmware images, its flash through the card's serial flash interface, and raw
// memory access.

#include "cardapi/cards/CardBaseUSB.h"

#include "cardapi/cards/CardBaseUSBRegisters.h"
#include "cardapi/core/Tracer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tvb {

using namespace usbcard;

namespace {

void SleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Atomic so the hook can be swapped while another thread polls. It starts at the real sleep and
// SetPollWait never stores null, so the poll loops call it without a check.
std::atomic<CardBaseUSB::PollWait> gPollWait{&SleepMs};

} // namespace

// The hook is shared by every card in the process, not kept per object. Passing null brings the
// real sleep back.
void CardBaseUSB::SetPollWait(PollWait wait)
{
    gPollWait.store(wait != nullptr ? wait : &SleepMs);
}

// ---------------------------------------------------------------------------------------------
// Firmware images

tvErrorValue CardBaseUSB::FWGetImageInfo(uint32_t index, tvFWImageInfo* info)
{
    if (index > 2) {
        Log("FWGetImageInfo", "Invalid parameter index. Allowed[0 to 2].");
        return Error(102);
    }
    if (info == nullptr)
        return Error(101);
    const tv::ftd::Handle h = ConfigHandle;
    if (WriteCard(h, kImageTableSelect, 1) != 0) {
        Log("FWGetImageInfo", "Couldn't get select image slot. ");
        return Error(99);
    }
    uint32_t current = 0, mode = 0, type = 0, version = 0;
    // The record is filled only after all four reads have succeeded, so an error 99 leaves the
    // caller's data as it was. The per-image registers lie 32 apart: index 2 reads its type at
    // kImageType + 64.
    if (ReadCard(h, kCurrentImage, &current) != 0 || ReadCard(h, kFirmwareMode, &mode) != 0
        || ReadCard(h, kImageType + 32 * index, &type) != 0 || ReadCard(h, kImageVersion + 32 * index, &version) != 0) {
        Log("FWGetImageInfo", "Couldn't read info cc. ");
        return Error(99);
    }
    // The type register holds two 4-bit fields: 0x35 gives HeaderField0 = 5 and HeaderField1 = 3.
    info->HeaderField0 = uint8_t(type & 0xF);
    info->HeaderField1 = uint8_t((type >> 4) & 0xF);
    CopyVersion(info->Version, SplitVersion(version, true));
    const bool application = (mode & 1) != 0;
    // Image 0 is active while mode bit 0 is clear; image 1 or 2 is active when the bit is set and
    // the low byte of the current-image register names it. With mode 1 and current 2, only index 2
    // is reported active.
    const bool active = index == 0 ? !application : application && index == (current & 0xFF);
    // Only bit 0 is decided here. The other flag bits keep what the caller put there, so the
    // record has to be initialised before the call.
    info->Flags = active ? info->Flags | 1u : info->Flags & ~1u;
    return 0;
}

tvErrorValue CardBaseUSB::FWSelectImage(uint32_t index)
{
    if (index > 2) {
        Log("FWSelectImage", "Invalid parameter index. Allowed 1 or 2.");
        return Error(102);
    }
    // This stores the choice in the card's register and does no more; no restart is triggered
    // here.
    if (WriteCard(ConfigHandle, kImageToStart, index & 0xFF) != 0) {
        Log("FWSelectImage", "Couldn't select firmware application image.");
        return Error(99);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Flash

bool CardBaseUSB::FlashAllowed() const
{
    // Either open flag is enough. Each flash method asks this first and returns 99 before it sends
    // anything to the card.
    return (OpenFlags & (kOpenFlash | kOpenFlashAndMemory)) != 0;
}

// Polls up to five times with a 1 ms wait after each miss, so it gives up after roughly 5 ms. A
// failed register read counts as busy and is retried, which means a broken link shows up at the
// callers as "not ready".
bool CardBaseUSB::FlashReady()
{
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t status = 0;
        if (ReadCard(ConfigHandle, kFlashControl, &status) == 0 && (status & kFlashBusy) == 0)
            return true;
        gPollWait.load()(1);
    }
    return false;
}

// Turns a slot and an offset into an absolute flash address for the methods below. `address` is
// written only on success, so callers must not use it after an error.
tvErrorValue CardBaseUSB::FlashAddress(const char* prefix, uint32_t indexMax, uint32_t slot, uint32_t offset,
                                       uint32_t bytes, uint32_t& address)
{
    if (slot > 2) {
        tv::TraceError(Tracer, "[CardBaseUSB::%s] Index out of range. Index: %u. Index max: %u", prefix, slot,
                       indexMax);
        return Error(102);
    }
    // In 64 bits, and within the slot: an offset never reaches the next slot or wraps below this one.
    const uint64_t end = uint64_t(offset) + bytes;
    // Slot 1 with offset 0x100 becomes kFlashSlotStart + kFlashSlotBytes + 0x100. An access that
    // ends exactly at the slot's end still passes. In 32 bits, offset 0xFFFFFFFC plus 4 bytes
    // would wrap to 0 and look valid; here the sum stays above the slot size and is refused.
    const uint64_t absolute = uint64_t(kFlashSlotStart) + uint64_t(slot) * kFlashSlotBytes + offset;
    if (end > kFlashSlotBytes || absolute + bytes > kFlashLimit) {
        tv::TraceError(Tracer, "[CardBaseUSB::%s] Address out of range. Offset: 0x%X. Slot: %u", prefix, offset, slot);
        return Error(102);
    }
    address = uint32_t(absolute);
    return 0;
}

// Erases the image's whole slot sector by sector and returns only when the last sector is done, so
// it can block for a long time. The old image is lost from the first sector on: a failure midway
// leaves the slot partly erased.
tvErrorValue CardBaseUSB::ReconfigureStartV2(uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    uint32_t base = 0;
    // Asking for a full slot at offset 0 yields the slot's base and proves in one check that the
    // entire slot lies below kFlashLimit.
    if (const tvErrorValue e = FlashAddress("ReconfigureStartV2", 2, image, 0, kFlashSlotBytes, base); e != 0)
        return e;
    // The reset is a pulse: the bit is written, then cleared, and FlashReady confirms that the
    // interface is no longer busy before any command goes out.
    if (WriteCard(ConfigHandle, kFlashControl, kFlashInterfaceReset) != 0)
        return Fail("ReconfigureStartV2", "Couldn't reset ASMI 1.", 99);
    if (WriteCard(ConfigHandle, kFlashControl, 0) != 0)
        return Fail("ReconfigureStartV2", "Couldn't reset ASMI 0.", 99);
    if (!FlashReady())
        return Fail("ReconfigureStartV2", "Couldn't reset ASMI.", 99);
    if (WriteCard(ConfigHandle, kFlashAddress, 0xFFFFFFFF) != 0)
        return Fail("ReconfigureStartV2", "Couldn't reset address block.", 99);
    for (uint32_t sector = 0; sector < kFlashSectorsPerSlot; ++sector) {
        const uint32_t address = base + sector * kFlashSectorBytes;
        if (address >= kFlashLimit) {
            tv::TraceError(Tracer, "[CardBaseUSB::ReconfigureStartV2] Address out of range. I: 0x%X. Index max: 0x%X",
                           address, kFlashLimit);
            return Error(102);
        }
        // The erase command carries no address of its own, so the sector's address must be in the
        // register before the command is written.
        if (WriteCard(ConfigHandle, kFlashAddress, address) != 0
            || WriteCard(ConfigHandle, kFlashControl, kFlashErase) != 0)
            return Error(102);
        bool erased = false;
        // The erase bit reads back as 0 when the sector is done. The wait comes before each read,
        // 100 ms at a time, which allows about 500 seconds per sector. Unlike FlashReady, a failed
        // status read ends the erase at once.
        for (uint32_t poll = 0; poll < 5001 && !erased; ++poll) {
            gPollWait.load()(100);
            uint32_t status = 0;
            if (ReadCard(ConfigHandle, kFlashControl, &status) != 0)
                return Error(102);
            erased = (status & kFlashErase) == 0;
        }
        if (!erased)
            return Error(102);
    }
    return 0;
}

tvErrorValue CardBaseUSB::ReconfigureStop()
{
    // No register is touched: the call only repeats the permission check, so a card opened without
    // flash access gets 99 here too.
    return FlashAllowed() ? 0 : Error(99);
}

// Reads one 4-byte word: address first, then the read command, then the data register. The last
// offset accepted is kFlashSlotBytes - 4.
tvErrorValue CardBaseUSB::ReconfigureReadV2(uint32_t offset, uint32_t* value, uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    uint32_t address = 0;
    if (const tvErrorValue e = FlashAddress("ReconfigureReadV2", 1, image, offset, 4, address); e != 0)
        return e;
    if (value == nullptr)
        return Error(102);
    // An earlier block write may still be running, because ReconfigureWriteV2 returns without
    // waiting for it.
    if (!FlashReady())
        return Fail("ReconfigureReadV2", "ASMI not ready for new command.", 99);
    if (WriteCard(ConfigHandle, kFlashAddress, address) != 0)
        return Fail("ReconfigureReadV2", "Couldn't write recon address.", 99);
    if (WriteCard(ConfigHandle, kFlashControl, 1) != 0)
        return Fail("ReconfigureReadV2", "Couldn't write recon read command.", 99);
    if (ReadCard(ConfigHandle, kFlashReadData, value) != 0)
        return Fail("ReconfigureReadV2", "Couldn't read recon value.", 99);
    return 0;
}

tvErrorValue CardBaseUSB::ReconfigureReadV3(uint32_t offset, uint8_t* block64, uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    uint32_t packed = 0;
    if (PackedFirmwareVersion(packed) != 0 || packed <= kFirmwareForReadV3) {
        tv::TraceError(Tracer, "[CardBaseUSB::ReconfigureReadV3] Firmware ver: %u. Ver allowed: %u", packed,
                       kFirmwareForReadV3);
        return Error(127);
    }
    uint32_t address = 0;
    if (const tvErrorValue e = FlashAddress("ReconfigureReadV3", 1, image, offset, kFlashBlockBytes, address); e != 0)
        return e;
    if (block64 == nullptr)
        return Fail("ReconfigureReadV3", "Null pointer.", 102);
    if (!FlashReady())
        return Fail("ReconfigureReadV3", "ASMI not ready for new command.", 99);
    if (WriteCard(ConfigHandle, kFlashAddress, address) != 0)
        return Fail("ReconfigureReadV3", "Couldn't write recon address.", 99);
    if (WriteCard(ConfigHandle, kFlashControl, kFlashReadBlockCommand) != 0)
        return Fail("ReconfigureReadV3", "Couldn't write recon read command.", 99);
    if (tvUSBIoReadBlock(ConfigHandle, kFlashReadBlock, block64, kFlashBlockBytes, 1, 0, 0) != 0)
        return Fail("ReconfigureReadV3", "Couldn't read recon value.", 99);
    return 0;
}

// Programs one block. Nothing is erased here, so ReconfigureStartV2 has to have cleared the slot
// beforehand: flash cells must be erased before they can be written again.
tvErrorValue CardBaseUSB::ReconfigureWriteV2(uint32_t offset, const uint8_t* block64, uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    uint32_t address = 0;
    if (const tvErrorValue e = FlashAddress("ReconfigureWriteV2", 1, image, offset, kFlashBlockBytes, address); e != 0)
        return e;
    if (block64 == nullptr)
        return Error(102);
    if (!FlashReady())
        return Fail("ReconfigureWriteV2", "ASMI not ready for new command.", 99);
    // The data is placed in the card's block window before the address and the command, since the
    // command starts programming with whatever the window holds.
    if (tvUSBIoWriteBlock(ConfigHandle, kFlashWriteBlock, block64, kFlashBlockBytes, 1, 0, 0) != 0)
        return Fail("ReconfigureWriteV2", "Couldn't write data block.", 99);
    if (WriteCard(ConfigHandle, kFlashAddress, address) != 0)
        return Fail("ReconfigureWriteV2", "Couldn't write address for data block.", 99);
    // Success means the card took the command, not that the block is already programmed; the next
    // flash call waits for that in FlashReady.
    if (WriteCard(ConfigHandle, kFlashControl, kFlashWriteBlockCommand) != 0)
        return Fail("ReconfigureWriteV2", "Couldn't write recon write block command.", 99);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Raw memory access

tvErrorValue CardBaseUSB::MemoryAccess(const MemoryAccessRecord& access, void*, const void* writeData, void* readBuffer)
{
    if ((OpenFlags & (kOpenMemory | kOpenFlashAndMemory)) == 0)
        return Error(99);
    if (access.width != 4)
        return Error(106);
    if (access.area > 5 || (access.direction != 1 && access.direction != 2))
        return Error(102);
    if (access.offset % 4 != 0 || access.length % 4 != 0)
        return Error(102);
    const bool read = access.direction == 1;
    // Only the buffer for the chosen direction is required, the other may be null. It is required
    // even for length 0, which then moves nothing and returns 0.
    if ((read ? readBuffer : writeData) == nullptr)
        return Error(102);
    // The area number becomes a single bit: area 3 gives 8. The register block transfers in this
    // class pass 1, which is area 0.
    const uint32_t space = 1u << access.area;
    for (uint64_t done = 0; done < access.length;) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(kMemoryChunkBytes, access.length - done));
        const uint64_t offset = uint64_t(access.offset) + done;
        // The sum is 64-bit, so an access running past the 32-bit address range stops here and
        // does not wrap round to address 0.
        if (offset > UINT32_MAX)
            return Error(99);
        const tvErrorValue e = read
                                 ? tvUSBIoReadBlock(ConfigHandle, uint32_t(offset),
                                                    static_cast<uint8_t*>(readBuffer) + done, chunk, space, 0, 0)
                                 : tvUSBIoWriteBlock(ConfigHandle, uint32_t(offset),
                                                     static_cast<const uint8_t*>(writeData) + done, chunk, space, 0, 0);
        // Chunks already moved are not undone: after an error the read buffer or the card's memory
        // may be partly written.
        if (e != 0)
            return Error(99);
        done += chunk;
    }
    return 0;
}

} // namespace tvb
