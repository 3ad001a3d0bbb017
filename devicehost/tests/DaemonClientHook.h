#pragma once

// A test hook of the driver-host daemon's client (devicehost/DaemonClientHooks.h), found in the
// driver host library that platform::Device loads in this process.

#include "devicehost/DaemonClientHooks.h"
#include "platform/DeviceBackend.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace devicehost::daemon::test {

template <class Function>
Function clientHook(const char* name)
{
    std::string why;
    const platform::DeviceBackend* backend = platform::loadDeviceBackend(platform::kDaemonBackendSymbol, why);
    Dl_info info{};
    void* library = backend != nullptr && ::dladdr(backend, &info) != 0
                      ? ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD)
                      : nullptr;
    const auto hook = library != nullptr ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
    EXPECT_NE(hook, nullptr) << name << ": " << why;
    return hook;
}

// Lifts the end a quit of a program run in this process put to the process's calls to the daemon
// (StatusCheck::endAll's cut), so that the next run reaches the daemon as a new process would.
inline void resumeDaemonCalls()
{
    if (const auto resume = clientHook<DaemonClientResumeFn>("tvDaemonClientResume"))
        resume();
}

} // namespace devicehost::daemon::test
