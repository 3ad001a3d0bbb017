#include "platform/SharedMemory.h"

#include "platform/RuntimeDirectory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Opens the block's file holding a shared lock on it, sized to at least `size`; -1 on failure
// with the reason in `error`.
int openBlockFile(const std::string& path, uint64_t size, bool& created, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    auto fail = [&](const char* what) {
        error = std::string(what) + " " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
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

SharedMemory::SharedMemory(std::string_view name, uint64_t size)
{
    if (!isValidObjectName(name)) {
        error_ = "invalid object name";
        return;
    }
    if (size == 0 || size > uint64_t(std::numeric_limits<off_t>::max())) {
        error_ = "invalid size";
        return;
    }
    auto dir = runtimeDirectory();
    if (!dir) {
        error_ = "no private runtime folder";
        return;
    }
    const std::string path = *dir + "/" + std::string(name);
    bool created = false;
    int fd = openBlockFile(path, size, created, error_);
    if (fd < 0)
        return;
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        error_ = "cannot map " + path + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
    data_ = static_cast<uint8_t*>(view);
    size_ = size;
    created_ = created;
}

SharedMemory::~SharedMemory()
{
    if (data_)
        ::munmap(data_, size_);
    if (fd_ >= 0)
        ::close(fd_); // drops this user's shared lock
}

} // namespace platform
