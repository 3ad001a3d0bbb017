#ifndef TV_CARDAPI_TVBASE_H
#define TV_CARDAPI_TVBASE_H

/* The card API library tvBase: every record that crosses its exported functions and the 112
   functions themselves. Valid C11 and C++. Layouts are those of the native 64-bit build; each
   size and offset callers rely on is checked below.

   Conventions of every function:
   - The result is a tvErrorValue, 0 for success (tvGetErrorType, tvGetErrorCode and
     tvbGetDriverHandle excepted).
   - Flag arguments are 32-bit integers of which only the low byte counts.
   - Memory the library hands out (card-information lists, packet lists, error texts) is released
     with tvFreeMemory of the matching kind (tvMemoryKind). */

#include <stddef.h>
#include <stdint.h>

#include "protocol/CCompat.h"
#include "protocol/PacketList.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every operation: bits 0-15 code, 16-24 detailed-message index, 25 detailed-message
   flag, 26-28 type, 29-31 origin. */
typedef uint32_t tvErrorValue;

/* An open card. Opaque: never 0, never handed out twice in one process. */
typedef struct tvCard* tvHandle;

/* An operating-system handle: a pointer-sized value that carries an eventfd descriptor (event
   handles) or, from tvbGetDriverHandle, the address of the library's device object of the card
   (see there). */
typedef uintptr_t tvOsHandle;

/* --- Card information -------------------------------------------------------------------- */

typedef struct tvCcInfo tvCcInfo;
typedef struct tvCardInfo tvCardInfo;
typedef struct tvCardInfoV2 tvCardInfoV2;
typedef struct tvCardInfoV3 tvCardInfoV3;

/* One communication controller of a card; FlexRay nodes come first, then CAN nodes. */
struct tvCcInfo {
    uint32_t BusType;            /* 0 FlexRay, 1 CAN */
    uint32_t Index;              /* within its bus type, from 0 */
    uint32_t Kind;               /* 2 FlexRay (E-Ray), 3 CAN (D_CAN) */
    uint32_t CcVersion[4];       /* major, minor, update, build */
    uint32_t ProtocolVersion[4]; /* major, minor, update, build */
    uint32_t Padding44;
    tvCcInfo* Next; /* null at the end */
    uint32_t Flags; /* bit 0: reported by the card for this controller */
    uint8_t Reserved60[12];
};

/* The card-information record of tvbGetEnumTarvicsV3 and tvbGetInfoTarvic. Zero-filled before it
   is written; fields not filled stay zero. */
struct tvCardInfo {
    uint32_t CardId;
    uint32_t UserCardId;
    uint32_t LibraryVersion[4];
    uint32_t DriverVersion[4];
    uint32_t Features; /* bits 0-3 reported by the card */
    uint8_t Reserved44[20];
    uint64_t SerialNumber;
    uint32_t CardType;
    uint32_t FirmwareVersion[4]; /* update always 0 */
    uint32_t HardwareVersion[4]; /* update always 0 */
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
    uint32_t Flags; /* bit 0: the card is in use */
    uint32_t Padding180;
    tvCardInfo* Next;
    uint8_t Reserved192[8];
};

/* The fields the two older card-information records share. */
#define TV_CARD_INFO_OLD_FIELDS                                                               \
    uint32_t CardId;                                                                          \
    uint32_t Reserved4;                                                                       \
    uint32_t LibraryVersion[4];                                                               \
    uint32_t DriverVersion[4];                                                                \
    uint32_t FirmwareVersion[4];                                                              \
    uint32_t HardwareVersion[4];                                                              \
    uint32_t FlexRayKind;          /* of the first FlexRay controller, else 0 */              \
    uint32_t FlexRayCcVersion[4];  /* of the first FlexRay controller */                      \
    uint8_t Reserved92[16];                                                                   \
    uint32_t FlexRayProtocolVersion[4]; /* of the first FlexRay controller */                 \
    uint32_t SerialNumber;              /* modulo 1 000 000 000 */                            \
    uint32_t CardType;                                                                        \
    uint32_t Reserved132;                                                                     \
    tvCcInfo* CcInfo;                                                                         \
    uint8_t Reserved144[8]

/* The record of tvbGetEnumTarvics. */
struct tvCardInfoV2 {
    TV_CARD_INFO_OLD_FIELDS;
    tvCardInfoV2* Next;
};

/* The record of tvbGetEnumTarvicsV2. */
struct tvCardInfoV3 {
    TV_CARD_INFO_OLD_FIELDS;
    uint32_t Flags; /* bit 0: the card is in use */
    uint32_t Padding156;
    tvCardInfoV3* Next;
};

/* What the card reports of one firmware image slot. */
typedef struct tvFWImageInfo {
    uint8_t HeaderField0; /* two 4-bit fields of the image's header word, copied unchanged */
    uint8_t HeaderField1;
    uint8_t Reserved2[6];
    uint32_t Version[4];
    uint32_t Flags; /* bit 0: the selected image */
    uint8_t Reserved28[12];
} tvFWImageInfo;

/* --- Card-level records -------------------------------------------------------------------- */

/* The trigger configuration, handed to the driver unchanged. */
typedef struct tvTriggerConfigurationEx {
    uint32_t Conditions; /* bit 15 (output on time-stamp change) only on PMC-family cards */
    uint32_t OnEdge;
    uint32_t Cycle;
    uint32_t SlotA;
    uint32_t SlotB;
    uint32_t TimerPeriod; /* software timer, in ms */
    uint8_t Reserved24[40];
} tvTriggerConfigurationEx;

/* The trigger line command of Vorudar II cards. */
typedef struct tvTriggerCommand {
    uint32_t Type; /* 1 trigger line, 2 software trigger, others passed on unchecked */
    uint32_t Mode;
    uint32_t Value;
} tvTriggerCommand;

/* The time-stamp source of PMC-family cards. */
typedef struct tvTimeStampConfiguration {
    uint32_t Source; /* 0 the card's own time base, 1 an external one */
    uint32_t Reserved4;
    uint32_t ExternalSource; /* with source 1: which external source (1 or 2) */
    uint8_t Reserved12[20];
} tvTimeStampConfiguration;

/* --- FlexRay ------------------------------------------------------------------------------- */

TV_ENUM32(tvMonitoringModes){
    tvMonitoringSynchronous = 0,
    tvMonitoringDebug = 1,            /* the controller goes to monitor mode */
    tvMonitoringAsynchronousDebug = 2, /* the controller stays in its configuration state */
    tvMonitoringAsynchronousAndSynchronous = 3
};

TV_ENUM32(tvFRBaudRate){
    tvFRBaudRate2M5 = 1,
    tvFRBaudRate5M = 2,
    tvFRBaudRate10M = 3
};

TV_ENUM32(tvTransceiverStates){
    tvTransceiverState0 = 0,
    tvTransceiverState1 = 1
};

TV_ENUM32(tvMsgBufType){
    tvMsgBufNone = 0,
    tvMsgBufRx = 1,
    tvMsgBufTx = 2,
    tvMsgBufFifo = 3
};

TV_ENUM32(tvChannel){
    tvChannelNone = 0,
    tvChannelA = 1,
    tvChannelB = 2,
    tvChannelBoth = 3
};

/* Tx.TransmissionMode: any value other than single shot counts as continuous. */
TV_ENUM32(tvMsgBufTxMode){
    tvMsgBufTxSingleShot = 0,
    tvMsgBufTxContinous = 1
};

/* A FlexRay message buffer. Params holds the Rx, Tx or Fifo part as Type says. */
typedef struct tvMsgBufCfg {
    uint32_t Type;               /* tvMsgBufType */
    uint32_t ChannelFilter;      /* tvChannel */
    uint32_t CycleCounterFilter; /* bits 0-6: the E-Ray cycle code */
    uint32_t Params[3];
    uint32_t Reserved[2]; /* carried unchanged */
} tvMsgBufCfg;

/* A FlexRay controller's configuration: the protocol parameters, BaudRate (tvFRBaudRate)
   first, then the g-, gd-, p-, pd- and v-parameters, each group in alphabetical order. */
typedef struct tvFRCcConfiguration {
    uint32_t BaudRate;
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
    uint32_t pChannelsMTS;
    uint32_t pChannels;
    uint32_t pClusterDriftDamping;
    uint32_t pDecodingCorrection;
    uint32_t pDelayCompensationA;
    uint32_t pDelayCompensationB;
    uint32_t pExternOffsetCorrection;
    uint32_t pExternRateCorrection;
    uint32_t pKeySlotUsedForStartup; /* read back only */
    uint32_t pKeySlotUsedForSync;    /* read back only */
    uint32_t pLatestTx;
    uint32_t pMacroInitialOffsetA;
    uint32_t pMacroInitialOffsetB;
    uint32_t pMicroInitialOffsetA;
    uint32_t pMicroInitialOffsetB;
    uint32_t pMicroPerCycle;
    uint32_t pOffsetCorrectionOut;
    uint32_t pRateCorrectionOut;
    uint32_t pSingleSlotEnabled;
    uint32_t pWakeupChannel; /* 1 channel A, 2 channel B */
    uint32_t pWakeupPattern;
    uint32_t vExternOffsetControl;
    uint32_t vExternRateControl;
    uint32_t Reserved[16]; /* ignored on set, 0 on read */
} tvFRCcConfiguration;

/* --- CAN ----------------------------------------------------------------------------------- */

/* The four timing values are the D_CAN bit timing fields as stored. */
typedef struct tvCANCcConfiguration {
    uint16_t BaudRatePrescaler; /* 0..1023 */
    uint16_t SyncJumpWidth;     /* 0..3 */
    uint16_t TimeSegment1;      /* 0..15 */
    uint16_t TimeSegment2;      /* 0..7 */
    uint32_t Flags;             /* bit 0: automatic retransmission */
    uint8_t Reserved[24];       /* handed on unchanged to the PCI driver */
} tvCANCcConfiguration;

typedef struct tvCANTxFifoConfiguration {
    uint32_t BufferNumber;  /* message buffer of the transmit FIFO, 0..128 (0: none) */
    uint32_t TimerInterval; /* 200..1048575 */
    uint32_t Flags;         /* bit 0 enableRetransmission, bit 1 enableTxAcknowledge */
    uint32_t Reserved[3];
} tvCANTxFifoConfiguration;

TV_ENUM32(tvCANMsgBufType){
    tvCANMsgBufNone = 0,
    tvCANMsgBufGeneric = 1,
    tvCANMsgBufRxAll = 2,
    tvCANMsgBufRx = 3,
    tvCANMsgBufTx = 4,
    tvCANMsgBufRemoteRequest = 5,
    tvCANMsgBufTxRemoteAnswer = 6
};

/* The type, then a part laid out by type. */
typedef struct tvCANMsgBufCfg {
    uint32_t Type; /* tvCANMsgBufType */
    uint32_t Params[7];
} tvCANMsgBufCfg;

/* --- Memory kinds of tvFreeMemory ---------------------------------------------------------- */

TV_ENUM32(tvMemoryKind){
    tvMemoryBlockArray = 0, /* an error text, a packet list */
    tvMemoryCardInfoV2List = 1,
    tvMemoryBlock = 2, /* a null pointer is accepted */
    tvMemoryCardInfoV3List = 3,
    tvMemoryCardInfoList = 4
};

/* --- Layout checks ------------------------------------------------------------------------- */

#if UINTPTR_MAX > 0xFFFFFFFFu
TV_STATIC_ASSERT(sizeof(tvCcInfo) == 72 && offsetof(tvCcInfo, CcVersion) == 12);
TV_STATIC_ASSERT(offsetof(tvCcInfo, ProtocolVersion) == 28 && offsetof(tvCcInfo, Next) == 48);
TV_STATIC_ASSERT(offsetof(tvCcInfo, Flags) == 56);
TV_STATIC_ASSERT(sizeof(tvCardInfo) == 200 && offsetof(tvCardInfo, LibraryVersion) == 8);
TV_STATIC_ASSERT(offsetof(tvCardInfo, DriverVersion) == 24 && offsetof(tvCardInfo, Features) == 40);
TV_STATIC_ASSERT(offsetof(tvCardInfo, SerialNumber) == 64 && offsetof(tvCardInfo, CardType) == 72);
TV_STATIC_ASSERT(offsetof(tvCardInfo, FirmwareVersion) == 76 && offsetof(tvCardInfo, HardwareVersion) == 92);
TV_STATIC_ASSERT(offsetof(tvCardInfo, NumFlexRay) == 108 && offsetof(tvCardInfo, NumCan) == 109);
TV_STATIC_ASSERT(offsetof(tvCardInfo, SelfSync) == 112 && offsetof(tvCardInfo, NumFlexRayCard) == 116);
TV_STATIC_ASSERT(offsetof(tvCardInfo, NumCanCard) == 117 && offsetof(tvCardInfo, SelfSyncCard) == 120);
TV_STATIC_ASSERT(offsetof(tvCardInfo, NumFlexRayOffered) == 124 && offsetof(tvCardInfo, NumCanOffered) == 125);
TV_STATIC_ASSERT(offsetof(tvCardInfo, SelfSyncOffered) == 128 && offsetof(tvCardInfo, CcInfo) == 136);
TV_STATIC_ASSERT(offsetof(tvCardInfo, Flags) == 176 && offsetof(tvCardInfo, Next) == 184);
TV_STATIC_ASSERT(sizeof(tvCardInfoV2) == 160 && offsetof(tvCardInfoV2, Next) == 152);
TV_STATIC_ASSERT(sizeof(tvCardInfoV3) == 168 && offsetof(tvCardInfoV3, Flags) == 152);
TV_STATIC_ASSERT(offsetof(tvCardInfoV3, Next) == 160);
TV_STATIC_ASSERT(offsetof(tvCardInfoV2, LibraryVersion) == 8 && offsetof(tvCardInfoV2, DriverVersion) == 24);
TV_STATIC_ASSERT(offsetof(tvCardInfoV2, FirmwareVersion) == 40 && offsetof(tvCardInfoV2, HardwareVersion) == 56);
TV_STATIC_ASSERT(offsetof(tvCardInfoV2, FlexRayKind) == 72 && offsetof(tvCardInfoV2, FlexRayCcVersion) == 76);
TV_STATIC_ASSERT(offsetof(tvCardInfoV2, FlexRayProtocolVersion) == 108);
TV_STATIC_ASSERT(offsetof(tvCardInfoV2, SerialNumber) == 124 && offsetof(tvCardInfoV2, CardType) == 128);
TV_STATIC_ASSERT(offsetof(tvCardInfoV2, CcInfo) == 136 && offsetof(tvCardInfoV3, CcInfo) == 136);
#endif
TV_STATIC_ASSERT(sizeof(tvFWImageInfo) == 40 && offsetof(tvFWImageInfo, Version) == 8);
TV_STATIC_ASSERT(offsetof(tvFWImageInfo, Flags) == 24);
TV_STATIC_ASSERT(sizeof(tvTriggerConfigurationEx) == 64 && offsetof(tvTriggerConfigurationEx, TimerPeriod) == 20);
TV_STATIC_ASSERT(sizeof(tvTriggerCommand) == 12);
TV_STATIC_ASSERT(sizeof(tvTimeStampConfiguration) == 32 && offsetof(tvTimeStampConfiguration, ExternalSource) == 8);
TV_STATIC_ASSERT(sizeof(tvMsgBufCfg) == 32 && offsetof(tvMsgBufCfg, Params) == 12);
TV_STATIC_ASSERT(offsetof(tvMsgBufCfg, Reserved) == 24);
TV_STATIC_ASSERT(sizeof(tvFRCcConfiguration) == 276 && offsetof(tvFRCcConfiguration, gColdStartAttempts) == 56);
TV_STATIC_ASSERT(offsetof(tvFRCcConfiguration, pdAcceptedStartupRange) == 100);
TV_STATIC_ASSERT(offsetof(tvFRCcConfiguration, pAllowHaltDueToClock) == 112);
TV_STATIC_ASSERT(offsetof(tvFRCcConfiguration, pKeySlotUsedForStartup) == 152);
TV_STATIC_ASSERT(offsetof(tvFRCcConfiguration, pMicroPerCycle) == 180);
TV_STATIC_ASSERT(offsetof(tvFRCcConfiguration, vExternRateControl) == 208);
TV_STATIC_ASSERT(offsetof(tvFRCcConfiguration, Reserved) == 212);
TV_STATIC_ASSERT(sizeof(tvCANCcConfiguration) == 36 && offsetof(tvCANCcConfiguration, Flags) == 8);
TV_STATIC_ASSERT(sizeof(tvCANTxFifoConfiguration) == 24);
TV_STATIC_ASSERT(sizeof(tvCANMsgBufCfg) == 32);
TV_STATIC_ASSERT(sizeof(tvMonitoringModes) == 4 && sizeof(tvErrorValue) == 4);
TV_STATIC_ASSERT(sizeof(tvHandle) == sizeof(void*) && sizeof(tvOsHandle) == sizeof(void*));

/* --- Exported functions -------------------------------------------------------------------- */

#ifndef TV_API
#define TV_API
#endif

/* Errors and memory */
TV_API uint32_t tvGetErrorType(tvErrorValue value);
TV_API uint32_t tvGetErrorCode(tvErrorValue value);
TV_API tvErrorValue tvGetErrorText(tvErrorValue value, char** text);
TV_API tvErrorValue tvFreeMemory(int32_t kind, void* memory);

/* Enumeration, open and close */
TV_API tvErrorValue tvbGetEnumTarvics(tvCardInfoV2** pInfo);
TV_API tvErrorValue tvbGetEnumTarvicsV2(tvCardInfoV3** pInfoV2);
TV_API tvErrorValue tvbGetEnumTarvicsV3(tvCardInfo** pInfoHwSw, uint32_t includeInUse);
/* Whether the library reaches both families of cards, as far as it knows: 0 when it does; else a
   failure value (code 107) whose text (tvGetErrorText) says which family cannot be reached and
   why, in the words of the library's "TARVIC:" line ("USB cards cannot be reached: ..."). A
   program that lists cards asks it after an enumeration, to tell its user why the cards of a
   family are missing from the list. */
TV_API tvErrorValue tvbCheckCardFamilies(void);
TV_API tvErrorValue tvbOpen(tvHandle* phTarvic, uint32_t cardId);
TV_API tvErrorValue tvbOpenInternal(tvHandle* phTarvic, uint32_t cardId, uint32_t openFlags);
TV_API tvErrorValue tvbClose(tvHandle hTarvic);
/* Ends at once every call of this process that waits on the driver-host daemon: each fails as when
   the daemon has gone, and so does every later call on a PCI-family card opened before (they are
   to be closed); no later open or enumeration reaches a daemon or starts one, so PCI-family cards
   are no longer found. For a program that quits while a thread of its own still waits on the
   library; it returns at once, also while a call starts a daemon. Nothing to end for the
   in-process driver host and for USB cards. Always 0. */
TV_API tvErrorValue tvbEndDriverWaits(void);

/* Card level */
TV_API tvErrorValue tvbGetInfoTarvic(tvHandle hTarvic, tvCardInfo** pInfoHwSw);
TV_API tvErrorValue tvbCheckVersion(tvHandle hTarvic);
/* pNumberCC: a record of 8 bytes, one u8 count per controller kind: byte 0 FlexRay, 1 CAN, 2 LIN,
   3 MOST, 4 self-synchronisation; bytes 5-7 unused. A USB card zeroes all 8 first, a PCI-family
   card writes bytes 0-4. Pass 8 bytes: a u32 is too small. */
TV_API tvErrorValue tvbGetNumberCcs(tvHandle hTarvic, uint8_t* pNumberCC);
TV_API tvErrorValue tvbSetUserDefinedCardId(tvHandle hTarvic, uint32_t userCardId);
TV_API tvErrorValue tvbGetUserDefinedCardId(tvHandle hTarvic, uint32_t* pUserDefinedCardId);
/* For a PCI-family card: the address of the library's device object through which it reaches the
   driver, the same while the card is open, with *kind set to 2; it is no file descriptor and
   nothing to close. 0 for a USB card or a handle that is not open (*kind untouched). */
TV_API tvOsHandle tvbGetDriverHandle(tvHandle hTarvic, int32_t* kind);
TV_API tvErrorValue tvbReceive(tvHandle hTarvic, tvPacket** packets);
TV_API tvErrorValue tvbNotificationPacket(tvHandle hTarvic, uint32_t on, uint32_t interval);
TV_API tvErrorValue tvbSetTimer(tvHandle hTarvic, uint32_t on, uint32_t timeout);
TV_API tvErrorValue tvbSetEventHandle(tvHandle hTarvic, tvOsHandle event, int32_t eventType);
TV_API tvErrorValue tvbSetEventHandleV2(tvHandle hTarvic, uint32_t cc, tvOsHandle event, int32_t eventType);
TV_API tvErrorValue tvbSetReceiveBufferLevelNotification(tvHandle hTarvic, uint32_t on, uint32_t percent);
TV_API tvErrorValue tvbSetContinueOnPacketOverflow(tvHandle hTarvic, uint32_t on);
TV_API tvErrorValue tvbGetCurrentTimeStamp(tvHandle hTarvic, uint32_t* pTimeStamp, uint64_t* pPerfCounter);
TV_API tvErrorValue tvbGetCurrentHighResTimeStamp(tvHandle hTarvic, uint64_t* pTimeStamp, uint64_t* pPerfCounter);
TV_API tvErrorValue tvbResetTimestamp(tvHandle hTarvic);
TV_API tvErrorValue tvbConfigureTarvicTimeStamp(tvHandle hTarvic, tvTimeStampConfiguration configuration);
TV_API tvErrorValue tvbTrigger(tvHandle hTarvic, uint32_t flag, tvTriggerCommand command);
TV_API tvErrorValue tvbSetTrigger(tvHandle hTarvic, tvTriggerConfigurationEx configuration);
TV_API tvErrorValue tvbSetBusTermination(tvHandle hTarvic, uint32_t number, uint32_t busKind, uint32_t on);
TV_API tvErrorValue tvbGetBusTermination(tvHandle hTarvic, uint32_t number, uint32_t busKind, uint8_t* pbTermination);
TV_API tvErrorValue tvbSetBusTerminationCc(tvHandle hTarvic, uint32_t ccKind, uint32_t cc, int32_t channel, uint32_t on);
TV_API tvErrorValue tvbGetBusTerminationCc(tvHandle hTarvic, uint32_t ccKind, uint32_t cc, int32_t channel,
                                           uint8_t* pbTermination);
TV_API tvErrorValue tvbReconfigureStart(tvHandle hTarvic);
TV_API tvErrorValue tvbReconfigureStartV2(tvHandle hTarvic, uint32_t flashSlot);
TV_API tvErrorValue tvbReconfigureStop(tvHandle hTarvic);
TV_API tvErrorValue tvbReconfigureRead(tvHandle hTarvic, uint32_t address, uint32_t* uiValue);
TV_API tvErrorValue tvbReconfigureReadV2(tvHandle hTarvic, uint32_t address, uint32_t* uiValue, uint32_t flashSlot);
TV_API tvErrorValue tvbReconfigureReadV3(tvHandle hTarvic, uint32_t address, uint8_t* block64, uint32_t flashSlot);
TV_API tvErrorValue tvbReconfigureWrite(tvHandle hTarvic, uint32_t address, uint32_t value);
TV_API tvErrorValue tvbReconfigureWriteV2(tvHandle hTarvic, uint32_t address, const uint8_t* block64,
                                          uint32_t flashSlot);
TV_API tvErrorValue tvbFWGetImageInfo(tvHandle hTarvic, uint32_t image, tvFWImageInfo* info);
TV_API tvErrorValue tvbFWSelectImage(tvHandle hTarvic, uint32_t image);
TV_API tvErrorValue tvbRead(tvHandle hTarvic, uint32_t space, uint32_t address, void* buffer, uint32_t length,
                            uint32_t width);
TV_API tvErrorValue tvbWrite(tvHandle hTarvic, uint32_t space, uint32_t address, const void* buffer,
                             uint32_t length, uint32_t width);
TV_API tvErrorValue tvbGetAllMemorySizes(tvHandle hTarvic, uint32_t* size0, uint32_t* size1, uint32_t* size2,
                                         uint32_t* size3, uint32_t* size4, uint32_t* size5);
TV_API tvErrorValue tvbGetBARRegister(tvHandle hTarvic, uint32_t bar, uint32_t offset, uint32_t* uiValue);

/* FlexRay, by controller index */
TV_API tvErrorValue tvbFRMonitoringStart(tvHandle hTarvic, uint32_t cc, tvMonitoringModes mode, uint32_t flag1,
                                         uint32_t flag2, uint32_t coldStart, uint32_t wakeup);
TV_API tvErrorValue tvbFRMonitoringStop(tvHandle hTarvic, uint32_t cc);
TV_API tvErrorValue tvbFRGetCcState(tvHandle hTarvic, uint32_t cc, int32_t* pState);
TV_API tvErrorValue tvbFRSetCcConfiguration(tvHandle hTarvic, uint32_t cc, tvFRCcConfiguration configuration);
TV_API tvErrorValue tvbFRGetCcConfiguration(tvHandle hTarvic, uint32_t cc, tvFRCcConfiguration* pCfg);
TV_API tvErrorValue tvbFRSetCcConfigurationChi(tvHandle hTarvic, uint32_t cc, const char* szChi);
TV_API tvErrorValue tvbFRSetCcConfigurationCANdb(tvHandle hTarvic, uint32_t cc, const char* szCANdb);
TV_API tvErrorValue tvbFRSetCcRegister(tvHandle hTarvic, uint32_t cc, uint32_t offset, uint32_t value);
TV_API tvErrorValue tvbFRGetCcRegister(tvHandle hTarvic, uint32_t cc, uint32_t offset, uint32_t* uiValue);
TV_API tvErrorValue tvbFRConfigureMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t* pnBufferId,
                                                tvMsgBufCfg cfg);
TV_API tvErrorValue tvbFRReconfigureMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t bufferId, tvMsgBufCfg cfg);
TV_API tvErrorValue tvbFRGetMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* pCfg);
TV_API tvErrorValue tvbFRResetMessageBuffers(tvHandle hTarvic, uint32_t cc);
TV_API tvErrorValue tvbFRSetMsgBufCfgMode(tvHandle hTarvic, int32_t mode);
TV_API tvErrorValue tvbFRTransmit(tvHandle hTarvic, uint32_t cc, uint32_t bufferId, const uint16_t* pPayload,
                                  uint32_t payloadLength);
TV_API tvErrorValue tvbFRTransmitSymbol(tvHandle hTarvic, uint32_t cc, int32_t channel);
TV_API tvErrorValue tvbFRSetSoftwareAcceptanceFilter(tvHandle hTarvic, uint32_t cc, uint32_t channel,
                                                     uint32_t* pData, uint32_t count);
TV_API tvErrorValue tvbFRSetHardwareAcceptanceFilter(tvHandle hTarvic, uint32_t cc, uint32_t channel,
                                                     uint32_t* pData, uint32_t count, uint32_t flag);
TV_API tvErrorValue tvbFRSetHardwareTransmitFilter(tvHandle hTarvic, uint32_t cc, uint32_t channel, uint32_t* pData,
                                                   uint32_t count, uint32_t set, uint32_t enableAllFirst);
TV_API tvErrorValue tvbFRSetTransceiverState(tvHandle hTarvic, uint32_t cc, uint32_t stateA, uint32_t stateB);
TV_API tvErrorValue tvbFRGetTransceiverState(tvHandle hTarvic, uint32_t cc, uint32_t* stateA, uint32_t* stateB);
TV_API tvErrorValue tvbFRSetCcTimerConfig(tvHandle hTarvic, uint32_t cc, uint32_t value, uint32_t run);
TV_API tvErrorValue tvbFRGetCcTimerConfig(tvHandle hTarvic, uint32_t cc, uint32_t* pCfg);
TV_API tvErrorValue tvbFRCalculateMacrotickOffset(tvHandle hTarvic, uint32_t cc, uint32_t cyclePosition,
                                                  uint32_t slotId, uint32_t* pValue);

/* FlexRay, on the card's FlexRay controller index (tvbSetCcIndex) */
TV_API tvErrorValue tvbSetCcIndex(tvHandle hTarvic, uint32_t cc);
TV_API tvErrorValue tvbGetCcIndex(tvHandle hTarvic, uint32_t* pCcIndex);
TV_API tvErrorValue tvbMonitoringStart(tvHandle hTarvic, tvMonitoringModes mode, uint32_t flag1, uint32_t flag2,
                                       uint32_t coldStart, uint32_t wakeup);
TV_API tvErrorValue tvbMonitoringStop(tvHandle hTarvic);
TV_API tvErrorValue tvbGetCcState(tvHandle hTarvic, int32_t* pState);
TV_API tvErrorValue tvbSetCcRegister(tvHandle hTarvic, uint32_t offset, uint32_t value);
TV_API tvErrorValue tvbGetCcRegister(tvHandle hTarvic, uint32_t offset, uint32_t* uiValue);
TV_API tvErrorValue tvbConfigureMessageBuffer(tvHandle hTarvic, uint32_t* pnBufferId, tvMsgBufCfg cfg);
TV_API tvErrorValue tvbReconfigureMessageBuffer(tvHandle hTarvic, uint32_t bufferId, tvMsgBufCfg cfg);
TV_API tvErrorValue tvbGetCcMessageBuffer(tvHandle hTarvic, uint32_t bufferId, tvMsgBufCfg* pCfg);
TV_API tvErrorValue tvbResetCcMessageBuffer(tvHandle hTarvic);
TV_API tvErrorValue tvbReinitializeCcMessageBuffer(tvHandle hTarvic, uint32_t busType, uint32_t cc);
TV_API tvErrorValue tvbTransmit(tvHandle hTarvic, uint32_t bufferId, const uint16_t* payload, uint32_t payloadLength);
TV_API tvErrorValue tvbTransmitSymbol(tvHandle hTarvic, int32_t channel);
TV_API tvErrorValue tvbFilter(tvHandle hTarvic, int32_t channel, uint32_t* frameIds, int32_t count);
TV_API tvErrorValue tvbSetTransceiverState(tvHandle hTarvic, int32_t stateA, int32_t stateB);
TV_API tvErrorValue tvbGetTransceiverState(tvHandle hTarvic, uint32_t* stateA, uint32_t* stateB);
TV_API tvErrorValue tvbSetCcTimerConfig(tvHandle hTarvic, int32_t value, uint32_t run);
TV_API tvErrorValue tvbGetCcTimerConfig(tvHandle hTarvic, uint32_t* pCfg);
TV_API tvErrorValue tvbCalculateMacrotickOffset(tvHandle hTarvic, uint32_t cyclePosition, uint32_t slotId,
                                                uint32_t* pValue);
TV_API tvErrorValue tvbChiCcConfiguration(tvHandle hTarvic, const char* szChi);
TV_API tvErrorValue tvbCanDbCcConfiguration(tvHandle hTarvic, const char* szCANdb);

/* Self-synchronisation */
TV_API tvErrorValue tvbConfigureMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t* pnBufferId,
                                                                 tvMsgBufCfg cfg);
TV_API tvErrorValue tvbReconfigureMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t nBufferId,
                                                                   tvMsgBufCfg cfg);
TV_API tvErrorValue tvbGetCcMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t nBufferId,
                                                             tvMsgBufCfg* pCfg);
TV_API tvErrorValue tvbResetCcMessageBufferSelfSynchronization(tvHandle hTarvic);
TV_API tvErrorValue tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle hTarvic);
TV_API tvErrorValue tvbTransmitSelfSynchronization(tvHandle hTarvic, uint32_t bufferId, const uint16_t* payload,
                                                   uint32_t payloadLength);

/* CAN */
TV_API tvErrorValue tvbCANSetCcConfiguration(tvHandle hTarvic, uint32_t cc, tvCANCcConfiguration cfg);
TV_API tvErrorValue tvbCANMonitoringStart(tvHandle hTarvic, uint32_t cc, uint32_t resetTimestamp, int32_t mode);
TV_API tvErrorValue tvbCANMonitoringStop(tvHandle hTarvic, uint32_t cc);
TV_API tvErrorValue tvbCANGetCcState(tvHandle hTarvic, uint32_t cc, int32_t* pState);
TV_API tvErrorValue tvbCANTransmit(tvHandle hTarvic, uint32_t cc, uint32_t bufferNumber, const uint8_t* Data,
                                   uint32_t bNewData, uint32_t flag);
TV_API tvErrorValue tvbCANSetMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t bufferNumber, tvCANMsgBufCfg cfg,
                                           uint32_t flag);
TV_API tvErrorValue tvbCANGetMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t bufferNumber,
                                           tvCANMsgBufCfg* psCfg);
TV_API tvErrorValue tvbCANSetTxFifoConfiguration(tvHandle hTarvic, uint32_t cc, tvCANTxFifoConfiguration cfg);
TV_API tvErrorValue tvbCANGetTxFifoConfiguration(tvHandle hTarvic, uint32_t cc, tvCANTxFifoConfiguration* pCfg);
TV_API tvErrorValue tvbCANTxFifoTransmit(tvHandle hTarvic, uint32_t cc, uint32_t canId, uint32_t extendedId,
                                         const void* pData, uint32_t dlc);
TV_API tvErrorValue tvbCANTxFifoReset(tvHandle hTarvic, uint32_t cc, uint32_t flag);

#ifdef __cplusplus
}
#endif

#endif
