/*
 * Turns the level of a line into calls of its service routine and quiets a line that stays
 * asserted without result. A change of level notifies the runtime, whose side checks
 * wantsDelivery() and calls deliver(). Muting is tied to the edge count, so a new rising edge
 * lifts it by itself.
 */
#include "driver/kernel/Interrupt.h"

#include "driver/kernel/Runtime.h"

namespace tvk {
namespace {
constexpr uint32_t kStormLimit = 10000;
}

void InterruptLine::set(bool asserted)
{
    const bool was = asserted_.exchange(asserted);
    if (asserted && !was)
        generation_.fetch_add(1);
    if (asserted != was)
        if (Runtime* rt = Runtime::currentOrNull())
            rt->interruptLineChanged();
}

Interrupt::Interrupt(InterruptRoutine routine, void* context, InterruptLine& line)
    : routine_(routine), context_(context), line_(line)
{
}

bool Interrupt::wantsDelivery() const
{
    // If edge 5 was muted, delivery stays off while generation() is 5 and resumes at 6.
    return connected_.load() && line_.asserted() && mutedGeneration_.load() != line_.generation();
}

bool Interrupt::deliver()
{
    SpinLockGuard guard(lock_);
    if (!wantsDelivery())
        return false;
    // Read before the routine runs: an edge that arrives during the call gets a newer number and
    // is not muted with this one.
    const uint64_t generation = line_.generation();
    const bool mine = routine_(*this, context_);
    if (!mine) {
        unclaimed_.fetch_add(1);
        mutedGeneration_ = generation;
        streak_ = 0;
        return true;
    }
    claimed_.fetch_add(1);
    if (line_.asserted() && line_.generation() == generation) {
        if (++streak_ >= kStormLimit) {
            debugPrint("tvk: interrupt storm, line muted until its next edge\n");
            mutedGeneration_ = generation;
            streak_ = 0;
        }
    } else {
        streak_ = 0;
    }
    return true;
}

void Interrupt::disconnect()
{
    SpinLockGuard guard(lock_);
    connected_ = false;
}

Status connectInterrupt(Interrupt*& out, InterruptRoutine routine, void* context, InterruptLine& line)
{
    out = nullptr;
    std::lock_guard lock(line.mutex_);
    if (auto existing = line.connected_.lock(); existing && existing->connected())
        return Status::InsufficientResources;
    auto irq = std::make_shared<Interrupt>(routine, context, line);
    line.connected_ = irq;
    Runtime::current().attachInterrupt(*irq);
    out = irq.get();
    // The line may already be asserted, in which case no edge would announce it.
    Runtime::current().interruptLineChanged();
    return Status::Success;
}

void disconnectInterrupt(Interrupt* irq)
{
    if (!irq)
        return;
    // Takes the interrupt lock, so a routine running on another thread has returned before the
    // interrupt is detached.
    irq->disconnect();
    Runtime::current().detachInterrupt(*irq);
}

} // namespace tvk
