/*
 * Imitates the card driver: it turns calls into recorded text and bytes and answers them from a
 * script. Operations pass their arguments through call, callWithPayload or callWithOutput, which
 * format them, run a hook if one is set, append to calls_ and fetch a queued or standing answer.
 * Opening, closing, receiving and freeing also keep lists of handles and blocks, so that a test
 * can check lifetimes. One mutex guards this shared state, as a receive thread may call in while
 * the test reads; hooks and receive handlers run outside it. An answer must be scripted before the
 * call that is to get it.
 */
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QByteArray>

#include <algorithm>
#include <cstdlib>

namespace {

// getInfoBy...'s answer for a card that is not there.
constexpr tvErrorValue kNotFound = 111;
// The card API's answer to opening a card id that is not present (origin 1, type 3, code 111).
constexpr tvErrorValue kNoSuchCard = 0x2C00006F;
// The card API's answer to a handle it does not know, a closed one among them (code 104).
constexpr tvErrorValue kUnknownHandle = 0x2C000068;

} // namespace

FakeMantlet::FakeMantlet() = default;

// Builds a card entry for setCards from a zeroed record, so fields not set here read as 0. Each
// pair of counts gets the same number: flexRay 2 and can 4 give 2 and 2 for FlexRay, 4 and 4 for
// CAN.
TarvicInfo FakeMantlet::card(uint32_t cardId, int deviceType, uint64_t serialNumber, uint8_t flexRay, uint8_t can,
                             bool opened)
{
    tvCardInfo record{};
    record.CardId = cardId;
    record.LibraryVersion[0] = 6; // reports the usable counts itself
    record.LibraryVersion[1] = 3;
    record.SerialNumber = serialNumber;
    record.CardType = uint32_t(deviceType);
    record.NumFlexRay = record.NumFlexRayOffered = flexRay;
    record.NumCan = record.NumCanOffered = can;
    record.Flags = opened ? 1 : 0;
    return TarvicInfo(&record);
}

FakeMantlet::~FakeMantlet() = default;

// --- recording ----------------------------------------------------------------------------------

template <class T>
QString FakeMantlet::format(const T& value, QByteArray& record) const
{
    // The order of the branches matters. A handle is itself a pointer and would be written as a
    // bare "&" further down, so it is taken out first and gets its stable name, such as "h1".
    if constexpr (std::is_same_v<T, tvHandle>) {
        return handleText(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        // Must come before the integral branch, because bool is an integral type too and would be
        // written as 1 or 0.
        return value ? "true" : "false";
    } else if constexpr (std::is_enum_v<T>) {
        return QString::number(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return QString::number(value);
    } else if constexpr (std::is_same_v<T, const char*>) {
        // Text is kept by content, not by address. The quotes tell the string "null" from a null
        // pointer, which is written without them.
        return value != nullptr ? QString("\"%1\"").arg(QString::fromUtf8(value)) : QString("null");
    } else if constexpr (std::is_same_v<T, QString>) {
        return QString("\"%1\"").arg(value);
    } else if constexpr (std::is_pointer_v<T>) {
        // Only null or not null is kept, since an address changes from run to run and could not be
        // compared with an expected text. What the pointer refers to is not recorded here.
        return value != nullptr ? QString("&") : QString("null");
    } else if constexpr (std::is_class_v<T> && std::is_trivially_copyable_v<T>) {
        // A plain struct passed by value leaves its raw bytes, padding included, in the call's
        // record, and just a marker in the argument text. Several structs in one call follow each
        // other in argument order.
        record.append(reinterpret_cast<const char*>(&value), sizeof value);
        return "{record}";
    } else {
        return "&"; // references to Qt values (card maps, records)
    }
}

// For operations without a separate payload: the null pointer makes callWithPayload add no bytes
// beyond those of structs passed by value.
template <class... Args>
tvErrorValue FakeMantlet::call(const char* name, const Args&... args)
{
    return callWithPayload(name, nullptr, 0, args...);
}

// The common path of the recorded operations. Arguments are formatted left to right, then the
// payload bytes go behind any struct bytes in record. The payload must be readable for the full
// byte count; a null one is skipped whatever the count says.
template <class... Args>
tvErrorValue FakeMantlet::callWithPayload(const char* name, const void* payload, size_t bytes, const Args&... args)
{
    FakeCall made{name, {}, {}};
    (made.args.append(format(args, made.record)), ...);
    if (payload != nullptr)
        made.record.append(static_cast<const char*>(payload), qsizetype(bytes));
    // Looked up before record runs the hook, so a handle that the hook closes still counts as open
    // for this call's answer. Without arguments the fold gives false.
    const bool onClosedHandle = (isClosed(args) || ...);
    const tvErrorValue scripted = record(std::move(made));
    // The scripted answer has been taken from its queue by now even if the closed handle overrides
    // it, so a call on a closed handle uses up one queued result.
    return onClosedHandle ? kUnknownHandle : scripted;
}

// Lets callWithPayload ask the same question of every argument: only handles are looked up, other
// types give false. A handle that tvbOpen never gave out is not in closed_ and so gets the
// scripted answer, not kUnknownHandle.
template <class T>
bool FakeMantlet::isClosed(const T& value) const
{
    if constexpr (std::is_same_v<T, tvHandle>) {
        std::lock_guard lock(mutex_);
        return closed_.contains(value);
    } else {
        return false;
    }
}

// Adds one output value to a recorded call. The bytes from setOutput are copied only on result 0,
// so a scripted failure or a closed handle leaves the caller's variable as it was.
template <class... Args>
tvErrorValue FakeMantlet::callWithOutput(const char* name, void* out, size_t size, const Args&... args)
{
    const tvErrorValue result = call(name, args...);
    if (result == 0 && out != nullptr) {
        std::lock_guard lock(mutex_);
        const QByteArray bytes = outputs_.value(name);
        // The smaller size wins, so the copy overruns neither side. Two scripted bytes for a
        // four-byte value change its first two bytes in memory and leave the rest; with nothing
        // scripted, nothing changes.
        std::memcpy(out, bytes.constData(), std::min(size, size_t(bytes.size())));
    }
    return result;
}

// The hook runs on the calling thread at each call of the operation until it is replaced; an empty
// function removes it. A hook that calls its own operation must remove itself first, or it
// recurses without end.
void FakeMantlet::setHook(const QString& operation, std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    if (hook)
        hooks_.insert(operation, std::move(hook));
    else
        hooks_.remove(operation);
}

// Runs the hook, then logs the call and picks its answer. Calls made by the hook therefore come
// before this one in calls_, and a result scripted by the hook already applies to this call.
tvErrorValue FakeMantlet::record(FakeCall made)
{
    // Copied out under the lock and run without it, so that the hook can call back into this
    // object, or block, without holding up other threads. The copy also stays valid if the hook
    // replaces itself.
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hooks_.value(made.name);
    }
    if (hook)
        hook();
    // Logging and answering share one lock, so with several threads the order in calls_ is also
    // the order in which queued answers were given out.
    std::lock_guard lock(mutex_);
    // Taken before the move below, which leaves made without a dependable name.
    const QString name = made.name;
    calls_.append(std::move(made));
    return answer(name);
}

// The caller must hold mutex_. Queued answers go first, one per call, then the standing result,
// then 0: with 5 and 0 queued and 7 standing, four calls get 5, 0, 7, 7.
tvErrorValue FakeMantlet::answer(const QString& name)
{
    auto queued = queued_.find(name);
    // A used-up queue keeps its entry in queued_, so finding the name is not enough and front
    // needs the check for empty.
    if (queued != queued_.end() && !queued->empty()) {
        const tvErrorValue result = queued->front();
        queued->pop_front();
        return result;
    }
    return results_.value(name, 0);
}

QList<FakeCall> FakeMantlet::calls() const
{
    // A list of its own, not one sharing calls_'s buffer, which a receive thread may grow as soon
    // as the lock is gone.
    std::lock_guard lock(mutex_);
    return QList<FakeCall>(calls_.cbegin(), calls_.cend());
}

// Works on the snapshot from calls, so mutex_ is not held while the texts are built. Names in skip
// must match exactly; the rest keep their order.
QStringList FakeMantlet::callTexts(const QStringList& skip) const
{
    QStringList texts;
    for (const FakeCall& made : calls())
        if (!skip.contains(made.name))
            texts.append(made.text());
    return texts;
}

// As callTexts, but without arguments, for tests that care about the sequence of operations alone.
QStringList FakeMantlet::callNames(const QStringList& skip) const
{
    QStringList names;
    for (const FakeCall& made : calls())
        if (!skip.contains(made.name))
            names.append(made.name);
    return names;
}

// Counts attempts, including calls that were answered with an error or made on a closed handle.
// Only the exact, case-sensitive name matches.
int FakeMantlet::count(const QString& operation) const
{
    const QList<FakeCall> made = calls();
    return int(std::count_if(made.cbegin(), made.cend(), [&](const FakeCall& c) { return c.name == operation; }));
}

// Forgets the log alone. Scripted answers, hooks, open and closed handles and the block list stay,
// so the next handle after h2 is still h3.
void FakeMantlet::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Names a handle by its place in the order of opening, starting at h1. Closed handles stay in
// handles_, so a name does not shift later. A value that was not handed out is shown in
// hexadecimal.
QString FakeMantlet::handleText(tvHandle handle) const
{
    if (handle == nullptr)
        return "null";
    std::lock_guard lock(mutex_);
    const qsizetype index = handles_.indexOf(handle);
    return index >= 0 ? QString("h%1").arg(index + 1) : QString("0x%1").arg(quintptr(handle), 0, 16);
}

// --- scripting ----------------------------------------------------------------------------------

void FakeMantlet::setResult(const QString& operation, tvErrorValue result)
{
    // A standing answer lasts until it is replaced, and comes into play once the operation's queue
    // is empty.
    std::lock_guard lock(mutex_);
    results_.insert(operation, result);
}

// Adds behind answers still waiting, so two calls with one result each work like one call with
// both.
void FakeMantlet::queueResults(const QString& operation, const QList<tvErrorValue>& results)
{
    std::lock_guard lock(mutex_);
    auto& queue = queued_[operation];
    queue.insert(queue.end(), results.cbegin(), results.cend());
}

// The bytes are the value as it lies in memory, in the machine's byte order. They are not used up:
// each successful call of the operation gets them again, whatever its other arguments. Only
// operations that go through callWithOutput read them.
void FakeMantlet::setOutput(const QString& operation, const QByteArray& bytes)
{
    std::lock_guard lock(mutex_);
    outputs_.insert(operation, bytes);
}

// Replaces the whole set. tvbOpen and the card lookups see the change from their next call on,
// while handles already open stay usable even if their card is gone.
void FakeMantlet::setCards(const iMantlet::CardMap& cards)
{
    std::lock_guard lock(mutex_);
    cards_ = cards;
}

// Replaces the generated text that getErrorText would give for this one error value.
void FakeMantlet::setErrorText(tvErrorValue error, const QString& text)
{
    std::lock_guard lock(mutex_);
    errorTexts_.insert(error, text);
}

// Queues one answer for tvbReceive. A list handed out from here is later released with std::free
// on its head pointer alone, so it must be one block from malloc or a relative. A null list with
// result 0 means that nothing was received.
void FakeMantlet::queueReceive(tvErrorValue result, tvPacket* list)
{
    std::lock_guard lock(mutex_);
    receives_.emplace_back(result, list);
}

// The handler is asked only when no queued receive is left. An empty one brings back the scripted
// result with no packets.
void FakeMantlet::setReceiveHandler(ReceiveHandler handler)
{
    std::lock_guard lock(mutex_);
    receiveHandler_ = std::move(handler);
}

// Enters a list in the block list with no release counted yet, which is what lets tvFreeMemory
// recognise and free it. The pointer comes back unchanged; null is not entered.
tvPacket* FakeMantlet::adopt(tvPacket* list)
{
    if (list != nullptr) {
        std::lock_guard lock(mutex_);
        blocks_.append({list, 0});
    }
    return list;
}

// In order of entry. The pointers serve for comparison and for freeCount; they may already be
// freed, and an address can appear twice if the allocator used it again.
QList<const void*> FakeMantlet::listsHandedOut() const
{
    std::lock_guard lock(mutex_);
    QList<const void*> lists;
    for (const Block& block : blocks_)
        lists.append(block.list);
    return lists;
}

// Searches from the newest entry, because malloc may return an address that was freed before and
// the latest use is the one meant. An address that is not known gives 0, the same as one not yet
// released.
int FakeMantlet::freeCount(const void* list) const
{
    std::lock_guard lock(mutex_);
    for (auto block = blocks_.crbegin(); block != blocks_.crend(); ++block)
        if (block->list == list)
            return block->frees;
    return 0;
}

// False for a leak (0 releases) as well as for a double release (2). With no blocks at all it is
// true, so a test should also check that something was handed out.
bool FakeMantlet::everyListFreedOnce() const
{
    std::lock_guard lock(mutex_);
    return std::all_of(blocks_.cbegin(), blocks_.cend(), [](const Block& block) { return block.frees == 1; });
}

// --- what the card plug-in relies on ------------------------------------------------------------

tvErrorValue FakeMantlet::tvbOpen(tvHandle* handle, uint32_t cardId)
{
    const tvErrorValue result = call("tvbOpen", handle, cardId);
    if (result == 0 && handle != nullptr) {
        std::lock_guard lock(mutex_);
        if (!cards_.contains(cardId))
            return kNoSuchCard;
        // Never 0 and never handed out twice, as the card API's.
        *handle = reinterpret_cast<tvHandle>(quintptr(0x1000) * quintptr(handles_.size() + 1));
        // The list only grows, which keeps the values unique: the first handle is 0x1000, the
        // second 0x2000, even if the first was closed in between.
        handles_.append(*handle);
    }
    return result;
}

// Takes its answer from three places in turn: the receives queue, the handler, then the plain
// scripted result. The list handed out belongs to the caller, who gives it back through
// tvFreeMemory.
tvErrorValue FakeMantlet::tvbReceive(tvHandle handle, tvPacket** packets)
{
    const tvErrorValue scripted = call("tvbReceive", handle, packets);
    if (packets == nullptr)
        return scripted;
    *packets = nullptr;
    // Asked again after the call because a hook may have closed the handle meanwhile. In that case
    // the result can be 0 with no packets.
    if (isClosed(handle))
        return scripted; // hands out nothing that was queued for an open card
    tvErrorValue result = scripted;
    tvPacket* list = nullptr;
    ReceiveHandler handler;
    {
        std::lock_guard lock(mutex_);
        // A queued receive replaces the scripted result, even a failing one, so setResult for
        // tvbReceive has no effect while entries are waiting.
        if (!receives_.empty()) {
            std::tie(result, list) = receives_.front();
            receives_.pop_front();
        } else {
            // Copied here and called after the lock is gone, so that the handler may wait or use
            // this object while other threads go on.
            handler = receiveHandler_;
        }
    }
    // A scripted error keeps the handler from being called, so a test can make receiving fail
    // without changing the handler.
    if (handler && scripted == 0)
        result = handler(handle, &list);
    // On an error the output stays null and nothing enters the block list, so such a list does not
    // count in everyListFreedOnce.
    if (result != 0)
        return result;
    *packets = adopt(list);
    return 0;
}

// Counts the release and frees a known block the first time only. A second release in the code
// under test thus shows up as a count of 2 and does not corrupt the heap. For a block that is not
// null, kind is recorded but not checked.
tvErrorValue FakeMantlet::tvFreeMemory(int32_t kind, void* block)
{
    const tvErrorValue result = call("tvFreeMemory", kind, block);
    // Releasing null with tvMemoryBlock succeeds even if an error is scripted; with another kind
    // the scripted result stands.
    if (block == nullptr)
        return kind == tvMemoryBlock ? 0 : result;
    std::lock_guard lock(mutex_);
    // Newest first, as in freeCount: after an address is reused, the older entry already has its
    // release and must not take this one.
    for (auto known = blocks_.rbegin(); known != blocks_.rend(); ++known) {
        if (known->list != block)
            continue;
        // The old count decides: 0 becomes 1 and the memory goes, 1 becomes 2 and nothing more is
        // freed.
        if (known->frees++ == 0)
            std::free(block);
        return result;
    }
    blocks_.append({block, 1}); // not ours to free: shows as released once, though never handed out
    return result;
}

// Computes the low 16 bits: 0x2C00006F gives 0x6F, which is 111. A result scripted for this
// operation is ignored, here and in tvGetErrorType.
uint32_t FakeMantlet::tvGetErrorCode(tvErrorValue error)
{
    call("tvGetErrorCode", error);
    return error & 0xFFFF;
}

uint32_t FakeMantlet::tvGetErrorType(tvErrorValue error)
{
    call("tvGetErrorType", error);
    // Three bits above bit 25: 0x2C00006F shifted right by 26 is 11, and 11 & 7 gives type 3.
    return (error >> 26) & 0x7;
}

// Without a text from setErrorText the value itself is spelled out, as in "text of 0x2c00006f", so
// a test can tell which error was looked up.
QString FakeMantlet::getErrorText(tvErrorValue error)
{
    call("getErrorText", error);
    std::lock_guard lock(mutex_);
    return errorTexts_.value(error, QString("text of 0x%1").arg(error, 0, 16));
}

// Adds the cards to the caller's map without emptying it first, so entries already there under
// other ids remain. On a scripted error the map is not touched.
tvErrorValue FakeMantlet::getEnumTarvics(iMantlet::CardMap& cards)
{
    const tvErrorValue result = call("getEnumTarvics", cards);
    if (result == 0) {
        std::lock_guard lock(mutex_);
        for (auto card = cards_.cbegin(); card != cards_.cend(); ++card)
            cards.insert(card.key(), card.value());
    }
    return result;
}

// Unlike getEnumTarvics, this and the V2 and V3 forms do not fill the map: even with result 0 it
// stays as the caller passed it.
tvErrorValue FakeMantlet::getEnumTarvicsV1(iMantlet::CardMap& cards)
{
    return call("getEnumTarvicsV1", cards);
}

tvErrorValue FakeMantlet::getEnumTarvicsV2(iMantlet::CardMap& cards)
{
    return call("getEnumTarvicsV2", cards);
}

// includeOpened is recorded but filters nothing.
tvErrorValue FakeMantlet::getEnumTarvicsV3(iMantlet::CardMap& cards, bool includeOpened)
{
    return call("getEnumTarvicsV3", cards, includeOpened);
}

// A scripted error returns early and leaves info alone, while an identifier that no card has
// resets info to an empty one. A caller can so be tested with both kinds of failure.
tvErrorValue FakeMantlet::getInfoByIdentifier(TarvicInfo& info, const QString& identifier)
{
    const tvErrorValue result = call("getInfoByIdentifier", info, identifier);
    if (result != 0)
        return result;
    std::lock_guard lock(mutex_);
    for (const TarvicInfo& card : std::as_const(cards_)) {
        if (card.getIdentifier() == identifier) {
            info = card;
            return 0;
        }
    }
    info = TarvicInfo();
    return kNotFound;
}

// Same rules as getInfoByIdentifier, with the card id as the key of the map.
tvErrorValue FakeMantlet::getInfoByCardId(TarvicInfo& info, uint32_t cardId)
{
    const tvErrorValue result = call("getInfoByCardId", info, cardId);
    if (result != 0)
        return result;
    std::lock_guard lock(mutex_);
    const auto card = cards_.constFind(cardId);
    info = card != cards_.cend() ? *card : TarvicInfo();
    return card != cards_.cend() ? 0 : kNotFound;
}

// The state comes from setOutput alone. What setTermination was given earlier is not remembered,
// so a test that reads it back must script the byte.
tvErrorValue FakeMantlet::getTermination(tvHandle handle, uint32_t busType, uint32_t ccIndex, uint8_t* state)
{
    return callWithOutput("getTermination", state, sizeof *state, handle, busType, ccIndex, state);
}

// --- plain recorded operations ------------------------------------------------------------------

QString FakeMantlet::getLibraryFileName()
{
    call("getLibraryFileName");
    return "libtvBase.so";
}

QString FakeMantlet::getSysFileName()
{
    call("getSysFileName");
    return QString();
}

// Reports a loaded library even if an error is scripted for it.
bool FakeMantlet::isLoaded()
{
    call("isLoaded");
    return true;
}

// The version parts are default ones, and neither setResult nor setOutput can change them; the
// same goes for getSysVersion.
VersionParts FakeMantlet::getDllVersion()
{
    call("getDllVersion");
    return {};
}

VersionParts FakeMantlet::getSysVersion()
{
    call("getSysVersion");
    return {};
}

// Any scripted result other than 0 turns into false.
bool FakeMantlet::readSysVersion()
{
    return call("readSysVersion") == 0;
}

// There is no return value to carry an error, so a scripted failure shows only in version being
// left as it was.
void FakeMantlet::getFileVersion(const QString& path, VersionParts* version)
{
    callWithOutput("getFileVersion", version, sizeof *version, path, version);
}

tvErrorValue FakeMantlet::setTermination(tvHandle handle, uint32_t busType, uint32_t ccIndex, bool on)
{
    return call("setTermination", handle, busType, ccIndex, on);
}

// With result 0 the info is still the caller's own, unrefreshed.
tvErrorValue FakeMantlet::refreshInfo(TarvicInfo& info)
{
    return call("refreshInfo", info);
}

// Does not search cards_, unlike the lookups by identifier and card id: a serial number that no
// card has also gives the scripted result, with info unchanged.
tvErrorValue FakeMantlet::getInfoBySerialNumber(TarvicInfo& info, uint64_t serialNumber)
{
    return call("getInfoBySerialNumber", info, serialNumber);
}

// The record comes from setOutput, not from the cards given to setCards.
tvErrorValue FakeMantlet::findInfoByIdentifier(tvCardInfo* record, const QString& identifier)
{
    return callWithOutput("findInfoByIdentifier", record, sizeof *record, record, identifier);
}

// Only the answer can be scripted; info is not filled from the card that the handle was opened
// for. getInfoByHandle behaves the same.
tvErrorValue FakeMantlet::getInfo(TarvicInfo& info, tvHandle handle)
{
    return call("getInfo", info, handle);
}

QString FakeMantlet::getLastError()
{
    call("getLastError");
    return QString();
}

// The image is logged just as "&" or "null", so its contents cannot be checked from the log. The
// scripted error value is returned as an int.
int FakeMantlet::updateFirmware(const QByteArray* image, uint32_t targetSlot, bool deleteSlot, uint32_t cardId,
                                QWidget* parent)
{
    return int(call("updateFirmware", image, targetSlot, deleteSlot, cardId, parent));
}

// The slot list is not filled, even on success.
tvErrorValue FakeMantlet::getImageInfo(uint32_t cardId, FirmwareSlotList& slotList)
{
    return call("getImageInfo", cardId, slotList);
}

tvErrorValue FakeMantlet::activateImage(uint32_t cardId, uint32_t slot)
{
    return call("activateImage", cardId, slot);
}

// No text is stored through the pointer, so the caller's variable must have a value of its own
// before the call. The three tvbGetEnumTarvics forms treat their list pointer in the same way.
tvErrorValue FakeMantlet::tvGetErrorText(tvErrorValue error, char** text)
{
    return call("tvGetErrorText", error, text);
}

tvErrorValue FakeMantlet::tvbGetEnumTarvics(tvCardInfoV2** list)
{
    return call("tvbGetEnumTarvics", list);
}

tvErrorValue FakeMantlet::tvbGetEnumTarvicsV2(tvCardInfoV3** list)
{
    return call("tvbGetEnumTarvicsV2", list);
}

tvErrorValue FakeMantlet::tvbGetEnumTarvicsV3(tvCardInfo** list, bool includeOpened)
{
    return call("tvbGetEnumTarvicsV3", list, includeOpened);
}

tvErrorValue FakeMantlet::getInfoByHandle(tvHandle handle, TarvicInfo& info)
{
    return call("getInfoByHandle", handle, info);
}

// The first close gets the scripted answer and later ones kUnknownHandle, because the handle is
// marked only after the call. A hook on tvbClose still finds it open.
tvErrorValue FakeMantlet::tvbClose(tvHandle handle)
{
    const tvErrorValue result = call("tvbClose", handle);
    // Gone also when the close failed, as the card API's handles are.
    std::lock_guard lock(mutex_);
    // A value that tvbOpen did not hand out is not marked, so closing it twice gives the scripted
    // answer both times.
    if (handles_.contains(handle))
        closed_.insert(handle);
    return result;
}

// No monitoring state is kept: starting twice, or stopping without a start, is answered like any
// other call. The log shows the order.
tvErrorValue FakeMantlet::tvbMonitoringStart(tvHandle handle, tvMonitoringModes mode, bool flag1, bool flag2,
                                             bool coldStart, bool wakeup)
{
    return call("tvbMonitoringStart", handle, mode, flag1, flag2, coldStart, wakeup);
}

tvErrorValue FakeMantlet::tvbMonitoringStop(tvHandle handle)
{
    return call("tvbMonitoringStop", handle);
}

tvErrorValue FakeMantlet::tvbFRMonitoringStart(tvHandle handle, uint32_t cc, tvMonitoringModes mode, bool flag1,
                                               bool flag2, bool coldStart, bool wakeup)
{
    return call("tvbFRMonitoringStart", handle, cc, mode, flag1, flag2, coldStart, wakeup);
}

tvErrorValue FakeMantlet::tvbFRMonitoringStop(tvHandle handle, uint32_t cc)
{
    return call("tvbFRMonitoringStop", handle, cc);
}

// The state does not follow the start and stop calls; a test sets it with four bytes through
// setOutput.
tvErrorValue FakeMantlet::tvbGetCcState(tvHandle handle, int32_t* state)
{
    return callWithOutput("tvbGetCcState", state, sizeof *state, handle, state);
}

tvErrorValue FakeMantlet::tvbFRGetCcState(tvHandle handle, uint32_t cc, int32_t* state)
{
    return callWithOutput("tvbFRGetCcState", state, sizeof *state, handle, cc, state);
}

tvErrorValue FakeMantlet::tvbSetTransceiverState(tvHandle handle, int32_t stateA, int32_t stateB)
{
    return call("tvbSetTransceiverState", handle, stateA, stateB);
}

// Has two outputs, which callWithOutput cannot serve, so neither is written. The FR form does the
// same.
tvErrorValue FakeMantlet::tvbGetTransceiverState(tvHandle handle, uint32_t* stateA, uint32_t* stateB)
{
    return call("tvbGetTransceiverState", handle, stateA, stateB);
}

tvErrorValue FakeMantlet::tvbFRSetTransceiverState(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB)
{
    return call("tvbFRSetTransceiverState", handle, cc, stateA, stateB);
}

tvErrorValue FakeMantlet::tvbFRGetTransceiverState(tvHandle handle, uint32_t cc, uint32_t* stateA, uint32_t* stateB)
{
    return call("tvbFRGetTransceiverState", handle, cc, stateA, stateB);
}

// Written values are only logged. Reading the register back gives what setOutput holds, not what
// was written.
tvErrorValue FakeMantlet::tvbSetCcRegister(tvHandle handle, uint32_t offset, uint32_t value)
{
    return call("tvbSetCcRegister", handle, offset, value);
}

// One scripted value serves every offset; to change it between two reads, set the output again or
// do so in a hook.
tvErrorValue FakeMantlet::tvbGetCcRegister(tvHandle handle, uint32_t offset, uint32_t* value)
{
    return callWithOutput("tvbGetCcRegister", value, sizeof *value, handle, offset, value);
}

tvErrorValue FakeMantlet::tvbFRSetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value)
{
    return call("tvbFRSetCcRegister", handle, cc, offset, value);
}

tvErrorValue FakeMantlet::tvbFRGetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value)
{
    return callWithOutput("tvbFRGetCcRegister", value, sizeof *value, handle, cc, offset, value);
}

// The buffer id is the output here and comes from setOutput; without one the caller's variable
// keeps its value. The configuration goes by value, so format can keep its contents for
// comparison, not just an address.
tvErrorValue FakeMantlet::tvbConfigureMessageBuffer(tvHandle handle, uint32_t* bufferId, tvMsgBufCfg cfg)
{
    return callWithOutput("tvbConfigureMessageBuffer", bufferId, sizeof *bufferId, handle, bufferId, cfg);
}

tvErrorValue FakeMantlet::tvbReconfigureMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg cfg)
{
    return call("tvbReconfigureMessageBuffer", handle, bufferId, cfg);
}

// Returns the scripted configuration for whatever buffer id is asked, and does not look at what
// was configured before.
tvErrorValue FakeMantlet::tvbGetCcMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    return callWithOutput("tvbGetCcMessageBuffer", cfg, sizeof *cfg, handle, bufferId, cfg);
}

tvErrorValue FakeMantlet::tvbResetCcMessageBuffer(tvHandle handle)
{
    return call("tvbResetCcMessageBuffer", handle);
}

tvErrorValue FakeMantlet::tvbFRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId, tvMsgBufCfg cfg)
{
    return callWithOutput("tvbFRConfigureMessageBuffer", bufferId, sizeof *bufferId, handle, cc, bufferId, cfg);
}

tvErrorValue FakeMantlet::tvbFRReconfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId,
                                                        tvMsgBufCfg cfg)
{
    return call("tvbFRReconfigureMessageBuffer", handle, cc, bufferId, cfg);
}

tvErrorValue FakeMantlet::tvbFRGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    return callWithOutput("tvbFRGetMessageBuffer", cfg, sizeof *cfg, handle, cc, bufferId, cfg);
}

tvErrorValue FakeMantlet::tvbFRResetMessageBuffers(tvHandle handle, uint32_t cc)
{
    return call("tvbFRResetMessageBuffers", handle, cc);
}

// The text is logged in full and not parsed, so a malformed one is accepted as well. This holds
// for all four text configuration calls.
tvErrorValue FakeMantlet::tvbCanDbCcConfiguration(tvHandle handle, const char* text)
{
    return call("tvbCanDbCcConfiguration", handle, text);
}

tvErrorValue FakeMantlet::tvbChiCcConfiguration(tvHandle handle, const char* text)
{
    return call("tvbChiCcConfiguration", handle, text);
}

tvErrorValue FakeMantlet::tvbFRSetCcConfigurationCANdb(tvHandle handle, uint32_t cc, const char* text)
{
    return call("tvbFRSetCcConfigurationCANdb", handle, cc, text);
}

tvErrorValue FakeMantlet::tvbFRSetCcConfigurationChi(tvHandle handle, uint32_t cc, const char* text)
{
    return call("tvbFRSetCcConfigurationChi", handle, cc, text);
}

tvErrorValue FakeMantlet::tvbFRSetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration cfg)
{
    return call("tvbFRSetCcConfiguration", handle, cc, cfg);
}

// Independent of tvbFRSetCcConfiguration: a test that reads back must script the struct's bytes
// under this operation's own name.
tvErrorValue FakeMantlet::tvbFRGetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration* cfg)
{
    return callWithOutput("tvbFRGetCcConfiguration", cfg, sizeof *cfg, handle, cc, cfg);
}

tvErrorValue FakeMantlet::tvbTrigger(tvHandle handle, bool flag, tvTriggerCommand command)
{
    return call("tvbTrigger", handle, flag, command);
}

tvErrorValue FakeMantlet::tvbSetTrigger(tvHandle handle, tvTriggerConfigurationEx configuration)
{
    return call("tvbSetTrigger", handle, configuration);
}

// The log has the count but only "&" for the frame ids, so a test can check how many were passed,
// not which. The other filter calls with frame ids share this.
tvErrorValue FakeMantlet::tvbFilter(tvHandle handle, int32_t channel, uint32_t* frameIds, int32_t count)
{
    return call("tvbFilter", handle, channel, frameIds, count);
}

// The event is logged but not signalled; a test that needs a wake-up has to signal it itself.
tvErrorValue FakeMantlet::tvbSetEventHandle(tvHandle handle, tvOsHandle event, int32_t type)
{
    return call("tvbSetEventHandle", handle, event, type);
}

tvErrorValue FakeMantlet::tvbSetEventHandleV2(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type)
{
    return call("tvbSetEventHandleV2", handle, cc, event, type);
}

tvErrorValue FakeMantlet::tvbFRSetSoftwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                           uint32_t* frameIds, uint32_t count)
{
    return call("tvbFRSetSoftwareAcceptanceFilter", handle, cc, channel, frameIds, count);
}

tvErrorValue FakeMantlet::tvbSetTimer(tvHandle handle, bool on, uint32_t period)
{
    return call("tvbSetTimer", handle, on, period);
}

tvErrorValue FakeMantlet::tvbNotificationPacket(tvHandle handle, bool on, uint32_t period)
{
    return call("tvbNotificationPacket", handle, on, period);
}

// payloadLength counts 16-bit words, hence the doubling: 4 words put 8 bytes into the record, and
// the largest length, 255, gives 510. The words are kept in the machine's byte order.
tvErrorValue FakeMantlet::tvbTransmit(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                                      uint8_t payloadLength)
{
    return callWithPayload("tvbTransmit", payload, size_t(payloadLength) * 2, handle, bufferId, payload, payloadLength);
}

tvErrorValue FakeMantlet::tvbTransmitSelfSynchronization(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                                                         uint8_t payloadLength)
{
    return callWithPayload("tvbTransmitSelfSynchronization", payload, size_t(payloadLength) * 2, handle, bufferId,
                           payload, payloadLength);
}

tvErrorValue FakeMantlet::tvbTransmitSymbol(tvHandle handle, int32_t channel)
{
    return call("tvbTransmitSymbol", handle, channel);
}

// Same word counting as tvbTransmit, with the controller index as an extra argument in the log.
tvErrorValue FakeMantlet::tvbFRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                                        uint8_t payloadLength)
{
    return callWithPayload("tvbFRTransmit", payload, size_t(payloadLength) * 2, handle, cc, bufferId, payload,
                           payloadLength);
}

tvErrorValue FakeMantlet::tvbFRTransmitSymbol(tvHandle handle, uint32_t cc, int32_t channel)
{
    return call("tvbFRTransmitSymbol", handle, cc, channel);
}

tvErrorValue FakeMantlet::tvbCANSetCcConfiguration(tvHandle handle, uint32_t cc, tvCANCcConfiguration cfg)
{
    return call("tvbCANSetCcConfiguration", handle, cc, cfg);
}

tvErrorValue FakeMantlet::tvbCANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg cfg,
                                                 bool flag)
{
    return call("tvbCANSetMessageBuffer", handle, cc, bufferId, cfg, flag);
}

// Copies 8 bytes whatever the message's real length, so data must point to at least 8 readable
// bytes or be null.
tvErrorValue FakeMantlet::tvbCANTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint8_t* data,
                                         bool newData, bool flag)
{
    return callWithPayload("tvbCANTransmit", data, 8, handle, cc, bufferId, data, newData, flag);
}

tvErrorValue FakeMantlet::tvbCANGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg* cfg)
{
    return callWithOutput("tvbCANGetMessageBuffer", cfg, sizeof *cfg, handle, cc, bufferId, cfg);
}

tvErrorValue FakeMantlet::tvbCANMonitoringStart(tvHandle handle, uint32_t cc, bool resetTimestamp, int32_t mode)
{
    return call("tvbCANMonitoringStart", handle, cc, resetTimestamp, mode);
}

tvErrorValue FakeMantlet::tvbCANMonitoringStop(tvHandle handle, uint32_t cc)
{
    return call("tvbCANMonitoringStop", handle, cc);
}

tvErrorValue FakeMantlet::tvbCANGetCcState(tvHandle handle, uint32_t cc, int32_t* state)
{
    return callWithOutput("tvbCANGetCcState", state, sizeof *state, handle, cc, state);
}

// The caller's buffer must hold as many bytes as the test scripted, up to 8; a single scripted
// byte writes just the first.
tvErrorValue FakeMantlet::tvbGetNumberCcs(tvHandle handle, uint8_t* count)
{
    // The card's record has 8 bytes (tvBase.h), whatever the pointer's type says.
    return callWithOutput("tvbGetNumberCcs", count, 8, handle, count);
}

tvErrorValue FakeMantlet::tvbCheckVersion(tvHandle handle)
{
    return call("tvbCheckVersion", handle);
}

// Both outputs stay untouched, so callers see their own starting values even on success.
tvErrorValue FakeMantlet::tvbGetCurrentTimeStamp(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter)
{
    return call("tvbGetCurrentTimeStamp", handle, timeStamp, perfCounter);
}

tvErrorValue FakeMantlet::tvbResetTimestamp(tvHandle handle)
{
    return call("tvbResetTimestamp", handle);
}

tvErrorValue FakeMantlet::tvbSetContinueOnPacketOverflow(tvHandle handle, bool on)
{
    return call("tvbSetContinueOnPacketOverflow", handle, on);
}

// Not tied to tvbSetCcIndex: the index set there does not come back here unless it is scripted.
tvErrorValue FakeMantlet::tvbGetCcIndex(tvHandle handle, uint32_t* cc)
{
    return callWithOutput("tvbGetCcIndex", cc, sizeof *cc, handle, cc);
}

tvErrorValue FakeMantlet::tvbSetCcIndex(tvHandle handle, uint32_t cc)
{
    return call("tvbSetCcIndex", handle, cc);
}

tvErrorValue FakeMantlet::tvbReinitializeCcMessageBuffer(tvHandle handle, uint32_t busType, uint32_t cc)
{
    return call("tvbReinitializeCcMessageBuffer", handle, busType, cc);
}

tvErrorValue FakeMantlet::tvbSetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, bool on)
{
    return call("tvbSetBusTermination", handle, index, bus, on);
}

tvErrorValue FakeMantlet::tvbGetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, uint8_t* state)
{
    return callWithOutput("tvbGetBusTermination", state, sizeof *state, handle, index, bus, state);
}

// Has its own name in the script and the log, so an output set for tvbConfigureMessageBuffer does
// not apply here.
tvErrorValue FakeMantlet::tvbConfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t* bufferId,
                                                                       tvMsgBufCfg cfg)
{
    return callWithOutput("tvbConfigureMessageBufferSelfSynchronization", bufferId, sizeof *bufferId, handle, bufferId,
                          cfg);
}

tvErrorValue FakeMantlet::tvbGetCcMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    return callWithOutput("tvbGetCcMessageBufferSelfSynchronization", cfg, sizeof *cfg, handle, bufferId, cfg);
}

tvErrorValue FakeMantlet::tvbReconfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                                         tvMsgBufCfg cfg)
{
    return call("tvbReconfigureMessageBufferSelfSynchronization", handle, bufferId, cfg);
}

tvErrorValue FakeMantlet::tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle handle)
{
    return call("tvbReinitializeCcMessageBufferSelfSynchronization", handle);
}

tvErrorValue FakeMantlet::tvbResetCcMessageBufferSelfSynchronization(tvHandle handle)
{
    return call("tvbResetCcMessageBufferSelfSynchronization", handle);
}

// Returns at once, whatever the arguments. To imitate a blocking wait, give the operation a hook
// that waits; no lock is held meanwhile.
tvErrorValue FakeMantlet::tvbWaitForEvent(uint32_t arg1, uint32_t arg2, uint32_t arg3)
{
    return call("tvbWaitForEvent", arg1, arg2, arg3);
}

tvErrorValue FakeMantlet::tvbWaitForEventV2(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4)
{
    return call("tvbWaitForEventV2", arg1, arg2, arg3, arg4);
}

tvErrorValue FakeMantlet::tvbSetEventHandleSemaphore(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4)
{
    return call("tvbSetEventHandleSemaphore", arg1, arg2, arg3, arg4);
}

tvErrorValue FakeMantlet::tvbSetCcTimerConfig(tvHandle handle, int32_t configuration, bool run)
{
    return call("tvbSetCcTimerConfig", handle, configuration, run);
}

tvErrorValue FakeMantlet::tvbGetCcTimerConfig(tvHandle handle, uint32_t* configuration)
{
    return callWithOutput("tvbGetCcTimerConfig", configuration, sizeof *configuration, handle, configuration);
}

// Calculates nothing: the value is the scripted one for any cycle position and slot.
tvErrorValue FakeMantlet::tvbCalculateMacrotickOffset(tvHandle handle, uint32_t cyclePosition, uint32_t slotId,
                                                      uint32_t* value)
{
    return callWithOutput("tvbCalculateMacrotickOffset", value, sizeof *value, handle, cyclePosition, slotId, value);
}

tvErrorValue FakeMantlet::tvbFRSetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t configuration, bool run)
{
    return call("tvbFRSetCcTimerConfig", handle, cc, configuration, run);
}

tvErrorValue FakeMantlet::tvbFRGetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t* configuration)
{
    return callWithOutput("tvbFRGetCcTimerConfig", configuration, sizeof *configuration, handle, cc, configuration);
}

tvErrorValue FakeMantlet::tvbFRCalculateMacrotickOffset(tvHandle handle, uint32_t cc, uint32_t cyclePosition,
                                                        uint32_t slotId, uint32_t* value)
{
    return callWithOutput("tvbFRCalculateMacrotickOffset", value, sizeof *value, handle, cc, cyclePosition, slotId,
                          value);
}

tvErrorValue FakeMantlet::tvbFRSetHardwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                           uint32_t* frameIds, uint32_t count, bool flag)
{
    return call("tvbFRSetHardwareAcceptanceFilter", handle, cc, channel, frameIds, count, flag);
}

// The record pointer is not set, even with result 0.
tvErrorValue FakeMantlet::tvbGetInfoTarvic(tvHandle handle, tvCardInfo** record)
{
    return call("tvbGetInfoTarvic", handle, record);
}

// The id is not stored, and tvbGetUserDefinedCardId answers from its own output.
tvErrorValue FakeMantlet::tvbSetUserDefinedCardId(tvHandle handle, uint32_t userCardId)
{
    return call("tvbSetUserDefinedCardId", handle, userCardId);
}

tvErrorValue FakeMantlet::tvbGetUserDefinedCardId(tvHandle handle, uint32_t* userCardId)
{
    return callWithOutput("tvbGetUserDefinedCardId", userCardId, sizeof *userCardId, handle, userCardId);
}

tvErrorValue FakeMantlet::tvbConfigureTarvicTimeStamp(tvHandle handle, tvTimeStampConfiguration configuration)
{
    return call("tvbConfigureTarvicTimeStamp", handle, configuration);
}

tvErrorValue FakeMantlet::tvbSetReceiveBufferLevelNotification(tvHandle handle, bool on, uint32_t level)
{
    return call("tvbSetReceiveBufferLevelNotification", handle, on, level);
}

tvErrorValue FakeMantlet::tvbFRSetHardwareTransmitFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                         uint32_t* frameIds, uint32_t count, bool set,
                                                         bool enableAllFirst)
{
    return call("tvbFRSetHardwareTransmitFilter", handle, cc, channel, frameIds, count, set, enableAllFirst);
}

tvErrorValue FakeMantlet::tvbFRSetMsgBufCfgMode(tvHandle handle, int32_t mode)
{
    return call("tvbFRSetMsgBufCfgMode", handle, mode);
}

tvErrorValue FakeMantlet::tvbSetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                                 bool on)
{
    return call("tvbSetBusTerminationCc", handle, busType, cc, channel, on);
}

tvErrorValue FakeMantlet::tvbGetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                                 uint8_t* state)
{
    return callWithOutput("tvbGetBusTerminationCc", state, sizeof *state, handle, busType, cc, channel, state);
}

// The same info is given for every slot, as the slot does not select the output.
tvErrorValue FakeMantlet::tvbFWGetImageInfo(tvHandle handle, uint32_t slot, tvFWImageInfo* info)
{
    return callWithOutput("tvbFWGetImageInfo", info, sizeof *info, handle, slot, info);
}

tvErrorValue FakeMantlet::tvbFWSelectImage(tvHandle handle, uint32_t slot)
{
    return call("tvbFWSelectImage", handle, slot);
}

tvErrorValue FakeMantlet::setFRBaudRate(tvHandle handle, uint32_t cc, int rateCode)
{
    return call("setFRBaudRate", handle, cc, rateCode);
}

// The card id is not checked against cards_; an unknown one also gets the scripted result.
tvErrorValue FakeMantlet::checkVersionByCardId(uint32_t cardId)
{
    return call("checkVersionByCardId", cardId);
}

// As with tvbGetCurrentTimeStamp, neither of the two outputs is written.
tvErrorValue FakeMantlet::tvbGetCurrentHighResTimeStamp(tvHandle handle, uint64_t* timeStamp, uint64_t* perfCounter)
{
    return call("tvbGetCurrentHighResTimeStamp", handle, timeStamp, perfCounter);
}

tvErrorValue FakeMantlet::tvbCANSetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration cfg)
{
    return call("tvbCANSetTxFifoConfiguration", handle, cc, cfg);
}

tvErrorValue FakeMantlet::tvbCANTxFifoReset(tvHandle handle, uint32_t cc, bool flag)
{
    return call("tvbCANTxFifoReset", handle, cc, flag);
}

// length is in bytes here, so it is not doubled as in the calls with 16-bit words: length 12
// records 12 bytes, and data must have that many.
tvErrorValue FakeMantlet::tvbCANTxFifoTransmit(tvHandle handle, uint32_t cc, uint32_t canId, bool extended,
                                               const void* data, uint32_t length)
{
    return callWithPayload("tvbCANTxFifoTransmit", data, length, handle, cc, canId, extended, data, length);
}

tvErrorValue FakeMantlet::tvbCANGetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration* cfg)
{
    return callWithOutput("tvbCANGetTxFifoConfiguration", cfg, sizeof *cfg, handle, cc, cfg);
}

// Wakes nobody by itself. If a test keeps a thread waiting in a hook or receive handler, a hook on
// this operation is the place to let it go.
tvErrorValue FakeMantlet::tvbEndDriverWaits()
{
    return call("tvbEndDriverWaits");
}
