#pragma once

#include "cardapi/api/tvBase.h"

#include <QString>
#include <QThread>

#include <atomic>

class ReceiveQueue;

// Reads one open card's received packet lists while a measurement runs and appends them to the
// hardware object's receive queue, from which the GUI thread converts them. A failing receive
// call is logged and ends the thread; the card stays open until the measurement stops.
class ReceiveThread : public QThread {
    Q_OBJECT
public:
    ReceiveThread(ReceiveQueue* queue, QObject* parent);
    // Stops and joins the thread.
    ~ReceiveThread() override;

    // Starts reading `handle`, which must stay open until stopReceive returns.
    void startReceive(tvHandle handle);
    // Ends the thread and waits for it without a time limit; at once when it is not running.
    void stopReceive();

signals:
    void logMessage(QString source, QString message, int type = 1);

protected:
    void run() override;

private:
    ReceiveQueue* queue_;
    tvHandle handle_ = nullptr; // set before the thread starts, unchanged while it runs
    std::atomic<bool> stopRequested_{false};
};
