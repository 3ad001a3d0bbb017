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
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The ring: memory for kCapacity records. No record is made before one is copied in (a record is
// trivially copyable, so the copy makes it). Placed as the allocator places it: into a ring that
// starts on a page of its own the copies took half as long again.
struct Ring {
    static constexpr std::size_t kBytes = FrameModelList::kCapacity * sizeof(TarvicPacket);

    std::byte* const bytes = static_cast<std::byte*>(::operator new(kBytes));
    ~Ring() { ::operator delete(bytes); }

    TarvicPacket* records() const { return reinterpret_cast<TarvicPacket*>(bytes); }

    // Makes the pages present: a ring no model holds yet by writing a byte of each page; a
    // model's, into which the model may copy records meanwhile, by the kernel, which writes none
    // (from Linux 5.14; before, the model's first writes do).
    void makePresent(bool held) const
    {
        static const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(bytes) + kBytes;
        std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) & ~(page - 1);
        if (held) {
            ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
            return;
        }
        bytes[0] = std::byte{0}; // the page the ring begins in
        for (; first < end; first += page)
            *reinterpret_cast<std::byte*>(first) = std::byte{0};
    }
};

// Rings whose pages are present before their first record. The first touch of a page is a page
// fault, some 13 us each here and more on a loaded machine, 743 of them for a ring: taken by the
// GUI thread as the first records of a measurement arrive, they held up its drain slices, and
// input waited for them. So, once a measurement is about to begin, threads of their own make a
// ring ahead for each model that expects records and has none yet, kStock at the most, and a
// model's first record takes one of those; when the measurement ends, those not taken go. A model
// that finds none (more traces than that start at once) makes its own ring, and the threads have
// the kernel make its pages present ahead of its records: the GUI thread takes the faults of the
// pages they have not reached yet.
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
        std::shared_ptr<const Ring> surplus; // freed after the lock
        {
            std::lock_guard lock(mutex_);
            if (more) {
                ++wanted_;
                startThreads();
            } else {
                --wanted_;
                if (stock_.size() > target()) {
                    surplus = std::move(stock_.back());
                    stock_.pop_back();
                }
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
        startThreads();
        lock.unlock();
        auto ring = std::make_shared<const Ring>();
        lock.lock();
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

    std::size_t target() const { return std::min(wanted_, kStock); }
    bool idle() const { return jobs_.empty() && busy_ == 0 && stock_.size() >= target(); }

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
            wake_.wait(lock, [this] { return !jobs_.empty() || stock_.size() + making_ < target(); });
            ++busy_;
            if (!jobs_.empty()) {
                // Held until its pages are in: a model that goes meanwhile does not free them under it.
                const std::shared_ptr<const Ring> ring = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                ring->makePresent(true);
                lock.lock();
            } else {
                ++making_;
                lock.unlock();
                auto ring = std::make_shared<const Ring>();
                ring->makePresent(false);
                lock.lock();
                --making_;
                if (stock_.size() < target()) {
                    stock_.push_back(std::move(ring));
                } else { // its model went or made its own meanwhile
                    lock.unlock();
                    ring.reset();
                    lock.lock();
                }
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
    std::size_t wanted_ = 0;
    std::size_t making_ = 0;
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
    if (!d->ring) {
        d->ring = RingStock::instance().take(d->expecting);
        d->records = d->ring->records();
    }
    std::memcpy(static_cast<void*>(&d->records[d->write]), Item, sizeof(TarvicPacket));
    d->write = d->write + 1 == kCapacity ? 0 : d->write + 1;
    if (d->count < kCapacity)
        ++d->count;
    return true;
}

void FrameModelList::addRecords(const TarvicPacket* records, int count)
{
    if (count <= 0)
        return;
    if (!d->ring) {
        d->ring = RingStock::instance().take(d->expecting);
        d->records = d->ring->records();
    }
    // One copy up to the ring's end and one from its start.
    while (count > 0) {
        const int run = std::min(count, kCapacity - d->write);
        StreamRecords(&d->records[d->write], records, run);
        d->write = d->write + run == kCapacity ? 0 : d->write + run;
        d->count = std::min(kCapacity, d->count + run);
        records += run;
        count -= run;
    }
    StreamFence();
}

void FrameModelList::clear()
{
    relayout([this] {
        d->count = 0;
        d->write = 0;
    });
}
