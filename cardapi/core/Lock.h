#pragma once

#include "platform/RecursiveLock.h"

namespace tvThreading {

// The library's re-entrant lock: the holding thread may take it again and releases it as often as
// it took it (the card table and the cards' calls rely on this).
class Lock {
public:
    using Section = platform::RecursiveLock;

    Lock() = default;
    virtual ~Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Enter() { section_.lock(); }
    void Leave() { section_.unlock(); }
    // What a ScopedLock holds on to.
    Section* GetSection() { return &section_; }

private:
    Section section_;
};

// Holds a lock for the life of a named guard object: taken at construction, released at
// destruction. A temporary guard would release at once, hence [[nodiscard]].
class ScopedLock {
public:
    [[nodiscard]] explicit ScopedLock(Lock::Section* section) : section_(section) { section_->lock(); }
    [[nodiscard]] explicit ScopedLock(Lock& lock) : ScopedLock(lock.GetSection()) {}
    ~ScopedLock() { section_->unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lock::Section* section_;
};

} // namespace tvThreading
