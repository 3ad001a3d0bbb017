#include "driver/kernel/PowerManager.h"

#include <atomic>
#include <memory>
#include <utility>

#include "driver/kernel/IoManager.h"
#include "driver/kernel/Runtime.h"

namespace tvk {

Status requestPowerIrp(DeviceObject& physicalDevice, PowerMinor minor, DevicePowerState state, PowerCompletion done,
                       void* context)
{
    // The request holds the device objects it names until it has completed: the system may
    // remove the device while the request still waits for the worker, or while it runs.
    std::shared_ptr<DeviceObject> pdo = IoManager::current().referenceDevice(physicalDevice);
    if (!pdo)
        return Status::DeviceNotConnected;
    Runtime::current().queueWork([pdo, minor, state, done, context] {
        // A device removed meanwhile gets no request, nor do its drivers: the requester hears it
        // is gone. Tested first, as the I/O manager that deleted it may have gone since.
        const std::shared_ptr<DeviceObject> top =
            pdo->deleted() ? nullptr : IoManager::current().attachedDeviceReference(*pdo);
        if (!top) {
            if (done)
                done(*pdo, minor, state, context, Status::DeviceNotConnected);
            return;
        }
        IoManager::current().send(
            *top,
            [&](Irp& irp) {
                irp.major = Major::Power;
                irp.minor = uint8_t(minor);
                irp.powerType = PowerType::Device;
                irp.deviceState = state;
            },
            [pdo, top, minor, state, done, context](Irp& irp) {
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
