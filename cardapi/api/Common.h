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
    // the operation works without, the firmware check. op(CardBase&, CommonHelper&).
    template <class Operation>
    tvErrorValue RunFrame(const char* method, tvHandle handle, Firmware firmware, Operation&& op)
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
            LogMethod(method, "Object handle isn't valid hTarvic=0x%.8X", HandleValue(handle));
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
    tvErrorValue RunControllerFrame(const char* method, tvHandle handle, uint32_t busType, uint32_t cc,
                                    Operation&& op)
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

    // --- Records ---------------------------------------------------------------------------------
    // Fill one older card-information record from a tvCardInfo record, with a copy of its
    // controller chain; a null target or source does nothing.
    static void MakeCardInfoV2(tvCardInfoV2* target, const tvCardInfo* source);
    static void MakeCardInfoV3(tvCardInfoV3* target, const tvCardInfo* source);

    // --- Card-level operations (CommonCard.cpp) ---------------------------------------------

    // --- FlexRay controller operations (CommonFlexRay.cpp) -------------------------------------

    // --- Self-synchronisation (CommonSelfSync.cpp) ---------------------------------------------

    // --- CAN operations (CommonCan.cpp) --------------------------------------------------------

    // --- Configuration from texts (CommonConfiguration.cpp) ------------------------------------

    // --- FlexRay message buffers and transmission (CommonMessageBuffers.cpp) --------------------
    tvErrorValue FRResetMessageBuffers(tvHandle handle, uint32_t cc);
    // Writes the controller's whole buffer layout from its manager (card's lock held).
    tvErrorValue ConfigureAllMessageBuffers(uint32_t cc, CardBase& card);

private:
    void ReleaseWorker();

    tvErrorValue AnswerUnknownHandle(tvHandle handle);
    tvHandle NewHandle();
    tvErrorValue OpenCard(tvHandle* handle, uint32_t cardId, bool internal, uint32_t openFlags);
    // Removes a card whose open failed, leaving the entry closed.
    void DiscardCard(CommonHelper& entry);
    tvErrorValue ResetMessageBuffersInner(CardBase& card, uint32_t cc);
    // Fills the candidate's descriptor from the card's record, adds it to the table and refreshes
    // the entry; 99 when the entry's card type no longer matches.
    tvErrorValue MergeCandidate(CommonHelper& candidate, const tvCardInfo& record, bool selfSyncNeedsMajor3);
    // Merges a card found (its open answered 0 or 110) and lists its record unless it is in use
    // and cards in use are left out; 99 from the merge, 103 when no next record can be made.
    tvErrorValue ListCandidate(InfoList& records, CommonHelper& candidate, tvErrorValue opened, bool includeInUse,
                               bool selfSyncNeedsMajor3);
    // The USB part of EnumerateUSBDevs, with the global lock held.
    tvErrorValue SearchUSBCards(InfoList& records, bool includeInUse);
    template <class Old>
    tvErrorValue GetEnumOld(const char* method, Old** list, bool includeInUse);

    tvThreading::Lock GlobalLock_;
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
