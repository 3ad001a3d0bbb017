#pragma once

#include "platform/Event.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

// What a worker thread checks to know it should end. Besides the flag it offers a manual-reset
// event, so a thread that waits on its own events can wait on the stop request at the same time.
class StopSignal {
public:
    bool stopRequested() const { return requested_.load(std::memory_order_acquire); }
    Event& event() { return event_; }

    void request()
    {
        requested_.store(true, std::memory_order_release);
        event_.set();
    }

private:
    std::atomic<bool> requested_{false};
    Event event_{Event::Reset::Manual};
};

// A thread that ends only by its own choice: stop() asks it to end and join() waits for it. There is
// no way to kill it, so the body must look at its StopSignal in every wait.
class Thread {
public:
    using Body = std::function<void(StopSignal&)>;

    Thread() = default;
    ~Thread(); // asks the thread to stop and joins it
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // false when a thread is already running or could not be started.
    bool start(Body body);
    void requestStop();
    void join();
    // requestStop() then join().
    void stop();

    bool isRunning() const { return thread_.joinable(); }
    bool isCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    std::thread thread_;
    std::shared_ptr<StopSignal> signal_;
};

} // namespace platform
