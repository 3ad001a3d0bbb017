/*
 * Holds the acting process id per thread, so an override reaches only calls made on the thread
 * that built it; nested overrides restore the outer one. The owner-binding switch is one atomic
 * for all threads.
 */
#include "driver/Requestor.h"

#include "platform/ProcessInfo.h"

#include <atomic>

namespace {
thread_local bool tActing = false;
thread_local uint32_t tPid = 0;
std::atomic<bool> gBinding{true};
} // namespace

uint32_t tvdRequestorProcessId()
{
    return tActing ? tPid : platform::currentProcessId();
}

bool tvdOwnerBindingEnabled()
{
    return gBinding.load();
}

void tvdSetOwnerBinding(bool enabled)
{
    gBinding.store(enabled);
}

TvdScopedRequestor::TvdScopedRequestor(uint32_t pid) : previous_(tPid), hadPrevious_(tActing)
{
    tActing = true;
    tPid = pid;
}

TvdScopedRequestor::~TvdScopedRequestor()
{
    tActing = hadPrevious_;
    tPid = previous_;
}
