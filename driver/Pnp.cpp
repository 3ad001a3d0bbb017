#include "driver/Driver.h"

#include "driver/kernel/IoManager.h"
#include "driver/kernel/RegisterSpace.h"
#include "driver/kernel/Runtime.h"

#include <atomic>
#include <optional>

namespace {

using tvk::DevicePowerState;
using tvk::Status;

constexpr uint64_t kQueryWaitNs = 10'000'000'000ull;
std::atomic<uint64_t> gStopDrainLimitNs{kTvdStopDrainLimitNs};

tvk::IoManager& io()
{
    return tvk::IoManager::current();
}

Status tvdPassDown(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    return io().callDriver(*ext->pLowerDeviceObject, irp);
}

Status tvdSyncCompletion(tvk::DeviceObject*, tvk::Irp&, void* context)
{
    static_cast<tvk::Event*>(context)->set();
    return Status::MoreProcessingRequired; // the forwarding driver completes it again
}

// Sends the request down and waits until the lower drivers completed it; the caller completes it.
Status tvdForwardIrpSynchronously(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    tvk::Event done(tvk::Event::Type::Notification, false);
    io().setCompletionRoutine(irp, tvdSyncCompletion, &done);
    const Status status = tvdPassDown(ext, irp);
    if (status == Status::Pending || !irp.completions.empty())
        done.wait();
    return irp.status;
}

Status tvdPnpResourceCompletion(tvk::DeviceObject*, tvk::Irp& irp, void*)
{
    return irp.status;
}

void dereferenceBusInterface(TVD_DEVICE_EXTENSION* ext)
{
    if (ext->BusInterface.dereference != nullptr)
        ext->BusInterface.dereference(ext->BusInterface.context);
    ext->BusInterface = tvk::BusInterface{};
}

void unmapWindows(TVD_DEVICE_EXTENSION* ext)
{
    for (auto& bar : ext->Bar) {
        if (bar.pVirtual != nullptr)
            tvk::unmapIoSpace(bar.pVirtual, size_t(bar.ullSize));
        bar = TVD_MEMORY_AREA{};
    }
    ext->bHardwarePresent.store(0);
}

// Maps the card's windows and finds its interrupt; checks the layout against the firmware.
Status tvdMapResources(TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp, tvk::InterruptLine*& line)
{
    line = nullptr;
    if (irp.translatedResources.empty())
        return Status::ResourceDataNotFound;
    uint32_t windows = 0;
    bool unknown = false;
    for (const tvk::Resource& r : irp.translatedResources) {
        switch (r.kind) {
        case tvk::Resource::Kind::Memory:
            if (windows < 4) {
                void* mapped = tvk::mapIoSpace(r.start, size_t(r.length));
                if (mapped == nullptr) {
                    unmapWindows(ext);
                    return Status::NoMemory;
                }
                ext->Bar[windows] = TVD_MEMORY_AREA{mapped, r.start, r.length};
            }
            ++windows;
            break;
        case tvk::Resource::Kind::Interrupt:
            line = r.line;
            break;
        case tvk::Resource::Kind::Port:
        case tvk::Resource::Kind::DevicePrivate:
            break;
        case tvk::Resource::Kind::Unknown:
            unknown = true;
            break;
        }
    }
    ext->bHardwarePresent.store(windows > 0 ? 1 : 0);

    uint64_t sizes[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
        sizes[i] = ext->Bar[i].pVirtual ? ext->Bar[i].ullSize : 0;
    const uint32_t firmware = tvdRead(ext, tvdRegisterMap::FirmwareVersion);
    const bool layoutOk = tvdCheckCardLayout(ext->ulCardType, sizes, std::min(windows, 4u), firmware);
    if (!layoutOk)
        tvdLogIfOn(ext->pDeviceObject, TVD_MSG_RESOURCES_INVALID, 1, tvk::toU32(Status::Unsuccessful));
    if (!layoutOk || unknown || windows < 2 || windows > 4 || line == nullptr) {
        unmapWindows(ext);
        return Status::DeviceConfigurationError;
    }
    return Status::Success;
}

// Lets the I/O in progress end: ends the start value of the count and the request being handled,
// and waits until the count drops to 0 (at most `limitNs`, none: without a limit). Requests that
// arrive meanwhile are refused. False when the limit ran out first.
bool drainIo(TVD_DEVICE_EXTENSION* ext, std::optional<uint64_t> limitNs)
{
    std::atomic_ref<int32_t>(ext->bStopping).store(1);
    ext->evRemove.reset();
    tvdReleaseIo(ext);
    tvdReleaseIo(ext);
    return ext->evRemove.wait(limitNs) == Status::Success;
}

// What a stop gives back once no command can reach it any more: the ring and the windows.
// Under OpenCloseLock.
void releaseCardMemory(TVD_DEVICE_EXTENSION* ext)
{
    tvdFreeCommbufObject(ext);
    unmapWindows(ext);
    if (ext->pReceiveBuffer) {
        tvk::freePool(ext->pReceiveBuffer);
        ext->pReceiveBuffer = nullptr;
    }
    ext->bMemoryHeldForCommand.store(0);
}

// After a stop that gave up waiting for a command: waits until that command has ended, then gives
// the ring and the windows back.
void releaseMemoryHeldForCommand(TVD_DEVICE_EXTENSION* ext)
{
    if (!ext->bMemoryHeldForCommand.load())
        return;
    drainIo(ext, std::nullopt);
    std::atomic_ref<int32_t>(ext->bStopping).store(0);
    tvdAcquireIo(ext);
    tvdAcquireIo(ext);
    std::lock_guard lock(ext->OpenCloseLock);
    releaseCardMemory(ext);
}

bool openHandles(TVD_DEVICE_EXTENSION* ext)
{
    std::lock_guard lock(ext->OpenCloseLock);
    return ext->lOpenCount > 0;
}

} // namespace

void tvdSetStopDrainLimit(uint64_t ns)
{
    gStopDrainLimitNs.store(ns);
}

Status tvdQueryBusInterface(TVD_DEVICE_EXTENSION* ext)
{
    tvk::BusInterface found{};
    const Status status = io().sendAndWait(*ext->pLowerDeviceObject, [&](tvk::Irp& irp) {
        irp.major = tvk::Major::Pnp;
        irp.minor = uint8_t(tvk::PnpMinor::QueryInterface);
        irp.status = Status::NotSupported; // unless a driver below answers
        irp.interfaceType = tvk::kBusInterfaceStandard;
        irp.interfaceSize = 64;
        irp.interfaceVersion = 1;
        irp.busInterface = &found;
    });
    if (tvk::isError(status))
        return status;
    if (found.getBusData != nullptr)
        ext->BusInterface = found;
    return Status::Success;
}

Status tvdPnpStartDevice(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    if (ext->BusInterface.getBusData == nullptr) {
        const Status status = tvdQueryBusInterface(ext);
        if (tvk::isError(status))
            return status;
        if (ext->BusInterface.getBusData == nullptr) {
            tvdPnpStopDevice(ext);
            return tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID);
        }
    }
    if (ext->ulCardType == 0 && !tvdReadCardType(ext)) {
        tvdPnpStopDevice(ext);
        return tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID);
    }
    Status status = tvdForwardIrpSynchronously(ext, irp);
    if (tvk::isError(status))
        return status;
    if (ext->bStarted)
        return Status::Success;
    // The windows of the last start, when a command outlasted its stop: that command ends first.
    releaseMemoryHeldForCommand(ext);

    for (auto& bar : ext->Bar)
        bar = TVD_MEMORY_AREA{};
    for (auto& fr : ext->FrCc)
        fr.bMonitoringStarted = 0;
    for (auto& can : ext->CanCc)
        can = TVD_CAN_CC{};
    ext->ucNumFrCc = ext->ucNumCanCc = ext->ucNumSelfSyncCc = 0;
    ext->ucReservedCount1 = ext->ucReservedCount2 = 0;
    ext->bSelfSyncAvailable = 0;
    ext->bSurpriseRemoved.store(0);

    tvk::InterruptLine* line = nullptr;
    status = tvdMapResources(ext, irp, line);
    if (status != Status::Success)
        return status;

    ext->ulFirmwareVersion = tvdRead(ext, tvdRegisterMap::FirmwareVersion);
    tvdDeriveCardLayout(ext);

    if (std::atomic_ref(ext->pInterruptObject).load() == nullptr) {
        tvk::Interrupt* irq = nullptr;
        status = tvk::connectInterrupt(irq, tvdIsr, ext, *line);
        if (status != Status::Success) {
            unmapWindows(ext);
            return status;
        }
        std::lock_guard lock(ext->OpenCloseLock);
        std::atomic_ref(ext->pInterruptObject).store(irq);
    }
    tvdSynchronize(ext, tvdSyncEnableCardInterrupt, ext);
    ext->ulSavedInterruptLine = tvdReadConfigField(ext, tvdRegisterMap::CfgInterruptLine);
    status = tvdSetDevicePowerState(ext, TVD_D0);
    if (tvk::isError(status))
        TVD_PRINT(ext, "tvdPnpStartDevice() Power state D0 returned [0x%.8X]\n", tvk::toU32(status));
    ext->bStarted = 1;
    return Status::Success;
}

void tvdPnpStopDevice(TVD_DEVICE_EXTENSION* ext)
{
    std::atomic_ref<int32_t>(ext->bUnavailable).store(1);
    if (!ext->bStarted)
        return;
    // A command still running ends its waits now, before the windows go away.
    tvdAbortCommands(ext);
    if (!ext->bSurpriseRemoved.load()) {
        // A change of device state under way derives the layout these writes use.
        std::lock_guard lock(ext->OpenCloseLock);
        tvdStopDMA(ext);
        for (uint32_t i = 0; i < ext->ucNumCanCc; ++i)
            tvdWriteCcRegister(ext, CAN_CTL, CAN_CTL_INIT, TVD_CC_CAN, i);
    }

    const bool drained = drainIo(ext, gStopDrainLimitNs.load());
    std::atomic_ref<int32_t>(ext->bStopping).store(0);

    ext->ulCardId = 0;
    ext->bSelfSyncAvailable = 0;
    std::atomic_ref<uint8_t>(ext->bStarted).store(0);

    // A time-stamp round writes through the interrupt object: the one under way ends before the
    // interrupt goes. Once cancelled the timer is no longer wanted, so a round under way does not
    // set it again, and rounds that start later see the card stopped and leave it alone.
    tvdCancelTimestampTimer(ext);
    tvk::flushQueuedDpcs();

    {
        // A holder may be closing meanwhile (a query waits only 10 s for it): its last close
        // writes through the same interrupt and windows and releases the same buffer.
        std::lock_guard lock(ext->OpenCloseLock);
        if (tvk::Interrupt* irq = std::atomic_ref(ext->pInterruptObject).load()) {
            if (tvdIsCardbus(ext) && !ext->bSurpriseRemoved.load())
                tvdSynchronize(ext, tvdSyncDisableCardInterrupt, ext);
            std::atomic_ref(ext->pInterruptObject).store(nullptr);
            tvk::disconnectInterrupt(irq);
        }
        if (drained) {
            releaseCardMemory(ext);
        } else {
            // A command outlasted the drain and may still read the ring or a window: both stay
            // until it has ended (a removal or the next start waits for that); from now on its
            // register accesses touch nothing.
            ext->bHardwarePresent.store(0);
            ext->bMemoryHeldForCommand.store(1);
        }
    }
    // Nothing deferred may touch the card once its windows are gone: with the interrupt
    // disconnected nothing asks for deferred work any more; the flush runs what is queued (events
    // of causes the card already raised reach their waiters) and waits for a routine that runs.
    tvk::flushQueuedDpcs();
    ext->bAbortCommands.store(false);
    tvdAcquireIo(ext);
    tvdAcquireIo(ext);
}

Status tvdPnpRemoveDevice(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    tvdPnpStopDevice(ext);
    // A command that outlasted the stop's drain still works on the extension: it goes only once
    // the command has ended, however long that takes. The device takes no request any more.
    drainIo(ext, std::nullopt);
    if (ext->bMemoryHeldForCommand.load()) {
        std::lock_guard lock(ext->OpenCloseLock);
        releaseCardMemory(ext);
    }
    dereferenceBusInterface(ext);
    tvdLogIfOn(ext->pDeviceObject, TVD_MSG_DEVICE_REMOVED, 1, 0, ext->DeviceName.c_str());

    irp.status = Status::Success;
    const Status status = tvdPassDown(ext, irp);

    auto& manager = io();
    manager.deleteSymbolicLink(ext->LinkName);
    tvk::DeviceObject* device = ext->pDeviceObject;
    tvk::DeviceObject* lower = ext->pLowerDeviceObject;
    if (lower != nullptr)
        manager.detachDevice(*lower);
    // A time-stamp round that found the card stopped may still be on its way out of the extension.
    tvk::flushQueuedDpcs();
    {
        // Nor may a close that is still releasing the card.
        std::lock_guard wait(ext->OpenCloseLock);
    }
    tvdDestroyExtension(ext); // frees the slot and both names
    manager.deleteDevice(device);
    return status;
}

Status tvdPnpSurpriseRemoval(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    ext->bSurpriseRemoved.store(1);
    ext->bHardwarePresent.store(0);
    {
        // The command in execution ends with STATUS_CANCELLED; the start-I/O routine completes it.
        tvk::SpinLockGuard guard(ext->IrpLock);
        if (ext->pCurrentIrp != nullptr)
            ext->bCancelCurrent = 1;
    }
    tvdAbortCommands(ext);
    tvdPnpStopDevice(ext);
    dereferenceBusInterface(ext);
    std::atomic_ref<int32_t>(ext->bUnavailable).store(1);

    // The holder closes the card as soon as it hears of the removal, and its last close releases
    // the same events and lists: both run under the open/close lock, and the removal event is
    // signalled through a reference of its own, outside the lock, as the last step here.
    tvk::UserEventRef removal;
    {
        std::lock_guard lock(ext->OpenCloseLock);
        removal = tvdTakeUserEvent(ext, ext->evKind13);
        tvdReleaseInterruptEvents(ext);
        tvdCancelTimestampTimer(ext);
        tvdFreeFilterLists(ext);
    }
    tvdSignal(removal);
    removal.reset();

    irp.status = Status::Success;
    return tvdPassDown(ext, irp);
}

Status tvdPnpQueryCapabilities(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    if (irp.capabilities == nullptr || irp.capabilities->version == 0)
        return tvdPassDown(ext, irp);
    const Status status = tvdForwardIrpSynchronously(ext, irp);
    if (!tvk::isError(status)) {
        // Fill in what the bus left unspecified; a shallower state it gave is kept.
        auto& states = irp.capabilities->deviceState;
        using S = tvk::SystemPowerState;
        if (states[size_t(S::Working)] == DevicePowerState::Unspecified)
            states[size_t(S::Working)] = DevicePowerState::D0;
        for (S st : {S::Sleeping1, S::Sleeping2, S::Sleeping3, S::Hibernate, S::Shutdown})
            if (states[size_t(st)] == DevicePowerState::Unspecified)
                states[size_t(st)] = DevicePowerState::D3;
    }
    return tvdCompleteWith(irp, status);
}

Status tvdPnpDispatch(tvk::DeviceObject& device, tvk::Irp& irp)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    if (!tvdAcquireIo(ext))
        return tvdCompleteWith(irp, Status::DeletePending);

    Status status = Status::Success;
    switch (tvk::PnpMinor(irp.minor)) {
    case tvk::PnpMinor::StartDevice:
        status = tvdPnpStartDevice(ext, irp);
        if (status == Status::Success)
            std::atomic_ref<int32_t>(ext->bUnavailable).store(0);
        tvdCompleteWith(irp, status);
        break;
    case tvk::PnpMinor::QueryRemoveDevice:
    case tvk::PnpMinor::QueryStopDevice:
        std::atomic_ref<int32_t>(ext->bUnavailable).store(1);
        // An application may still hold the card: give it up to 10 s to close; go on regardless.
        // Read under the open/close lock after the mark: a first open either finished before (and
        // is waited for) or sees the mark and is refused.
        if (openHandles(ext))
            ext->evNoOpenHandle.wait(kQueryWaitNs);
        irp.status = Status::Success;
        status = tvdPassDown(ext, irp);
        break;
    case tvk::PnpMinor::CancelRemoveDevice:
    case tvk::PnpMinor::CancelStopDevice:
        std::atomic_ref<int32_t>(ext->bUnavailable).store(0);
        irp.status = Status::Success;
        status = tvdPassDown(ext, irp);
        break;
    case tvk::PnpMinor::RemoveDevice:
        return tvdPnpRemoveDevice(ext, irp);
    case tvk::PnpMinor::StopDevice:
        tvdPnpStopDevice(ext);
        irp.status = Status::Success;
        status = tvdPassDown(ext, irp);
        break;
    case tvk::PnpMinor::QueryCapabilities:
        status = tvdPnpQueryCapabilities(ext, irp);
        break;
    case tvk::PnpMinor::QueryResources:
    case tvk::PnpMinor::QueryResourceRequirements:
        io().setCompletionRoutine(irp, tvdPnpResourceCompletion, nullptr, &device);
        status = tvdPassDown(ext, irp);
        break;
    case tvk::PnpMinor::SurpriseRemoval:
        std::atomic_ref<int32_t>(ext->bUnavailable).store(1);
        status = tvdPnpSurpriseRemoval(ext, irp);
        break;
    default:
        status = tvdPassDown(ext, irp);
        break;
    }
    tvdReleaseIo(ext);
    return status;
}
