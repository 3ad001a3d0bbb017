#pragma once

// The records a card object takes and fills: the card-table descriptor it is made from, the
// card-information record with its controller nodes, and the records the card operations receive
// by value. Their sizes and offsets are what callers of the library read, so each carries a
// static_assert.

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

// One communication controller of a card; FlexRay nodes come first, then CAN nodes.
struct tvCcInfo {
    uint32_t BusType;            // 0 FlexRay, 1 CAN
    uint32_t Index;              // within its bus type, from 0
    uint32_t Kind;               // 2 FlexRay (E-Ray), 3 CAN (D_CAN)
    uint32_t CcVersion[4];       // major, minor, update, build
    uint32_t ProtocolVersion[4]; // major, minor, update, build
    uint32_t Padding44;
    tvCcInfo* Next; // null at the end
    uint32_t Flags; // bit 0: reported by the card for this controller
    uint8_t Reserved60[12];
};
static_assert(sizeof(tvCcInfo) == 72 && offsetof(tvCcInfo, CcVersion) == 12);
static_assert(offsetof(tvCcInfo, ProtocolVersion) == 28 && offsetof(tvCcInfo, Next) == 48);
static_assert(offsetof(tvCcInfo, Flags) == 56);

// The card-information record. Zero-filled before it is written; fields not filled stay zero.
struct tvCardInfo {
    uint32_t CardId;
    uint32_t UserCardId;
    uint32_t LibraryVersion[4];
    uint32_t DriverVersion[4];
    uint32_t Features; // bits 0-3 reported by the card
    uint8_t Reserved44[20];
    uint64_t SerialNumber;
    uint32_t CardType;
    uint32_t FirmwareVersion[4]; // update always 0
    uint32_t HardwareVersion[4]; // update always 0
    uint8_t NumFlexRay;
    uint8_t NumCan;
    uint8_t Reserved110[2];
    uint8_t SelfSync;
    uint8_t Reserved113[3];
    uint8_t NumFlexRayCard;
    uint8_t NumCanCard;
    uint8_t Reserved118[2];
    uint8_t SelfSyncCard;
    uint8_t Reserved121[3];
    uint8_t NumFlexRayOffered;
    uint8_t NumCanOffered;
    uint8_t Reserved126[2];
    uint8_t SelfSyncOffered;
    uint8_t Reserved129[7];
    tvCcInfo* CcInfo;
    uint8_t Reserved144[32];
    uint32_t Flags; // bit 0: the card is in use
    uint32_t Padding180;
    tvCardInfo* Next;
    uint8_t Reserved192[8];
};
static_assert(sizeof(tvCardInfo) == 200 && offsetof(tvCardInfo, DriverVersion) == 24);
static_assert(offsetof(tvCardInfo, Features) == 40 && offsetof(tvCardInfo, SerialNumber) == 64);
static_assert(offsetof(tvCardInfo, CardType) == 72 && offsetof(tvCardInfo, FirmwareVersion) == 76);
static_assert(offsetof(tvCardInfo, HardwareVersion) == 92 && offsetof(tvCardInfo, NumFlexRay) == 108);
static_assert(offsetof(tvCardInfo, SelfSync) == 112 && offsetof(tvCardInfo, NumFlexRayCard) == 116);
static_assert(offsetof(tvCardInfo, SelfSyncCard) == 120 && offsetof(tvCardInfo, NumFlexRayOffered) == 124);
static_assert(offsetof(tvCardInfo, SelfSyncOffered) == 128 && offsetof(tvCardInfo, CcInfo) == 136);
static_assert(offsetof(tvCardInfo, Flags) == 176 && offsetof(tvCardInfo, Next) == 184);

// The trigger configuration, handed to the driver unchanged.
struct tvTriggerConfigurationEx {
    uint32_t Conditions; // bit 15 (kTriggerOutOnTimeStampChanged) only on PMC-family cards
    uint32_t OnEdge;
    uint32_t Cycle;
    uint32_t SlotA;
    uint32_t SlotB;
    uint32_t TimerPeriod; // software timer, in ms
    uint8_t Reserved24[40];
};
static_assert(sizeof(tvTriggerConfigurationEx) == 64 && offsetof(tvTriggerConfigurationEx, TimerPeriod) == 20);

inline constexpr uint32_t kTriggerOutOnTimeStampChanged = 0x8000;

// The trigger line command of Vorudar II cards.
struct tvTriggerCommand {
    uint32_t Type; // 1 trigger line, 2 software trigger, others passed on unchecked
    uint32_t Mode;
    uint32_t Value;
};
static_assert(sizeof(tvTriggerCommand) == 12);

// The time-stamp source of PMC-family cards.
struct tvTimeStampConfiguration {
    uint32_t Source; // 0 the card's own time base, 1 an external one
    uint32_t Reserved4;
    uint32_t ExternalSource; // with source 1: which external source (1 or 2)
    uint8_t Reserved12[20];
};
static_assert(sizeof(tvTimeStampConfiguration) == 32 && offsetof(tvTimeStampConfiguration, ExternalSource) == 8);

// What the card reports of one firmware image slot.
struct tvFWImageInfo {
    uint8_t HeaderField0; // two 4-bit fields of the image's header word, copied unchanged
    uint8_t HeaderField1;
    uint8_t Reserved2[6];
    uint32_t Version[4];
    uint32_t Flags; // bit 0: the selected image
    uint8_t Reserved28[12];
};
static_assert(sizeof(tvFWImageInfo) == 40 && offsetof(tvFWImageInfo, Version) == 8);
static_assert(offsetof(tvFWImageInfo, Flags) == 24);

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

} // namespace tvb
