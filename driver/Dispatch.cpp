#include "driver/Driver.h"

#include "protocol/TVK310Protocol.h"
#include "driver/kernel/IoManager.h"

#include <atomic>
#include <cstring>

namespace {

void completeNow(tvk::Irp& irp, tvk::Status status)
{
    irp.status = status;
    irp.information = 0;
    tvk::IoManager::current().completeRequest(irp);
}

bool cardTakesCommands(const TVD_DEVICE_EXTENSION* ext)
{
    return std::atomic_ref<const int32_t>(ext->bUnavailable).load() == 0
        && std::atomic_ref<const int32_t>(ext->ulPowerState).load() == TVD_D0;
}

uint32_t firstWord(const tvk::Irp& irp)
{
    uint32_t word = 0;
    if (irp.systemBuffer && irp.inputLength >= 4)
        std::memcpy(&word, irp.systemBuffer, 4);
    return word;
}

} // namespace

tvk::Status tvdIoControl(tvk::DeviceObject& device, tvk::Irp& irp)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    if (!cardTakesCommands(ext)) {
        completeNow(irp, tvk::Status::DeviceNotConnected);
        return tvk::Status::DeviceNotConnected;
    }
    if (!tvdAcquireIo(ext)) {
        completeNow(irp, tvk::Status::DeletePending);
        return tvk::Status::DeletePending;
    }
    tvdWakeDevice(ext);

    tvk::Status status = tvk::Status::InvalidDeviceRequest;
    const uint32_t code = irp.ioControlCode;
    const tvd::CommandRule* rule = tvd::findCommand(code);
    const TvdCommandHandler handler = rule ? tvdFindHandler(code) : nullptr;
    const uint64_t inLen = irp.inputLength, outLen = irp.outputLength;
    if (rule == nullptr) {
        status = tvk::Status::InvalidDeviceRequest;
    } else if (!rule->queued) {
        // Registering a user event must not wait behind a long command (a flash erase, say).
        status = handler ? handler(ext, irp).status : tvk::Status::InvalidDeviceRequest;
    } else if (rule->rule == tvd::LengthRule::MemoryAccess && handler == nullptr) {
        // Its lengths are the command's to judge; without the command they mean nothing.
        status = tvk::Status::InvalidDeviceRequest;
    } else if (rule->rule == tvd::LengthRule::MemoryAccess
               && (status = tvdValidateMemoryAccess(ext, irp)) != tvk::Status::Success) {
        // Refused at once, before it waits behind other commands.
    } else if (inLen > UINT32_MAX || outLen > UINT32_MAX
               || !tvd::lengthsFit(*rule, uint32_t(inLen), uint32_t(outLen),
                                   std::atomic_ref<uint32_t>(ext->ulInterfaceVersion).load())) {
        status = tvk::Status::InvalidParameter;
    } else {
        auto& io = tvk::IoManager::current();
        io.markPending(irp);
        tvdReleaseIo(ext);
        io.startPacket(device, irp, tvdCancelIrp);
        return tvk::Status::Pending;
    }
    tvdReleaseIo(ext);
    completeNow(irp, status);
    return status;
}

void tvdStartIo(tvk::DeviceObject& device, tvk::Irp& irp)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    auto& io = tvk::IoManager::current();

    // The count ends last: a removal waits for it, and the next queued command reads the
    // extension too.
    auto finish = [&](tvk::Status status, uint64_t information, bool counted) {
        io.acquireCancelLock();
        io.setCancelRoutine(irp, nullptr);
        io.releaseCancelLock();
        irp.status = status;
        irp.information = tvk::isError(status) ? 0 : information;
        io.completeRequest(irp);
        io.startNextPacket(device, true);
        if (counted)
            tvdReleaseIo(ext);
    };

    if (!cardTakesCommands(ext)) {
        finish(tvk::Status::DeviceNotConnected, 0, false);
        return;
    }
    if (!tvdAcquireIo(ext)) {
        finish(tvk::Status::DeletePending, 0, false);
        return;
    }

    // A cancel of the command before this one must not end this one's waits; a stop that is
    // draining must.
    if (!ext->bAbortCommands.load())
        ext->evAbortCommands.reset();
    {
        tvk::SpinLockGuard guard(ext->IrpLock);
        ext->pCurrentIrp = &irp;
    }

    const uint32_t code = irp.ioControlCode;
    const tvd::CommandRule* rule = tvd::findCommand(code);
    TvdCommandResult result{tvk::Status::InvalidDeviceRequest, 0};
    if (irp.cancel.load()) {
        result = {tvk::Status::Cancelled, 0};
    } else {
        if (code == tvd::IOCTL_TVD_TRIGGER)
            ext->ulTriggerMode = 1; // set before the owner check, as callers have come to see it
        else if (code == tvd::IOCTL_TVD_SET_TRIGGER)
            ext->ulTriggerMode = 2;

        if (rule && rule->owner == tvd::OwnerCheck::Queued && !tvdOwnerMatches(ext, irp, firstWord(irp))) {
            result = {tvdStatus(TVD_MSG_ACCESS_DENIED), 0};
        } else if (TvdCommandHandler handler = tvdFindHandler(code)) {
            result = handler(ext, irp);
        } else {
            result = {tvk::Status::InvalidDeviceRequest, 0}; // not yet assigned
        }
    }

    bool cancelledByRemoval = false;
    {
        tvk::SpinLockGuard guard(ext->IrpLock);
        ext->pCurrentIrp = nullptr;
        // Surprise removal marks the running command instead of completing it behind our back,
        // so the request is completed exactly once, here, after the handler let go of it.
        cancelledByRemoval = ext->bCancelCurrent;
        ext->bCancelCurrent = 0;
    }
    // A stop gave up waiting for this command and took the card away from it: what it did since
    // did not reach the card.
    if (ext->bMemoryHeldForCommand.load() && !tvk::isError(result.status))
        result.status = tvk::Status::DeviceNotConnected;
    if (cancelledByRemoval || irp.cancel.load())
        result.status = tvk::Status::Cancelled;
    finish(result.status, result.bytes, true);
}

void tvdCancelIrp(tvk::DeviceObject& device, tvk::Irp& irp)
{
    auto& io = tvk::IoManager::current();
    if (device.currentIrp == &irp) {
        // Running: its waits end now, and the start-I/O routine sees the cancel flag and ends it.
        tvdExtension(device)->evAbortCommands.set();
        io.releaseCancelLock();
        return;
    }
    const bool found = io.removeFromDeviceQueue(device, irp);
    io.releaseCancelLock();
    if (found)
        completeNow(irp, tvk::Status::Cancelled);
}
