#include "plugins/vantrixhw/receive/PacketBuffer.h"

#include "interfaces/MantletIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "packet/TarvicPacket.h"
#include "interfaces/HandOver.h"
#include "plugins/vantrixhw/PluginFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimerEvent>

namespace {

// A drain slice's time: short enough that the GUI stays responsive under full load.
constexpr qint64 kSliceNs = 5'000'000;
// How many elements are converted between two looks at the clock.
constexpr unsigned kElementsPerClockRead = 64;
// While lists keep coming, how often the queue is looked at: 4 ms of a card's worst case are some
// 1,200 packets, far below the queue's bound, and take the GUI thread a fraction of a millisecond.
constexpr int kPaceMs = 4;

QEvent::Type DrainEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

PacketBuffer::PacketBuffer(ReceiveQueue* queue, QObject* parent) : QObject(parent), queue_(queue)
{
    DrainEvent(); // registered here, in the GUI thread, not first in the reader
    queue_->setDrainRequest([this] { requestDrain(); });
}

PacketBuffer::~PacketBuffer()
{
    // Waits for a request the reader is still making. The reader has ended (the hardware object
    // joins it first), so no list comes after those freed here.
    queue_->setDrainRequest({});
    discardAll();
}

void PacketBuffer::emitThrough(iVantrixHardware::VantrixHardwareIF* hardware)
{
    hardware_ = hardware;
}

inline void PacketBuffer::emitPacket(TarvicPacket* record)
{
    if (hardware_ != nullptr)
        emit hardware_->newPacket(record);
    else
        emit newPacket(record);
}

// In the reader's thread.
void PacketBuffer::requestDrain()
{
    HandOverPost(this, new QEvent(DrainEvent()));
}

bool PacketBuffer::event(QEvent* event)
{
    // Before the type is read: a drain request was made in the reader's thread.
    HandOverAcquire(event);
    if (event->type() != DrainEvent())
        return QObject::event(event);
    if (!pace_.isActive())
        pace_.start(kPaceMs, this);
    if (drain(kSliceNs))
        requestDrain();
    return true;
}

void PacketBuffer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != pace_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    if (draining_)
        return;
    if (drain(kSliceNs))
        requestDrain(); // what is left goes on at once
    else if (!took_ && queue_->goIdle())
        pace_.stop(); // a quiet millisecond: the next list wakes the buffer again
}

void PacketBuffer::sendFrame(tvPacket* packets)
{
    for (const tvPacket* element = packets; element != nullptr; element = element->next) {
        TarvicPacket record(element);
        emitPacket(record.pointer());
    }
    gMantlet->tvFreeMemory(tvMemoryBlock, packets);
}

template <class Deadline>
bool PacketBuffer::emitCurrent(Deadline&& deadline)
{
    unsigned sinceClockRead = 0;
    while (cursor_ != nullptr) {
        TarvicPacket record(cursor_);
        cursor_ = cursor_->next;
        emitPacket(record.pointer());
        if (++sinceClockRead == kElementsPerClockRead) {
            sinceClockRead = 0;
            if (deadline())
                return cursor_ == nullptr;
        }
    }
    return true;
}

void PacketBuffer::finishCurrent()
{
    gMantlet->tvFreeMemory(tvMemoryBlock, current_.head);
    freed_ += current_.packets;
    current_ = {};
}

bool PacketBuffer::drain(qint64 budgetNs)
{
    if (draining_)
        return false; // the outer drain goes on once the receiver returns
    draining_ = true;
    QElapsedTimer clock;
    clock.start();
    const auto deadline = [&] { return budgetNs >= 0 && clock.nsecsElapsed() >= budgetNs; };
    bool leftOver = false;
    took_ = false;
    for (;;) {
        if (current_.head == nullptr) {
            if (next_ == taken_.size()) {
                taken_.clear();
                next_ = 0;
                if (!queue_->takeQueued(taken_))
                    break;
                took_ = true;
            }
            current_ = taken_[next_++];
            cursor_ = current_.head;
        }
        if (emitCurrent(deadline))
            finishCurrent();
        if (deadline()) {
            leftOver = true;
            break;
        }
    }
    queue_->release(freed_);
    freed_ = 0;
    draining_ = false;
    return leftOver;
}

void PacketBuffer::drainAll()
{
    drain(-1);
}

void PacketBuffer::discardAll()
{
    if (current_.head != nullptr)
        finishCurrent();
    do {
        for (; next_ < taken_.size(); ++next_) {
            current_ = taken_[next_];
            finishCurrent();
        }
        taken_.clear();
        next_ = 0;
    } while (queue_->takeQueued(taken_));
    cursor_ = nullptr;
    queue_->release(freed_);
    freed_ = 0;
}
