#pragma once

// The thread of a card object that hands the card back to the card layer when the system takes
// the card away (a failed USB receive thread, a surprise removal, a stand-by), and the hand-shake
// between it and the card's close. Whichever moves the watch from waiting first decides: the watch
// hands the card back and the close leaves it to finish on its own, or the close tells it to end
// and waits for it. The card layer deletes a card it was handed back on a thread of its own, but
// a close on the watch's own thread (the card deleted there) lets the thread go instead of
// waiting for itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace tvb {

class CardWatch {
public:
    CardWatch() = default;
    CardWatch(const CardWatch&) = delete;
    CardWatch& operator=(const CardWatch&) = delete;

    // Starts the thread with `body`; false when the system gave no thread.
    template <class Body>
    bool Start(Body&& body)
    {
        State.store(kWaiting);
        try {
            Thread = std::thread(std::forward<Body>(body));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    bool Running() const { return Thread.joinable(); }
    std::thread::id Id() const { return Thread.get_id(); }

    // From the watch, on its event: true when it is to hand the card back; false when the close
    // got there first and ends it.
    bool HandBack()
    {
        uint8_t waiting = kWaiting;
        return State.compare_exchange_strong(waiting, kHandingBack);
    }

    // From the close: true when the watch still waited, and the caller now signals the event
    // that ends it; false when it hands the card back and finishes on its own.
    bool TellToEnd()
    {
        uint8_t waiting = kWaiting;
        return State.compare_exchange_strong(waiting, kEnded);
    }

    // From the close, after TellToEnd: waits for the thread, or lets it go when this is the
    // watch's own thread.
    void Join()
    {
        if (!Thread.joinable())
            return;
        if (Thread.get_id() == std::this_thread::get_id())
            Thread.detach();
        else
            Thread.join();
    }

    // A number for the thread in log lines.
    static uint32_t Number(std::thread::id id) { return uint32_t(std::hash<std::thread::id>{}(id)); }

private:
    static constexpr uint8_t kWaiting = 0, kHandingBack = 1, kEnded = 2;
    std::thread Thread;
    std::atomic<uint8_t> State{kWaiting};
};

} // namespace tvb
