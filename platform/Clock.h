#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Time source in nanoseconds. Programs use the monotonic clock; tests hand a VirtualClock to the
// simulated hardware and the kernel stand-in so that time moves only when the test says so.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowNs() const = 0;
};

// The monotonic system clock (CLOCK_MONOTONIC).
Clock& systemClock();

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint64_t startNs = 0) : now_(startNs) {}
    uint64_t nowNs() const override { return now_.load(std::memory_order_acquire); }
    void advance(uint64_t ns) { now_.fetch_add(ns, std::memory_order_acq_rel); }
    // Moves the clock forward to t; never backwards.
    void advanceTo(uint64_t t)
    {
        uint64_t cur = now_.load(std::memory_order_acquire);
        while (cur < t && !now_.compare_exchange_weak(cur, t, std::memory_order_acq_rel)) {
        }
    }

private:
    std::atomic<uint64_t> now_;
};

} // namespace platform
