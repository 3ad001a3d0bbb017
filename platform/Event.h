#pragma once

#include "platform/Timeout.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// A signalable event backed by an eventfd descriptor, so that it can be polled together with other
// descriptors and handed across the card API as a plain number.
// An auto-reset event releases one wait and then is clear again; a manual-reset event stays set
// until reset() and releases every wait meanwhile.
class Event {
public:
    enum class Reset { Auto, Manual };

    // A failed eventfd leaves the event invalid (isValid() false); set() and waits then fail.
    explicit Event(Reset reset = Reset::Auto, bool initiallySet = false);
    ~Event();
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool isValid() const { return fd_ >= 0; }
    Reset resetMode() const { return reset_; }
    // The eventfd itself; stays owned by this object.
    int descriptor() const { return fd_; }

    bool set();
    bool reset();
    // true when the event was set within the time limit (and, for auto reset, consumed by this wait).
    bool wait(Timeout timeout = Timeout::infinite());

private:
    int fd_ = -1;
    Reset reset_ = Reset::Auto;
};

// Signals an event given only by its descriptor (an eventfd made by an Event elsewhere).
bool signalEventDescriptor(int fd);

// Result of waiting on several events: the index of the event that released the wait (the lowest
// index when several are set), Timeout, or Failed on an invalid event or a failed poll.
struct WaitResult {
    enum class Status { Signalled, Timeout, Failed };
    Status status = Status::Failed;
    size_t index = 0;

    bool signalled() const { return status == Status::Signalled; }
};

// Waits until any of the events is set. An auto-reset event that releases the wait is consumed.
WaitResult waitAny(std::span<Event* const> events, Timeout timeout = Timeout::infinite());

} // namespace platform
