#pragma once

#include "cardapi/api/tvBase.h"
#include "packet/PacketRun.h"
#include "packet/TarvicPacket.h"
#include "plugins/vantrixhw/receive/LossTally.h"
#include "plugins/vantrixhw/receive/ReceiveQueue.h"

#include <QBasicTimer>
#include <QObject>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

// The GUI side of a card's receive path: turns every element of a received packet list into a
// TarvicPacket, emits it, and hands the list back to the card API. Lists come from the hardware
// object's receive queue, drained in slices of at most 5 ms that repost themselves, so the GUI
// serves its input between slices however much arrives. While lists keep coming the buffer looks
// for them every 4 ms instead of being woken for each: the readers hand over a list every few
// hundred microseconds, and a wake-up of the GUI thread for each costs more than its packets.
//
// Records go out in runs of up to kRun, converted one after another into a run that every
// receiver shares (PacketRun): each receiver is called once a run, not once a record, and may keep
// the run rather than copy its records; with many traces on a card the calls and the copies were
// most of the GUI thread's work. newPacket is emitted for each record of a run (a copy of it, which
// its receivers may change) only when something is connected to it. The more receivers a card has,
// the longer the buffer waits between looks at the queue (setPace), so that runs grow with them.
//
// After the stop the reader has been joined, but what it queued may take the GUI thread long with
// many traces: deliverQueued() hands it over in the same slices, and delivered() follows the last
// record, so that the window answers meanwhile.
class PacketBuffer : public QObject {
    Q_OBJECT
public:
    // 77 KiB: a run's block comes from the heap and goes back to it.
    static constexpr int kRun = 256;
    // While lists keep coming, how often the queue is looked at by default.
    static constexpr int kPaceMs = 4;
    // Called with each run in place of this object's own signals.
    using RunReceiver = std::function<void(const PacketRun& run)>;

    PacketBuffer(ReceiveQueue* queue, QObject* parent);
    ~PacketBuffer() override;

    void emitThrough(RunReceiver receiver);
    // The records the card lost on the way, as its overflow records among those emitted tell.
    LossTally& losses() { return losses_; }
    // Records dropped because there was no memory for their run (no receiver got them; the lists
    // still went back), since the last take.
    qint64 takeDroppedForMemory() { return std::exchange(droppedForMemory_, 0); }
    // How often the queue is looked at while lists keep coming; from the next look on.
    void setPace(int ms) { paceMs_ = ms; }
    int pace() const { return paceMs_; }

    // The reader has been joined: what it queued goes on in slices; delivered() once the last
    // record has been emitted. False, with nothing to come, when nothing was queued.
    bool deliverQueued();
    // Between deliverQueued() and delivered().
    bool delivering() const { return delivering_; }
    // The records queued that have not been emitted yet: what a stop still hands over.
    qsizetype packetsLeft() const;
    // Converts everything queued now, without a time limit (the reader has been joined); ends a
    // delivery under way.
    void drainAll();
    // Frees everything queued without converting it (the hardware object is going).
    void discardAll();

public slots:
    // Emits one record per element in list order, then frees the list (also a null one).
    void sendFrame(tvPacket* packets);

signals:
    void newPacket(TarvicPacket* pData);
    void newPackets(const PacketRun& run);
    void delivered();
    // Records were dropped for lack of memory (takeDroppedForMemory); at most once a drain.
    void droppedForMemory();

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Converts queued lists until none is left or `budgetNs` has passed (negative: no limit);
    // true when lists were left over.
    bool drain(qint64 budgetNs);
    // Emits the elements of the current list from the cursor on; stops early, after a run, when
    // `deadline` says so. True when the list is done.
    template <class Deadline>
    bool emitCurrent(Deadline&& deadline);
    void finishCurrent();
    void requestDrain();
    // Adds `node`'s record to the run; true when the run is full.
    bool append(const tvPacket* node);
    // Emits the records of the run, if any, then frees the lists they were made of.
    void flush();
    void freeSpent();

    ReceiveQueue* queue_;
    std::vector<ReceiveQueue::List> taken_; // taken from the queue, in order
    size_t next_ = 0;                       // the next list of taken_
    ReceiveQueue::List current_;            // the list being converted
    std::vector<ReceiveQueue::List> spent_; // converted, freed once their records are out
    const tvPacket* cursor_ = nullptr;      // its next element
    qsizetype freed_ = 0;                   // packets freed and not yet released to the queue
    bool draining_ = false;                 // a receiver's nested event loop must not re-enter
    bool took_ = false;                     // the last drain took lists from the queue
    bool delivering_ = false;               // after the stop, until the last record is out
    std::atomic<bool> drainPosted_{false};  // a drain event is on its way: one chain of slices
    QBasicTimer pace_;                      // runs while lists keep coming
    RunReceiver receiver_;
    LossTally losses_;
    qint64 droppedForMemory_ = 0;
    int paceMs_ = kPaceMs;
    // The run being filled: records made in place, from zeroed bytes, as one on the stack is.
    std::vector<TarvicPacket> run_;
};
