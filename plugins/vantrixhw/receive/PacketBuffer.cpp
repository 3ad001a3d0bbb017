#include "plugins/vantrixhw/receive/PacketBuffer.h"

#include "interfaces/MantletIF.h"
#include "packet/TarvicPacket.h"
#include "plugins/vantrixhw/PluginFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

namespace {

// A drain slice's time: short enough that the GUI stays responsive under full load.
constexpr qint64 kSliceNs = 5'000'000;
// How many elements are converted between two looks at the clock.
constexpr unsigned kElementsPerClockRead = 64;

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
    queue_->setDrainRequest({});
    discardAll();
}

void PacketBuffer::requestDrain()
{
    QCoreApplication::postEvent(this, new QEvent(DrainEvent()));
}

bool PacketBuffer::event(QEvent* event)
{
    if (event->type() != DrainEvent())
        return QObject::event(event);
    if (drain(kSliceNs))
        requestDrain();
    return true;
}

void PacketBuffer::sendFrame(tvPacket* packets)
{
    for (const tvPacket* element = packets; element != nullptr; element = element->next) {
        TarvicPacket record(element);
        emit newPacket(record.pointer());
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
        emit newPacket(record.pointer());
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
    for (;;) {
        if (current_.head == nullptr) {
            if (next_ == taken_.size()) {
                taken_.clear();
                next_ = 0;
                if (!queue_->takeAll(taken_))
                    break;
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
    } while (queue_->takeAll(taken_));
    cursor_ = nullptr;
    queue_->release(freed_);
    freed_ = 0;
}
