#include "devicehost/SharedInterruptLine.h"

#include <algorithm>

namespace devicehost {

sim::pci::InterruptLine& SharedInterruptLine::addSource()
{
    std::lock_guard lock(mutex_);
    sources_.push_back(std::make_unique<Source>(*this));
    return *sources_.back();
}

void SharedInterruptLine::set(Source* source, bool asserted)
{
    // The kernel delivers interrupts from its own loop, never from inside set(), so the line can be
    // driven under the lock; that keeps concurrent changes in order.
    std::lock_guard lock(mutex_);
    const bool rising = asserted && !source->level;
    source->level = asserted;
    const bool any = std::any_of(sources_.begin(), sources_.end(), [](const auto& s) { return s->level; });
    // A source that asserts while another holds the line is a new request all the same: on the
    // bus every routine of the line runs again while it stays asserted, so a line that the kernel
    // muted after an unclaimed interrupt must not hide it.
    if (rising && line_.asserted())
        line_.set(false);
    line_.set(any);
}

} // namespace devicehost
