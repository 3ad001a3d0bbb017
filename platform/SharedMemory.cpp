#include "platform/SharedMemory.h"

#include "platform/RuntimeDirectory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

int openBlockFile(const std::string& path, bool& created)
{
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::open(path.c_str(), flags);
        if (fd >= 0) {
            created = false;
            return fd;
        }
        // Removed between the two opens: try creating it again once.
        if (errno != ENOENT)
            return -1;
    }
    return -1;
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
    int fd = openBlockFile(path, created);
    if (fd < 0) {
        error_ = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error_ = path + " is not a regular file of this user";
        ::close(fd);
        return;
    }
    // Also done by an opener: the creator may not have sized the file yet, and touching the
    // mapping past the end of the file would fault. Growing adds zero bytes and keeps contents.
    if (uint64_t(st.st_size) < size && ::ftruncate(fd, off_t(size)) != 0) {
        error_ = "cannot size " + path + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd); // the mapping keeps the file
    if (view == MAP_FAILED) {
        error_ = "cannot map " + path + ": " + std::strerror(errno);
        return;
    }
    data_ = static_cast<uint8_t*>(view);
    size_ = size;
    created_ = created;
}

SharedMemory::~SharedMemory()
{
    if (data_)
        ::munmap(data_, size_);
}

} // namespace platform
