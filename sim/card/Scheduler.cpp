/*
 * Runs tasks from a heap ordered by due time, then id, and moves model time along with them.
 * Cancelling just notes the id; the entry is discarded when it reaches the top, so nextDue() and
 * advanceTo() clear cancelled entries before they look.
 */
#include "sim/card/Scheduler.h"

#include <algorithm>
#include <limits>

namespace sim {

Scheduler::EventId Scheduler::at(uint64_t t, Task task)
{
    const EventId id = nextId_++;
    // A time already past becomes now.
    queue_.push(Entry{std::max(t, now_), id, std::move(task)});
    return id;
}

void Scheduler::cancel(EventId id)
{
    if (id != 0 && id < nextId_ && !isCancelled(id))
        cancelled_.push_back(id);
}

bool Scheduler::isCancelled(EventId id) const
{
    return std::find(cancelled_.begin(), cancelled_.end(), id) != cancelled_.end();
}

void Scheduler::dropCancelledTop()
{
    while (!queue_.empty() && !cancelled_.empty() && isCancelled(queue_.top().id)) {
        cancelled_.erase(std::find(cancelled_.begin(), cancelled_.end(), queue_.top().id));
        queue_.pop();
    }
}

uint64_t Scheduler::nextDue()
{
    dropCancelledTop();
    return queue_.empty() ? std::numeric_limits<uint64_t>::max() : queue_.top().due;
}

void Scheduler::advanceTo(uint64_t t)
{
    for (;;) {
        dropCancelledTop();
        if (queue_.empty() || queue_.top().due > t)
            break;
        // The entry must leave the queue before it runs: the task may add or cancel events.
        Entry entry = std::move(const_cast<Entry&>(queue_.top()));
        // The move emptied the task alone; due and id, which pop() compares, are intact.
        queue_.pop();
        now_ = std::max(now_, entry.due);
        entry.task(entry.due);
    }
    now_ = std::max(now_, t);
}

} // namespace sim
