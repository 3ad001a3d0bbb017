#include "sim/pci/SharedInterruptLine.h"

#include <algorithm>

namespace sim::pci {

InterruptLine& SharedInterruptLine::addSource()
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
    source->level = asserted;
    line_.set(std::any_of(sources_.begin(), sources_.end(), [](const auto& s) { return s->level; }));
}

} // namespace sim::pci
