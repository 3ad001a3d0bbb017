#include "driver/Driver.h"

#include "driver/kernel/IoManager.h"
#include "driver/kernel/PowerManager.h"
#include "driver/kernel/Runtime.h"

namespace {

using tvk::DevicePowerState;
using tvk::Status;

constexpr uint64_t kPowerUpDelayNs = 1'700'000'000ull; // newer systems give the card time to settle

struct PowerStateChange {
    TVD_DEVICE_EXTENSION* ext;
    int32_t state;
};

void syncSetPowerState(void* context)
{
    auto* c = static_cast<PowerStateChange*>(context);
    std::atomic_ref<int32_t>(c->ext->ulPowerState).store(c->state);
}

// Older systems keep an open or reconfigured card awake. The caller holds OpenCloseLock, so that
// a first open cannot finish unseen between the check and the change of state.
bool sleepVetoApplies(const TVD_DEVICE_EXTENSION* ext)
{
    return ext->ulWdmLevel >= 3 && ext->ulWdmLevel <= 5 && (ext->lOpenCount > 0 || ext->bReconfigured);
}

bool sleepVetoAppliesNow(TVD_DEVICE_EXTENSION* ext)
{
    std::lock_guard lock(ext->OpenCloseLock);
    return sleepVetoApplies(ext);
}

Status tvdPowerCompletionSystemUp(tvk::DeviceObject* device, tvk::Irp& irp, void*)
{
    tvk::startNextPowerIrp(irp);
    tvdWakeDevice(tvdExtension(*device));
    return irp.status;
}

Status tvdPowerCompletionSystemDown(tvk::DeviceObject* device, tvk::Irp& irp, void*)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(*device);
    tvk::startNextPowerIrp(irp);
    if (std::atomic_ref<int32_t>(ext->ulPowerState).load() != TVD_D3)
        tvk::requestPowerIrp(*ext->pPhysicalDeviceObject, tvk::PowerMinor::SetPower, DevicePowerState::D3, nullptr,
                             nullptr);
    tvk::setDeviceBusy(ext->pIdleCounter);
    return irp.status;
}

Status tvdPowerCompletionDeviceUp(tvk::DeviceObject* device, tvk::Irp& irp, void*)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(*device);
    if (!tvk::isError(irp.status))
        tvdSetDevicePowerState(ext, TVD_D0);
    tvk::startNextPowerIrp(irp);
    return irp.status;
}

Status tvdPowerSetPower(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const int32_t current = std::atomic_ref<int32_t>(ext->ulPowerState).load();
    tvk::DeviceObject* self = ext->pDeviceObject;
    if (irp.powerType == tvk::PowerType::System) {
        const int32_t target = irp.systemState == tvk::SystemPowerState::Working ? TVD_D0 : TVD_D3;
        if (target < current) { // more power
            if (ext->ulWdmLevel > 5)
                tvk::delayExecution(kPowerUpDelayNs);
            tvk::IoManager::current().setCompletionRoutine(irp, tvdPowerCompletionSystemUp, nullptr, self);
        } else if (target == current) {
            tvk::setPowerState(*self, target == TVD_D0 ? DevicePowerState::D0 : DevicePowerState::D3);
        } else {
            tvk::IoManager::current().setCompletionRoutine(irp, tvdPowerCompletionSystemDown, nullptr, self);
        }
        return tvk::callPowerDriver(*ext->pLowerDeviceObject, irp);
    }

    const int32_t target = irp.deviceState == DevicePowerState::D0 ? TVD_D0 : TVD_D3;
    if (target > current) { // less power: the card goes down before the bus takes power away
        const Status status = tvdSetDevicePowerState(ext, target);
        if (status == Status::DeviceDoorOpen) {
            tvk::startNextPowerIrp(irp);
            return tvdCompleteWith(irp, status);
        }
    } else if (target < current) {
        if (ext->ulWdmLevel > 5)
            tvk::delayExecution(kPowerUpDelayNs);
        tvk::IoManager::current().setCompletionRoutine(irp, tvdPowerCompletionDeviceUp, nullptr, self);
    }
    return tvk::callPowerDriver(*ext->pLowerDeviceObject, irp);
}

// The card's firmware and layout after a change of device state.
Status rederiveLayout(TVD_DEVICE_EXTENSION* ext)
{
    const uint32_t firmware = tvdRead(ext, tvdRegisterMap::FirmwareVersion);
    if (firmware == 0 || firmware == 0xFFFFFFFF)
        return Status::NotMappedData;
    ext->ulFirmwareVersion = firmware;
    ext->bSelfSyncAvailable = 0;
    tvdDeriveCardLayout(ext);
    return Status::Success;
}

// D0, with OpenCloseLock held.
Status powerUp(TVD_DEVICE_EXTENSION* ext)
{
    if (!tvdReadCardType(ext)) {
        tvdLogIfOn(ext->pDeviceObject, TVD_MSG_CONFIG_SPACE_INVALID, 3, 0);
        return tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID);
    }
    if (tvdReadConfigField(ext, tvdRegisterMap::CfgBar0) == 0) {
        // The card lost its configuration in D3: give it its windows, line and enables back.
        for (uint32_t i = 0; i < 4; ++i)
            tvdWriteConfigRegister(ext, CFG_BAR0 + 4 * i, uint32_t(ext->Bar[i].ullPhysical));
        tvdWriteConfigRegister(ext, CFG_INTERRUPT_LINE, ext->ulSavedInterruptLine);
        tvdWriteConfigRegister(ext, CFG_COMMAND, CFG_COMMAND_MEM_IO_MASTER);
    }
    if (tvdIsCardbus(ext))
        tvdSynchronize(ext, tvdSyncEnableCardInterrupt, ext);
    // Derived before the card counts as in D0 again: commands, which need D0, read the layout.
    const Status status = rederiveLayout(ext);
    PowerStateChange change{ext, TVD_D0};
    tvdSynchronize(ext, syncSetPowerState, &change);
    // A ring freed while the card slept (last close, stop) is not where it may write now.
    tvdQuiesceDmaWithoutRing(ext);
    return status;
}

// D3, with OpenCloseLock held.
Status powerDown(TVD_DEVICE_EXTENSION* ext)
{
    if (sleepVetoApplies(ext))
        return Status::DeviceDoorOpen;
    PowerStateChange change{ext, TVD_D3};
    tvdSynchronize(ext, syncSetPowerState, &change);
    tvk::setPowerState(*ext->pDeviceObject, DevicePowerState::D3);
    return rederiveLayout(ext);
}

} // namespace

Status tvdSetDevicePowerState(TVD_DEVICE_EXTENSION* ext, int32_t state)
{
    tvk::DeviceObject& self = *ext->pDeviceObject;
    if (state == TVD_D0) {
        tvk::setPowerState(self, DevicePowerState::D0);
        if (ext->BusInterface.getBusData == nullptr && ext->pLowerDeviceObject != nullptr)
            tvdQueryBusInterface(ext);
        if (ext->BusInterface.getBusData == nullptr) {
            tvdLogIfOn(ext->pDeviceObject, TVD_MSG_CONFIG_SPACE_INVALID, 3, 0);
            return tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID);
        }
    }
    Status status = Status::Success;
    {
        // Open and close see the card either before the change or after it, with the layout
        // derived anew; a first open in between would program a card that drops its writes.
        std::lock_guard lock(ext->OpenCloseLock);
        status = state == TVD_D0 ? powerUp(ext) : powerDown(ext);
    }
    // Outside the lock: a caller's event may close the card at once.
    if (state == TVD_D0 && status != Status::DeviceDoorOpen && ext->ulWdmLevel > 5)
        tvdSignal(tvdUserEvent(ext, ext->evKind14));
    return status;
}

Status tvdPowerDispatch(tvk::DeviceObject& device, tvk::Irp& irp)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    if (std::atomic_ref<int32_t>(ext->bUnavailable).load() != 0) {
        tvk::startNextPowerIrp(irp);
        return tvdCompleteWith(irp, Status::DeviceNotConnected);
    }
    if (!tvdAcquireIo(ext)) {
        tvk::startNextPowerIrp(irp);
        return tvdCompleteWith(irp, Status::DeletePending);
    }
    Status status;
    switch (tvk::PowerMinor(irp.minor)) {
    case tvk::PowerMinor::SetPower:
        status = tvdPowerSetPower(ext, irp);
        break;
    case tvk::PowerMinor::QueryPower:
        if (irp.powerType == tvk::PowerType::System && irp.systemState != tvk::SystemPowerState::Working
            && std::atomic_ref(ext->ulPowerState).load() == TVD_D0 && sleepVetoAppliesNow(ext)) {
            tvk::startNextPowerIrp(irp);
            status = tvdCompleteWith(irp, Status::DeviceDoorOpen);
            break;
        }
        tvk::startNextPowerIrp(irp);
        irp.status = Status::Success;
        status = tvk::callPowerDriver(*ext->pLowerDeviceObject, irp);
        break;
    default:
        tvk::startNextPowerIrp(irp);
        status = tvk::callPowerDriver(*ext->pLowerDeviceObject, irp);
        break;
    }
    tvdReleaseIo(ext);
    return status;
}
