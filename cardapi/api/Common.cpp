/*
 * Keeps a table of cards by card id and takes each card through enumeration, open, close and
 * release. An enumeration probes the PCI and USB candidates, merges what answers into the table
 * and lists it for the caller; an open accepts only ids already in the table and hands out a token
 * as the handle. Closing or releasing destroys the card object but leaves its table entry, so the
 * id can be opened again and a stale handle can be told why it died. Where several locks are
 * needed they are taken in the order search lock, global lock, card lock. Releases a card asks for
 * itself go through a queue to a worker thread.
 */
#include "cardapi/api/Common.h"

#include "cardapi/cards/CardBasePCI.h"
#include "cardapi/cards/CardPMC.h"
#include "cardapi/cards/CardUSB.h"
#include "cardapi/cards/CardVorudar.h"
#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/cards/FamilyOutage.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/controllers/MessageBufferManager.h"
#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/SystemSupport.h"
#include "cardapi/core/Version.h"
#include "protocol/TVK310Protocol.h"
#include "cardapi/core/TracerOutput.h"
#include "cardapi/core/TracerSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <type_traits>
#include <vector>

namespace tvb {

const char* const kFirmwareText = "The software doesn't work correctly with this firmware. Please update it.";

namespace {

// OpenInternal refuses flags that contain none of these bits; further bits beside one of them
// pass.
constexpr uint32_t kOpenFlagBits = kOpenPlain | kOpenFlash | kOpenFlashAndMemory | kOpenMemory;
// A PCI-family card kept open although another application holds it.
constexpr uint32_t kCodeInUseElsewhere = 89;

// Releases a card-information list: each record's controller nodes, then the record.
template <class Record>
void FreeInfoList(Record* record)
{
    // Each successor is read before its owner is deleted. A null list or a record without
    // controller nodes is fine and frees nothing more.
    while (record != nullptr) {
        for (tvCcInfo* node = record->CcInfo; node != nullptr;) {
            tvCcInfo* next = node->Next;
            delete node;
            node = next;
        }
        Record* next = record->Next;
        delete record;
        record = next;
    }
}

} // namespace

// The card pointer is ignored and the token queued instead: if the card was closed before the
// worker gets to it, the token matches no entry and nothing happens. The release is not run here
// because destroying a card joins its threads, and a card thread doing that itself would wait for
// its own end.
void HandleRelease::cleanUpSpecificCommonHelper(CardBase*, uint32_t reason)
{
    Owner.QueueRelease(Handle, reason);
}

Common::Common(::SharedMemory* block) : Tracer(GetCommonTracer()), Block(block)
{
    // Runs before the level is read, so the level announced below is the one in force after the
    // sync.
    SyncTracerSettings();
    const int32_t level = tv::Tracer::GetLevel(Tracer);
    // A level outside Debug to Fatal is not announced.
    if (level >= tv::LevelDebug && level <= tv::LevelFatal) {
        char line[100];
        std::snprintf(line, sizeof line, "TARVIC: Tracing Level: %s\n", tv::LevelName(level));
        tv::DebugOutput::Instance()->Write(line);
    }
    tv::TraceDebug(Tracer, "tvBase API - Start now");
    Worker = std::thread([this] { ReleaseWorker(); });
}

// The order matters: cards are closed first, while the worker can still serve release requests
// that their threads queue, and only then is the worker told to stop and joined.
Common::~Common()
{
    // Cards still open run threads into this library's code: close them while it is loaded.
    std::vector<tvHandle> open;
    {
        // Only the handles are collected under the lock; Close takes the lock itself for each
        // card. A card released in between makes Close answer with an unknown handle, which is
        // ignored here.
        tvThreading::ScopedLock global(GlobalLock_);
        for (auto& [id, entry] : Table)
            if (entry.CardPtr)
                open.push_back(entry.Handle);
    }
    for (tvHandle handle : open)
        Close(handle, 0);
    {
        // Set under the mutex so the worker cannot test its condition, miss the flag and then
        // sleep through the notification.
        std::lock_guard<std::mutex> hold(ReleaseMutex);
        StopWorker = true;
    }
    ReleaseWake.notify_all();
    // The worker returns only when its queue is empty, so releases still waiting are carried out
    // before this join ends.
    Worker.join();
    tv::TraceInfo(Tracer, "tvBase API - Ended...");
}

// --- Card table --------------------------------------------------------------------------------

CardBase* Common::FindCard(tvHandle handle)
{
    // The pointer belongs to the table entry and dies in DiscardCard, which opening, closing and
    // releasing call under the global lock. A caller must therefore not keep it beyond its own
    // hold on a lock.
    CommonHelper* entry = FindHelper(handle);
    return entry != nullptr ? entry->CardPtr.get() : nullptr;
}

// A linear search, since the table is keyed by card id and not by handle. An entry whose card is
// closed does not match, although the entry itself stays in the table.
CommonHelper* Common::FindHelper(tvHandle handle)
{
    if (handle == nullptr)
        return nullptr;
    for (auto& [id, entry] : Table)
        if (entry.CardPtr && entry.Handle == handle)
            return &entry;
    return nullptr;
}

CommonHelper* Common::FindHelperByCard(const CardBase* card)
{
    // Without this check a null card would match the first entry whose card is not open.
    if (card == nullptr)
        return nullptr;
    for (auto& [id, entry] : Table)
        if (entry.CardPtr.get() == card)
            return &entry;
    return nullptr;
}

// Finds the entry that remembers this handle from a release with a reason. Each entry remembers
// one such handle, and the next successful open of the card clears it.
CommonHelper* Common::FindReleasedHelper(tvHandle handle)
{
    // An entry that has nothing to remember holds null here, so a null handle would match it.
    if (handle == nullptr)
        return nullptr;
    for (auto& [id, entry] : Table)
        if (entry.ReleasedHandle == handle)
            return &entry;
    return nullptr;
}

CommonHelper* Common::FindById(uint32_t cardId)
{
    auto found = Table.find(cardId);
    return found != Table.end() ? &found->second : nullptr;
}

// An id already known is left untouched, so a repeated enumeration cannot disturb an open card,
// its handle or its lock. For a new id only the identifying fields are copied; the entry starts
// without a card object.
bool Common::AddCandidate(uint32_t cardId, const CommonHelper& entry)
{
    if (Table.contains(cardId))
        return false;
    CommonHelper& added = Table[cardId];
    added.CardId = cardId;
    added.DevicePath = entry.DevicePath;
    added.SerialNumber = entry.SerialNumber;
    added.Descriptor = entry.Descriptor;
    return true;
}

const char* Common::InvalidHandleText(uint32_t reason)
{
    switch (reason) {
    case kReleaseUsbReceiveThread:
        return "Invalid Tarvic handle: Error in USB Rx-Thread for device occurred.";
    case kReleaseSurpriseRemoval:
        return "Invalid Tarvic handle: Surprise removal for device occurred.";
    case kReleaseStandby:
        return "Invalid Tarvic handle: Stand by for device occurred.";
    default:
        return "Invalid Tarvic handle.";
    }
}

tvErrorValue Common::AnswerUnknownHandle(tvHandle handle)
{
    // The code is 104 in both cases; only the text tells a card that went away from a handle that
    // was never valid or was closed normally.
    if (CommonHelper* released = FindReleasedHelper(handle); released != nullptr)
        return tv::MakeErrorText(104, InvalidHandleText(released->ReleaseReason));
    return tv::MakeError(104);
}

tvHandle Common::NewHandle()
{
    // Tokens count up from 1, so none is 0 and none comes twice in the life of the process. They
    // are kept apart from small integers a caller might pass by mistake.
    LastHandle = LastHandle == 0 ? 0x7A000001 : LastHandle + 1;
    // The handle is a number in pointer form and is matched by value: the first open gets
    // 0x7A000001, the next 0x7A000002.
    return reinterpret_cast<tvHandle>(LastHandle);
}

// --- Checks and creation -----------------------------------------------------------------------

tvErrorValue Common::checkCard(CardBase* card, uint32_t busType, uint32_t cc)
{
    if (card == nullptr) {
        tv::TraceError(Tracer, "[Common::checkCard] pCard is NULL.");
        return tv::MakeError(101);
    }
    // The card type is checked before the bus and the index, so an unsupported card answers 99
    // whatever the other arguments are.
    const CardDescriptor descriptor = card->GetDescriptor();
    switch (descriptor.cardType) {
    case kCardTypeVorudar:
    case kCardTypeVorudarSE:
    case kCardTypePMC:
    case kCardTypePMC2:
    case kCardTypeUSB:
        break;
    default:
        tv::TraceError(Tracer, "[Common::checkCard] Invalid Tarvic device detected.");
        return tv::MakeError(99);
    }
    // Bus type 0 is FlexRay and 1 is CAN, each with its own count. With numFlexRay at 2, cc 0 and
    // 1 pass and cc 2 answers 129; a card without controllers of that bus refuses every index.
    if (busType == 0) {
        if (cc < descriptor.numFlexRay)
            return 0;
        tv::TraceError(Tracer, "[Common::checkCard] Invalid FlexRay CC index detected.");
        return tv::MakeError(129);
    }
    if (busType == 1) {
        if (cc < descriptor.numCan)
            return 0;
        tv::TraceError(Tracer, "[Common::checkCard] Invalid CAN CC index detected.");
        return tv::MakeError(129);
    }
    tv::TraceError(Tracer, "[Common::checkCard] Invalid bus type detected.");
    return tv::MakeError(142);
}

std::unique_ptr<CardBase> Common::CreateCard(CardDescriptor descriptor)
{
    // A factory that is set replaces the whole choice below, card types unknown to the switch
    // included. A null result, from either way, becomes error 103 in OpenCard.
    if (Factory)
        return Factory(descriptor);
    switch (descriptor.cardType) {
    case kCardTypeVorudar:
    case kCardTypeVorudarSE:
        return std::make_unique<CardVorudar>(descriptor);
    case kCardTypePMC:
    case kCardTypePMC2:
        return std::make_unique<CardPMC>(descriptor);
    case kCardTypeUSB:
        return std::make_unique<CardUSB>(descriptor);
    default:
        return nullptr;
    }
}

void Common::SetCardFactory(CardFactory factory)
{
    // OpenCard reads the factory under the same lock, so an open never sees it half replaced.
    tvThreading::ScopedLock global(GlobalLock_);
    Factory = std::move(factory);
}

void Common::SyncTracerSettings()
{
    if (Block != nullptr)
        tv::SyncTracerSettings(*Block);
}

void Common::LogMethod(const char* method, const char* format, ...)
{
    // Tested first so that nothing is formatted when the error level is off.
    if (!tv::Tracer::IsEnabled(Tracer, tv::LevelError))
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    // Text longer than 511 characters is cut, not overrun.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tv::TraceError(Tracer, "[Common::%s] %s", method, text);
}

// --- Open, close and release -------------------------------------------------------------------

tvErrorValue Common::Open(tvHandle* handle, uint32_t cardId)
{
    if (handle == nullptr) {
        tv::TraceError(Tracer, "[Common::Open] Parameter phTarvic isn't valid phTarvic=0x%.8X", 0u);
        return tv::MakeError(101);
    }
    return OpenCard(handle, cardId, false, 0);
}

tvErrorValue Common::OpenInternal(tvHandle* handle, uint32_t cardId, uint32_t openFlags)
{
    if (handle == nullptr)
        return tv::MakeError(101);
    // The flags are checked before the card id is looked up, so bad flags answer 102 even for an
    // unknown card.
    if ((openFlags & kOpenFlagBits) == 0)
        return tv::MakeError(102);
    return OpenCard(handle, cardId, true, openFlags);
}

// The entry's lock stays, because callers hold it while they call this. The release object stays
// as well and is replaced only by the next open.
void Common::DiscardCard(CommonHelper& entry)
{
    entry.CardPtr.reset();
    entry.Handle = nullptr;
}

// Shared by the public and the internal open. The caller's handle is written only on success.
// Until the card is moved into the table a failure simply drops the local object; after that each
// failing step calls DiscardCard, so no half-initialised card remains reachable.
tvErrorValue Common::OpenCard(tvHandle* handle, uint32_t cardId, bool internal, uint32_t openFlags)
{
    // tvbOpenInternal writes no messages.
    auto log = [&](void (*trace)(tv::Tracer*, const char*, ...), const char* text, auto... args) {
        if (!internal)
            trace(Tracer, text, args...);
    };
    // No probe of an enumeration holds the card meanwhile.
    tvThreading::ScopedLock search(SearchLock_);
    // Taken after the search lock, as the enumerations do; the opposite order could deadlock with
    // one of them.
    tvThreading::ScopedLock global(GlobalLock_);
    CommonHelper* entry = FindById(cardId);
    if (entry == nullptr) {
        log(tv::TraceDebug, "[Common::Open] uiTarvicId=%d wasn't found", int(cardId));
        // The card may be one of a family the library cannot reach: the caller learns why, where
        // the library's own line on standard error is seen by nobody.
        if (const std::string why = UnreachableFamilies(); !why.empty())
            return tv::MakeErrorText(111, "Unknown Tarvic id. " + why);
        return tv::MakeError(111);
    }
    if (entry->CardPtr) {
        log(tv::TraceError, "[Common::Open] A connection to this tarvic (%d) is already open", int(cardId));
        return tv::MakeError(110);
    }
    std::unique_ptr<CardBase> card = CreateCard(entry->Descriptor);
    if (!card) {
        log(tv::TraceError, "[Common::Open] Failed to allocate memory for tarvic object");
        return tv::MakeError(103);
    }
    // Created at the first open of this entry and kept for later ones, as closing a card does not
    // remove it.
    if (!entry->LockPtr) {
        log(tv::TraceInfo, "[Common::Open] tvThreading::Lock object created");
        entry->LockPtr = std::make_unique<tvThreading::Lock>();
    }
    const tvHandle token = NewHandle();
    // Made anew for each open because it carries that open's token. The one it replaces served a
    // card that is already gone, since CardPtr was found empty above.
    entry->Release = std::make_unique<HandleRelease>(*this, token);
    card->SetCardRelease(entry->Release.get());

    // The card's own lock is held from here: a caller that finds the new handle waits until the
    // open has run its message-buffer reset through the frame.
    tvThreading::ScopedLock held(*entry->LockPtr);
    tvErrorValue result = 0;
    // USB cards are opened by serial number and also receive the card's lock; the others are
    // opened by device path. A USB card that enumeration found without the high-speed flag is
    // refused with 148 before the device is touched.
    if (entry->Descriptor.cardType == kCardTypeUSB) {
        if (entry->Descriptor.usbFullSpeed != 0)
            result = tv::MakeError(148);
        else {
            card->SetCardLock(entry->LockPtr.get());
            result = card->Open(entry->SerialNumber, nullptr, internal);
        }
    } else
        result = card->Open(entry->DevicePath, nullptr, internal);

    bool initialise = true;
    // Only the internal open tolerates this code, and not when the flash flag is set: then it
    // answers 110 and the local card object is dropped.
    if (internal && tv::ErrorCode(result) == kCodeInUseElsewhere) {
        if ((openFlags & kOpenFlash) != 0)
            return tv::MakeError(110);
        // Held by another application: open but not initialised.
        initialise = false;
        result = 0;
    }
    if (result != 0) {
        log(tv::TraceError, "[Common::Open] Couldn't open tarvic.");
        return result;
    }
    // The card and its token must be in the table before the initialisation below, because
    // FRResetMessageBuffers is given the handle and not the card.
    entry->CardPtr = std::move(card);
    entry->Handle = token;
    entry->ReleasedHandle = nullptr;
    entry->ReleaseReason = 0;
    // Refers to the object the entry owns, so it must not be used after DiscardCard; each failure
    // branch below returns at once.
    CardBase& opened = *entry->CardPtr;

    if (initialise) {
        result = opened.Init();
        // Code 126 does not fail the open: the FlexRay registers and message buffers are left
        // alone, the card still counts as completely opened, and the caller gets 0.
        if (result != 0 && tv::ErrorCode(result) != 126) {
            log(tv::TraceError, "[Common::Open] Couldn't initialize tarvic.");
            DiscardCard(*entry);
            return result;
        }
        if (result == 0) {
            for (uint32_t cc = 0; cc < entry->Descriptor.numFlexRay; ++cc) {
                // A card without a FlexRay controller object ends the loop quietly, even if its
                // descriptor counts such controllers.
                CCFlexRay* flexRay = opened.GetFlexRayController();
                if (flexRay == nullptr)
                    break;
                if (result = flexRay->InitRegister(cc); result != 0) {
                    log(tv::TraceError, "[Common::Open] Couldn't initialize tarvic register.");
                    DiscardCard(*entry);
                    return result;
                }
                if (result = FRResetMessageBuffers(token, cc); result != 0) {
                    log(tv::TraceError, "[Common::Open] Couldn't reset the cc message buffers.");
                    DiscardCard(*entry);
                    return result;
                }
            }
        }
        opened.SetCompletelyOpened(true);
    }
    if (internal)
        opened.SetOpenFlags(openFlags);
    *handle = token;
    if (!internal)
        SyncTracerSettings();
    return 0;
}

// Reason 0 is a plain close; any other value is remembered with the handle. The card is discarded
// even when stopping a controller or closing the device fails, so the handle is invalid afterwards
// in each of these cases, and the result reports only the device's close.
tvErrorValue Common::Close(tvHandle handle, uint32_t reason)
{
    tvThreading::ScopedLock global(GlobalLock_);
    CommonHelper* entry = FindHelper(handle);
    if (entry == nullptr)
        return AnswerUnknownHandle(handle);
    tvThreading::ScopedLock held(*entry->LockPtr);
    if (!entry->CardPtr || entry->Handle != handle) {
        tv::TraceError(Tracer, "[Common::Close] Object handle isn't valid hTarvic=0x%.8X", HandleValue(handle));
        return tv::MakeError(104);
    }
    CardBase& card = *entry->CardPtr;
    // Every running controller is stopped; a failed stop is logged and the walk goes on.
    auto stopAll = [this](auto* controller, uint32_t count, const char* bus) {
        for (uint32_t cc = 0; controller != nullptr && cc < count; ++cc)
            if (controller->IsMonitoringStarted(cc))
                if (tvErrorValue stop = controller->MonitoringStop(cc); stop != 0)
                    tv::TraceError(Tracer, "[Common::Close] Stop monitoring for %s tvCC%d failed 0x%.8X", bus,
                                   int(cc + 1), stop);
    };
    // The controllers are stopped before the device is closed. A card opened without
    // initialisation skips this step.
    if (card.IsInitialised()) {
        stopAll(card.GetFlexRayController(), entry->Descriptor.numFlexRay, "FlexRay");
        stopAll(card.GetCANController(), entry->Descriptor.numCan, "CAN");
    }
    const tvErrorValue result = card.Close();
    if (result != 0)
        tv::TraceError(Tracer, "[Common::Close] Close failed 0x%.8X", result);
    // After a plain close nothing is recorded here, so later calls with the handle get the general
    // text from AnswerUnknownHandle.
    if (reason != 0) {
        entry->ReleasedHandle = handle;
        entry->ReleaseReason = reason;
    }
    DiscardCard(*entry);
    SyncTracerSettings();
    return result;
}

// The worker's counterpart of Close. It neither stops controllers nor calls the card's Close, but
// leaves the ending to the card's destructor. Answers 0 when a card was released and 1 when there
// was nothing to release.
int32_t Common::cleanUpSpecificCommonHelper(tvHandle handle, uint32_t reason)
{
    tv::TraceDebug(Tracer, "[cleanUpSpecificCommonHelper()] Started");
    tvThreading::ScopedLock global(GlobalLock_);
    // The request waited in a queue, so the caller may have closed the card meanwhile; then the
    // token is no longer found.
    CommonHelper* entry = FindHelper(handle);
    if (entry == nullptr) {
        tv::TraceDebug(Tracer, "[cleanUpSpecificCommonHelper()] Could not find the specific Common helper.");
        return 1;
    }
    tv::TraceDebug(Tracer, "[cleanUpSpecificCommonHelper()] pObject == ch.CardPtr");
    if (!entry->LockPtr) {
        tv::TraceDebug(Tracer, "[cleanUpSpecificCommonHelper()] No lock here!");
        return 1;
    }
    tvThreading::ScopedLock held(*entry->LockPtr);
    tv::TraceDebug(Tracer, "[cleanUpSpecificCommonHelper()] delete ch.CardPtr");
    if (reason != 0) {
        entry->ReleasedHandle = handle;
        entry->ReleaseReason = reason;
    }
    // The card's destructor joins its threads; none of them is this one.
    DiscardCard(*entry);
    tv::TraceDebug(Tracer, "[cleanUpSpecificCommonHelper()] ch.LockPtr is deleted");
    return 0;
}

void Common::QueueRelease(tvHandle handle, uint32_t reason)
{
    {
        // Held only for the insertion, so a card's thread can call this without waiting for a
        // release in progress.
        std::lock_guard<std::mutex> hold(ReleaseMutex);
        Releases.emplace_back(handle, reason);
    }
    // Worker and WaitForReleases sleep on the same condition variable; waking just one could pick
    // the waiter and leave the request lying.
    ReleaseWake.notify_all();
}

// Must not be called while holding the global lock or a card's lock: the worker needs them to
// finish, and both sides would wait for ever.
void Common::WaitForReleases()
{
    std::unique_lock<std::mutex> hold(ReleaseMutex);
    // An empty queue is not enough, because the worker removes a request before carrying it out;
    // the running count covers that time.
    ReleaseWake.wait(hold, [this] { return Releases.empty() && ReleasesRunning == 0; });
}

void Common::ReleaseWorker()
{
    std::unique_lock<std::mutex> hold(ReleaseMutex);
    for (;;) {
        ReleaseWake.wait(hold, [this] { return StopWorker || !Releases.empty(); });
        // Reached with an empty queue only when stopping. If StopWorker is set while requests
        // remain, the loop goes on until they are done.
        if (Releases.empty())
            return;
        // The pair is copied, so it outlives the pop on the next line.
        const auto [handle, reason] = Releases.front();
        Releases.pop_front();
        // Raised before the mutex is dropped, so no waiter can see an empty queue and a zero count
        // while this release is pending.
        ++ReleasesRunning;
        // The release runs without the mutex. Otherwise a card thread calling QueueRelease would
        // block on it while the worker waits to join that very thread.
        hold.unlock();
        cleanUpSpecificCommonHelper(handle, reason);
        hold.lock();
        --ReleasesRunning;
        // Wakes WaitForReleases, whose condition may have become true with the lowered count.
        ReleaseWake.notify_all();
    }
}

tvErrorValue Common::NotBuilt(const char* method, tvHandle handle, Firmware firmware)
{
    // The answer 127 comes from inside the frame, so whatever RunFrame itself rejects is answered
    // first.
    return RunFrame(method, handle, firmware, [](CardBase&, CommonHelper&) { return tv::MakeError(127); });
}

tvErrorValue FreeMemory(int32_t kind, void* memory)
{
    // Null is accepted for a plain block and answers 101 for the other kinds.
    if (memory == nullptr)
        return kind == tvMemoryBlock ? 0 : tv::MakeError(101);
    // The kind must be the one the memory was handed out as, since it alone decides the type the
    // records are walked and deleted as. An unknown kind answers 102 and frees nothing.
    switch (kind) {
    case tvMemoryBlockArray:
    case tvMemoryBlock:
        return tv::FreeBlock(memory);
    case tvMemoryCardInfoV2List:
        FreeInfoList(static_cast<tvCardInfoV2*>(memory));
        return 0;
    case tvMemoryCardInfoV3List:
        FreeInfoList(static_cast<tvCardInfoV3*>(memory));
        return 0;
    case tvMemoryCardInfoList:
        FreeInfoList(static_cast<tvCardInfo*>(memory));
        return 0;
    default:
        return tv::MakeError(102);
    }
}

namespace {

// The fields both older records take from a tvCardInfo record, with a copy of its controller
// chain; the first FlexRay node supplies the controller fields.
template <class Old>
void FillOldCardInfo(Old& target, const tvCardInfo& source)
{
    // The target is overwritten as a whole, its Next pointer included, so it must not own a
    // controller chain yet and is linked into a list only afterwards.
    target = Old{};
    target.CardId = source.CardId;
    std::memcpy(target.LibraryVersion, source.LibraryVersion, sizeof target.LibraryVersion);
    std::memcpy(target.DriverVersion, source.DriverVersion, sizeof target.DriverVersion);
    std::memcpy(target.FirmwareVersion, source.FirmwareVersion, sizeof target.FirmwareVersion);
    std::memcpy(target.HardwareVersion, source.HardwareVersion, sizeof target.HardwareVersion);
    // Keeps the last nine decimal digits, which fit the older 32-bit field: 1234567890123 becomes
    // 567890123.
    target.SerialNumber = uint32_t(source.SerialNumber % 1000000000u);
    target.CardType = source.CardType;
    // Points at the link to fill next, so the copies keep the order of the source chain without a
    // search for its end.
    tvCcInfo** tail = &target.CcInfo;
    bool flexRayFound = false;
    for (const tvCcInfo* node = source.CcInfo; node != nullptr; node = node->Next) {
        auto* copy = new tvCcInfo(*node);
        // The copied node still points into the source's chain; without this the two records would
        // share nodes and free them twice.
        copy->Next = nullptr;
        *tail = copy;
        tail = &copy->Next;
        // Only the first node of bus type 0 counts. Without one, the FlexRay fields keep their
        // empty values from the reset above.
        if (!flexRayFound && node->BusType == 0) {
            flexRayFound = true;
            target.FlexRayKind = node->Kind;
            std::memcpy(target.FlexRayCcVersion, node->CcVersion, sizeof target.FlexRayCcVersion);
            std::memcpy(target.FlexRayProtocolVersion, node->ProtocolVersion, sizeof target.FlexRayProtocolVersion);
        }
    }
}

} // namespace

void Common::MakeCardInfoV2(tvCardInfoV2* target, const tvCardInfo* source)
{
    if (target == nullptr || source == nullptr)
        return;
    FillOldCardInfo(*target, *source);
}

void Common::MakeCardInfoV3(tvCardInfoV3* target, const tvCardInfo* source)
{
    if (target == nullptr || source == nullptr)
        return;
    FillOldCardInfo(*target, *source);
    // Only bit 0 is passed on, the in-use bit that InfoList::Append sets.
    target->Flags = source->Flags & 1u;
}

// --- Enumeration -------------------------------------------------------------------------------

std::vector<CommonHelper> Common::BuildCandidates()
{
    // Indices 0 to 7 are device paths, 8 to 13 the USB slots 1 to 6. A candidate has either a path
    // or a serial number, and each search skips those whose own field is empty.
    std::vector<CommonHelper> candidates(14);
    for (uint32_t slot = 0; slot < 8; ++slot)
        candidates[slot].DevicePath = std::string(tvd::kUserNamePrefix) + std::to_string(slot);
    for (uint32_t slot = 1; slot <= 6; ++slot) {
        CommonHelper& usb = candidates[7 + slot];
        // For slot 1 this gives 39876543219990A. SearchUSBCards only tests that it is not empty
        // and then replaces it with the prefix of a card found.
        usb.SerialNumber = "3987654321999" + std::to_string(slot - 1) + "A";
        usb.CardId = slot;
    }
    return candidates;
}

namespace {

uint32_t PackedFirmware(const tvCardInfo& record)
{
    return PackVersion(record.FirmwareVersion[0], record.FirmwareVersion[1], record.FirmwareVersion[2],
                       record.FirmwareVersion[3]);
}

} // namespace

// The list an enumeration builds: the records listed so far, then the current record, which the
// next card found fills. What it still holds when it goes is freed.
class InfoList {
public:
    InfoList()
    {
        // The version must be read before the first record is made, because NewRecord copies it.
        Common::GetLibraryVersion(Version);
        First = Current = NewRecord();
    }
    // Covers the early returns of the enumerations: listed records and the spare one hang on one
    // chain, so all go at once. After Take there is nothing left to free.
    ~InfoList() { FreeInfoList(First); }
    InfoList(const InfoList&) = delete;
    InfoList& operator=(const InfoList&) = delete;

    // Must be checked before Record or Clear is used, as both dereference the current record.
    bool Allocated() const { return First != nullptr; }
    tvCardInfo& Record() { return *Current; }
    // Empties the current record for the next card, keeping the library version.
    void Clear()
    {
        // The controller chain has to go first; the assignment below would lose the only pointer
        // to it.
        FreeCcInfoList(*Current);
        *Current = tvCardInfo{};
        std::memcpy(Current->LibraryVersion, Version, sizeof Version);
    }
    // Lists the current record with its in-use bit; false when no record for the next card can
    // be made.
    bool Append(bool inUse)
    {
        Current->Flags = inUse ? 1u : 0u;
        // Allocated before anything is linked, so on failure the list is still intact and the
        // destructor frees it.
        tvCardInfo* next = NewRecord();
        if (next == nullptr)
            return false;
        Current->Next = next;
        Last = Current;
        Current = next;
        ++Listed;
        return true;
    }
    // Hands the list out, ended before the spare record; without a card, the one empty record.
    tvCardInfo* Take(uint32_t& count)
    {
        // With two cards listed there are three records; the third is the spare and is deleted.
        // With no card listed the caller still gets one empty record, and the count is 0.
        if (Last != nullptr) {
            Last->Next = nullptr;
            delete Current;
        } else
            Clear();
        tvCardInfo* list = First;
        // Ownership passes to the caller, and the null pointers keep the destructor away from the
        // list. The object must not be used for further cards after this.
        First = Current = Last = nullptr;
        count = Listed;
        return list;
    }

private:
    tvCardInfo* NewRecord() const
    {
        auto* record = new (std::nothrow) tvCardInfo{};
        if (record != nullptr)
            std::memcpy(record->LibraryVersion, Version, sizeof Version);
        return record;
    }

    uint32_t Version[4] = {};
    tvCardInfo* First = nullptr;
    tvCardInfo* Current = nullptr;
    tvCardInfo* Last = nullptr; // the last record listed
    uint32_t Listed = 0;
};

namespace {

// The serial number in an FTDI serial text: its leading decimal digits.
uint64_t LeadingNumber(const char* text, size_t length)
{
    uint64_t number = 0;
    // Stops at the first character that is not a digit: "0123A" gives 123. Text without leading
    // digits gives 0, which SearchUSBCards takes as no card.
    for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Below this limit number * 10 + 9 still fits into 64 bits, so the next step cannot wrap
        // round.
        if (number > (UINT64_MAX - 9) / 10)
            break;
        number = number * 10 + uint64_t(text[i] - '0');
    }
    return number;
}

} // namespace

// Brings a probed card into the table, or refreshes its entry there. The global lock must be held
// by the caller.
tvErrorValue Common::MergeCandidate(CommonHelper& candidate, const tvCardInfo& record, bool selfSyncNeedsMajor3)
{
    const uint32_t firmware = PackedFirmware(record);
    candidate.Descriptor.firmwareVersion = firmware;
    candidate.Descriptor.cardType = uint8_t(record.CardType);
    candidate.Descriptor.numFlexRay = record.NumFlexRayOffered;
    candidate.Descriptor.numCan = record.NumCanOffered;
    // The PCI search asks for a packed firmware version of at least 0x03000000; for USB any
    // version but 0 is enough.
    const bool firmwareQualifies = selfSyncNeedsMajor3 ? firmware >= 0x03000000 : firmware != 0;
    candidate.Descriptor.selfSync = firmwareQualifies && record.NumFlexRayCard >= 1 && record.NumFlexRay == 1 ? 1 : 0;
    candidate.CardId = record.CardId;
    // The result is not needed: whether the id was new or known, the entry exists afterwards and
    // the lookup below cannot answer null.
    AddCandidate(candidate.CardId, candidate);
    CommonHelper& entry = *FindById(candidate.CardId);
    // The descriptor of an open card is left as it was when the card was opened, since Close still
    // takes its controller counts from it.
    if (!entry.CardPtr) {
        // Can only happen for an id known from before, as a new entry has just received this very
        // descriptor. The error ends the whole enumeration.
        if (entry.Descriptor.cardType != candidate.Descriptor.cardType) {
            const char* text = "An instance of tvBase.dll loses control, please reload all applications.";
            std::printf("%s: %s\n", text, "Resource deadlock avoided");
            return tv::MakeErrorText(99, text);
        }
        // Firmware version, controller counts and self-sync flag are refreshed; these two fields
        // keep the values the entry was first added with.
        const uint8_t cardType = entry.Descriptor.cardType;
        const uint8_t usbFullSpeed = entry.Descriptor.usbFullSpeed;
        entry.Descriptor = candidate.Descriptor;
        entry.Descriptor.cardType = cardType;
        entry.Descriptor.usbFullSpeed = usbFullSpeed;
    }
    return 0;
}

tvErrorValue Common::EnumeratePCIDevs(tvCardInfo** list, bool includeInUse, uint32_t* count)
{
    InfoList records;
    if (!records.Allocated()) {
        tv::TraceFatal(Tracer, "[Common::EnumeratePCIDevs] Failed to allocate memory for info structure");
        return tv::MakeError(103);
    }
    // The probes wait on the driver, which may be slow to answer (a driver host started anew):
    // they run under the search lock, which keeps opens out, and only the table work under the
    // global lock, which every call on the cards already open needs for a moment.
    tvThreading::ScopedLock search(SearchLock_);
    bool hostReached = true;
    for (CommonHelper& candidate : BuildCandidates()) {
        if (candidate.DevicePath.empty())
            continue;
        // Drops what the previous probe left behind, whether it failed or its card was not listed.
        records.Clear();
        tvErrorValue opened = 0;
        {
            // The inner scope destroys the probe before the global lock is taken and before the
            // next slot is tried.
            CardBasePCI probe;
            opened = probe.Open(candidate.DevicePath, &records.Record(), false);
        }
        // Code 110 also means a card is there, only in use; ListCandidate relies on the same code.
        const bool found = opened == 0 || tv::ErrorCode(opened) == 110;
        // Without the driver host no slot answers: say why once, rather than ask every slot.
        if (!found && ReportUnreachableHost(Tracer, "Common::EnumeratePCIDevs")) {
            hostReached = false;
            break;
        }
        if (!found)
            continue;
        tvThreading::ScopedLock global(GlobalLock_);
        if (tvErrorValue listed = ListCandidate(records, candidate, opened, includeInUse, true); listed != 0) {
            if (tv::ErrorCode(listed) == 103)
                tv::TraceFatal(Tracer, "[Common::EnumeratePCIDevs] Failed to allocate memory for info structure");
            // The records gathered so far are freed by the destructor of the list; the caller's
            // pointers are not written.
            return listed;
        }
    }
    if (hostReached)
        NoteReachableHost();
    *list = records.Take(*count);
    return 0;
}

tvErrorValue Common::CheckCardFamilies()
{
    // An empty text means that every family could be reached; otherwise the reasons travel in the
    // error text with code 107.
    const std::string why = UnreachableFamilies();
    return why.empty() ? 0 : tv::MakeErrorText(107, why);
}

tvErrorValue Common::ListCandidate(InfoList& records, CommonHelper& candidate, tvErrorValue opened, bool includeInUse,
                                   bool selfSyncNeedsMajor3)
{
    if (tvErrorValue merged = MergeCandidate(candidate, records.Record(), selfSyncNeedsMajor3); merged != 0)
        return merged;
    // In use means either that the probe answered 110 or that this process has the card open
    // itself. The entry is sure to exist, since MergeCandidate has just succeeded.
    const bool inUse = tv::ErrorCode(opened) == 110 || FindById(candidate.CardId)->CardPtr != nullptr;
    // A card left out of the list has still been merged into the table.
    if (inUse && !includeInUse)
        return 0; // the record stays the current one
    return records.Append(inUse) ? 0 : tv::MakeError(103);
}

tvErrorValue Common::EnumerateUSBDevs(tvCardInfo** list, bool includeInUse, uint32_t* count)
{
    InfoList records;
    if (!records.Allocated()) {
        tv::TraceFatal(Tracer, "[Common::EnumerateUSBDevs] Failed to allocate memory for info structure.");
        return tv::MakeError(103);
    }
    // Held for the whole USB search, so no open can take a card while it is being probed.
    tvThreading::ScopedLock search(SearchLock_);
    if (tvErrorValue result = SearchUSBCards(records, includeInUse); result != 0) {
        if (tv::ErrorCode(result) == 103)
            tv::TraceFatal(Tracer, "[Common::EnumerateUSBDevs] Failed to allocate memory for info structure.");
        return result;
    }
    *list = records.Take(*count);
    return 0;
}

tvErrorValue Common::SearchUSBCards(InfoList& records, bool includeInUse)
{
    using tv::ftd::Entry;
    // A missing or failing FTDI library leaves the USB cards out; the call still succeeds.
    FTDI_ApiWrap& ftdi = FTDI_ApiWrap::Instance();
    if (ftdi.LoadResult() != 0) {
        tv::TraceInfo(Tracer, "[Common::EnumerateUSBDevs] No Api wrapper loaded (error = 0x%08X).", ftdi.LoadResult());
        ReportUnreachable(CardFamily::Usb, Tracer, "Common::EnumerateUSBDevs", ftdi.LoadError());
        return 0;
    }
    uint32_t devices = 0;
    if (const tv::ftd::Status status = ftdi.Call<Entry::FT_CreateDeviceInfoList>(&devices); status != 0) {
        tv::TraceError(Tracer, "[Common::EnumerateUSBDevs] FT_CreateDeviceInfoList failed with 0x%08X.", status);
        return 0;
    }
    if (devices == 0)
        return 0;
    // Sized by the first call. The second call may change the count, so the loop below respects
    // both limits.
    std::vector<tv::ftd::DeviceListNode> nodes(devices);
    if (const tv::ftd::Status status = ftdi.Call<Entry::FT_GetDeviceInfoList>(nodes.data(), &devices); status != 0) {
        tv::TraceError(Tracer, "[Common::EnumerateUSBDevs] FT_GetDeviceInfoList failed with 0x%08X.", status);
        return 0;
    }

    // Both channels of a card carry its serial prefix; the last one listed gives the flags.
    struct UsbCard {
        std::string prefix;
        uint32_t flags = 0;
    };
    // Keyed by number, so the two channels of one card fall together and the cards come out in
    // ascending order.
    std::map<uint64_t, UsbCard> cards;
    for (size_t i = 0; i < nodes.size() && i < devices; ++i) {
        const tv::ftd::DeviceListNode& node = nodes[i];
        if (node.type != tv::ftd::DeviceKindDualHighSpeed || node.id != tv::ftd::UsbIdTarvicCard)
            continue;
        const size_t length = strnlen(node.serialNumber, sizeof node.serialNumber);
        const uint64_t number = LeadingNumber(node.serialNumber, length);
        if (number == 0)
            continue;
        cards[number] = {std::string(node.serialNumber, std::min(length, tv::ftd::SerialPrefixLength)), node.flags};
    }

    // The cards take the USB slots 1 to 6 in ascending order of their serial numbers.
    auto card = cards.begin();
    for (CommonHelper& candidate : BuildCandidates()) {
        if (candidate.SerialNumber.empty())
            continue;
        if (card == cards.end())
            break;
        // Card and slot advance together, so a card skipped further down still uses up its slot
        // number. With more than six cards the highest numbers get no slot.
        const auto& [number, found] = *card++;
        records.Clear();
        candidate.SerialNumber = found.prefix;
        // A value of 1 here later makes OpenCard refuse the card with 148.
        candidate.Descriptor.usbFullSpeed = (found.flags & tv::ftd::DeviceFlag::HighSpeed) == 0 ? 1 : 0;
        // The slot goes into the top four bits, the low 24 bits of the serial number below: slot 2
        // with number 1000 (0x3E8) gives 0x200003E8.
        const uint32_t cardId = (candidate.CardId << 28) | uint32_t(number & 0xFFFFFF);

        if ((found.flags & tv::ftd::DeviceFlag::Opened) != 0) {
            // Held by some process: listed only when this process has it open and the caller
            // asks for cards in use.
            tvThreading::ScopedLock global(GlobalLock_);
            CommonHelper* entry = includeInUse ? FindById(cardId) : nullptr;
            if (entry == nullptr || !entry->CardPtr)
                continue;
            {
                // The lock exists whenever CardPtr is set, because OpenCard creates it before the
                // card enters the table. The details come from the open card object, as no probe
                // is made for a device already held.
                tvThreading::ScopedLock held(*entry->LockPtr);
                entry->CardPtr->GetInfoTarvic(&records.Record(), nullptr);
            }
            records.Record().CardId = cardId;
            if (!records.Append(true))
                return tv::MakeError(103);
            continue;
        }

        tvErrorValue opened = 0;
        {
            CardBaseUSB probe;
            opened = probe.Open(candidate.SerialNumber, &records.Record(), false);
        }
        if (opened != 0 && tv::ErrorCode(opened) != 110)
            continue;
        // Must be set before ListCandidate, which files the card in the table under the id found
        // in the record.
        records.Record().CardId = cardId;
        tvThreading::ScopedLock global(GlobalLock_);
        if (tvErrorValue listed = ListCandidate(records, candidate, opened, includeInUse, false); listed != 0)
            return listed;
    }
    return 0;
}

tvErrorValue Common::GetEnumTarvicsV3(tvCardInfo** list, bool includeInUse)
{
    if (list == nullptr) {
        tv::TraceError(Tracer, "[Common::GetEnumTarvicsV3] Parameter pInfoHwSw isn'tvalid pInfo=0x%.8X", 0u);
        return tv::MakeError(101);
    }
    *list = nullptr;
    // Both searches have to succeed: if the USB search fails, the PCI list is freed again and the
    // caller's pointer stays null.
    tvCardInfo* pci = nullptr;
    uint32_t pciCount = 0;
    if (tvErrorValue result = EnumeratePCIDevs(&pci, includeInUse, &pciCount); result != 0) {
        tv::TraceError(Tracer, "[Common::GetEnumTarvicsV3] Cannot enumerate PCI Tarvics.");
        return result;
    }
    tvCardInfo* usb = nullptr;
    uint32_t usbCount = 0;
    if (tvErrorValue result = EnumerateUSBDevs(&usb, includeInUse, &usbCount); result != 0) {
        tv::TraceError(Tracer, "[Common::GetEnumTarvicsV3] Cannot enumerate USB Tarvics.");
        FreeInfoList(pci);
        return result;
    }
    // The counts decide, not the pointers, because a search without cards still returns one empty
    // record. That record is freed when the other list is used; with no cards at all the caller
    // gets the empty USB one.
    if (pciCount > 0) {
        if (usbCount > 0) {
            tvCardInfo* tail = pci;
            while (tail->Next != nullptr)
                tail = tail->Next;
            tail->Next = usb;
        } else
            FreeInfoList(usb);
        *list = pci;
    } else {
        FreeInfoList(pci);
        *list = usb;
    }
    return 0;
}

template <class Old>
tvErrorValue Common::GetEnumOld(const char* method, Old** list, bool includeInUse)
{
    tvCardInfo* newest = nullptr;
    if (tvErrorValue result = GetEnumTarvicsV3(&newest, includeInUse); result != 0) {
        tv::TraceError(Tracer, "[Common::%s] Couldn't get information from V3.", method);
        return result;
    }
    Old* first = nullptr;
    // Always the link to fill next, so the converted list keeps the order of the original.
    Old** link = &first;
    for (const tvCardInfo* record = newest; record != nullptr; record = record->Next) {
        auto* converted = new (std::nothrow) Old{};
        if (converted == nullptr) {
            tv::TraceFatal(Tracer, "[Common::%s] Failed to allocate memory for version structure", method);
            // The caller's pointer has not been written at this point; both the partly converted
            // list and the source are freed here.
            FreeInfoList(first);
            FreeInfoList(newest);
            return tv::MakeError(103);
        }
        if constexpr (std::is_same_v<Old, tvCardInfoV2>)
            MakeCardInfoV2(converted, record);
        else
            MakeCardInfoV3(converted, record);
        *link = converted;
        link = &converted->Next;
    }
    // Possible because the conversion copied the controller nodes rather than sharing them.
    FreeInfoList(newest);
    *list = first;
    return 0;
}

tvErrorValue Common::GetEnumTarvics(tvCardInfoV2** list)
{
    if (list == nullptr) {
        tv::TraceError(Tracer, "[Common::GetEnumTarvics] Parameter pInfo isn't valid pInfo=0x%.8X", 0u);
        return tv::MakeError(101);
    }
    // Leaves out cards in use; the caller gets only those that were free when probed.
    return GetEnumOld("GetEnumTarvics", list, false);
}

tvErrorValue Common::GetEnumTarvicsV2(tvCardInfoV3** list)
{
    if (list == nullptr) {
        tv::TraceError(Tracer, "[Common::GetEnumTarvicsV2] Parameter pInfoV2 isn't valid pInfoV2=0x%.8X", 0u);
        return tv::MakeError(101);
    }
    // Lists cards in use as well; bit 0 of Flags in each record tells them apart.
    return GetEnumOld("GetEnumTarvicsV2", list, true);
}

} // namespace tvb
