#pragma once

// The records a card object takes and fills: the card-table descriptor it is made from, the
// card-information record with its controller nodes, and the records the card operations receive
// by value. Their sizes and offsets are what callers of the library read, so each carries a
// static_assert.

#include "cardapi/api/tvBase.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace tvb {

// What the card table keeps per card and copies into each card object.
struct CardDescriptor {
    uint32_t firmwareVersion; // packed: major in the top byte, then minor, update, build
    uint8_t cardType;         // 5 and 8 Vorudar II family, 7 and 9 PMC family, 14 USB card
    uint8_t numFlexRay;
    uint8_t numCan;
    uint8_t selfSync;     // 1: the card supports self-synchronisation
    uint8_t usbFullSpeed; // USB cards: 1 when attached at USB 1.1 speed
    uint8_t reserved[7];
};
static_assert(sizeof(CardDescriptor) == 16 && offsetof(CardDescriptor, cardType) == 4);
static_assert(offsetof(CardDescriptor, selfSync) == 7 && offsetof(CardDescriptor, usbFullSpeed) == 8);

// The card types the PCI-family models serve.
inline constexpr uint8_t kCardTypeVorudar = 5;
inline constexpr uint8_t kCardTypeVorudarSE = 8;
inline constexpr uint8_t kCardTypePMC = 7;
inline constexpr uint8_t kCardTypePMC2 = 9;
inline constexpr uint8_t kCardTypeUSB = 14;

} // namespace tvb

inline constexpr uint32_t kTriggerOutOnTimeStampChanged = 0x8000;

namespace tvb {

// A raw memory access as the card operations take it (the driver's header orders it differently).
struct MemoryAccessRecord {
    uint32_t width;     // bytes per element: 0, 1, 2 or 4
    uint32_t area;      // 0 to 5
    uint32_t direction; // 1 read, 2 write
    uint32_t addressIncrement;
    uint32_t offset; // bytes into the area
    uint32_t repeatCount;
    uint8_t readBeforeWrite;
    uint32_t length; // bytes
};
static_assert(sizeof(MemoryAccessRecord) == 32 && offsetof(MemoryAccessRecord, length) == 28);

// Releases the controller nodes of a card-information record and clears its list head.
void FreeCcInfoList(tvCardInfo& info);

// A version's four parts into a version field of a record.
inline void CopyVersion(uint32_t (&target)[4], const std::array<uint32_t, 4>& parts)
{
    std::copy(parts.begin(), parts.end(), target);
}

} // namespace tvb
