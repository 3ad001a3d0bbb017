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
};

// Bumped whenever the set above changes.
inline constexpr uint32_t kDeviceBackendAbiVersion = 2;

// The in-process backend: file name, looked up beside the module that loads it, and the C symbol
// of type DeviceBackendEntry that hands out its set.
inline constexpr const char* kHostLibraryName = "libTVK310Host.so";
inline constexpr const char* kDeviceBackendSymbol = "tvDeviceBackend";
using DeviceBackendEntry = const DeviceBackend* (*)();

} // namespace platform
