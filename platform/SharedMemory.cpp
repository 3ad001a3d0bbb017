#include "platform/SharedMemory.h"

#include "platform/RuntimeDirectory.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

bool flockRetrying(int fd, int operation)
{
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Opens the block's file holding a shared lock on it, sized to at least `size`.
Expected<int> openBlockFile(const std::string& path, uint64_t size, bool& created)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errnoError("cannot open " + path);
    auto fail = [&](const char* what) {
        Error error = errnoError(std::string(what) + " " + path);
        ::close(fd);
        return error;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return fail("not a regular file of this user:");
    }
    // Every user of the block holds a shared lock on its file, so an exclusive lock succeeds only
    // when no process has the block open: then it starts over, zero-filled, as a new block.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        created = true;
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t(size)) != 0)
            return fail("cannot size");
        if (!flockRetrying(fd, LOCK_SH))
            return fail("cannot lock");
        return fd;
    }
    created = false;
    // Waits while the maker is still sizing the block.
    if (errno != EWOULDBLOCK || !flockRetrying(fd, LOCK_SH))
        return fail("cannot lock");
    // A larger request than the maker's grows the block with zero bytes; nothing shrinks it.
    if (::fstat(fd, &st) != 0 || (uint64_t(st.st_size) < size && ::ftruncate(fd, off_t(size)) != 0))
        return fail("cannot size");
    return fd;
}

} // namespace

Expected<SharedMemory> SharedMemory::open(std::string_view name, uint64_t size)
{
    auto path = runtimeObjectPath(name);
    if (!path)
        return path.error();
    if (size == 0 || size > uint64_t(std::numeric_limits<off_t>::max()))
        return Error(SystemError::InvalidParameter, "invalid size");
    bool created = false;
    auto fd = openBlockFile(*path, size, created);
    if (!fd)
        return fd.error();
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (view == MAP_FAILED) {
        Error error = errnoError("cannot map " + *path);
        ::close(*fd);
        return error;
    }
    return SharedMemory(*fd, static_cast<uint8_t*>(view), size, created);
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      created_(std::exchange(other.created_, false))
{
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    if (this != &other) {
        unmap();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        created_ = std::exchange(other.created_, false);
    }
    return *this;
}

SharedMemory::~SharedMemory()
{
    unmap();
}

void SharedMemory::unmap()
{
    if (data_)
        ::munmap(data_, size_);
    if (fd_ >= 0)
        ::close(fd_); // drops this user's shared lock
    data_ = nullptr;
    fd_ = -1;
}

} // namespace platform
