#pragma once

#include "cardapi/api/tvBase.h"

#include <cstdint>

// The card API functions the wrapper looks up in libtvBase.so, in look-up order. This one list
// makes the entry points, their look-up and the forwarders' targets; each entry point has the
// type of the card API's own declaration (tvBase.h).
// clang-format off
#define TV_MANTLET_ENTRY_POINTS(X)                                                                                     \
    /* errors and memory */                                                                                            \
    X(tvFreeMemory) X(tvGetErrorType) X(tvGetErrorCode) X(tvGetErrorText)                                              \
    /* enumeration, open, close */                                                                                     \
    X(tvbGetEnumTarvics) X(tvbGetEnumTarvicsV2) X(tvbGetEnumTarvicsV3) X(tvbOpenInternal) X(tvbOpen) X(tvbClose)       \
    /* why a family of cards is missing from a list (getEnumTarvics hands it to getLastError) */                       \
    X(tvbCheckCardFamilies)                                                                                            \
    /* monitoring and states */                                                                                        \
    X(tvbMonitoringStart) X(tvbMonitoringStop) X(tvbFRMonitoringStart) X(tvbFRMonitoringStop) X(tvbGetCcState)         \
    X(tvbFRGetCcState) X(tvbSetTransceiverState) X(tvbGetTransceiverState) X(tvbFRSetTransceiverState)                 \
    X(tvbFRGetTransceiverState)                                                                                        \
    /* controller registers */                                                                                         \
    X(tvbSetCcRegister) X(tvbGetCcRegister) X(tvbFRSetCcRegister) X(tvbFRGetCcRegister)                                \
    /* FlexRay message buffers */                                                                                      \
    X(tvbConfigureMessageBuffer) X(tvbReconfigureMessageBuffer) X(tvbGetCcMessageBuffer) X(tvbResetCcMessageBuffer)    \
    X(tvbFRConfigureMessageBuffer) X(tvbFRReconfigureMessageBuffer) X(tvbFRGetMessageBuffer)                           \
    X(tvbFRResetMessageBuffers)                                                                                        \
    /* controller configuration */                                                                                     \
    X(tvbCanDbCcConfiguration) X(tvbChiCcConfiguration) X(tvbFRSetCcConfigurationChi)                                  \
    X(tvbFRSetCcConfigurationCANdb) X(tvbFRSetCcConfiguration) X(tvbFRGetCcConfiguration)                              \
    /* user card id */                                                                                                 \
    X(tvbSetUserDefinedCardId) X(tvbGetUserDefinedCardId)                                                              \
    /* triggers, filters, events */                                                                                    \
    X(tvbTrigger) X(tvbSetTrigger) X(tvbFilter) X(tvbFRSetSoftwareAcceptanceFilter) X(tvbSetEventHandle)               \
    X(tvbSetEventHandleV2) X(tvbSetTimer) X(tvbNotificationPacket)                                                     \
    /* receive and transmit */                                                                                         \
    X(tvbReceive) X(tvbTransmit) X(tvbTransmitSelfSynchronization) X(tvbTransmitSymbol) X(tvbFRTransmit)               \
    X(tvbFRTransmitSymbol)                                                                                             \
    /* controller timer */                                                                                             \
    X(tvbSetCcTimerConfig) X(tvbGetCcTimerConfig) X(tvbCalculateMacrotickOffset) X(tvbFRSetCcTimerConfig)              \
    X(tvbFRGetCcTimerConfig) X(tvbFRCalculateMacrotickOffset)                                                          \
    /* CAN */                                                                                                          \
    X(tvbCANSetCcConfiguration) X(tvbCANSetMessageBuffer) X(tvbCANTransmit) X(tvbCANGetMessageBuffer)                  \
    X(tvbCANMonitoringStart) X(tvbCANMonitoringStop) X(tvbCANGetCcState) X(tvbCANSetTxFifoConfiguration)               \
    X(tvbCANGetTxFifoConfiguration) X(tvbCANTxFifoReset) X(tvbCANTxFifoTransmit)                                       \
    /* card information and time */                                                                                    \
    X(tvbGetInfoTarvic) X(tvbGetNumberCcs) X(tvbCheckVersion) X(tvbGetCurrentTimeStamp)                                \
    X(tvbGetCurrentHighResTimeStamp) X(tvbResetTimestamp) X(tvbSetContinueOnPacketOverflow) X(tvbGetCcIndex)           \
    X(tvbSetCcIndex) X(tvbReinitializeCcMessageBuffer) X(tvbSetBusTermination) X(tvbGetBusTermination)                 \
    /* waiting: not exported by the card API library, so never found */                                               \
    X(tvbWaitForEvent) X(tvbWaitForEventV2) X(tvbSetEventHandleSemaphore)                                              \
    /* self-synchronisation buffers */                                                                                 \
    X(tvbConfigureMessageBufferSelfSynchronization) X(tvbGetCcMessageBufferSelfSynchronization)                        \
    X(tvbReconfigureMessageBufferSelfSynchronization) X(tvbReinitializeCcMessageBufferSelfSynchronization)             \
    X(tvbResetCcMessageBufferSelfSynchronization) X(tvbSetReceiveBufferLevelNotification)                              \
    /* flash */                                                                                                        \
    X(tvbReconfigureStart) X(tvbReconfigureStop) X(tvbReconfigureRead) X(tvbReconfigureWrite)                          \
    X(tvbReconfigureStartV2) X(tvbReconfigureReadV2) X(tvbReconfigureReadV3) X(tvbReconfigureWriteV2)                  \
    /* filters, termination, images, time stamp */                                                                     \
    X(tvbFRSetHardwareAcceptanceFilter) X(tvbFRSetHardwareTransmitFilter) X(tvbFRSetMsgBufCfgMode)                     \
    X(tvbSetBusTerminationCc) X(tvbGetBusTerminationCc) X(tvbFWGetImageInfo) X(tvbFWSelectImage)                       \
    X(tvbConfigureTarvicTimeStamp)                                                                                     \
    /* the program's end */                                                                                            \
    X(tvbEndDriverWaits)
// clang-format on

// The three functions the wrapper looks up although the card API library has never exported them,
// declared for their types only: nothing calls or defines them under these names.
extern "C" {
tvErrorValue tvbWaitForEvent(uint32_t arg1, uint32_t arg2, uint32_t arg3);
tvErrorValue tvbWaitForEventV2(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4);
tvErrorValue tvbSetEventHandleSemaphore(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4);
}

namespace mantlet {

// One pointer per function of the list: null while the library is not loaded or lacks the name.
struct CardApiEntryPoints {
#define TV_MANTLET_ENTRY_POINT(name) decltype(&::name) name = nullptr;
    TV_MANTLET_ENTRY_POINTS(TV_MANTLET_ENTRY_POINT)
#undef TV_MANTLET_ENTRY_POINT
};

// The value a wrapper operation answers when its card API function is missing: origin 2 (made by
// the wrapper), type 3, code 127 (not implemented).
inline constexpr tvErrorValue kNotImplemented = 0x4C00007Fu;
inline constexpr uint32_t kNotImplementedType = 3;
inline constexpr uint32_t kNotImplementedCode = 127;

} // namespace mantlet
