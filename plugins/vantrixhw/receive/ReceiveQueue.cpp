#include "plugins/vantrixhw/receive/ReceiveQueue.h"

#include <algorithm>
#include <new>
#include <utility>

ReceiveQueue::ReceiveQueue(qsizetype capacity) : capacity_(capacity) {}

ReceiveQueue::~ReceiveQueue() = default;

qsizetype ReceiveQueue::capacity() const
{
    std::lock_guard lock(mutex_);
    return capacity_;
}

void ReceiveQueue::setCapacity(qsizetype capacity)
{
    std::lock_guard lock(mutex_);
    capacity_ = capacity;
}

void ReceiveQueue::setDrainRequest(std::function<void()> request)
{
    std::unique_lock lock(mutex_);
    std::function<void()> replaced = std::exchange(drainRequest_, std::move(request));
    // The reader calls its copy of a request outside the lock: it may still be running the one
    // replaced, whose owner is about to go.
    if (requestsInFlight_ > 0 && waitHook_)
        waitHook_(Wait::ForRequest);
    requestEnded_.wait(lock, [this] { return requestsInFlight_ == 0; });
    lock.unlock(); // the replaced request, and what it holds, goes outside the lock
}

void ReceiveQueue::setWaitHook(std::function<void(Wait)> hook)
{
    std::lock_guard lock(mutex_);
    waitHook_ = std::move(hook);
}

bool ReceiveQueue::hasRoom(qsizetype packets) const
{
    std::lock_guard lock(mutex_);
    return fits(packets);
}

void ReceiveQueue::waitForRoom(qsizetype packets, const std::atomic<bool>& stop)
{
    std::unique_lock lock(mutex_);
    if (!fits(packets) && !stop.load() && waitHook_)
        waitHook_(Wait::ForRoom);
    room_.wait(lock, [&] { return fits(packets) || stop.load(); });
}

bool ReceiveQueue::push(List list)
{
    std::function<void()> request;
    {
        std::lock_guard lock(mutex_);
        try {
            lists_.push_back(list);
        } catch (const std::bad_alloc&) {
            return false;
        }
        queued_ += list.packets;
        peak_ = std::max(peak_, queued_);
        if (!drainRequested_) {
            drainRequested_ = true;
            request = drainRequest_;
            if (request)
                ++requestsInFlight_;
        }
    }
    if (!request)
        return true;
    request();
    std::lock_guard lock(mutex_);
    if (--requestsInFlight_ == 0)
        requestEnded_.notify_all();
    return true;
}

void ReceiveQueue::wake()
{
    // Under the lock, so that a reader between its check and its wait cannot miss it.
    std::lock_guard lock(mutex_);
    room_.notify_all();
}

bool ReceiveQueue::takeAll(std::vector<List>& out)
{
    // A list pushed between the empty take and going idle asked for nothing: it is taken now.
    for (;;) {
        if (takeQueued(out))
            return true;
        if (goIdle())
            return false;
    }
}

bool ReceiveQueue::goIdle()
{
    std::lock_guard lock(mutex_);
    if (!lists_.empty())
        return false;
    drainRequested_ = false;
    return true;
}

bool ReceiveQueue::takeQueued(std::vector<List>& out)
{
    std::lock_guard lock(mutex_);
    if (lists_.empty())
        return false;
    if (out.empty())
        out.swap(lists_); // both keep their capacity: no allocation once running
    else
        out.insert(out.end(), lists_.begin(), lists_.end());
    lists_.clear();
    return true;
}

void ReceiveQueue::release(qsizetype packets)
{
    if (packets == 0)
        return;
    std::lock_guard lock(mutex_);
    queued_ -= packets;
    room_.notify_all();
}

qsizetype ReceiveQueue::queuedPackets() const
{
    std::lock_guard lock(mutex_);
    return queued_;
}

qsizetype ReceiveQueue::peakPackets() const
{
    std::lock_guard lock(mutex_);
    return peak_;
}
