#pragma once

#include "devicehost/SimPciSlots.h"
#include "driver/kernel/DeviceObject.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/PciBus.h"
#include "driver/kernel/Runtime.h"
#include "sim/card/HardwareDescription.h"
#include "sim/pci/SimPciCard.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace devicehost {

// The driver host: the kernel stand-in (runtime and I/O manager), the PCI bus, the TVK310 driver
// and the PCI-family cards of a hardware description, put together in that order and taken apart
// in reverse. A device backend serves its callers through it: handles, device-control requests
// and the system events of the simulated cards.
//
// Thread-safe in threaded mode; in pump mode, like the runtime, it belongs to one thread.
class DeviceHost {
public:
    struct Options {
        // Pump mode on this clock (tests); none: threaded on the monotonic clock (programs).
        platform::VirtualClock* clock = nullptr;
        // With a clock: threaded on it instead (the simulation as fast as it goes; the clock
        // moves through advance() and the waits).
        bool threadedOnClock = false;
        // The simulated hardware; none: what sim::HardwareDescription::load finds.
        std::optional<sim::HardwareDescription> hardware;
        // Where the cards keep flash and ids, and where their faults go; none: persisted in the
        // per-user state folder, faults abort.
        std::optional<sim::pci::SimPciCard::Options> cards;
    };

    DeviceHost(); // default options
    explicit DeviceHost(Options options);
    ~DeviceHost();
    DeviceHost(const DeviceHost&) = delete;
    DeviceHost& operator=(const DeviceHost&) = delete;

    // Caller side. A handle is the address of the opened file and stays valid until close; a
    // handle this host did not hand out (or closed) gets InvalidHandle, a null buffer with a
    // length InvalidUserBuffer. Without a loaded driver every open fails as for an empty slot.
    tvk::Status open(std::string_view name, uint32_t processId, void*& handle);
    tvk::IoResult control(void* handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                          uint32_t outLength);
    // Waits for the handle's requests in flight, then closes it.
    void close(void* handle);
    // Cancels the handle's queued and running requests (its caller is gone).
    void cancel(void* handle);

    // Drives the card in driver slot `cardSlot` through a system event: "surprise-remove",
    // "query-remove", "cancel-remove", "remove", "query-stop", "cancel-stop", "stop", "start";
    // "sleep" and "wake" apply to every card; "ring-record:" with card words in hexadecimal,
    // separated by commas, hands the words to the card's DMA as if the card had produced them
    // (InvalidParameter for words that do not parse); "violations" writes what the card's model
    // refused since the last look to standard error and forgets it (Unsuccessful when there was
    // any). ObjectNameNotFound for no such card or action.
    tvk::Status simulate(uint32_t cardSlot, std::string_view action);

    // What the host put together, for tests and admin tools.
    bool driverLoaded() const { return loaded_; }
    tvk::Runtime& runtime() { return *runtime_; }
    tvk::IoManager& io() { return io_; }
    tvk::DriverObject& driver() { return driver_; }
    // Null while the driver is not loaded.
    tvk::PciBus* bus() { return bus_.get(); }
    // Null without simulated hardware.
    SimPciSlots* cards() { return cards_.get(); }

private:
    tvk::Handle find(void* handle);
    // The bus slot whose card the driver serves in `cardSlot`; SIZE_MAX for none.
    size_t busSlotOf(uint32_t cardSlot);

    std::unique_ptr<tvk::Runtime> runtime_;
    tvk::IoManager io_;
    std::unique_ptr<SimPciSlots> cards_;
    tvk::DriverObject driver_{u"\\Driver\\TVK310"};
    std::unique_ptr<tvk::PciBus> bus_;
    bool loaded_ = false;

    std::mutex mutex_; // handles_
    std::set<tvk::Handle> handles_;
    std::mutex simulateMutex_;
};

} // namespace devicehost
