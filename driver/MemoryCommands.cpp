// Raw access to the card's memory windows and the DMA common buffer: lengths judged when the
// request arrives, the access itself in the start-I/O routine, in blocks or element by element
// with a stride and a delay between elements.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"

#include "driver/kernel/Pool.h"
#include "driver/kernel/RegisterSpace.h"
#include "driver/kernel/Runtime.h"
#include "protocol/TVK310Protocol.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

using tvk::Status;

enum Width : uint32_t { kBlock = 0, kByte = 1, kHalfWord = 2, kWord = 4 };
enum Direction : uint32_t { kRead = 1, kWrite = 2 };
constexpr uint32_t kCommonBufferArea = 5;
constexpr uint32_t kCopyTag = tvk::poolTag("F003");
constexpr uint64_t kDelayUnitNs = 100;
// Register accesses address the window from its start: no controller block is added.
constexpr uint32_t kWholeWindow = TVD_CC_FLEXRAY;

// The highest offset a request may name in an area; 0 for an area the card does not offer (or a
// common buffer that does not exist).
uint64_t areaLimit(const TVD_DEVICE_EXTENSION* ext, uint32_t area)
{
    switch (area) {
    case 0:
        return 4095;
    case 1:
        return 0xFFFF;
    case 2:
        return 0xFFFFF;
    case kCommonBufferArea:
        return ext->ulCommonBufferSize;
    default:
        return 0;
    }
}

// The area's memory as it is now: a mapped window or the common buffer; size 0 when it is gone.
struct Area {
    uint8_t* base;
    uint64_t size;
    bool registers; // a card window, reached through register accesses
};

Area currentArea(const TVD_DEVICE_EXTENSION* ext, uint32_t area)
{
    if (area == kCommonBufferArea)
        return {static_cast<uint8_t*>(ext->CommonBufferArea.pVirtual),
                ext->CommonBufferArea.pVirtual ? ext->CommonBufferArea.ullSize : 0, false};
    if (area <= 2 && ext->Bar[area].pVirtual != nullptr && ext->bHardwarePresent.load())
        return {static_cast<uint8_t*>(ext->Bar[area].pVirtual), ext->Bar[area].ullSize, true};
    return {nullptr, 0, true};
}

// Every bound in 64 bits: 32-bit sums of these fields wrap.
bool rangeFits(const tvd::MemoryAccessHeader& h, uint64_t limit)
{
    return limit != 0 && h.stride != 0 && uint64_t(h.offset) + uint64_t(h.length) * h.stride <= limit + 1;
}

bool fits(uint64_t offset, uint64_t bytes, uint64_t size)
{
    return bytes <= size && offset <= size - bytes;
}

// Waits the delay between two elements; true when the command is to end.
bool delay(TVD_DEVICE_EXTENSION* ext, const tvd::MemoryAccessHeader& h)
{
    return h.delay != 0 && tvdCommandWait(ext, uint64_t(h.delay) * kDelayUnitNs);
}

Status readRange(TVD_DEVICE_EXTENSION* ext, const tvd::MemoryAccessHeader& h, uint8_t* out)
{
    const Area a = currentArea(ext, h.area);
    uint64_t offset = h.offset;
    switch (h.width) {
    case kBlock:
        if (!fits(offset, h.length, a.size))
            return Status::Success;
        if (a.registers) {
            for (uint32_t i = 0; i < h.length / 4; ++i) {
                const uint32_t word = tvk::readRegisterUlong(a.base + offset + 4 * i);
                std::memcpy(out + 4 * i, &word, 4);
            }
        } else {
            std::memcpy(out, a.base + offset, h.length / 4 * 4);
        }
        return Status::Success;
    case kByte:
    case kHalfWord: {
        const uint32_t size = h.width;
        for (uint32_t i = 0; i < h.length / size; ++i) {
            if (fits(offset, size, a.size)) {
                if (!a.registers)
                    std::memcpy(out + size * i, a.base + offset, size);
                else if (size == 1)
                    out[i] = tvk::readRegisterUchar(a.base + offset);
                else {
                    const uint16_t half = tvk::readRegisterUshort(a.base + offset);
                    std::memcpy(out + 2 * i, &half, 2);
                }
            }
            if (delay(ext, h))
                return Status::Cancelled;
            offset += h.stride;
        }
        return Status::Success;
    }
    case kWord:
        if (h.length % 4 != 0 || h.offset % 4 != 0)
            return tvdStatus(TVD_MSG_INVALID_PARAMETER);
        for (uint32_t i = 0; i < h.length / 4; ++i) {
            uint32_t word = 0xFFFFFFFF;
            if (!a.registers) {
                if (fits(offset, 4, a.size))
                    std::memcpy(&word, a.base + offset, 4);
            } else if (offset <= UINT32_MAX) {
                word = tvdReadRegister(ext, uint32_t(offset), h.area, kWholeWindow, 0);
            }
            std::memcpy(out + 4 * i, &word, 4);
            if (delay(ext, h))
                return Status::Cancelled;
            offset += uint64_t(h.stride) * 4;
        }
        return Status::Success;
    default:
        return Status::Success;
    }
}

Status writeRange(TVD_DEVICE_EXTENSION* ext, const tvd::MemoryAccessHeader& h, const uint8_t* data)
{
    const Area a = currentArea(ext, h.area);
    uint64_t offset = h.offset;
    switch (h.width) {
    case kBlock:
        if (!fits(offset, h.length, a.size))
            return Status::Success;
        if (a.registers) {
            std::vector<uint32_t> words(h.length / 4);
            std::memcpy(words.data(), data, words.size() * 4);
            tvdWriteRegisterBlock(ext, uint32_t(offset), words.data(), uint32_t(words.size() * 4), h.area, 0);
        } else {
            std::memcpy(a.base + offset, data, h.length / 4 * 4);
        }
        return Status::Success;
    case kByte:
    case kHalfWord:
        return tvdStatus(TVD_MSG_INVALID_PARAMETER);
    case kWord:
        if (h.length % 4 != 0 || h.offset % 4 != 0)
            return tvdStatus(TVD_MSG_INVALID_PARAMETER);
        for (uint32_t i = 0; i < h.length / 4; ++i) {
            uint32_t word;
            std::memcpy(&word, data + 4 * i, 4);
            if (!a.registers) {
                if (fits(offset, 4, a.size))
                    std::memcpy(a.base + offset, &word, 4);
            } else if (offset <= UINT32_MAX) {
                tvdWriteRegister(ext, uint32_t(offset), word, h.area, kWholeWindow, 0);
            }
            if (delay(ext, h))
                return Status::Cancelled;
            offset += uint64_t(h.stride) * 4;
        }
        return Status::Success;
    default:
        return Status::Success;
    }
}

} // namespace

Status tvdValidateMemoryAccess(TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp)
{
    if (irp.systemBuffer == nullptr || irp.inputLength < tvd::kMemoryAccessHeaderLength)
        return Status::InvalidParameter;
    tvd::MemoryAccessHeader h;
    std::memcpy(&h, irp.systemBuffer, sizeof h);
    const uint64_t length = h.length;
    if (irp.inputLength != tvd::kMemoryAccessHeaderLength + (h.direction == kWrite ? length : 0))
        return Status::InvalidParameter;
    if (h.direction == kRead && irp.outputLength < length)
        return Status::InvalidParameter;
    if (h.readBack && irp.outputLength < 2 * length)
        return Status::InvalidParameter;
    return rangeFits(h, areaLimit(ext, h.area)) ? Status::Success : Status::InvalidParameter;
}

TvdCommandResult tvdIoctlMemoryAccess(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto h = tvdRecord<tvd::MemoryAccessHeader>(irp);
    // The range again, against the area as it is now: the common buffer may have gone since the
    // request arrived, and an older card's window may be smaller than the limit.
    const uint64_t size = currentArea(ext, h.area).size;
    if (size == 0 || !rangeFits(h, std::min(areaLimit(ext, h.area), size - 1)))
        return tvdDone(Status::InvalidParameter);
    const bool write = h.direction == kWrite;
    // A write can aim the card's DMA anywhere or overwrite the ring: only the holder may.
    if (write && (std::atomic_ref<int32_t>(ext->lOpenCount).load() == 0 || tvdHandleOwnerId(irp) != ext->ulOwnerId))
        return tvdDone(tvdStatus(TVD_MSG_ACCESS_DENIED));

    auto* buffer = static_cast<uint8_t*>(irp.systemBuffer);
    const uint8_t* data = buffer + tvd::kMemoryAccessHeaderLength;
    void* copy = nullptr;
    if (write && h.readBack) {
        // The read-back is written over the buffer that holds the data.
        copy = tvk::allocatePool(std::max<uint32_t>(h.length, 1), kCopyTag);
        if (copy == nullptr)
            return tvdDone(Status::InsufficientResources);
        std::memcpy(copy, data, h.length);
        data = static_cast<const uint8_t*>(copy);
    }
    TvdCommandResult result{Status::Success, 0};
    if (h.readBack) {
        result.status = readRange(ext, h, buffer + h.length);
        result.bytes = 2 * h.length;
    }
    if (write && result.status != Status::Cancelled)
        result.status = writeRange(ext, h, data);
    if (h.direction == kRead && result.status != Status::Cancelled) {
        result.status = readRange(ext, h, buffer);
        if (result.bytes == 0)
            result.bytes = h.length;
    }
    if (copy != nullptr)
        tvk::freePool(copy);
    return result;
}
