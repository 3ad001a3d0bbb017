#pragma once

// What the reader hands to the GUI thread through Qt's event queue, shown to the ThreadSanitizer.
// The system's Qt is not built with the sanitizer, so it cannot see the lock that guards the
// queue: an event made in one thread and taken in another reads as a race. The thread that posts
// releases the event once it is made (before the post), the thread that takes it acquires it
// before it reads anything of it, which is the order the queue's lock gives them. Nothing in other
// builds.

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
