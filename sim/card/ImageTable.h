#pragma once

#include "protocol/FirmwareImageWords.h"
#include "sim/card/Flash.h"

#include <cstdint>
#include <optional>

namespace sim {

// Where the firmware image slots lie in a card's flash.
struct SlotLayout {
    uint32_t firstSlotBase = 0x20000;
    uint32_t slotBytes = 0x380000;
    uint32_t slots = 9; // 0 = none: the card has no image table

    uint32_t base(uint32_t slot) const { return firstSlotBase + slot * slotBytes; }
};

// Card registers of the firmware image table. What 0xA00 and 0xA10 report differs by family
// (ImageTable::Reports): the USB card's firmware reports the image it runs, the PMC II card's the
// selection it starts from at the next power-up.
namespace ImageReg {
enum Register : uint32_t {
    Mode = 0xA00,     // bit 0: USB: an application image (slot > 0) runs; PMC II: a user slot is selected
    Select = 0xA0C,   // bits 0-7: slot to start at the next power cycle
    Current = 0xA10,  // bits 0-7: USB: the slot running; PMC II: the slot selected
    Latch = 0xA14,    // bit 0: take a snapshot of the table
    TypeBase = 0xAE0, // + 32 n
    VersionBase = 0xAF8,
};
inline constexpr uint32_t kStride = 32;
inline constexpr uint32_t kFirst = 0xA00, kLast = 0xBFC;
} // namespace ImageReg

// Each slot starts with two words that describe its image (protocol/FirmwareImageWords.h): the
// type word and the version word. They are the image's own first bytes; an erased slot reads all
// ones.
inline constexpr uint32_t kImageTypeOffset = tv::image::kTypeWordOffset;
inline constexpr uint32_t kImageVersionOffset = tv::image::kVersionWordOffset;

// The type word of an image built for a card variant, which the card library and the driver hand
// on as the slot's controller counts (0x42 on a PMC II card with two FlexRay and four CAN
// controllers).
constexpr uint32_t imageTypeWord(uint32_t flexray, uint32_t can)
{
    return tv::image::typeWord(flexray, can);
}
// The card takes this long for a snapshot of the table once its latch bit is set.
inline constexpr uint64_t kImageLatchNs = 1'000;

// The image table of a card: what runs, what starts next, and each slot's type and version as
// the card reads them from the flash when the table is latched.
class ImageTable {
public:
    // What the snapshot's slot and flag (0xA10, 0xA00 bit 0) stand for.
    enum class Reports {
        // The image running and whether it is an application image: the USB card ("current image",
        // "firmware mode": 1 = application firmware running). A selection shows once it runs.
        RunningSlot,
        // The slot selected to start from and the selection flag (slot above 0): the PMC II card,
        // whose driver reads them as the slot the card starts from. A selection shows at the next
        // latch, before it runs.
        SelectedSlot,
    };

    ImageTable(const Flash& flash, SlotLayout layout, uint32_t runningSlot, uint32_t selectedSlot,
               Reports reports = Reports::RunningSlot);
    // With a scheduler, a read of the snapshot before it settled is listed as a violation.
    void setTiming(const Scheduler* scheduler, Violations* violations)
    {
        scheduler_ = scheduler;
        violations_ = violations;
    }

    static bool isRegister(uint32_t offset) { return offset >= ImageReg::kFirst && offset <= ImageReg::kLast; }
    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);

    uint32_t runningSlot() const { return running_; }
    uint32_t selectedSlot() const { return selected_; }
    uint32_t typeWord(uint32_t slot) const;
    uint32_t versionWord(uint32_t slot) const;
    // Whether the slot starts with an image's header: its type and version word both written. An
    // erased slot, or one whose write ended before its header, holds none.
    bool holdsImage(uint32_t slot) const;
    const SlotLayout& layout() const { return layout_; }

private:
    void latch();
    void checkSettled(uint32_t offset) const;

    const Flash& flash_;
    const Scheduler* scheduler_ = nullptr;
    Violations* violations_ = nullptr;
    uint64_t settledAt_ = 0;
    SlotLayout layout_;
    uint32_t running_;
    uint32_t selected_;
    Reports reports_;
    struct Snapshot {
        uint32_t current = 0, mode = 0;
        uint32_t type[16]{}, version[16]{};
    } snapshot_;
};

} // namespace sim
