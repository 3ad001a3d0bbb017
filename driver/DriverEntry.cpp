/*
 * Sets up the driver's global state and dispatch table, and gives each added card a slot, a device
 * object on the card's stack and a symbolic link. tvdDriverEntry has to run first, because
 * tvdPnpAddDevice takes its slot from tvdGlobals and tvdDestroyExtension returns it there. Work on
 * a card is bracketed by tvdAcquireIo and tvdReleaseIo, which count in lIoCount and set evRemove
 * when the count reaches 0.
 */
#include "driver/Driver.h"

#include "driver/kernel/PowerManager.h"
#include "protocol/TVK310Protocol.h"
#include "driver/eventlog/EventLog.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/Registry.h"
#include "driver/kernel/Runtime.h"

#include <new>

TVD_GLOBALS tvdGlobals{};

namespace {

// The device and link names of a card are both built from its slot, so slot 2 puts a 2 behind
// either prefix.
std::u16string slotName(std::string_view prefix, uint32_t slot)
{
    return tvk::toU16(std::string(prefix) + std::to_string(slot));
}

} // namespace

// A null insertion is passed on as no string array and a count of 0, not as an array holding a
// null.
void tvdLogIfOn(const void* ioObject, tvd::MessageId id, uint32_t unique, uint32_t finalStatus,
                const char16_t* insertion)
{
    if (tvdGlobals.ulEventLogLevel == 0)
        return;
    const char16_t* strings[1] = {insertion};
    tvdWriteEventLog(ioObject, id, unique, finalStatus, insertion ? strings : nullptr, insertion ? 1 : 0);
}

// The status is returned from the parameter because the IRP may no longer exist once it is
// completed.
tvk::Status tvdCompleteWith(tvk::Irp& irp, tvk::Status status)
{
    irp.status = status;
    tvk::IoManager::current().completeRequest(irp);
    return status;
}

std::string tvdParametersKey()
{
    return tvdGlobals.RegistryPath + "\\Parameters\\";
}

// The table runs from newest to oldest, since a system also reports the versions below its own as
// available. One that offers 1.0x20 but nothing newer fails the first two rows and gets 4; 0 means
// no row matched.
uint32_t tvdProbeWdmLevel()
{
    struct Level {
        uint8_t major, minor;
        uint32_t level;
    };
    static constexpr Level kLevels[] = {{6, 0x00, 6}, {1, 0x30, 5}, {1, 0x20, 4}, {1, 0x10, 3}, {1, 0x05, 2}};
    for (const Level& l : kLevels)
        if (tvk::isWdmVersionAvailable(l.major, l.minor))
            return l.level;
    return 0;
}

tvk::Status tvdDriverEntry(tvk::DriverObject& driver, std::string_view registryPath)
{
    tvdGlobals = TVD_GLOBALS{};
    tvdGlobals.RegistryPath = std::string(registryPath);
    tvdGlobals.pDriverObject = &driver;

    const auto level = tvk::Runtime::current().registry().queryDword(tvdParametersKey(), "EventLogLevel");
    // Without a registry value the level is 2. It must be settled before the first tvdLogIfOn,
    // which drops messages at level 0.
    tvdGlobals.ulEventLogLevel = level.value_or(2);
    tvdSetEventLogLevel(tvdGlobals.ulEventLogLevel);

    if (!tvk::isWdmVersionAvailable(1, 0x10)) {
        tvdLogIfOn(&driver, TVD_MSG_OS_UNSUPPORTED, 1, tvk::toU32(tvk::Status::Unsuccessful));
        return tvk::Status::Unsuccessful;
    }
    tvdLogIfOn(&driver, TVD_MSG_DRIVER_LOADED, 1, 0);

    using tvk::Major;
    driver.majorFunction[size_t(Major::Create)] = tvdIoInit;
    driver.majorFunction[size_t(Major::Close)] = tvdIoClose;
    driver.majorFunction[size_t(Major::DeviceControl)] = tvdIoControl;
    driver.majorFunction[size_t(Major::Pnp)] = tvdPnpDispatch;
    driver.majorFunction[size_t(Major::Power)] = tvdPowerDispatch;
    driver.majorFunction[size_t(Major::SystemControl)] = tvdSystemControl;
    driver.startIo = tvdStartIo;
    driver.unload = tvdDriverUnload;
    driver.addDevice = tvdPnpAddDevice;
    return tvk::Status::Success;
}

void tvdDriverUnload(tvk::DriverObject& driver)
{
    tvdGlobals.RegistryPath.clear();
    tvdLogIfOn(&driver, TVD_MSG_DRIVER_REMOVED, 1, 0);
    tvdGlobals.pDriverObject = nullptr;
}

tvk::Status tvdPnpAddDevice(tvk::DriverObject& driver, tvk::DeviceObject& physicalDevice)
{
    uint32_t slot = 0;
    // Takes the lowest free slot: with 0 and 2 in use the new card gets 1.
    while (slot < tvd::kMaxCards && tvdGlobals.Slots[slot] != 0)
        ++slot;
    if (slot == tvd::kMaxCards) {
        tvdLogIfOn(&driver, TVD_MSG_MAX_CARDS, 3, 0);
        return tvk::Status::Unsuccessful;
    }
    // Claimed before the names are built from it; the failure paths below must set it back to 0.
    tvdGlobals.Slots[slot] = 1;

    auto& io = tvk::IoManager::current();
    const std::u16string deviceName = slotName(tvd::kDeviceNamePrefix, slot);
    tvk::DeviceObject* device = nullptr;
    tvk::Status status = io.createDevice(driver, sizeof(TVD_DEVICE_EXTENSION), deviceName, tvd::kDeviceType, device);
    if (status != tvk::Status::Success) {
        tvdLogIfOn(&driver, TVD_MSG_CREATE_DEVICE_FAILED, 3, tvk::toU32(status));
        tvdGlobals.Slots[slot] = 0;
        return status;
    }

    // The extension holds kernel objects with constructors: build it in the zeroed memory.
    auto* ext = new (device->extension()) TVD_DEVICE_EXTENSION();
    ext->ulSlot = slot;
    ext->pDeviceObject = device;
    ext->pPhysicalDeviceObject = &physicalDevice;
    // A failed attach leaves null here, which is turned into a failure status below and shares the
    // cleanup of a failed link.
    ext->pLowerDeviceObject = io.attachDeviceToDeviceStack(*device, physicalDevice);

    const std::u16string linkName = slotName(tvd::kLinkNamePrefix, slot);
    status = ext->pLowerDeviceObject ? io.createSymbolicLink(linkName, deviceName) : tvk::Status::Unsuccessful;
    if (status != tvk::Status::Success) {
        // Detach first: the stack must not keep pointing at a deleted device.
        if (ext->pLowerDeviceObject)
            io.detachDevice(*ext->pLowerDeviceObject);
        // The extension was built by placement new, so its destructor is called by hand, and
        // before deleteDevice releases the memory it lies in.
        ext->~TVD_DEVICE_EXTENSION();
        io.deleteDevice(device);
        tvdLogIfOn(&driver, TVD_MSG_SYMLINK_FAILED, 3, tvk::toU32(status), deviceName.c_str());
        tvdGlobals.Slots[slot] = 0;
        return status;
    }

    ext->DeviceName = deviceName;
    ext->LinkName = linkName;
    ext->lOpenCount = 0;
    ext->bStarted = 0;
    ext->bUnavailable = 1; // no commands before start
    // The device's own reference: while calls are balanced, the count cannot fall to 0 before this
    // one is dropped as well.
    ext->lIoCount = 1;
    ext->bStopping = 0;
    ext->evNoOpenHandle.initialize(tvk::Event::Type::Notification, false);
    ext->evRemove.initialize(tvk::Event::Type::Notification, false);
    ext->ulWdmLevel = tvdProbeWdmLevel();
    ext->ulPowerState = TVD_D0;
    ext->ulOwnerId = 0;

    ext->pIdleCounter =
        tvk::registerDeviceForIdleDetection(physicalDevice, 0xFFFFFFFF, 0xFFFFFFFF, tvk::DevicePowerState::D3);

    io.initializeDpcRequest(*device, tvdDpcForIsr);
    tvk::initializeTimer(ext->Timer);
    tvk::initializeDpc(ext->TimerDpc, tvdTimerDpc, ext);

    device->flags |= tvk::DeviceObject::PowerPageable | tvk::DeviceObject::BufferedIo;
    // The I/O manager refuses opens while this flag is set, so it is cleared after the extension
    // is filled in.
    device->flags &= ~uint32_t(tvk::DeviceObject::Initializing);

    tvdLogIfOn(&driver, TVD_MSG_DEVICE_ADDED, 1, 0);
    return tvk::Status::Success;
}

// Ends the extension's objects but does not free its memory, which belongs to the device object.
// The slot is released first because its number is read from the extension.
void tvdDestroyExtension(TVD_DEVICE_EXTENSION* ext)
{
    if (ext->ulSlot < tvd::kMaxCards)
        tvdGlobals.Slots[ext->ulSlot] = 0;
    ext->~TVD_DEVICE_EXTENSION();
}

tvk::Status tvdSystemControl(tvk::DeviceObject& device, tvk::Irp& irp)
{
    return tvk::IoManager::current().callDriver(*tvdExtension(device)->pLowerDeviceObject, irp);
}

// Counts first and looks at bStopping second. In the other order a removal could begin between the
// two steps and miss this request. After a false return the reference is already given back, so
// the caller must not call tvdReleaseIo.
bool tvdAcquireIo(TVD_DEVICE_EXTENSION* ext)
{
    tvk::interlockedIncrement(ext->lIoCount);
    if (std::atomic_ref<int32_t>(ext->bStopping).load()) {
        // If the other references went in the meantime, this is the last one and has to signal the
        // event itself.
        if (tvk::interlockedDecrement(ext->lIoCount) == 0)
            ext->evRemove.set();
        return false;
    }
    return true;
}

void tvdReleaseIo(TVD_DEVICE_EXTENSION* ext)
{
    if (tvk::interlockedDecrement(ext->lIoCount) == 0)
        ext->evRemove.set();
}

// Asks for D0 without a callback, so a return does not mean the card is awake yet. The idle
// counter is marked busy even when the card already was in D0.
void tvdWakeDevice(TVD_DEVICE_EXTENSION* ext)
{
    if (std::atomic_ref<int32_t>(ext->ulPowerState).load() != TVD_D0)
        tvk::requestPowerIrp(*ext->pPhysicalDeviceObject, tvk::PowerMinor::SetPower, tvk::DevicePowerState::D0, nullptr,
                             nullptr);
    tvk::setDeviceBusy(ext->pIdleCounter);
}
