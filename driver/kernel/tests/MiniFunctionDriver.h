#pragma once

#include "driver/kernel/Interrupt.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/PowerManager.h"
#include "driver/kernel/RegisterSpace.h"
#include "driver/kernel/Sync.h"

#include <string>
#include <utility>

namespace tvk::testing {

// What every device of the mini function driver holds. A suite's device extension derives from
// it and adds what its interrupt and deferred routines keep; like any extension it starts zeroed.
struct MiniExtension {
    DeviceObject* self;
    DeviceObject* lower;
    DeviceObject* pdo;
    volatile uint8_t* bar[2]; // the first two memory windows, mapped at start
    uint64_t barSize[2];
    Interrupt* irq;
    Event forwarded;
    bool started;
    bool vetoSleep;         // refuse the query before a sleep
    uint32_t surpriseCount; // surprise removals that reached the driver
    uint32_t minorsSeen;    // bit per PnP minor that reached the driver
};

// A small function driver written the way the card driver uses the kernel services: it forwards
// start synchronously, maps its windows, connects its interrupt, turns system power requests into
// device power requests and deletes its device on removal. Its devices are \Device\MINI_D<n>
// (the first free n) with the link \??\MINI_D<n>, so a suite can open and find them.
//
// What happens on an interrupt is the suite's: Device derives from MiniExtension and brings
//     static bool interrupt(Device& device);  // the interrupt routine of the device's line
//     static void deferred(Device& device);   // the deferred routine, for requestDpc(*self, nullptr, &device)
template <class Device>
class MiniFunctionDriver {
public:
    // Add-device and the dispatch routines (create, close, PnP, power).
    static void install(DriverObject& driver)
    {
        driver.addDevice = addDevice;
        driver.majorFunction[size_t(Major::Create)] = createClose;
        driver.majorFunction[size_t(Major::Close)] = createClose;
        driver.majorFunction[size_t(Major::Pnp)] = pnp;
        driver.majorFunction[size_t(Major::Power)] = power;
    }

    // Device n of the driver; null when there is none (not added yet, or removed).
    static Device* find(IoManager& io, unsigned n = 0)
    {
        DeviceObject* device = io.findDevice(deviceName(n));
        return device ? &device->extensionAs<Device>() : nullptr;
    }

    static std::u16string deviceName(unsigned n) { return u"\\Device\\MINI_D" + std::u16string(1, char16_t(u'0' + n)); }
    static std::u16string linkName(unsigned n) { return u"\\??\\MINI_D" + std::u16string(1, char16_t(u'0' + n)); }

    static Status addDevice(DriverObject& driver, DeviceObject& pdo)
    {
        auto& io = IoManager::current();
        unsigned n = 0;
        while (n < 7 && io.findDevice(deviceName(n)))
            ++n;
        DeviceObject* device = nullptr;
        const Status status = io.createDevice(driver, sizeof(Device), deviceName(n), 0x9C40, device);
        if (status != Status::Success)
            return status;
        auto& e = device->extensionAs<Device>();
        e.self = device;
        e.pdo = &pdo;
        e.lower = io.attachDeviceToDeviceStack(*device, pdo);
        io.initializeDpcRequest(*device, deferredRoutine);
        io.createSymbolicLink(linkName(n), deviceName(n));
        device->flags &= ~DeviceObject::Initializing;
        return Status::Success;
    }

private:
    static bool interruptRoutine(Interrupt&, void* context)
    {
        return Device::interrupt(*static_cast<Device*>(context));
    }
    static void deferredRoutine(Dpc&, DeviceObject&, Irp*, void* context)
    {
        Device::deferred(*static_cast<Device*>(context));
    }

    static Status syncCompletion(DeviceObject*, Irp&, void* context)
    {
        static_cast<Event*>(context)->set();
        return Status::MoreProcessingRequired;
    }

    static Status forwardAndWait(Device& e, Irp& irp)
    {
        initializeEvent(e.forwarded, Event::Type::Notification, false);
        IoManager::current().setCompletionRoutine(irp, syncCompletion, &e.forwarded);
        if (IoManager::current().callDriver(*e.lower, irp) == Status::Pending)
            e.forwarded.wait();
        return irp.status;
    }

    static Status start(Device& e, Irp& irp)
    {
        Status status = forwardAndWait(e, irp);
        if (!isSuccess(status))
            return status;
        int bars = 0;
        for (const auto& r : irp.translatedResources) {
            if (r.kind == Resource::Kind::Memory && bars < 2) {
                e.bar[bars] = static_cast<volatile uint8_t*>(mapIoSpace(r.start, r.length));
                e.barSize[bars++] = r.length;
            } else if (r.kind == Resource::Kind::Interrupt) {
                status = connectInterrupt(e.irq, interruptRoutine, &e, *r.line);
                if (status != Status::Success)
                    return status;
            }
        }
        e.started = true;
        return Status::Success;
    }

    static void unmap(Device& e)
    {
        disconnectInterrupt(std::exchange(e.irq, nullptr));
        for (int i = 0; i < 2; ++i)
            if (e.bar[i])
                unmapIoSpace(const_cast<uint8_t*>(std::exchange(e.bar[i], nullptr)), e.barSize[i]);
        e.started = false;
    }

    static Status pnp(DeviceObject& device, Irp& irp)
    {
        auto& e = device.extensionAs<Device>();
        auto& io = IoManager::current();
        e.minorsSeen |= 1u << irp.minor;
        switch (PnpMinor(irp.minor)) {
        case PnpMinor::StartDevice:
            irp.status = start(e, irp);
            io.completeRequest(irp);
            return irp.status;
        case PnpMinor::SurpriseRemoval:
            ++e.surpriseCount;
            break;
        case PnpMinor::RemoveDevice: {
            unmap(e);
            const Status status = io.callDriver(*e.lower, irp);
            io.deleteSymbolicLink(linkName(unsigned(device.name().back() - u'0')));
            io.detachDevice(*e.lower);
            io.deleteDevice(&device);
            return status;
        }
        case PnpMinor::StopDevice:
            unmap(e);
            break;
        default:
            break;
        }
        return io.callDriver(*e.lower, irp);
    }

    static void powerRequested(DeviceObject&, PowerMinor, DevicePowerState, void*, Status) {}

    static Status systemPowerDone(DeviceObject*, Irp& irp, void* context)
    {
        auto& e = *static_cast<Device*>(context);
        const auto want = irp.systemState == SystemPowerState::Working ? DevicePowerState::D0 : DevicePowerState::D3;
        requestPowerIrp(*e.pdo, PowerMinor::SetPower, want, powerRequested, nullptr);
        return Status::Success;
    }

    static Status devicePowerUpDone(DeviceObject*, Irp& irp, void* context)
    {
        setPowerState(*static_cast<Device*>(context)->self, irp.deviceState);
        return Status::Success;
    }

    static Status power(DeviceObject& device, Irp& irp)
    {
        auto& e = device.extensionAs<Device>();
        auto& io = IoManager::current();
        if (PowerMinor(irp.minor) == PowerMinor::QueryPower && e.vetoSleep) {
            irp.status = Status::DeviceDoorOpen;
            io.completeRequest(irp);
            return irp.status;
        }
        if (PowerMinor(irp.minor) == PowerMinor::SetPower) {
            if (irp.powerType == PowerType::System)
                io.setCompletionRoutine(irp, systemPowerDone, &e);
            else if (irp.deviceState == DevicePowerState::D0)
                io.setCompletionRoutine(irp, devicePowerUpDone, &e); // powered once the bus has it up
            else
                setPowerState(device, irp.deviceState);
        }
        return callPowerDriver(*e.lower, irp);
    }

    static Status createClose(DeviceObject&, Irp& irp)
    {
        irp.status = Status::Success;
        IoManager::current().completeRequest(irp);
        return Status::Success;
    }
};

} // namespace tvk::testing
