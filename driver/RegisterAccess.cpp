/*
 * Gives the driver access to the card's registers, both through the mapped windows and through PCI
 * configuration space. A window access turns controller kind and index into a block offset, checks
 * the sum against the window, and then reads directly or writes through tvdSynchronize, which
 * keeps writes apart from the interrupt routine. An access that fails the check is not reported: a
 * read gives all ones and a write is dropped. The configuration functions go through the bus
 * interface instead and report failure as a status. The field functions build on these and use the
 * mask alone to place a value in its word.
 */
#include "driver/Driver.h"

#include "driver/kernel/RegisterSpace.h"

#include <atomic>

namespace {

constexpr tvk::Status kStatusDataError = tvk::statusFrom(0xC000003E);
constexpr uint64_t kNoAddress = UINT64_MAX;

// Size of a mapped window; 0 when the region is not mapped, or the card is not there for the
// driver any more (gone, or its windows kept only for a command that outlasted a stop).
uint64_t mappedSize(const TVD_DEVICE_EXTENSION* ext, uint32_t region)
{
    // The region test comes first because it guards the index into Bar.
    if (region > 3 || ext->Bar[region].pVirtual == nullptr || !ext->bHardwarePresent.load())
        return 0;
    return ext->Bar[region].ullSize;
}

// Byte offset of a controller block inside region 1, or kNoAddress for an unknown kind.
uint64_t blockOffset(const TVD_DEVICE_EXTENSION* ext, uint32_t region, uint32_t kind, uint32_t index)
{
    // Only region 1 is divided into controller blocks; elsewhere kind and index are ignored and
    // the register offset counts from the window's start.
    if (region != TVD_REGION_CONTROLLER)
        return 0;
    if (kind == TVD_CC_FLEXRAY)
        return uint64_t(index) * kFrCcBlockSize;
    if (kind == TVD_CC_CAN)
        return uint64_t(ext->ulCanBaseOffset) + uint64_t(index) * kCanCcBlockSize;
    return kNoAddress;
}

// The address of a 32-bit register when it lies inside `limit` (and the mapping), else nullptr.
// 64-bit arithmetic: offsets near 4 GB must not wrap back into the window.
volatile void* registerAddress(TVD_DEVICE_EXTENSION* ext, uint32_t region, uint64_t offset, uint64_t limit)
{
    const uint64_t size = std::min(mappedSize(ext, region), limit);
    // The size test must precede the subtraction, which would wrap for an unmapped window of size
    // 0. With a window of 0x1000 bytes the last accepted offset is 0xFFC.
    if (offset == kNoAddress || size < 4 || offset > size - 4)
        return nullptr;
    return static_cast<uint8_t*>(ext->Bar[region].pVirtual) + offset;
}

struct WordWrite {
    volatile void* address;
    uint32_t value;
};

struct BlockWrite {
    volatile void* address;
    const uint32_t* words;
    size_t count;
};

void tvdSyncWriteWord(void* context)
{
    auto* w = static_cast<WordWrite*>(context);
    tvk::writeRegisterUlong(w->address, w->value);
}

void tvdSyncCopyWords(void* context)
{
    auto* b = static_cast<BlockWrite*>(context);
    tvk::writeRegisterBufferUlong(b->address, b->words, b->count);
}

void writeSynchronised(TVD_DEVICE_EXTENSION* ext, volatile void* address, uint32_t value)
{
    // Lives in this stack frame, so the callback must be finished with it when tvdSynchronize
    // returns.
    WordWrite w{address, value};
    tvdSynchronize(ext, tvdSyncWriteWord, &w);
}

// Succeeds only when the bus hands over all four bytes. It does not depend on a mapped window or
// on bHardwarePresent.
bool readConfigDword(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t& value)
{
    const tvk::BusInterface& bus = ext->BusInterface;
    if (bus.getBusData == nullptr)
        return false;
    return bus.getBusData(bus.context, tvk::kPciConfigurationSpace, &value, offset, 4) == 4;
}

} // namespace

void tvdSynchronize(TVD_DEVICE_EXTENSION* ext, void (*f)(void*), void* context)
{
    // Loaded once, so the null test and the call work on the same pointer even if the field
    // changes meanwhile.
    tvk::Interrupt* irq = std::atomic_ref(ext->pInterruptObject).load();
    // The interrupt routine itself already holds the interrupt lock.
    if (irq != nullptr && !irq->lockHeldByCurrentThread())
        irq->synchronize([&] { f(context); });
    else
        f(context);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

uint32_t tvdLowestSetBit(uint32_t mask)
{
    // The builtin is undefined for 0. The result 32 tells callers that there is no field, and they
    // must not shift by it.
    return mask == 0 ? 32u : uint32_t(__builtin_ctz(mask));
}

// Replaces the bits from the mask's lowest to its highest set bit, so a mask has to be one
// unbroken run. Value bits beyond the field's width are cut off. Old word 0xFFFF, value 0x15 and
// mask 0xF0 give lo 4, hi 7 and m 0xF, hence 0x50 | 0xFF0F = 0xFF5F.
uint32_t tvdInsertFieldValue(uint32_t oldWord, uint32_t value, uint32_t mask)
{
    if (mask == 0)
        return oldWord;
    const uint32_t lo = tvdLowestSetBit(mask);
    const uint32_t hi = 31u - uint32_t(__builtin_clz(mask));
    // A full 32-bit field is handled apart because shifting 1u by 32 is undefined.
    if (hi == lo + 31)
        return value;
    const uint32_t width = hi - lo + 1;
    const uint32_t m = (1u << width) - 1u;
    return ((value & m) << lo) | (oldWord & ~(m << lo));
}

uint32_t tvdReadRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t region, uint32_t kind, uint32_t index)
{
    const uint64_t block = blockOffset(ext, region, kind, index);
    // Tested before the offset is added: kNoAddress + 4 would wrap to 3 and look like a valid
    // position.
    if (block == kNoAddress)
        return 0xFFFFFFFF;
    volatile void* address = registerAddress(ext, region, block + offset, UINT64_MAX);
    return address ? tvk::readRegisterUlong(address) : 0xFFFFFFFF;
}

void tvdWriteRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value, uint32_t region, uint32_t kind,
                      uint32_t index)
{
    const uint64_t block = blockOffset(ext, region, kind, index);
    if (block == kNoAddress)
        return;
    if (volatile void* address = registerAddress(ext, region, block + offset, UINT64_MAX))
        writeSynchronised(ext, address, value);
}

void tvdWriteCardRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value)
{
    // The limit here is ulCardRegWindow as well as the mapping, whichever is smaller;
    // tvdWriteRegister is held to the mapping alone.
    if (volatile void* address = registerAddress(ext, TVD_REGION_CARD, offset, ext->ulCardRegWindow))
        writeSynchronised(ext, address, value);
}

void tvdWriteCcRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value, uint32_t kind, uint32_t index)
{
    const uint64_t block = blockOffset(ext, TVD_REGION_CONTROLLER, kind, index);
    if (block == kNoAddress)
        return;
    if (volatile void* address = registerAddress(ext, TVD_REGION_CONTROLLER, block + offset, ext->ulCcWindow))
        writeSynchronised(ext, address, value);
}

void tvdWriteRegisterBlock(TVD_DEVICE_EXTENSION* ext, uint32_t offset, const uint32_t* words, uint32_t byteCount,
                           uint32_t region, uint32_t frIndex)
{
    const uint64_t block = blockOffset(ext, region, TVD_CC_FLEXRAY, frIndex);
    const uint64_t size = mappedSize(ext, region);
    const uint64_t start = block + offset;
    // A block that does not fit is dropped whole, never written in part. Checking byteCount
    // against size first keeps the subtraction from wrapping.
    if (byteCount < 4 || byteCount > size || start > size - byteCount)
        return;
    // A byte count that is not a multiple of 4 is rounded down: 10 bytes write two words.
    BlockWrite b{static_cast<uint8_t*>(ext->Bar[region].pVirtual) + start, words, byteCount / 4};
    tvdSynchronize(ext, tvdSyncCopyWords, &b);
}

// A failed read is not told apart here: the all-ones word passes through the mask, so mask 0xF0
// yields 0xF and a one-bit flag reads as 1.
uint32_t tvdReadField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, uint32_t kind, uint32_t index)
{
    const uint32_t word = tvdReadRegister(ext, field.offset, field.region, kind, index);
    const uint32_t shift = tvdLowestSetBit(field.mask);
    return shift == 32 ? 0 : (word & field.mask) >> shift;
}

// Writes without reading first, so every bit outside the field becomes 0. Use tvdUpdateField where
// the neighbouring bits must survive.
void tvdWriteField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, uint32_t value)
{
    tvdWriteRegister(ext, field.offset, tvdInsertFieldValue(0, value, field.mask), field.region, TVD_CC_NONE, 0);
}

void tvdUpdateField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, uint32_t value, uint32_t kind,
                    uint32_t index)
{
    const uint32_t old = tvdReadRegister(ext, field.offset, field.region, kind, index);
    tvdWriteRegister(ext, field.offset, tvdInsertFieldValue(old, value, field.mask), field.region, kind, index);
}

uint32_t tvdReadCcField(TVD_DEVICE_EXTENSION* ext, const TVD_CC_FIELD& field, uint32_t frIndex)
{
    const uint32_t word = tvdReadRegister(ext, field.offset, TVD_REGION_CONTROLLER, TVD_CC_FLEXRAY, frIndex);
    // Passed on unshifted so that the caller can recognise a failed read, which a narrower field's
    // value could never equal.
    if (word == 0xFFFFFFFF)
        return word;
    const uint32_t shift = tvdLowestSetBit(field.mask);
    return shift == 32 ? 0 : (word & field.mask) >> shift;
}

void tvdUpdateCcField(TVD_DEVICE_EXTENSION* ext, const TVD_CC_FIELD& field, uint32_t value, uint32_t frIndex)
{
    const uint32_t old = tvdReadRegister(ext, field.offset, TVD_REGION_CONTROLLER, TVD_CC_FLEXRAY, frIndex);
    tvdWriteRegister(ext, field.offset, tvdInsertFieldValue(old, value, field.mask), TVD_REGION_CONTROLLER,
                     TVD_CC_FLEXRAY, frIndex);
}

// Returns 0 on failure, which a field may also hold, so a caller that must know the difference has
// to pass status.
uint32_t tvdReadConfigField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, tvk::Status* status)
{
    uint32_t word = 0;
    if (!readConfigDword(ext, field.offset, word)) {
        if (status)
            *status = kStatusDataError;
        return 0;
    }
    if (status)
        *status = tvk::Status::Success;
    const uint32_t shift = tvdLowestSetBit(field.mask);
    return shift == 32 ? 0 : (word & field.mask) >> shift;
}

// As with tvdWriteField, the rest of the configuration word is written as 0.
tvk::Status tvdWriteConfigField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, uint32_t value)
{
    return tvdWriteConfigRegister(ext, field.offset, tvdInsertFieldValue(0, value, field.mask));
}

tvk::Status tvdWriteConfigRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value)
{
    const tvk::BusInterface& bus = ext->BusInterface;
    if (bus.setBusData == nullptr || bus.setBusData(bus.context, tvk::kPciConfigurationSpace, &value, offset, 4) != 4)
        return kStatusDataError;
    return tvk::Status::Success;
}
