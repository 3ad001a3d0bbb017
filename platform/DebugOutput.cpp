#include "platform/DebugOutput.h"

#include "platform/LogFile.h"

#include <cstdlib>
#include <mutex>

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

void loadLocked(DebugTarget& t)
{
    if (t.ownsFd)
        ::close(t.fd);
    t.fd = STDERR_FILENO;
    t.ownsFd = false;
    const char* path = std::getenv(kDebugOutputFileVariable);
    if (path && *path) {
        int fd = openLogFile(path, 0600);
        if (fd >= 0) {
            t.fd = fd;
            t.ownsFd = true;
        }
    }
    t.loaded = true;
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
