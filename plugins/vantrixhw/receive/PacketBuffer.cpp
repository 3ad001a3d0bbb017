#include "plugins/vantrixhw/receive/PacketBuffer.h"

#include "interfaces/MantletIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "packet/TarvicPacket.h"
#include "interfaces/HandOver.h"
#include "plugins/vantrixhw/PluginFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaMethod>
#include <QTimerEvent>

#include <new>
#include <optional>
#include <utility>

namespace {

// A drain slice's time: short enough that the GUI stays responsive under full load.
constexpr qint64 kSliceNs = 5'000'000;

QEvent::Type DrainEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

PacketBuffer::PacketBuffer(ReceiveQueue* queue, QObject* parent) : QObject(parent), queue_(queue)
{
    DrainEvent(); // registered here, in the GUI thread, not first in the reader
    run_.reserve(kRun);
    queue_->setDrainRequest([this] { requestDrain(); });
}

PacketBuffer::~PacketBuffer()
{
    // Waits for a request the reader is still making. The reader has ended (the hardware object
    // joins it first), so no list comes after those freed here.
    queue_->setDrainRequest({});
    discardAll();
}

void PacketBuffer::emitThrough(RunReceiver receiver)
{
    receiver_ = std::move(receiver);
}

// In the reader's thread too.
void PacketBuffer::requestDrain()
{
    // One chain of slices at a time: the event on its way takes what is queued by then.
    if (drainPosted_.exchange(true))
        return;
    HandOverPost(this, new QEvent(DrainEvent()));
}

bool PacketBuffer::event(QEvent* event)
{
    // Before the type is read: a drain request was made in the reader's thread.
    HandOverAcquire(event);
    if (event->type() != DrainEvent())
        return QObject::event(event);
    drainPosted_ = false;
    if (!pace_.isActive() && !delivering_)
        pace_.start(paceMs_, this);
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

bool PacketBuffer::append(const tvPacket* node)
{
    // The run's room was taken after the last one went out; where there was no memory for it, the
    // record is dropped and counted, never an exception through the event loop.
    if (run_.size() == run_.capacity()) {
        try {
            run_.reserve(kRun);
        } catch (const std::bad_alloc&) {
            ++droppedForMemory_;
            return false;
        }
    }
    losses_.note(run_.emplace_back(node));
    return run_.size() == size_t(kRun);
}

void PacketBuffer::flush()
{
    if (run_.empty()) {
        freeSpent();
        return;
    }
    std::vector<TarvicPacket> records = std::exchange(run_, {});
    const qint64 count = qint64(records.size());
    std::optional<PacketRun> made;
    try {
        made.emplace(std::move(records));
        run_.reserve(kRun);
    } catch (const std::bad_alloc&) {
        // No memory for the run: its records reach no receiver, and the lists still go back,
        // which frees memory. (No room for the next run: append takes it again.)
        if (!made) {
            droppedForMemory_ += count;
            freeSpent();
            return;
        }
    }
    const PacketRun& run = *made;
    if (receiver_) {
        receiver_(run);
    } else {
        emit newPackets(run);
        if (isSignalConnected(QMetaMethod::fromSignal(&PacketBuffer::newPacket))) {
            for (const TarvicPacket& record : run) {
                TarvicPacket copy = record; // its receivers may change it; the run stays as it is
                emit newPacket(&copy);
            }
        }
    }
    freeSpent();
}

void PacketBuffer::freeSpent()
{
    for (const ReceiveQueue::List& list : spent_) {
        gMantlet->tvFreeMemory(tvMemoryBlock, list.head);
        freed_ += list.packets;
    }
    spent_.clear();
}

void PacketBuffer::sendFrame(tvPacket* packets)
{
    for (const tvPacket* element = packets; element != nullptr; element = element->next) {
        if (append(element))
            flush();
    }
    flush();
    gMantlet->tvFreeMemory(tvMemoryBlock, packets);
}

template <class Deadline>
bool PacketBuffer::emitCurrent(Deadline&& deadline)
{
    while (cursor_ != nullptr) {
        const tvPacket* node = cursor_;
        cursor_ = cursor_->next;
        if (append(node)) {
            flush();
            if (deadline())
                return cursor_ == nullptr;
        }
    }
    return true;
}

void PacketBuffer::finishCurrent()
{
    // A list goes back once the records made of it have been emitted.
    spent_.push_back(current_);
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
    // No record waits for the next slice.
    flush();
    queue_->release(freed_);
    freed_ = 0;
    draining_ = false;
    if (droppedForMemory_ > 0)
        emit droppedForMemory();
    if (delivering_ && !leftOver) {
        delivering_ = false;
        queue_->goIdle(); // the next measurement's first list asks for a drain again
        emit delivered();
    }
    return leftOver;
}

bool PacketBuffer::deliverQueued()
{
    if (delivering_)
        return true;
    if (current_.head == nullptr && queue_->queuedPackets() == 0)
        return false;
    delivering_ = true;
    pace_.stop(); // nothing comes any more: the slices chain by themselves
    requestDrain();
    return true;
}

qsizetype PacketBuffer::packetsLeft() const
{
    // The queue counts every list until it is freed, the one being converted with the records
    // already emitted of it; between slices no other list is taken and not yet freed.
    qsizetype emitted = 0;
    if (current_.head != nullptr) {
        qsizetype rest = 0;
        for (const tvPacket* node = cursor_; node != nullptr; node = node->next)
            ++rest;
        emitted = current_.packets - rest;
    }
    return queue_->queuedPackets() - freed_ - emitted;
}

void PacketBuffer::drainAll()
{
    drain(-1);
}

void PacketBuffer::discardAll()
{
    run_.clear();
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
    freeSpent();
    queue_->release(freed_);
    freed_ = 0;
    delivering_ = false;
}
