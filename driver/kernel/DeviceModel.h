#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/kernel/Irp.h"

namespace tvk {

// Width of one register access in bytes.
enum class AccessWidth : uint8_t { Byte = 1, Word = 2, Dword = 4, Qword = 8 };

// What the PCI bus offers a device model plugged into one of its slots.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    // The device's level-sensitive interrupt line: asserted while the device wants service. The
    // connected interrupt routine runs (on pump or on the runtime's worker) until it drops.
    virtual void setInterruptLine(bool asserted) = 0;
    // Bus-master transfers by bus address. Only ranges a driver mapped for DMA (common buffers)
    // are reachable; anything else is refused (false) and counted, as an IOMMU fault would be.
    virtual bool dmaWrite(uint64_t busAddress, const void* data, size_t length) = 0;
    virtual bool dmaRead(uint64_t busAddress, void* data, size_t length) = 0;
};

// A simulated PCI device as the bus sees it. All calls come from the kernel layer: register
// accesses from the driver's register accessors (possibly under the interrupt lock, so a model
// must not call back into the driver from them; it may change its interrupt line), configuration
// space from the bus interface, power and removal from the PnP/power manager.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // Called when the device is plugged in and with nullptr when it is removed. A pulled card
    // (surprise removal) keeps its host until then, but its line and DMA are refused. A model that
    // uses the host from threads of its own must stop doing so before attach(nullptr) returns.
    virtual void attach(DeviceHost* host) = 0;

    // Sizes of the memory windows BAR0, BAR1, ... (at most six; 0 = unused).
    virtual std::vector<uint64_t> barSizes() const = 0;

    // Register access inside window `bar`; offset + width lies inside the window.
    virtual uint64_t readRegister(unsigned bar, uint64_t offset, AccessWidth width) = 0;
    virtual void writeRegister(unsigned bar, uint64_t offset, AccessWidth width, uint64_t value) = 0;

    // Configuration space (256 bytes); return the number of bytes transferred.
    virtual uint32_t readConfig(uint32_t offset, void* buffer, uint32_t length) = 0;
    virtual uint32_t writeConfig(uint32_t offset, const void* buffer, uint32_t length) = 0;

    // Device power state set by the bus when the driver passes a device power request down.
    virtual void setPowerState(DevicePowerState state) = 0;
};

} // namespace tvk
