/*
 * Collects the USB card's register offsets, bit masks and limits as compile-time constants, with
 * thin inline helpers that turn them into driver transfers. Single registers go through ReadCard
 * and WriteCard, SetCardBits combines the two, and WriteCounter sends a 64-bit value as one block.
 * The helpers keep no state, take the handle from the caller and return the transfer's
 * tvErrorValue, where 0 is success. Pack, CountsOf and HandleNumber only convert values and never
 * touch the card.
 */
#pragma once

// What the parts of the USB card (CardBaseUSB.cpp, CardBaseUSBOperations.cpp, CardBaseUSBFlash.cpp)
// share: the card's registers in its two windows, the limits of its firmware and flash, and the
// register accesses they go through. Not for use outside the card class.

#include "cardapi/cards/CardBaseUSB.h"
#include "cardapi/cards/tvUSBIo.h"
#include "cardapi/core/Error.h"
#include "cardapi/core/SystemSupport.h"
#include "platform/PerformanceCounter.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tvb::usbcard {

using tv::ftd::Entry;

// Card registers (space 1).
constexpr uint32_t kFirmwareVersion = 0x004;
constexpr uint32_t kHardwareVersion = 0x008;
constexpr uint32_t kSerialNumber = 0x018;
constexpr uint32_t kUserCardId = 0x020;
constexpr uint32_t kFeatures = 0x054;
constexpr uint32_t kCounts = 0x058;
constexpr uint32_t kCardControl = 0x100; // GIDX
constexpr uint32_t kHostCounter = 0x120;
constexpr uint32_t kTimeStamp = 0x140;
constexpr uint32_t kResets = 0x144;
constexpr uint32_t kTrigger0 = 0x148;
constexpr uint32_t kTrigger1 = 0x14C;
constexpr uint32_t kNotification = 0x170;
constexpr uint32_t kAsyncMode = 0x0D4;
constexpr uint32_t kHighResTimeStamp = 0x700;
constexpr uint32_t kTimeStampSource = 0x710;
constexpr uint32_t kFlashAddress = 0x900;
constexpr uint32_t kFlashControl = 0x908;
constexpr uint32_t kFlashReadData = 0x90C;
constexpr uint32_t kFlashWriteBlock = 0x910;
constexpr uint32_t kFlashReadBlock = 0x950;
constexpr uint32_t kFirmwareMode = 0xA00;
constexpr uint32_t kImageToStart = 0xA0C;
constexpr uint32_t kCurrentImage = 0xA10;
constexpr uint32_t kImageTableSelect = 0xA14;
constexpr uint32_t kImageType = 0xAE0;
constexpr uint32_t kImageVersion = 0xAF8;

constexpr uint32_t kGidxContinue = 0x80000000;
constexpr uint32_t kGidxFirmwareReset = 0x40000000;
constexpr uint32_t kGidxStart = 0x08000000;
constexpr uint32_t kTriggerSoftwarePulse = 0x08;
constexpr uint32_t kTriggerSoftwareTimer = 0x10;

// Controller window (space 2): E-Ray (kind 0) and D_CAN (kind 1) registers, and the card's tables.
constexpr uint32_t kKindFlexRay = 0;
constexpr uint32_t kKindCan = 1;
constexpr uint32_t kSucc1 = 0x80;
constexpr uint32_t kCcsv = 0x100;
constexpr uint32_t kFilterId = 0x780;
constexpr uint32_t kFilterChannels = 0x784;
constexpr uint32_t kTransmitId = 0x788;
constexpr uint32_t kTransmitChannels = 0x78C;
constexpr uint32_t kCanCfr = 0x18;
constexpr uint32_t kCanTxFifo = 0x820;

constexpr uint32_t kChiConfig = 1;
constexpr uint32_t kChiFreeze = 7;
constexpr uint32_t kChiClearRams = 12;
constexpr uint32_t kPocHalt = 4;
constexpr uint32_t kPocDefaultConfig = 0;
constexpr uint32_t kSucc1Busy = 0x80;
constexpr uint32_t kCfrRamInit = 0x08;

// In the packed form with the major part in the top byte, 0x06030010 reads 6.3.0.16. With that
// order a plain integer comparison also orders two versions.
constexpr uint32_t kFirmwareFor64Bit = 0x06030010;
constexpr uint32_t kFirmwareForReadV3 = 0x06010002;
constexpr uint32_t kFirmwareWithTxFifo = 0x00060201;
constexpr uint32_t kVersionForCheck = 0x06010001;
constexpr uint32_t kBusDriverForCheck = 0x02041000;

constexpr uint32_t kFlashSlotStart = 0x20000;
constexpr uint32_t kFlashSlotBytes = 0x280000;
// Equals the slot start plus exactly three slots: 0x20000 + 3 * 0x280000 = 0x7A0000. Changing the
// slot size or start means changing this value too.
constexpr uint32_t kFlashLimit = 0x7A0000;
constexpr uint32_t kFlashSectorBytes = 0x20000;
// 0x280000 / 0x20000 gives 20 sectors with no remainder; a slot size that is not a multiple of the
// sector size would be rounded down here.
constexpr uint32_t kFlashSectorsPerSlot = kFlashSlotBytes / kFlashSectorBytes;
// Covers the low three bits, kFlashErase (0x4) among them, so a control word with the erase bit
// still set is non-zero under this mask.
constexpr uint32_t kFlashBusy = 0x7;
constexpr uint32_t kFlashErase = 0x4;
constexpr uint32_t kFlashInterfaceReset = 0x8000;
constexpr uint32_t kFlashReadBlockCommand = 0xF0000001;
constexpr uint32_t kFlashWriteBlockCommand = 0xF0000002;
constexpr uint32_t kFlashBlockBytes = 64;

// 3968 bytes are 992 dwords, so stepping by this size keeps a dword-aligned offset aligned.
constexpr uint32_t kMemoryChunkBytes = 3968;

inline tvErrorValue Error(int32_t code)
{
    return tv::MakeError(code);
}

inline uint32_t Pack(const std::array<uint32_t, 4>& parts)
{
    return PackVersion(parts[0], parts[1], parts[2], parts[3]);
}

// Lets the plain version arrays of records use the same packing; the array reference makes any
// length other than four a compile error.
inline uint32_t Pack(const uint32_t (&parts)[4])
{
    return Pack(std::array<uint32_t, 4>{parts[0], parts[1], parts[2], parts[3]});
}

// What the controller count register (0x058) tells: FlexRay controllers in bits 0-3, of which a
// USB card offers at most one, CAN controllers in bits 4-7, at most three; self-synchronisation
// with exactly one FlexRay controller.
struct ControllerCounts {
    uint8_t flexRay, can, selfSync;
};

// Self-synchronisation is judged on the raw count, before clamping. For example 0x21 gives one
// FlexRay, two CAN and selfSync 1, while 0x52 gives one FlexRay (clamped from 2), three CAN
// (clamped from 5) and selfSync 0.
inline ControllerCounts CountsOf(uint32_t word)
{
    const uint32_t flexRay = word & 0xF;
    return {uint8_t(std::min<uint32_t>(flexRay, 1)), uint8_t(std::min<uint32_t>((word >> 4) & 0xF, 3)),
            uint8_t(flexRay == 1 ? 1 : 0)};
}

// On a 64-bit build only the low 32 bits survive, so the result cannot be cast back to a handle.
inline uint32_t HandleNumber(tv::ftd::Handle handle)
{
    return uint32_t(reinterpret_cast<uintptr_t>(handle));
}

// Space 1 accesses.
inline tvErrorValue ReadCard(tv::ftd::Handle h, uint32_t offset, uint32_t* value)
{
    return tvUSBIoRead(h, offset, value, 1, 0, 0);
}
inline tvErrorValue WriteCard(tv::ftd::Handle h, uint32_t offset, uint32_t value)
{
    return tvUSBIoWriteDwordBar0(h, offset, value);
}
// Keeps the bits outside the mask by reading first: 0x11 with mask 0x10 and on false becomes 0x01.
// A failed read returns before the write, so the zero start value never reaches the register. Read
// and write are separate transfers, so a change made to the register between them is overwritten.
inline tvErrorValue SetCardBits(tv::ftd::Handle h, uint32_t offset, uint32_t mask, bool on)
{
    uint32_t value = 0;
    if (const tvErrorValue e = ReadCard(h, offset, &value); e != 0)
        return e;
    return WriteCard(h, offset, on ? value | mask : value & ~mask);
}
// Samples the counter once and sends both halves in one 8-byte block, low word first, so they
// belong to the same moment: 0x100000002 goes out as {2, 1}.
inline tvErrorValue WriteCounter(tv::ftd::Handle h)
{
    const uint64_t counter = platform::performanceCounter();
    const uint32_t words[2] = {uint32_t(counter), uint32_t(counter >> 32)};
    return tvUSBIoWriteBlock(h, kHostCounter, words, sizeof words, 1, 0, 0);
}

} // namespace tvb::usbcard
