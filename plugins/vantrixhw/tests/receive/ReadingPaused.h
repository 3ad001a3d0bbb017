#pragma once

#include "plugins/vantrixhw/receive/ReceiveThread.h"

#include <QSemaphore>
#include <QString>

// Released in the reader's own thread each time it pauses reading because the queue is full, so
// a test waits for that moment without an event loop (which would drain the queue).
class ReadingPaused : public QSemaphore {
public:
    explicit ReadingPaused(ReceiveThread& reader)
    {
        QObject::connect(
            &reader, &ReceiveThread::logMessage, &reader,
            [this](QString, QString message, int) {
                if (message == "receive queue full: reading paused")
                    release();
            },
            Qt::DirectConnection);
    }
    bool wait(int timeoutMs = 10'000) { return tryAcquire(1, timeoutMs); }
};
