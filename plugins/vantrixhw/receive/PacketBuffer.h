#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/vantrixhw/receive/ReceiveQueue.h"

#include <QBasicTimer>
#include <QObject>

#include <vector>

class TarvicPacket;
namespace iVantrixHardware {
class VantrixHardwareIF;
}

// The GUI side of a card's receive path: turns every element of a received packet list into a
// TarvicPacket, emits it, and hands the list back to the card API. Lists come from the hardware
// object's receive queue, drained in slices of at most 5 ms that repost themselves, so the GUI
// serves its input between slices however much arrives. While lists keep coming the buffer looks
// for them every 4 ms instead of being woken for each: the readers hand over a list every few
// hundred microseconds, and a wake-up of the GUI thread for each costs more than its packets.
class PacketBuffer : public QObject {
    Q_OBJECT
public:
    PacketBuffer(ReceiveQueue* queue, QObject* parent);
    ~PacketBuffer() override;

    // Each record is then emitted as `hardware`'s newPacket instead of this object's: one signal
    // activation per packet rather than this signal relayed through the hardware object's.
    void emitThrough(iVantrixHardware::VantrixHardwareIF* hardware);

    // Converts everything queued now, without a time limit (the reader has been joined).
    void drainAll();
    // Frees everything queued without converting it (the hardware object is going).
    void discardAll();

public slots:
    // Emits one record per element in list order, then frees the list (also a null one).
    void sendFrame(tvPacket* packets);

signals:
    void newPacket(TarvicPacket* pData);

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Converts queued lists until none is left or `budgetNs` has passed (negative: no limit);
    // true when lists were left over.
    bool drain(qint64 budgetNs);
    // Emits the elements of the current list from the cursor on; stops early, between elements,
    // when `deadline` says so. True when the list is done.
    template <class Deadline>
    bool emitCurrent(Deadline&& deadline);
    void finishCurrent();
    void requestDrain();
    void emitPacket(TarvicPacket* record);

    ReceiveQueue* queue_;
    std::vector<ReceiveQueue::List> taken_; // taken from the queue, in order
    size_t next_ = 0;                       // the next list of taken_
    ReceiveQueue::List current_;            // the list being converted
    const tvPacket* cursor_ = nullptr;      // its next element
    qsizetype freed_ = 0;                   // packets freed and not yet released to the queue
    bool draining_ = false;                 // a receiver's nested event loop must not re-enter
    bool took_ = false;                     // the last drain took lists from the queue
    QBasicTimer pace_;                      // runs while lists keep coming
    iVantrixHardware::VantrixHardwareIF* hardware_ = nullptr;
};
