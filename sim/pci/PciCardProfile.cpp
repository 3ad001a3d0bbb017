/*
 * Builds the PCI card profiles that the simulated bus presents, and derives the window sizes from
 * card type and firmware version. The ready-made profiles go through make(), which fills the
 * description first and sizes the windows last, because windowSizes() reads that description. A
 * caller that changes type or firmware afterwards has to size the windows again. profileFor()
 * instead wraps a description that already exists.
 */
#include "sim/pci/PciCardProfile.h"

namespace sim::pci {

namespace {

PciCardProfile make(std::string name, uint32_t type, uint64_t serial, uint32_t fr, uint32_t can, uint32_t selfSync)
{
    PciCardProfile p;
    p.name = std::move(name);
    sim::CardDescription& d = p.description;
    d.family = sim::CardFamily::Pci;
    d.type = type;
    d.serial = std::to_string(serial);
    d.firmwareVersion = kCurrentFirmware;
    d.hardwareVersion = 0x00010200;
    d.flexray = fr;
    d.can = can;
    // The count registers name one FlexRay controller with the self-synchronisation unit beside it.
    d.selfSync = selfSync;
    // One bit per CAN controller from bit 0: a count of 4 gives 0xF, 0 gives 0. The count must
    // stay below 32 for the shift to be defined.
    d.canPresentMask = (1u << can) - 1;
    if (type == tv::card::kPmcII) {
        d.flashBytes = 32u << 20;
    } else {
        d.flashBytes = 4u << 20;
        d.slots = sim::SlotLayout{0, 0, 0}; // only PMC II cards have image slots
        d.bootSlot = 0;
    }
    p.barSizes = windowSizes(d);
    return p;
}

} // namespace

std::array<uint32_t, 4> windowSizes(const sim::CardDescription& d)
{
    // Checked before the type, so with wide-window firmware a PMC gets the same sizes as the other
    // types.
    if (d.firmwareVersion >= tv::firmware::kWideWindows)
        return {4096, 0x10000, 0x100000, 2048};
    if (d.type == tv::card::kPmc)
        return {4096, 4096, 0x200000, 2048};
    return {1024, 4096, 0x100000, 2048};
}

PciCardProfile vorudarIIProfile(uint64_t serial)
{
    return make("VorudarII", tv::card::kVorudarII, serial, 1, 0, 1);
}

PciCardProfile vorudarIISEProfile(uint64_t serial)
{
    return make("VorudarIISE", tv::card::kVorudarIISE, serial, 1, 2, 1);
}

PciCardProfile pmcProfile(uint64_t serial)
{
    return make("PMC", tv::card::kPmc, serial, 1, 2, 1);
}

PciCardProfile pmcIIProfile(uint64_t serial, uint8_t flexRay, uint8_t can)
{
    PciCardProfile p = make("PMCII", tv::card::kPmcII, serial, flexRay, can, flexRay == 1 ? 1 : 0);
    p.description.features = 1u << 29;
    return p;
}

PciCardProfile oldFirmwareProfile(uint64_t serial)
{
    PciCardProfile p = make("OldFirmware", tv::card::kVorudarII, serial, 1, 0, 1);
    p.description.firmwareVersion = tv::firmware::kTwoCountRegisters - 1; // the last with counts in 0x38
    p.description.hardwareVersion = 0x00010000;
    // make() sized the windows for kCurrentFirmware; without this second call they would not match
    // the older version set above.
    p.barSizes = windowSizes(p.description);
    return p;
}

bool profileFor(const sim::CardDescription& description, PciCardProfile& out)
{
    // A refused description leaves out untouched.
    if (description.family != sim::CardFamily::Pci || !tv::card::isPciFamily(description.type))
        return false;
    out.name = "card " + description.serial;
    out.description = description;
    out.barSizes = windowSizes(description);
    return true;
}

} // namespace sim::pci
