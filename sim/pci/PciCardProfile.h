#pragma once

#include "protocol/CardModels.h"
#include "sim/card/HardwareDescription.h"

#include <array>
#include <cstdint>
#include <string>

namespace sim::pci {

// One PCI-family card model as the host sees it: the card model's description (ids, versions,
// controllers, serial number, flash and traffic) plus what only the PCI side adds, the sizes of
// its memory windows.
struct PciCardProfile {
    std::string name;
    sim::CardDescription description;
    std::array<uint32_t, 4> barSizes{}; // bytes; 0 = window absent

    uint16_t cardType() const { return static_cast<uint16_t>(description.type); }
    uint16_t vendorId() const { return static_cast<uint16_t>(description.vendorId); }
    uint32_t firmwareVersion() const { return description.firmwareVersion; }
    uint64_t serialNumber() const { return description.serialNumber(); }
    uint32_t flexRayCount() const { return description.flexray; }
    uint32_t canCount() const { return description.can; }
    // Cardbus models route their interrupt through a bridge with its own enable and acknowledge.
    bool cardbus() const { return tv::card::isCardbus(cardType()); }
    // Where CAN controller blocks start in the controller window.
    uint32_t canBaseOffset() const
    {
        return firmwareVersion() >= tv::firmware::kWideWindows ? flexRayCount() * 0x4000u : 0;
    }
};

inline constexpr uint32_t kCurrentFirmware = 0x00060310;
static_assert(kCurrentFirmware >= tv::firmware::kInterfaceVersion2, "simulated cards have every generation");

PciCardProfile vorudarIIProfile(uint64_t serial = 310001);
PciCardProfile vorudarIISEProfile(uint64_t serial = 310002);
PciCardProfile pmcProfile(uint64_t serial = 310003);
PciCardProfile pmcIIProfile(uint64_t serial = 310004, uint8_t flexRay = 2, uint8_t can = 4);
// A Vorudar II with firmware from before the current register layout (small windows, counts in
// register 0x38, flash through the first interface only): the firmware-update paths start here.
PciCardProfile oldFirmwareProfile(uint64_t serial = 310005);

// The windows a card of this description decodes, by type and firmware generation.
std::array<uint32_t, 4> windowSizes(const sim::CardDescription& description);
// A profile for a PCI-family card of a hardware description; false for another family or type.
bool profileFor(const sim::CardDescription& description, PciCardProfile& out);

} // namespace sim::pci
