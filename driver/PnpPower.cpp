/*
 * Answers the Plug and Play and power requests of a TVD device, and works out from firmware and
 * window sizes how the card is laid out. Both dispatchers take an I/O reference before they work
 * on the card, then complete the request or hand it to the lower driver. A start lets the lower
 * drivers go first, then maps the windows, derives the layout, connects the interrupt and brings
 * the card to D0; a stop takes this down again, and both kinds of removal build on the stop. The
 * device extension carries the shared state: bUnavailable makes the power dispatcher refuse
 * requests, bStarted tells whether there is anything to tear down, and ulPowerState holds the
 * card's present power state.
 */
#include "driver/Driver.h"

#include "driver/eventlog/EventLog.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/PowerManager.h"
#include "driver/kernel/RegisterSpace.h"
#include "driver/kernel/Runtime.h"

namespace {

using tvk::DevicePowerState;
using tvk::Status;

constexpr uint64_t kSecondNs = 1'000'000'000ull;
// Bounds both the wait for open handles before a stop or removal and the wait for running requests
// in tvdPnpStopDevice.
constexpr uint64_t kQueryWaitNs = 10 * kSecondNs;
constexpr uint64_t kPowerUpDelayNs = 1'700'000'000ull; // newer systems give the card time to settle

tvk::IoManager& io()
{
    return tvk::IoManager::current();
}

// Does nothing at log level 0. Without an insertion the writer gets a null list and a count of 0,
// not a list holding a null string.
void logIfOn(TVD_DEVICE_EXTENSION* ext, tvd::MessageId id, uint32_t unique, uint32_t finalStatus,
             const char16_t* insertion = nullptr)
{
    if (tvdGlobals.ulEventLogLevel == 0)
        return;
    const char16_t* strings[1] = {insertion};
    tvdWriteEventLog(ext->pDeviceObject, id, unique, finalStatus, insertion ? strings : nullptr, insertion ? 1 : 0);
}

// The status goes into the request before completion, since the request may no longer be touched
// afterwards; the return value therefore comes from the parameter.
Status completeWith(tvk::Irp& irp, Status status)
{
    irp.status = status;
    io().completeRequest(irp);
    return status;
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
    // The event lives on this stack and the completion routine holds its address, so the function
    // must not return before that routine has run.
    tvk::Event done(tvk::Event::Type::Notification, false);
    io().setCompletionRoutine(irp, tvdSyncCompletion, &done);
    const Status status = tvdPassDown(ext, irp);
    // Waits when the call reports Pending and also when the request still lists completion
    // routines.
    if (status == Status::Pending || !irp.completions.empty())
        done.wait();
    // The result is read from the request, because the value returned by the call can be Pending
    // and then says nothing about the outcome.
    return irp.status;
}

Status tvdPnpResourceCompletion(tvk::DeviceObject*, tvk::Irp& irp, void*)
{
    return irp.status;
}

// The same numbers serve as bit positions in the table of tvdCheckCardLayout, so a new type has to
// be added in both places.
bool knownCardType(uint32_t type)
{
    return type == 5 || type == 7 || type == 8 || type == 9;
}

// Success only means that the request did not fail: getBusData may still be null afterwards, which
// is why the callers test it themselves.
Status tvdQueryBusInterface(TVD_DEVICE_EXTENSION* ext)
{
    // The answer lands in a local first, so a failed or empty one leaves the interface in the
    // extension as it was.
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

void dereferenceBusInterface(TVD_DEVICE_EXTENSION* ext)
{
    if (ext->BusInterface.dereference != nullptr)
        ext->BusInterface.dereference(ext->BusInterface.context);
    // Clearing the copy keeps a second call, as when a removal follows a surprise removal, from
    // dropping the reference twice. It also makes the next start query the interface again.
    ext->BusInterface = tvk::BusInterface{};
}

// Slots with a null address are skipped, so this also works when only some windows have been
// mapped or none at all.
void unmapWindows(TVD_DEVICE_EXTENSION* ext)
{
    for (auto& bar : ext->Bar) {
        if (bar.pVirtual != nullptr)
            tvk::unmapIoSpace(bar.pVirtual, size_t(bar.ullSize));
        bar = TVD_MEMORY_AREA{};
    }
    ext->bHardwarePresent = 0;
}

// Maps the card's windows and finds its interrupt; checks the layout against the firmware.
Status tvdMapResources(TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp, tvk::InterruptLine*& line)
{
    // Set to null at once, so that a resource list without an interrupt is recognised by the final
    // check.
    line = nullptr;
    if (irp.translatedResources.empty())
        return Status::ResourceDataNotFound;
    uint32_t windows = 0;
    bool unknown = false;
    for (const tvk::Resource& r : irp.translatedResources) {
        switch (r.kind) {
        case tvk::Resource::Kind::Memory:
            // Only four windows fit into Bar, yet counting goes on: a fifth one is not mapped but
            // brings the count to 5, which the check at the end rejects.
            if (windows < 4) {
                void* mapped = tvk::mapIoSpace(r.start, size_t(r.length));
                if (mapped == nullptr) {
                    // Windows mapped in earlier rounds are released too, so the caller has nothing
                    // to clean up on failure.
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
            // Noted rather than rejected here; the common exit below then unmaps whatever the loop
            // has mapped.
            unknown = true;
            break;
        }
    }
    ext->bHardwarePresent = windows > 0 ? 1 : 0;

    // A slot without a mapping counts as size 0, whatever its entry holds.
    uint64_t sizes[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
        sizes[i] = ext->Bar[i].pVirtual ? ext->Bar[i].ullSize : 0;
    const uint32_t firmware = tvdRead(ext, tvdRegisterMap::FirmwareVersion);
    // The count is capped at 4 to stay within the four sizes passed along; the uncapped value is
    // tested below.
    const bool layoutOk = tvdCheckCardLayout(ext->ulCardType, sizes, std::min(windows, 4u), firmware);
    if (!layoutOk)
        logIfOn(ext, TVD_MSG_RESOURCES_INVALID, 1, tvk::toU32(Status::Unsuccessful));
    // A matching layout is not enough: a resource of unknown kind, more than four windows or a
    // missing interrupt fails the start as well, though only a wrong layout is logged.
    if (!layoutOk || unknown || windows < 2 || windows > 4 || line == nullptr) {
        unmapWindows(ext);
        return Status::DeviceConfigurationError;
    }
    return Status::Success;
}

void syncEnableCardInterrupt(void* context)
{
    tvdEnableCardInterrupt(static_cast<TVD_DEVICE_EXTENSION*>(context));
}

void syncDisableCardInterrupt(void* context)
{
    tvdDisableCardInterrupt(static_cast<TVD_DEVICE_EXTENSION*>(context));
}

// Bundles the two values that syncSetPowerState needs, because tvdSynchronize hands its callback a
// single pointer.
struct PowerStateChange {
    TVD_DEVICE_EXTENSION* ext;
    int32_t state;
};

void syncSetPowerState(void* context)
{
    auto* c = static_cast<PowerStateChange*>(context);
    std::atomic_ref<int32_t>(c->ext->ulPowerState).store(c->state);
}

// An empty reference is accepted, so callers can pass on the result of an event lookup without
// testing it.
void signal(const tvk::UserEventRef& ev)
{
    if (ev)
        ev->signal();
}

// Applies at levels 3 to 5 only: one open handle at level 5 keeps the card awake, the same handle
// at level 6 does not.
bool sleepVetoApplies(const TVD_DEVICE_EXTENSION* ext)
{
    return ext->ulWdmLevel >= 3 && ext->ulWdmLevel <= 5 && (ext->lOpenCount > 0 || ext->bReconfigured);
}

// ---- power -------------------------------------------------------------------------------------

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
    // The system request itself does not power the card down. It asks for a separate D3 device
    // request, which comes back through tvdPowerSetPower, and skips that when the card is already
    // in D3.
    if (std::atomic_ref<int32_t>(ext->ulPowerState).load() != TVD_D3)
        tvk::requestPowerIrp(*ext->pPhysicalDeviceObject, tvk::PowerMinor::SetPower, DevicePowerState::D3, nullptr,
                             nullptr);
    tvk::setDeviceBusy(ext->pIdleCounter);
    return irp.status;
}

Status tvdPowerCompletionDeviceUp(tvk::DeviceObject* device, tvk::Irp& irp, void*)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(*device);
    // Runs on completion because the lower drivers must have restored power before the card's
    // registers can be used. If they failed, the recorded state stays as it was.
    if (!tvk::isError(irp.status))
        tvdSetDevicePowerState(ext, TVD_D0);
    // Called after the change of state, so that the next power request finds the new ulPowerState.
    tvk::startNextPowerIrp(irp);
    return irp.status;
}

Status tvdPowerSetPower(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const int32_t current = std::atomic_ref<int32_t>(ext->ulPowerState).load();
    tvk::DeviceObject* self = ext->pDeviceObject;
    if (irp.powerType == tvk::PowerType::System) {
        // Working counts as D0 and the other system states as D3. The comparisons rely on TVD_D0
        // being the smaller number: waking from D3 gives target < current and takes the first
        // branch.
        const int32_t target = irp.systemState == tvk::SystemPowerState::Working ? TVD_D0 : TVD_D3;
        if (target < current) { // more power
            if (ext->ulWdmLevel > 5)
                tvk::delayExecution(kPowerUpDelayNs);
            io().setCompletionRoutine(irp, tvdPowerCompletionSystemUp, nullptr, self);
        } else if (target == current) {
            // Nothing changes for the card, so the state is only reported again and no completion
            // routine is needed.
            tvk::setPowerState(*self, target == TVD_D0 ? DevicePowerState::D0 : DevicePowerState::D3);
        } else {
            io().setCompletionRoutine(irp, tvdPowerCompletionSystemDown, nullptr, self);
        }
        return tvk::callPowerDriver(*ext->pLowerDeviceObject, irp);
    }

    // Device states are reduced to two as well: whatever is not D0 is handled as D3.
    const int32_t target = irp.deviceState == DevicePowerState::D0 ? TVD_D0 : TVD_D3;
    if (target > current) { // less power: the card goes down before the bus takes power away
        const Status status = tvdSetDevicePowerState(ext, target);
        // Only the veto ends the request here, and it is raised before anything has changed. Other
        // results, such as NotMappedData, do not keep the request from going down.
        if (status == Status::DeviceDoorOpen) {
            tvk::startNextPowerIrp(irp);
            return completeWith(irp, status);
        }
    } else if (target < current) {
        if (ext->ulWdmLevel > 5)
            tvk::delayExecution(kPowerUpDelayNs);
        // Powering up runs the other way round: the lower drivers act first and the card follows
        // in the completion routine.
        io().setCompletionRoutine(irp, tvdPowerCompletionDeviceUp, nullptr, self);
    }
    return tvk::callPowerDriver(*ext->pLowerDeviceObject, irp);
}

} // namespace

// ---- card layout ---------------------------------------------------------------------------

bool tvdCheckCardLayout(uint32_t cardType, const uint64_t barSizes[4], uint32_t barCount, uint32_t firmware)
{
    // One accepted combination of card type, window sizes and firmware range; a card passes if a
    // single row fits in full.
    struct Layout {
        uint32_t types; // bit per card type
        uint64_t bar0, bar1, bar2, bar3; // bar3 0: any
        uint32_t firmwareMin, firmwareMax; // inclusive
    };
    // Bits 5 and 8 give the mask 0x120, so one row can serve both types.
    constexpr uint32_t kCardbus = 1u << 5 | 1u << 8;
    // For example, type 5 with windows of 1024, 4096 and 0x100000 passes by the third row at
    // firmware 0x20000. At 0x40100 that row no longer fits, and the fourth one accepts the card
    // only if it has a fourth window of 2048.
    static constexpr Layout kLayouts[] = {
        {kCardbus, 512, 2048, 0x200000, 0, 0, 0x103FF},
        {kCardbus, 1024, 2048, 0x200000, 0, 0, 0x203FF},
        {kCardbus, 1024, 4096, 0x100000, 0, 0, 0x300FF},
        {kCardbus, 1024, 4096, 0x100000, 2048, 0, 0x402FF},
        {1u << 7, 4096, 4096, 0x200000, 0, 0, 0x103FF},
        {1u << 7, 4096, 4096, 0x200000, 2048, 0, 0x402FF},
        {kCardbus | 1u << 7 | 1u << 9, 4096, 0x10000, 0x100000, 0, 0x50000, 0xFFFFFFFF},
    };
    // Shifting a 32-bit value by 32 or more is undefined, so larger types are turned away first.
    // Fewer than three windows cannot match, as the rows name three sizes.
    if (cardType > 31 || barCount < 3)
        return false;
    for (const Layout& l : kLayouts) {
        if (!(l.types & (1u << cardType)) || barSizes[0] != l.bar0 || barSizes[1] != l.bar1 || barSizes[2] != l.bar2)
            continue;
        // A row with bar3 0 accepts a card with no fourth window as well as one of any size.
        if (l.bar3 != 0 && (barCount < 4 || barSizes[3] != l.bar3))
            continue;
        // A firmware outside the range moves on to the next row, since rows may share their sizes
        // and differ only here.
        if (firmware >= l.firmwareMin && firmware <= l.firmwareMax)
            return true;
    }
    return false;
}

// Works from ulFirmwareVersion, which the caller must have stored, and needs bSelfSyncAvailable
// cleared beforehand because the normal paths only ever set it. Firmware 0x30000 on a Cardbus
// card, for instance, gives a register window of 1024, one FR controller, no CAN controller and
// self-sync available.
void tvdDeriveCardLayout(TVD_DEVICE_EXTENSION* ext)
{
    const uint32_t fw = ext->ulFirmwareVersion;
    uint32_t fr = 0, can = 0, selfSync = 0;
    if (fw < 0x50000) {
        const bool cardbus = tvdIsCardbus(ext);
        ext->ulCardRegWindow = cardbus ? 1024 : 4096;
        ext->ulCcWindow = 4096;
        fr = cardbus ? 1 : 2;
    } else {
        // The FR count stays 0 for now: firmware this new takes its counts from the registers read
        // further down.
        ext->ulCardRegWindow = 4096;
        ext->ulCcWindow = 0x10000;
    }
    uint32_t ident = 0;
    if (fw < 0x40201) {
        // From 0x40000 up to 0x40200 the card reports its own counts, which replace the fixed ones
        // chosen above.
        if (fw >= 0x40000) {
            fr = tvdReadField(ext, tvdRegisterMap::CountsOldFr);
            can = tvdReadField(ext, tvdRegisterMap::CountsOldCan);
        }
        if (fw >= 0x30000 && fr == 1) {
            ext->bSelfSyncAvailable = 1;
            selfSync = 1;
        }
        ident = tvdRead(ext, tvdRegisterMap::Ident);
    } else {
        // Two registers report the counts and the smaller value wins: 2 in one and 1 in the other
        // gives 1.
        fr = std::min(tvdReadField(ext, tvdRegisterMap::Counts1Fr), tvdReadField(ext, tvdRegisterMap::Counts2Fr));
        can = std::min(tvdReadField(ext, tvdRegisterMap::Counts1Can), tvdReadField(ext, tvdRegisterMap::Counts2Can));
        selfSync = std::min(tvdReadField(ext, tvdRegisterMap::Counts1SelfSync),
                            tvdReadField(ext, tvdRegisterMap::Counts2SelfSync));
        // Overrides the self-sync count just read: a single FR controller in the second register
        // makes self-sync available regardless.
        if (tvdReadField(ext, tvdRegisterMap::Counts2Fr) == 1) {
            ext->bSelfSyncAvailable = 1;
            selfSync = 1;
        }
        ident = tvdRead(ext, tvdRegisterMap::SerialLow);
    }
    // Counts beyond what the per-controller arrays hold would send every later loop out of bounds.
    if (fr > kMaxFrCc || can > kMaxCanCc) {
        TVD_PRINT(ext, "tvdDeriveCardLayout() Controller counts %u/%u out of range.\n", fr, can);
        // One count out of range discards them all, so the card ends up with no controllers
        // instead of a partly believed set.
        fr = 0;
        can = 0;
        selfSync = 0;
        ext->bSelfSyncAvailable = 0;
    }
    // The range check above has to come first, as the cast to eight bits would cut off larger
    // counts unnoticed.
    ext->ucNumFrCc = uint8_t(fr);
    ext->ucNumCanCc = uint8_t(can);
    ext->ucNumSelfSyncCc = uint8_t(std::min(selfSync, 1u));
    ext->ucReservedCount1 = ext->ucReservedCount2 = 0;
    // From 0x50000 on the CAN blocks follow the FR blocks, so two FR controllers put them at 2 *
    // kFrCcBlockSize. Older firmware uses offset 0.
    ext->ulCanBaseOffset = fw >= 0x50000 ? uint32_t(fr) * kFrCcBlockSize : 0;
    // The slot plus one fills the top byte and the identification the lower 24 bits: slot 0 with
    // 0x12345678 gives 0x01345678. The added one keeps slot 0 apart from the id 0 that a stop
    // stores.
    ext->ulCardId = ((ext->ulSlot + 1) << 24) | (ident & 0xFFFFFF);
}

void tvdEnableCardInterrupt(TVD_DEVICE_EXTENSION* ext)
{
    if (!tvdIsCardbus(ext))
        return;
    tvk::Status status;
    // The full mask fetches the whole word, so the write below changes bit 15 and puts the other
    // bits back as they were.
    const uint32_t word = tvdReadConfigField(ext, TVD_REGISTER_FIELD{0, CFG_BRIDGE_ENABLE, 0xFFFFFFFF, 0}, &status);
    // After a failed read the word is meaningless and must not be written back; a bit that is
    // already set needs no write.
    if (status == Status::Success && !(word & (1u << 15)))
        tvdWriteConfigRegister(ext, CFG_BRIDGE_ENABLE, word | (1u << 15));
}

void tvdDisableCardInterrupt(TVD_DEVICE_EXTENSION* ext)
{
    if (!tvdIsCardbus(ext))
        return;
    tvk::Status status;
    const uint32_t word = tvdReadConfigField(ext, TVD_REGISTER_FIELD{0, CFG_BRIDGE_ENABLE, 0xFFFFFFFF, 0}, &status);
    if (status == Status::Success)
        tvdWriteConfigRegister(ext, CFG_BRIDGE_ENABLE, word & ~(1u << 15));
}

// ---- Plug and Play ---------------------------------------------------------------------------

Status tvdPnpStartDevice(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    // A plain stop keeps the interface, so a restart skips the query. It has to be there before
    // the card type is read from configuration space below.
    if (ext->BusInterface.getBusData == nullptr) {
        const Status status = tvdQueryBusInterface(ext);
        if (tvk::isError(status))
            return status;
        if (ext->BusInterface.getBusData == nullptr) {
            // On a card that has not been started this does no more than mark it unavailable.
            tvdPnpStopDevice(ext);
            return tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID);
        }
    }
    if (ext->ulCardType == 0) {
        ext->ulCardType = tvdReadConfigField(ext, tvdRegisterMap::CfgDeviceId);
        if (!knownCardType(ext->ulCardType)) {
            tvdPnpStopDevice(ext);
            return tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID);
        }
    }
    // The lower drivers have to start the device before its windows can be mapped and read. The
    // request comes back uncompleted, and tvdPnpDispatch completes it with the status returned
    // here.
    Status status = tvdForwardIrpSynchronously(ext, irp);
    if (tvk::isError(status))
        return status;
    // A start for a card that is already running ends here and leaves its windows, interrupt and
    // counts alone.
    if (ext->bStarted)
        return Status::Success;

    // Leftovers of an earlier run are wiped. The entries can simply be overwritten, because a stop
    // and the failing steps of a start unmap the windows themselves.
    for (auto& bar : ext->Bar)
        bar = TVD_MEMORY_AREA{};
    for (auto& fr : ext->FrCc)
        fr.bMonitoringStarted = 0;
    for (auto& can : ext->CanCc)
        can = TVD_CAN_CC{};
    ext->ucNumFrCc = ext->ucNumCanCc = ext->ucNumSelfSyncCc = 0;
    ext->ucReservedCount1 = ext->ucReservedCount2 = 0;
    ext->bSelfSyncAvailable = 0;
    ext->bSurpriseRemoved = 0;

    tvk::InterruptLine* line = nullptr;
    status = tvdMapResources(ext, irp, line);
    // No unmapping is needed on this path: tvdMapResources has already released what it mapped.
    if (status != Status::Success)
        return status;

    ext->ulFirmwareVersion = tvdRead(ext, tvdRegisterMap::FirmwareVersion);
    tvdDeriveCardLayout(ext);

    // The interrupt routine may run as soon as it is connected, so windows and layout are in place
    // before this step.
    if (ext->pInterruptObject == nullptr) {
        status = tvk::connectInterrupt(ext->pInterruptObject, tvdIsr, ext, *line);
        if (status != Status::Success) {
            ext->pInterruptObject = nullptr;
            unmapWindows(ext);
            return status;
        }
    }
    // Comes after the connection, so the card cannot raise an interrupt that nobody handles.
    tvdSynchronize(ext, syncEnableCardInterrupt, ext);
    // Kept for tvdSetDevicePowerState, which writes it back when the card has lost its
    // configuration in D3.
    ext->ulSavedInterruptLine = tvdReadConfigField(ext, tvdRegisterMap::CfgInterruptLine);
    status = tvdSetDevicePowerState(ext, TVD_D0);
    if (tvk::isError(status))
        TVD_PRINT(ext, "tvdPnpStartDevice() Power state D0 returned [0x%.8X]\n", tvk::toU32(status));
    ext->bStarted = 1;
    return Status::Success;
}

// Expects the caller to hold one I/O reference. It may run twice, as when a removal follows a
// surprise removal: the second pass finds bStarted cleared and only marks the card unavailable.
void tvdPnpStopDevice(TVD_DEVICE_EXTENSION* ext)
{
    std::atomic_ref<int32_t>(ext->bUnavailable).store(1);
    if (!ext->bStarted)
        return;
    // Commands still running end at their next poll, before the windows go away.
    ext->bAbortCommands.store(true);
    // A card that has been pulled out can no longer be written to, so DMA and the CAN controllers
    // are shut down only while it is still there.
    if (!ext->bSurpriseRemoved) {
        tvdStopDMA(ext);
        for (uint32_t i = 0; i < ext->ucNumCanCc; ++i)
            tvdWriteCcRegister(ext, CAN_CTL, CAN_CTL_INIT, TVD_CC_CAN, i);
    }

    std::atomic_ref<int32_t>(ext->bStopping).store(1);
    // Reset before the releases, because a reset after them could wipe out the very signal the
    // wait is for. Two references are given up here and taken again at the end, so the
    // dispatcher's own tvdReleaseIo still balances. After 10 s the teardown goes on in any case.
    ext->evRemove.reset();
    tvdReleaseIo(ext);
    tvdReleaseIo(ext);
    ext->evRemove.wait(kQueryWaitNs);
    std::atomic_ref<int32_t>(ext->bStopping).store(0);

    ext->ulCardId = 0;
    ext->bSelfSyncAvailable = 0;
    std::atomic_ref<uint8_t>(ext->bStarted).store(0);

    // Nothing deferred may touch the card once its windows are gone. With the timer cancelled and
    // the interrupt disconnected nothing asks for deferred work any more; the flush runs what is
    // queued (events of causes the card already raised reach their waiters) and waits for a
    // routine that is running.
    tvk::cancelTimer(ext->Timer);
    if (ext->pInterruptObject != nullptr) {
        // The card is told to stop raising interrupts before its handler is disconnected.
        if (tvdIsCardbus(ext) && !ext->bSurpriseRemoved)
            tvdSynchronize(ext, syncDisableCardInterrupt, ext);
        tvk::disconnectInterrupt(ext->pInterruptObject);
        ext->pInterruptObject = nullptr;
    }
    tvk::flushQueuedDpcs();
    // A time-stamp routine that passed its check before the card stopped may have set its timer
    // again; later rounds see the card stopped and leave it alone.
    tvk::cancelTimer(ext->Timer);
    tvk::removeQueuedDpc(ext->TimerDpc);

    {
        // A holder may be closing meanwhile (a query waits only 10 s for it): its last close
        // releases the same buffer and writes through the same windows.
        std::lock_guard lock(ext->OpenCloseLock);
        tvdFreeCommbufObject(ext);
        unmapWindows(ext);
        if (ext->pReceiveBuffer) {
            tvk::freePool(ext->pReceiveBuffer);
            // Set to null so that a last close arriving later does not free the buffer a second
            // time.
            ext->pReceiveBuffer = nullptr;
        }
    }
    // Lowered again once the teardown is over; left set, it would also end the commands of the
    // next start.
    ext->bAbortCommands.store(false);
    tvdAcquireIo(ext);
    tvdAcquireIo(ext);
}

// Ends with the extension destroyed, so neither this method nor its caller may use ext afterwards.
// The log entry comes early because it needs the device name, which is freed along with the
// extension.
Status tvdPnpRemoveDevice(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    tvdPnpStopDevice(ext);
    dereferenceBusInterface(ext);
    logIfOn(ext, TVD_MSG_DEVICE_REMOVED, 1, 0, ext->DeviceName.c_str());

    irp.status = Status::Success;
    const Status status = tvdPassDown(ext, irp);

    auto& manager = io();
    manager.deleteSymbolicLink(ext->LinkName);
    // Copied while the extension still exists, since the device is deleted only after the
    // extension is gone.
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
    // Set before the stop, which then leaves out its register writes and the switching off of the
    // card's interrupt.
    ext->bSurpriseRemoved = 1;
    ext->bHardwarePresent = 0;
    {
        // The command in execution ends with STATUS_CANCELLED; the start-I/O routine completes it.
        tvk::SpinLockGuard guard(ext->IrpLock);
        if (ext->pCurrentIrp != nullptr)
            ext->bCancelCurrent = 1;
    }
    ext->bAbortCommands.store(true);
    tvdPnpStopDevice(ext);
    dereferenceBusInterface(ext);
    std::atomic_ref<int32_t>(ext->bUnavailable).store(1);

    // The holder closes the card as soon as it hears of the removal, and its last close releases
    // the same events and lists: both run under the open/close lock, and the removal event is
    // signalled through a reference of its own, outside the lock, as the last step here.
    tvk::UserEventRef removal;
    {
        std::lock_guard lock(ext->OpenCloseLock);
        // Only this reference is kept for signalling; the events taken below are dropped without a
        // signal.
        removal = tvdTakeUserEvent(ext, ext->evKind13);
        for (auto& fr : ext->FrCc) {
            tvdTakeUserEvent(ext, fr.evKind1);
            tvdTakeUserEvent(ext, fr.evKind3);
            tvdTakeUserEvent(ext, fr.evKind12);
        }
        tvdTakeUserEvent(ext, ext->evKind2);
        tvdTakeUserEvent(ext, ext->evKind15);
        tvk::cancelTimer(ext->Timer);
        tvdFreeFilterLists(ext);
    }
    signal(removal);
    // Gives the reference back before the request goes down instead of holding it until the
    // function returns.
    removal.reset();

    irp.status = Status::Success;
    return tvdPassDown(ext, irp);
}

Status tvdPnpQueryCapabilities(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    // Without a structure to fill in there is nothing to add, so the request goes down and is not
    // awaited.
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
    // The synchronous forwarding halted completion, so the request must be finished here, after a
    // failure too.
    return completeWith(irp, status);
}

// Holds one I/O reference while a request is handled and returns it at the end, except on removal.
// The start and the capability query are completed on this level, while the other requests are
// finished by the lower drivers.
Status tvdPnpDispatch(tvk::DeviceObject& device, tvk::Irp& irp)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    if (!tvdAcquireIo(ext))
        return completeWith(irp, Status::DeletePending);

    Status status = Status::Success;
    switch (tvk::PnpMinor(irp.minor)) {
    case tvk::PnpMinor::StartDevice:
        status = tvdPnpStartDevice(ext, irp);
        // Power requests are refused until this flag is cleared, so a failed start leaves the card
        // closed to them.
        if (status == Status::Success)
            std::atomic_ref<int32_t>(ext->bUnavailable).store(0);
        completeWith(irp, status);
        break;
    case tvk::PnpMinor::QueryRemoveDevice:
    case tvk::PnpMinor::QueryStopDevice:
        // From here until a cancel or a successful start, tvdPowerDispatch answers
        // DeviceNotConnected.
        std::atomic_ref<int32_t>(ext->bUnavailable).store(1);
        // An application may still hold the card: give it up to 10 s to close; go on regardless.
        if (ext->lOpenCount > 0)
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
        // Returns without tvdReleaseIo, because the extension that holds the count has been
        // destroyed.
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
        // Requests not handled here go down with their status untouched, as Plug and Play requires
        // of a driver that does not know them.
        status = tvdPassDown(ext, irp);
        break;
    }
    tvdReleaseIo(ext);
    return status;
}

// ---- power -----------------------------------------------------------------------------------

Status tvdSetDevicePowerState(TVD_DEVICE_EXTENSION* ext, int32_t state)
{
    tvk::DeviceObject& self = *ext->pDeviceObject;
    if (state == TVD_D0) {
        tvk::setPowerState(self, DevicePowerState::D0);
        // Configuration space is reached through this interface, so a missing one is fetched now.
        // The result is judged by getBusData below, not by the returned status.
        if (ext->BusInterface.getBusData == nullptr && ext->pLowerDeviceObject != nullptr)
            tvdQueryBusInterface(ext);
        if (ext->BusInterface.getBusData == nullptr) {
            logIfOn(ext, TVD_MSG_CONFIG_SPACE_INVALID, 3, 0);
            return tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID);
        }
        // Reading the type anew also shows whether the card still answers: an unknown value means
        // that its configuration space cannot be relied on.
        ext->ulCardType = tvdReadConfigField(ext, tvdRegisterMap::CfgDeviceId);
        if (!knownCardType(ext->ulCardType)) {
            logIfOn(ext, TVD_MSG_CONFIG_SPACE_INVALID, 3, 0);
            if (ext->ulWdmLevel > 5)
                signal(tvdUserEvent(ext, ext->evKind14));
            return tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID);
        }
        // The windows are rewritten at steps of four bytes, so the third one goes to CFG_BAR0 + 8.
        // The command register comes last, so that the card decodes addresses only once they are
        // all in place.
        if (tvdReadConfigField(ext, tvdRegisterMap::CfgBar0) == 0) {
            // The card lost its configuration in D3: give it its windows, line and enables back.
            for (uint32_t i = 0; i < 4; ++i)
                tvdWriteConfigRegister(ext, CFG_BAR0 + 4 * i, uint32_t(ext->Bar[i].ullPhysical));
            tvdWriteConfigRegister(ext, CFG_INTERRUPT_LINE, ext->ulSavedInterruptLine);
            tvdWriteConfigRegister(ext, CFG_COMMAND, CFG_COMMAND_MEM_IO_MASTER);
        }
        if (tvdIsCardbus(ext))
            tvdSynchronize(ext, syncEnableCardInterrupt, ext);
        PowerStateChange change{ext, TVD_D0};
        tvdSynchronize(ext, syncSetPowerState, &change);
        if (ext->ulWdmLevel > 5)
            signal(tvdUserEvent(ext, ext->evKind14));
    } else {
        // Tested before anything is changed, so a refused request leaves the card fully in its old
        // state.
        if (sleepVetoApplies(ext))
            return Status::DeviceDoorOpen;
        PowerStateChange change{ext, TVD_D3};
        tvdSynchronize(ext, syncSetPowerState, &change);
        tvk::setPowerState(self, DevicePowerState::D3);
    }

    const uint32_t firmware = tvdRead(ext, tvdRegisterMap::FirmwareVersion);
    // Neither value is taken as a version. The previous version and layout are then kept rather
    // than derived from a failed read.
    if (firmware == 0 || firmware == 0xFFFFFFFF)
        return Status::NotMappedData;
    ext->ulFirmwareVersion = firmware;
    // Has to be cleared first, as tvdDeriveCardLayout sets the flag where it applies but does not
    // clear it for a card without self-sync.
    ext->bSelfSyncAvailable = 0;
    tvdDeriveCardLayout(ext);
    return Status::Success;
}

Status tvdPowerDispatch(tvk::DeviceObject& device, tvk::Irp& irp)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    // A refused power request must still call startNextPowerIrp before it is completed, or the
    // power manager may hold back the ones that follow.
    if (std::atomic_ref<int32_t>(ext->bUnavailable).load() != 0) {
        tvk::startNextPowerIrp(irp);
        return completeWith(irp, Status::DeviceNotConnected);
    }
    if (!tvdAcquireIo(ext)) {
        tvk::startNextPowerIrp(irp);
        return completeWith(irp, Status::DeletePending);
    }
    Status status;
    switch (tvk::PowerMinor(irp.minor)) {
    case tvk::PowerMinor::SetPower:
        status = tvdPowerSetPower(ext, irp);
        break;
    case tvk::PowerMinor::QueryPower:
        // Refuses a system sleep at the query stage, by the same rule that tvdSetDevicePowerState
        // applies when D3 is actually requested. Queries for a device state are not checked here.
        if (irp.powerType == tvk::PowerType::System && irp.systemState != tvk::SystemPowerState::Working &&
            ext->ulPowerState == TVD_D0 && sleepVetoApplies(ext)) {
            tvk::startNextPowerIrp(irp);
            status = completeWith(irp, Status::DeviceDoorOpen);
            break;
        }
        // Called before the request goes down, since it belongs to the lower driver from then on.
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
