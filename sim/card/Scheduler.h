#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace sim {

// Model time and the events that are due at given times. The card model never reads a clock by
// itself while running events: it runs everything due up to the time it is advanced to, in time
// order, so a test on a virtual clock sees the same sequence on every run.
class Scheduler {
public:
    using Task = std::function<void(uint64_t dueNs)>;
    using EventId = uint64_t;

    uint64_t now() const { return now_; }

    // Runs the task at t (model time, ns). Tasks due at the same time run in the order they were added.
    EventId at(uint64_t t, Task task);
    EventId after(uint64_t delayNs, Task task) { return at(now_ + delayNs, std::move(task)); }
    void cancel(EventId id);

    // Runs every event due at or before t, moving model time with them, then sets model time to t.
    // Never moves backwards. Events added while running that fall due before t run too.
    void advanceTo(uint64_t t);

    size_t pending() const { return queue_.size() - cancelled_.size(); }
    // Time of the earliest pending event, or UINT64_MAX.
    uint64_t nextDue();

private:
    struct Entry {
        uint64_t due;
        EventId id;
        Task task;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const { return a.due != b.due ? a.due > b.due : a.id > b.id; }
    };
    bool isCancelled(EventId id) const;
    void dropCancelledTop();

    uint64_t now_ = 0;
    EventId nextId_ = 1;
    std::priority_queue<Entry, std::vector<Entry>, Later> queue_;
    std::vector<EventId> cancelled_;
};

} // namespace sim
