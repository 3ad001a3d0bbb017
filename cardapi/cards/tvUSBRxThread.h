#pragma once

#include "cardapi/cards/ReceiveRing.h"
#include "cardapi/core/Error.h"
#include "protocol/D2xx.h"

#include "platform/Event.h"
#include "platform/Thread.h"

#include <atomic>

namespace tvb {

// The receive thread of a USB card: moves what the card's data channel ("B") received into the
// card's receive ring, round by round, from which the card decodes packets. Started by the card's
// Init, stopped by its Close. When a round fails (event, notification, queue status or read) the
// thread ends and signals the card's receive-thread error event.
//
// A round waits at most 10 ms for data, so stopping (a request and a join) ends within one round;
// the thread is never suspended or killed.
class tvUSBRxThread {
public:
    tvUSBRxThread() = default;
    ~tvUSBRxThread(); // stops the thread
    tvUSBRxThread(const tvUSBRxThread&) = delete;
    tvUSBRxThread& operator=(const tvUSBRxThread&) = delete;

    // 0; 102 for a null handle or ring, or a ring without bytes; 110 when a thread is held (running,
    // or ended by an error and not yet stopped); 99 no stop event; 107 no thread.
    tvErrorValue startThread(tv::ftd::Handle handle, ReceiveRing* ring);
    // Ends the thread and releases it; 0 always.
    tvErrorValue stopThread();
    bool IsRunning() const { return thread_.isRunning(); }

    // The ring's overflow flag: set by the thread, cleared by the decoder once it consumed data.
    void SetOverflow(bool overflow);
    bool GetOverflow() const;

    // The event signalled when the thread ends with an error; null keeps the one set before.
    void SetErrorEvent(platform::Event* event);
    // How the last run ended: 0 while running or after a stop, else the error it ended with.
    tvErrorValue ExitCode() const { return exitCode_.load(std::memory_order_acquire); }

private:
    tvErrorValue rxLoop(platform::StopSignal& stop);

    platform::Thread thread_;
    tv::ftd::Handle handle_ = nullptr;
    ReceiveRing* ring_ = nullptr;
    platform::Event* errorEvent_ = nullptr;
    std::atomic<tvErrorValue> exitCode_{0};
};

} // namespace tvb
