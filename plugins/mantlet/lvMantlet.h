#ifndef TV_MANTLET_LVMANTLET_H
#define TV_MANTLET_LVMANTLET_H

/* The flat functions of the card API wrapper Mantlet.so, for callers that call exported functions
   with fixed-size records but use no Qt objects, classes or linked lists. Valid C11 and C++.

   Every function works on the process's one wrapper, built at the first call of any of them (the
   first call must not race with another first call), which loads libtvBase.so as the plug-in does.
   Most forward one card API function unchanged (tvBase.h tells what it does); the others turn what
   the card API hands out as lists into memory the caller provides and release the lists
   themselves: the caller never releases anything.

   Results are tvErrorValue, 0 for success. Values made here (origin 2):
     0x4C000065  a record pointer is null (type 3, code 101)
     0x48000065  the card array of lv_tvbGetEnumTarvics is null (type 2, code 101)
     0x4C000066  a buffer length or array size that cannot hold one item (type 3, code 102)
     0x4800007A  lv_tvbReceive filled the array and packets wait for the next call (type 2, code 122)
     0x4C00007F  the card API library or the function is missing (type 3, code 127)
   Flags are taken as 8-bit values. */

#include "cardapi/api/tvBase.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef LV_API
#define LV_API
#endif

/* The values made here. */
#define LV_NULL_RECORD 0x4C000065u
#define LV_NULL_CARD_ARRAY 0x48000065u
#define LV_INVALID_LENGTH 0x4C000066u
#define LV_PACKETS_WAITING 0x4800007Au
#define LV_NOT_IMPLEMENTED 0x4C00007Fu

/* One communication controller of a card, in the order of the card record's list. */
typedef struct lv_CcInfo {
    uint32_t BusType;            /* 0 FlexRay, 1 CAN */
    uint32_t Index;              /* among the controllers of its bus, from 0 */
    uint32_t Kind;               /* 2 FlexRay, 3 CAN */
    uint32_t CcVersion[4];       /* major, minor, update, build */
    uint32_t ProtocolVersion[4]; /* major, minor, update, build */
    uint8_t Flag;                /* bit 0 of the controller's flag word: 0 or 1 */
    uint8_t Reserved45[3];
} lv_CcInfo;

/* One card. Bytes not named are zero; the Copied bytes are those of the card record's word. */
typedef struct lv_CardInfo {
    uint32_t CardId; /* the id lv_tvbOpen takes */
    uint32_t UserCardId;
    uint32_t LibraryVersion[4]; /* the card API library's, as the card record reports it */
    uint32_t DriverVersion[4];
    uint8_t Reserved40[8];
    uint64_t SerialNumber;
    uint32_t CardType; /* 5, 7, 8 Vorudar II, PMC, Vorudar II SE; 9 PMC II; 14 USB */
    uint32_t FirmwareVersion[4];
    uint32_t HardwareVersion[4];
    uint8_t NumFlexRay; /* controllers on the hardware */
    uint8_t NumCan;
    uint8_t Copied94[2];
    uint8_t SelfSync; /* FlexRay self-synchronisation controllers on the hardware */
    uint8_t Copied97[3];
    uint8_t Reserved100[8];
    uint8_t NumFlexRayUsable; /* controllers usable */
    uint8_t NumCanUsable;
    uint8_t Copied110[2];
    uint8_t SelfSyncUsable;
    uint8_t Copied113[3];
    lv_CcInfo Controllers[16]; /* entries beyond the card's list are zero */
    uint8_t Reserved884[36];
    uint8_t Opened; /* 1 when another application holds the card open */
    uint8_t Reserved921[7];
} lv_CardInfo;

/* The card list of lv_tvbGetEnumTarvics: this many records back to back. */
#define LV_CARD_LIST_COUNT 8

/* One received packet: the 304 bytes of the packet record, read at fixed offsets (bytes 0-3 the
   packet type). Arrays of them lie back to back. */
typedef struct lv_Packet {
    uint8_t Bytes[304];
} lv_Packet;

TV_STATIC_ASSERT(sizeof(lv_CcInfo) == 48 && offsetof(lv_CcInfo, CcVersion) == 12);
TV_STATIC_ASSERT(offsetof(lv_CcInfo, ProtocolVersion) == 28 && offsetof(lv_CcInfo, Flag) == 44);
TV_STATIC_ASSERT(sizeof(lv_CardInfo) == 928 && offsetof(lv_CardInfo, UserCardId) == 4);
TV_STATIC_ASSERT(offsetof(lv_CardInfo, LibraryVersion) == 8 && offsetof(lv_CardInfo, DriverVersion) == 24);
TV_STATIC_ASSERT(offsetof(lv_CardInfo, SerialNumber) == 48 && offsetof(lv_CardInfo, CardType) == 56);
TV_STATIC_ASSERT(offsetof(lv_CardInfo, FirmwareVersion) == 60 && offsetof(lv_CardInfo, HardwareVersion) == 76);
TV_STATIC_ASSERT(offsetof(lv_CardInfo, NumFlexRay) == 92 && offsetof(lv_CardInfo, NumCan) == 93);
TV_STATIC_ASSERT(offsetof(lv_CardInfo, SelfSync) == 96 && offsetof(lv_CardInfo, NumFlexRayUsable) == 108);
TV_STATIC_ASSERT(offsetof(lv_CardInfo, NumCanUsable) == 109 && offsetof(lv_CardInfo, SelfSyncUsable) == 112);
TV_STATIC_ASSERT(offsetof(lv_CardInfo, Controllers) == 116 && offsetof(lv_CardInfo, Opened) == 920);
TV_STATIC_ASSERT(sizeof(lv_Packet) == 304);

/* --- The library ------------------------------------------------------------------------------ */

/* 1 when the card API library is loaded, else 0. */
LV_API int32_t lv_isValid(void);
/* With size 16: the library's (driver file's) version as four u32 parts; any other size: nothing. */
LV_API void lv_getDllVersion(void* buffer, int32_t size);
LV_API void lv_getSysVersion(void* buffer, int32_t size);
LV_API uint32_t lv_tvGetErrorType(tvErrorValue error);
LV_API uint32_t lv_tvGetErrorCode(tvErrorValue error);
/* The error's text, cut to length - 1 characters, the rest of the buffer's length bytes zero. A null
   buffer gives 0x4C000065, a length below 1 0x4C000066; nothing is asked or written then. */
LV_API tvErrorValue lv_tvGetErrorText(tvErrorValue error, char* buffer, int32_t length);

/* --- Cards ------------------------------------------------------------------------------------ */

/* Zeroes the LV_CARD_LIST_COUNT records, then fills one per card, cards opened elsewhere included
   and marked. No card at all gives the card API's error for releasing an empty list. */
LV_API tvErrorValue lv_tvbGetEnumTarvics(lv_CardInfo* cards);
/* 111 for a card id not present, without opening anything. */
LV_API tvErrorValue lv_tvbOpen(tvHandle* handle, uint32_t cardId);
/* Drops the packets still waiting for the handle, then closes the card. */
LV_API tvErrorValue lv_tvbClose(tvHandle handle);
LV_API tvErrorValue lv_tvbGetInfoTarvic(tvHandle handle, lv_CardInfo* card);
/* The controllers of the card, one count a byte of the word: byte 0 FlexRay, 1 CAN, 2 LIN, 3 MOST
   (the card's self-synchronisation count has no room). The word is left as it was on an error. */
LV_API tvErrorValue lv_tvbGetNumberCcs(tvHandle handle, uint32_t* count);
LV_API tvErrorValue lv_tvbCheckVersion(tvHandle handle);
LV_API tvErrorValue lv_tvbSetUserDefinedCardId(tvHandle handle, uint32_t id);
LV_API tvErrorValue lv_tvbGetUserDefinedCardId(tvHandle handle, uint32_t* id);
LV_API tvErrorValue lv_tvbFWSelectImage(tvHandle handle, int32_t slot);
LV_API tvErrorValue lv_tvbFWGetImageInfo(tvHandle handle, int32_t slot, tvFWImageInfo* info);

/* --- Reception -------------------------------------------------------------------------------- */

/* Converts received packets into the array (size in bytes; it holds size / 304 records) and writes
   their number to count. Packets that do not fit wait, in order, for the next call, which asks
   the card API for new ones only once they are all handed out: 0x4800007A says some wait. A size
   below 304 gives 0x4C000066 with count 0 and fetches nothing. A null array or count drops the
   waiting packets and answers 0. */
LV_API tvErrorValue lv_tvbReceive(tvHandle handle, lv_Packet* packets, uint32_t size, uint32_t* count);
LV_API tvErrorValue lv_tvbSetContinueOnPacketOverflow(tvHandle handle, uint8_t on);
LV_API tvErrorValue lv_tvbSetReceiveBufferLevelNotification(tvHandle handle, uint8_t on, uint32_t level);
LV_API tvErrorValue lv_tvbSetEventHandleV2(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type);
LV_API tvErrorValue lv_tvbSetTimer(tvHandle handle, uint8_t on, uint32_t period);
LV_API tvErrorValue lv_tvbNotificationPacket(tvHandle handle, uint8_t on, uint32_t period);
/* These three do nothing and answer 0, whatever is passed. */
LV_API tvErrorValue lv_tvbWaitForEvent(void);
LV_API tvErrorValue lv_tvbFRWaitForEvent(void);
LV_API tvErrorValue lv_tvbFRSetEventHandleSemaphore(void);

/* --- Time stamps and triggers ----------------------------------------------------------------- */

LV_API tvErrorValue lv_tvbGetCurrentTimeStamp(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter);
LV_API tvErrorValue lv_tvbGetCurrentHighResTimeStamp(tvHandle handle, uint64_t* timeStamp, uint64_t* perfCounter);
LV_API tvErrorValue lv_tvbResetTimestamp(tvHandle handle);
LV_API tvErrorValue lv_tvbConfigureTarvicTimeStamp(tvHandle handle, const tvTimeStampConfiguration* cfg);
LV_API tvErrorValue lv_tvbSetTrigger(tvHandle handle, const tvTriggerConfigurationEx* cfg);
LV_API tvErrorValue lv_tvbSetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, uint8_t on);
LV_API tvErrorValue lv_tvbGetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, uint8_t* state);
LV_API tvErrorValue lv_tvbSetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                              uint8_t on);
LV_API tvErrorValue lv_tvbGetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                              uint8_t* state);

/* --- FlexRay ---------------------------------------------------------------------------------- */

/* Drops the packets still waiting for the handle, then starts monitoring controller cc. */
LV_API tvErrorValue lv_tvbFRMonitoringStart(tvHandle handle, uint32_t cc, tvMonitoringModes mode, uint8_t flag1,
                                            uint8_t flag2, uint8_t coldStart, uint8_t wakeup);
LV_API tvErrorValue lv_tvbFRMonitoringStop(tvHandle handle, uint32_t cc);
LV_API tvErrorValue lv_tvbFRGetCcState(tvHandle handle, uint32_t cc, int32_t* state);
LV_API tvErrorValue lv_tvbFRSetTransceiverState(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB);
LV_API tvErrorValue lv_tvbFRGetTransceiverState(tvHandle handle, uint32_t cc, uint32_t* stateA, uint32_t* stateB);
LV_API tvErrorValue lv_tvbFRSetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value);
LV_API tvErrorValue lv_tvbFRGetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value);
LV_API tvErrorValue lv_tvbFRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId,
                                                   const tvMsgBufCfg* cfg);
LV_API tvErrorValue lv_tvbFRReconfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId,
                                                     const tvMsgBufCfg* cfg);
LV_API tvErrorValue lv_tvbFRGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg);
LV_API tvErrorValue lv_tvbFRResetMessageBuffers(tvHandle handle, uint32_t cc);
LV_API tvErrorValue lv_tvbReinitializeCcMessageBuffer(tvHandle handle, uint32_t busType, uint32_t cc);
LV_API tvErrorValue lv_tvbFRSetCcConfigurationCANdb(tvHandle handle, uint32_t cc, const char* text);
LV_API tvErrorValue lv_tvbFRSetCcConfigurationChi(tvHandle handle, uint32_t cc, const char* text);
LV_API tvErrorValue lv_tvbFRSetCcConfiguration(tvHandle handle, uint32_t cc, const tvFRCcConfiguration* cfg);
LV_API tvErrorValue lv_tvbFRGetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration* cfg);
LV_API tvErrorValue lv_tvbFRSetSoftwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                        uint32_t* frameIds, uint32_t count);
LV_API tvErrorValue lv_tvbFRSetHardwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                        uint32_t* frameIds, uint32_t count, uint8_t flag);
LV_API tvErrorValue lv_tvbFRSetHardwareTransmitFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                      uint32_t* frameIds, uint32_t count, uint8_t set,
                                                      uint8_t enableAllFirst);
LV_API tvErrorValue lv_tvbFRSetMsgBufCfgMode(tvHandle handle, int32_t mode);
LV_API tvErrorValue lv_tvbFRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                                     uint8_t payloadLength);
LV_API tvErrorValue lv_tvbFRTransmitSymbol(tvHandle handle, uint32_t cc, int32_t channel);
/* Writes the value configuration points to. */
LV_API tvErrorValue lv_tvbFRSetCcTimerConfig(tvHandle handle, uint32_t cc, const uint32_t* configuration,
                                             uint8_t run);
LV_API tvErrorValue lv_tvbFRGetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t* configuration);
LV_API tvErrorValue lv_tvbFRCalculateMacrotickOffset(tvHandle handle, uint32_t cc, uint32_t cyclePosition,
                                                     uint32_t slotId, uint32_t* value);

/* --- FlexRay self-synchronisation controller -------------------------------------------------- */

LV_API tvErrorValue lv_tvbConfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t* bufferId,
                                                                    const tvMsgBufCfg* cfg);
LV_API tvErrorValue lv_tvbGetCcMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                                tvMsgBufCfg* cfg);
LV_API tvErrorValue lv_tvbReconfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                                      const tvMsgBufCfg* cfg);
LV_API tvErrorValue lv_tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle handle);
LV_API tvErrorValue lv_tvbResetCcMessageBufferSelfSynchronization(tvHandle handle);
LV_API tvErrorValue lv_tvbTransmitSelfSynchronization(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                                                      uint8_t payloadLength);

/* --- CAN -------------------------------------------------------------------------------------- */

LV_API tvErrorValue lv_tvbCANSetCcConfiguration(tvHandle handle, uint32_t cc, const tvCANCcConfiguration* cfg);
LV_API tvErrorValue lv_tvbCANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId,
                                              const tvCANMsgBufCfg* cfg, uint8_t flag);
LV_API tvErrorValue lv_tvbCANGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg* cfg);
LV_API tvErrorValue lv_tvbCANTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint8_t* data,
                                      uint8_t newData, uint8_t flag);
LV_API tvErrorValue lv_tvbCANSetTxFifoConfiguration(tvHandle handle, uint32_t cc,
                                                    const tvCANTxFifoConfiguration* cfg);
LV_API tvErrorValue lv_tvbCANGetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration* cfg);
LV_API tvErrorValue lv_tvbCANTxFifoReset(tvHandle handle, uint32_t cc, uint8_t flag);
LV_API tvErrorValue lv_tvbCANTxFifoTransmit(tvHandle handle, uint32_t cc, uint32_t canId, uint8_t extended,
                                            const void* data, uint32_t length);
LV_API tvErrorValue lv_tvbCANMonitoringStart(tvHandle handle, uint32_t cc, uint8_t resetTimestamp, int32_t mode);
LV_API tvErrorValue lv_tvbCANMonitoringStop(tvHandle handle, uint32_t cc);
LV_API tvErrorValue lv_tvbCANGetCcState(tvHandle handle, uint32_t cc, int32_t* state);

#ifdef __cplusplus
}
#endif

#endif
