/*
 * Builds a run's shared block in one pass, moving the records in and indexing the last record of
 * each key, so receivers only read the finished result.
 */
#include "packet/PacketRun.h"

#include <algorithm>
#include <bit>
#include <utility>

PacketRun::PacketRun(std::vector<TarvicPacket> records)
{
    auto block = std::make_shared<Block>();
    block->records = std::move(records);
    const auto& all = block->records;
    auto& last = block->lastOfEachKey;
    // Key -> its entry in `last` plus one; open addressing, at most half full.
    const size_t entries = std::bit_ceil(std::max<size_t>(16, 2 * all.size()));
    std::vector<int> table(entries, 0);
    // Leaves the product's top bits as the index: 16 entries give shift 60, hence 0 to 15.
    const unsigned shift = unsigned(64 - std::countr_zero(entries));
    for (int i = 0; i < int(all.size()); ++i) {
        const quint64 key = *all[size_t(i)].key();
        size_t at = size_t((key * 0x9E3779B97F4A7C15ull) >> shift);
        // Wraps at the table's end; the free half guarantees the probe stops.
        for (;; at = (at + 1) & (entries - 1)) {
            if (table[at] == 0) {
                last.push_back({key, i});
                table[at] = int(last.size());
                break;
            }
            if (last[size_t(table[at] - 1)].key == key) {
                // Keeps the key's first-come place: keys A, B, A give {A, 2}, {B, 1}.
                last[size_t(table[at] - 1)].index = i;
                break;
            }
        }
    }
    block_ = std::move(block);
}

const std::vector<PacketRun::LastOfKey>& PacketRun::lastOfEachKey() const
{
    // A default-made handle has no block, yet the returned reference must outlive the call.
    static const std::vector<LastOfKey> none;
    return block_ ? block_->lastOfEachKey : none;
}
