/*
 * Serves a card's image slot registers from a snapshot, so later flash writes and selections show
 * there only after the next latch. Construction takes the first snapshot, and writing the latch
 * register with bit 0 set takes another. The select register bypasses the snapshot and returns the
 * stored selection at once. A table with no slots reads 0 and ignores writes.
 */
#include "sim/card/ImageTable.h"

#include <algorithm>

namespace sim {

using namespace ImageReg;

ImageTable::ImageTable(const Flash& flash, SlotLayout layout, uint32_t runningSlot, uint32_t selectedSlot,
                       Reports reports)
    : flash_(flash), layout_(layout), running_(runningSlot), selected_(selectedSlot), reports_(reports)
{
    layout_.slots = std::min<uint32_t>(layout_.slots, 9); // 0xAE0 + 32 n stays inside the table for n <= 8
    // Needs the clamped slot count, since latch() indexes the snapshot arrays by slot. No
    // scheduler is attached yet, so settledAt_ becomes 0 and this first snapshot counts as
    // settled.
    latch();
}

uint32_t ImageTable::typeWord(uint32_t slot) const
{
    // A slot out of range reads like an erased one, so holdsImage() is false for it without a
    // check of its own.
    return slot < layout_.slots ? flash_.readWord(layout_.base(slot) + kImageTypeOffset) : 0xFFFFFFFF;
}

uint32_t ImageTable::versionWord(uint32_t slot) const
{
    return slot < layout_.slots ? flash_.readWord(layout_.base(slot) + kImageVersionOffset) : 0xFFFFFFFF;
}

bool ImageTable::holdsImage(uint32_t slot) const
{
    return typeWord(slot) != 0xFFFFFFFF && versionWord(slot) != 0xFFFFFFFF;
}

void ImageTable::latch()
{
    settledAt_ = scheduler_ ? scheduler_->now() + kImageLatchNs : 0;
    snapshot_.current = reports_ == Reports::SelectedSlot ? selected_ : running_;
    snapshot_.mode = snapshot_.current != 0 ? 1 : 0;
    for (uint32_t slot = 0; slot < layout_.slots; ++slot) {
        snapshot_.type[slot] = typeWord(slot);
        snapshot_.version[slot] = versionWord(slot);
    }
}

void ImageTable::checkSettled(uint32_t offset) const
{
    // Only reports: read() still returns the new snapshot's value. After a latch at 5,000 ns,
    // reads before 6,000 ns are listed.
    if (scheduler_ && violations_ && scheduler_->now() < settledAt_)
        violations_->report(scheduler_->now(), "image table: " + hexWord(offset) + " read before its snapshot settled");
}

uint32_t ImageTable::read(uint32_t offset) const
{
    if (layout_.slots == 0)
        return 0;
    if (offset != Select)
        checkSettled(offset);
    switch (offset) {
    case Mode:
        return snapshot_.mode;
    case Select:
        return selected_;
    case Current:
        return snapshot_.current;
    default:
        break;
    }
    // Type and version words interleave: slot 1 has its type at 0xB00 and its version at 0xB18.
    // The bases lie 24 bytes apart, less than the stride, so no offset matches both tests.
    if (offset >= TypeBase && (offset - TypeBase) % kStride == 0 && (offset - TypeBase) / kStride < layout_.slots)
        return snapshot_.type[(offset - TypeBase) / kStride];
    if (offset >= VersionBase && (offset - VersionBase) % kStride == 0
        && (offset - VersionBase) / kStride < layout_.slots)
        return snapshot_.version[(offset - VersionBase) / kStride];
    return 0;
}

void ImageTable::write(uint32_t offset, uint32_t value)
{
    if (layout_.slots == 0)
        return;
    if (offset == Select) {
        // Higher bits are dropped before the range check, so 0x103 selects slot 3; a slot out of
        // range leaves the selection as it was.
        const uint32_t slot = value & 0xFF;
        if (slot < layout_.slots)
            selected_ = slot; // takes effect at the next power cycle
    } else if (offset == Latch && (value & 1)) {
        latch();
    }
}

} // namespace sim
