/*
 * Passes fixed chunks round between the caller and one writer thread. The caller fills current_
 * without a lock, since only it touches that chunk and used_; next(), flush() and finish() queue
 * it under mutex_. run() writes the queue in order and puts each chunk back on free_.
 */
#include "plugins/ledgero/LogWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

LogWriter::LogWriter(int fd)
    : fd_(fd)
    , storage_(new char[kChunkSize * kChunks])
{
    current_ = storage_.get();
    for (int i = 1; i < kChunks; ++i)
        free_.push_back(storage_.get() + std::size_t(i) * kChunkSize);
    // Started last, because run() uses the queue and its lock at once.
    thread_ = std::thread(&LogWriter::run, this);
}

LogWriter::~LogWriter()
{
    finish();
}

std::size_t LogWriter::memoryNeeded()
{
    // A thread's stack is as large as the stack limit asks, 8 MiB without one (glibc).
    std::size_t stack = std::size_t(8) << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        stack = std::size_t(limit.rlim_cur);
    return kChunkSize * kChunks + stack;
}

void LogWriter::append(const char* data, std::size_t n)
{
    while (n > 0) {
        // Pieces fit reserve()'s limit: 600 KiB goes in as 256, 256 and 88 KiB.
        const std::size_t part = std::min(n, kChunkSize);
        std::memcpy(reserve(part), data, part);
        commit(part);
        data += part;
        n -= part;
    }
}

void LogWriter::next()
{
    std::unique_lock lock(mutex_);
    queued_.push_back({current_, used_});
    work_.notify_one();
    if (free_.empty())
        ++waits_;
    // The wait releases mutex_, without which the writer could not return a chunk.
    room_.wait(lock, [this] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
    used_ = 0;
}

void LogWriter::flush()
{
    if (used_ == 0)
        return;
    std::lock_guard lock(mutex_);
    if (free_.empty())
        return; // the writer is busy: this chunk follows when it is full or at the end
    queued_.push_back({current_, used_});
    work_.notify_one();
    current_ = free_.back();
    free_.pop_back();
    used_ = 0;
}

int LogWriter::finish()
{
    if (finished_)
        return error();
    finished_ = true;
    {
        std::lock_guard lock(mutex_);
        if (used_ > 0)
            queued_.push_back({current_, used_});
        used_ = 0;
        ending_ = true;
        work_.notify_one();
    }
    // Joined before the close, so the writer never uses a closed descriptor.
    thread_.join();
    // Not retried on EINTR: Linux has released the descriptor by then, and its number may be in
    // use again.
    if (::close(fd_) != 0 && errno != EINTR)
        fail(errno);
    return error();
}

void LogWriter::run()
{
    for (;;) {
        Chunk chunk;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return !queued_.empty() || ending_; });
            // The queue is tested, not ending_, so chunks still queued at the end are written
            // first.
            if (queued_.empty())
                return;
            chunk = queued_.front();
            queued_.pop_front();
        }
        // Written without the lock, so the caller can go on queueing during a slow write.
        if (!failed())
            writeAll(chunk.data, chunk.size);
        std::lock_guard lock(mutex_);
        free_.push_back(chunk.data);
        room_.notify_one();
    }
}

void LogWriter::writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return;
        }
        // Counted as a full disk; otherwise the loop might never end.
        if (written == 0) {
            fail(ENOSPC);
            return;
        }
        data += written;
        size -= std::size_t(written);
    }
}

void LogWriter::fail(int error)
{
    int none = 0;
    // Only the first error is kept: a failing close after ENOSPC does not replace it.
    error_.compare_exchange_strong(none, error);
}
