#pragma once

#include "platform/Expected.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// A block of memory shared by name between the processes of one user: a file of that name in the
// runtime folder (mode 0600), mapped whole. The block lives while any process has it open: the
// process that opens it while no other has finds it zero-filled (created() is true); a process
// that opens it while others have it sees their contents unchanged.
class SharedMemory {
public:
    // Opens the block of this name or creates it, or says why it cannot. A block that others hold
    // with a smaller size is extended with zero bytes, never shrunk.
    static Expected<SharedMemory> open(std::string_view name, uint64_t size);

    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // false only for a block that was moved from.
    bool isValid() const { return data_ != nullptr; }
    // true when this object made the block, false when it opened one that existed.
    bool created() const { return created_; }

    uint8_t* data() const { return data_; }
    uint64_t size() const { return data_ ? size_ : 0; }

private:
    SharedMemory(int fd, uint8_t* data, uint64_t size, bool created)
        : fd_(fd), data_(data), size_(size), created_(created)
    {
    }
    void unmap();

    int fd_ = -1; // kept open: its shared lock tells others that the block is in use
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    bool created_ = false;
};

} // namespace platform
