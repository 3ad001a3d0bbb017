#pragma once

#include "interfaces/MantletIF.h"
#include "plugins/mantlet/CardApiEntryPoints.h"

#include <QFile>
#include <QLibrary>
#include <QString>

#include <mutex>

// The card API wrapper: loads libtvBase.so once, when it is built, looks up every function of the
// entry point list and offers them as iMantlet::MantletIF. One object per process (instance()),
// which is the plug-in's factory.
//
// The library is taken by full path only: the program's folder first, else the system folder's
// lib/tarvic (platform::systemDirectory), whether or not the file is there. Never a bare name (the
// loader would search its own path list), an environment variable or the current folder. A file
// or folder that others than its owner may write, or that belongs to another user than the
// process's or root, is not loaded. A library that could not be loaded stays so for the life of
// the object; every forwarder then answers 0x4C00007F.
//
// The kernel driver's file is libTVK31*.so in the same system folder (exactly one).
class Mantlet : public iMantlet::MantletIF {
    Q_OBJECT
public:
    // Where the library and the driver file are looked for.
    struct Folders {
        QString program; // the program's own folder, tried first
        QString library; // the system folder's library folder; empty: none
        QString driver;  // the folder of the driver file; empty: none
    };

    // The process's one wrapper, built on first use.
    static Mantlet& instance();
    // The folders of this process: the program's folder and the system folder's lib/tarvic.
    static Folders defaultFolders();

    Mantlet();
    // Looks in the given folders instead of this process's (tests).
    explicit Mantlet(const Folders& folders);
    ~Mantlet() override;
    Mantlet(const Mantlet&) = delete;
    Mantlet& operator=(const Mantlet&) = delete;

    // The entry points as looked up, for the code that calls card API functions without a
    // forwarding operation (open for reconfiguration, flash).
    const mantlet::CardApiEntryPoints& entryPoints() const { return entries_; }

    // Why the library is not loaded, for the object's life (getLastError hands it out once);
    // empty when it is loaded.
    QString errorString() const { return loadError_; }

    QString getLibraryFileName() override;
    QString getSysFileName() override;
    bool isLoaded() override;
    VersionParts getDllVersion() override;
    VersionParts getSysVersion() override;
    bool readSysVersion() override;
    void getFileVersion(const QString& path, VersionParts* version) override;
    tvErrorValue setTermination(tvHandle handle, uint32_t busType, uint32_t ccIndex, bool on) override;
    tvErrorValue getTermination(tvHandle handle, uint32_t busType, uint32_t ccIndex, uint8_t* state) override;
    tvErrorValue getEnumTarvics(iMantlet::CardMap& cards) override;
    tvErrorValue getEnumTarvicsV1(iMantlet::CardMap& cards) override;
    tvErrorValue getEnumTarvicsV2(iMantlet::CardMap& cards) override;
    tvErrorValue getEnumTarvicsV3(iMantlet::CardMap& cards, bool includeOpened) override;
    tvErrorValue refreshInfo(TarvicInfo& info) override;
    tvErrorValue getInfoByCardId(TarvicInfo& info, uint32_t cardId) override;
    tvErrorValue getInfoBySerialNumber(TarvicInfo& info, uint64_t serialNumber) override;
    tvErrorValue getInfoByIdentifier(TarvicInfo& info, const QString& identifier) override;
    tvErrorValue findInfoByIdentifier(tvCardInfo* record, const QString& identifier) override;
    tvErrorValue getInfo(TarvicInfo& info, tvHandle handle) override;
    QString getLastError() override;
    int updateFirmware(const QByteArray* image, uint32_t targetSlot, bool deleteSlot, uint32_t cardId,
                       QWidget* parent) override;
    tvErrorValue getImageInfo(uint32_t cardId, FirmwareSlotList& slotList) override;
    tvErrorValue activateImage(uint32_t cardId, uint32_t slot) override;
    QString getErrorText(tvErrorValue error) override;

    uint32_t tvGetErrorType(tvErrorValue error) override;
    uint32_t tvGetErrorCode(tvErrorValue error) override;
    tvErrorValue tvGetErrorText(tvErrorValue error, char** text) override;
    tvErrorValue tvFreeMemory(int32_t kind, void* block) override;
    tvErrorValue tvbGetEnumTarvics(tvCardInfoV2** list) override;
    tvErrorValue tvbGetEnumTarvicsV2(tvCardInfoV3** list) override;
    tvErrorValue tvbGetEnumTarvicsV3(tvCardInfo** list, bool includeOpened) override;
    tvErrorValue getInfoByHandle(tvHandle handle, TarvicInfo& info) override;
    tvErrorValue tvbOpen(tvHandle* handle, uint32_t cardId) override;
    tvErrorValue tvbClose(tvHandle handle) override;
    tvErrorValue tvbMonitoringStart(tvHandle handle, tvMonitoringModes mode, bool flag1, bool flag2, bool coldStart,
                                    bool wakeup) override;
    tvErrorValue tvbMonitoringStop(tvHandle handle) override;
    tvErrorValue tvbFRMonitoringStart(tvHandle handle, uint32_t cc, tvMonitoringModes mode, bool flag1, bool flag2,
                                      bool coldStart, bool wakeup) override;
    tvErrorValue tvbFRMonitoringStop(tvHandle handle, uint32_t cc) override;
    tvErrorValue tvbGetCcState(tvHandle handle, int32_t* state) override;
    tvErrorValue tvbFRGetCcState(tvHandle handle, uint32_t cc, int32_t* state) override;
    tvErrorValue tvbSetTransceiverState(tvHandle handle, int32_t stateA, int32_t stateB) override;
    tvErrorValue tvbGetTransceiverState(tvHandle handle, uint32_t* stateA, uint32_t* stateB) override;
    tvErrorValue tvbFRSetTransceiverState(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB) override;
    tvErrorValue tvbFRGetTransceiverState(tvHandle handle, uint32_t cc, uint32_t* stateA, uint32_t* stateB) override;
    tvErrorValue tvbSetCcRegister(tvHandle handle, uint32_t offset, uint32_t value) override;
    tvErrorValue tvbGetCcRegister(tvHandle handle, uint32_t offset, uint32_t* value) override;
    tvErrorValue tvbFRSetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value) override;
    tvErrorValue tvbFRGetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value) override;
    tvErrorValue tvbConfigureMessageBuffer(tvHandle handle, uint32_t* bufferId, tvMsgBufCfg cfg) override;
    tvErrorValue tvbReconfigureMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg cfg) override;
    tvErrorValue tvbGetCcMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg) override;
    tvErrorValue tvbResetCcMessageBuffer(tvHandle handle) override;
    tvErrorValue tvbFRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId,
                                             tvMsgBufCfg cfg) override;
    tvErrorValue tvbFRReconfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId,
                                               tvMsgBufCfg cfg) override;
    tvErrorValue tvbFRGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg) override;
    tvErrorValue tvbFRResetMessageBuffers(tvHandle handle, uint32_t cc) override;
    tvErrorValue tvbCanDbCcConfiguration(tvHandle handle, const char* text) override;
    tvErrorValue tvbChiCcConfiguration(tvHandle handle, const char* text) override;
    tvErrorValue tvbFRSetCcConfigurationCANdb(tvHandle handle, uint32_t cc, const char* text) override;
    tvErrorValue tvbFRSetCcConfigurationChi(tvHandle handle, uint32_t cc, const char* text) override;
    tvErrorValue tvbFRSetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration cfg) override;
    tvErrorValue tvbFRGetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration* cfg) override;
    tvErrorValue tvbTrigger(tvHandle handle, bool flag, tvTriggerCommand command) override;
    tvErrorValue tvbSetTrigger(tvHandle handle, tvTriggerConfigurationEx configuration) override;
    tvErrorValue tvbFilter(tvHandle handle, int32_t channel, uint32_t* frameIds, int32_t count) override;
    tvErrorValue tvbSetEventHandle(tvHandle handle, tvOsHandle event, int32_t type) override;
    tvErrorValue tvbSetEventHandleV2(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type) override;
    tvErrorValue tvbFRSetSoftwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds,
                                                  uint32_t count) override;
    tvErrorValue tvbSetTimer(tvHandle handle, bool on, uint32_t period) override;
    tvErrorValue tvbNotificationPacket(tvHandle handle, bool on, uint32_t period) override;
    tvErrorValue tvbReceive(tvHandle handle, tvPacket** packets) override;
    tvErrorValue tvbTransmit(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                             uint8_t payloadLength) override;
    tvErrorValue tvbTransmitSelfSynchronization(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                                                uint8_t payloadLength) override;
    tvErrorValue tvbTransmitSymbol(tvHandle handle, int32_t channel) override;
    tvErrorValue tvbFRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                               uint8_t payloadLength) override;
    tvErrorValue tvbFRTransmitSymbol(tvHandle handle, uint32_t cc, int32_t channel) override;
    tvErrorValue tvbCANSetCcConfiguration(tvHandle handle, uint32_t cc, tvCANCcConfiguration cfg) override;
    tvErrorValue tvbCANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg cfg,
                                        bool flag) override;
    tvErrorValue tvbCANTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint8_t* data, bool newData,
                                bool flag) override;
    tvErrorValue tvbCANGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg* cfg) override;
    tvErrorValue tvbCANMonitoringStart(tvHandle handle, uint32_t cc, bool resetTimestamp, int32_t mode) override;
    tvErrorValue tvbCANMonitoringStop(tvHandle handle, uint32_t cc) override;
    tvErrorValue tvbCANGetCcState(tvHandle handle, uint32_t cc, int32_t* state) override;
    tvErrorValue tvbGetNumberCcs(tvHandle handle, uint8_t* count) override;
    tvErrorValue tvbCheckVersion(tvHandle handle) override;
    tvErrorValue tvbGetCurrentTimeStamp(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter) override;
    tvErrorValue tvbResetTimestamp(tvHandle handle) override;
    tvErrorValue tvbSetContinueOnPacketOverflow(tvHandle handle, bool on) override;
    tvErrorValue tvbGetCcIndex(tvHandle handle, uint32_t* cc) override;
    tvErrorValue tvbSetCcIndex(tvHandle handle, uint32_t cc) override;
    tvErrorValue tvbReinitializeCcMessageBuffer(tvHandle handle, uint32_t busType, uint32_t cc) override;
    tvErrorValue tvbSetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, bool on) override;
    tvErrorValue tvbGetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, uint8_t* state) override;
    tvErrorValue tvbConfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t* bufferId,
                                                              tvMsgBufCfg cfg) override;
    tvErrorValue tvbGetCcMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                          tvMsgBufCfg* cfg) override;
    tvErrorValue tvbReconfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                                tvMsgBufCfg cfg) override;
    tvErrorValue tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle handle) override;
    tvErrorValue tvbResetCcMessageBufferSelfSynchronization(tvHandle handle) override;
    tvErrorValue tvbWaitForEvent(uint32_t arg1, uint32_t arg2, uint32_t arg3) override;
    tvErrorValue tvbWaitForEventV2(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4) override;
    tvErrorValue tvbSetEventHandleSemaphore(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4) override;
    tvErrorValue tvbSetCcTimerConfig(tvHandle handle, int32_t configuration, bool run) override;
    tvErrorValue tvbGetCcTimerConfig(tvHandle handle, uint32_t* configuration) override;
    tvErrorValue tvbCalculateMacrotickOffset(tvHandle handle, uint32_t cyclePosition, uint32_t slotId,
                                             uint32_t* value) override;
    tvErrorValue tvbFRSetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t configuration, bool run) override;
    tvErrorValue tvbFRGetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t* configuration) override;
    tvErrorValue tvbFRCalculateMacrotickOffset(tvHandle handle, uint32_t cc, uint32_t cyclePosition, uint32_t slotId,
                                               uint32_t* value) override;
    tvErrorValue tvbFRSetHardwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds,
                                                  uint32_t count, bool flag) override;
    tvErrorValue tvbGetInfoTarvic(tvHandle handle, tvCardInfo** record) override;
    tvErrorValue tvbSetUserDefinedCardId(tvHandle handle, uint32_t userCardId) override;
    tvErrorValue tvbGetUserDefinedCardId(tvHandle handle, uint32_t* userCardId) override;
    tvErrorValue tvbConfigureTarvicTimeStamp(tvHandle handle, tvTimeStampConfiguration configuration) override;
    tvErrorValue tvbSetReceiveBufferLevelNotification(tvHandle handle, bool on, uint32_t level) override;
    tvErrorValue tvbFRSetHardwareTransmitFilter(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds,
                                                uint32_t count, bool set, bool enableAllFirst) override;
    tvErrorValue tvbFRSetMsgBufCfgMode(tvHandle handle, int32_t mode) override;
    tvErrorValue tvbSetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                        bool on) override;
    tvErrorValue tvbGetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                        uint8_t* state) override;
    tvErrorValue tvbFWGetImageInfo(tvHandle handle, uint32_t slot, tvFWImageInfo* info) override;
    tvErrorValue tvbFWSelectImage(tvHandle handle, uint32_t slot) override;
    tvErrorValue setFRBaudRate(tvHandle handle, uint32_t cc, int rateCode) override;
    tvErrorValue checkVersionByCardId(uint32_t cardId) override;
    tvErrorValue tvbGetCurrentHighResTimeStamp(tvHandle handle, uint64_t* timeStamp, uint64_t* perfCounter) override;
    tvErrorValue tvbCANSetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration cfg) override;
    tvErrorValue tvbCANTxFifoReset(tvHandle handle, uint32_t cc, bool flag) override;
    tvErrorValue tvbCANTxFifoTransmit(tvHandle handle, uint32_t cc, uint32_t canId, bool extended, const void* data,
                                      uint32_t length) override;
    tvErrorValue tvbCANGetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration* cfg) override;
    tvErrorValue tvbEndDriverWaits() override;

private:
    void load();
    // tvbOpenInternal with the flag that admits the flash functions; 0x4C00007F without it.
    tvErrorValue openForReconfiguration(tvHandle* handle, uint32_t cardId);
    // The paths to load from, in order: the program's folder when the file is there, then the
    // library folder's.
    QStringList candidatePaths();
    // Looks up every entry point of the list; a name the library lacks stays null.
    void resolveEntryPoints();
    // After a listing: the card API's reason why a family of cards cannot be reached becomes the
    // last error when it is new.
    void noteUnreachableFamilies();
    // Walks a card list of the card API into the map and releases it with `kind`; the release's
    // result, or 0 for an empty list.
    template <class Record>
    tvErrorValue takeList(Record* list, int32_t kind, iMantlet::CardMap& cards);
    // The per-controller termination call, and when the card API answers code 127 the per-channel
    // call on the controller's channels.
    template <class PerController, class PerChannel>
    tvErrorValue termination(tvHandle handle, uint32_t busType, uint32_t ccIndex, PerController perController,
                             PerChannel perChannel);

    const Folders folders_;
    mantlet::CardApiEntryPoints entries_;
    QLibrary library_;
    QFile driverFile_;
    VersionParts libraryVersion_{};
    VersionParts driverVersion_{};
    // The last error: the loader's text, or why the card API cannot reach a family of cards. A
    // listing on a status check's thread may set it while the GUI thread takes it.
    std::mutex errorLock_;
    QString lastError_;
    QString reportedOutage_; // the card API's reason at the last listing that had one; empty while it reaches both
    QString loadError_;
};
