#pragma once

// The card models and firmware generations the driver, the library and the simulated cards tell
// apart. A card's type is its PCI device id (configuration space offset 0, upper 16 bits); its
// firmware version is card register 0x04, read as 0x00MMmmbb (major, minor, build), so versions
// compare as plain numbers.

#include <cstdint>

namespace tv::card {

// Card types.
inline constexpr uint32_t kVorudarII = 5;   // Vorudar II, Cardbus-bridged
inline constexpr uint32_t kPmc = 7;         // PMC
inline constexpr uint32_t kVorudarIISE = 8; // Vorudar II SE, Cardbus-bridged
inline constexpr uint32_t kPmcII = 9;       // PMC II: firmware image slots, up to 4 FlexRay and 8 CAN controllers
inline constexpr uint32_t kUsb = 14;        // USB cards; never on the PCI bus

// Cardbus cards route their interrupt through a bridge with its own enable and acknowledge.
constexpr bool isCardbus(uint32_t type)
{
    return type == kVorudarII || type == kVorudarIISE;
}
// The types the PCI card driver serves.
constexpr bool isPciFamily(uint32_t type)
{
    return isCardbus(type) || type == kPmc || type == kPmcII;
}

} // namespace tv::card

// Firmware generations: the first version with what the comment names. Where a command needs a
// generation the card lacks, the driver answers TVD_MSG_FIRMWARE_LT_ and the name in parentheses.
namespace tv::firmware {

inline constexpr uint32_t kCardbusTrigger = 0x0002011F; // trigger configuration of Cardbus cards (S2V2)
inline constexpr uint32_t kSelfSyncUnit =
    0x00030000; // self-synchronisation unit beside a single FlexRay controller (S3V0)
inline constexpr uint32_t kCountRegister =
    0x00040000; // controller counts in register 0x38; continue on overflow (S4V0)
inline constexpr uint32_t kTwoCountRegisters =
    0x00040201; // counts in registers 0x40 and 0x58, 64-bit serial number, feature flags
inline constexpr uint32_t kWideWindows =
    0x00050000; // 4 KB card and 64 KB controller windows; CAN blocks after the FlexRay blocks
inline constexpr uint32_t kImageTable = 0x00050101; // firmware image table of PMC II cards (S6V1)
inline constexpr uint32_t kDmaReception =
    0x00060000; // receive ring in host memory by DMA; second flash interface (S6V1)
inline constexpr uint32_t kFlexRayStart = 0x00060100; // FlexRay monitoring start (S6V1)
inline constexpr uint32_t kTimestampSource =
    0x00060101;                                         // time-stamp source, 64-bit time stamp, flash block read (S6V2)
inline constexpr uint32_t kManualDmaBurst = 0x00060201; // manual DMA bursts, CAN transmit FIFO (S6V3)
inline constexpr uint32_t kInterfaceVersion2 = 0x00060301; // records with 64-bit pointers, interface version 2 (S6V4)

} // namespace tv::firmware
