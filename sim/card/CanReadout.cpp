/*
 * Queues the CAN receive objects that hold an unread frame and empties them one at a time on a
 * single scheduler event. Storing a frame adds an entry and arms the event; each expiry reads the
 * oldest entry and rearms while others wait.
 */
#include "sim/card/CanReadout.h"

#include <algorithm>

namespace sim {

CanReadout::CanReadout(Scheduler& scheduler, const CardParts& parts) : scheduler_(scheduler), parts_(parts) {}

CanReadout::~CanReadout()
{
    scheduler_.cancel(event_);
}

void CanReadout::stored(uint32_t controller, uint32_t object)
{
    // An object waiting for its readout is read once, with the last frame it stored.
    const bool waiting = std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) {
        return p.controller == controller && p.object == object;
    });
    if (!waiting)
        pending_.push_back({controller, object});
    schedule();
}

void CanReadout::forget(uint32_t canMask)
{
    std::erase_if(pending_, [&](const Pending& p) { return p.controller < 32 && (canMask & (1u << p.controller)); });
    if (pending_.empty()) {
        scheduler_.cancel(event_);
        event_ = 0;
    }
}

void CanReadout::reset()
{
    pending_.clear();
    scheduler_.cancel(event_);
    event_ = 0;
}

void CanReadout::schedule()
{
    if (event_ != 0 || pending_.empty())
        return;
    // event_ must be 0 before schedule() runs again, or its guard would end the chain. Two objects
    // stored at 0 ns are read at 5,000 and 10,000 ns with the default time.
    event_ = scheduler_.after(readoutNs_, [this](uint64_t) {
        event_ = 0;
        readNext();
        schedule();
    });
}

void CanReadout::readNext()
{
    if (pending_.empty())
        return;
    const Pending next = pending_.front();
    pending_.pop_front();
    if (next.controller < parts_.can.size())
        parts_.can[next.controller]->readOut(next.object);
}

} // namespace sim
