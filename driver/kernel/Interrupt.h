#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "driver/kernel/Status.h"
#include "driver/kernel/Sync.h"

namespace tvk {

class Interrupt;
class InterruptLine;
using InterruptRoutine = bool (*)(Interrupt& irq, void* context);
Status connectInterrupt(Interrupt*& out, InterruptRoutine routine, void* context, InterruptLine& line);

// A level-sensitive interrupt line of one device slot on the bus. The device model drives it; an
// interrupt object connected to it is delivered while the line is asserted.
class InterruptLine {
public:
    void set(bool asserted);
    bool asserted() const { return asserted_.load(); }
    uint64_t generation() const { return generation_.load(); }

private:
    friend Status connectInterrupt(Interrupt*&, InterruptRoutine, void*, InterruptLine&);
    std::atomic<bool> asserted_{false};
    std::atomic<uint64_t> generation_{0}; // counts rising edges
    std::mutex mutex_;
    std::weak_ptr<Interrupt> connected_;
};

// A connected interrupt service routine. Its lock is taken by every delivery and by
// synchronize(), so a register write under synchronize() never interleaves with the routine.
class Interrupt : public std::enable_shared_from_this<Interrupt> {
public:
    Interrupt(InterruptRoutine routine, void* context, InterruptLine& line);

    // Runs f with the interrupt lock held, as a synchronised register write does. Calling it from
    // inside the routine or from inside another synchronize() is a driver bug: it aborts.
    template <class F>
    auto synchronize(F&& f)
    {
        SpinLockGuard guard(lock_);
        return std::forward<F>(f)();
    }
    bool lockHeldByCurrentThread() const { return lock_.heldByCurrentThread(); }

    // Runtime side: true when the line calls for a delivery now.
    bool wantsDelivery() const;
    // Runtime side: calls the routine under the lock; returns whether it ran.
    bool deliver();

    uint64_t claimed() const { return claimed_.load(); }
    uint64_t unclaimed() const { return unclaimed_.load(); }
    void disconnect();
    bool connected() const { return connected_.load(); }

private:
    InterruptRoutine routine_;
    void* context_;
    InterruptLine& line_;
    mutable SpinLock lock_;
    std::atomic<bool> connected_{true};
    std::atomic<uint64_t> claimed_{0}, unclaimed_{0};
    // After an unclaimed delivery, or a storm of claimed ones with the line never dropping, the
    // line is not delivered again until its next rising edge; a real system would hang instead.
    std::atomic<uint64_t> mutedGeneration_{UINT64_MAX};
    uint32_t streak_ = 0;
};

// Connects routine(context) to the line. At most one interrupt per line.
Status connectInterrupt(Interrupt*& out, InterruptRoutine routine, void* context, InterruptLine& line);
void disconnectInterrupt(Interrupt* irq);

} // namespace tvk
