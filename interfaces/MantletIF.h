#pragma once

#include "cardapi/api/tvBase.h"
#include "interfaces/FirmwareReturn.h"
#include "interfaces/FirmwareSlotList.h"
#include "interfaces/InterfacesGlobal.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "protocol/VersionParts.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>

class QWidget;

namespace iMantlet {

// Cards by card id (the number tvbOpen takes), in ascending order.
using CardMap = QMap<uint32_t, TarvicInfo>;

// The card API library as the Qt components reach it: the plug-in "TarvicMantlet" 1.5 loads
// libtvBase.so at run time and hands out this interface as its factory. No component links the
// card API.
//
// An operation named after a card API function forwards its arguments unchanged to that function
// and returns its result; when the library or the function is missing it returns 0x4C00007F
// (origin 2, type 3, code 127: not implemented) and touches no argument. tvGetErrorType and
// tvGetErrorCode then answer 3 and 127. Flag arguments are bool here and the payload lengths 8
// bits, as the card API reads them; everything else has the card API's own types (tvBase.h).
// Lists and texts fetched through a forwarding operation are released by the caller with
// tvFreeMemory; the wrapper's own operations release what they fetch.
//
// The wrapper's own operations: the library and driver files and their versions, card maps of
// TarvicInfo records with a fall-back over the three generations of enumeration, lookups of one
// card (the bare value 111 when it is absent), error texts, bus termination with a fall-back to
// the per-channel calls, the FlexRay bit rate, a version check by card id, and the firmware slots.
//
// The operations may be called from any thread; the card API serialises its own work.
//
// The virtual operations keep the order of the wrapper's interface version 1.5.
class TV_INTERFACES_EXPORT MantletIF : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MantletIF() override;

    // The library's full path; empty when it could not be loaded.
    virtual QString getLibraryFileName() = 0;
    // The kernel driver file's full path; empty when not exactly one was found.
    virtual QString getSysFileName() = 0;
    virtual bool isLoaded() = 0;
    // The library file's version, read before loading it (all 0 when it cannot be read).
    virtual VersionParts getDllVersion() = 0;
    // The driver file's version (all 0 until one driver file was found).
    virtual VersionParts getSysVersion() = 0;
    // Finds the driver file and reads its version; false when not exactly one file was found.
    virtual bool readSysVersion() = 0;
    // The version of any file, all 0 when it carries none.
    virtual void getFileVersion(const QString& path, VersionParts* version) = 0;
    // Both channels of one controller (busType 0 FlexRay, 1 CAN); falls back to the per-channel
    // calls when the card API answers code 127. Another busType then gives 0 without a call.
    virtual tvErrorValue setTermination(tvHandle handle, uint32_t busType, uint32_t ccIndex, bool on) = 0;
    // A FlexRay controller's state is read channel by channel and is channel B's after success.
    virtual tvErrorValue getTermination(tvHandle handle, uint32_t busType, uint32_t ccIndex, uint8_t* state) = 0;
    // Adds or replaces an entry per card found; entries of other card ids stay. Tries the newest
    // enumeration first and the older ones only while the answer is 0x4C00007F.
    virtual tvErrorValue getEnumTarvics(CardMap& cards) = 0;
    virtual tvErrorValue getEnumTarvicsV1(CardMap& cards) = 0;
    virtual tvErrorValue getEnumTarvicsV2(CardMap& cards) = 0;
    virtual tvErrorValue getEnumTarvicsV3(CardMap& cards, bool includeOpened) = 0;
    // Reads the card again by the record's identifier.
    virtual tvErrorValue refreshInfo(TarvicInfo& info) = 0;
    // 111 when no card matches: info cleared.
    virtual tvErrorValue getInfoByCardId(TarvicInfo& info, uint32_t cardId) = 0;
    // The card with the lowest card id of that serial number; 111 when none: info cleared.
    virtual tvErrorValue getInfoBySerialNumber(TarvicInfo& info, uint64_t serialNumber) = 0;
    // Exact, case-sensitive match of TarvicInfo::getIdentifier; 111 when none: info becomes a
    // default record. An enumeration error leaves info untouched.
    virtual tvErrorValue getInfoByIdentifier(TarvicInfo& info, const QString& identifier) = 0;
    // The card's full record copied into *record (zeroed first); its two links are null.
    virtual tvErrorValue findInfoByIdentifier(tvCardInfo* record, const QString& identifier) = 0;
    // The record of an open card; on an error info stays untouched.
    virtual tvErrorValue getInfo(TarvicInfo& info, tvHandle handle) = 0;
    // Why the library could not be loaded, once; empty afterwards.
    virtual QString getLastError() = 0;
    // Writes the image into a flash slot, or erases the slot; with a parent a modal progress
    // dialog shows the run, without one the console. image may be null for a delete; a write of a
    // null or empty image answers 2 (invalid firmware file) before the card is opened. Cards other
    // than PMC II (9) and USB (14) are written in slot 0 whatever targetSlot says.
    virtual int updateFirmware(const QByteArray* image, uint32_t targetSlot, bool deleteSlot, uint32_t cardId,
                               QWidget* parent) = 0;
    // The image information of every flash slot of the card; 0xFFFFFFFF (-1) when the two lists
    // ended up with different lengths.
    virtual tvErrorValue getImageInfo(uint32_t cardId, FirmwareSlotList& slotList) = 0;
    // Selects the slot the card starts from at its next power-up.
    virtual tvErrorValue activateImage(uint32_t cardId, uint32_t slot) = 0;
    // The card API's text of an error value; empty when it has none.
    virtual QString getErrorText(tvErrorValue error) = 0;

    virtual uint32_t tvGetErrorType(tvErrorValue error) = 0;
    virtual uint32_t tvGetErrorCode(tvErrorValue error) = 0;
    virtual tvErrorValue tvGetErrorText(tvErrorValue error, char** text) = 0;
    virtual tvErrorValue tvFreeMemory(int32_t kind, void* block) = 0;
    virtual tvErrorValue tvbGetEnumTarvics(tvCardInfoV2** list) = 0;
    virtual tvErrorValue tvbGetEnumTarvicsV2(tvCardInfoV3** list) = 0;
    virtual tvErrorValue tvbGetEnumTarvicsV3(tvCardInfo** list, bool includeOpened) = 0;
    // getInfo with its arguments the other way round.
    virtual tvErrorValue getInfoByHandle(tvHandle handle, TarvicInfo& info) = 0;
    virtual tvErrorValue tvbOpen(tvHandle* handle, uint32_t cardId) = 0;
    virtual tvErrorValue tvbClose(tvHandle handle) = 0;
    virtual tvErrorValue tvbMonitoringStart(tvHandle handle, tvMonitoringModes mode, bool flag1, bool flag2,
                                            bool coldStart, bool wakeup) = 0;
    virtual tvErrorValue tvbMonitoringStop(tvHandle handle) = 0;
    virtual tvErrorValue tvbFRMonitoringStart(tvHandle handle, uint32_t cc, tvMonitoringModes mode, bool flag1,
                                              bool flag2, bool coldStart, bool wakeup) = 0;
    virtual tvErrorValue tvbFRMonitoringStop(tvHandle handle, uint32_t cc) = 0;
    virtual tvErrorValue tvbGetCcState(tvHandle handle, int32_t* state) = 0;
    virtual tvErrorValue tvbFRGetCcState(tvHandle handle, uint32_t cc, int32_t* state) = 0;
    virtual tvErrorValue tvbSetTransceiverState(tvHandle handle, int32_t stateA, int32_t stateB) = 0;
    virtual tvErrorValue tvbGetTransceiverState(tvHandle handle, uint32_t* stateA, uint32_t* stateB) = 0;
    virtual tvErrorValue tvbFRSetTransceiverState(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB) = 0;
    virtual tvErrorValue tvbFRGetTransceiverState(tvHandle handle, uint32_t cc, uint32_t* stateA,
                                                  uint32_t* stateB) = 0;
    virtual tvErrorValue tvbSetCcRegister(tvHandle handle, uint32_t offset, uint32_t value) = 0;
    virtual tvErrorValue tvbGetCcRegister(tvHandle handle, uint32_t offset, uint32_t* value) = 0;
    virtual tvErrorValue tvbFRSetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value) = 0;
    virtual tvErrorValue tvbFRGetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value) = 0;
    virtual tvErrorValue tvbConfigureMessageBuffer(tvHandle handle, uint32_t* bufferId, tvMsgBufCfg cfg) = 0;
    virtual tvErrorValue tvbReconfigureMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg cfg) = 0;
    virtual tvErrorValue tvbGetCcMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg) = 0;
    virtual tvErrorValue tvbResetCcMessageBuffer(tvHandle handle) = 0;
    virtual tvErrorValue tvbFRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId,
                                                     tvMsgBufCfg cfg) = 0;
    virtual tvErrorValue tvbFRReconfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId,
                                                       tvMsgBufCfg cfg) = 0;
    virtual tvErrorValue tvbFRGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg) = 0;
    virtual tvErrorValue tvbFRResetMessageBuffers(tvHandle handle, uint32_t cc) = 0;
    virtual tvErrorValue tvbCanDbCcConfiguration(tvHandle handle, const char* text) = 0;
    virtual tvErrorValue tvbChiCcConfiguration(tvHandle handle, const char* text) = 0;
    virtual tvErrorValue tvbFRSetCcConfigurationCANdb(tvHandle handle, uint32_t cc, const char* text) = 0;
    virtual tvErrorValue tvbFRSetCcConfigurationChi(tvHandle handle, uint32_t cc, const char* text) = 0;
    virtual tvErrorValue tvbFRSetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration cfg) = 0;
    virtual tvErrorValue tvbFRGetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration* cfg) = 0;
    virtual tvErrorValue tvbTrigger(tvHandle handle, bool flag, tvTriggerCommand command) = 0;
    virtual tvErrorValue tvbSetTrigger(tvHandle handle, tvTriggerConfigurationEx configuration) = 0;
    virtual tvErrorValue tvbFilter(tvHandle handle, int32_t channel, uint32_t* frameIds, int32_t count) = 0;
    virtual tvErrorValue tvbSetEventHandle(tvHandle handle, tvOsHandle event, int32_t type) = 0;
    virtual tvErrorValue tvbSetEventHandleV2(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type) = 0;
    virtual tvErrorValue tvbFRSetSoftwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                          uint32_t* frameIds, uint32_t count) = 0;
    virtual tvErrorValue tvbSetTimer(tvHandle handle, bool on, uint32_t period) = 0;
    virtual tvErrorValue tvbNotificationPacket(tvHandle handle, bool on, uint32_t period) = 0;
    virtual tvErrorValue tvbReceive(tvHandle handle, tvPacket** packets) = 0;
    virtual tvErrorValue tvbTransmit(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                                     uint8_t payloadLength) = 0;
    virtual tvErrorValue tvbTransmitSelfSynchronization(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                                                        uint8_t payloadLength) = 0;
    virtual tvErrorValue tvbTransmitSymbol(tvHandle handle, int32_t channel) = 0;
    virtual tvErrorValue tvbFRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                                       uint8_t payloadLength) = 0;
    virtual tvErrorValue tvbFRTransmitSymbol(tvHandle handle, uint32_t cc, int32_t channel) = 0;
    virtual tvErrorValue tvbCANSetCcConfiguration(tvHandle handle, uint32_t cc, tvCANCcConfiguration cfg) = 0;
    virtual tvErrorValue tvbCANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg cfg,
                                                bool flag) = 0;
    virtual tvErrorValue tvbCANTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint8_t* data,
                                        bool newData, bool flag) = 0;
    virtual tvErrorValue tvbCANGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId,
                                                tvCANMsgBufCfg* cfg) = 0;
    virtual tvErrorValue tvbCANMonitoringStart(tvHandle handle, uint32_t cc, bool resetTimestamp, int32_t mode) = 0;
    virtual tvErrorValue tvbCANMonitoringStop(tvHandle handle, uint32_t cc) = 0;
    virtual tvErrorValue tvbCANGetCcState(tvHandle handle, uint32_t cc, int32_t* state) = 0;
    // counts: a record of 8 bytes, one count per controller kind (tvBase.h).
    virtual tvErrorValue tvbGetNumberCcs(tvHandle handle, uint8_t* counts) = 0;
    virtual tvErrorValue tvbCheckVersion(tvHandle handle) = 0;
    virtual tvErrorValue tvbGetCurrentTimeStamp(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter) = 0;
    virtual tvErrorValue tvbResetTimestamp(tvHandle handle) = 0;
    virtual tvErrorValue tvbSetContinueOnPacketOverflow(tvHandle handle, bool on) = 0;
    virtual tvErrorValue tvbGetCcIndex(tvHandle handle, uint32_t* cc) = 0;
    virtual tvErrorValue tvbSetCcIndex(tvHandle handle, uint32_t cc) = 0;
    virtual tvErrorValue tvbReinitializeCcMessageBuffer(tvHandle handle, uint32_t busType, uint32_t cc) = 0;
    virtual tvErrorValue tvbSetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, bool on) = 0;
    virtual tvErrorValue tvbGetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, uint8_t* state) = 0;
    virtual tvErrorValue tvbConfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t* bufferId,
                                                                      tvMsgBufCfg cfg) = 0;
    virtual tvErrorValue tvbGetCcMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                                  tvMsgBufCfg* cfg) = 0;
    virtual tvErrorValue tvbReconfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                                        tvMsgBufCfg cfg) = 0;
    virtual tvErrorValue tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle handle) = 0;
    virtual tvErrorValue tvbResetCcMessageBufferSelfSynchronization(tvHandle handle) = 0;
    // The card API library has none of these three: they always answer 0x4C00007F.
    virtual tvErrorValue tvbWaitForEvent(uint32_t arg1, uint32_t arg2, uint32_t arg3) = 0;
    virtual tvErrorValue tvbWaitForEventV2(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4) = 0;
    virtual tvErrorValue tvbSetEventHandleSemaphore(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4) = 0;
    virtual tvErrorValue tvbSetCcTimerConfig(tvHandle handle, int32_t configuration, bool run) = 0;
    virtual tvErrorValue tvbGetCcTimerConfig(tvHandle handle, uint32_t* configuration) = 0;
    virtual tvErrorValue tvbCalculateMacrotickOffset(tvHandle handle, uint32_t cyclePosition, uint32_t slotId,
                                                     uint32_t* value) = 0;
    virtual tvErrorValue tvbFRSetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t configuration, bool run) = 0;
    virtual tvErrorValue tvbFRGetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t* configuration) = 0;
    virtual tvErrorValue tvbFRCalculateMacrotickOffset(tvHandle handle, uint32_t cc, uint32_t cyclePosition,
                                                       uint32_t slotId, uint32_t* value) = 0;
    virtual tvErrorValue tvbFRSetHardwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                          uint32_t* frameIds, uint32_t count, bool flag) = 0;
    virtual tvErrorValue tvbGetInfoTarvic(tvHandle handle, tvCardInfo** record) = 0;
    virtual tvErrorValue tvbSetUserDefinedCardId(tvHandle handle, uint32_t userCardId) = 0;
    virtual tvErrorValue tvbGetUserDefinedCardId(tvHandle handle, uint32_t* userCardId) = 0;
    virtual tvErrorValue tvbConfigureTarvicTimeStamp(tvHandle handle, tvTimeStampConfiguration configuration) = 0;
    virtual tvErrorValue tvbSetReceiveBufferLevelNotification(tvHandle handle, bool on, uint32_t level) = 0;
    virtual tvErrorValue tvbFRSetHardwareTransmitFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                        uint32_t* frameIds, uint32_t count, bool set,
                                                        bool enableAllFirst) = 0;
    virtual tvErrorValue tvbFRSetMsgBufCfgMode(tvHandle handle, int32_t mode) = 0;
    virtual tvErrorValue tvbSetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                                bool on) = 0;
    virtual tvErrorValue tvbGetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                                uint8_t* state) = 0;
    virtual tvErrorValue tvbFWGetImageInfo(tvHandle handle, uint32_t slot, tvFWImageInfo* info) = 0;
    virtual tvErrorValue tvbFWSelectImage(tvHandle handle, uint32_t slot) = 0;

    // Declared here only, not virtual: a signal declared again in the implementation would be a
    // second signal that consumers connected through this interface never hear. Type 1
    // information, 2 warning, 3 error.
signals:
    void logMessage(QString source, QString message, int type);

public:
    // rateCode 1 2.5 Mbit/s, 2 5 Mbit/s, 3 10 Mbit/s (the tvFRBaudRate values), written into the
    // controller's PRTC1 register; any other code gives the bare value 102 without a call.
    virtual tvErrorValue setFRBaudRate(tvHandle handle, uint32_t cc, int rateCode) = 0;
    // Opens the card, checks the versions of library, driver and firmware, and closes it: the open
    // error, else the check's, else the close result.
    virtual tvErrorValue checkVersionByCardId(uint32_t cardId) = 0;
    virtual tvErrorValue tvbGetCurrentHighResTimeStamp(tvHandle handle, uint64_t* timeStamp,
                                                       uint64_t* perfCounter) = 0;
    virtual tvErrorValue tvbCANSetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration cfg) = 0;
    virtual tvErrorValue tvbCANTxFifoReset(tvHandle handle, uint32_t cc, bool flag) = 0;
    virtual tvErrorValue tvbCANTxFifoTransmit(tvHandle handle, uint32_t cc, uint32_t canId, bool extended,
                                              const void* data, uint32_t length) = 0;
    virtual tvErrorValue tvbCANGetTxFifoConfiguration(tvHandle handle, uint32_t cc,
                                                      tvCANTxFifoConfiguration* cfg) = 0;
    // Ends every call of the process that waits on the driver host at once, as the host's end
    // would: for a program that quits while a thread of its own still waits on the card API.
    virtual tvErrorValue tvbEndDriverWaits() = 0;
};

} // namespace iMantlet
