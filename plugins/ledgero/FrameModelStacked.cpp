#include "plugins/ledgero/FrameModelStacked.h"

#include "packet/PacketRun.h"
#include "plugins/ledgero/StreamCopy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr quint32 kNoSlot = 0xFFFFFFFFu;

// Stacking key -> record slot. Open addressing with linear probing, never more than half full, so
// a known key is found in one or two probes whatever the number of keys. Any 64-bit value is a
// key; an empty entry is marked by its slot. Its entries are taken with the first key: a trace
// that never stores a record holds none.
class SlotIndex {
public:
    SlotIndex() { reset(); }

    void reset()
    {
        entries_ = {};
        shift_ = 64 - kInitialBits;
        used_ = 0;
    }

    // The slot of `key`; a key not stored yet gets `next`, and `inserted` tells which it was.
    quint32 findOrInsert(quint64 key, quint32 next, bool& inserted)
    {
        if (entries_.empty())
            entries_.assign(kInitialEntries, Entry{});
        const size_t mask = entries_.size() - 1;
        for (size_t i = bucket(key);; i = (i + 1) & mask) {
            Entry& entry = entries_[i];
            if (entry.slot == kNoSlot) {
                if (2 * (used_ + 1) > entries_.size()) {
                    grow();
                    return findOrInsert(key, next, inserted);
                }
                entry = Entry{key, next};
                ++used_;
                inserted = true;
                return next;
            }
            if (entry.key == key) {
                inserted = false;
                return entry.slot;
            }
        }
    }

private:
    static constexpr int kInitialBits = 10;
    static constexpr size_t kInitialEntries = size_t(1) << kInitialBits;

    struct Entry {
        quint64 key = 0;
        quint32 slot = kNoSlot;
    };

    // Fibonacci hashing: the top bits of the product depend on every bit of the key, whose fields
    // (identifier, channel, controller, type code) sit at different heights.
    size_t bucket(quint64 key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_); }

public:
    void prefetch(quint64 key) const
    {
        if (!entries_.empty())
            __builtin_prefetch(&entries_[bucket(key)]);
    }

private:

    void grow()
    {
        std::vector<Entry> old(entries_.size() * 2);
        old.swap(entries_);
        --shift_;
        const size_t mask = entries_.size() - 1;
        for (const Entry& entry : old) {
            if (entry.slot == kNoSlot)
                continue;
            size_t i = bucket(entry.key);
            while (entries_[i].slot != kNoSlot)
                i = (i + 1) & mask;
            entries_[i] = entry;
        }
    }

    std::vector<Entry> entries_;
    int shift_ = 0;
    size_t used_ = 0;
};

// Records by slot, in blocks that never move: storing a new key never copies the records
// already there, however many there are.
class RecordStore {
public:
    TarvicPacket& at(quint32 slot) { return blocks_[slot >> kBlockBits][slot & (kBlock - 1)]; }
    const TarvicPacket& at(quint32 slot) const { return blocks_[slot >> kBlockBits][slot & (kBlock - 1)]; }
    quint32 size() const { return size_; }

    quint32 append(const TarvicPacket& record)
    {
        if (size_ % kBlock == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlock);
        }
        blocks_.back().push_back(record);
        return size_++;
    }

    void clear()
    {
        blocks_ = {};
        size_ = 0;
    }

private:
    // 64 records, 19 KiB: a trace of a few dozen keys (a thousand of them on one card) holds one
    // block, not 300 KiB it never fills.
    static constexpr int kBlockBits = 6;
    static constexpr quint32 kBlock = 1u << kBlockBits;

    std::vector<std::vector<TarvicPacket>> blocks_;
    quint32 size_ = 0;
};

// Sorts slots by their keys (`keys[slot]`, distinct). Many slots, as at the start of a measurement
// when every key is new, go by their key's bytes from the lowest (a stable pass each, skipping the
// bytes every key shares), through `scratch`: a few passes over the slots instead of some fifteen
// comparisons a slot.
void SortByKey(std::vector<quint32>& order, std::vector<quint32>& scratch, const quint64* keys)
{
    constexpr size_t kFew = 512;
    if (order.size() < kFew) {
        std::sort(order.begin(), order.end(), [keys](quint32 a, quint32 b) { return keys[a] < keys[b]; });
        return;
    }
    std::array<std::array<size_t, 256>, 8> counts{};
    for (const quint32 slot : order) {
        const quint64 key = keys[slot];
        for (size_t byte = 0; byte < 8; ++byte)
            ++counts[byte][(key >> (8 * byte)) & 0xFF];
    }
    scratch.resize(order.size());
    for (size_t byte = 0; byte < 8; ++byte) {
        const unsigned shift = unsigned(8 * byte);
        if (counts[byte][(keys[order.front()] >> shift) & 0xFF] == order.size())
            continue;
        std::array<size_t, 256> next{};
        for (size_t value = 1; value < 256; ++value)
            next[value] = next[value - 1] + counts[byte][value - 1];
        for (const quint32 slot : order)
            scratch[next[(keys[slot] >> shift) & 0xFF]++] = slot;
        order.swap(scratch);
    }
}

} // namespace

struct FrameModelStacked::Private {
    // Up to this many keys the index and the records stay in the processor's caches: a record is
    // stored as it arrives, with one probe and one copy.
    static constexpr quint32 kFewKeys = 4096;
    // Beyond that, records arrive in small batches: the slots of a whole batch are looked up and
    // fetched together, so with many keys their cache misses overlap instead of following one
    // another. Everything that reads records stores the batch first.
    static constexpr int kBatch = 64;
    std::vector<TarvicPacket> batch; // kBatch records (19 KiB) once the table has that many keys
    int batched = 0;

    SlotIndex index;
    RecordStore records;
    std::vector<quint64> keys;      // the key of each slot
    std::vector<quint32> pending;   // slots of the keys not shown yet, in arrival order
    std::vector<quint32> published; // slots in ascending key order: the rows
    std::vector<quint32> previous;  // the rows before the last publish
    bool merged = false;            // the last publish moved rows

    // The record the last stored packet went to: the next packet of that key goes straight there,
    // without a probe. Such a key never has a record waiting in the batch (its packets all come
    // this way since it was stored), so arrival order holds.
    quint64 lastKey = 0;
    TarvicPacket* lastRecord = nullptr;

    // Records of runs taken whole or for the most part, in arrival order, not stored yet, and the
    // runs that hold them. Only the latest record of each key counts, so they are stored when
    // something reads the table (a refresh, a view's cell), or once kDeferred wait: a run taken
    // whole costs a probe a key of the run (the run knows each key's last record), a part of one a
    // probe a record, and each key one copy, where storing each record as it came copied every
    // one. Records wait either here or in the batch, never in both: whichever takes a record
    // stores what waits in the other first.
    static constexpr int kDeferred = 4096;
    // And at most this many parts of runs (a card's runs are small while its traffic is light):
    // what waits holds a few kilobytes whatever the runs' sizes.
    static constexpr int kDeferredParts = 256;
    struct Deferred {
        const TarvicPacket* records;
        int count;
        const std::vector<PacketRun::LastOfKey>* lastOfEachKey; // a whole run's; else null
    };
    std::vector<Deferred> deferred;
    std::vector<std::shared_ptr<const void>> deferredRuns;
    int deferredRecords = 0;
    std::vector<const TarvicPacket*> latest; // by slot, while the deferred records are stored
    std::vector<quint32> touched;            // slots whose `latest` is set

    // The slot of `key`. A key not stored yet gets a slot with `record` in it, and waits to be
    // shown until the next refresh; `inserted` tells which it was.
    quint32 slotOf(quint64 key, const TarvicPacket& record, bool& inserted)
    {
        const quint32 slot = index.findOrInsert(key, records.size(), inserted);
        if (inserted) {
            records.append(record);
            keys.push_back(key);
            pending.push_back(slot);
        }
        return slot;
    }

    void add(const TarvicPacket& record)
    {
        storeDeferred();
        const quint64 key = *record.key();
        if (lastRecord != nullptr && key == lastKey) {
            std::memcpy(static_cast<void*>(lastRecord), &record, sizeof(TarvicPacket));
            return;
        }
        if (batched == 0 && records.size() < kFewKeys) {
            bool inserted = false;
            const quint32 slot = slotOf(key, record, inserted);
            if (!inserted)
                std::memcpy(static_cast<void*>(&records.at(slot)), &record, sizeof(TarvicPacket));
            lastKey = key;
            lastRecord = &records.at(slot);
            return;
        }
        if (batch.empty())
            batch.assign(kBatch, TarvicPacket(nullptr));
        std::memcpy(static_cast<void*>(&batch[size_t(batched)]), &record, sizeof(TarvicPacket));
        if (++batched == kBatch)
            store();
    }

    void defer(const PacketRun& run, int first, int count)
    {
        store();
        lastRecord = nullptr;
        const bool whole = first == 0 && count == run.size();
        deferred.push_back({run.data() + first, count, whole ? &run.lastOfEachKey() : nullptr});
        if (deferredRuns.empty() || deferredRuns.back().get() != run.get())
            deferredRuns.push_back(run.storage());
        deferredRecords += count;
        if (deferredRecords >= kDeferred || int(deferred.size()) >= kDeferredParts)
            storeDeferred();
    }

    // A deferred record of `key`: a new key takes it at once (its slot is made then), a known one
    // notes it as its latest.
    void note(quint64 key, const TarvicPacket& record)
    {
        bool inserted = false;
        const quint32 slot = slotOf(key, record, inserted);
        if (inserted)
            return;
        if (latest.size() <= slot)
            latest.resize(records.size(), nullptr);
        if (latest[slot] == nullptr)
            touched.push_back(slot);
        latest[slot] = &record;
    }

    // The deferred records, in arrival order; each key's latest record is copied once at the end.
    void storeDeferred()
    {
        if (deferred.empty())
            return;
        for (const Deferred& part : deferred) {
            if (part.lastOfEachKey) {
                for (const PacketRun::LastOfKey& last : *part.lastOfEachKey)
                    note(last.key, part.records[last.index]);
                continue;
            }
            for (int i = 0; i < part.count; ++i) {
                if (i + 8 < part.count)
                    index.prefetch(*part.records[i + 8].key());
                note(*part.records[i].key(), part.records[i]);
            }
        }
        for (const quint32 slot : touched) {
            StreamRecords(&records.at(slot), latest[slot], 1);
            latest[slot] = nullptr;
        }
        touched.clear();
        deferred.clear();
        deferredRuns.clear();
        deferredRecords = 0;
    }

    // Stores whatever waits: before anything reads the table.
    void settle()
    {
        store();
        storeDeferred();
    }

    auto byKey() const
    {
        return [keys = keys.data()](quint32 a, quint32 b) { return keys[a] < keys[b]; };
    }

    void store()
    {
        if (batched == 0)
            return;
        const int count = batched;
        batched = 0;
        storeRun(batch.data(), count);
    }

    // Stores up to kBatch records at once: the index entries of the whole run are fetched
    // together, so that their cache misses overlap, and the records of known keys are written past
    // the caches (with many traces on a card, every trace's index and records are out of the
    // caches when its run comes, and a plain copy would first read every line it writes).
    void storeRun(const TarvicPacket* run, int count)
    {
        for (int i = 0; i < count; ++i)
            index.prefetch(*run[i].key());
        quint32 targets[kBatch];
        for (int i = 0; i < count; ++i) {
            const TarvicPacket& record = run[i];
            const quint64 key = *record.key();
            bool inserted = false;
            targets[i] = slotOf(key, record, inserted);
            if (inserted)
                targets[i] = kNoSlot;
        }
        // In arrival order: of two records with one key in the batch, the later stays.
        for (int i = 0; i < count; ++i) {
            if (targets[i] != kNoSlot)
                StreamRecords(&records.at(targets[i]), &run[i], 1);
        }
    }
};

FrameModelStacked::FrameModelStacked(QObject* parent)
    : FrameModelBase(parent)
    , d(std::make_unique<Private>())
{
}

FrameModelStacked::~FrameModelStacked() = default;

int FrameModelStacked::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(d->published.size());
}

int FrameModelStacked::keyCount() const
{
    d->settle();
    return int(d->records.size());
}

const TarvicPacket* FrameModelStacked::record(int row) const
{
    if (row < 0 || size_t(row) >= d->published.size())
        return nullptr;
    d->settle();
    return &d->records.at(d->published[size_t(row)]);
}

bool FrameModelStacked::AddItem(TarvicPacket* Item)
{
    if (Item == nullptr)
        return false;
    d->add(*Item);
    return true;
}

void FrameModelStacked::addRecords(const TarvicPacket* records, int count)
{
    d->settle(); // what waits came first
    d->lastRecord = nullptr;
    for (int done = 0; done < count; done += Private::kBatch)
        d->storeRun(records + done, std::min(Private::kBatch, count - done));
}

void FrameModelStacked::addRun(const PacketRun& run, int first, int count)
{
    if (count <= 0)
        return;
    // A few records of a run are stored at once: waiting, they would hold the whole run.
    if (2 * count < run.size()) {
        addRecords(run.data() + first, count);
        return;
    }
    d->defer(run, first, count);
}

void FrameModelStacked::clear()
{
    relayout([this] {
        d->deferred.clear();
        d->deferredRuns.clear();
        d->deferredRecords = 0;
        d->batched = 0;
        d->batch = {};
        d->lastRecord = nullptr;
        d->index.reset();
        d->records.clear();
        d->keys = {};
        d->pending = {};
        d->published = {};
        d->previous = {};
    });
}

void FrameModelStacked::publish()
{
    d->merged = false;
    d->settle();
    if (d->pending.empty())
        return;
    // The rows before this publish are still in `published`: `previous` is free until the merge.
    SortByKey(d->pending, d->previous, d->keys.data());
    const auto byKey = d->byKey();
    d->previous.swap(d->published);
    d->published.resize(d->previous.size() + d->pending.size());
    std::merge(d->previous.begin(), d->previous.end(), d->pending.begin(), d->pending.end(), d->published.begin(), byKey);
    d->pending.clear();
    d->merged = true;
}

int FrameModelStacked::rowAfterRelayout(int row) const
{
    if (!d->merged)
        return row;
    if (row < 0 || size_t(row) >= d->previous.size())
        return -1;
    const quint64 key = d->keys[d->previous[size_t(row)]];
    const auto found = std::lower_bound(d->published.begin(), d->published.end(), key,
                                        [keys = d->keys.data()](quint32 slot, quint64 k) { return keys[slot] < k; });
    return int(found - d->published.begin());
}

qint64 FrameModelStacked::bytesPerKey()
{
    // Its record; its index entries (a table at most half full that doubles, the old one held while
    // it grows: up to 6 entries a key); its key; its place in the pending, published and previous
    // rows and among the latest records, each a vector that may have doubled.
    return qint64(sizeof(TarvicPacket)) + 6 * 16 + 2 * (8 + 3 * 4 + 8);
}

qint64 FrameModelStacked::memoryToFill(qint64 keys) const
{
    // The batch, and per deferred record at most a part and the run that holds it, in vectors that
    // may have doubled and keep what they took; the records themselves are the card's runs.
    const auto toGrow = [](const auto& vector, qint64 most) {
        return std::max<qint64>(0, most - qint64(vector.capacity())) * qint64(sizeof(vector[0]));
    };
    const qint64 waiting = (keys > Private::kFewKeys ? toGrow(d->batch, Private::kBatch) : 0)
                           + toGrow(d->deferred, 2 * Private::kDeferredParts)
                           + toGrow(d->deferredRuns, 2 * Private::kDeferredParts);
    const qint64 held = qint64(d->records.size());
    return std::max<qint64>(0, keys - held) * bytesPerKey() + waiting;
}
