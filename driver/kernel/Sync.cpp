/*
 * Implements events on a mutex and condition variable, an owner-checked lock, and handle lookup
 * through a replaceable resolver. An event wait on a virtual clock has the runtime run work and
 * test tryConsume; otherwise it blocks on the condition variable. Hence set notifies both the
 * condition variable and the runtime.
 */
#include "driver/kernel/Sync.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "driver/kernel/Runtime.h"

namespace tvk {
namespace {
std::atomic<UserEventResolver> gResolver{nullptr};
}

void Event::initialize(Type type, bool signalled)
{
    std::lock_guard lock(mutex_);
    type_ = type;
    signalled_ = signalled;
}

bool Event::set()
{
    bool was;
    {
        // Notify under the lock: a woken waiter may destroy the event as soon as it returns.
        std::lock_guard lock(mutex_);
        was = signalled_;
        signalled_ = true;
        cv_.notify_all();
    }
    // Runs after mutex_ is released, because pumpUntil's predicate takes it; no member is touched
    // from here on, as the event may be gone.
    if (Runtime* rt = Runtime::currentOrNull())
        rt->notifyProgress();
    return was;
}

bool Event::reset()
{
    std::lock_guard lock(mutex_);
    return std::exchange(signalled_, false);
}

bool Event::readState() const
{
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool Event::tryConsume()
{
    std::lock_guard lock(mutex_);
    if (!signalled_)
        return false;
    if (type_ == Type::Synchronization)
        signalled_ = false;
    return true;
}

Status Event::wait(std::optional<uint64_t> timeoutNs)
{
    Runtime* rt = Runtime::currentOrNull();
    if (rt && rt->onVirtualClock())
        return rt->pumpUntil([this] { return tryConsume(); }, timeoutNs) ? Status::Success : Status::Timeout;
    std::unique_lock lock(mutex_);
    auto ready = [this] { return signalled_; };
    if (timeoutNs) {
        if (!cv_.wait_for(lock, std::chrono::nanoseconds(*timeoutNs), ready))
            return Status::Timeout;
    } else {
        cv_.wait(lock, ready);
    }
    // Still under the lock, so when set wakes several waiters the first clears the flag and the
    // others find it false.
    if (type_ == Type::Synchronization)
        signalled_ = false;
    return Status::Success;
}

void SpinLock::acquire()
{
    if (heldByCurrentThread()) {
        std::fprintf(stderr, "tvk: spin lock taken twice on one thread\n");
        std::abort();
    }
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
}

void SpinLock::release()
{
    // Cleared before unlocking; afterwards it could erase the id of the next holder.
    owner_.store(std::thread::id{});
    mutex_.unlock();
}

Status referenceUserEvent(uint64_t handle, UserEventRef& out)
{
    // Emptied first so that a missing resolver leaves no stale reference with the caller.
    out.reset();
    UserEventResolver resolver = gResolver.load();
    if (!resolver)
        return Status::InvalidHandle;
    return resolver(handle, out);
}

void setUserEventResolver(UserEventResolver resolver)
{
    gResolver.store(resolver);
}

} // namespace tvk
