#include "plugins/ledgero/FrameModelList.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// The ring: memory for kCapacity records, 13 to a page of 4 KiB so that no record spans two pages
// and the last bytes of each page are no record's. No record is made before one is copied in (a
// record is trivially copyable, so the copy makes it).
struct Ring {
    static constexpr std::size_t kPage = 4096;
    static constexpr int kPerPage = int(kPage / sizeof(TarvicPacket));
    static constexpr std::size_t kPages = std::size_t((FrameModelList::kCapacity + kPerPage - 1) / kPerPage);
    static_assert(kPerPage * sizeof(TarvicPacket) < kPage);

    std::byte* const pages = static_cast<std::byte*>(::operator new(kPages * kPage, std::align_val_t(kPage)));
    ~Ring() { ::operator delete(pages, std::align_val_t(kPage)); }

    TarvicPacket* record(int slot) const
    {
        return reinterpret_cast<TarvicPacket*>(pages + std::size_t(slot / kPerPage) * kPage
                                               + std::size_t(slot % kPerPage) * sizeof(TarvicPacket));
    }
    // The last byte of a page, which no record covers.
    volatile std::byte* spare(std::size_t page) const { return pages + page * kPage + kPage - 1; }
};

// Rings whose pages are present before their first record. The first touch of a page is a page
// fault, some 13 us each here and more on a loaded machine, 770 of them for a ring: taken by the
// GUI thread as the first records of a measurement arrive, they held up its drain slices, and
// input waited for them. So, once a measurement is about to begin, threads of their own make a
// ring ahead for each model that expects records and has none yet, kStock at the most, and a
// model's first record takes one of those; when the measurement ends, those not taken go. A model
// that finds none (more traces than that start at once) makes its own ring, and the threads write
// the spare last byte of each of its pages, which no record covers, ahead of its records: the GUI
// thread's copies into the same pages meanwhile never meet their writes, and it takes the faults
// of the pages they have not reached yet.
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

    static void makePresent(const Ring& ring)
    {
        for (std::size_t page = 0; page < Ring::kPages; ++page)
            *ring.spare(page) = std::byte{0};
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
                makePresent(*ring);
                lock.lock();
            } else {
                ++making_;
                lock.unlock();
                auto ring = std::make_shared<const Ring>();
                makePresent(*ring);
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
    return d->ring->record(slot);
}

bool FrameModelList::AddItem(TarvicPacket* Item)
{
    if (Item == nullptr)
        return false;
    if (!d->ring)
        d->ring = RingStock::instance().take(d->expecting);
    std::memcpy(static_cast<void*>(d->ring->record(d->write)), Item, sizeof(TarvicPacket));
    d->write = d->write + 1 == kCapacity ? 0 : d->write + 1;
    if (d->count < kCapacity)
        ++d->count;
    return true;
}

void FrameModelList::clear()
{
    relayout([this] {
        d->count = 0;
        d->write = 0;
    });
}
