#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/kernel/DeviceModel.h"
#include "driver/kernel/DeviceObject.h"
#include "driver/kernel/Dma.h"
#include "driver/kernel/Interrupt.h"

namespace tvk {

class IoManager;

// The PCI bus driver and the PnP manager's side of it, scripted by the host or by tests.
//
// Each plugged-in device model gets a slot: a physical device object, memory windows at bus
// addresses (routed to the model through the register space), an interrupt line and DMA through
// the bus-address map. The function driver is added on top of the physical device and then
// driven through the PnP and power requests below, as a system would send them.
class PciBus {
public:
    explicit PciBus(IoManager& io);
    ~PciBus();
    PciBus(const PciBus&) = delete;
    PciBus& operator=(const PciBus&) = delete;

    // Arrival: physical device, the driver's add-device, then start. `slot` is set even when
    // add-device or start fail, so a test can look at the outcome.
    Status plugIn(DeviceModel& model, DriverObject& functionDriver, size_t& slot);

    Status start(size_t slot);
    Status queryRemove(size_t slot);
    Status cancelRemove(size_t slot);
    Status queryStop(size_t slot);
    Status cancelStop(size_t slot);
    Status stop(size_t slot);
    // Sends the remove request and takes the device off the bus.
    Status remove(size_t slot);
    // The card is pulled: its windows read all ones, its line and DMA are cut, and the surprise
    // removal request is sent. The remove request follows with remove() (after the last close).
    Status surpriseRemove(size_t slot);

    // System sleep (query, then set, for every device; a refused query vetoes it) and wake.
    Status sleep(SystemPowerState state = SystemPowerState::Sleeping3);
    Status wake();

    DeviceObject* physicalDevice(size_t slot) const;
    DeviceModel* model(size_t slot) const;
    DmaSettings& dmaSettings(size_t slot);
    uint64_t barAddress(size_t slot, unsigned bar) const;
    InterruptLine& interruptLine(size_t slot);
    size_t slotCount() const { return slots_.size(); }

private:
    struct Slot;
    static Status dispatchPnp(DeviceObject& device, Irp& irp);
    static Status dispatchPower(DeviceObject& device, Irp& irp);
    static Status dispatchOther(DeviceObject& device, Irp& irp);
    Status sendPnp(size_t slot, PnpMinor minor);
    Slot& at(size_t slot) const;
    void unplug(Slot& s);

    IoManager& io_;
    DriverObject busDriver_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

} // namespace tvk
