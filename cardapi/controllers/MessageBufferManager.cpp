/*
 * Keeps a controller's message buffer list and decides which records may enter or change it. Add
 * runs a chain of checks that stops at the first failure; Insert then places the entry and refills
 * the remaining room with copies of the FIFO record. Update either rewrites one entry in place
 * during monitoring, or removes it, adds it anew and puts the saved list back if that fails.
 * Self-synchronisation buffers live in separate fixed slots with checks of their own, and adding
 * to one list looks for transmit buffers with the same frame id in the other.
 */
#include "cardapi/controllers/MessageBufferManager.h"

#include "cardapi/core/Tracer.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tvb {
namespace {

// kInvalidSettings reports a refused record together with a readable reason; kInternal reports a
// buffer id or list state that the calling code did not expect.
constexpr int32_t kInvalidSettings = 119;
constexpr int32_t kInternal = 99;
constexpr const char* kSourceName = "tvbMsgBufMgr";

constexpr const char* kAddPrefix = "[MessageBufferManager::Add] %s";
constexpr const char* kUpdatePrefix = "[MessageBufferManager::Update] %s";

// The no-channel and frame id texts serve Add, the monitoring update and the self-synchronisation
// checks alike, so a changed wording shows up on all three paths.
const char* const kNoChannelText =
    "Invalid message buffer settings: It makes no sense to use a buffer without a channel.";
const char* const kFrameIdText = "Invalid message buffer settings: Frame id isn't valid.";
const char* const kDynamicChannelText =
    "Invalid message buffer settings: In the dynamic segment only channel A OR channel B can be selected.";

uint32_t field(const tvMsgBufCfg& cfg, RecordField f)
{
    return GetMsgBufField(cfg, f);
}

bool isSyncTx(const MessageBufferManagerItem& item)
{
    return IsMsgBufSyncTx(item.Config);
}

// Sync frames of one slot go out on both channels as two buffers, one per channel.
bool pairsAcrossChannels(uint32_t a, uint32_t b)
{
    // A buffer on tvChannelBoth pairs with nothing, so it can only be the sole sync buffer where
    // this rule applies.
    return (a == tvChannelA && b == tvChannelB) || (a == tvChannelB && b == tvChannelA);
}

// Whether a buffer on `other` would see frames that one on `own` sees.
bool channelsOverlap(uint32_t own, uint32_t other)
{
    // A buffer without a channel overlaps nothing, on either side of the comparison, so
    // IdenticalConfiguration never reports it as a conflict.
    switch (own) {
    case tvChannelA:
        return other == tvChannelA || other == tvChannelBoth;
    case tvChannelB:
        return other == tvChannelB || other == tvChannelBoth;
    case tvChannelBoth:
        return other == tvChannelA || other == tvChannelB || other == tvChannelBoth;
    default:
        return false;
    }
}

std::string cycleList(const std::vector<uint32_t>& cycles)
{
    std::string text;
    for (uint32_t cycle : cycles)
        text += std::to_string(cycle) + " ";
    return text;
}

} // namespace

// ---- self-synchronisation list ----

void SelfSyncBufferList::Reset()
{
    SelfSyncCount = kSlots;
    SelfSyncMaxId = kSlots;
    Slots = {};
    // Index has to equal the position in the array, because SelfSyncUpdate uses it to put a saved
    // entry back.
    Slots[1].Index = 1;
}

MessageBufferManagerItem SelfSyncBufferList::GetAt(uint32_t index) const
{
    // Both bounds are needed: SelfSyncCount is a variable, and a count above kSlots must not lead
    // past the array. An index out of range gives an empty item.
    return index < SelfSyncCount && index < kSlots ? Slots[index] : MessageBufferManagerItem{};
}

MessageBufferManagerItem SelfSyncBufferList::Get(uint32_t bufferId) const
{
    // Id 0 marks a cleared slot, and real ids start at 1.
    if (bufferId == 0 || bufferId > SelfSyncMaxId)
        return {};
    for (const auto& slot : Slots)
        if (!slot.IsNone() && slot.BufferId == bufferId)
            return slot;
    return {};
}

bool SelfSyncBufferList::Contains(uint32_t bufferId) const
{
    return !Get(bufferId).IsNone();
}

// ---- manager ----

MessageBufferManager::MessageBufferManager(tv::Tracer* tracer) : Tracer(tracer) {}

MessageBufferManager::~MessageBufferManager() = default;

// The caller passes __LINE__, so the number in the text tells which check failed. Trace and
// returned error carry the same text.
tvErrorValue MessageBufferManager::InternalError(const char* prefix, int line) const
{
    const std::string text = tv::FormatString("Internal error: %s %d", kSourceName, line);
    tv::TraceError(Tracer, prefix, text.c_str());
    return tv::MakeErrorText(kInternal, text);
}

uint32_t MessageBufferManager::UsedBytes() const
{
    // FIFO buffers are separate entries, so each is added here on its own; multiplying by
    // BufferCount would count them repeatedly.
    uint32_t used = 0;
    for (const auto& item : Items)
        used += kHeaderBytes + DataSpace(item.Config);
    return used;
}

MessageBufferManagerItem MessageBufferManager::GetFirstFifoItem() const
{
    for (const auto& item : Items)
        if (IsMsgBufFifo(item.Config))
            return item;
    // Without a FIFO entry the default record stands in, so Insert and FillFifo still have a
    // record to copy.
    MessageBufferManagerItem item{};
    item.Config = GetDefaultItem();
    return item;
}

uint32_t MessageBufferManager::FirstFreeId() const
{
    // Ends at the latest one past the number of entries. With ids 1, 2 and 4 in use the result is
    // 3.
    for (uint32_t id = 1;; ++id)
        if (std::none_of(Items.begin(), Items.end(), [id](const auto& item) { return item.BufferId == id; }))
            return id;
}

bool MessageBufferManager::Contains(uint32_t bufferId) const
{
    return std::any_of(Items.begin(), Items.end(), [bufferId](const auto& item) { return item.BufferId == bufferId; });
}

MessageBufferManagerItem MessageBufferManager::GetItem(uint32_t bufferId) const
{
    for (const auto& item : Items)
        if (item.BufferId == bufferId)
            return item;
    // An unknown id gives an empty item, so callers have to test for that. A found item is a copy;
    // changing it does not change the list.
    return {};
}

std::vector<uint32_t> MessageBufferManager::GetAllItems() const
{
    std::vector<uint32_t> ids;
    ids.reserve(Items.size());
    for (const auto& item : Items)
        ids.push_back(item.BufferId);
    return ids;
}

void MessageBufferManager::GetUsage(uint32_t& fifo, uint32_t& staticCount, uint32_t& dynamicCount) const
{
    fifo = staticCount = dynamicCount = 0;
    // Counts buffers, not FIFOs: a FIFO of eight buffers adds 8 to fifo. Entries of no type are
    // counted nowhere.
    for (const auto& item : Items) {
        if (IsMsgBufFifo(item.Config))
            ++fifo;
        else if (IsMsgBufRxOrTx(item.Config))
            ++(IsStatic(item.Config) ? staticCount : dynamicCount);
    }
}

uint32_t MessageBufferManager::CountSyncFrames() const
{
    // Covers the main list; sync buffers held in SelfSync are not included.
    return static_cast<uint32_t>(std::count_if(Items.begin(), Items.end(), isSyncTx));
}

void MessageBufferManager::ResetToDefault()
{
    Items.clear();
    // Gives the list an entry while Add runs its checks. Insert removes FIFO entries before it
    // adds its own, so a provisional FIFO does not remain beside the new one.
    MessageBufferManagerItem provisional{};
    provisional.BufferCount = 1;
    provisional.Config = GetDefaultItem();
    Items.push_back(provisional);
    uint32_t id = 0;
    // Mode 0 sets none of the bits that relax the checks, so the default record has to meet the
    // strict rules.
    Add(GetDefaultItem(), id, 0);
    InitItem();
}

bool MessageBufferManager::FrameIdValid(const tvMsgBufCfg& cfg) const
{
    // FIFO and empty records pass whatever id they hold; receive and transmit records need 1 to
    // kMaxFrameId.
    const uint32_t frameId = GetMsgBufFrameId(cfg);
    return !IsMsgBufRxOrTx(cfg) || (frameId != 0 && frameId <= kMaxFrameId);
}

bool MessageBufferManager::ChannelCheck(const tvMsgBufCfg& cfg, uint32_t mode) const
{
    // The upper bound applies to FIFO records too. The rule against having no channel concerns
    // receive and transmit records, and ChannelNoneAllowed lifts it.
    if (cfg.ChannelFilter > tvChannelBoth)
        return false;
    return (mode & MsgBufCfgModeBits::ChannelNoneAllowed) || !IsMsgBufRxOrTx(cfg) || cfg.ChannelFilter != tvChannelNone;
}

bool MessageBufferManager::DynamicChannelCheck(const tvMsgBufCfg& cfg, uint32_t mode) const
{
    if (!IsMsgBufRxOrTx(cfg) || IsStatic(cfg))
        return true;
    // In FlexRay's dynamic segment each channel counts its slots independently, so one frame id
    // does not mark the same moment on both channels. A static buffer has returned above and may
    // use both.
    const uint32_t channel = cfg.ChannelFilter;
    return channel == tvChannelA || channel == tvChannelB
        || ((mode & MsgBufCfgModeBits::ChannelNoneAllowed) && channel == tvChannelNone);
}

bool MessageBufferManager::UniqueSync(const tvMsgBufCfg& cfg, uint32_t mode, std::string& text) const
{
    if (!IsMsgBufSyncTx(cfg))
        return true;
    // Set before anything is found wrong, so the text is filled even when the check passes.
    // Callers must go by the return value.
    text = "Invalid message buffer setting: Sync frame configuration error.";
    for (const auto& entry : Items) {
        if (!isSyncTx(entry))
            continue;
        const tvMsgBufCfg& other = entry.Config;
        // One entry's mismatches are all traced before the check fails, so the log can name
        // several reasons while the returned text stays general.
        bool ok = true;
        if (field(other, MsgBufTx::StartupFrameIndicator) != field(cfg, MsgBufTx::StartupFrameIndicator)) {
            tv::TraceError(Tracer, "[MessageBufferManager::UniqueSync] Startup frame flag has to be the same. ");
            ok = false;
        }
        if (GetMsgBufFrameId(other) != GetMsgBufFrameId(cfg)) {
            tv::TraceError(Tracer, "[MessageBufferManager::UniqueSync] Sync frame Id has to be the same. ");
            ok = false;
        }
        if (field(other, MsgBufTx::PayloadLength) != field(cfg, MsgBufTx::PayloadLength)) {
            tv::TraceError(Tracer, "[MessageBufferManager::UniqueSync] Payload length has to be the same. ");
            ok = false;
        }
        // With frame id 5 already on channel A, a second sync buffer on B passes and one on A
        // fails. Once A and B are taken, a third matches neither pairing, so two is the limit
        // unless SyncChannelsFree is set.
        if (!(mode & MsgBufCfgModeBits::SyncChannelsFree)
            && !pairsAcrossChannels(other.ChannelFilter, cfg.ChannelFilter)) {
            tv::TraceError(Tracer, "[MessageBufferManager::UniqueSync] Channel filter has to be chosen accordingly. ");
            ok = false;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool MessageBufferManager::IdenticalConfiguration(const tvMsgBufCfg& cfg, uint32_t ownId, std::string& text) const
{
    // The copies made by FillFifo are identical on purpose and must not count as conflicts.
    if (IsMsgBufFifo(cfg))
        return true;
    const uint32_t frameId = GetMsgBufFrameId(cfg);
    for (const auto& entry : Items) {
        const tvMsgBufCfg& other = entry.Config;
        // Leaving out ownId lets a buffer be compared with the rest of the list while its old
        // settings are still in it. Add passes 0, which FirstFreeId never hands out. A receive and
        // a transmit buffer may share a frame id, since different types are skipped.
        if (entry.BufferId == ownId || other.Type != cfg.Type || GetMsgBufFrameId(other) != frameId
            || !channelsOverlap(cfg.ChannelFilter, other.ChannelFilter))
            continue;
        const std::vector<uint32_t> theirs = GetCycleSet(other);
        const std::vector<uint32_t> ours = GetCycleSet(cfg);
        std::vector<uint32_t> shared;
        // set_intersection needs both cycle sets in ascending order. Sets {0, 2, 4} and {1, 3, 5}
        // share nothing, so both buffers may use the same frame id and channel; {0, 2, 4} and {0,
        // 4} collide.
        std::set_intersection(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(shared));
        if (shared.empty())
            continue;
        const std::string id = std::to_string(entry.BufferId);
        text =
            "Invalid message buffer setting: A message buffer with frame id/channel/cycle set setting already exists."
            " Buffer "
            + id + " has an identical configuration. Cycle set for buffer " + id + ": " + cycleList(theirs)
            + ". Current cycle set is: " + cycleList(ours);
        return false;
    }
    return true;
}

// The list stays untouched and bufferId unwritten until Insert, so a refusal needs no rollback
// here. New checks belong before that call, because Insert has no way to report a failure.
tvErrorValue MessageBufferManager::Add(const tvMsgBufCfg& cfg, uint32_t& bufferId, uint32_t mode)
{
    const uint32_t payload = GetMsgBufPayloadLength(cfg);
    const uint32_t frameId = GetMsgBufFrameId(cfg);
    const bool rxTx = IsMsgBufRxOrTx(cfg);
    const bool tx = IsMsgBufTx(cfg);
    const bool dynamic = !IsStatic(cfg);

    std::string text;
    // Captures text by reference and reads it when called, so each check has to fill text before
    // it returns refuse().
    const auto refuse = [this, &text](const char* prefix = kAddPrefix) {
        tv::TraceError(Tracer, prefix, text.c_str());
        return tv::MakeErrorText(kInvalidSettings, text);
    };

    if (!rxTx && !IsMsgBufFifo(cfg)) {
        text = "Invalid message buffer settings: A message buffer with type tvMsgBufNone can not be defined.";
        return refuse();
    }
    if (payload > kMaxPayloadWords) {
        text =
            tv::FormatString("Invalid message buffer settings: Payload length greater than %d.", int(kMaxPayloadWords));
        return refuse();
    }
    if (payload > GetMsgBufPayloadLengthMax(cfg)) {
        text = tv::FormatString(
            "Invalid message buffer settings: Maximum Payload length must be equal or greater than %d.", int(payload));
        return refuse();
    }
    if (!FrameIdValid(cfg)) {
        text = kFrameIdText;
        return refuse();
    }
    if (rxTx && !dynamic) {
        // With a static payload length of 16, a payload of 10 is refused in the normal mode but
        // accepted with StaticPayloadAtMost; 17 is refused in both.
        const bool atMost = mode & MsgBufCfgModeBits::StaticPayloadAtMost;
        if (atMost ? payload > StaticPayloadLength : payload != StaticPayloadLength) {
            text = tv::FormatString("Invalid message buffer settings: Mismatch between static payload length (%d) and "
                                    "configured payload length (%d).",
                                    int(StaticPayloadLength), int(payload));
            return refuse();
        }
    }
    // For the dynamic segment the configured length is an upper limit, not an exact value, as
    // dynamic frames may differ in length. FIFO records are exempt.
    if (!IsMsgBufFifo(cfg) && dynamic && payload > DynamicPayloadLengthMax) {
        text = tv::FormatString("Invalid message buffer settings: Mismatch between dynamic payload length (%d) and "
                                "configured maximum payload length (%d).",
                                int(DynamicPayloadLengthMax), int(payload));
        return refuse();
    }
    // FlexRay sends sync frames in static slots, so the indicator contradicts a dynamic frame id.
    if (tx && dynamic && field(cfg, MsgBufTx::SyncFrameIndicator)) {
        text = "Invalid message buffer settings: Buffer is configured for the dynamic segment. Can not transmit a sync "
               "frame on the dynamic segment.";
        return refuse();
    }
    if (tx && field(cfg, MsgBufTx::StartupFrameIndicator) && !field(cfg, MsgBufTx::SyncFrameIndicator)) {
        text = "Invalid message buffer settings: If the startup indication bit is set the sync frame indication bit "
               "must also set.";
        return refuse();
    }
    if (!UniqueSync(cfg, mode, text))
        return refuse();
    if (tx) {
        // Compares frame ids without looking at channels: a self-synchronisation buffer on channel
        // A also blocks a normal transmit buffer for that id on channel B.
        for (const auto& slot : SelfSync.Slots) {
            if (IsMsgBufTx(slot.Config) && GetMsgBufFrameId(slot.Config) == frameId) {
                text = "Invalid message buffer settings: This slot ID is used as a self sync buffer already.";
                return refuse("[ManagerMessageBuffer::Add] %s");
            }
        }
    }
    if (!ChannelCheck(cfg, mode)) {
        text = kNoChannelText;
        return refuse();
    }
    if (!DynamicChannelCheck(cfg, mode)) {
        text = kDynamicChannelText;
        return refuse();
    }
    if (!IdenticalConfiguration(cfg, 0, text))
        return refuse();
    // Errors from this check and the next are passed on unchanged, with their own code and text.
    if (const tvErrorValue specific = ValidateAddSpecific(cfg); specific != 0) {
        tv::TraceError(Tracer, "[MessageBufferManager::Add] Invalid message buffer setting.");
        return specific;
    }
    // Has to come before Insert, which adds the entry without asking whether it fits.
    if (const tvErrorValue room = CanMessageBufferAdded(cfg); room != 0) {
        tv::TraceError(Tracer, "[MessageBufferManager::Add] Message buffer cannot be added (0x%8X).", room);
        return room;
    }

    Insert(cfg, bufferId);
    return 0;
}

void MessageBufferManager::Insert(const tvMsgBufCfg& cfg, uint32_t& bufferId)
{
    // A copy, taken before the FIFO entries are erased in the next step. Erasing them frees their
    // ids and their room for the new entry. If cfg is itself a FIFO record, the old one is dropped
    // for good.
    MessageBufferManagerItem fifo = GetFirstFifoItem();
    std::erase_if(Items, [](const auto& item) { return IsMsgBufFifo(item.Config); });
    if (!IsMsgBufFifo(cfg)) {
        // The old FIFO keeps one buffer; FillFifo grows it back into the space that is left.
        fifo.BufferCount = 1;
        // With a transmit buffer on id 1 and the FIFO on 2 to 10, the kept FIFO buffer gets 2, the
        // new entry 3, and FillFifo goes on from 4. Each id is chosen after the previous entry is
        // in the list, which keeps them distinct.
        fifo.BufferId = FirstFreeId();
        Items.push_back(fifo);
    }
    MessageBufferManagerItem entry{};
    entry.Config = cfg;
    entry.BufferCount = 1;
    entry.BufferId = FirstFreeId();
    bufferId = entry.BufferId;
    Items.push_back(entry);
    // The copies must be in the list before SortItems runs, so that it orders the complete set.
    FillFifo();
    SortItems();
}

void MessageBufferManager::FillFifo()
{
    const tvMsgBufCfg fifo = GetFirstFifoItem().Config;
    // Read once, before copies are added, since they take up the room being counted. Insert leaves
    // a single FIFO entry in the list at this point, and the total below relies on that.
    const uint32_t count = GetFreeBufferCount();
    // Each copy takes the lowest id free at its turn: the `count` lowest ids no entry uses.
    std::vector<bool> used(Items.size() + count + 2);
    // Larger ids can be ignored: the search passes at most Items.size() used ids while handing out
    // count new ones, so it stays inside the array.
    for (const auto& item : Items)
        if (item.BufferId < used.size())
            used[item.BufferId] = true;
    uint32_t id = 1;
    // With ids 1 and 3 in use and count 3, the copies get 2, 4 and 5.
    for (uint32_t i = 0; i < count; ++i, ++id) {
        while (used[id])
            ++id;
        MessageBufferManagerItem copy{};
        copy.Config = fifo;
        copy.BufferId = id;
        Items.push_back(copy);
    }
    // The FIFO entries all carry the total: the copies plus the one that was there before.
    for (auto& item : Items)
        if (IsMsgBufFifo(item.Config))
            item.BufferCount = count + 1;
}

tvErrorValue MessageBufferManager::Update(uint32_t bufferId, const tvMsgBufCfg& cfg, bool monitoring, uint32_t mode)
{
    auto entry =
        std::find_if(Items.begin(), Items.end(), [bufferId](const auto& item) { return item.BufferId == bufferId; });
    if (entry == Items.end())
        return InternalError(kUpdatePrefix, __LINE__);
    // During monitoring the other buffers must stay where they are, so the entry is rewritten in
    // place. Otherwise the whole list may be laid out again.
    if (monitoring)
        return UpdateMonitoring(*entry, cfg, mode);
    return UpdateReplacing(bufferId, cfg, mode);
}

// Overwrites the whole item, position data included, without checks or sorting. It therefore suits
// an item read from this list earlier, as long as the layout has not changed since.
bool MessageBufferManager::RestoreItem(const MessageBufferManagerItem& saved)
{
    const auto entry = std::find_if(Items.begin(), Items.end(),
                                    [&saved](const auto& item) { return item.BufferId == saved.BufferId; });
    if (entry == Items.end())
        return false;
    *entry = saved;
    return true;
}

tvErrorValue MessageBufferManager::UpdateMonitoring(MessageBufferManagerItem& entry, const tvMsgBufCfg& cfg,
                                                    uint32_t mode)
{
    const tvMsgBufCfg& current = entry.Config;
    const uint32_t payload = GetMsgBufPayloadLength(cfg);
    // The buffer keeps its data area, so its maximum may not change, while the payload may move
    // beneath it. With a maximum of 32, a dynamic buffer can go from 16 to 20 words, but not to
    // 40.
    const uint32_t currentMax = GetMsgBufPayloadLengthMax(current);

    // Doubles as the result of the chain below: the first rule broken fills it, and empty means
    // that none was.
    std::string text;
    if (IsMsgBufFifo(current) || IsMsgBufFifo(cfg))
        text = "Invalid message buffer setting: Reconfiguration of FIFO during monitoring isn't allowed.";
    else if (current.Type != cfg.Type)
        text = "Invalid message buffer setting: Buffer types cannot be changed in reconfiguration mode.";
    else if (GetMsgBufPayloadLengthMax(cfg) != currentMax)
        text = "Invalid message buffer setting: Maximum payload length settings could not be modified.";
    else if (payload > currentMax)
        text = tv::FormatString(
            "Invalid message buffer setting: Payload could only be modified in the range from 0 to %d.",
            int(currentMax));
    else if (!(mode & MsgBufCfgModeBits::StaticPayloadAtMost) && IsStatic(cfg) && payload != StaticPayloadLength)
        text = tv::FormatString("Invalid message buffer setting: Mismatch between configured payload (%d) and static "
                                "slot payload length (%d).",
                                int(payload), int(StaticPayloadLength));
    else if (!FrameIdValid(cfg))
        text = kFrameIdText;
    else if (!ChannelCheck(cfg, mode))
        text = kNoChannelText;
    else if (!DynamicChannelCheck(cfg, mode))
        text = kDynamicChannelText;
    else if (IsStatic(current) != IsStatic(cfg))
        text = "Invalid message buffer setting: A message buffer assigned to the static segment cannot be reconfigured "
               "for the dynamic segment and vice versa.";
    else if (IsMsgBufSyncTx(current))
        text = "Invalid message buffer setting: Any reconfiguration of the sync/startup slot is not allowed.";
    else if (IsMsgBufTx(current)
             && (field(current, MsgBufTx::SyncFrameIndicator) != field(cfg, MsgBufTx::SyncFrameIndicator)
                 || field(current, MsgBufTx::StartupFrameIndicator) != field(cfg, MsgBufTx::StartupFrameIndicator)))
        text = "Invalid message buffer setting: Sync or/and startup frame indication bit cannot be reconfigured.";
    else if (GetMsgBufFrameId(current) != GetMsgBufFrameId(cfg) || current.ChannelFilter != cfg.ChannelFilter
             || (current.CycleCounterFilter & kCycleCodeMask) != (cfg.CycleCounterFilter & kCycleCodeMask)
             || current.Type != cfg.Type)
        IdenticalConfiguration(cfg, entry.BufferId, text);

    // The last branch ignores the result of IdenticalConfiguration and relies on text, which that
    // method writes only on a conflict. Filling text in advance there, as UniqueSync does, would
    // make valid updates fail here.
    if (!text.empty()) {
        tv::TraceError(Tracer, kUpdatePrefix, text.c_str());
        return tv::MakeErrorText(kInvalidSettings, text);
    }
    // Runs before the assignment because current refers to the entry itself; afterwards old and
    // new settings would be the same.
    if (const tvErrorValue specific = ValidateUpdateSpecific(cfg, current, true); specific != 0) {
        tv::TraceError(Tracer, "[MessageBufferManager::Update] Object dependent checks failed.");
        return specific;
    }
    // The controller rewrites this one buffer in place: its index and data pointer stay.
    entry.Config = cfg;
    return 0;
}

tvErrorValue MessageBufferManager::UpdateReplacing(uint32_t bufferId, const tvMsgBufCfg& cfg, uint32_t mode)
{
    // Taken before the entry is erased and the FIFO counts change, since a failed Add has to undo
    // both.
    const std::vector<MessageBufferManagerItem> saved = Items;
    const auto entry =
        std::find_if(Items.begin(), Items.end(), [bufferId](const auto& item) { return item.BufferId == bufferId; });
    // Update has already found this id, so the iterator is valid. The type must be read now,
    // because erase invalidates it.
    const bool wasFifo = IsMsgBufFifo(entry->Config);
    Items.erase(entry);
    // Keeps the count in the remaining FIFO entries true while Add examines the shortened list.
    if (wasFifo)
        for (auto& item : Items)
            if (IsMsgBufFifo(item.Config))
                --item.BufferCount;

    uint32_t newId = 0;
    if (const tvErrorValue result = Add(cfg, newId, mode); result != 0) {
        // The list exactly as it was: sorting it again could move buffers that an update during
        // monitoring left in place.
        Items = saved;
        return result;
    }
    // Searched by id because Insert adds and sorts entries, so no earlier position can be trusted.
    const auto added =
        std::find_if(Items.begin(), Items.end(), [newId](const auto& item) { return item.BufferId == newId; });
    if (added == Items.end())
        return InternalError(kUpdatePrefix, __LINE__);
    // Take transmit buffers 1 and 2 with the FIFO from 3 on, and update 2: Insert gives 2 to the
    // FIFO and 3 to the new entry, and the swap reverses that. An updated FIFO keeps its new ids.
    if (!IsMsgBufFifo(cfg) && newId != bufferId) {
        // Add numbers the FIFO from the lowest free id, and the saved id was free while the entry
        // was out of the list: a FIFO buffer may hold it now. It swaps ids with the new entry, so
        // ids stay unique and the caller's id stays with its buffer.
        for (auto& item : Items)
            if (item.BufferId == bufferId)
                item.BufferId = newId;
        // Must follow the loop, which would otherwise match this entry as well and give it newId
        // again.
        added->BufferId = bufferId;
    }
    return 0;
}

// ---- self-synchronisation buffers ----

bool MessageBufferManager::SelfSyncUniqueSync(const tvMsgBufCfg& cfg, std::string& text) const
{
    if (!IsMsgBufTx(cfg))
        return true;
    // Stricter than Add, where a sync frame may do without the startup indicator; here both are
    // required.
    if (!field(cfg, MsgBufTx::SyncFrameIndicator) || !field(cfg, MsgBufTx::StartupFrameIndicator)) {
        text = "Invalid message buffer settings: The startup and the sync indication bit need to be set.";
        return false;
    }
    // Filled before a conflict is known, as in UniqueSync, so only the return value tells success
    // from failure.
    text = "Invalid message buffer setting: Sync frame configuration error.";
    for (const auto& slot : SelfSync.Slots) {
        if (!IsMsgBufSyncTx(slot.Config))
            continue;
        bool ok = true;
        if (GetMsgBufFrameId(slot.Config) != GetMsgBufFrameId(cfg)) {
            text += " Sync frame Id has to be the same. ";
            tv::TraceError(Tracer, "[ManagerMessageBuffer::SelfSyncUniqueSync] Sync frame Id has to be the same. ");
            ok = false;
        }
        // Two slots can therefore hold one buffer on A and one on B. A buffer on both channels has
        // to be alone.
        if (!pairsAcrossChannels(slot.Config.ChannelFilter, cfg.ChannelFilter)) {
            text += " Channel filter has to be chosen accordingly. ";
            tv::TraceError(Tracer,
                           "[MessageBufferManager::SelfSyncUniqueSync] Channel filter has to be chosen accordingly. ");
            ok = false;
        }
        if (!ok)
            return false;
    }
    return true;
}

// The checks form one chain in which the first match decides the message. Later branches rely on
// the earlier ones: past the first, the record is known to be a transmit record.
tvErrorValue MessageBufferManager::SelfSyncChecks(const tvMsgBufCfg& cfg) const
{
    const uint32_t frameId = GetMsgBufFrameId(cfg);
    const uint32_t payload = GetMsgBufPayloadLength(cfg);
    const uint32_t channel = cfg.ChannelFilter;

    std::string text;
    const char* prefix = "[ManagerMessageBuffer::SelfSyncChecks] %s";
    // Returns the slot rather than a flag, because the message quotes its id and channel. A
    // request for both channels conflicts with a slot of the same frame id whatever that slot's
    // channel is.
    const auto slotConflict = [&]() -> const MessageBufferManagerItem* {
        for (const auto& slot : SelfSync.Slots)
            if (IsMsgBufTx(slot.Config) && GetMsgBufFrameId(slot.Config) == frameId
                && (channel == tvChannelBoth || channelsOverlap(channel, slot.Config.ChannelFilter)))
                return &slot;
        return nullptr;
    };

    if (!IsMsgBufTx(cfg)) {
        text = "Invalid message buffer settings: Only message buffers of type tvMsgBufTx can be defined as self "
               "startup/sync buffers.";
    } else if ((cfg.CycleCounterFilter & kCycleCodeMask) > 1) {
        // Cycle codes 0 and 1 pass, as both mean every cycle in the E-Ray's coding. Higher codes
        // select some of the cycles, but a sync frame has to go out in each one.
        text = "Invalid message buffer settings: Startup/Synchronize frames cannot be used as multiplexing frames.";
    } else if (std::any_of(Items.begin(), Items.end(), [frameId](const auto& item) {
                   return IsMsgBufTx(item.Config) && GetMsgBufFrameId(item.Config) == frameId;
               })) {
        // Counterpart of the slot check in Add, which refuses the reverse case.
        text = "Invalid message buffer settings: This slot ID is used as a Tx buffer already.";
    } else if (const MessageBufferManagerItem* slot = slotConflict()) {
        const std::string id = std::to_string(slot->BufferId);
        text = channel == tvChannelBoth
                 ? "Invalid message buffer setting: A message buffer with frame id/channel setting already exists."
                 : "Invalid message buffer setting: A message buffer with frame id/channel setting already exists as a "
                   "self sync frame.";
        text += " BufferNr. " + id + " has an identical configuration. Cycle set for buffer " + id + ": " + "frame id"
              + std::to_string(frameId) + " Channel " + std::to_string(slot->Config.ChannelFilter);
    } else if (frameId > NumberOfStaticSlots) {
        // With 60 static slots, frame id 60 is the last one accepted and 61 is refused here.
        text = tv::FormatString("Invalid message buffer settings: The buffer must be defined in the static segment. "
                                "The maximum id in the static segment is (%d) and configured frame id is (%d).",
                                int(NumberOfStaticSlots), int(frameId));
    } else if (payload > kMaxPayloadWords) {
        text =
            tv::FormatString("Invalid message buffer settings: Payload length greater than %d.", int(kMaxPayloadWords));
    } else if (GetMsgBufPayloadLengthMax(cfg) < payload) {
        text =
            tv::FormatString("Invalid message buffer settings: Maximum static payload length is defined as %d the "
                             "maximum payload length of the self startup/sync frame must be equal, but was set to %d.",
                             int(StaticPayloadLength), int(GetMsgBufPayloadLengthMax(cfg)));
    } else if (frameId == 0 || frameId > kMaxFrameId) {
        text = kFrameIdText;
    } else {
        prefix = "[MessageBufferManager::SelfSyncChecks] %s";
        if (payload != StaticPayloadLength)
            text = tv::FormatString("Invalid message buffer settings: Mismatch between static payload length (%d) and "
                                    "configured payload length (%d).",
                                    int(StaticPayloadLength), int(payload));
        else if (SelfSyncUniqueSync(cfg, text)) {
            // The only way to succeed. It has to return directly, because SelfSyncUniqueSync has
            // already put text in place and falling through would report it as an error.
            if (channel != tvChannelNone && channel <= tvChannelBoth)
                return 0;
            text = kNoChannelText;
        }
    }
    tv::TraceError(Tracer, prefix, text.c_str());
    return tv::MakeErrorText(kInvalidSettings, text);
}

tvErrorValue MessageBufferManager::SelfSyncAdd(const tvMsgBufCfg& cfg, uint32_t& bufferId)
{
    if (const tvErrorValue checks = SelfSyncChecks(cfg); checks != 0)
        return checks;
    auto& slots = SelfSync.Slots;
    // Looks for room by slot; the id is chosen separately below, so slot position and id need not
    // agree.
    const auto slot = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.IsNone(); });
    if (slot == slots.end()) {
        const char* text = "There is already a self sync frame defined.";
        tv::TraceError(Tracer, "[MessageBufferManager::SelfSyncAdd] %s", text);
        return tv::MakeErrorText(kInvalidSettings, text);
    }
    // Takes the lowest id no transmit slot holds: if the remaining buffer has id 2, the new one
    // gets 1. With as many ids as slots, an empty slot implies a free id, so the internal error
    // after the loop marks an inconsistent list.
    for (uint32_t id = 1; id <= SelfSync.SelfSyncCount; ++id) {
        const bool used = std::any_of(slots.begin(), slots.end(),
                                      [id](const auto& s) { return IsMsgBufTx(s.Config) && s.BufferId == id; });
        if (used)
            continue;
        slot->BufferId = id;
        slot->Config = cfg;
        bufferId = id;
        return 0;
    }
    return InternalError(kUpdatePrefix, __LINE__);
}

// Moves a lone buffer to slot 0. Its id moves with it, while Index is set again to match the
// position, so a buffer with id 2 can sit at index 0.
void MessageBufferManager::SelfSyncCompact()
{
    auto& slots = SelfSync.Slots;
    if (slots[0].IsNone() && !slots[1].IsNone()) {
        std::swap(slots[0], slots[1]);
        slots[0].Index = 0;
        slots[1].Index = 1;
    }
}

tvErrorValue MessageBufferManager::SelfSyncUpdate(uint32_t bufferId, const tvMsgBufCfg& cfg, bool monitoring)
{
    constexpr const char* prefix = "[MessageBufferManager::SelfSyncUpdate] %s";
    // Ids run from 1 to SelfSyncCount; anything else counts as a caller's error, not as a bad
    // setting.
    if (bufferId == 0 || bufferId > SelfSync.SelfSyncCount)
        return InternalError(prefix, __LINE__);
    if (monitoring) {
        const char* text = "Invalid message buffer setting: Reconfiguration of additional sync frames during "
                           "monitoring isn't allowed.";
        tv::TraceError(Tracer, prefix, text);
        return tv::MakeErrorText(kInvalidSettings, text);
    }
    auto& slots = SelfSync.Slots;
    const auto holder = std::find_if(slots.begin(), slots.end(),
                                     [bufferId](const auto& s) { return !s.IsNone() && s.BufferId == bufferId; });
    if (holder == slots.end() || !IsMsgBufTx(holder->Config))
        return tv::MakeErrorText(
            kInvalidSettings,
            tv::FormatString("There is no self sync buffer Tx-Buffer for bufferID %d.", int(bufferId)));

    // Kept so that a refused record can be undone and so that the buffer's id survives the update.
    const MessageBufferManagerItem saved = *holder;
    // The slot is emptied first, so SelfSyncAdd finds a free place and does not see the buffer's
    // old settings as a conflict. Index is left alone.
    holder->BufferId = 0;
    holder->Config = MakeEmptyMsgBufCfg();
    // A record of type tvMsgBufNone removes the buffer: the slot just stays empty.
    if (cfg.Type != tvMsgBufNone) {
        uint32_t newId = 0;
        if (const tvErrorValue result = SelfSyncAdd(cfg, newId); result != 0) {
            // SelfSyncAdd changes no slot when it fails, so writing back this one entry restores
            // the list.
            slots[saved.Index] = saved;
            SelfSyncCompact();
            return result;
        }
        // SelfSyncAdd deals out the lowest free id, which may not be the caller's. If only id 2
        // exists and is updated, the new entry first gets 1 and is set back to 2 here. No other
        // slot can hold the saved id, because it was freed just above.
        for (auto& slot : slots)
            if (!slot.IsNone() && slot.BufferId == newId)
                slot.BufferId = saved.BufferId;
    }
    // Needed after a removal, which can leave slot 0 empty while slot 1 is still in use.
    SelfSyncCompact();
    return 0;
}

} // namespace tvb
