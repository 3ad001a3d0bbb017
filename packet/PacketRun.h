#pragma once

#include "packet/TarvicPacket.h"

#include <memory>
#include <vector>

// Records a card's object hands to every receiver at once, in arrival order: made once, never
// changed once handed out, and kept alive by every copy of the handle. A receiver that keeps the
// records (a trace's tables) keeps the run instead of copies of them, so a thousand traces of one
// card hold its records once. Copies of a handle are cheap and may be taken in any thread.
class PacketRun {
public:
    // The last record of a stacking key in the run.
    struct LastOfKey {
        quint64 key;
        int index;
    };

    PacketRun() = default;
    explicit PacketRun(std::vector<TarvicPacket> records);

    const TarvicPacket* data() const { return block_ ? block_->records.data() : nullptr; }
    int size() const { return block_ ? int(block_->records.size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    const TarvicPacket& operator[](int i) const { return block_->records[size_t(i)]; }
    const TarvicPacket* begin() const { return data(); }
    const TarvicPacket* end() const { return data() + size(); }

    // The run's stacking keys, each once, in the order they first come, with the index of the
    // key's last record: what a table of the latest record of each key takes from the whole run.
    // Made with the run, once for all its receivers.
    const std::vector<LastOfKey>& lastOfEachKey() const;

    // What keeps the records alive, for a holder that keeps pointers into them; get() tells runs
    // apart without a copy of the handle.
    std::shared_ptr<const void> storage() const { return block_; }
    const void* get() const { return block_.get(); }

private:
    struct Block {
        std::vector<TarvicPacket> records;
        std::vector<LastOfKey> lastOfEachKey;
    };
    std::shared_ptr<const Block> block_;
};
