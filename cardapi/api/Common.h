#pragma once

// The spine of the card API: the table of every card the library has seen, the global lock over
// it, the handles of open cards, and the call frame every card operation runs in.

#include "cardapi/api/tvBase.h"
#include "cardapi/cards/CardBase.h"
#include "cardapi/cards/CardRecords.h"
#include "cardapi/core/Error.h"
#include "cardapi/core/Lock.h"
#include "cardapi/core/Tracer.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class SharedMemory;
namespace Chi {
class ActionImpl;
}

namespace tvb {

class Common;
class InfoList;

// What a card hands itself back through when the system takes it away. It knows the card's handle,
// so it queues the release without touching the card table: the card's own threads never wait for
// the global lock.
class HandleRelease final : public CardRelease {
public:
    HandleRelease(Common& owner, tvHandle handle) : Owner(owner), Handle(handle) {}
    void cleanUpSpecificCommonHelper(CardBase* card, uint32_t reason) override;

private:
    Common& Owner;
    tvHandle Handle;
};

// One entry of the card table. Entries never move and are never removed while the library is
// loaded, so a pointer to one stays valid.
struct CommonHelper {
    uint32_t CardId = 0;
    std::string DevicePath;   // PCI-family cards
    std::string SerialNumber; // USB cards: the serial prefix of the card's channels
    CardDescriptor Descriptor{};
    // The release the open card was given; outlives the card, whose threads may call it.
    std::unique_ptr<HandleRelease> Release;
    // The open card object, null while the card is not open.
    std::unique_ptr<CardBase> CardPtr;
    // The open card's handle: a token that is never 0 and never handed out twice.
    tvHandle Handle = nullptr;
    // The handle of the last card the library released on its own, and why.
    tvHandle ReleasedHandle = nullptr;
    uint32_t ReleaseReason = 0;
    // The card's own lock. Made at the first open and kept as long as the entry, so a caller that
    // found the entry before a close still holds a valid lock.
    std::unique_ptr<tvThreading::Lock> LockPtr;
};

// The text of a 126 answer: the card's firmware is too old for this library.
extern const char* const kFirmwareText;
// What the call frame logs, with the handle, when the card went while the caller waited for it.
inline constexpr const char* kHandleGoneFormat = "Object handle isn't valid hTarvic=0x%.8X";

class Common {
public:
    using CardFactory = std::function<std::unique_ptr<CardBase>(const CardDescriptor&)>;

    // block: the tracer settings block the synchronisation exchanges with (may be null).
    explicit Common(SharedMemory* block);
    // Closes every open card first, so no card thread outlives the library's code.
    virtual ~Common();
    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;

    // --- Card table --------------------------------------------------------------------------
    // The lookups run with the global lock held.
    CardBase* FindCard(tvHandle handle);
    CommonHelper* FindHelper(tvHandle handle);
    CommonHelper* FindHelperByCard(const CardBase* card);
    CommonHelper* FindReleasedHelper(tvHandle handle);
    // Inserts the entry under the card id when no entry has it; false otherwise.
    bool AddCandidate(uint32_t cardId, const CommonHelper& entry);
    static const char* InvalidHandleText(uint32_t reason);

    tvThreading::Lock& GlobalLock() { return GlobalLock_; }
    // The entry of a card id, null when there is none (global lock held).
    CommonHelper* FindById(uint32_t cardId);

    // --- Checks and creation -----------------------------------------------------------------
    tvErrorValue checkCard(CardBase* card, uint32_t busType, uint32_t cc);
    std::unique_ptr<CardBase> CreateCard(CardDescriptor descriptor);
    // Replaces the factory of CreateCard (tests); an empty one restores the card classes.
    void SetCardFactory(CardFactory factory);
    void SyncTracerSettings();

    // --- Call frame --------------------------------------------------------------------------
    enum class Firmware { Required, NotRequired };

    // Runs an operation on the card behind the handle: lookup under the global lock, then the
    // card's lock held for the operation, the check that the card is still open and, unless
    // the operation works without, the firmware check. op(CardBase&, CommonHelper&). goneFormat:
    // the message, with the handle, of a card closed while the caller waited for its lock.
    template <class Operation>
    tvErrorValue RunFrame(const char* method, tvHandle handle, Firmware firmware, Operation&& op,
                          const char* goneFormat = kHandleGoneFormat)
    {
        CommonHelper* entry = nullptr;
        tvThreading::Lock* cardLock = nullptr;
        {
            tvThreading::ScopedLock global(GlobalLock_);
            entry = FindHelper(handle);
            if (entry == nullptr)
                return AnswerUnknownHandle(handle);
            cardLock = entry->LockPtr.get();
        }
        if (AfterLookup)
            AfterLookup();
        tvThreading::ScopedLock held(*cardLock);
        // Open, close and release change an entry's card and handle only while holding its card's
        // lock, and entries never move, so the entry found above is read without the global lock,
        // which a thread holding a card's lock never asks for.
        if (!entry->CardPtr || entry->Handle != handle) {
            LogMethod(method, goneFormat, HandleValue(handle));
            return tv::MakeError(104);
        }
        if (firmware == Firmware::Required && !entry->CardPtr->IsInitialised()) {
            LogMethod(method, "Firmware update required.");
            return tv::MakeErrorText(126, kFirmwareText);
        }
        return op(*entry->CardPtr, *entry);
    }

    // The frame of an operation on one controller: RunFrame, then checkCard.
    template <class Operation>
    tvErrorValue RunControllerFrame(const char* method, tvHandle handle, uint32_t busType, uint32_t cc, Operation&& op)
    {
        return RunFrame(method, handle, Firmware::Required, [&](CardBase& card, CommonHelper& entry) {
            if (tvErrorValue result = checkCard(&card, busType, cc); result != 0)
                return result;
            return op(card, entry);
        });
    }

    // "[Common::method] text" at ERROR.
    void LogMethod(const char* method, const char* format, ...) TV_PRINTF_FORMAT(3, 4);
    static uint32_t HandleValue(tvHandle handle) { return uint32_t(reinterpret_cast<uintptr_t>(handle)); }

    // --- Open, close and release ----------------------------------------------------------------
    tvErrorValue Open(tvHandle* handle, uint32_t cardId);
    tvErrorValue OpenInternal(tvHandle* handle, uint32_t cardId, uint32_t openFlags);
    tvErrorValue Close(tvHandle handle, uint32_t reason);
    // Releases the open card behind the handle: 0 when it was open, 1 otherwise.
    int32_t cleanUpSpecificCommonHelper(tvHandle handle, uint32_t reason);
    // Queues the release of a card the system took away; runs on the card's own thread.
    void QueueRelease(tvHandle handle, uint32_t reason);
    // Waits until every release queued so far has run (tests).
    void WaitForReleases();
    // Runs between a call's lookup and its taking the card's lock (tests: a close in that gap).
    void SetAfterLookup(std::function<void()> hook) { AfterLookup = std::move(hook); }

    // An operation the card layer does not offer: the frame, then 127.
    tvErrorValue NotBuilt(const char* method, tvHandle handle, Firmware firmware);

    // --- Enumeration ---------------------------------------------------------------------------
    tvErrorValue GetEnumTarvicsV3(tvCardInfo** list, bool includeInUse);
    tvErrorValue GetEnumTarvics(tvCardInfoV2** list);
    tvErrorValue GetEnumTarvicsV2(tvCardInfoV3** list);
    tvErrorValue EnumeratePCIDevs(tvCardInfo** list, bool includeInUse, uint32_t* count);
    tvErrorValue EnumerateUSBDevs(tvCardInfo** list, bool includeInUse, uint32_t* count);
    static std::vector<CommonHelper> BuildCandidates();
    // 0 while both families of cards can be reached; else 107 with the reasons as its text
    // (UnreachableFamilies), for a program to tell why cards are missing from its list.
    tvErrorValue CheckCardFamilies();

    // --- Records ---------------------------------------------------------------------------------
    // Fill one older card-information record from a tvCardInfo record, with a copy of its
    // controller chain; a null target or source does nothing.
    static void MakeCardInfoV2(tvCardInfoV2* target, const tvCardInfo* source);
    static void MakeCardInfoV3(tvCardInfoV3* target, const tvCardInfo* source);

    // --- Card-level operations (CommonCard.cpp) ---------------------------------------------
    tvErrorValue MonitoringStart(tvHandle handle, int32_t mode, bool flag1, bool flag2, bool coldStart, bool wakeup);
    tvErrorValue MonitoringStop(tvHandle handle);
    // Start and stop of one FlexRay controller: the frame, then the inner form.
    tvErrorValue FRMonitoringStart(tvHandle handle, uint32_t cc, int32_t mode, bool flag1, bool flag2, bool coldStart,
                                   bool wakeup);
    tvErrorValue FRMonitoringStop(tvHandle handle, uint32_t cc);
    // The inner forms, on a card already found with its lock held: firmware and controller checks,
    // then the controller. The classic forms call them without a second table lookup.
    tvErrorValue FRMonitoringStartOn(CardBase& card, tvHandle handle, uint32_t cc, int32_t mode, bool flag1, bool flag2,
                                     bool coldStart, bool wakeup);
    tvErrorValue FRMonitoringStopOn(CardBase& card, tvHandle handle, uint32_t cc);
    tvErrorValue Receive(tvHandle handle, tvPacket** list);
    tvErrorValue GetCurrentTimeStamp(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter);
    tvErrorValue GetCurrentHighResTimeStamp(tvHandle handle, uint64_t* timeStamp, uint64_t* perfCounter);
    tvErrorValue ResetTimestamp(tvHandle handle);
    tvErrorValue SetTimer(tvHandle handle, bool on, uint32_t timeout);
    tvErrorValue NotificationPacket(tvHandle handle, bool on, uint32_t interval);
    tvErrorValue SetEventHandle(tvHandle handle, tvOsHandle event, int32_t type);
    tvErrorValue SetEventHandleV2(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type);
    tvErrorValue SetReceiveBufferLevelNotification(tvHandle handle, bool on, uint32_t percent);
    tvErrorValue SetContinueOnPacketOverflow(tvHandle handle, bool on);
    tvErrorValue Trigger(tvHandle handle, bool flag, tvTriggerCommand command);
    tvErrorValue SetTrigger(tvHandle handle, tvTriggerConfigurationEx configuration);
    tvErrorValue SetBusTermination(tvHandle handle, uint32_t number, uint32_t busKind, bool on);
    tvErrorValue GetBusTermination(tvHandle handle, uint32_t number, uint32_t busKind, uint8_t* on);
    tvErrorValue SetBusTerminationCc(tvHandle handle, uint32_t ccKind, uint32_t cc, int32_t channel, bool on);
    tvErrorValue GetBusTerminationCc(tvHandle handle, uint32_t ccKind, uint32_t cc, int32_t channel, uint8_t* on);
    tvErrorValue SetUserDefinedCardId(tvHandle handle, uint32_t id);
    tvErrorValue GetUserDefinedCardId(tvHandle handle, uint32_t* id);
    tvErrorValue GetNumberCcs(tvHandle handle, uint8_t* counts);
    tvErrorValue SetCcIndex(tvHandle handle, uint32_t cc);
    tvErrorValue GetCcIndex(tvHandle handle, uint32_t* cc);
    tvErrorValue CheckVersion(tvHandle handle);
    // A new record, released with tvFreeMemory kind 4.
    tvErrorValue GetInfoTarvic(tvHandle handle, tvCardInfo** info);
    tvErrorValue GetBARRegister(tvHandle handle, uint32_t bar, uint32_t offset, uint32_t* value);
    // The open driver device of a PCI-family card, kind 2; 0 for any failure and for a card without
    // a driver device, whose kind stays untouched. A null kind is allowed.
    tvOsHandle GetDriverHandle(tvHandle handle, int32_t* kind);
    tvErrorValue GetAllMemorySizes(tvHandle handle, uint32_t* size0, uint32_t* size1, uint32_t* size2, uint32_t* size3,
                                   uint32_t* size4, uint32_t* size5);
    // width: in bits; only 32 is served.
    tvErrorValue Read(tvHandle handle, uint32_t space, uint32_t address, void* buffer, uint32_t length, uint32_t width);
    tvErrorValue Write(tvHandle handle, uint32_t space, uint32_t address, const void* buffer, uint32_t length,
                       uint32_t width);
    tvErrorValue ReconfigureStart(tvHandle handle);
    tvErrorValue ReconfigureStartV2(tvHandle handle, uint32_t slot);
    tvErrorValue ReconfigureStop(tvHandle handle);
    tvErrorValue ReconfigureRead(tvHandle handle, uint32_t address, uint32_t* value);
    tvErrorValue ReconfigureReadV2(tvHandle handle, uint32_t address, uint32_t* value, uint32_t slot);
    tvErrorValue ReconfigureReadV3(tvHandle handle, uint32_t address, uint8_t* block64, uint32_t slot);
    tvErrorValue ReconfigureWrite(tvHandle handle, uint32_t address, uint32_t value);
    tvErrorValue ReconfigureWriteV2(tvHandle handle, uint32_t address, const uint8_t* block64, uint32_t slot);
    tvErrorValue FWGetImageInfo(tvHandle handle, uint32_t image, tvFWImageInfo* info);
    tvErrorValue FWSelectImage(tvHandle handle, uint32_t image);
    tvErrorValue ConfigureTarvicTimeStamp(tvHandle handle, tvTimeStampConfiguration configuration);

    // The file version of the library's own module: major, minor, build, revision. False when the
    // module has none; the parts are then the version the library was built with.
    static bool GetLibraryVersion(uint32_t (&version)[4]);

    // Step F of the frame for an operation that runs it after steps of its own, or in an inner
    // form: "Firmware update required." and 126 while the card's Init has not accepted it.
    tvErrorValue RequireFirmware(const char* method, CardBase& card);
    // Steps F and C of a FlexRay method on a card already found; the card's controller object
    // when both pass.
    tvErrorValue CheckFlexRayCc(const char* method, CardBase& card, uint32_t cc, CCFlexRay*& flexRay);
    // The card's FlexRay controller index for the calls without one (card's lock held); a failure
    // is logged under the method's name and returned.
    tvErrorValue CardCcIndex(const char* method, CardBase& card, uint32_t& cc);

    // --- FlexRay controller operations (CommonFlexRay.cpp) -------------------------------------
    // Each takes the controller index; the classic forms below act on the card's FlexRay
    // controller index. The forms taking a CardBase& run on a card already found, its lock held.
    tvErrorValue FRSetCcConfiguration(tvHandle handle, uint32_t cc, const tvFRCcConfiguration& configuration);
    tvErrorValue FRGetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration* configuration);
    tvErrorValue FRSetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value);
    tvErrorValue FRSetCcRegister(CardBase& card, uint32_t cc, uint32_t offset, uint32_t value);
    tvErrorValue FRGetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value);
    tvErrorValue FRGetCcState(tvHandle handle, uint32_t cc, int32_t* state);
    tvErrorValue FRTransmitSymbol(tvHandle handle, uint32_t cc, int32_t channel);
    tvErrorValue FRSetTransceiverState(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB);
    tvErrorValue FRGetTransceiverState(tvHandle handle, uint32_t cc, uint32_t* stateA, uint32_t* stateB);
    tvErrorValue FRSetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t value, bool run);
    tvErrorValue FRGetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t* value);
    tvErrorValue FRCalculateMacrotickOffset(tvHandle handle, uint32_t cc, uint32_t cyclePosition, uint32_t slotId,
                                            uint32_t* value);
    tvErrorValue FRSetSoftwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel, const uint32_t* ids,
                                               uint32_t count);
    tvErrorValue FRSetHardwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel, const uint32_t* ids,
                                               uint32_t count, bool replace);
    tvErrorValue FRSetHardwareTransmitFilter(tvHandle handle, uint32_t cc, uint32_t channel, const uint32_t* ids,
                                             uint32_t count, bool set, bool enableAllFirst);
    tvErrorValue GetCcState(tvHandle handle, int32_t* state);
    tvErrorValue SetCcRegister(tvHandle handle, uint32_t offset, uint32_t value);
    tvErrorValue GetCcRegister(tvHandle handle, uint32_t offset, uint32_t* value);
    tvErrorValue TransmitSymbol(tvHandle handle, int32_t channel);
    tvErrorValue SetTransceiverState(tvHandle handle, uint32_t stateA, uint32_t stateB);
    tvErrorValue GetTransceiverState(tvHandle handle, uint32_t* stateA, uint32_t* stateB);
    tvErrorValue SetCcTimerConfig(tvHandle handle, uint32_t value, bool run);
    tvErrorValue GetCcTimerConfig(tvHandle handle, uint32_t* value);
    tvErrorValue CalculateMacrotickOffset(tvHandle handle, uint32_t cyclePosition, uint32_t slotId, uint32_t* value);
    tvErrorValue Filter(tvHandle handle, uint32_t channel, const uint32_t* ids, uint32_t count);
    // The frame of a classic form, without the firmware check, then op(CardBase&, uint32_t cc) on
    // the card's FlexRay controller index.
    template <class Operation>
    tvErrorValue RunClassicFrame(const char* method, tvHandle handle, Operation&& op)
    {
        return RunFrame(method, handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
            uint32_t cc = 0;
            if (tvErrorValue result = CardCcIndex(method, card, cc); result != 0)
                return result;
            return op(card, cc);
        });
    }
    // The firmware check and the check of the FlexRay controller index, logged under method.
    tvErrorValue CheckFlexRayController(const char* method, CardBase& card, uint32_t cc);

    // --- Self-synchronisation (CommonSelfSync.cpp) ---------------------------------------------
    // Always on FlexRay controller 0 of the card.
    tvErrorValue ConfigureMessageBufferSelfSync(tvHandle handle, uint32_t* bufferId, const tvMsgBufCfg& cfg);
    tvErrorValue ReconfigureMessageBufferSelfSync(tvHandle handle, uint32_t bufferId, const tvMsgBufCfg& cfg);
    tvErrorValue GetCcMessageBufferSelfSync(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg);
    tvErrorValue ResetCcMessageBufferSelfSync(tvHandle handle);
    tvErrorValue ResetCcMessageBufferSelfSync(CardBase& card);
    tvErrorValue ReinitializeCcMessageBufferSelfSync(tvHandle handle);
    tvErrorValue TransmitSelfSync(tvHandle handle, uint32_t bufferId, const uint16_t* payload, uint8_t length);
    // 143 when the card lacks the feature.
    tvErrorValue checkIsSelfSyncAvailable(CardBase* card);
    // Writes both self-synchronisation buffers from controller 0's manager.
    tvErrorValue ConfigureAllMessageBuffersSelfSync(CardBase* card);

    // --- CAN operations (CommonCan.cpp) --------------------------------------------------------
    // Each addresses one CAN controller of the card by index; flags arrive as the exports read them.
    tvErrorValue CANSetCcConfiguration(tvHandle handle, uint32_t cc, const tvCANCcConfiguration& cfg);
    tvErrorValue CANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg,
                                     bool force);
    tvErrorValue CANGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferNumber, tvCANMsgBufCfg* cfg);
    tvErrorValue CANTransmit(tvHandle handle, uint32_t cc, uint32_t bufferNumber, const uint8_t* data, bool newData,
                             bool force);
    tvErrorValue CANSetTxFifoConfiguration(tvHandle handle, uint32_t cc, const tvCANTxFifoConfiguration& cfg);
    tvErrorValue CANGetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration* cfg);
    tvErrorValue CANTxFifoTransmit(tvHandle handle, uint32_t cc, uint32_t canId, bool extended, const void* data,
                                   uint32_t dlc);
    tvErrorValue CANTxFifoReset(tvHandle handle, uint32_t cc, bool keepQueue);
    tvErrorValue CANMonitoringStart(tvHandle handle, uint32_t cc, bool resetTimestamp, int32_t mode);
    tvErrorValue CANMonitoringStop(tvHandle handle, uint32_t cc);
    tvErrorValue CANGetCcState(tvHandle handle, uint32_t cc, int32_t* state);

    // --- Configuration from texts (CommonConfiguration.cpp) ------------------------------------
    tvErrorValue FRSetCcConfigurationChi(tvHandle handle, uint32_t cc, const char* chi);
    tvErrorValue FRSetCcConfigurationCANdb(tvHandle handle, uint32_t cc, const char* description);
    tvErrorValue ChiCcConfiguration(tvHandle handle, const char* chi);
    tvErrorValue CANdbConfiguration(tvHandle handle, const char* description);
    // The work of the two FR forms on the card already found, its lock held.
    tvErrorValue ConfigureFromChi(CardBase& card, uint32_t cc, const Chi::ActionImpl& commands);
    tvErrorValue ConfigureFromDescription(CardBase& card, uint32_t cc, const char* description);

    // --- FlexRay message buffers and transmission (CommonMessageBuffers.cpp) --------------------
    tvErrorValue FRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId, const tvMsgBufCfg& cfg);
    tvErrorValue FRReconfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, const tvMsgBufCfg& cfg);
    tvErrorValue FRGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg);
    tvErrorValue FRResetMessageBuffers(tvHandle handle, uint32_t cc);
    tvErrorValue FRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload, uint8_t length);
    tvErrorValue FRSetMsgBufCfgMode(tvHandle handle, int32_t mode);
    tvErrorValue ReinitializeCcMessageBuffer(tvHandle handle, uint32_t busType, uint32_t cc);
    // The classic forms, on the card's FlexRay controller index.
    tvErrorValue ConfigureMessageBuffer(tvHandle handle, uint32_t* bufferId, const tvMsgBufCfg& cfg);
    tvErrorValue ReconfigureMessageBuffer(tvHandle handle, uint32_t bufferId, const tvMsgBufCfg& cfg);
    tvErrorValue GetCcMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg);
    tvErrorValue ResetCcMessageBuffer(tvHandle handle);
    tvErrorValue Transmit(tvHandle handle, uint32_t bufferId, const uint16_t* payload, uint8_t length);
    // Writes the controller's whole buffer layout from its manager (card's lock held).
    tvErrorValue ConfigureAllMessageBuffers(uint32_t cc, CardBase& card);

private:
    void ReleaseWorker();

    tvErrorValue AnswerUnknownHandle(tvHandle handle);
    tvHandle NewHandle();
    tvErrorValue OpenCard(tvHandle* handle, uint32_t cardId, bool internal, uint32_t openFlags);
    // Removes a card whose open failed, leaving the entry closed.
    void DiscardCard(CommonHelper& entry);
    // The message buffer methods on a card already found, its lock held: the firmware and
    // controller checks, then the operation; argument checks are the caller's.
    tvErrorValue ResetMessageBuffersInner(CardBase& card, uint32_t cc);
    tvErrorValue ConfigureMessageBufferInner(CardBase& card, uint32_t cc, uint32_t* bufferId, const tvMsgBufCfg& cfg);
    tvErrorValue ReconfigureMessageBufferInner(CardBase& card, uint32_t cc, uint32_t bufferId, const tvMsgBufCfg& cfg);
    tvErrorValue GetMessageBufferInner(CardBase& card, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg);
    tvErrorValue TransmitInner(CardBase& card, uint32_t cc, uint32_t bufferId, const uint16_t* payload, uint8_t length);
    // Fills the candidate's descriptor from the card's record, adds it to the table and refreshes
    // the entry; 99 when the entry's card type no longer matches.
    tvErrorValue MergeCandidate(CommonHelper& candidate, const tvCardInfo& record, bool selfSyncNeedsMajor3);
    // Merges a card found (its open answered 0 or 110) and lists its record unless it is in use
    // and cards in use are left out; 99 from the merge, 103 when no next record can be made.
    tvErrorValue ListCandidate(InfoList& records, CommonHelper& candidate, tvErrorValue opened, bool includeInUse,
                               bool selfSyncNeedsMajor3);
    // The USB part of EnumerateUSBDevs, with the search lock held.
    tvErrorValue SearchUSBCards(InfoList& records, bool includeInUse);
    template <class Old>
    tvErrorValue GetEnumOld(const char* method, Old** list, bool includeInUse);

    tvThreading::Lock GlobalLock_;
    // Held by an enumeration while its probes open the cards, and by an open (before the global
    // lock), so that the two never meet on one card.
    tvThreading::Lock SearchLock_;
    std::map<uint32_t, CommonHelper> Table;
    tv::Tracer* Tracer;
    SharedMemory* Block;
    CardFactory Factory;
    std::function<void()> AfterLookup;
    uintptr_t LastHandle = 0;

    std::mutex ReleaseMutex;
    std::condition_variable ReleaseWake;
    std::deque<std::pair<tvHandle, uint32_t>> Releases;
    size_t ReleasesRunning = 0;
    bool StopWorker = false;
    std::thread Worker;
};

// Releases memory the library handed out: kind 0 and 2 a block, 1, 3 and 4 a card-information
// list of tvCardInfoV2, tvCardInfoV3 and tvCardInfo records.
tvErrorValue FreeMemory(int32_t kind, void* memory);

} // namespace tvb
