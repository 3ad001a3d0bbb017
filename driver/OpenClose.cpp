#include "driver/Driver.h"

#include "driver/kernel/PowerManager.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/Registry.h"
#include "driver/kernel/Runtime.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> gOwnerBinding{true};

void complete(tvk::Irp& irp, tvk::Status status)
{
    irp.status = status;
    irp.information = 0;
    tvk::IoManager::current().completeRequest(irp);
}

bool debugAllowsFurtherOpen()
{
    const auto value = tvk::Runtime::current().registry().queryDword(tvdParametersKey(), "Debug");
    return value && *value == 1;
}

// First open: owner id, firmware version and, on firmware with DMA reception, the common buffer
// and a freshly programmed receive path.
tvk::Status firstOpen(TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp, uint32_t ownerId)
{
    ext->evNoOpenHandle.reset();
    const auto autoDma = tvk::Runtime::current().registry().queryDword(tvdParametersKey(), "AutoDmaMode");
    ext->bAutoDmaMode = autoDma && *autoDma == 1 ? 1 : 0;
    ext->ulOwnerId = ownerId;
    (void)irp;
    ext->ulFirmwareVersion = tvdRead(ext, tvdRegisterMap::FirmwareVersion);
    if (ext->ulFirmwareVersion < tv::firmware::kDmaReception)
        return tvk::Status::Success; // no DMA reception; the initialisation command refuses later

    if (tvdPnpCreateCommbufObject(ext) == nullptr) {
        TVD_PRINT(ext, "tvdIoInit() Error tvdPnpCreateCommbufObject failed\n");
        return tvdStatus(TVD_MSG_COMMBUF_INVALID);
    }
    tvdStopDMA(ext);
    tvk::Status status = tvdResetBuffers(ext);
    if (status != tvk::Status::Success) {
        TVD_PRINT(ext, "tvdIoInit() Error tvdResetBuffers() returned with [%p]\n",
                  reinterpret_cast<void*>(uintptr_t(tvk::toU32(status))));
        tvdFreeCommbufObject(ext);
        return tvdStatus(TVD_MSG_COMMBUF_INVALID);
    }
    tvdWrite(ext, tvdRegisterMap::RxControl, RX_CONTROL_BIT28);
    tvdClearOverflow(ext);
    tvdWrite(ext, tvdRegisterMap::RxControl2, 0);
    tvdWriteField(ext, tvdRegisterMap::RxReset, 1);
    ext->ulDmaRequested = 0; // the reset emptied the card: nothing of what it holds was requested
    status = tvdSetDMAConfiguration(ext, false);
    if (status != tvk::Status::Success) {
        TVD_PRINT(ext, "tvdIoInit() Error tvdSetDMAConfiguration() returned with [0x%.8X]\n", tvk::toU32(status));
        // A failed first open leaves nothing behind.
        tvdStopDMA(ext);
        tvdFreeCommbufObject(ext);
        return tvdStatus(TVD_MSG_COMMBUF_INVALID);
    }
    return tvk::Status::Success;
}

void lastClose(TVD_DEVICE_EXTENSION* ext)
{
    for (auto& fr : ext->FrCc)
        fr.bMonitoringStarted = 0;
    for (auto& can : ext->CanCc)
        can.bMonitoringStarted = 0;

    const bool available = std::atomic_ref<int32_t>(ext->bUnavailable).load() == 0;
    if (available && ext->ulPowerState == TVD_D0) {
        tvdWrite(ext, tvdRegisterMap::DmaControl, 0);
        tvdWrite(ext, tvdRegisterMap::DmaIntConfig, 0);
        tvdStopDMA(ext);
        tvdWrite(ext, tvdRegisterMap::RxControl2, 0);
        tvdWriteField(ext, tvdRegisterMap::RxReset, 1);
        for (uint32_t i = 0; i < ext->ucNumCanCc && i < kMaxCanCc; ++i)
            tvdWriteCcRegister(ext, CAN_CTL, CAN_CTL_INIT, TVD_CC_CAN, i);
    } else if (ext->bHardwarePresent.load() && ext->ulPowerState == TVD_D0 && ext->pCommonBuffer) {
        // The card still masters the bus while removal is queried: stop it before the buffer goes.
        tvdStopDMA(ext);
    }
    // Asleep, the card drops these writes and keeps its DMA set up: the change to D0 turns it off
    // once it is awake. The overflow mark belongs to the ring that goes, whatever the card's state.
    tvdClearOverflow(ext);
    ext->bAutoDmaMode = 0;
    tvdReleaseUserEvents(ext);
    tvdCancelTimestampTimer(ext);
    tvdFreeFilterLists(ext);
    ext->ulOwnerId = 0;
    if (ext->pReceiveBuffer) {
        tvk::freePool(ext->pReceiveBuffer);
        ext->pReceiveBuffer = nullptr;
    }
    tvdFreeCommbufObject(ext);
    // Last: a query-remove waiting for this lets the system remove the card right away, and the
    // removal must not find the card still being released.
    ext->evNoOpenHandle.set();
}

} // namespace

uint32_t tvdOwnerIdFromFileName(std::u16string_view tail)
{
    if (tail.empty())
        return TVD_DEFAULT_OWNER;
    // "\1234" with the platform's automatic base: "\x4D2" is hexadecimal, "\o..." octal, "\b..." binary.
    std::string text;
    for (char16_t c : tail.substr(1)) {
        if (c > 0x7F)
            return TVD_DEFAULT_OWNER;
        text.push_back(static_cast<char>(c));
    }
    int base = 10;
    size_t start = 0;
    if (!text.empty()
        && (text[0] == 'x' || text[0] == 'X' || text[0] == 'o' || text[0] == 'O' || text[0] == 'b' || text[0] == 'B')) {
        base = (text[0] == 'x' || text[0] == 'X') ? 16 : (text[0] == 'o' || text[0] == 'O') ? 8 : 2;
        start = 1;
    }
    if (start >= text.size())
        return TVD_DEFAULT_OWNER;
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : 99;
        // Text that is not wholly a number names no owner.
        if (digit >= base)
            return TVD_DEFAULT_OWNER;
        value = value * uint64_t(base) + uint64_t(digit);
        if (value > 0xFFFFFFFFu)
            return TVD_DEFAULT_OWNER;
    }
    return static_cast<uint32_t>(value);
}

uint32_t tvdHandleOwnerId(const tvk::Irp& irp)
{
    return irp.fileObject ? tvdOwnerIdFromFileName(irp.fileObject->fileName) : TVD_DEFAULT_OWNER;
}

bool tvdOwnerMatches(const TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp, uint32_t ownerWord)
{
    // The word must name the holder, and the handle must have been opened under that same id:
    // another process cannot act as the holder by writing the holder's id into its requests.
    return ownerWord == ext->ulOwnerId && (irp.fileObject == nullptr || tvdHandleOwnerId(irp) == ownerWord);
}

bool tvdOwnerBindingEnabled()
{
    return gOwnerBinding.load();
}

void tvdSetOwnerBinding(bool enabled)
{
    gOwnerBinding.store(enabled);
}

tvk::Status tvdIoInit(tvk::DeviceObject& device, tvk::Irp& irp)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    tvdWakeDevice(ext);

    tvk::Status status = tvk::Status::Success;
    const uint32_t ownerId = tvdHandleOwnerId(irp);
    // An owner id is a process id: an opener may only claim its own.
    const bool forged = ownerId != TVD_DEFAULT_OWNER && tvdOwnerBindingEnabled() && ownerId != irp.requestorProcessId;
    {
        // Open and close of one card run one at a time: two first opens must not both set it up.
        std::lock_guard lock(ext->OpenCloseLock);
        if (std::atomic_ref<int32_t>(ext->bUnavailable).load() != 0) {
            status = tvk::Status::DeviceNotConnected;
        } else if (forged) {
            status = tvdStatus(TVD_MSG_ACCESS_DENIED);
        } else if (ext->lOpenCount != 0) {
            const bool allowed = ext->ulOwnerId != TVD_DEFAULT_OWNER || debugAllowsFurtherOpen();
            if (allowed)
                tvk::interlockedIncrement(ext->lOpenCount);
            else
                status = tvdStatus(TVD_MSG_ALREADY_OPEN);
        } else if (std::atomic_ref<int32_t>(ext->ulPowerState).load() != TVD_D0) {
            // Asleep, the card drops every write: the ring would never be programmed. The wake
            // asked for above brings it back for the next try.
            status = tvk::Status::DeviceNotConnected;
        } else {
            status = firstOpen(ext, irp, ownerId);
            if (status == tvk::Status::Success)
                tvk::interlockedIncrement(ext->lOpenCount);
            else
                ext->ulOwnerId = 0;
        }
    }
    complete(irp, status);
    return status;
}

tvk::Status tvdIoClose(tvk::DeviceObject& device, tvk::Irp& irp)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    tvdWakeDevice(ext);
    {
        std::lock_guard lock(ext->OpenCloseLock);
        if (ext->lOpenCount > 0 && tvk::interlockedDecrement(ext->lOpenCount) == 0)
            lastClose(ext);
    }
    complete(irp, tvk::Status::Success);
    return tvk::Status::Success;
}

void tvdReleaseInterruptEvents(TVD_DEVICE_EXTENSION* ext)
{
    // Each event goes when the last reference goes: a deferred routine may be signalling it now.
    for (auto& fr : ext->FrCc) {
        tvdTakeUserEvent(ext, fr.evKind1);
        tvdTakeUserEvent(ext, fr.evKind3);
        tvdTakeUserEvent(ext, fr.evKind12);
    }
    tvdTakeUserEvent(ext, ext->evKind2);
    tvdTakeUserEvent(ext, ext->evKind15);
}

void tvdReleaseUserEvents(TVD_DEVICE_EXTENSION* ext)
{
    tvdReleaseInterruptEvents(ext);
    tvdTakeUserEvent(ext, ext->evKind13);
    tvdTakeUserEvent(ext, ext->evKind14);
}

void tvdFreeFilterLists(TVD_DEVICE_EXTENSION* ext)
{
    for (auto& fr : ext->FrCc) {
        if (fr.pFilterA)
            tvk::freePool(fr.pFilterA);
        if (fr.pFilterB)
            tvk::freePool(fr.pFilterB);
        fr.pFilterA = fr.pFilterB = nullptr;
        fr.ulFilterCountA = fr.ulFilterCountB = 0;
    }
}
