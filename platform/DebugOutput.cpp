#include "platform/DebugOutput.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

struct DebugTarget {
    std::mutex mutex;
    bool loaded = false;
    int fd = STDERR_FILENO;
    bool ownsFd = false;
    DebugOutputHook hook;
};

// Never destroyed: libraries log from their static destructors, after ordinary statics are gone.
DebugTarget& target()
{
    static DebugTarget* t = new DebugTarget;
    return *t;
}

// Opens the named file for appending; only a regular file or a new one, never through a final
// symbolic link, and without hanging on a FIFO that has no reader.
int openTargetFile(const char* path)
{
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void loadLocked(DebugTarget& t)
{
    if (t.ownsFd)
        ::close(t.fd);
    t.fd = STDERR_FILENO;
    t.ownsFd = false;
    const char* path = std::getenv(kDebugOutputFileVariable);
    if (path && *path) {
        int fd = openTargetFile(path);
        if (fd >= 0) {
            t.fd = fd;
            t.ownsFd = true;
        }
    }
    t.loaded = true;
}

void writeAll(int fd, std::string_view text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= size_t(n);
    }
}

} // namespace

void writeDebugOutput(std::string_view text)
{
    DebugTarget& t = target();
    DebugOutputHook hook;
    {
        std::lock_guard lock(t.mutex);
        if (!t.hook) {
            if (!t.loaded)
                loadLocked(t);
            // One write call per text: O_APPEND keeps whole lines of several processes apart.
            writeAll(t.fd, text);
            return;
        }
        hook = t.hook;
    }
    // Outside the lock, so a hook that writes debug output itself does not deadlock.
    hook(text);
}

DebugOutputHook setDebugOutputHook(DebugOutputHook hook)
{
    DebugTarget& t = target();
    std::lock_guard lock(t.mutex);
    std::swap(t.hook, hook);
    return hook;
}

void reloadDebugOutputTarget()
{
    DebugTarget& t = target();
    std::lock_guard lock(t.mutex);
    loadLocked(t);
}

} // namespace platform
