#include "sim/pci/PciCardProfile.h"

namespace sim::pci {

namespace {

constexpr std::array<uint32_t, 4> kCurrentWindows{4096, 0x10000, 0x100000, 2048};

PciCardProfile current(std::string name, uint16_t type, uint64_t serial, uint8_t fr, uint8_t can, uint8_t selfSync)
{
    PciCardProfile p;
    p.name = std::move(name);
    p.cardType = type;
    p.barSizes = kCurrentWindows;
    p.firmwareVersion = kCurrentFirmware;
    p.secondVersion = 0x00010200;
    p.identification = static_cast<uint32_t>(serial);
    p.serialNumber = serial;
    p.flexRayCount = fr;
    p.canCount = can;
    p.selfSyncCount = selfSync;
    p.counts = packCounts(fr, can, selfSync);
    // The second count register names the FlexRay count as 1 on single-controller cards, which is
    // how the host learns that the self-synchronisation unit exists.
    p.counts2 = packCounts(fr, can, selfSync);
    p.canPresentMask = (1u << can) - 1;
    return p;
}

} // namespace

PciCardProfile vorudarIIProfile(uint64_t serial)
{
    return current("VorudarII", 5, serial, 1, 0, 1);
}

PciCardProfile vorudarIISEProfile(uint64_t serial)
{
    return current("VorudarIISE", 8, serial, 1, 2, 1);
}

PciCardProfile pmcProfile(uint64_t serial)
{
    return current("PMC", 7, serial, 1, 2, 1);
}

PciCardProfile pmcIIProfile(uint64_t serial, uint8_t flexRay, uint8_t can)
{
    PciCardProfile p = current("PMCII", 9, serial, flexRay, can, flexRay == 1 ? 1 : 0);
    p.features = 1u << 29;
    return p;
}

PciCardProfile oldFirmwareProfile(uint64_t serial)
{
    PciCardProfile p;
    p.name = "OldFirmware";
    p.cardType = 5;
    p.barSizes = {1024, 4096, 0x100000, 2048};
    p.firmwareVersion = 0x00040200;
    p.secondVersion = 0x00010000;
    p.identification = static_cast<uint32_t>(serial);
    p.serialNumber = 0; // registers 0x18/0x1C arrived with firmware 0x40201
    p.flexRayCount = 1;
    p.canCount = 0;
    p.selfSyncCount = 1;
    p.oldCounts = 1; // FlexRay count in bits 0-3, the others 0
    return p;
}

bool profileByName(const std::string& name, uint64_t serial, PciCardProfile& out)
{
    if (name == "VorudarII")
        out = vorudarIIProfile(serial);
    else if (name == "VorudarIISE")
        out = vorudarIISEProfile(serial);
    else if (name == "PMC")
        out = pmcProfile(serial);
    else if (name == "PMCII")
        out = pmcIIProfile(serial);
    else if (name == "OldFirmware")
        out = oldFirmwareProfile(serial);
    else
        return false;
    return true;
}

} // namespace sim::pci
