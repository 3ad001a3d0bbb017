// Linked into every test program of the ThreadSanitizer build (tv_add_gtest): Qt GUI paints in the
// thread that asks for the painting instead of splitting it over Qt's global thread pool.
//
// Qt GUI splits large fills, image conversions and scalings into pieces for that pool unless the
// pool already counts the calling thread as its own (QThreadPool::contains). The system's Qt is
// not built with the sanitizer: it hands each piece to a worker, and keeps the pool's own lists of
// tasks and threads, behind its futex-based locks, which the sanitizer cannot see, so each hand-over
// reads as a race inside Qt (a program of a few lines that paints one large image shows them). None
// of them can be suppressed narrowly: every access of such a report is a malloc, free, memcpy or
// memmove, whose top frame is the sanitizer's own and whose caller in Qt has no exported name.
//
// This definition takes the place of Qt Core's for every caller in the process: each thread counts
// as one of the pool's, so Qt GUI does every piece where it was asked for. Nothing of the project
// uses a Qt thread pool.

[[gnu::visibility("default")]] bool EveryThreadIsThePools(const void* pool, const void* thread) __asm__(
    "_ZNK11QThreadPool8containsEPK7QThread"); // bool QThreadPool::contains(const QThread*) const

bool EveryThreadIsThePools(const void*, const void*)
{
    return true;
}
