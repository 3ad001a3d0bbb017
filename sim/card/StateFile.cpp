/*
 * Replaces, writes and reserves files through POSIX calls and reports failure as false. replace()
 * makes the folder, lets the caller fill a file beside the target, flushes it, renames it over the
 * target and flushes the folder, in that order. writeAt() and reserve() work on a descriptor the
 * caller has opened and go through a process-wide hook while one is set.
 */
#include "sim/card/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace sim::statefile {

namespace fs = std::filesystem;

namespace {

std::atomic<WriteHook> gHook{nullptr};
std::atomic<ReserveHook> gReserveHook{nullptr};

ssize_t systemWrite(int fd, const void* data, size_t size, off_t offset)
{
    return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
}

// Closes a descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool syncFolder(const fs::path& folder)
{
    const Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

} // namespace

void setWriteHook(WriteHook hook)
{
    gHook.store(hook);
}

bool writeAt(int fd, const void* data, size_t size, off_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const WriteHook hook = gHook.load();
        const ssize_t written = hook ? hook(fd, bytes, size, offset) : systemWrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes nothing sets no errno, so the caller would read a stale one;
            // retrying could loop forever.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += written;
        size -= size_t(written);
        // A negative offset must stay negative, or the rest of an append would turn into a
        // positioned write.
        if (offset >= 0)
            offset += written;
    }
    return true;
}

void setReserveHook(ReserveHook hook)
{
    gReserveHook.store(hook);
}

bool reserve(int fd, off_t offset, off_t size)
{
    const ReserveHook hook = gReserveHook.load();
    int result;
    do
        result = hook ? hook(fd, offset, size) : ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, size);
    while (result != 0 && errno == EINTR);
    return result == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

bool makeFolder(const fs::path& folder)
{
    std::error_code ec;
    // create_directories answers true only when it made the folder, so one that already exists
    // keeps its mode.
    if (fs::create_directories(folder, ec))
        fs::permissions(folder, fs::perms::owner_all, ec); // the user's own state
    return fs::is_directory(folder, ec);
}

bool replace(const fs::path& path, const std::function<bool(int fd)>& fill)
{
    if (!makeFolder(path.parent_path()))
        return false;
    // The new file lies in the target's own folder, since a rename cannot cross file systems. The
    // inner block closes its descriptor before the rename.
    const fs::path next = fs::path(path) += ".new";
    {
        const Descriptor out{
            ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR)};
        if (out.fd < 0)
            return false;
        // A file left by a crash keeps the mode it was made with; the state is the user's alone.
        if (::fchmod(out.fd, S_IRUSR | S_IWUSR) != 0 || !fill(out.fd) || ::fsync(out.fd) != 0) {
            ::unlink(next.c_str());
            return false;
        }
    }
    if (::rename(next.c_str(), path.c_str()) != 0) {
        ::unlink(next.c_str());
        return false;
    }
    // The rename itself reaches the disk only with its folder.
    return syncFolder(path.parent_path());
}

} // namespace sim::statefile
