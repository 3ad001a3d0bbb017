#include "plugins/ledgero/FrameModelList.h"

#include "packet/PacketRun.h"
#include "plugins/ledgero/StreamCopy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

namespace {

// Copies go into blocks of this many records (19 KiB), each let go once no row points into it.
constexpr int kCopyBlock = 64;
// Copies of at least this many records at once go past the caches.
constexpr int kStreamed = 8;

// A block of copies: records are made by copying them in (a record is trivially copyable).
struct CopyBlock {
    alignas(16) std::byte bytes[kCopyBlock * sizeof(TarvicPacket)];
    int used = 0;
    TarvicPacket* at(int i) { return reinterpret_cast<TarvicPacket*>(bytes) + i; }
};

} // namespace

struct FrameModelList::Private {
    // The rows' records by slot, the oldest at `write - count`, cyclically: in chunks taken as the
    // records come, so that a model holds pointers for the records it has, and no pointer moves
    // (a thousand traces filling in step grew their rows together, each copying them).
    static constexpr int kChunk = 1024;
    std::vector<std::unique_ptr<const TarvicPacket*[]>> rows;
    const TarvicPacket*& slot(int at) { return rows[size_t(at / kChunk)][at % kChunk]; }
    int write = 0; // where the next record goes
    int count = 0;
    quint64 added = 0; // records taken since the last clear: the next one's number

    // What the rows point into, oldest first: a run or a block of copies, held until its last
    // record (`end` is the number of the record after it) has left the rows.
    struct Hold {
        std::shared_ptr<const void> storage;
        quint64 end = 0;
        qint64 bytes = 0;
        bool copies = false;
    };
    std::deque<Hold> holds;
    // The block copies go to, and a block no row points into any more, for the next: a model that
    // copies its records takes no memory anew once its rows are full.
    std::shared_ptr<CopyBlock> copies;
    std::shared_ptr<CopyBlock> spare;

    void put(const TarvicPacket* record)
    {
        if (write % kChunk == 0 && size_t(write / kChunk) == rows.size())
            rows.emplace_back(new const TarvicPacket*[kChunk]);
        slot(write) = record;
        write = write + 1 == kCapacity ? 0 : write + 1;
        if (count < kCapacity)
            ++count;
        ++added;
    }

    // `n` records one after another in memory, a piece of a chunk at a time.
    void putAll(const TarvicPacket* records, int n)
    {
        while (n > 0) {
            if (write % kChunk == 0 && size_t(write / kChunk) == rows.size())
                rows.emplace_back(new const TarvicPacket*[kChunk]);
            const int piece = std::min({n, kChunk - write % kChunk, kCapacity - write});
            const TarvicPacket** to = &slot(write);
            for (int i = 0; i < piece; ++i)
                to[i] = records + i;
            write = write + piece == kCapacity ? 0 : write + piece;
            count = std::min(kCapacity, count + piece);
            added += quint64(piece);
            records += piece;
            n -= piece;
        }
    }

    // Lets go of what no row points into any more.
    void release()
    {
        const quint64 oldest = added - quint64(count);
        while (!holds.empty() && holds.front().end <= oldest) {
            Hold& hold = holds.front();
            // A block of copies that only this hold keeps is the next spare.
            if (hold.copies && hold.storage.use_count() == 1 && hold.storage != copies)
                spare = std::static_pointer_cast<CopyBlock>(std::const_pointer_cast<void>(hold.storage));
            holds.pop_front();
        }
    }

    // Holds `storage` up to the last record put: the last hold, when it is of the same storage
    // (no copy of the handle for each record), else a new one.
    template <typename Handle>
    void holdUpTo(const Handle& storage, qint64 bytes, bool copy)
    {
        if (!holds.empty() && holds.back().storage.get() == storage.get()) {
            holds.back().end = added;
            return;
        }
        holds.push_back({Keep(storage), added, bytes, copy});
    }
    static std::shared_ptr<const void> Keep(const PacketRun& run) { return run.storage(); }
    static std::shared_ptr<const void> Keep(const std::shared_ptr<CopyBlock>& block) { return block; }

    void copy(const TarvicPacket* records, int n)
    {
        while (n > 0) {
            if (!copies || copies->used == kCopyBlock) {
                if (spare) {
                    copies = std::move(spare);
                    copies->used = 0;
                } else {
                    copies.reset(new CopyBlock); // its bytes are made by the copies
                }
            }
            const int now = std::min(n, kCopyBlock - copies->used);
            TarvicPacket* stored = copies->at(copies->used);
            // Many records past the caches: the rows are read again only when a view shows them.
            // A few by a plain copy: streaming a record or two leaves its lines' ends partly
            // written, and each such line goes to memory on its own.
            if (now >= kStreamed)
                StreamRecords(stored, records, now);
            else
                std::memcpy(static_cast<void*>(stored), records, size_t(now) * sizeof(TarvicPacket));
            copies->used += now;
            for (int i = 0; i < now; ++i)
                put(stored + i);
            holdUpTo(copies, qint64(sizeof(CopyBlock)), true);
            records += now;
            n -= now;
        }
        release();
    }
};

FrameModelList::FrameModelList(QObject* parent)
    : FrameModelBase(parent)
    , d(std::make_unique<Private>())
{
}

FrameModelList::~FrameModelList() = default;

int FrameModelList::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return isLimited() && d->count > kLimitedRows ? kLimitedRows : d->count;
}

const TarvicPacket* FrameModelList::record(int row) const
{
    const int rows = rowCount();
    if (row < 0 || row >= rows)
        return nullptr;
    int slot = d->write - rows + row;
    if (slot < 0)
        slot += kCapacity;
    return d->slot(slot);
}

bool FrameModelList::AddItem(TarvicPacket* Item)
{
    if (Item == nullptr)
        return false;
    d->copy(Item, 1);
    return true;
}

void FrameModelList::addRecords(const TarvicPacket* records, int count)
{
    if (count > 0)
        d->copy(records, count);
}

void FrameModelList::addRun(const PacketRun& run, int first, int count)
{
    if (count <= 0)
        return;
    // A few records of a run are copied: a model that holds a whole run for one record of it
    // would hold far more than its rows.
    if (2 * count < run.size()) {
        d->copy(run.data() + first, count);
        return;
    }
    d->putAll(run.data() + first, count);
    d->holdUpTo(run, qint64(run.size()) * qint64(sizeof(TarvicPacket)), false);
    d->release();
}

void FrameModelList::clear()
{
    relayout([this] {
        d->count = 0;
        d->write = 0;
        d->added = 0;
        d->holds.clear(); // the chunks of rows stay for the records to come
        d->copies.reset();
        d->spare.reset();
    });
}

FrameModelList::Memory FrameModelList::memory() const
{
    Memory memory;
    memory.rowBytes = qint64(d->rows.size()) * Private::kChunk * qint64(sizeof(const TarvicPacket*));
    std::unordered_set<const void*> counted; // a block is held twice around the records of another
    for (const Private::Hold& hold : d->holds) {
        if (!counted.insert(hold.storage.get()).second)
            continue;
        if (hold.copies) {
            memory.copyBytes += hold.bytes;
        } else {
            memory.runBytes += hold.bytes;
            ++memory.runs;
        }
    }
    return memory;
}

qint64 FrameModelList::memoryToFill(bool copies) const
{
    const qint64 chunks = (kCapacity + Private::kChunk - 1) / Private::kChunk;
    const Memory now = memory();
    qint64 more = chunks * Private::kChunk * qint64(sizeof(const TarvicPacket*)) - now.rowBytes;
    if (copies) {
        // Every row a copy, and the block being filled beside those the rows point into.
        const qint64 blocks = (kCapacity + kCopyBlock - 1) / kCopyBlock + 1;
        more += std::max<qint64>(0, blocks * qint64(sizeof(CopyBlock)) - now.copyBytes);
    }
    return std::max<qint64>(0, more);
}

qint64 FrameModelList::sharedRunBytes()
{
    // A table that takes half of each run holds twice its rows' records in runs, and of the run at
    // each end more than it shows (runs of up to 256 records, as the card plug-in makes them).
    constexpr qint64 kRunRecords = 256;
    return (2 * qint64(kCapacity) + 2 * kRunRecords) * qint64(sizeof(TarvicPacket));
}
