// Card commands: initialisation, the information queries, the user card id.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"
#include "driver/FlexRayAccess.h"

#include "protocol/CardModels.h"
#include "protocol/TVK310Protocol.h"

#include <atomic>
#include <cstring>

namespace {

using tvk::Status;

// Tells whether the controller counts fit the card type; tvdIoctlInit refuses the card otherwise,
// before it touches a register. The two Vorudar types take one FlexRay controller with zero or two
// CAN controllers, kPmc also takes two FlexRay controllers without CAN, and kPmcII takes up to 4
// and 8, zero included. For kPmc, 2 FlexRay and 0 CAN pass while 2 and 2 fail.
bool countsFitCardType(uint32_t type, uint32_t fr, uint32_t can)
{
    using namespace tv::card;
    const bool oneFlexRay = fr == 1 && (can == 0 || can == 2);
    switch (type) {
    case kVorudarII:
    case kVorudarIISE:
        return oneFlexRay;
    case kPmc:
        return oneFlexRay || (fr == 2 && can == 0);
    case kPmcII:
        return fr <= 4 && can <= 8;
    default:
        return false;
    }
}

// Receive path, time stamp source, timer packets, triggers and notifications back to their
// state after power-on; the card then writes records in the layout of the interface version.
void resetReceiveSide(TVD_DEVICE_EXTENSION* ext)
{
    // ulInterfaceVersion must already hold the version from the current request, because the last
    // RxControl write picks the record layout from it: RX_CONTROL_IFV2 for version 2, otherwise 0.
    tvdWrite(ext, tvdRegisterMap::RxControl2, 0);
    ext->bContinueOnOverflow = 0;
    tvdWrite(ext, tvdRegisterMap::RxControl, RX_CONTROL_RESET);
    ext->ulDmaRequested = 0;
    tvdWrite(ext, tvdRegisterMap::RxControl, ext->ulInterfaceVersion == 2 ? RX_CONTROL_IFV2 : 0);
    // Reading the pending counts completes the reset in the card; the values mean nothing yet.
    (void)tvdRead(ext, tvdRegisterMap::RxControl);
    (void)tvdRead(ext, tvdRegisterMap::RxControl2);
    tvdWrite(ext, tvdRegisterMap::TimestampSource, TIMESTAMP_SOURCE_OFF);
    tvdUpdateField(ext, tvdRegisterMap::TimerPackets, 0);
    tvdUpdateField(ext, tvdRegisterMap::TimerPeriod, TIMER_PERIOD_FIELD);
    tvdWrite(ext, tvdRegisterMap::TriggerConfig, 0);
    tvdWrite(ext, tvdRegisterMap::TriggerControl, 0);
    tvdWrite(ext, tvdRegisterMap::TriggerLine1, 0);
    tvdWrite(ext, tvdRegisterMap::TriggerLine2, 0);
    tvdUpdateField(ext, tvdRegisterMap::NotificationOn, 0);
    tvdUpdateField(ext, tvdRegisterMap::NotificationPeriod, 0);
}

// Issues `command` up to budget.polls times, each followed by the budget's pause, until the
// controller reports `state`.
Status commandUntil(TVD_DEVICE_EXTENSION* ext, TvdERay e, uint32_t command, uint32_t state, const TvdPollBudget& budget)
{
    // The command is sent again on every attempt and the state is read only after the pause, so
    // even an immediate change costs one interval. With kInitFreeze that makes at most 5 tries of
    // 10 us, 50 us in all. A cancel or abort noticed in the pause wins over a state that may
    // already be reached.
    for (uint32_t attempt = 0; attempt < budget.polls; ++attempt) {
        tvdFrCommand(ext, e, command);
        if (tvdCommandWait(ext, budget.intervalNs))
            return Status::Cancelled;
        if (tvdFrPocState(ext, e) == state)
            return Status::Success;
    }
    return tvdStatus(TVD_MSG_CC_STATE_CHANGE_FAILED);
}

// FREEZE to HALT, CONFIG to DEFAULT_CONFIG, CLEAR_RAMS: the controller's default configuration.
Status resetFlexRay(TVD_DEVICE_EXTENSION* ext, uint32_t cc)
{
    const TvdERay e = tvdController(cc);
    Status status = commandUntil(ext, e, POC_CMD_FREEZE, POC_HALT, tvdBudget::kInitFreeze);
    if (status == Status::Success)
        status = commandUntil(ext, e, POC_CMD_CONFIG, POC_DEFAULT_CONFIG, tvdBudget::kInitConfig);
    if (status != Status::Success)
        return status;
    // Sent once and not through commandUntil: its end shows in the busy bit, not in a new
    // controller state.
    tvdFrCommand(ext, e, POC_CMD_CLEAR_RAMS);
    const TvdPollOutcome outcome = tvdFrWaitNotBusy(ext, e, tvdBudget::kInitClearRams);
    return outcome == TvdPollOutcome::Done ? Status::Success : tvdWaitFailure(outcome);
}

// Strobes each controller, empties its hardware acceptance list (every id on both channels) and
// its transmit list.
Status clearFlexRayLists(TVD_DEVICE_EXTENSION* ext, uint32_t cc)
{
    const TvdERay e = tvdController(cc);
    // Controller 0's strobe bit shifted by cc selects the controller. The pauses that follow are
    // 50, 70 and 70 us, so a full pass takes about 190 us per controller, and a stop or cancel
    // ends it at the next pause.
    tvdWrite(ext, tvdRegisterMap::CcControl, CC_CONTROL_FR_STROBE << cc);
    if (tvdCommandWait(ext, tvdBudget::kInitFrStrobeNs))
        return Status::Cancelled;
    tvdFrWrite(ext, e, FR_FILTER_ID, 0);
    tvdFrWrite(ext, e, FR_FILTER_MODE, 3);
    if (tvdCommandWait(ext, tvdBudget::kInitFrListNs))
        return Status::Cancelled;
    tvdFrWrite(ext, e, FR_TRANSMIT_ID, 0);
    tvdFrWrite(ext, e, FR_TRANSMIT_FLAGS, 0);
    if (tvdCommandWait(ext, tvdBudget::kInitFrListNs))
        return Status::Cancelled;
    return Status::Success;
}

// Both registers are shared by the controllers, so each is read, changed in the bits of cc and
// written back. The controller ends up enabled with its monitoring and timer bits off; its passive
// bit is cleared as well, which for cc 1 is mask 0x2.
void enableFlexRay(TVD_DEVICE_EXTENSION* ext, uint32_t cc)
{
    const uint32_t enable = tvdRead(ext, tvdRegisterMap::Enable);
    tvdWrite(ext, tvdRegisterMap::Enable,
             (enable | ENABLE_FR_PAIR[cc]) & ~(ENABLE_FR_MONITORING[cc] | ENABLE_FR_TIMER[cc]));
    const uint32_t passive = tvdRead(ext, tvdRegisterMap::PassiveMode);
    tvdWrite(ext, tvdRegisterMap::PassiveMode, passive & ~(1u << cc));
}

// The strobes go to all kMaxCanCc positions whatever the card has, while the register reset goes
// only to the ucNumCanCc controllers counted. A failure ends the loop, and the controllers after
// it are not reset.
Status resetCan(TVD_DEVICE_EXTENSION* ext)
{
    for (uint32_t j = 0; j < kMaxCanCc; ++j) {
        tvdWrite(ext, tvdRegisterMap::CcControl, CC_CONTROL_CAN_STROBE << j);
        if (tvdCommandWait(ext, tvdBudget::kInitCanStrobeNs))
            return Status::Cancelled;
    }
    for (uint32_t j = 0; j < ext->ucNumCanCc; ++j) {
        const uint32_t cfr = tvdReadRegister(ext, CAN_CFR, TVD_REGION_CONTROLLER, TVD_CC_CAN, j);
        // The other bits of the register are kept, and the controller clears the reset bit itself
        // when done. The poll allows 15 reads with 14 pauses of 10 us between them, about 140 us,
        // before it times out.
        tvdWriteCcRegister(ext, CAN_CFR, cfr | CAN_CFR_RESET, TVD_CC_CAN, j);
        const TvdPollOutcome outcome = tvdPoll(ext, tvdBudget::kInitCanReset, [&] {
            return (tvdReadRegister(ext, CAN_CFR, TVD_REGION_CONTROLLER, TVD_CC_CAN, j) & CAN_CFR_RESET) == 0;
        });
        if (outcome != TvdPollOutcome::Done)
            return tvdWaitFailure(outcome);
        // The FIFO register is used only from this firmware on. ulTxFifoObject goes to 0 together
        // with the enable and object bits, so that the driver's record agrees with the card.
        if (ext->ulFirmwareVersion >= tv::firmware::kManualDmaBurst) {
            const uint32_t fifo = tvdReadRegister(ext, CAN_FIFO_CONFIG, TVD_REGION_CONTROLLER, TVD_CC_CAN, j);
            tvdWriteCcRegister(ext, CAN_FIFO_CONFIG, fifo & ~(CAN_FIFO_ENABLE | CAN_FIFO_OBJECT), TVD_CC_CAN, j);
            ext->CanCc[j].ulTxFifoObject = 0;
        }
    }
    return Status::Success;
}

// Gives 0 or 1 for one bit: word 0x8 with bit 3 gives 1. The bit number must be below 32.
uint8_t flag(uint32_t word, uint32_t bit)
{
    return uint8_t((word >> bit) & 1u);
}

} // namespace

// Runs all its checks on the request and on values kept in ext before it writes to the card. Then
// come the receive side, the FlexRay controllers stage by stage, and CAN. A failing step returns
// at once without a reply record and undoes nothing, so the card stays partly reset until another
// initialisation succeeds.
TvdCommandResult tvdIoctlInit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::InitRequest>(irp);
    // Kept also when refused: it decides the length of every later receive request.
    std::atomic_ref<uint32_t>(ext->ulInterfaceVersion).store(request.interfaceVersion);
    if (request.interfaceVersion != 1 && request.interfaceVersion != 2)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_PARAMETER));
    if (request.interfaceVersion == 2 && ext->ulFirmwareVersion < tv::firmware::kInterfaceVersion2)
        return tvdDone(tvdStatus(TVD_MSG_FIRMWARE_LT_S6V4));
    if (!countsFitCardType(ext->ulCardType, ext->ucNumFrCc, ext->ucNumCanCc))
        return tvdDone(tvdStatus(TVD_MSG_INVALID_PARAMETER));

    resetReceiveSide(ext);
    tvd::InitReply reply{0, ext->ulSlot, ext->ulOwnerId, ext->ulFirmwareVersion};
    // Firmware this old gets its receive side reset but no controller reset. The reply record is
    // still written, beside the failure status and without initialised being set to 1.
    if (ext->ulFirmwareVersion < tv::firmware::kDmaReception)
        return tvdReply(irp, reply, tvdStatus(TVD_MSG_FIRMWARE_LT_S6V1));

    // Each stage finishes for all controllers before the next begins, so none is enabled unless
    // every reset and every list clearing succeeded.
    for (uint32_t cc = 0; cc < ext->ucNumFrCc; ++cc)
        if (const Status status = resetFlexRay(ext, cc); status != Status::Success)
            return tvdDone(status);
    for (uint32_t cc = 0; cc < ext->ucNumFrCc; ++cc)
        if (const Status status = clearFlexRayLists(ext, cc); status != Status::Success)
            return tvdDone(status);
    for (uint32_t cc = 0; cc < ext->ucNumFrCc; ++cc)
        enableFlexRay(ext, cc);
    // Zeroed only once all FlexRay controllers are cleared; a failure above leaves both shadows as
    // they were.
    std::memset(ext->FrMsgBufShadow, 0, sizeof ext->FrMsgBufShadow);
    std::memset(ext->SelfSyncShadow, 0, sizeof ext->SelfSyncShadow);
    for (uint32_t cc = 0; cc < ext->ucNumFrCc; ++cc)
        tvdFrWrite(ext, tvdController(cc), FR_SUCC1, FR_SUCC1_RESET_CONFIG);
    if (ext->ucNumCanCc > 0)
        if (const Status status = resetCan(ext); status != Status::Success)
            return tvdDone(status);

    reply.initialised = 1;
    return tvdReply(irp, reply);
}

// Mixes fresh register reads with values kept in ext. The kept firmware version decides which
// registers are read, while the version reported comes from the card. The record starts zeroed, so
// fields that a branch skips, such as the feature flags on older firmware, are reported as 0.
TvdCommandResult tvdIoctlGetInfo(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const uint32_t fw = tvdRead(ext, tvdRegisterMap::FirmwareVersion);
    const bool twoCountRegisters = ext->ulFirmwareVersion >= tv::firmware::kTwoCountRegisters;
    tvd::InfoReply info{};
    info.vendorId = tvdReadConfigField(ext, tvdRegisterMap::CfgVendorId);
    info.deviceType = ext->ulCardType;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002; older firmware supplies just the 32-bit Ident value.
    info.serialNumber = twoCountRegisters ? (uint64_t(tvdRead(ext, tvdRegisterMap::SerialHigh)) << 32)
                                                | tvdRead(ext, tvdRegisterMap::SerialLow)
                                          : tvdRead(ext, tvdRegisterMap::Ident);
    info.firmwareVersion = fw;
    info.hardwareVersion = tvdRead(ext, tvdRegisterMap::Version2);
    // Versions of the interfaces the driver offers, as the library expects them.
    info.frCcVersion = 0x10300;
    info.frProtocolVersion = 0x20100;
    info.reserved32 = 0;
    info.canCcVersion = 0x10000;
    info.canProtocolVersion = 0x20000;
    // Both count registers are reported as read, whereas the driver itself works with the smaller
    // of each FlexRay and CAN pair (see tvdDeriveCardLayout). The two can therefore differ from
    // what tvdIoctlGetNumberCcs returns.
    if (twoCountRegisters) {
        info.firstNumFrCc = uint8_t(tvdReadField(ext, tvdRegisterMap::Counts1Fr));
        info.firstNumCanCc = uint8_t(tvdReadField(ext, tvdRegisterMap::Counts1Can));
        info.firstSelfSync = uint8_t(tvdReadField(ext, tvdRegisterMap::Counts1SelfSync));
        info.numFrCc = uint8_t(tvdReadField(ext, tvdRegisterMap::Counts2Fr));
        info.numCanCc = uint8_t(tvdReadField(ext, tvdRegisterMap::Counts2Can));
        info.selfSync = uint8_t(tvdReadField(ext, tvdRegisterMap::Counts2SelfSync));
        const uint32_t features1 = tvdRead(ext, tvdRegisterMap::Features1);
        const uint32_t features2 = tvdRead(ext, tvdRegisterMap::Features2);
        for (int i = 0; i < 4; ++i) {
            info.firstFeatureFlags[i] = flag(features1, FEATURE_FLAG_BITS[i]);
            info.secondFeatureFlags[i] = flag(features2, FEATURE_FLAG_BITS[i]);
        }
    } else {
        info.firstNumFrCc = info.numFrCc = ext->ucNumFrCc;
        info.firstNumCanCc = info.numCanCc = ext->ucNumCanCc;
        info.firstSelfSync = 1;
        info.selfSync = ext->ucNumFrCc == 1 ? 1 : 0;
    }
    info.userCardId = tvdRead(ext, tvdRegisterMap::UserCardId);
    info.cardId = ext->ulCardId;
    // The flags are inverted: a set bit gives 0 and a clear bit gives 1. With present 0x03,
    // entries 0 and 1 are 0 and the rest are 1. Other card types leave them all 0.
    if (ext->ulCardType == tv::card::kPmcII) {
        const uint32_t present = tvdRead(ext, tvdRegisterMap::CanPresent);
        for (uint32_t j = 0; j < kMaxCanCc; ++j)
            info.ccFlags[j] = (present & (1u << j)) ? 0 : 1;
    }
    return tvdReply(irp, info);
}

// Reports the counts the driver works with, already limited to its array sizes by
// tvdDeriveCardLayout, which also sets both reserved counts to 0.
TvdCommandResult tvdIoctlGetNumberCcs(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto reply = tvdRecord<tvd::NumberCcsReply>(irp);
    reply.numFrCc = ext->ucNumFrCc;
    reply.numCanCc = ext->ucNumCanCc;
    reply.numLinCc = ext->ucReservedCount1;
    reply.numMostCc = ext->ucReservedCount2;
    reply.numSelfSyncCc = ext->ucNumSelfSyncCc;
    return tvdReply(irp, reply);
}

// Entries 0 to 3 are the card's windows, entry 4 is fixed at 0 and entry 5 is the common buffer.
TvdCommandResult tvdIoctlGetMemorySizes(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    tvd::MemorySizesReply reply{};
    for (int i = 0; i < 4; ++i)
        reply.size[i] = ext->Bar[i].ullSize;
    reply.size[4] = 0;
    reply.size[5] = ext->ulCommonBufferSize;
    return tvdReply(irp, reply);
}

TvdCommandResult tvdIoctlGetBarRegister(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::BarRegisterRecord>(irp);
    // Offset of the last 32-bit register in windows of 0x1000, 0x10000 and 0x100000 bytes: the
    // size less 4. The window number must be checked before it indexes this array.
    static constexpr uint32_t kLastOffset[] = {0xFFC, 0xFFFC, 0xFFFFC};
    if (record.window > 2)
        return tvdDone(tvdStatus(TVD_MSG_NO_SUCH_BAR));
    if (record.offset > kLastOffset[record.window])
        return tvdDone(tvdStatus(TVD_MSG_REGISTER_OUT_OF_BAR));
    // The controller window is read from its start: controller 0's block is at offset 0.
    record.value = tvdReadRegister(ext, record.offset, record.window, TVD_CC_FLEXRAY, 0);
    return tvdReply(irp, record);
}

// The reply is a bare 32-bit 0 or 1, not a record.
TvdCommandResult tvdIoctlGetStatusFlag(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const uint32_t flagValue = (tvdRead(ext, tvdRegisterMap::Features1) & FEATURE_STATUS_FLAG) ? 1 : 0;
    return tvdReply(irp, flagValue);
}

// Only compares owner ids and changes nothing in ext. A caller that is not the holder still gets
// Success, with accessGranted 0 and the holder's id, so it must look at the record and not just
// the status.
TvdCommandResult tvdIoctlOpen(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::OpenRecord>(irp);
    record.holderOwnerId = ext->ulOwnerId;
    record.accessGranted = record.ownerId == ext->ulOwnerId ? 1 : 0;
    return tvdReply(irp, record);
}

TvdCommandResult tvdIoctlIsMonitoringStarted(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::MonitoringStartedRecord>(irp);
    if (record.ccKind > 1)
        return tvdDone(tvdStatus(TVD_MSG_UNKNOWN_BUS));
    const bool flexRay = record.ccKind == 0;
    // Keeps the index inside the per-controller arrays read below; with a count of 0 every index
    // is refused.
    if (record.ccIndex >= (flexRay ? ext->ucNumFrCc : ext->ucNumCanCc))
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    record.monitoring =
        flexRay ? ext->FrCc[record.ccIndex].bMonitoringStarted : ext->CanCc[record.ccIndex].bMonitoringStarted;
    return tvdReply(irp, record);
}

// The id is written to the card's register and no copy is kept in ext, so tvdIoctlGetUserCardId
// and tvdIoctlGetInfo read it back from there.
TvdCommandResult tvdIoctlSetUserCardId(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::OwnerWordRequest>(irp);
    tvdWrite(ext, tvdRegisterMap::UserCardId, request.value);
    return tvdDone();
}

// Uses the request's own record for the reply: value is replaced and the other fields return as
// they came.
TvdCommandResult tvdIoctlGetUserCardId(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::OwnerWordRequest>(irp);
    record.value = tvdRead(ext, tvdRegisterMap::UserCardId);
    return tvdReply(irp, record);
}
