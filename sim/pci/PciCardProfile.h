#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::pci {

// What distinguishes one PCI-family card model from another, as the host sees it: the PCI ids,
// the sizes of its memory windows and the read-only words of its card registers.
struct PciCardProfile {
    std::string name;
    uint16_t vendorId = 0x1B5A; // fixed test value; the host only reports it
    uint16_t cardType = 9;      // PCI device id
    std::array<uint32_t, 4> barSizes{}; // bytes; 0 = window absent
    uint32_t firmwareVersion = 0;
    uint32_t secondVersion = 0;
    uint32_t identification = 0; // register 0x00
    uint64_t serialNumber = 0;   // registers 0x18 (low) and 0x1C (high)
    uint32_t defaultUserCardId = 0;
    uint8_t flexRayCount = 1;
    uint8_t canCount = 0;
    uint8_t selfSyncCount = 0;
    uint32_t oldCounts = 0;     // register 0x38, firmware 0x40000 up to below 0x40201
    uint32_t counts = 0;        // register 0x40
    uint32_t counts2 = 0;       // register 0x58
    uint32_t features = 0;      // register 0x54, bits 28-31
    uint32_t features2 = 0;     // register 0x6C, bits 28-31
    uint32_t canPresentMask = 0; // register 0xD8

    // Cardbus models route their interrupt through a bridge with its own enable and acknowledge.
    bool cardbus() const { return cardType == 5 || cardType == 8; }
    // Where CAN controller blocks start in the controller window.
    uint32_t canBaseOffset() const { return firmwareVersion >= 0x50000 ? flexRayCount * 0x4000u : 0; }
};

// Count register value: FlexRay count in bits 0-3, CAN in 4-7, self-synchronisation in 8-11.
constexpr uint32_t packCounts(uint32_t flexRay, uint32_t can, uint32_t selfSync)
{
    return (flexRay & 0xF) | (can & 0xF) << 4 | (selfSync & 0xF) << 8;
}

inline constexpr uint32_t kCurrentFirmware = 0x00060310;

PciCardProfile vorudarIIProfile(uint64_t serial = 310001);
PciCardProfile vorudarIISEProfile(uint64_t serial = 310002);
PciCardProfile pmcProfile(uint64_t serial = 310003);
PciCardProfile pmcIIProfile(uint64_t serial = 310004, uint8_t flexRay = 2, uint8_t can = 4);
// A Vorudar II with firmware from before the current register layout (small windows, counts in
// register 0x38, flash through the first interface only): the firmware-update paths start here.
PciCardProfile oldFirmwareProfile(uint64_t serial = 310005);

// Looks a profile up by its model name ("VorudarII", "VorudarIISE", "PMC", "PMCII", "OldFirmware");
// false when the name is unknown.
bool profileByName(const std::string& name, uint64_t serial, PciCardProfile& out);

} // namespace sim::pci
