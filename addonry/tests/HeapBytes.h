#pragma once

// What a piece of code leaves held on the heap, in bytes as glibc's allocator holds them: each
// block in a chunk of the bytes asked for and 8 more, rounded up to 16 and never less than 32
// (mallinfo2's uordblks and hblkhd). The programs run on glibc's allocator; a sanitized test
// runs on the sanitizer's, whose malloc and free hooks then count each block of the calling
// thread as glibc would hold it, so the figures are the same in every build. The tests hold the
// weights of checkXmlBounds against Qt's document with it (documentBytes).

#include <QDomDocument>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TV_HEAP_BYTES_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TV_HEAP_BYTES_HOOKS 1
#endif
#endif

#ifdef TV_HEAP_BYTES_HOOKS
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace heap_bytes {

// glibc's chunk of a block of `size` bytes on a 64-bit system.
inline qint64 chunk(size_t size)
{
    const qint64 bytes = (qint64(size) + 8 + 15) & ~qint64(15);
    return bytes < 32 ? 32 : bytes;
}

#ifdef TV_HEAP_BYTES_HOOKS
struct Count {
    // Read by the hooks of every thread that allocates, also while a count is being set up.
    std::atomic<bool> on{false};
    std::atomic<bool> anyThread{false};
    std::atomic<pthread_t> thread{};
    std::atomic<qint64> held{0};
};

inline Count& count()
{
    static Count instance;
    return instance;
}

inline bool counts(const Count& c)
{
    return c.on.load(std::memory_order_acquire)
        && (c.anyThread.load(std::memory_order_relaxed)
            || pthread_equal(pthread_self(), c.thread.load(std::memory_order_relaxed)));
}

inline void onMalloc(const volatile void*, size_t size)
{
    Count& c = count();
    if (counts(c))
        c.held += chunk(size);
}

inline void onFree(const volatile void* block)
{
    Count& c = count();
    if (block && counts(c))
        c.held -= chunk(__sanitizer_get_allocated_size(block));
}

// The hooks, installed once in the program: each installation adds a pair.
inline bool installed()
{
    static const bool done = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    return done;
}
#endif

} // namespace heap_bytes

// The bytes `run` leaves held on the heap, those it frees again taken off; -1 when they cannot be
// counted. A sanitized test counts the calling thread's blocks only, unless `anyThread`: then
// those of every thread while `run` runs; glibc's own figures are always every thread's.
template <typename Run>
qint64 heapBytesHeld(Run&& run, bool anyThread = false)
{
#ifdef TV_HEAP_BYTES_HOOKS
    if (!heap_bytes::installed())
        return -1;
    heap_bytes::Count& c = heap_bytes::count();
    c.thread.store(pthread_self(), std::memory_order_relaxed);
    c.anyThread.store(anyThread, std::memory_order_relaxed);
    c.held = 0;
    c.on.store(true, std::memory_order_release);
    run();
    c.on.store(false, std::memory_order_release);
    return c.held.load();
#else
    const auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return qint64(info.uordblks + info.hblkhd);
    };
    const qint64 before = inUse();
    run();
    return inUse() - before;
#endif
}

// What Qt's document of `text` holds on the heap, its own few kilobytes included.
inline qint64 documentBytes(const QString& text)
{
    QDomDocument document;
    bool read = false;
    const qint64 bytes = heapBytesHeld([&] { read = document.setContent(text); });
    EXPECT_TRUE(read) << text.left(200).toStdString();
    EXPECT_GT(bytes, 0) << "the heap is counted";
    return bytes;
}
