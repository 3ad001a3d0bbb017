#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "driver/kernel/Status.h"

namespace tvk {

// A kernel event. Notification events stay signalled until reset; synchronization events release
// one waiter and reset themselves. In pump mode a wait runs queued work and, with a time-out,
// advances the virtual clock instead of blocking.
class Event {
public:
    enum class Type { Notification, Synchronization };

    explicit Event(Type type = Type::Notification, bool signalled = false) { initialize(type, signalled); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void initialize(Type type, bool signalled);
    // Returns the previous state.
    bool set();
    bool reset();
    bool readState() const;
    // Status::Success when signalled, Status::Timeout when the time-out (ns) passed first.
    Status wait(std::optional<uint64_t> timeoutNs = std::nullopt);

private:
    bool tryConsume();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Type type_ = Type::Notification;
    bool signalled_ = false;
};

// A spin lock stand-in. Taking it twice on one thread would hang a real system; here it aborts.
class SpinLock {
public:
    void acquire();
    void release();
    bool heldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& l) : lock_(l) { lock_.acquire(); }
    ~SpinLockGuard() { lock_.release(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& lock_;
};

// Device extensions are zeroed plain memory; these construct the objects in place there.
inline void initializeEvent(Event& ev, Event::Type type, bool signalled)
{
    new (&ev) Event(type, signalled);
}
inline void initializeSpinLock(SpinLock& lock)
{
    new (&lock) SpinLock();
}

// Interlocked operations on plain fields of a device extension (whose layout stays plain data).
inline int32_t interlockedIncrement(int32_t& v)
{
    return std::atomic_ref<int32_t>(v).fetch_add(1) + 1;
}
inline int32_t interlockedDecrement(int32_t& v)
{
    return std::atomic_ref<int32_t>(v).fetch_sub(1) - 1;
}
inline uint32_t interlockedExchange(uint32_t& v, uint32_t n)
{
    return std::atomic_ref<uint32_t>(v).exchange(n);
}
inline int32_t interlockedExchange(int32_t& v, int32_t n)
{
    return std::atomic_ref<int32_t>(v).exchange(n);
}
inline int32_t interlockedCompareExchange(int32_t& v, int32_t exchange, int32_t comparand)
{
    std::atomic_ref<int32_t>(v).compare_exchange_strong(comparand, exchange);
    return comparand;
}
template <class T>
T* interlockedExchangePointer(T*& p, T* n)
{
    return std::atomic_ref<T*>(p).exchange(n);
}

// An event of a user program that the driver keeps a reference to and signals (the card API's
// events). The host supplies the resolver that turns a handle value into one.
class UserEvent {
public:
    virtual ~UserEvent() = default;
    virtual void signal() = 0;
};
using UserEventRef = std::shared_ptr<UserEvent>;
using UserEventResolver = Status (*)(uint64_t handle, UserEventRef& out);

// Resolves a handle the caller passed in a request; Status::InvalidHandle when no resolver is set
// or the handle is unknown.
Status referenceUserEvent(uint64_t handle, UserEventRef& out);
void setUserEventResolver(UserEventResolver resolver);

} // namespace tvk
