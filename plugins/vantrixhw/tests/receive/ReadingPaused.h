#pragma once

#include "plugins/vantrixhw/receive/ReceiveQueue.h"
#include "plugins/vantrixhw/receive/ReceiveThread.h"
#include "testsupport/TestTime.h"

#include <QSemaphore>

// Released in the reader's own thread each time it pauses reading because the queue is full, so
// a test waits for that moment without an event loop (which would drain the queue; the reader's
// warning reaches the GUI thread through its event loop too).
class ReadingPaused : public QSemaphore {
public:
    explicit ReadingPaused(ReceiveThread& reader) : queue_(*reader.queue())
    {
        queue_.setWaitHook([this](ReceiveQueue::Wait wait) {
            if (wait == ReceiveQueue::Wait::ForRoom)
                release();
        });
    }
    ~ReadingPaused() { queue_.setWaitHook({}); }
    bool wait() { return tryAcquire(1, tvtest::guardMs(std::chrono::seconds(30))); }

private:
    ReceiveQueue& queue_;
};
