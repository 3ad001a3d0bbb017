#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Writes a log file in a thread of its own, so a slow disk holds up the caller only when every
// buffer is queued. The caller formats into the current chunk of a fixed pool; a chunk that is
// full goes to the writer, and the caller takes the next free one, waiting while there is none:
// nothing is dropped. The first failed write stops the writing; the chunks still come back, so
// the caller never waits for a writer that has given up. Touches no Qt: the caller polls failed().
class LogWriter {
public:
    // 8 MiB a file: a trace logging a card's worst case formats some 18 MB a second, and a
    // write to a local disk now and then stalls for a good 100 ms (journal commits, the page
    // cache's write-back); 2 MiB held out for less than that, and the GUI thread waited. A chunk
    // that comes back is the next one taken, so only the chunks a stall fills ever become
    // resident.
    static constexpr std::size_t kChunkSize = 256 * 1024;
    static constexpr int kChunks = 32;

    // Takes the open descriptor `fd` over; it is closed by finish(). Throws std::bad_alloc when
    // the pool cannot be had and std::system_error when the thread cannot be started; `fd` is then
    // the caller's still.
    explicit LogWriter(int fd);
    // What a writer takes of memory: its pool, and its thread's stack.
    static std::size_t memoryNeeded();
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Room for `n` bytes (at most kChunkSize) at the end of the current chunk.
    char* reserve(std::size_t n)
    {
        if (kChunkSize - used_ < n)
            next();
        return current_ + used_;
    }
    // The caller wrote `n` bytes at what reserve returned.
    void commit(std::size_t n) { used_ += n; }
    void append(const char* data, std::size_t n);
    // Hands over what the current chunk holds when another chunk is free; never waits.
    void flush();

    // Whether a write (or the close) failed; error() is then its error number.
    bool failed() const { return error_.load(std::memory_order_relaxed) != 0; }
    int error() const { return error_.load(std::memory_order_relaxed); }
    // How often the caller found every chunk queued and waited for the writer.
    std::size_t waits() const { return waits_; }

    // Hands over the rest, waits until everything is written, ends the thread and closes the
    // file. The first error number, 0 when every byte was written. Once only; later calls and
    // the destructor answer the same.
    int finish();

private:
    struct Chunk {
        char* data;
        std::size_t size;
    };

    void next();
    void run();
    void writeAll(const char* data, std::size_t size);
    void fail(int error);

    int fd_;
    std::unique_ptr<char[]> storage_;
    char* current_ = nullptr;
    std::size_t used_ = 0;
    std::size_t waits_ = 0; // the caller's own count
    std::atomic<int> error_{0};

    std::mutex mutex_;
    std::condition_variable work_; // the writer waits for a chunk or the end
    std::condition_variable room_; // the caller waits for a free chunk
    std::deque<Chunk> queued_;
    std::vector<char*> free_;
    bool ending_ = false;
    bool finished_ = false;
    std::thread thread_;
};
