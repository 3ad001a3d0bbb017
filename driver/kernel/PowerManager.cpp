#include "driver/kernel/PowerManager.h"

#include <atomic>
#include <utility>

#include "driver/kernel/IoManager.h"
#include "driver/kernel/Runtime.h"

namespace tvk {

Status requestPowerIrp(DeviceObject& physicalDevice, PowerMinor minor, DevicePowerState state, PowerCompletion done,
                       void* context)
{
    DeviceObject* pdo = &physicalDevice;
    Runtime::current().queueWork([pdo, minor, state, done, context] {
        auto& io = IoManager::current();
        DeviceObject& top = IoManager::topOfStack(*pdo);
        io.send(
            top,
            [&](Irp& irp) {
                irp.major = Major::Power;
                irp.minor = uint8_t(minor);
                irp.powerType = PowerType::Device;
                irp.deviceState = state;
            },
            [pdo, minor, state, done, context](Irp& irp) {
                if (done)
                    done(*pdo, minor, state, context, irp.status);
            });
    });
    return Status::Pending;
}

void startNextPowerIrp(Irp&)
{
    // Power requests are not serialised per device here; nothing waits for this.
}

Status callPowerDriver(DeviceObject& device, Irp& irp)
{
    return IoManager::current().callDriver(device, irp);
}

DevicePowerState setPowerState(DeviceObject& device, DevicePowerState state)
{
    // Power requests of one device may run in several threads at once (a system request in the
    // caller's thread, a device request on the worker).
    return std::atomic_ref(device.powerState).exchange(state);
}

uint32_t* registerDeviceForIdleDetection(DeviceObject& physicalDevice, uint32_t, uint32_t, DevicePowerState)
{
    return &physicalDevice.idleCounter;
}

void setDeviceBusy(uint32_t* idleCounter)
{
    if (idleCounter) // openers on several threads mark the device busy at once
        std::atomic_ref<uint32_t>(*idleCounter).store(0);
}

} // namespace tvk
