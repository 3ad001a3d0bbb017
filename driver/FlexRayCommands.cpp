// FlexRay controller commands: monitoring start and stop through the E-Ray's POC commands,
// register access, message-buffer headers and payloads through the input and output buffers
// (also of the self-synchronisation unit), the software frame-id filter lists, transceivers,
// the timer enable and the card's hardware filter and transmit lists.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"
#include "driver/FlexRayAccess.h"

#include "driver/kernel/Pool.h"
#include "driver/kernel/Runtime.h"
#include "protocol/CardModels.h"
#include "protocol/TVK310Protocol.h"

#include <cstring>

namespace {

using tvk::Status;

// The largest 11-bit number, which is the width keepShadow and descriptorWord give a frame id.
constexpr uint32_t kMaxListIds = 2047;
constexpr uint32_t kFilterTag = tvk::poolTag("F004");
// The last 32-bit word of a 16 KB register block: 16384 - 4.
constexpr uint32_t kLastRegisterOffset = 16380;
// Offsets of the requests' variable parts.
constexpr uint32_t kFilterIds = sizeof(tvd::FrFilterHeader);
constexpr uint32_t kHardwareListIds = sizeof(tvd::FrHardwareListHeader);

// kNormal and kPassiveWithStart both go through READY to RUN, the latter with the passive bit set.
// kPassive stays in CONFIG and kMonitor ends in monitor mode. A value outside the list is handled
// like kNormal.
enum MonitoringMode : uint32_t { kNormal = 0, kMonitor = 1, kPassive = 2, kPassiveWithStart = 3 };

// Used between POC commands, because the E-Ray does not accept a new one while PBSY is set.
Status waitNotBusy(TVD_DEVICE_EXTENSION* ext, TvdERay e)
{
    const TvdPollOutcome outcome = tvdFrWaitNotBusy(ext, e, tvdBudget::kFrPocBusy);
    return outcome == TvdPollOutcome::Done ? Status::Success : tvdWaitFailure(outcome);
}

// Read-modify-write, since the words it is used on hold bits of several controllers that must keep
// their values.
void setBit(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER& reg, uint32_t mask, bool on)
{
    const uint32_t word = tvdRead(ext, reg);
    tvdWrite(ext, reg, on ? word | mask : word & ~mask);
}

// Takes the shift from the mask itself: with a mask of 0x300 the word 0x256 gives 2.
template <uint32_t Mask>
uint32_t field(uint32_t word)
{
    return (word & Mask) >> tvdLowestSetBit(Mask);
}

// All limits are inclusive. A false result does not fail the start: the caller leaves the wakeup
// out and carries on to RUN.
bool wakeupParametersInRange(TVD_DEVICE_EXTENSION* ext, TvdERay e)
{
    const uint32_t prtc1 = tvdFrRead(ext, e, FR_PRTC1);
    const uint32_t prtc2 = tvdFrRead(ext, e, FR_PRTC2);
    const uint32_t rwp = field<FR_PRTC1_RWP>(prtc1);
    const uint32_t txi = field<FR_PRTC2_TXI>(prtc2);
    const uint32_t txl = field<FR_PRTC2_TXL>(prtc2);
    return rwp >= 2 && rwp <= 63 && txi >= 45 && txi <= 180 && txl >= 15 && txl <= 60;
}

// WAKEUP, then back in READY; a wakeup that did not come back is ended with READY.
Status wakeCluster(TVD_DEVICE_EXTENSION* ext, TvdERay e)
{
    tvdFrCommand(ext, e, POC_CMD_WAKEUP);
    if (const Status status = waitNotBusy(ext, e); status != Status::Success)
        return status;
    // Only an abort ends the command here. A timeout falls through to the state check at the end,
    // and the start then continues.
    const TvdPollOutcome outcome =
        tvdPoll(ext, tvdBudget::kFrWakeup, [&] { return tvdFrPocState(ext, e) == POC_READY; });
    if (outcome == TvdPollOutcome::Aborted)
        return Status::Cancelled;
    // When the status says the pattern was sent, the controller gets extra time before its state
    // is judged.
    if (field<FR_CCSV_WSV>(tvdFrRead(ext, e, FR_CCSV)) == FR_WSV_PATTERN_SENT
        && tvdCommandWait(ext, tvdBudget::kFrWakeupPatternNs))
        return Status::Cancelled;
    if (tvdFrPocState(ext, e) != POC_READY)
        tvdFrCommand(ext, e, POC_CMD_READY);
    return Status::Success;
}

// A controller and one of its 128 message buffers.
Status messageBuffer(const TVD_DEVICE_EXTENSION* ext, uint32_t cc, uint32_t buffer)
{
    // Callers use both numbers as indexes into FrMsgBufShadow, so this check has to come before
    // the shadow is touched.
    if (cc >= ext->ucNumFrCc)
        return tvdStatus(TVD_MSG_INVALID_CC_INDEX);
    if (buffer >= 128)
        return tvdStatus(TVD_MSG_INVALID_BUFFER_NUMBER);
    return Status::Success;
}

// The self-synchronisation unit's commands need the unit and firmware that has it.
Status selfSyncAvailable(const TVD_DEVICE_EXTENSION* ext, uint32_t buffer)
{
    if (!ext->bSelfSyncAvailable)
        return tvdStatus(TVD_MSG_NO_SELF_SYNC);
    // Compares bits 8 to 23 of the version only: 0x030005 gives 0x300 and passes, 0x02FF05 gives
    // 0x2FF and is refused.
    if (((ext->ulFirmwareVersion >> 8) & 0xFFFF) < 0x300)
        return tvdStatus(TVD_MSG_FIRMWARE_LT_S3V0);
    if (buffer >= 2)
        return tvdStatus(TVD_MSG_INVALID_BUFFER_NUMBER);
    return Status::Success;
}

// Outside its configuration states the E-Ray keeps the headers of the key slot buffers (0, and 1
// when MRC.SPLM pairs them), of the FIFO and of the buffers MRC.SEC secures, and ignores a header
// written there: such a write is refused rather than reported as done. `frameId` is the one the
// buffer's header holds now.
bool headerLocked(TVD_DEVICE_EXTENSION* ext, TvdERay e, uint32_t buffer, uint32_t frameId)
{
    const uint32_t poc = tvdFrPocState(ext, e);
    // In the two configuration states no header is locked, so MRC need not be looked at.
    if (poc == POC_DEFAULT_CONFIG || poc == POC_CONFIG)
        return false;
    const uint32_t mrc = tvdFrRead(ext, e, FR_MRC);
    const uint32_t ffb = field<FR_MRC_FFB>(mrc), lcb = field<FR_MRC_LCB>(mrc), sec = field<FR_MRC_SEC>(mrc);
    if (buffer == 0 || (buffer == 1 && (mrc & FR_MRC_SPLM)))
        return true;
    // The FIFO runs from FFB to LCB inclusive: 100 and 127 lock buffers 100 to 127. A bound of 128
    // or more, or FFB above LCB, means there is no FIFO range to protect.
    if (ffb < 128 && lcb < 128 && ffb <= lcb && buffer >= ffb && buffer <= lcb)
        return true;
    // With SEC at 1 only buffers holding a static-segment frame id are locked: if NSS is 60, id 60
    // is refused and 61 can be rewritten. Values 2 and 3 lock every buffer, 0 locks none beyond
    // those above.
    if (sec == 1)
        return frameId >= 1 && frameId <= field<FR_GTUC7_NSS>(tvdFrRead(ext, e, FR_GTUC7));
    return sec >= 2;
}

// True while an earlier transfer out of the input buffer is still running. Callers then answer
// TVD_MSG_CC_BUSY at once instead of waiting.
bool inputBufferBusy(TVD_DEVICE_EXTENSION* ext, TvdERay e)
{
    return (tvdFrRead(ext, e, FR_IBCR) & FR_IBCR_BUSY) != 0;
}

// Repacks the first header word: frame id to bits 0-10, channels to 11-12, direction to 13, cycle
// code to 14-20, and the two other flags to 27 and 28. For example 0x05010010 (id 16, channel bits
// 1, direction 1, cycle code 1) becomes 0x6810 when both flags are 0. With txFlags[0] at 0 the
// whole word is 0.
uint32_t descriptorWord(const tvd::FrMsgBufRecord& r)
{
    if (r.txFlags[0] == 0)
        return 0;
    const uint32_t h1 = r.header[0];
    return (h1 & 0x7FF) | ((h1 >> 24) & 0x3) << 11 | ((h1 >> 26) & 0x1) << 13 | ((h1 >> 16) & 0x7F) << 14
         | uint32_t(r.txFlags[1] != 0) << 27 | uint32_t(r.txFlags[2] != 0) << 28;
}

// Remembers what later requests need: headerLocked is given the frame id, and readHeader returns
// the three flags. Call it only once the write can go ahead, or the shadow would describe a header
// the E-Ray does not hold.
void keepShadow(TVD_MSGBUF_SHADOW& shadow, const tvd::FrMsgBufRecord& r)
{
    const uint32_t h1 = r.header[0];
    shadow.ulUserBufferId = r.userBufferId;
    shadow.ulTxMode = (h1 >> 28) & 0x1;
    shadow.ulServiceRequest = (h1 >> 29) & 0x1;
    shadow.ulChannels = (h1 >> 24) & 0x3;
    shadow.ulDirection = (h1 >> 26) & 0x1;
    shadow.ulCycleCode = (h1 >> 16) & 0x7F;
    shadow.ulFrameId = h1 & 0x7FF;
    shadow.bDescriptorEnable = r.txFlags[0];
    shadow.bDescriptorA = r.txFlags[1];
    shadow.bDescriptorB = r.txFlags[2];
}

// Header words into the input buffer, its transfer into the message buffer, and the descriptor
// word the card reports acknowledges by.
void writeHeader(TVD_DEVICE_EXTENSION* ext, TvdERay e, const tvd::FrMsgBufRecord& r, uint32_t descriptorOffset)
{
    tvdFrWrite(ext, e, FR_WRHS1, r.header[0]);
    tvdFrWrite(ext, e, FR_WRHS2, r.header[1]);
    tvdFrWrite(ext, e, FR_WRHS3, r.header[2]);
    // The mask selects what is moved, and writing the buffer number to IBCR starts the transfer.
    // The header words and the mask must therefore be in place before IBCR is written.
    tvdFrWrite(ext, e, FR_IBCM, FR_IBCM_HEADER);
    tvdFrWrite(ext, e, FR_IBCR, r.bufferNumber);
    // Addressed through the controller with unit 0 even for the self-synchronisation unit, because
    // descriptor offsets count from the controller's block.
    tvdFrWrite(ext, tvdController(e.cc), descriptorOffset, descriptorWord(r));
}

TvdCommandResult readHeader(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp, TvdERay e, const TVD_MSGBUF_SHADOW& shadow)
{
    // The reply starts as the request's own record, so fields not set below go back as they came
    // in.
    auto reply = tvdRecord<tvd::FrMsgBufRecord>(irp);
    const uint32_t buffer = tvdRecord<tvd::FrGetMsgBufRequest>(irp).bufferNumber;
    tvdFrWrite(ext, e, FR_OBCM, FR_OBCM_HEADER);
    tvdFrWrite(ext, e, FR_OBCR, buffer | FR_OBCR_REQUEST);
    // The request moves the header into the hidden half of the output buffer, and it is complete
    // only when BUSY reads 0.
    const TvdPollOutcome outcome =
        tvdPoll(ext, tvdBudget::kFrOutputBuffer, [&] { return (tvdFrRead(ext, e, FR_OBCR) & FR_OBCR_BUSY) == 0; });
    if (outcome != TvdPollOutcome::Done)
        return tvdDone(outcome == TvdPollOutcome::Aborted ? Status::Cancelled : tvdStatus(TVD_MSG_TIMEOUT));
    // VIEW swaps the two halves of the output buffer; without it the RDHS registers would still
    // show the previous contents.
    tvdFrWrite(ext, e, FR_OBCR, FR_OBCR_VIEW);
    reply.bufferNumber = buffer;
    for (uint32_t i = 0; i < 3; ++i)
        reply.header[i] = tvdFrRead(ext, e, FR_RDHS1 + 4 * i);
    reply.reserved28 = 0;
    // The flags come from the shadow because they are not part of the three header words read back
    // above.
    reply.txFlags[0] = shadow.bDescriptorEnable;
    reply.txFlags[1] = shadow.bDescriptorA;
    reply.txFlags[2] = shadow.bDescriptorB;
    return tvdReply(irp, reply);
}

// Payload words of the request (whole words only) into the input buffer, then the transfer that
// sets the transmission request.
TvdCommandResult transmit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp, TvdERay e, uint32_t buffer)
{
    if (inputBufferBusy(ext, e))
        return tvdDone(tvdStatus(TVD_MSG_CC_BUSY));
    // Rounds down to whole words: 10 bytes behind the header give 8, and the last 2 are not sent.
    // It needs an inputLength between kTransmitHeaderLength and kTransmitMaxLength, the range the
    // array below is sized for.
    const uint32_t payloadBytes = uint32_t(irp.inputLength - tvd::kTransmitHeaderLength) & ~3u;
    // With no whole word no data register is written, but the transfer and the transmission
    // request below are still issued.
    if (payloadBytes >= 4) {
        uint32_t words[(tvd::kTransmitMaxLength - tvd::kTransmitHeaderLength) / 4];
        std::memcpy(words, static_cast<const uint8_t*>(irp.systemBuffer) + tvd::kTransmitHeaderLength, payloadBytes);
        tvdWriteRegisterBlock(ext, e.unit + FR_WRDS1, words, payloadBytes, TVD_REGION_CONTROLLER, e.cc);
    }
    tvdFrWrite(ext, e, FR_IBCM, FR_IBCM_DATA_AND_REQUEST);
    tvdFrWrite(ext, e, FR_IBCR, buffer);
    return tvdDone();
}

// The ids a list request carries behind its header, at most `count` of them.
bool idsCarried(const tvk::Irp& irp, uint32_t headerBytes, uint32_t count)
{
    // Multiplied in 64 bits, as a count of 0x40000000 would come out as 0 in 32 bits and pass.
    // Twelve bytes behind the header carry 3 ids, so a count of 4 is refused. The input must be at
    // least headerBytes long for the subtraction to hold.
    return uint64_t(count) * 4 <= irp.inputLength - headerBytes;
}

// Copies the bytes out, so the id needs no particular alignment in the request. The index must be
// below a count that idsCarried has accepted.
uint32_t idAt(const tvk::Irp& irp, uint32_t headerBytes, uint32_t i)
{
    uint32_t id;
    std::memcpy(&id, static_cast<const uint8_t*>(irp.systemBuffer) + headerBytes + 4 * i, 4);
    return id;
}

// A list request: index, count below 2048, and the ids it names must be in it.
Status checkList(const TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp, uint32_t cc, uint32_t count,
                 uint32_t headerBytes)
{
    if (cc >= ext->ucNumFrCc)
        return tvdStatus(TVD_MSG_INVALID_CC_INDEX);
    // A count of 0 is valid: for the software filter it makes a list that lets nothing through,
    // and for a hardware list it programs no id.
    if (count > kMaxListIds || !idsCarried(irp, headerBytes, count))
        return tvdStatus(TVD_MSG_INVALID_PARAMETER);
    return Status::Success;
}

// Gives the card time to carry out a write that addresses all ids; an abort during the wait
// becomes Cancelled.
Status settleList(TVD_DEVICE_EXTENSION* ext)
{
    return tvdCommandWait(ext, tvdBudget::kHardwareListSettleNs) ? Status::Cancelled : Status::Success;
}

// Programs one of the card's per-id lists of a controller: with clear-first every id (id 0
// addresses them all) to 0, then each id of the request with the value valueOf gives it from the
// id's current value. An id of 0 ends the list.
template <class ValueOf>
Status programList(TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp, TvdERay e, const tvd::FrHardwareListHeader& header,
                   uint32_t idRegister, uint32_t valueRegister, ValueOf valueOf)
{
    // Only the low byte of the field counts, so 0x100 does not clear.
    if ((header.clearFirst & 0xFF) != 0) {
        tvdFrWrite(ext, e, idRegister, 0);
        tvdFrWrite(ext, e, valueRegister, 0);
        if (settleList(ext) != Status::Success)
            return Status::Cancelled;
    }
    for (uint32_t i = 0; i < header.count; ++i) {
        const uint32_t id = idAt(irp, kHardwareListIds, i);
        tvdFrWrite(ext, e, idRegister, id);
        // The id written just before selects the entry that the value register shows, so current()
        // reads that id's present value. The register is read only if valueOf calls it.
        tvdFrWrite(ext, e, valueRegister, valueOf([&] { return tvdFrRead(ext, e, valueRegister); }));
        // Ids behind a 0 are not reached: with 5, 0, 9 the card gets 5, then the value for all
        // ids, and 9 is skipped. As this write addresses the whole list, it needs the same
        // settling time as the clear.
        if (id == 0)
            return settleList(ext);
    }
    return Status::Success;
}

// Refers to the filter fields of one channel in the controller's TVD_FR_CC, so changes made
// through it land in the extension and channels A and B share the same code.
struct FilterList {
    uint32_t*& ids;
    uint32_t& count;
    uint32_t& cursor;
    uint32_t& lastId;
};

// Resets the pointer, so freeing a list twice does no harm; the out-of-memory path of
// tvdIoctlFrFilter relies on that. A null pointer means no list, which differs from a list with
// count 0.
void freeList(FilterList list)
{
    if (list.ids)
        tvk::freePool(list.ids);
    list.ids = nullptr;
    list.count = 0;
}

} // namespace

// ---- the first start of reception, shared with the CAN controllers ----------------------

bool tvdAnyControllerMonitoring(const TVD_DEVICE_EXTENSION* ext)
{
    // CAN controllers count too, since both kinds share one reception path. If none is monitoring,
    // that path can be reset without losing frames of a running controller.
    for (uint32_t i = 0; i < kMaxFrCc; ++i)
        if (ext->FrCc[i].bMonitoringStarted)
            return true;
    for (uint32_t j = 0; j < kMaxCanCc; ++j)
        if (ext->CanCc[j].bMonitoringStarted)
            return true;
    return false;
}

// Brings reception back to an empty start and leaves it paused with DMA off. The caller must pass
// the saved notification setting to tvdResumeReception. If the buffers cannot be reset, it returns
// before that setting is read.
Status tvdRestartReception(TVD_DEVICE_EXTENSION* ext, uint32_t& notification)
{
    // DMA and its interrupts go off before the buffers are reset, so the card does not fill them
    // meanwhile.
    tvdWrite(ext, tvdRegisterMap::DmaControl, 0);
    tvdWrite(ext, tvdRegisterMap::DmaIntConfig, 0);
    if (const Status status = tvdResetBuffers(ext); status != Status::Success)
        return status;
    // Read before the field is set to 0 on the next line, or the old setting would be lost.
    notification = tvdReadField(ext, tvdRegisterMap::NotificationOn);
    tvdUpdateField(ext, tvdRegisterMap::NotificationOn, 0);
    tvdWrite(ext, tvdRegisterMap::RxControl2, 0);
    tvdWrite(ext, tvdRegisterMap::RxControl, RX_CONTROL_RESET);
    ext->ulDmaRequested = 0;
    // Written without RX_CONTROL_RESET, this ends the reset and at the same time sets the overflow
    // and interface options.
    tvdWrite(ext, tvdRegisterMap::RxControl,
             (ext->bContinueOnOverflow ? RX_CONTROL_CONTINUE : 0)
                 | (ext->ulInterfaceVersion == 2 ? RX_CONTROL_IFV2 : 0));
    return Status::Success;
}

// Second half of tvdRestartReception: puts back the notification setting saved there and then
// switches DMA on again.
Status tvdResumeReception(TVD_DEVICE_EXTENSION* ext, uint32_t notification)
{
    tvdUpdateField(ext, tvdRegisterMap::NotificationOn, notification);
    return tvdSetDMAConfiguration(ext, true);
}

// ---- monitoring ----------------------------------------------------------------------------

TvdCommandResult tvdIoctlFrMonitoringStart(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::FrMonitoringStartRequest>(irp);
    if (ext->ulFirmwareVersion < tv::firmware::kFlexRayStart)
        return tvdDone(tvdStatus(TVD_MSG_FIRMWARE_LT_S6V1));
    if (request.ccIndex >= ext->ucNumFrCc)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    const uint32_t cc = request.ccIndex;
    const TvdERay e = tvdController(cc);
    TVD_FR_CC& fr = ext->FrCc[cc];

    // Writing ones clears the flags in these registers, so nothing from an earlier run is taken
    // for an event of this one.
    tvdFrWrite(ext, e, FR_SIR, FR_SIR_ALL);
    tvdFrWrite(ext, e, FR_EIR, FR_EIR_ALL);
    // Evaluated before this controller is marked as started. Only the first one restarts
    // reception, because a restart would throw away frames of controllers already running.
    const bool first = !tvdAnyControllerMonitoring(ext);
    uint32_t notification = 0;
    if (first)
        if (const Status status = tvdRestartReception(ext, notification); status != Status::Success)
            return tvdDone(status);
    fr.ulMonitoringParameter = request.parameter;
    // For the first controller this lies between restart and resume, so the time stamps begin anew
    // while DMA is still off.
    if (request.flag1) // reset the time stamp
        tvdWrite(ext, tvdRegisterMap::CcControl, CC_CONTROL_TIMESTAMP_RESET);
    if (first)
        if (const Status status = tvdResumeReception(ext, notification); status != Status::Success)
            return tvdDone(status);
    // One bit per controller: controller 1 uses 0x2. In the other modes the bit is cleared, so a
    // former passive start leaves no trace.
    setBit(ext, tvdRegisterMap::PassiveMode, 1u << cc, request.mode == kPassive || request.mode == kPassiveWithStart);

    // A start is accepted only from CONFIG, the state tvdIoctlFrMonitoringStop aims to leave the
    // controller in.
    if (tvdFrPocState(ext, e) != POC_CONFIG)
        return tvdDone(tvdStatus(TVD_MSG_CC_STATE_CHANGE_FAILED));
    if (const Status status = waitNotBusy(ext, e); status != Status::Success)
        return tvdDone(status);
    // In kPassive the command and the expected state are both CONFIG, so the controller stays
    // where it is.
    const uint32_t command = request.mode == kPassive ? POC_CMD_CONFIG
                           : request.mode == kMonitor ? POC_CMD_MONITOR_MODE
                                                      : POC_CMD_READY;
    const uint32_t state = request.mode == kPassive ? POC_CONFIG
                         : request.mode == kMonitor ? POC_MONITOR_MODE
                                                    : POC_READY;
    bool reached = false;
    for (uint32_t attempt = 0; attempt < tvdBudget::kFrStartAttempts && !reached; ++attempt) {
        // The E-Ray leaves CONFIG only if the two unlock writes come right before the command,
        // with no other write between them. That is why each attempt repeats the whole sequence.
        tvdFrWrite(ext, e, FR_LCK, FR_LCK_UNLOCK_1);
        tvdFrWrite(ext, e, FR_LCK, FR_LCK_UNLOCK_2);
        tvdFrCommand(ext, e, command);
        reached = tvdFrPocState(ext, e) == state;
    }
    if (!reached)
        return tvdDone(tvdStatus(TVD_MSG_CC_STATE_CHANGE_FAILED));

    // Monitor and passive mode are complete once their state is reached; only the other modes join
    // the cluster through RUN.
    if (request.mode != kMonitor && request.mode != kPassive) {
        // Cold start permission and wakeup both have to come before RUN, while the controller is
        // still in READY.
        if (request.allowColdstart) {
            tvdFrCommand(ext, e, POC_CMD_ALLOW_COLDSTART);
            if (const Status status = waitNotBusy(ext, e); status != Status::Success)
                return tvdDone(status);
        }
        if (request.wakeup && wakeupParametersInRange(ext, e))
            if (const Status status = wakeCluster(ext, e); status != Status::Success)
                return tvdDone(status);
        if (const Status status = waitNotBusy(ext, e); status != Status::Success)
            return tvdDone(status);
        // The state is not polled after RUN, so success means the command was issued, not that the
        // controller has synchronised.
        tvdFrCommand(ext, e, POC_CMD_RUN);
    }
    if (request.flag2) // enable reception
        setBit(ext, tvdRegisterMap::Enable, ENABLE_FR_MONITORING[cc], true);
    // Set last, so a start that failed earlier is not counted by tvdAnyControllerMonitoring.
    fr.bMonitoringStarted = 1;
    return tvdDone();
}

TvdCommandResult tvdIoctlFrMonitoringStop(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CcIndexRequest>(irp);
    if (request.ccIndex >= ext->ucNumFrCc)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    const uint32_t cc = request.ccIndex;
    const TvdERay e = tvdController(cc);
    setBit(ext, tvdRegisterMap::PassiveMode, 1u << cc, false);

    // A step that cannot be taken does not hold up the others: the controller is taken back as
    // far as it goes, and the result tells whether all of it went.
    Status result = Status::Success;
    // Keeps the first failure: if one wait times out and a later one is aborted, the timeout is
    // reported. The return value tells the caller whether the next command may be issued.
    auto notBusy = [&] {
        const TvdPollOutcome outcome = tvdFrWaitNotBusy(ext, e, tvdBudget::kFrStopBusy);
        if (outcome != TvdPollOutcome::Done && result == Status::Success)
            result = tvdWaitFailure(outcome);
        return outcome == TvdPollOutcome::Done;
    };
    // From monitor mode the controller goes straight to CONFIG, so the step through READY is left
    // out.
    if (tvdFrPocState(ext, e) != POC_MONITOR_MODE && notBusy()) {
        tvdFrCommand(ext, e, POC_CMD_READY);
        // The wait stands first in the condition so that it takes place even when a failure has
        // already been recorded.
        if (tvdCommandWait(ext, tvdBudget::kFrStopReadyNs) && result == Status::Success)
            result = Status::Cancelled;
    }
    if (notBusy())
        tvdFrCommand(ext, e, POC_CMD_CONFIG);
    // The state is read afresh because CONFIG may have been skipped or may have led elsewhere.
    // HALT leads to DEFAULT_CONFIG first and so needs the command twice; DEFAULT_CONFIG needs it
    // once.
    const uint32_t poc = tvdFrPocState(ext, e);
    if (poc == POC_DEFAULT_CONFIG) {
        tvdFrCommand(ext, e, POC_CMD_CONFIG);
    } else if (poc == POC_HALT) {
        tvdFrCommand(ext, e, POC_CMD_CONFIG);
        tvdFrCommand(ext, e, POC_CMD_CONFIG);
    }
    // Cleared even when a step failed, so the controller no longer counts as running and a later
    // start can restart reception.
    ext->FrCc[cc].bMonitoringStarted = 0;
    setBit(ext, tvdRegisterMap::Enable, ENABLE_FR_MONITORING[cc], false);
    return tvdDone(result);
}

TvdCommandResult tvdIoctlFrSetCcRegister(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CcRegisterRecord>(irp);
    if (request.ccIndex >= ext->ucNumFrCc)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    // The highest offset let through is 16380; 16384 is already refused.
    if (request.offset > kLastRegisterOffset)
        return tvdDone(tvdStatus(TVD_MSG_REGISTER_VALUE_RANGE));
    tvdFrWrite(ext, tvdController(request.ccIndex), request.offset, request.value);
    return tvdDone();
}

TvdCommandResult tvdIoctlFrGetCcRegister(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::CcRegisterRecord>(irp);
    if (record.ccIndex >= ext->ucNumFrCc)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    if (record.offset > kLastRegisterOffset)
        return tvdDone(tvdStatus(TVD_MSG_REGISTER_VALUE_RANGE));
    // Stored into the request's record, so the index and offset go back together with the value.
    record.value = tvdFrRead(ext, tvdController(record.ccIndex), record.offset);
    return tvdReply(irp, record);
}

TvdCommandResult tvdIoctlFrSetMsgBuf(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::FrMsgBufRecord>(irp);
    if (const Status status = messageBuffer(ext, request.ccIndex, request.bufferNumber); status != Status::Success)
        return tvdDone(status);
    const TvdERay e = tvdController(request.ccIndex);
    TVD_MSGBUF_SHADOW& shadow = ext->FrMsgBufShadow[request.ccIndex][request.bufferNumber];
    // The shadow still holds the frame id of the header now in the buffer, so this check must come
    // before keepShadow replaces it.
    if (headerLocked(ext, e, request.bufferNumber, shadow.ulFrameId))
        return tvdDone(tvdStatus(TVD_MSG_BUFFER_LOCKED));
    if (inputBufferBusy(ext, e))
        return tvdDone(tvdStatus(TVD_MSG_CC_BUSY));
    // Reached after both refusals, so a write that is turned down leaves the shadow matching the
    // buffer.
    keepShadow(shadow, request);
    // One 32-bit descriptor per buffer: buffer 5 has its word 20 bytes behind FR_DESCRIPTOR.
    writeHeader(ext, e, request, FR_DESCRIPTOR + 4 * request.bufferNumber);
    return tvdDone();
}

TvdCommandResult tvdIoctlFrSetMsgBufSelfSync(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::FrMsgBufRecord>(irp);
    if (const Status status = selfSyncAvailable(ext, request.bufferNumber); status != Status::Success)
        return tvdDone(status);
    const uint32_t poc = tvdFrPocState(ext, kTvdSelfSyncUnit);
    // Stricter than headerLocked: outside the configuration states both buffers of the unit are
    // refused, whatever MRC holds.
    if (poc != POC_DEFAULT_CONFIG && poc != POC_CONFIG)
        return tvdDone(tvdStatus(TVD_MSG_BUFFER_LOCKED));
    if (inputBufferBusy(ext, kTvdSelfSyncUnit))
        return tvdDone(tvdStatus(TVD_MSG_CC_BUSY));
    keepShadow(ext->SelfSyncShadow[request.bufferNumber], request);
    writeHeader(ext, kTvdSelfSyncUnit, request, FR_SELF_SYNC_DESCRIPTOR + 4 * request.bufferNumber);
    return tvdDone();
}

TvdCommandResult tvdIoctlFrGetMsgBuf(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::FrGetMsgBufRequest>(irp);
    if (const Status status = messageBuffer(ext, request.ccIndex, request.bufferNumber); status != Status::Success)
        return tvdDone(status);
    return readHeader(ext, irp, tvdController(request.ccIndex),
                      ext->FrMsgBufShadow[request.ccIndex][request.bufferNumber]);
}

TvdCommandResult tvdIoctlFrGetMsgBufSelfSync(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::FrGetMsgBufRequest>(irp);
    if (const Status status = selfSyncAvailable(ext, request.bufferNumber); status != Status::Success)
        return tvdDone(status);
    return readHeader(ext, irp, kTvdSelfSyncUnit, ext->SelfSyncShadow[request.bufferNumber]);
}

TvdCommandResult tvdIoctlFrTransmit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    // Only the controller and buffer numbers are taken from this record; transmit fetches the
    // payload from the system buffer itself.
    const auto request = tvdRecord<tvd::FrGetMsgBufRequest>(irp);
    if (const Status status = messageBuffer(ext, request.ccIndex, request.bufferNumber); status != Status::Success)
        return tvdDone(status);
    return transmit(ext, irp, tvdController(request.ccIndex), request.bufferNumber);
}

TvdCommandResult tvdIoctlFrTransmitSelfSync(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::FrGetMsgBufRequest>(irp);
    if (const Status status = selfSyncAvailable(ext, request.bufferNumber); status != Status::Success)
        return tvdDone(status);
    return transmit(ext, irp, kTvdSelfSyncUnit, request.bufferNumber);
}

TvdCommandResult tvdIoctlFrFilter(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto header = tvdRecord<tvd::FrFilterHeader>(irp);
    // Checked before anything is freed, so a refused request leaves the existing lists in force.
    if (const Status status = checkList(ext, irp, header.ccIndex, header.count, kFilterIds); status != Status::Success)
        return tvdDone(status);
    TVD_FR_CC& fr = ext->FrCc[header.ccIndex];
    FilterList a{fr.pFilterA, fr.ulFilterCountA, fr.ulCursorA, fr.ulLastIdA};
    FilterList b{fr.pFilterB, fr.ulFilterCountB, fr.ulCursorB, fr.ulLastIdB};
    // Channel 1 addresses A only and 2 addresses B only; any other value addresses both.
    const bool toA = header.channel != 2, toB = header.channel != 1;
    // The old list goes even if the request only disables filtering, in which case the addressed
    // channels are left with no list.
    if (toA)
        freeList(a);
    if (toB)
        freeList(b);
    const bool enable = (header.notEmpty & 0xFF) != 0; // the enable byte
    if (!enable)
        return tvdDone();

    // A null entry stands for a channel that is not addressed. Each addressed channel gets its own
    // copy of the ids, so the two can be freed or replaced separately.
    FilterList* lists[2] = {toA ? &a : nullptr, toB ? &b : nullptr};
    for (FilterList* list : lists) {
        if (!list)
            continue;
        // A list of no ids still exists and rejects every frame of its channel.
        auto* ids = static_cast<uint32_t*>(tvk::allocatePool(std::max<size_t>(header.count, 1) * 4, kFilterTag));
        if (ids == nullptr) {
            // The addressed lists stay freed; the other channel keeps its own.
            for (FilterList* addressed : lists)
                if (addressed)
                    freeList(*addressed);
            return tvdDone(Status::NoMemory);
        }
        std::memset(ids, 0, std::max<size_t>(header.count, 1) * 4);
        for (uint32_t i = 0; i < header.count; ++i)
            ids[i] = idAt(irp, kFilterIds, i);
        list->ids = ids;
        list->count = header.count;
        // The search of the old list must not resume inside the new one.
        list->cursor = 0;
        list->lastId = 0;
    }
    return tvdDone();
}

TvdCommandResult tvdIoctlFrSetTransceiverState(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::TransceiverRecord>(irp);
    if (request.ccIndex >= ext->ucNumFrCc)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    // Each controller has its own byte in the shared word, so controller 1 works 8 bits up. Both
    // of its bits are cleared first and the other controllers' bits are written back as read.
    const uint32_t shift = 8 * request.ccIndex;
    uint32_t word = tvdRead(ext, tvdRegisterMap::Transceiver) & ~((TRANSCEIVER_A | TRANSCEIVER_B) << shift);
    // The bit is the inverse of the state: 0 sets it, any other value leaves it cleared.
    if (request.stateA == 0)
        word |= TRANSCEIVER_A << shift;
    if (request.stateB == 0)
        word |= TRANSCEIVER_B << shift;
    tvdWrite(ext, tvdRegisterMap::Transceiver, word);
    return tvdDone();
}

TvdCommandResult tvdIoctlFrGetTransceiverState(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::TransceiverRecord>(irp);
    if (record.ccIndex >= ext->ucNumFrCc)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    const uint32_t word = tvdRead(ext, tvdRegisterMap::Transceiver) >> (8 * record.ccIndex);
    // Inverted in the same way as when setting, so a state written as 0 or 1 reads back the same.
    record.stateA = (word & TRANSCEIVER_A) ? 0 : 1;
    record.stateB = (word & TRANSCEIVER_B) ? 0 : 1;
    return tvdReply(irp, record);
}

TvdCommandResult tvdIoctlFrSetTimerConfig(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::FrTimerConfigRequest>(irp);
    if (request.ccIndex >= ext->ucNumFrCc)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    setBit(ext, tvdRegisterMap::Enable, ENABLE_FR_TIMER[request.ccIndex], request.flag != 0);
    return tvdDone();
}

TvdCommandResult tvdIoctlFrHardwareFilter(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto header = tvdRecord<tvd::FrHardwareListHeader>(irp);
    if (const Status status = checkList(ext, irp, header.ccIndex, header.count, kHardwareListIds);
        status != Status::Success)
        return tvdDone(status);
    const TvdERay e = tvdController(header.ccIndex);
    if ((header.enable & 0xFF) == 0) {
        // Every id on both channels.
        tvdFrWrite(ext, e, FR_FILTER_ID, 0);
        // Mode 3 joins the channel bits 1 and 2. The ids in the request are not used when the
        // filter is disabled.
        tvdFrWrite(ext, e, FR_FILTER_MODE, 3);
        return tvdDone(settleList(ext));
    }
    const bool clearFirst = (header.clearFirst & 0xFF) != 0;
    // After a clear there is nothing to keep, so the mode is written as it is. Otherwise a single
    // channel is added: an id holding 1 that gets mode 2 ends at 3. Mode 3 covers both channels
    // and replaces the value without reading it.
    const bool adds = !clearFirst && (header.mode == 1 || header.mode == 2);
    // Adding a channel keeps what the id already has; each id keeps its own.
    return tvdDone(programList(ext, irp, e, header, FR_FILTER_ID, FR_FILTER_MODE,
                               [&](auto current) { return adds ? header.mode | current() : header.mode; }));
}

TvdCommandResult tvdIoctlFrHardwareTransmitConfig(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto header = tvdRecord<tvd::FrHardwareListHeader>(irp);
    if (const Status status = checkList(ext, irp, header.ccIndex, header.count, kHardwareListIds);
        status != Status::Success)
        return tvdDone(status);
    const bool useMode = (header.enable & 0xFF) != 0;
    // The other channel's bit stays as the id has it.
    return tvdDone(programList(ext, irp, tvdController(header.ccIndex), header, FR_TRANSMIT_ID, FR_TRANSMIT_FLAGS,
                               [&](auto current) {
                                   // Mode 1 on an id that holds 2 gives 3 when enabled and 2 when
                                   // disabled, so only the addressed channel changes. The
                                   // additions cannot carry, as flags holds at most the addressed
                                   // channel's bit by then. With mode 3 the old value has no
                                   // effect and the result is 3 or 0.
                                   uint32_t flags = useMode ? header.mode : 0;
                                   const uint32_t now = current();
                                   if (header.mode == 1 && (now & 2))
                                       flags += 2;
                                   else if (header.mode == 2 && (now & 1))
                                       flags += 1;
                                   return flags;
                               }));
}
