#pragma once

#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"

#include <cstdint>
#include <optional>

// A block of memory shared by name between processes and guarded by a named mutex. For a base
// name N the mutex is N + "_mutex" and the block N + "_mmf". The library's block, through which
// it exchanges tracer settings with the tracer control program, is kSharedBlockName of
// kSharedBlockSize bytes.
class SharedMemory {
public:
    static constexpr const char* kSharedBlockName = "tvBaseAPI";
    static constexpr uint64_t kSharedBlockSize = 0xFFFF;

    // Opens or creates the mutex and the block. Failures are not reported: a step that fails
    // leaves its part missing, and reads and writes then copy nothing (IsValid() tells).
    SharedMemory(const char* baseName, uint64_t size);
    virtual ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Copy min(length, size - offset) bytes under the mutex and return how many were copied;
    // 0 for a null buffer, an offset at or past the end, or a missing block or mutex.
    uint64_t Read(void* destination, uint64_t length, uint64_t offset);
    uint64_t Write(const void* source, uint64_t length, uint64_t offset);

    uint64_t GetSize() const { return size_; }
    bool IsValid() const;
    // true when this object made the block (and found it zero-filled).
    bool WasCreated() const;

    // One byte that a reader watches between its locked reads: its address, for a look without
    // the mutex (what such a look sees is a hint; what counts is read under the mutex), and its
    // writer, which stores it whole under the mutex, so that the look never meets half a copy.
    // Null, and nothing written (0), when the block is missing or the offset is past its end.
    const uint8_t* WatchedByte(uint64_t offset) const;
    uint64_t WriteWatchedByte(uint8_t value, uint64_t offset);

    // Bracket several reads and writes that must form one unit. The holding thread may take the
    // mutex again, so Read and Write work unchanged inside the bracket.
    bool Acquire();
    void Release();

private:
    uint64_t copyLimit(uint64_t length, uint64_t offset) const;

    uint64_t size_;
    std::optional<platform::NamedMutex> mutex_;
    std::optional<platform::SharedMemory> block_;
};

// Holds a block's mutex for a scope, so that the reads and writes inside form one unit; a block
// without mutex is left alone (its reads and writes copy nothing anyway).
class SharedMemoryHold {
public:
    explicit SharedMemoryHold(SharedMemory& block) : block_(block), held_(block.Acquire()) {}
    ~SharedMemoryHold()
    {
        if (held_)
            block_.Release();
    }
    SharedMemoryHold(const SharedMemoryHold&) = delete;
    SharedMemoryHold& operator=(const SharedMemoryHold&) = delete;

private:
    SharedMemory& block_;
    bool held_;
};
