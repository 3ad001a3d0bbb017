#pragma once

#include "sim/card/DCanController.h"
#include "sim/card/Flash.h"
#include "sim/card/FlexRayControllerBlock.h"
#include "sim/card/ImageTable.h"
#include "sim/pci/SimPciCard.h"

namespace sim::pci {

// The card model's blocks as the PCI card's windows reach them.

class FlexRayBlockPort final : public RegisterBlock {
public:
    explicit FlexRayBlockPort(sim::FlexRayControllerBlock& block) : block_(block) {}
    uint32_t read(uint32_t offset) override { return block_.read(offset); }
    void write(uint32_t offset, uint32_t value) override { block_.write(offset, value); }
    uint32_t peek(uint32_t offset) override;

private:
    sim::FlexRayControllerBlock& block_;
};

class DCanBlockPort final : public RegisterBlock {
public:
    explicit DCanBlockPort(sim::DCanController& controller) : controller_(controller) {}
    uint32_t read(uint32_t offset) override { return controller_.read(offset); }
    void write(uint32_t offset, uint32_t value) override { controller_.write(offset, value); }
    // D_CAN status reads clear event bits; the card never needs to look without reading.
    uint32_t peek(uint32_t) override { return 0; }

private:
    sim::DCanController& controller_;
};

// Both flash interfaces and, on cards that have one, the firmware image table.
class FlashPort final : public RegisterBlock {
public:
    FlashPort(sim::Flash& flash, sim::ImageTable* images) : flash_(flash), images_(images) {}
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    uint32_t peek(uint32_t offset) override { return read(offset); }

private:
    sim::Flash& flash_;
    sim::ImageTable* images_;
};

} // namespace sim::pci
