#pragma once

// What a thread of the plug-in (a card's reader, its status check) hands to the GUI thread through
// Qt's event queue, shown to the ThreadSanitizer. The system's Qt is not built with the sanitizer,
// so it cannot see the lock that guards the queue: an event made in one thread and taken in
// another reads as a race. The thread that posts releases the event once it is made (before the
// post), the thread that takes it acquires it before it reads anything of it, which is the order
// the queue's lock gives them. Nothing in other builds. A queued signal or a queued
// QMetaObject::invokeMethod cannot be shown so: Qt makes its event inside the call, after anything
// the caller could release.

#if defined(__SANITIZE_THREAD__)
#define TV_HAND_OVER_ANNOTATED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TV_HAND_OVER_ANNOTATED 1
#endif
#endif

#ifdef TV_HAND_OVER_ANNOTATED
#include <sanitizer/tsan_interface.h>
#endif

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

// In the posting thread, after the event (and all it carries) is made and before it is posted.
inline void HandOverRelease([[maybe_unused]] const void* event)
{
#ifdef TV_HAND_OVER_ANNOTATED
    __tsan_release(const_cast<void*>(event));
#endif
}

// In the thread that takes the event, before anything of it is read.
inline void HandOverAcquire([[maybe_unused]] const void* event)
{
#ifdef TV_HAND_OVER_ANNOTATED
    __tsan_acquire(const_cast<void*>(event));
#endif
}

// Tasks made in other threads, run in this object's thread in the order they were posted, each
// handed over as an event the posting thread makes itself. A thread that posts has ended (been
// joined) before the object goes: the tasks still waiting then go with it unrun.
class HandOverQueue : public QObject {
public:
    explicit HandOverQueue(QObject* parent) : QObject(parent)
    {
        EventType(); // registered here, in the object's thread, not first in a posting thread
    }

    // Any thread.
    void post(std::function<void()> task)
    {
        auto* event = new Task(std::move(task));
        HandOverRelease(event);
        QCoreApplication::postEvent(this, event);
    }

protected:
    bool event(QEvent* event) override
    {
        HandOverAcquire(event); // before the type is read
        if (event->type() != EventType())
            return QObject::event(event);
        static_cast<Task*>(event)->task();
        return true;
    }

private:
    struct Task : QEvent {
        explicit Task(std::function<void()> task) : QEvent(EventType()), task(std::move(task)) {}
        std::function<void()> task;
    };
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
};
