#pragma once

#include "cardapi/api/tvBase.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

class HandOverQueue;
class ReceiveQueue;

// Reads one open card's received packet lists while a measurement runs, in a thread of its own,
// and appends them to the hardware object's receive queue, from which the GUI thread converts
// them. A failing receive call is logged and ends the thread; the card stays open until the
// measurement stops.
//
// The thread is a std::thread joined by stopReceive: its start and end are then visible to the
// ThreadSanitizer, which does not see the hand-shakes inside QThread. For the same reason its
// signals are emitted in the GUI thread (this object's): the reader hands each line and its end to
// this object's thread through a HandOverQueue, in the order it gives them, and the hand-over of
// each is shown to the sanitizer (HandOver.h). A queued signal's copy of its arguments is made
// inside Qt, after anything the emitting thread could show it.
class ReceiveThread : public QObject {
    Q_OBJECT
public:
    // The name of the reading thread, as the system lists it.
    static constexpr const char* kThreadName = "tvReceive";

    ReceiveThread(ReceiveQueue* queue, QObject* parent);
    // Stops and joins the thread.
    ~ReceiveThread() override;

    // Starts reading `handle`, which must stay open until stopReceive returns. A thread that
    // ended by itself is joined first.
    void startReceive(tvHandle handle);
    // Ends the thread after a last read of what the card holds by then, and waits for it without a
    // time limit; at once when it is not running. The card keeps receiving until it is closed.
    void stopReceive();
    // Between startReceive and the end of the reading, by a stop or a failed receive.
    bool isRunning() const { return running_; }
    // The queue the lists go to.
    ReceiveQueue* queue() const { return queue_; }

signals:
    void logMessage(QString source, QString message, int type = 1);
    // The receive call answered `result` and the reading ended: the card no longer answers.
    void receiveFailed(quint32 result);

private:
    void run();
    // In the reader: a line for logMessage, and, when `failed`, receiveFailed(`result`) after it.
    void postToGui(QString message, int type, bool failed = false, quint32 result = 0);

    ReceiveQueue* queue_;
    HandOverQueue* news_; // a child: the reader's lines reach this object's thread
    tvHandle handle_ = nullptr; // set before the thread starts, unchanged while it runs
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};
