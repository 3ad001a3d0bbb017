#pragma once

// What stands behind platform::Device: a set of operations that open, drive and close devices of
// the PCI card driver. The in-process driver host library fills it (driver, kernel services and
// simulated cards in one shared object, loaded at run time and found by the symbol below), so
// nothing in the platform layer links the driver; a client of the driver-host daemon fills the
// same set.
//
// Error contract: every operation returns the caller-visible error value, 0 on success, else what
// a program reads as the last error after a failed device request. Driver statuses (0xE007xxxx)
// pass unchanged; the system values are those platform/SystemError.h names.

#include <cstdint>
#include <span>
#include <string>

namespace platform {

struct DeviceBackend {
    // kDeviceBackendAbiVersion of the code that filled the set; a loader refuses any other.
    uint32_t abiVersion;

    // Opens a device by its user-mode name ("\\.\TARVICK31_ERAY_D0\1234") for the given process.
    // Sets *handle only on success.
    uint32_t (*open)(const char* name, uint32_t processId, void** handle);

    // One device-control request with exactly these lengths; *bytesReturned receives the reply
    // length (0 on failure).
    uint32_t (*control)(void* handle, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                        uint32_t* bytesReturned);

    // Closes a handle from open; waits for requests of that handle still in flight.
    void (*close)(void* handle);

    // Test and admin side: drives the Plug and Play and power life of the simulated card in driver
    // slot `cardSlot` as the system would. Actions: "surprise-remove", "query-remove",
    // "cancel-remove", "remove", "query-stop", "cancel-stop", "stop", "start", and for every card
    // "sleep" and "wake"; "ring-record:<hex word>,<hex word>,..." puts card words into the card's
    // receive ring. 0 on success, SystemError::FileNotFound for no such card or action.
    uint32_t (*simulate)(uint32_t cardSlot, const char* action);

    // Cancels every request of the handle that is queued or running, as the system does for a
    // process that ends; the requests complete as their driver decides (close still waits for them).
    void (*cancel)(void* handle);

    // Why the service behind the set could not be reached at the last attempt (the daemon could
    // not be started, say) or has gone since, as text into `buffer` (cut to fit, always
    // terminated); empty when it was. Returns the length of the whole text.
    uint32_t (*unreachableReason)(char* buffer, uint32_t size);

    // Ends at once every request of this process that waits on the service behind the set, as the
    // service's end would: each fails as when the service has gone, and so does every later request
    // on a handle opened before; no later open reaches the service or starts it. For a program that
    // quits while a thread of its own still waits; it never waits for a start of the service under
    // way. Null where no request can wait on another process (the in-process host, whose driver
    // ends every request within its own budgets).
    void (*endWaits)();
};

// Bumped whenever the set above changes.
inline constexpr uint32_t kDeviceBackendAbiVersion = 4;

// The driver host library: file name, looked up beside the module that loads it, and the C symbols
// of type DeviceBackendEntry that hand out its two sets: the in-process host, and the client of the
// driver-host daemon (which hosts the same library in its own process and serves every program of
// the user, so that they share one card).
inline constexpr const char* kHostLibraryName = "libTVK310Host.so";
inline constexpr const char* kDeviceBackendSymbol = "tvDeviceBackend";
inline constexpr const char* kDaemonBackendSymbol = "tvDaemonBackend";
// Selects the backend of a process: "inproc" or "daemon" (the default when unset).
inline constexpr const char* kBackendVariable = "TVK310_BACKEND";
using DeviceBackendEntry = const DeviceBackend* (*)();

// Loads the driver host library (once; never unloaded) from beside the calling module, or from
// lib/tarvic/ beside the program's folder, and takes the set that `symbol` hands out. Null with
// the reason in `error` when there is none, or it is of another interface version.
const DeviceBackend* loadDeviceBackend(const char* symbol, std::string& error);
// The same from the first of `paths` that loads. A library that others than the user or root can
// change, or whose folder they can, is not loaded: `error` names it and says why.
const DeviceBackend* loadDeviceBackendFrom(std::span<const std::string> paths, const char* symbol,
                                           std::string& error);

} // namespace platform
