// The receive ring: its fill level (with the manual DMA burst), the packet list built from it in
// the caller's buffer, the level notification and the continue-on-overflow setting.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"
#include "driver/ReceiveWalk.h"

#include "protocol/CardModels.h"
#include "protocol/TVK310Protocol.h"

#include <algorithm>
#include <atomic>

namespace {

using tvk::Status;

uint32_t ringSize(const TVD_DEVICE_EXTENSION* ext)
{
    return uint32_t(std::min<uint64_t>(ext->ulCommonBufferSize, kTvdMaxRingBytes));
}

// Whether a controller word of 1 in a transmit acknowledge names a self-synchronisation buffer.
bool selfSyncAcknowledges(const TVD_DEVICE_EXTENSION* ext)
{
    return tvdIsCardbus(ext)
        || ((ext->ulCardType == tv::card::kPmc || ext->ulCardType == tv::card::kPmcII) && ext->bSelfSyncAvailable);
}

// Starts a manual burst of what the card holds, as far as the ring has room for it; returns its
// length. None while the previous burst still runs: a second one could overwrite unread data.
uint32_t startBurst(TVD_DEVICE_EXTENSION* ext, uint32_t available)
{
    if (tvdReadField(ext, tvdRegisterMap::DmaBurstStart) != 0)
        return 0;
    const uint32_t pending = tvdRead(ext, tvdRegisterMap::DataCount) - ext->ulDmaRequested;
    const int64_t room = int64_t(ringSize(ext)) - int64_t(available) - 4; // 4 bytes always stay free
    const uint32_t burst = room > 0 ? std::min(uint32_t(room), pending) & ~3u : 0;
    if (burst == 0)
        return 0;
    tvdWrite(ext, tvdRegisterMap::DmaBurst, burst);
    tvdUpdateField(ext, tvdRegisterMap::DmaBurstStart, 1);
    ext->ulDmaRequested += burst;
    return burst;
}

// Lets a card that stopped at an overflow write again, once the driver has noted the overflow.
void acknowledgeOverflow(TVD_DEVICE_EXTENSION* ext)
{
    if (ext->bOverflowPending.exchange(0) != 0)
        tvdWrite(ext, tvdRegisterMap::OverflowResume, OVERFLOW_RESUME);
}

// Waits until the card does not write the ring: held (automatic mode) or its burst over (manual).
Status holdCard(TVD_DEVICE_EXTENSION* ext, bool manual)
{
    TvdPollOutcome outcome;
    if (manual) {
        outcome = tvdPoll(ext, tvdBudget::kReceiveHold,
                          [&] { return tvdReadField(ext, tvdRegisterMap::DmaBurstStart) == 0; });
    } else {
        tvdUpdateField(ext, tvdRegisterMap::DmaHoldRequest, 1);
        outcome =
            tvdPoll(ext, tvdBudget::kReceiveHold, [&] { return tvdReadField(ext, tvdRegisterMap::DmaHeld) != 0; });
        if (outcome != TvdPollOutcome::Done)
            tvdUpdateField(ext, tvdRegisterMap::DmaHoldRequest, 0);
    }
    if (outcome == TvdPollOutcome::Done)
        return Status::Success;
    return outcome == TvdPollOutcome::Aborted ? Status::Cancelled : tvdStatus(TVD_MSG_TIMEOUT);
}

} // namespace

TvdCommandResult tvdIoctlReceiveLevel(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    if (!ext->bCommonBufferValid) // no ring: nothing is ever received
        return tvdReply(irp, tvd::ReceiveLevelReply{0, ext->ulRxWritePos, ext->ulRxReadPos});
    const uint32_t write = tvdRead(ext, tvdRegisterMap::RingWritePos);
    const uint32_t read = tvdRead(ext, tvdRegisterMap::RingReadPos);
    uint32_t available = 0;
    if (!tvdRingFill(ringSize(ext), read, write, available))
        return tvdDone(tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID));
    if (tvdManualDmaMode(ext))
        available += startBurst(ext, available);
    // A receive acknowledges an overflow once the caller has what came before it. With nothing
    // left to read no receive follows (the card library asks for none), so an overflow the
    // deferred routine noted after the receive that emptied the card would hold the card for good;
    // the caller has everything then, and the acknowledgement comes here.
    if (available == 0)
        acknowledgeOverflow(ext);
    return tvdReply(irp, tvd::ReceiveLevelReply{available, write, read});
}

TvdCommandResult tvdIoctlReceive(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const bool wide = std::atomic_ref<uint32_t>(ext->ulInterfaceVersion).load() == 2;
    uint32_t owner = 0;
    uint64_t address = 0;
    if (wide) {
        const auto request = tvdRecord<tvd::ReceiveRequestV2>(irp);
        owner = request.ownerId;
        address = request.bufferAddress;
    } else {
        const auto request = tvdRecord<tvd::ReceiveRequestV1>(irp);
        owner = request.ownerId;
        address = request.bufferAddress;
    }
    if (!tvdOwnerMatches(ext, irp, owner))
        return tvdDone(tvdStatus(TVD_MSG_ACCESS_DENIED));
    if (irp.mdl == nullptr || irp.mdl->address == nullptr)
        return tvdDone(Status::InvalidUserBuffer);
    if (!ext->bCommonBufferValid)
        return tvdDone();

    const bool manual = tvdManualDmaMode(ext);
    if (const Status held = holdCard(ext, manual); held != Status::Success)
        return tvdDone(held);

    const uint32_t size = ringSize(ext);
    const uint32_t write = tvdRead(ext, tvdRegisterMap::RingWritePos);
    const uint32_t read = tvdRead(ext, tvdRegisterMap::RingReadPos);
    const TvdReceiveWalk walk{static_cast<const uint8_t*>(ext->pCommonBuffer),
                              size,
                              read,
                              write,
                              static_cast<uint8_t*>(irp.mdl->address),
                              uint32_t(std::min<size_t>(irp.mdl->length, UINT32_MAX)),
                              address,
                              wide ? 2u : 1u,
                              ext->ulTriggerMode,
                              selfSyncAcknowledges(ext),
                              ext->FrCc,
                              ext->FrMsgBufShadow,
                              ext->SelfSyncShadow};
    const TvdReceiveWalkResult result = tvdWalkReceiveRing(walk);
    if (result.status != tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID)) {
        tvdWrite(ext, tvdRegisterMap::RingReadPos, uint32_t((uint64_t(read) + result.consumed) % size));
        // An overflow is acknowledged only once the caller has what was read: the card then
        // writes again, into the room this read made.
        if (result.status == Status::Success)
            acknowledgeOverflow(ext);
    }
    tvdUpdateField(ext, tvdRegisterMap::DmaHoldRequest, 0);
    return {result.status, tvk::isError(result.status) ? 0 : result.bytes};
}

TvdCommandResult tvdIoctlSetRxBufLevelNotification(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::SwitchWithValueRequest>(irp);
    const uint64_t ring = tvdManualDmaMode(ext) ? kTvdMaxRingBytes : ext->ulCommonBufferSize;
    const uint64_t threshold = request.on ? ring * uint64_t(request.value) / 100 : 0;
    tvdUpdateField(ext, tvdRegisterMap::DmaIntGlobal, 0);
    tvdWrite(ext, tvdRegisterMap::LevelThreshold, uint32_t(threshold));
    tvdUpdateField(ext, tvdRegisterMap::DmaIntLevel, request.on ? 1 : 0);
    tvdUpdateField(ext, tvdRegisterMap::DmaIntGlobal, 1);
    return tvdDone();
}

TvdCommandResult tvdIoctlSetContinueOnOverflow(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::FlagRequest>(irp);
    if (ext->ulFirmwareVersion < tv::firmware::kCountRegister)
        return tvdDone(tvdStatus(TVD_MSG_FIRMWARE_LT_S4V0));
    ext->bContinueOnOverflow = request.flag;
    // Clearing the flag reaches the card only when reception starts again and rewrites the register.
    uint32_t control = tvdRead(ext, tvdRegisterMap::RxControl);
    if (request.flag)
        control |= RX_CONTROL_CONTINUE;
    if (ext->ulInterfaceVersion == 2)
        control |= RX_CONTROL_IFV2;
    tvdWrite(ext, tvdRegisterMap::RxControl, control);
    return tvdDone();
}
