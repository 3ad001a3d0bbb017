/*
 * Injected failures and scripted values are used up as accesses arrive, while the log only grows
 * when enabled.
 */
#include "sim/card/FaultInjector.h"

namespace sim {

bool FaultInjector::countAccess()
{
    ++accesses_;
    if (failAt_ != 0 && accesses_ == failAt_) {
        // Disarmed on the hit: after 5 accesses, failAccessAt(2) stores 7, and only the seventh
        // fails.
        failAt_ = 0;
        return false;
    }
    return true;
}

std::optional<uint32_t> FaultInjector::takeScriptedRead(Space space, uint32_t offset)
{
    const auto script = scripted_.find({space, offset});
    // A used-up script stays in the map as an empty list.
    if (script == scripted_.end() || script->second.empty())
        return std::nullopt;
    const uint32_t value = script->second.front();
    script->second.erase(script->second.begin());
    return value;
}

void FaultInjector::logAccess(Space space, uint32_t offset, uint32_t value, bool write, uint64_t timeNs)
{
    if (logAccesses_)
        accessLog_.push_back(RegisterAccess{space, offset, value, write, timeNs});
}

void FaultInjector::scriptReads(Space space, uint32_t offset, std::vector<uint32_t> values)
{
    // Replaces any values left; 0x102 is filed under 0x100, the offset takeScriptedRead must be
    // given.
    scripted_[{space, offset & ~3u}] = std::move(values);
}

} // namespace sim
