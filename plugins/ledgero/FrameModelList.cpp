#include "plugins/ledgero/FrameModelList.h"

#include "plugins/ledgero/StreamCopy.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The ring: memory for kCapacity records, in a mapping of its own, never the heap's (a thousand
// traces take three gigabytes as their first records arrive; the heap grown for them waited for
// the threads that make pages present, and never gave the room back). No record is made before
// one is copied in (a record is trivially copyable, so the copy makes it). The records begin 16
// bytes into the mapping, where the allocator placed them: into a ring that starts on a page of
// its own single records were copied half as slowly again.
struct Ring {
    static constexpr std::size_t kBytes = FrameModelList::kCapacity * sizeof(TarvicPacket);
    static constexpr std::size_t kOffset = 16;
    static constexpr std::size_t kMapped = kBytes + kOffset;
    std::byte* const mapping = Map();
    std::byte* const bytes = mapping + kOffset;

    Ring()
    {
        std::lock_guard lock(Registry().mutex);
        Registry().rings.insert(this);
    }
    ~Ring()
    {
        {
            std::lock_guard lock(Registry().mutex);
            Registry().rings.erase(this);
        }
        ::munmap(mapping, kMapped);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // Every ring of the process, for what they hold.
    struct Rings {
        std::mutex mutex;
        std::unordered_set<const Ring*> rings;
    };
    static Rings& Registry()
    {
        static Rings* const rings = new Rings; // rings may go after the program's statics
        return *rings;
    }

    qint64 presentBytes() const
    {
        static const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> present((kMapped + page - 1) / page);
        if (::mincore(mapping, kMapped, present.data()) != 0)
            return 0;
        return qint64(std::count_if(present.begin(), present.end(), [](unsigned char p) { return p & 1; }))
             * qint64(page);
    }

    static std::byte* Map()
    {
        void* at = ::mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<std::byte*>(at);
    }

    TarvicPacket* records() const { return reinterpret_cast<TarvicPacket*>(bytes); }

    // Makes the pages present: a ring no model holds yet by writing a byte of each page; a
    // model's, into which the model may copy records meanwhile, by the kernel, which writes none
    // (from Linux 5.14; before, the model's first writes do).
    void makePresent(bool held) const
    {
        static const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
        if (held) {
            // A piece at a time: the kernel holds the process's memory map while it fills a piece,
            // and the GUI thread's own mappings and heap growth wait for it meanwhile.
            constexpr std::size_t kPiece = 256 * 1024;
            for (std::size_t at = 0; at < kMapped; at += kPiece)
                ::madvise(mapping + at, std::min(kPiece, kMapped - at), MADV_POPULATE_WRITE);
            return;
        }
        for (std::size_t at = 0; at < kMapped; at += page)
            mapping[at] = std::byte{0};
    }
};

// Rings made ahead of the records. The first touch of a page is a page fault, some 13 us each here
// and more on a loaded machine, 743 of them for a ring: taken by the GUI thread as the first
// records of a measurement arrive, they held up its drain slices, and input waited for them. So,
// once a measurement is about to begin, threads of their own map a ring for each model that
// expects records and has none yet, and make the pages of kStock of them present; a model's first
// record takes one of those first, else one only mapped, whose pages the threads then have the
// kernel make present ahead of its records (the GUI thread takes the faults of the pages they have
// not reached yet). A mapping holds no memory until its pages are touched, and made by the GUI
// thread each waited for the process's memory map, which the threads hold as they make pages
// present: with a thousand traces the first records held input up for a second. When the
// measurement ends, the rings no model took go. A model that expected no records (none was said
// to begin) maps its own.
class RingStock {
public:
    // Never destroyed: models may go after the program's statics, and the threads wait forever.
    static RingStock& instance()
    {
        static RingStock* const stock = new RingStock;
        return *stock;
    }

    // A model without a ring begins (true) or ends (false) to expect records: the rings made ahead
    // grow or shrink by one for it.
    void want(bool more)
    {
        std::vector<std::shared_ptr<const Ring>> surplus; // freed after the lock
        {
            std::lock_guard lock(mutex_);
            if (more) {
                ++wanted_;
                startThreads();
            } else {
                --wanted_;
                trim(surplus);
            }
        }
        if (more)
            wake_.notify_one();
    }

    // The ring of a model's first record; `wanted` when the model expected it.
    std::shared_ptr<const Ring> take(bool wanted)
    {
        std::unique_lock lock(mutex_);
        if (wanted)
            --wanted_;
        if (!stock_.empty()) {
            std::shared_ptr<const Ring> ring = std::move(stock_.back());
            stock_.pop_back();
            lock.unlock();
            wake_.notify_one(); // another for the models still without one
            return ring;
        }
        std::shared_ptr<const Ring> ring;
        if (!mapped_.empty()) {
            ring = std::move(mapped_.back());
            mapped_.pop_back();
        } else {
            startThreads();
            lock.unlock();
            ring = std::make_shared<const Ring>();
            lock.lock();
        }
        jobs_.push_back(ring);
        lock.unlock();
        wake_.notify_one();
        return ring;
    }

    bool waitIdle(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, bound, [this] { return idle(); });
    }

private:
    static constexpr std::size_t kStock = 4;
    static constexpr unsigned kThreads = 4;

    // Rings with their pages present, for the first models; rings only mapped, for the others.
    std::size_t target() const { return std::min(wanted_, kStock); }
    std::size_t mappedTarget() const { return wanted_ - target(); }
    bool idle() const
    {
        return jobs_.empty() && busy_ == 0 && stock_.size() >= target() && mapped_.size() >= mappedTarget();
    }
    bool work() const
    {
        return !jobs_.empty() || stock_.size() + making_ < target() || mapped_.size() + mapping_ < mappedTarget();
    }

    // Lets the rings go that no model expects any more.
    void trim(std::vector<std::shared_ptr<const Ring>>& surplus)
    {
        for (auto* list : {&stock_, &mapped_}) {
            const std::size_t keep = list == &stock_ ? target() : mappedTarget();
            while (list->size() > keep) {
                surplus.push_back(std::move(list->back()));
                list->pop_back();
            }
        }
    }

    void startThreads()
    {
        if (started_)
            return;
        started_ = true;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < std::clamp(cores / 2, 1u, kThreads); ++i)
            std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return work(); });
            ++busy_;
            if (mapped_.size() + mapping_ < mappedTarget()) {
                // Mappings first, cheap and quick: the adding thread then maps none as its models'
                // first records come, where it waited for the map the threads hold as they work.
                ++mapping_;
                lock.unlock();
                auto ring = std::make_shared<const Ring>();
                lock.lock();
                --mapping_;
                mapped_.push_back(std::move(ring));
            } else if (stock_.size() + making_ < target()) {
                ++making_;
                std::shared_ptr<const Ring> ring;
                if (!mapped_.empty()) {
                    ring = std::move(mapped_.back());
                    mapped_.pop_back();
                }
                lock.unlock();
                if (!ring)
                    ring = std::make_shared<const Ring>();
                ring->makePresent(false);
                lock.lock();
                --making_;
                stock_.push_back(std::move(ring));
            } else if (!jobs_.empty()) {
                // Held until its pages are in: a model that goes meanwhile does not free them under it.
                const std::shared_ptr<const Ring> ring = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                ring->makePresent(true);
                lock.lock();
            }
            std::vector<std::shared_ptr<const Ring>> surplus; // models went or made their own meanwhile
            trim(surplus);
            if (!surplus.empty()) {
                lock.unlock();
                surplus.clear();
                lock.lock();
            }
            --busy_;
            if (idle())
                idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<const Ring>> jobs_;
    std::vector<std::shared_ptr<const Ring>> stock_;
    std::vector<std::shared_ptr<const Ring>> mapped_;
    std::size_t wanted_ = 0;
    std::size_t making_ = 0;
    std::size_t mapping_ = 0;
    unsigned busy_ = 0;
    bool started_ = false;
};

} // namespace

struct FrameModelList::Private {
    // Taken with the first record: a trace that never gets a packet (a thousand of them in a
    // configuration) holds none of its 3 MB. Stored records are the `count` slots before `write`,
    // cyclically.
    std::shared_ptr<const Ring> ring;
    TarvicPacket* records = nullptr; // the ring's, at hand for each record added
    bool expecting = false;
    int count = 0;
    int write = 0;

    // The ring, taken at the first record.
    TarvicPacket* ringRecords()
    {
        if (!ring) {
            ring = RingStock::instance().take(expecting);
            records = ring->records();
        }
        return records;
    }
};

FrameModelList::FrameModelList(QObject* parent)
    : FrameModelBase(parent)
    , d(std::make_unique<Private>())
{
}

FrameModelList::~FrameModelList()
{
    expectRecords(false);
}

void FrameModelList::expectRecords(bool expect)
{
    if (expect == d->expecting)
        return;
    d->expecting = expect;
    if (!d->ring)
        RingStock::instance().want(expect);
}

bool FrameModelList::ringsPrepared(std::chrono::milliseconds bound)
{
    return RingStock::instance().waitIdle(bound);
}

FrameModelList::RingMemory FrameModelList::ringMemory()
{
    Ring::Rings& registry = Ring::Registry();
    std::lock_guard lock(registry.mutex);
    RingMemory memory;
    for (const Ring* ring : registry.rings) {
        ++memory.rings;
        memory.presentBytes += ring->presentBytes();
    }
    return memory;
}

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
    return &d->records[slot];
}

bool FrameModelList::AddItem(TarvicPacket* Item)
{
    if (Item == nullptr)
        return false;
    std::memcpy(static_cast<void*>(&d->ringRecords()[d->write]), Item, sizeof(TarvicPacket));
    d->write = d->write + 1 == kCapacity ? 0 : d->write + 1;
    if (d->count < kCapacity)
        ++d->count;
    return true;
}

void FrameModelList::addRecords(const TarvicPacket* records, int count)
{
    if (count <= 0)
        return;
    TarvicPacket* const ring = d->ringRecords();
    // One copy up to the ring's end and one from its start.
    while (count > 0) {
        const int run = std::min(count, kCapacity - d->write);
        StreamRecords(&ring[d->write], records, run);
        d->write = d->write + run == kCapacity ? 0 : d->write + run;
        d->count = std::min(kCapacity, d->count + run);
        records += run;
        count -= run;
    }
}

void FrameModelList::clear()
{
    relayout([this] {
        d->count = 0;
        d->write = 0;
    });
}
