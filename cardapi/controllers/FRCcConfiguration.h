#pragma once

// The cluster and node parameters of one E-Ray controller as callers hand them over (by value, so
// the layout is fixed), and where each parameter lives in the E-Ray configuration registers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// 69 little-endian 32-bit words: "BaudRate", then the g-, gd-, p-, pd- and v-parameters, each
// group in alphabetical order, then 16 reserved words.
struct tvFRCcConfiguration {
    uint32_t BaudRate; // 1 2.5 Mbit/s, 2 5 Mbit/s, 3 10 Mbit/s
    uint32_t gdActionPointOffset;
    uint32_t gdCASRxLowMax;
    uint32_t gdDynamicSlotIdlePhase;
    uint32_t gdMinislot;
    uint32_t gdMinislotActionPointOffset;
    uint32_t gdNIT;
    uint32_t gdStaticSlot;
    uint32_t gdTSSTransmitter;
    uint32_t gdWakeupSymbolRxIdle;
    uint32_t gdWakeupSymbolRxLow;
    uint32_t gdWakeupSymbolRxWindow;
    uint32_t gdWakeupSymbolTxIdle;
    uint32_t gdWakeupSymbolTxLow;
    uint32_t gColdStartAttempts;
    uint32_t gListenNoise;
    uint32_t gMacroPerCycle;
    uint32_t gMaxWithoutClockCorrectionFatal;
    uint32_t gMaxWithoutClockCorrectionPassive;
    uint32_t gNetworkManagementVectorLength;
    uint32_t gNumberOfMinislots;
    uint32_t gNumberOfStaticSlots;
    uint32_t gOffsetCorrectionStart;
    uint32_t gPayloadLengthStatic;
    uint32_t gSyncNodeMax;
    uint32_t pdAcceptedStartupRange;
    uint32_t pdListenTimeout;
    uint32_t pdMaxDrift;
    uint32_t pAllowHaltDueToClock;
    uint32_t pAllowPassiveToActive;
    uint32_t pChannelsMTS; // bit 0 channel A, bit 1 channel B
    uint32_t pChannels;    // 1 A, 2 B, 3 both
    uint32_t pClusterDriftDamping;
    uint32_t pDecodingCorrection;
    uint32_t pDelayCompensationA;
    uint32_t pDelayCompensationB;
    uint32_t pExternOffsetCorrection;
    uint32_t pExternRateCorrection;
    uint32_t pKeySlotUsedForStartup; // read back only
    uint32_t pKeySlotUsedForSync;    // read back only
    uint32_t pLatestTx;
    uint32_t pMacroInitialOffsetA;
    uint32_t pMacroInitialOffsetB;
    uint32_t pMicroInitialOffsetA;
    uint32_t pMicroInitialOffsetB;
    uint32_t pMicroPerCycle;
    uint32_t pOffsetCorrectionOut;
    uint32_t pRateCorrectionOut;
    uint32_t pSingleSlotEnabled;
    uint32_t pWakeupChannel; // 1 A, 2 B
    uint32_t pWakeupPattern;
    uint32_t vExternOffsetControl;
    uint32_t vExternRateControl;
    uint32_t Reserved[16]; // ignored on set, 0 on read
};
static_assert(sizeof(tvFRCcConfiguration) == 276);
static_assert(offsetof(tvFRCcConfiguration, gdActionPointOffset) == 4);
static_assert(offsetof(tvFRCcConfiguration, gdNIT) == 24);
static_assert(offsetof(tvFRCcConfiguration, gdWakeupSymbolTxLow) == 52);
static_assert(offsetof(tvFRCcConfiguration, gColdStartAttempts) == 56);
static_assert(offsetof(tvFRCcConfiguration, gMacroPerCycle) == 64);
static_assert(offsetof(tvFRCcConfiguration, gSyncNodeMax) == 96);
static_assert(offsetof(tvFRCcConfiguration, pdAcceptedStartupRange) == 100);
static_assert(offsetof(tvFRCcConfiguration, pdMaxDrift) == 108);
static_assert(offsetof(tvFRCcConfiguration, pAllowHaltDueToClock) == 112);
static_assert(offsetof(tvFRCcConfiguration, pKeySlotUsedForStartup) == 152);
static_assert(offsetof(tvFRCcConfiguration, pLatestTx) == 160);
static_assert(offsetof(tvFRCcConfiguration, pMicroPerCycle) == 180);
static_assert(offsetof(tvFRCcConfiguration, pWakeupChannel) == 196);
static_assert(offsetof(tvFRCcConfiguration, pWakeupPattern) == 200);
static_assert(offsetof(tvFRCcConfiguration, vExternOffsetControl) == 204);
static_assert(offsetof(tvFRCcConfiguration, vExternRateControl) == 208);
static_assert(offsetof(tvFRCcConfiguration, Reserved) == 212);

namespace BoschERay {

// How a parameter's value becomes its register field.
enum class FieldCoding : uint8_t {
    AsIs,
    MinusOne,      // gListenNoise, gOffsetCorrectionStart
    BaudRate,      // 1 -> BRP 2, 2 -> BRP 1, 3 -> BRP 0
    WakeupChannel, // 1 -> WUCS 0, 2 -> WUCS 1
    RestOfCycle,   // gdNIT: NIT = gMacroPerCycle - gdNIT - 1
    ReadOnly,      // the key-slot bits: never written, read back
};

struct ConfigurationParameter {
    std::string_view name;  // the field, as the detailed message names it
    std::string_view label; // as the log line names it
    uint32_t recordOffset;  // byte offset in tvFRCcConfiguration
    uint32_t reg;           // E-Ray register offset
    uint32_t mask;          // the field's bits in it
    uint32_t min, max;      // valid range on set
    FieldCoding coding;
};

// In the order the parameters are checked; the derived check follows gdNIT. The last two entries
// are the read-only key-slot bits, which no check looks at.
// clang-format off
#define TV_FR_PARAM(field, label, reg, mask, min, max, coding) \
    ConfigurationParameter{#field, label, offsetof(tvFRCcConfiguration, field), reg, mask, min, max, FieldCoding::coding}
// clang-format on
inline constexpr std::array<ConfigurationParameter, 53> kConfigurationParameters{{
    TV_FR_PARAM(gColdStartAttempts, "gColdStartAttempts", 0x80, 0x1Fu << 11, 2, 31, AsIs),
    TV_FR_PARAM(pAllowPassiveToActive, "pAllowPassiveToActive", 0x80, 0x1Fu << 16, 0, 31, AsIs),
    TV_FR_PARAM(pWakeupChannel, "WakeupChannel", 0x80, 1u << 21, 1, 2, WakeupChannel),
    TV_FR_PARAM(pSingleSlotEnabled, "pSingleSlotEnabled", 0x80, 1u << 22, 0, 1, AsIs),
    TV_FR_PARAM(pAllowHaltDueToClock, "pAllowHaltDueToClock", 0x80, 1u << 23, 0, 1, AsIs),
    TV_FR_PARAM(pChannelsMTS, "channelsMTS", 0x80, 0x3u << 24, 0, 3, AsIs),
    TV_FR_PARAM(pChannels, "channels", 0x80, 0x3u << 26, 1, 3, AsIs),
    TV_FR_PARAM(pdListenTimeout, "pdListenTimeout", 0x84, 0x1FFFFF, 1284, 1283846, AsIs),
    TV_FR_PARAM(gListenNoise, "gListenNoise", 0x84, 0xFu << 24, 2, 16, MinusOne),
    TV_FR_PARAM(gMaxWithoutClockCorrectionPassive, "gMaxWithoutClockCorrectionPassive", 0x88, 0xF, 1, 15, AsIs),
    TV_FR_PARAM(gMaxWithoutClockCorrectionFatal, "gMaxWithoutClockCorrectionFatal", 0x88, 0xF0, 1, 15, AsIs),
    TV_FR_PARAM(gNetworkManagementVectorLength, "gNetworkManagementVectorLength", 0x8C, 0xF, 0, 12, AsIs),
    TV_FR_PARAM(gdTSSTransmitter, "gdTSSTransmitter", 0x90, 0xF, 3, 15, AsIs),
    TV_FR_PARAM(gdCASRxLowMax, "gdCASRxLowMax", 0x90, 0x7Fu << 4, 67, 99, AsIs),
    TV_FR_PARAM(BaudRate, "baudRate", 0x90, 0x3u << 14, 1, 3, BaudRate),
    TV_FR_PARAM(gdWakeupSymbolRxWindow, "gdWakeupSymbolRxWindow", 0x90, 0x1FFu << 16, 76, 301, AsIs),
    TV_FR_PARAM(pWakeupPattern, "pWakeupPattern", 0x90, 0x3Fu << 26, 2, 63, AsIs),
    TV_FR_PARAM(gdWakeupSymbolRxIdle, "gdWakeupSymbolRxIdle", 0x94, 0x3F, 14, 59, AsIs),
    TV_FR_PARAM(gdWakeupSymbolRxLow, "gdWakeupSymbolRxLow", 0x94, 0x3Fu << 8, 10, 55, AsIs),
    TV_FR_PARAM(gdWakeupSymbolTxIdle, "gdWakeupSymbolTxIdle", 0x94, 0xFFu << 16, 45, 180, AsIs),
    TV_FR_PARAM(gdWakeupSymbolTxLow, "gdWakeupSymbolTxLow", 0x94, 0x3Fu << 24, 15, 60, AsIs),
    TV_FR_PARAM(gPayloadLengthStatic, "gPayloadLengthStatic", 0x98, 0x7F, 0, 127, AsIs),
    TV_FR_PARAM(pLatestTx, "pLatestTx", 0x98, 0x1FFFu << 16, 0, 7981, AsIs),
    TV_FR_PARAM(pMicroPerCycle, "pMicroPerCycle", 0xA0, 0xFFFFF, 640, 640000, AsIs),
    TV_FR_PARAM(gMacroPerCycle, "gMacroPerCycle", 0xA4, 0x3FFF, 10, 16000, AsIs),
    TV_FR_PARAM(gSyncNodeMax, "gSyncNodeMax", 0xA4, 0xFu << 16, 2, 15, AsIs),
    TV_FR_PARAM(pMicroInitialOffsetA, "pMicroInitialOffsetA", 0xA8, 0xFF, 0, 240, AsIs),
    TV_FR_PARAM(pMicroInitialOffsetB, "pMicroInitialOffsetB", 0xA8, 0xFFu << 8, 0, 240, AsIs),
    TV_FR_PARAM(pMacroInitialOffsetA, "pMacroInitialOffsetA", 0xA8, 0x7Fu << 16, 2, 72, AsIs),
    TV_FR_PARAM(pMacroInitialOffsetB, "pMacroInitialOffsetB", 0xA8, 0x7Fu << 24, 2, 72, AsIs),
    TV_FR_PARAM(gdNIT, "gdNIT", 0xAC, 0x3FFF, 2, 805, RestOfCycle),
    TV_FR_PARAM(gOffsetCorrectionStart, "gOffsetCorrectionStart", 0xAC, 0x3FFFu << 16, 8, 15998, MinusOne),
    TV_FR_PARAM(pDelayCompensationA, "pDelayCompensationA", 0xB0, 0xFF, 0, 200, AsIs),
    TV_FR_PARAM(pDelayCompensationB, "pDelayCompensationB", 0xB0, 0xFFu << 8, 0, 200, AsIs),
    TV_FR_PARAM(pClusterDriftDamping, "pClusterDriftDamping", 0xB0, 0x1Fu << 16, 0, 20, AsIs),
    TV_FR_PARAM(pDecodingCorrection, "pDecodingCorrection", 0xB0, 0xFFu << 24, 14, 143, AsIs),
    TV_FR_PARAM(pdAcceptedStartupRange, "pdAcceptedStartupRange", 0xB4, 0x7FF, 0, 1875, AsIs),
    TV_FR_PARAM(pdMaxDrift, "pdMaxDrift", 0xB4, 0x7FFu << 16, 2, 1923, AsIs),
    TV_FR_PARAM(gdStaticSlot, "gdStaticSlot", 0xB8, 0x3FF, 4, 659, AsIs),
    TV_FR_PARAM(gNumberOfStaticSlots, "gNumberOfStaticSlots", 0xB8, 0x3FFu << 16, 2, 1023, AsIs),
    TV_FR_PARAM(gdMinislot, "gdMinislot", 0xBC, 0x3F, 2, 63, AsIs),
    TV_FR_PARAM(gNumberOfMinislots, "gNumberOfMinislots", 0xBC, 0x1FFFu << 16, 0, 7986, AsIs),
    TV_FR_PARAM(gdActionPointOffset, "gdActionPointOffset", 0xC0, 0x3F, 1, 63, AsIs),
    TV_FR_PARAM(gdMinislotActionPointOffset, "gdMinislotActionPointOffset", 0xC0, 0x1Fu << 8, 1, 31, AsIs),
    TV_FR_PARAM(gdDynamicSlotIdlePhase, "gdDynamicSlotIdlePhase", 0xC0, 0x3u << 16, 0, 2, AsIs),
    TV_FR_PARAM(pOffsetCorrectionOut, "pOffsetCorrectionOut", 0xC4, 0x3FFF, 5, 15266, AsIs),
    TV_FR_PARAM(pRateCorrectionOut, "pRateCorrectionOut", 0xC4, 0x7FFu << 16, 2, 1923, AsIs),
    TV_FR_PARAM(vExternOffsetControl, "vExternOffsetControl", 0xC8, 0x3, 0, 3, AsIs),
    TV_FR_PARAM(vExternRateControl, "vExternRateControl", 0xC8, 0x3u << 8, 0, 3, AsIs),
    TV_FR_PARAM(pExternOffsetCorrection, "pExternOffsetCorrection", 0xC8, 0x7u << 16, 0, 7, AsIs),
    TV_FR_PARAM(pExternRateCorrection, "pExternRateCorrection", 0xC8, 0x7u << 24, 0, 7, AsIs),
    TV_FR_PARAM(pKeySlotUsedForStartup, "pKeySlotUsedForStartup", 0x80, 1u << 8, 0, 0, ReadOnly),
    TV_FR_PARAM(pKeySlotUsedForSync, "pKeySlotUsedForSync", 0x80, 1u << 9, 0, 0, ReadOnly),
}};
#undef TV_FR_PARAM

// gMacroPerCycle - gdNIT - 1, the cycle's macroticks before the network idle time.
inline constexpr uint32_t kRestOfCycleMin = 7;
inline constexpr uint32_t kRestOfCycleMax = 15997;

// The configuration registers in the order they are written and read.
inline constexpr std::array<uint32_t, 18> kConfigurationRegisters{0x80, 0x84, 0x88, 0x8C, 0x90, 0x94, 0x98, 0xA0, 0xA4,
                                                                  0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC4, 0xC8};

struct ConfigurationCheck {
    bool ok = true;
    std::string_view label; // for the log line
    std::string_view name;  // for the detailed message
    uint32_t min = 0, max = 0;
};

// The first parameter out of range, in check order.
ConfigurationCheck CheckConfiguration(const tvFRCcConfiguration& configuration);
// The value of a configuration register as the record sets it; bits of no parameter are 0.
uint32_t EncodeConfigurationRegister(const tvFRCcConfiguration& configuration, uint32_t reg);
// Fills the record's fields that live in the register. gdNIT needs gMacroPerCycle decoded first.
void DecodeConfigurationRegister(tvFRCcConfiguration& configuration, uint32_t reg, uint32_t value);

} // namespace BoschERay
