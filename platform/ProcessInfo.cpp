#include "platform/ProcessInfo.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

// Every request to the driver carries the caller's process id, hundreds of thousands a second
// under load: it is asked of the system once, and again in a child after a fork, whose id differs.
std::atomic<uint32_t> cachedId{0};

void forgetId()
{
    cachedId.store(0, std::memory_order_relaxed);
}

} // namespace

uint32_t currentProcessId()
{
    uint32_t id = cachedId.load(std::memory_order_relaxed);
    if (id == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetId) == 0;
        (void)registered;
        id = static_cast<uint32_t>(::getpid());
        cachedId.store(id, std::memory_order_relaxed);
    }
    return id;
}

} // namespace platform
