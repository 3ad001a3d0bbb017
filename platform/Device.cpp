/*
 * Forwards device opens, requests and closes to a table of function pointers taken from a shared
 * library at run time. The first call that needs the table picks a backend from the environment,
 * tries the candidate paths, checks the table and keeps the outcome, good or bad, for the rest of
 * the process. A Device holds just the opaque handle that the table's open gave out. Since a
 * handle can come only from a loaded table, the closing paths use the table without a null check.
 */
#include "platform/Device.h"

#include "platform/DeviceBackend.h"
#include "platform/ModuleList.h"
#include "platform/ProcessInfo.h"
#include "platform/TrustedLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

namespace {

struct HostLibrary {
    const DeviceBackend* backend = nullptr;
    std::string error;
};

// The folder of the module (program or shared library) that contains this code.
std::string ownModuleDirectory()
{
    return moduleDirectory(reinterpret_cast<const void*>(&ownModuleDirectory));
}

// Both backend names lead to symbols of the same library, so the choice only decides which table
// is fetched. An unset variable means daemon, but one set to an empty string matches neither name
// and fails before anything is loaded.
HostLibrary loadHost()
{
    HostLibrary host;
    const char* chosen = std::getenv(kBackendVariable);
    const std::string_view name = chosen ? chosen : "daemon";
    const char* symbol = name == "inproc" ? kDeviceBackendSymbol : name == "daemon" ? kDaemonBackendSymbol : nullptr;
    if (symbol == nullptr) {
        host.error = std::string(kBackendVariable) + " names no backend: \"" + std::string(name)
                     + "\" (inproc or daemon)";
        return host;
    }
    host.backend = loadDeviceBackend(symbol, host.error);
    return host;
}

// Loaded once and never destroyed: devices still open at process exit are closed through it.
const HostLibrary& host()
{
    // Initialised once even when several threads arrive together. A failed load is kept too, so
    // later opens give the same reason without a retry.
    static const HostLibrary* const lib = new HostLibrary(loadHost());
    return *lib;
}

} // namespace

const DeviceBackend* loadDeviceBackend(const char* symbol, std::string& error)
{
    const std::string dir = ownModuleDirectory();
    // Shared libraries live in lib/tarvic/ themselves; programs and tests sit one level beside it.
    const std::string candidates[] = {dir + "/" + kHostLibraryName, dir + "/../lib/tarvic/" + kHostLibraryName};
    return loadDeviceBackendFrom(candidates, symbol, error);
}

const DeviceBackend* loadDeviceBackendFrom(std::span<const std::string> paths, const char* symbol, std::string& error)
{
    error.clear();
    void* lib = nullptr;
    for (const std::string& path : paths) {
        // Loading runs the library's code: only under the rule every run-time library holds to.
        // Never unloaded: the host runs driver threads and the card library may be unloaded before it.
        TrustedLibrary loaded = TrustedLibrary::load(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // The first path that loads ends the search; if its table then proves unusable, the later
        // paths are not tried.
        if (loaded) {
            lib = loaded.release();
            break;
        }
        error += (error.empty() ? "" : "; ") + loaded.error();
    }
    if (lib == nullptr)
        return nullptr;

    auto entry = reinterpret_cast<DeviceBackendEntry>(::dlsym(lib, symbol));
    const DeviceBackend* backend = entry ? entry() : nullptr;
    // endWaits is not checked here because it may be null; Device::endWaits tests it before the
    // call.
    if (backend == nullptr || backend->open == nullptr || backend->control == nullptr || backend->close == nullptr
        || backend->simulate == nullptr || backend->cancel == nullptr || backend->unreachableReason == nullptr) {
        error = std::string("driver host library lacks the entry points of ") + symbol;
        return nullptr;
    }
    if (backend->abiVersion != kDeviceBackendAbiVersion) {
        error = "driver host library has another interface version";
        return nullptr;
    }
    error.clear();
    return backend;
}

void Device::loadHostLibrary()
{
    host();
}

Expected<Device> Device::open(std::string_view name)
{
    const HostLibrary& lib = host();
    if (lib.backend == nullptr)
        return Error(SystemError::FileNotFound, lib.error);
    // A string_view need not end in a null character, and the table takes C strings.
    const std::string text(name);
    void* handle = nullptr;
    const uint32_t error = lib.backend->open(text.c_str(), currentProcessId(), &handle);
    // Success with a null handle counts as FileNotFound, so an opened Device always holds a
    // handle.
    if (error != 0 || handle == nullptr)
        return Error(error == 0 ? SystemError::FileNotFound : systemErrorFrom(error));
    return Device(handle);
}

Device::~Device()
{
    if (handle_ != nullptr)
        host().backend->close(handle_);
}

Device::Device(Device&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Device& Device::operator=(Device&& other) noexcept
{
    // Without this test, assigning a device to itself would close its handle and then keep the
    // closed value.
    if (this != &other) {
        if (handle_ != nullptr)
            host().backend->close(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Device::Result Device::control(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength)
{
    if (handle_ == nullptr)
        return Result{toValue(SystemError::InvalidHandle), 0};
    Result r;
    r.error = host().backend->control(handle_, code, in, inLength, out, outLength, &r.bytesReturned);
    // Discards whatever count the backend wrote, so callers can rely on zero after a failure.
    if (r.error != 0)
        r.bytesReturned = 0;
    return r;
}

Device::Result Device::control(uint32_t code, std::span<const std::byte> in, std::span<std::byte> out)
{
    constexpr size_t kMax = UINT32_MAX;
    // Checked before narrowing: a size of 0x100000000 would be cast to 0 and pass as an empty
    // buffer.
    if (in.size() > kMax || out.size() > kMax)
        return Result{toValue(SystemError::InvalidParameter), 0};
    return control(code, in.data(), static_cast<uint32_t>(in.size()), out.data(), static_cast<uint32_t>(out.size()));
}

uint32_t Device::simulate(uint32_t cardSlot, std::string_view action)
{
    const DeviceBackend* backend = host().backend;
    if (backend == nullptr)
        return toValue(SystemError::FileNotFound);
    const std::string text(action);
    return backend->simulate(cardSlot, text.c_str());
}

void Device::endWaits()
{
    const DeviceBackend* backend = host().backend;
    if (backend != nullptr && backend->endWaits != nullptr)
        backend->endWaits();
}

std::string Device::hostLoadError()
{
    const HostLibrary& lib = host();
    if (lib.backend == nullptr)
        return lib.error;
    // Zeroed, so the result is an empty string if nothing is written; a reason longer than 511
    // characters arrives cut.
    char reason[512] = {};
    lib.backend->unreachableReason(reason, sizeof reason);
    return reason;
}

} // namespace platform
