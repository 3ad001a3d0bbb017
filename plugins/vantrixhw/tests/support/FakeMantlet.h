#pragma once

#include "interfaces/MantletIF.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <type_traits>

// One call the card plug-in made on the wrapper.
struct FakeCall {
    QString name;
    // Each argument as text: numbers in decimal, handles "h1", "h2", ... in the order the fake
    // opened them ("null" for none), texts in double quotes, out pointers and references "&"
    // ("null" for a null pointer), records by value "{record}".
    QStringList args;
    // The bytes of the records passed by value, in argument order, then those of the payload a
    // transmit call points to (FlexRay: the payload length in words; CAN: 8 data bytes).
    QByteArray record;

    QString text() const { return name + "(" + args.join(", ") + ")"; }
};

// A recording stand-in for the card API wrapper: every operation is recorded with its arguments
// and answers what the test scripted (0 unless told otherwise), so tests see exactly which card
// calls a class makes, in which order, and drive it through every answer.
//
// Beyond the plain answers it models what the card plug-in relies on: tvbOpen hands out handles
// for the cards set (and fails with 0x2C00006F for any other card id); a call on a handle it
// closed is recorded and answers 0x2C000068, as the card API answers a handle it does not know;
// card enumeration and look-ups answer from the cards the test set; tvGetErrorCode takes the code
// bits; tvbReceive hands out the packet lists the test queued (or asks a handler); tvFreeMemory
// counts every release per pointer and frees a list at its first release only, so a list freed
// twice shows in the count, and one never freed as a leak under AddressSanitizer.
//
// Thread-safe: receive threads call it beside the GUI thread.
class FakeMantlet : public iMantlet::MantletIF {
    Q_OBJECT
public:
    using ReceiveHandler = std::function<tvErrorValue(tvHandle handle, tvPacket** packets)>;

    FakeMantlet();
    ~FakeMantlet() override;

    // A card as the newest enumeration reports it: that device type (9 PMC II, 14 USB, ...),
    // serial number and controller counts, in use by some program when `opened`.
    static TarvicInfo card(uint32_t cardId, int deviceType, uint64_t serialNumber, uint8_t flexRay, uint8_t can,
                           bool opened = false);

    // --- what was called
    QList<FakeCall> calls() const;
    // The calls as text ("tvbOpen(&, 5)"), oldest first, leaving out the operations named in `skip`.
    QStringList callTexts(const QStringList& skip = {}) const;
    QStringList callNames(const QStringList& skip = {}) const;
    int count(const QString& operation) const;
    void clearCalls();

    // --- scripted answers
    // Every later call of the operation answers `result`.
    void setResult(const QString& operation, tvErrorValue result);
    // The next calls answer these, one each, before the fixed answer again.
    void queueResults(const QString& operation, const QList<tvErrorValue>& results);
    // The bytes written to the operation's out record (or number) when it answers 0.
    void setOutput(const QString& operation, const QByteArray& bytes);
    template <class Record>
    void setOutput(const QString& operation, const Record& record)
    {
        static_assert(std::is_trivially_copyable_v<Record>);
        setOutput(operation, QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    }
    // The cards the enumeration and the look-ups see.
    void setCards(const iMantlet::CardMap& cards);
    // getErrorText's answer for a value; without one it answers "text of 0x<value>".
    void setErrorText(tvErrorValue error, const QString& text);
    // Runs `hook` in the caller's thread whenever the operation is called, before it is recorded
    // and answered (a card library that takes its time, say); an empty hook removes it.
    void setHook(const QString& operation, std::function<void()> hook);

    // --- receiving
    // The next receive calls answer these, one each (a null list: nothing arrived); afterwards
    // each call answers 0 with no list, or what the handler gives.
    void queueReceive(tvErrorValue result, tvPacket* list = nullptr);
    void setReceiveHandler(ReceiveHandler handler);
    // Makes a list the test hands to the plug-in itself known, as if it came from tvbReceive.
    tvPacket* adopt(tvPacket* list);
    // Lists handed out through tvbReceive (or adopted), in order.
    QList<const void*> listsHandedOut() const;
    // How often tvFreeMemory was asked to release the latest list handed out at that address.
    int freeCount(const void* block) const;
    // Every list handed out was released exactly once.
    bool everyListFreedOnce() const;
    // The handle text of a handle ("h1"), as the call texts show it.
    QString handleText(tvHandle handle) const;

    // --- the wrapper's interface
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
    // Records the call and returns the scripted answer.
    template <class... Args>
    tvErrorValue call(const char* name, const Args&... args);
    // As call, with the bytes of what `payload` points to after the records.
    template <class... Args>
    tvErrorValue callWithPayload(const char* name, const void* payload, size_t bytes, const Args&... args);
    // As call, and on success writes the scripted output of `name` into `out` (at most `size` bytes).
    template <class... Args>
    tvErrorValue callWithOutput(const char* name, void* out, size_t size, const Args&... args);
    tvErrorValue record(FakeCall call);
    // A handle this fake opened and closed since.
    template <class T>
    bool isClosed(const T& value) const;
    // Under the lock.
    tvErrorValue answer(const QString& name);
    template <class T>
    QString format(const T& value, QByteArray& record) const;

    mutable std::mutex mutex_;
    QList<FakeCall> calls_;
    QHash<QString, tvErrorValue> results_;
    QHash<QString, std::deque<tvErrorValue>> queued_;
    QHash<QString, QByteArray> outputs_;
    QHash<QString, std::function<void()>> hooks_;
    iMantlet::CardMap cards_;
    QHash<tvErrorValue, QString> errorTexts_;
    QList<tvHandle> handles_; // opened, in order
    QSet<tvHandle> closed_;
    std::deque<std::pair<tvErrorValue, tvPacket*>> receives_;
    ReceiveHandler receiveHandler_;
    struct Block {
        const void* list;
        int frees;
    };
    // Addresses come back once freed, so each hand-out is a block of its own.
    QList<Block> blocks_;
};
