#pragma once

#include <cstdint>

#include "driver/kernel/DeviceObject.h"
#include "driver/kernel/Irp.h"

namespace tvk {

using PowerCompletion = void (*)(DeviceObject& device, PowerMinor minor, DevicePowerState state, void* context,
                                 Status status);

// Asks for a device power request to be sent to the top of physicalDevice's stack. It is sent
// later, as passive-level work (pump mode: on pump), never inside the caller; `done` runs when it
// has completed, with DeviceNotConnected when the device was removed before it could be sent.
// Returns Pending, or DeviceNotConnected (and `done` does not run) for a device already deleted.
Status requestPowerIrp(DeviceObject& physicalDevice, PowerMinor minor, DevicePowerState state, PowerCompletion done,
                       void* context);
void startNextPowerIrp(Irp& irp);
Status callPowerDriver(DeviceObject& device, Irp& irp);
// Records the device's new power state; returns the previous one.
DevicePowerState setPowerState(DeviceObject& device, DevicePowerState state);

// Idle detection: the counter is cleared whenever the driver marks the device busy. With idle
// times of 0xFFFFFFFF the device is never powered down for idleness, which is all that is offered.
uint32_t* registerDeviceForIdleDetection(DeviceObject& physicalDevice, uint32_t conservationIdleTime,
                                         uint32_t performanceIdleTime, DevicePowerState state);
void setDeviceBusy(uint32_t* idleCounter);

} // namespace tvk
