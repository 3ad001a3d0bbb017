#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A mutex shared by name between the processes of one user. It is a lock file in the runtime
// folder held with flock, so the system frees it when the holding process dies. Within a process
// every NamedMutex of one name shares one state: a thread that holds it may take it again, and
// other threads of the process wait as other processes do.
class NamedMutex {
public:
    // Opens the mutex of this name, creating its lock file (mode 0600) when missing. An invalid
    // object (isValid() false, error() says why) when the name or the runtime folder is unusable.
    explicit NamedMutex(std::string_view name);
    ~NamedMutex();
    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool isValid() const { return state_ != nullptr; }
    const std::string& error() const { return error_; }

    // Waits without time limit; false only for an invalid mutex or a failing lock file.
    bool lock();
    // Takes the mutex only when no other thread or process holds it.
    bool tryLock();
    // Releases one take; false when the calling thread does not hold the mutex.
    bool unlock();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::string error_;
};

} // namespace platform
