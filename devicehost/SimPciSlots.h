#pragma once

#include "driver/kernel/PciBus.h"
#include "sim/card/HardwareDescription.h"
#include "devicehost/SimPciDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace devicehost {

// The PCI-family cards of a hardware description, each a device on the kernel stand-in's PCI bus
// with its windows, interrupt line and DMA. USB cards of the description are left to their own
// transport. Make it before the bus it plugs into: the bus takes its devices off when it ends,
// which must happen while the devices still exist.
class SimPciSlots {
public:
    // error: why a card of the description cannot be a PCI card (unknown type), if one cannot.
    SimPciSlots(const sim::HardwareDescription& hardware, platform::Clock& clock, sim::pci::SimPciCard::Options options,
                std::string* error = nullptr);
    ~SimPciSlots();
    SimPciSlots(const SimPciSlots&) = delete;
    SimPciSlots& operator=(const SimPciSlots&) = delete;

    size_t count() const { return devices_.size(); }
    SimPciDevice& device(size_t card) { return *devices_.at(card); }

    // Plugs every card into the bus, in description order, with the function driver on top.
    // Returns the first failure; the cards after it are still plugged in.
    tvk::Status plugInto(tvk::PciBus& bus, tvk::DriverObject& driver);
    // The bus slot a card got; SIZE_MAX before plugInto.
    size_t busSlot(size_t card) const { return card < slots_.size() ? slots_[card] : SIZE_MAX; }
    // Pulls a card out of its slot (surprise removal).
    tvk::Status unplug(size_t card);

private:
    std::vector<std::unique_ptr<SimPciDevice>> devices_;
    std::vector<size_t> slots_;
    tvk::PciBus* bus_ = nullptr;
};

} // namespace devicehost
