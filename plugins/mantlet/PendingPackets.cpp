#include "plugins/mantlet/PendingPackets.h"

#include "packet/TarvicPacket.h"

#include <cstring>

namespace mantlet {

namespace {

// Callers hand in arrays of any alignment; a record the conversion may not write in place is
// converted beside it, over its old bytes, which a conversion partly keeps.
void convertInto(const tvPacket* node, uint8_t* record)
{
    if (reinterpret_cast<uintptr_t>(record) % alignof(TarvicPacket) == 0) {
        TarvicPacket::convert(node, reinterpret_cast<TarvicPacket*>(record));
        return;
    }
    TarvicPacket aligned(nullptr);
    std::memcpy(static_cast<void*>(&aligned), record, TarvicPacket::kSize);
    TarvicPacket::convert(node, &aligned);
    std::memcpy(record, static_cast<const void*>(&aligned), TarvicPacket::kSize);
}

} // namespace

PendingPackets& PendingPackets::instance()
{
    // Never destroyed: a flat call from another static's destructor still finds it.
    static PendingPackets* const packets = new PendingPackets;
    return *packets;
}

tvErrorValue PendingPackets::receive(iMantlet::MantletIF& api, tvHandle handle, void* packets, uint32_t size,
                                     uint32_t* count)
{
    std::lock_guard lock(mutex_);
    if (packets == nullptr || count == nullptr) {
        flushLocked(api, handle);
        return 0;
    }
    // Room for none would keep the list waiting for ever.
    if (size < TarvicPacket::kSize) {
        *count = 0;
        return kFlatInvalidLength;
    }
    auto waiting = lists_.find(handle);
    if (waiting == lists_.end()) {
        tvPacket* head = nullptr;
        if (const tvErrorValue received = api.tvbReceive(handle, &head); received != 0) {
            if (head != nullptr)
                api.tvFreeMemory(tvMemoryBlock, head);
            return received;
        }
        if (head == nullptr) {
            *count = 0;
            return 0;
        }
        waiting = lists_.emplace(handle, Pending{head, head}).first;
    }
    const uint32_t capacity = size / TarvicPacket::kSize;
    auto* record = static_cast<uint8_t*>(packets);
    uint32_t filled = 0;
    for (const tvPacket* node = waiting->second.position; node != nullptr; node = node->next) {
        if (filled == capacity) {
            waiting->second.position = const_cast<tvPacket*>(node);
            *count = filled;
            return kFlatPacketsWaiting;
        }
        convertInto(node, record + size_t(filled) * TarvicPacket::kSize);
        ++filled;
    }
    api.tvFreeMemory(tvMemoryBlock, waiting->second.head);
    lists_.erase(waiting);
    *count = filled;
    return 0;
}

void PendingPackets::flush(iMantlet::MantletIF& api, tvHandle handle)
{
    std::lock_guard lock(mutex_);
    flushLocked(api, handle);
}

void PendingPackets::flushLocked(iMantlet::MantletIF& api, tvHandle handle)
{
    const auto waiting = lists_.find(handle);
    if (waiting == lists_.end())
        return;
    api.tvFreeMemory(tvMemoryBlock, waiting->second.head);
    lists_.erase(waiting);
}

} // namespace mantlet
