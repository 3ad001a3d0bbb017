#pragma once

// The library's model of one E-Ray message RAM: the configured message buffers under the ids
// callers see, their checks against the FlexRay rules and the static-segment parameters, the
// receive FIFO that takes all space the other buffers leave, and the layout (header index and data
// pointer of every buffer). Also the list of the card's (at most two) self-synchronisation
// buffers. Never touches hardware; the controller classes write what it lays out.

#include "cardapi/controllers/MsgBufCfg.h"
#include "cardapi/core/Error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {
class Tracer;
}

namespace tvb {

// One configured buffer. All zero (type none) stands for a buffer that does not exist.
struct MessageBufferManagerItem {
    uint32_t BufferId;    // the caller's id, 1 and above, unique in the list
    uint32_t Index;       // list: header index in the message RAM; self-synchronisation: slot 0 or 1
    uint32_t DataPointer; // start of the data in the message RAM, in 32-bit words
    uint32_t BufferCount; // FIFO entries: the FIFO's number of buffers; other entries 1
    tvMsgBufCfg Config;

    bool IsNone() const { return Config.Type == tvMsgBufNone; }
};
static_assert(sizeof(MessageBufferManagerItem) == 48);
static_assert(offsetof(MessageBufferManagerItem, Config) == 16);

// Switches of the message buffer configuration mode (tvbFRSetMsgBufCfgMode).
namespace MsgBufCfgModeBits {
inline constexpr uint32_t StaticPayloadAtMost = 0x1; // static payload may be below the slot length
inline constexpr uint32_t ChannelNoneAllowed = 0x2;  // Rx/Tx may select no channel
inline constexpr uint32_t SyncChannelsFree = 0x4;    // sync buffers need not pair A with B
} // namespace MsgBufCfgModeBits

// The self-synchronisation buffers: two slots; a slot of type none is free.
class SelfSyncBufferList {
public:
    static constexpr uint32_t kSlots = 2;

    SelfSyncBufferList() { Reset(); }

    // Both slots empty, slot 1 keeping its index 1.
    void Reset();

    uint32_t GetCount() const { return SelfSyncCount; }
    uint32_t GetMaxId() const { return SelfSyncMaxId; }
    // A copy of the slot, or an all-zero item for an index not below the count.
    MessageBufferManagerItem GetAt(uint32_t index) const;
    // A copy of the slot holding the id, or an all-zero item when the id is above the maximum or absent.
    MessageBufferManagerItem Get(uint32_t bufferId) const;
    bool Contains(uint32_t bufferId) const;

private:
    friend class MessageBufferManager;

    uint32_t SelfSyncCount = kSlots;
    uint32_t SelfSyncMaxId = kSlots;
    std::array<MessageBufferManagerItem, kSlots> Slots{};
};

class MessageBufferManager {
public:
    // The message RAM the layout rests on.
    static constexpr uint32_t kMessageRamBytes = 0x2000;
    static constexpr uint32_t kHeaderBytes = 16;
    static constexpr uint32_t kMaxBuffers = 128;
    static constexpr uint32_t kMinFifoBuffers = 5;

    explicit MessageBufferManager(tv::Tracer* tracer);
    virtual ~MessageBufferManager();
    MessageBufferManager(const MessageBufferManager&) = delete;
    MessageBufferManager& operator=(const MessageBufferManager&) = delete;

    // One provisional FIFO entry, then the default record added over it; the self-synchronisation
    // list is emptied.
    virtual void ResetToDefault();
    // The FIFO record a manager starts from.
    virtual tvMsgBufCfg GetDefaultItem() const = 0;
    // Puts the list into layout order and assigns every entry its index and data pointer.
    virtual bool SortItems() = 0;
    // 0 when the record fits into the message RAM beside the others, else 120 or 121.
    virtual tvErrorValue CanMessageBufferAdded(const tvMsgBufCfg& cfg) = 0;
    virtual tvErrorValue ValidateAddSpecific(const tvMsgBufCfg& cfg) = 0;
    virtual tvErrorValue ValidateUpdateSpecific(const tvMsgBufCfg& cfg, const tvMsgBufCfg& current,
                                                bool monitoring) = 0;
    // How many buffers of the first FIFO item's size still fit.
    virtual uint32_t GetFreeBufferCount() = 0;

    void SetNumberOfStaticSlots(uint32_t value) { NumberOfStaticSlots = value; }
    void SetStaticPayloadLength(uint32_t value) { StaticPayloadLength = value; }
    void SetThirdLimit(uint32_t value) { DynamicPayloadLengthMax = value; }
    uint32_t GetNumberOfStaticSlots() const { return NumberOfStaticSlots; }
    uint32_t GetStaticPayloadLength() const { return StaticPayloadLength; }
    uint32_t GetThirdLimit() const { return DynamicPayloadLengthMax; }

    // Checks the record and lays it out; the new buffer's id goes to bufferId on success.
    tvErrorValue Add(const tvMsgBufCfg& cfg, uint32_t& bufferId, uint32_t mode);
    // Reconfigures a buffer; while monitoring only what the controller can change in place.
    tvErrorValue Update(uint32_t bufferId, const tvMsgBufCfg& cfg, bool monitoring, uint32_t mode);
    // Puts back an entry as an earlier GetItem copied it, without any check: for taking back an
    // update during monitoring that the controller refused, which the checks of Update could
    // refuse in turn. False when no entry has the item's id.
    bool RestoreItem(const MessageBufferManagerItem& saved);

    bool Contains(uint32_t bufferId) const;
    // A copy of the entry, or an all-zero item.
    MessageBufferManagerItem GetItem(uint32_t bufferId) const;
    // Buffer ids in layout order.
    std::vector<uint32_t> GetAllItems() const;
    // FIFO entries, and receive/transmit entries in the static and in the dynamic segment.
    void GetUsage(uint32_t& fifo, uint32_t& staticCount, uint32_t& dynamicCount) const;
    uint32_t CountSyncFrames() const;
    const std::vector<MessageBufferManagerItem>& GetItems() const { return Items; }

    tvErrorValue SelfSyncAdd(const tvMsgBufCfg& cfg, uint32_t& bufferId);
    // A record of type none removes the buffer.
    tvErrorValue SelfSyncUpdate(uint32_t bufferId, const tvMsgBufCfg& cfg, bool monitoring);
    const SelfSyncBufferList& GetSelfSyncBufferList() const { return SelfSync; }
    void InitItem() { SelfSync.Reset(); }

protected:
    // Data space of a record in the message RAM, in bytes.
    static uint32_t DataSpace(const tvMsgBufCfg& cfg) { return RoundUpTo4(GetMsgBufMaxDataBytes(cfg)); }
    // Headers and data space of every entry.
    uint32_t UsedBytes() const;
    // The first FIFO entry, or the default record with every other field 0.
    MessageBufferManagerItem GetFirstFifoItem() const;
    uint32_t FirstFreeId() const;
    bool IsStatic(const tvMsgBufCfg& cfg) const { return GetMsgBufFrameId(cfg) <= NumberOfStaticSlots; }

    tv::Tracer* Tracer;
    std::vector<MessageBufferManagerItem> Items;
    uint32_t NumberOfStaticSlots = 0;
    uint32_t StaticPayloadLength = 0;
    uint32_t DynamicPayloadLengthMax = 0;
    SelfSyncBufferList SelfSync;

private:
    bool UniqueSync(const tvMsgBufCfg& cfg, uint32_t mode, std::string& text) const;
    bool IdenticalConfiguration(const tvMsgBufCfg& cfg, uint32_t ownId, std::string& text) const;
    bool ChannelCheck(const tvMsgBufCfg& cfg, uint32_t mode) const;
    bool DynamicChannelCheck(const tvMsgBufCfg& cfg, uint32_t mode) const;
    bool FrameIdValid(const tvMsgBufCfg& cfg) const;
    void Insert(const tvMsgBufCfg& cfg, uint32_t& bufferId);
    void FillFifo();
    tvErrorValue UpdateMonitoring(MessageBufferManagerItem& entry, const tvMsgBufCfg& cfg, uint32_t mode);
    tvErrorValue UpdateReplacing(uint32_t bufferId, const tvMsgBufCfg& cfg, uint32_t mode);
    tvErrorValue InternalError(const char* prefix, int line) const;

    tvErrorValue SelfSyncChecks(const tvMsgBufCfg& cfg) const;
    bool SelfSyncUniqueSync(const tvMsgBufCfg& cfg, std::string& text) const;
    void SelfSyncCompact();
};

} // namespace tvb
