#pragma once

#include "cardapi/api/tvBase.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// The hand-off of received packet lists from a card's receive thread to the GUI thread. The
// thread appends each list and, when the GUI side was idle, asks it once to drain; the GUI side
// takes everything queued in one step and gives the room back as it frees the lists. The queue
// is bounded in packets: a GUI that falls behind pauses reading, and the card's own receive ring
// absorbs the burst meanwhile. Its mutex is the only lock of the card plug-in.
//
// Each packet queued costs the GUI thread a delivery to every trace of the card, so the hardware
// object bounds the queue to what its receivers take: the GUI's work behind the reader, and so
// what a stop still hands over and how far the views lag, stays below some 170 million deliveries
// (one to two seconds of the GUI thread, as traces keep the card's shared runs) however many
// traces there are.
class ReceiveQueue {
public:
    // One second of a card's worst case.
    static constexpr qsizetype kCapacity = 262'144;
    // The deliveries to receivers the queue may hold: kCapacity for up to 640 of them.
    static constexpr qsizetype kDeliveries = 640 * kCapacity;
    // The capacity for `receivers` receivers of each packet.
    static constexpr qsizetype capacityFor(qsizetype receivers)
    {
        return receivers <= 640 ? kCapacity : kDeliveries / receivers;
    }

    struct List {
        tvPacket* head = nullptr;
        qsizetype packets = 0;
    };

    explicit ReceiveQueue(qsizetype capacity = kCapacity);
    ~ReceiveQueue();
    ReceiveQueue(const ReceiveQueue&) = delete;
    ReceiveQueue& operator=(const ReceiveQueue&) = delete;

    // Called in the receive thread when a list arrives while the GUI side is idle. Returns once a
    // request in flight has ended, so that the owner of the one replaced (an empty one when it
    // goes) may go then; the reader may push on meanwhile.
    void setDrainRequest(std::function<void()> request);

    // --- receive thread
    // Whether `packets` more fit now. An empty queue takes a list of any size, so one list larger
    // than the capacity cannot block the reader for ever.
    bool hasRoom(qsizetype packets) const;
    // Waits until `packets` more fit or `stop` is set.
    void waitForRoom(qsizetype packets, const std::atomic<bool>& stop);
    // False, and nothing queued, when there was no memory to queue the list: the caller frees it.
    [[nodiscard]] bool push(List list);
    // Ends a waitForRoom early: the caller has just set the stop flag.
    void wake();

    // --- GUI thread
    // Appends every queued list to `out`, oldest first. False when there was none: the GUI side
    // counts as idle then, and the next push asks for a drain again.
    bool takeAll(std::vector<List>& out);
    // The same, but the GUI side stays busy when there was none: it comes back by itself (on a
    // timer), and pushes meanwhile ask for nothing.
    bool takeQueued(std::vector<List>& out);
    // The GUI side goes idle, so that the next push asks for a drain; false (and still busy) when
    // a list came since the last take.
    bool goIdle();
    // `packets` of taken lists were freed: their room goes back to the reader.
    void release(qsizetype packets);

    // Packets queued or taken and not yet released; the most there were at once.
    qsizetype queuedPackets() const;
    qsizetype peakPackets() const;
    qsizetype capacity() const;
    // While the reader is stopped.
    void setCapacity(qsizetype capacity);

    // --- seam for tests: called in the waiting thread, under the queue's lock, as it begins to
    // wait: the reader for room (it pauses reading), setDrainRequest for a request in flight.
    enum class Wait { ForRoom, ForRequest };
    void setWaitHook(std::function<void(Wait)> hook);

private:
    bool fits(qsizetype packets) const { return queued_ == 0 || queued_ + packets <= capacity_; }

    qsizetype capacity_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::vector<List> lists_;
    qsizetype queued_ = 0;
    qsizetype peak_ = 0;
    bool drainRequested_ = false;
    std::function<void()> drainRequest_;
    int requestsInFlight_ = 0; // drain requests called and not yet returned
    std::condition_variable requestEnded_;
    std::function<void(Wait)> waitHook_;
};
