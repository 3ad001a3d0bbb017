#pragma once

#include "platform/Expected.h"
#include "platform/SystemError.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// An open device of the PCI card driver, reached by its user-mode name
// ("\\.\TARVICK31_ERAY_D<n>" optionally followed by "\" and the owner id).
//
// The first open loads the driver host library from beside the module that holds this code, once
// per process, and never unloads it. By default its requests go to the driver-host daemon, which
// hosts the driver, kernel services and simulated cards for every program of the user (started on
// demand), so that two programs share one card; TVK310_BACKEND=inproc hosts them in this process
// instead. Handles are safe to use from several threads.
class Device {
public:
    // Error values: 0, a SystemError, or a driver status (0xE007xxxx) passed through unchanged.
    struct Result {
        uint32_t error = 0; // 0, or the error value of the failed request
        uint32_t bytesReturned = 0;
        bool ok() const { return error == 0; }
    };

    // Opens the device, or gives the error value of the failed open: SystemError::FileNotFound
    // when no such device exists (or the host library cannot be loaded, with the reason), else
    // what the driver refused the open with.
    static Expected<Device> open(std::string_view name);

    ~Device();
    Device(Device&& other) noexcept;
    Device& operator=(Device&& other) noexcept;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // One synchronous device-control request with exactly these input and output lengths.
    // SystemError::InvalidHandle on a device that was moved from.
    Result control(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength);
    Result control(uint32_t code, std::span<const std::byte> in, std::span<std::byte> out);

    // Loads the host library now instead of at the first open. The library's objects end at
    // process exit in the reverse order of their making: a library whose own objects close
    // devices then (the card table) loads it before making them, so that the host ends after them.
    static void loadHostLibrary();

    // Why the host library could not be loaded, or the driver-host daemon could not be reached at
    // the last open or has gone since (empty when it was, or was never needed).
    static std::string hostLoadError();

    // Ends every request of this process that waits on the driver-host daemon at once: they fail as
    // when the daemon has gone (the devices opened through it with them), and so does every later
    // open, which neither reaches a daemon nor starts one. For a program that quits. Nothing to do
    // for the in-process backend, or before the host library was loaded.
    static void endWaits();

    // Tests and admin tools of the in-process backend: drives the simulated card of driver slot
    // `cardSlot` through a system event ("surprise-remove", "query-remove", "cancel-remove",
    // "remove", "query-stop", "cancel-stop", "stop", "start", "sleep", "wake"), or hands card words
    // to its DMA as the card would ("ring-record:" followed by hexadecimal words separated by
    // commas), or tells whether the card's model refused anything since the last look
    // ("violations": each on standard error, and a failure value). Returns the error value of the
    // outcome; SystemError::FileNotFound for no such card or action.
    static uint32_t simulate(uint32_t cardSlot, std::string_view action);

private:
    explicit Device(void* handle) : handle_(handle) {}
    void* handle_; // null once moved from
};

} // namespace platform
