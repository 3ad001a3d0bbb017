#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "driver/kernel/Dpc.h"
#include "driver/kernel/Irp.h"

namespace tvk {

class DriverObject;
struct DmaSettings;
using DispatchRoutine = Status (*)(DeviceObject& device, Irp& irp);
using StartIoRoutine = void (*)(DeviceObject& device, Irp& irp);
using AddDeviceRoutine = Status (*)(DriverObject& driver, DeviceObject& physicalDevice);
using UnloadRoutine = void (*)(DriverObject& driver);
using DriverEntryRoutine = Status (*)(DriverObject& driver, std::u16string_view registryPath);
using DeferredRoutine = void (*)(Dpc& dpc, DeviceObject& device, Irp* irp, void* context);

class DriverObject {
public:
    explicit DriverObject(std::u16string name = {}) : name(std::move(name)) {}
    std::u16string name;
    DispatchRoutine majorFunction[size_t(Major::Count)] = {};
    StartIoRoutine startIo = nullptr;
    AddDeviceRoutine addDevice = nullptr;
    UnloadRoutine unload = nullptr;
};

// A device object with its zeroed extension. Handles keep the object (and so its extension)
// alive after the driver deleted it; requests on such a handle fail without reaching the driver.
class DeviceObject {
public:
    enum Flags : uint32_t {
        BufferedIo = 0x4,
        DirectIo = 0x10,
        Initializing = 0x80,
        PowerPageable = 0x2000,
    };

    DeviceObject(DriverObject& driver, size_t extensionSize, std::u16string name, uint32_t deviceType);
    ~DeviceObject();
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;

    DriverObject& driver() const { return *driver_; }
    void* extension() const { return extension_; }
    template <class T>
    T& extensionAs() const
    {
        return *static_cast<T*>(extension_);
    }
    size_t extensionSize() const { return extensionSize_; }
    const std::u16string& name() const { return name_; }
    uint32_t deviceType() const { return deviceType_; }
    bool deleted() const { return deleted_.load(); }

    uint32_t flags = Initializing;
    DeviceObject* attachedDevice = nullptr;             // next higher device in the stack
    DeviceObject* lowerDevice = nullptr;                // set by attach on the attaching device
    void* busContext = nullptr;                         // bus driver's own state of a physical device
    DmaSettings* dmaSettings = nullptr;                 // what the bus grants a physical device
    DevicePowerState powerState = DevicePowerState::D0; // as last told to the power manager
    uint32_t idleCounter = 0;                           // idle detection: cleared when the device is busy

    // The DPC of deferred routine requests (requestDpc).
    Dpc dpc;
    DeferredRoutine deferredRoutine = nullptr;

    // Device queue: guarded by the cancel lock.
    Irp* currentIrp = nullptr;
    std::deque<Irp*> queue;
    bool busy = false;
    bool inStartIo = false;
    bool startNextDeferred = false;

private:
    friend class IoManager;
    DriverObject* driver_;
    void* extension_;
    size_t extensionSize_;
    std::u16string name_;
    uint32_t deviceType_;
    std::atomic<bool> deleted_{false}; // set by a removal while callers may be testing it
};

} // namespace tvk
