#pragma once

// What a thread of a plug-in (a card's reader, its status check, the firmware writer) hands to the
// GUI thread through Qt's event queue, shown to the ThreadSanitizer. The system's Qt is not built
// with the sanitizer, so it cannot see the lock that guards the queue: an event made in one thread
// and taken in another reads as a race. The thread that posts releases the event once it is made
// (before the post), the thread that takes it acquires it before it reads anything of it (or
// deletes it unread), which is the order the queue's lock gives them. Nothing in other builds. A
// queued signal or a queued QMetaObject::invokeMethod cannot be shown so: Qt makes its event inside
// the call, after anything the caller could release.
//
// The list of posted events itself is Qt's: the post adds the event to it in the posting thread
// (moving entries when it goes before one of lower priority), and the receiving thread grows it
// when it posts to itself (a widget's repaint request), both behind that lock. The sanitizer sees
// those moves and reallocations only as the C library calls Qt makes, each a race with the other
// thread's, and no suppression can name them without naming every such call of the project too.
// So HandOverPost makes the post with the posting thread's memory accesses ignored: inside it run
// only Qt's own code and the C library's, on Qt's memory behind Qt's lock; the event and all it
// carries are made before it and released as above.

#if defined(__SANITIZE_THREAD__)
#define TV_HAND_OVER_ANNOTATED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TV_HAND_OVER_ANNOTATED 1
#endif
#endif

#ifdef TV_HAND_OVER_ANNOTATED
#include <sanitizer/tsan_interface.h>
// The sanitizer's runtime has them; the compiler's header of this system does not declare them.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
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

// Any thread: releases the event made here and posts it to `receiver`, Qt's list of posted events
// kept out of the sanitizer's sight as above.
inline void HandOverPost(QObject* receiver, QEvent* event)
{
    HandOverRelease(event);
#ifdef TV_HAND_OVER_ANNOTATED
    __tsan_ignore_thread_begin();
#endif
    QCoreApplication::postEvent(receiver, event);
#ifdef TV_HAND_OVER_ANNOTATED
    __tsan_ignore_thread_end();
#endif
}

// Tasks made in other threads, run in this object's thread in the order they were posted, each
// handed over as an event the posting thread makes itself. A thread that posts has ended (been
// joined) before the object goes: the tasks still waiting then go with it unrun, each acquired
// before it goes.
class HandOverQueue : public QObject {
public:
    explicit HandOverQueue(QObject* parent) : QObject(parent)
    {
        EventType(); // registered here, in the object's thread, not first in a posting thread
    }

    // Any thread.
    void post(std::function<void()> task)
    {
        HandOverPost(this, new Task(std::move(task)));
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
        // Taken unrun when the queue goes before its thread ran it.
        ~Task() override { HandOverAcquire(this); }
        std::function<void()> task;
    };
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
};
