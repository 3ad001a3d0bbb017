#pragma once

#include "platform/Expected.h"

#include <memory>
#include <string_view>

namespace platform {

// A mutex shared by name between the processes of one user. It is a lock file in the runtime
// folder held with a record lock (fcntl), which belongs to the process: the system frees it when
// the holding process dies, and a child made by fork is another process that holds nothing of
// its parent's. Within a process every NamedMutex of one name shares one state: a thread that
// holds it may take it again, and other threads of the process wait as other processes do.
class NamedMutex {
public:
    // Opens the mutex of this name, creating its lock file (mode 0600) when missing; the error
    // when the name, the runtime folder or the lock file is unusable.
    static Expected<NamedMutex> open(std::string_view name);

    ~NamedMutex();
    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // false only for a mutex that was moved from.
    bool isValid() const { return state_ != nullptr; }

    // Waits without time limit; false only for a mutex moved from or a failing lock file.
    bool lock();
    // Takes the mutex only when no other thread or process holds it.
    bool tryLock();
    // Releases one take; false when the calling thread does not hold the mutex.
    bool unlock();

    struct State;

private:
    explicit NamedMutex(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

} // namespace platform
