// CAN controller commands: bit timing, monitoring start and stop (sharing the first start of
// reception with the FlexRay controllers), message objects through the D_CAN interface register
// set IF1, the controller state, and the card's transmit FIFO behind each controller.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"

#include "protocol/CardModels.h"
#include "protocol/DCanRegisters.h"
#include "protocol/TVK310Protocol.h"

#include <algorithm>
#include <cstring>

namespace {

using tvk::Status;
using namespace BoschDCan;

namespace Ctl {
// Init holds the controller off the bus and CCE, together with Init, opens BTR for writing. DAR
// turns automatic retransmission off. Test opens the TEST register for writing.
constexpr uint32_t Init = 1u << 0, IE = 1u << 1, SIE = 1u << 2, DAR = 1u << 5, CCE = 1u << 6, Test = 1u << 7;
}
constexpr uint32_t kTestSilent = 1u << 3;
constexpr uint32_t kErrorPassive = 1u << 21, kErrorWarning = 1u << 22, kBusOff = 1u << 23;
// IF1CMD transfer bits: read the object's mask, arbitration, control and data; read its control
// word; clear the object (write with control and arbitration).
constexpr uint32_t kCmdReadObject = 0x730000;
constexpr uint32_t kCmdReadControl = 0x100000;
// Bit 23 makes the transfer a write from IF1 to the object; without it, as in the two read
// commands, the object is copied into IF1. Bit 20 selects the control word. The object's number is
// ORed into the low bits.
constexpr uint32_t kCmdClearObject = 0x900000;
constexpr uint32_t kCmdBusy = 0x8000;
constexpr uint32_t kMaxObject = 128;
// Transmit FIFO registers.
constexpr uint32_t kFifoMode1 = 1u << 16; // mode bit 1
constexpr uint32_t kFifoMode0 = 1u << 17; // mode bit 0
constexpr uint32_t kFifoFull = 1u << 9;
constexpr uint32_t kFifoQueue = 1u << 0, kFifoResetRequest = 1u << 31;
// Serves both as the mask of the interval field in FIFO_TIMER and as the largest interval a caller
// may ask for.
constexpr uint32_t kFifoInterval = 0xFFFFF;
// The same value minimumFifoInterval gives at 1 Mbit/s: 200'000'000 / 1'000'000 = 200.
constexpr uint32_t kFifoMinInterval = 200;
constexpr uint32_t kFifoLength = 0xF;
// The controllers' clock, from which the bit rate follows.
constexpr uint64_t kCanClockHz = 16'000'000;

enum CanState : uint32_t { kConfiguration = 1, kActive = 2, kWarning = 3, kPassive = 4, kBusOffState = 5 };

uint32_t canRead(TVD_DEVICE_EXTENSION* ext, uint32_t cc, uint32_t offset)
{
    return tvdReadRegister(ext, offset, TVD_REGION_CONTROLLER, TVD_CC_CAN, cc);
}

void canWrite(TVD_DEVICE_EXTENSION* ext, uint32_t cc, uint32_t offset, uint32_t value)
{
    tvdWriteCcRegister(ext, offset, value, TVD_CC_CAN, cc);
}

// A read followed by a write of the whole register, so a change made to the register between the
// two would be lost.
void canSetBits(TVD_DEVICE_EXTENSION* ext, uint32_t cc, uint32_t offset, uint32_t mask, bool on)
{
    const uint32_t word = canRead(ext, cc, offset);
    canWrite(ext, cc, offset, on ? word | mask : word & ~mask);
}

// Commands that exist without the FIFO ask this before they touch a FIFO register; the FIFO
// commands get the same test through controller().
bool fifoAvailable(const TVD_DEVICE_EXTENSION* ext)
{
    return ext->ulFirmwareVersion >= tv::firmware::kManualDmaBurst;
}

// A CAN controller of the card; for a FIFO command one whose firmware has the transmit FIFO.
Status controller(const TVD_DEVICE_EXTENSION* ext, uint32_t cc, bool fifo = false)
{
    // The index is checked first: callers use cc to index CanCc and to address registers only
    // after this has succeeded.
    if (cc >= ext->ucNumCanCc)
        return tvdStatus(TVD_MSG_INVALID_CC_INDEX);
    if (fifo && !fifoAvailable(ext))
        return tvdStatus(TVD_MSG_FIRMWARE_LT_S6V3);
    return Status::Success;
}

// A message object the IF1 commands may address: 1..128.
bool validObject(uint32_t object)
{
    // Objects count from 1. Zero is kept free to mean "no FIFO object" in ulTxFifoObject.
    return object >= 1 && object <= kMaxObject;
}

// Starts a transfer between IF1 and a message object and waits until it is over: while it runs
// the interface registers are write protected and do not yet hold what a read brings, and the
// next request may follow at once.
Status transfer(TVD_DEVICE_EXTENSION* ext, uint32_t cc, uint32_t command)
{
    // Writing the command register is what starts the transfer, so whatever a write transfer
    // carries must already be in the other IF1 registers.
    canWrite(ext, cc, IF1CMD, command);
    const TvdPollOutcome outcome =
        tvdPoll(ext, tvdBudget::kCanTransfer, [&] { return (canRead(ext, cc, IF1CMD) & kCmdBusy) == 0; });
    if (outcome == TvdPollOutcome::Done)
        return Status::Success;
    // An aborted wait and an expired one are told apart for the caller. In both cases the busy bit
    // was not seen to clear, so the contents of IF1 must not be used.
    return outcome == TvdPollOutcome::Aborted ? Status::Cancelled : tvdStatus(TVD_MSG_TIMEOUT);
}

// With DAR a sent object keeps its new-data bit, else its transmission request stays set until
// the frame is out: either means the object still holds a frame that is not on the bus.
bool objectPending(TVD_DEVICE_EXTENSION* ext, uint32_t cc, uint32_t object)
{
    const uint32_t first = (canRead(ext, cc, CTL) & Ctl::DAR) ? NWDAT1 : TXRQ1;
    // Each register holds the bits of 32 objects, beginning with object 1 in bit 0. Object 33
    // gives (33 - 1) / 32 = 1, the register 4 bytes on, and bit 0 there; object 128 gives the
    // fourth register, bit 31.
    const uint32_t word = canRead(ext, cc, first + 4 * ((object - 1) / 32));
    return (word >> ((object - 1) % 32)) & 1;
}

struct FifoConfiguration {
    uint32_t object, interval, mode;
};

// The record carries three 32-bit words: object at byte 0, interval at 4, mode at 8.
// tvdIoctlCanGetTxFifoConfig writes its answer in the same layout, so the two must change
// together.
FifoConfiguration fifoConfiguration(const tvd::CanTxFifoConfigRecord& record)
{
    return {tvdFieldAt<uint32_t>(record.configuration, 0), tvdFieldAt<uint32_t>(record.configuration, 4),
            tvdFieldAt<uint32_t>(record.configuration, 8)};
}

// The shortest interval between FIFO frames at the controller's bit rate (its BTR, BRP without
// its extension), in the interval register's units.
uint32_t minimumFifoInterval(TVD_DEVICE_EXTENSION* ext, uint32_t cc)
{
    const uint32_t btr = canRead(ext, cc, BTR);
    const uint64_t brp = btr & 0x3F, tseg1 = (btr >> 8) & 0xF, tseg2 = (btr >> 12) & 0x7;
    // The register holds each timing value less one, and a bit has one further quantum for
    // synchronisation, hence + 3 and + 1. With brp 1 and tseg1 + tseg2 = 13 a bit takes 16 * 2 =
    // 32 clocks: 16'000'000 / 32 = 500 kbit/s, and the interval becomes 400. The divisor is at
    // most 25 * 64 = 1600, so the rate cannot reach zero.
    const uint64_t bitrate = kCanClockHz / ((tseg1 + tseg2 + 3) * (brp + 1));
    return uint32_t(200'000'000 / bitrate);
}

} // namespace

// Stops the FIFO, resets the controller and writes its bit timing. The controller is not put on
// the bus here; tvdIoctlCanMonitoringStart does that.
TvdCommandResult tvdIoctlCanSetConfiguration(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CanConfigurationRequest>(irp);
    if (const Status status = controller(ext, request.ccIndex); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = request.ccIndex;
    const uint32_t brp = tvdFieldAt<uint16_t>(request.configuration, 0) & 0x3FF;
    const uint32_t sjw = tvdFieldAt<uint16_t>(request.configuration, 2);
    const uint32_t tseg1 = tvdFieldAt<uint16_t>(request.configuration, 4);
    const uint32_t tseg2 = tvdFieldAt<uint16_t>(request.configuration, 6);
    // Stored the other way round in hardware: a request for retransmission leaves DAR clear, and
    // without one DAR is set. objectPending later reads DAR to choose the register it looks at.
    const bool retransmit = request.configuration[8] & 1;

    tvdWrite(ext, tvdRegisterMap::CcControl, CC_CONTROL_CAN_STROBE << cc);
    if (tvdCommandWait(ext, tvdBudget::kInitCanStrobeNs))
        return tvdDone(Status::Cancelled);
    // The FIFO is disabled before its object is forgotten. With ulTxFifoObject at 0 a later
    // monitoring start leaves the FIFO off, and tvdIoctlCanTxFifoTransmit refuses frames until a
    // new FIFO configuration names an object.
    if (fifoAvailable(ext)) {
        canSetBits(ext, cc, FIFO_CONFIG, CAN_FIFO_ENABLE, false);
        ext->CanCc[cc].ulTxFifoObject = 0;
        canSetBits(ext, cc, FIFO_CONFIG, CAN_FIFO_OBJECT, false);
    }
    canWrite(ext, cc, CTL, Ctl::Init | Ctl::CCE | (retransmit ? 0 : Ctl::DAR));
    canSetBits(ext, cc, CFR, CAN_CFR_RESET, true);
    // The reset bit is set by the driver and cleared by the controller when it has finished; the
    // bit timing is written only after that.
    const TvdPollOutcome outcome =
        tvdPoll(ext, tvdBudget::kCanInit, [&] { return (canRead(ext, cc, CFR) & CAN_CFR_RESET) == 0; });
    if (outcome == TvdPollOutcome::Aborted)
        return tvdDone(Status::Cancelled);
    if (outcome == TvdPollOutcome::TimedOut)
        return tvdDone(tvdStatus(TVD_MSG_CC_STATE_CHANGE_FAILED));
    // The prescaler has ten bits in two places: the low six at bit 0, the upper four at bit 16. A
    // brp of 0x41 is split into 1 and 1 << 16, giving 0x10001. Each other field is masked to its
    // width, so an oversized value is cut rather than spilling into its neighbour.
    canWrite(ext, cc, BTR,
             (brp & 0x3F) | ((brp >> 6) & 0xF) << 16 | (sjw & 0x3) << 6 | (tseg1 & 0xF) << 8 | (tseg2 & 0x7) << 12);
    return tvdDone();
}

TvdCommandResult tvdIoctlCanMonitoringStart(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CanMonitoringStartRequest>(irp);
    if (const Status status = controller(ext, request.ccIndex); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = request.ccIndex;
    const uint32_t mode = request.argument;

    // Must be asked before bMonitoringStarted is set below, or this controller would count itself
    // and reception would never be restarted.
    const bool first = !tvdAnyControllerMonitoring(ext);
    uint32_t notification = 0;
    if (first) {
        if (const Status status = tvdRestartReception(ext, notification); status != Status::Success)
            return tvdDone(status);
        // The reset leaves nothing waiting; a count means the receive path did not reset.
        const uint32_t pending = tvdRead(ext, tvdRegisterMap::RxControl) & RX_CONTROL_PENDING;
        (void)tvdRead(ext, tvdRegisterMap::RxControl2);
        if (pending != 0)
            return tvdDone(tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID));
    }
    // Comes after the restart and before the resume, so when this is the first controller the
    // timestamps start over before reception runs. The bit is not shifted by cc, unlike the strobe
    // in tvdIoctlCanSetConfiguration.
    if (request.flag)
        tvdWrite(ext, tvdRegisterMap::CcControl, CC_CONTROL_TIMESTAMP_RESET);
    if (first)
        if (const Status status = tvdResumeReception(ext, notification); status != Status::Success)
            return tvdDone(status);

    (void)canRead(ext, cc, ES);
    const uint32_t dar = canRead(ext, cc, CTL) & Ctl::DAR;
    // Leaving Init out lets the controller join the bus, and leaving CCE out closes the bit timing
    // again. DAR is carried over because it holds the retransmission choice made at configuration.
    canWrite(ext, cc, CTL, Ctl::IE | Ctl::SIE | dar | (mode != 0 ? Ctl::Test : 0));
    // TEST accepts writes only while the Test bit is set in CTL, so this follows the write above.
    // In silent mode the controller receives but does not drive the bus, not even to acknowledge.
    if (mode == 1)
        canWrite(ext, cc, TEST, kTestSilent);
    ext->CanCc[cc].bMonitoringStarted = 1;
    // A FIFO configured while the controller was stopped is switched on here, but not for a
    // nonzero mode.
    if (ext->CanCc[cc].ulTxFifoObject != 0 && mode == 0)
        canSetBits(ext, cc, FIFO_CONFIG, CAN_FIFO_ENABLE, true);
    return tvdDone();
}

TvdCommandResult tvdIoctlCanMonitoringStop(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CcIndexRequest>(irp);
    if (const Status status = controller(ext, request.ccIndex); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = request.ccIndex;
    const uint32_t ctl = canRead(ext, cc, CTL);
    // TEST is cleared while the Test bit still opens it; the CTL write that follows closes it.
    if (ctl & Ctl::Test)
        canWrite(ext, cc, TEST, 0);
    // Init takes the controller off the bus, and the same write drops the interrupt enables and
    // Test. DAR survives, so the next start keeps the retransmission setting.
    canWrite(ext, cc, CTL, Ctl::Init | (ctl & Ctl::DAR));
    ext->CanCc[cc].bMonitoringStarted = 0;
    // Only the enable bit goes. The FIFO's object stays recorded, so the next start in mode 0
    // switches it on again.
    if (ext->CanCc[cc].ulTxFifoObject != 0)
        canSetBits(ext, cc, FIFO_CONFIG, CAN_FIFO_ENABLE, false);
    return tvdDone();
}

TvdCommandResult tvdIoctlCanSetMsgBuf(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CanMsgBufRecord>(irp);
    if (const Status status = controller(ext, request.ccIndex); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = request.ccIndex;
    if (!validObject(request.bufferNumber))
        return tvdDone(tvdStatus(TVD_MSG_INVALID_BUFFER_NUMBER));
    // The FIFO sends through this object, so a direct write is refused. With no FIFO configured
    // the field is 0, which cannot match a number that passed validObject.
    if (request.bufferNumber == ext->CanCc[cc].ulTxFifoObject)
        return tvdDone(tvdStatus(TVD_MSG_TX_FIFO_BUFFER_LOCKED));
    // A nonzero flag2 lets the caller overwrite an object whose frame has not been sent yet.
    if (!request.flag2 && objectPending(ext, cc, request.bufferNumber))
        return tvdDone(tvdStatus(TVD_MSG_BUFFER_LOCKED));
    // These writes fill only the interface registers. The object itself changes in the transfer,
    // which the caller's command word controls.
    canWrite(ext, cc, IF1MSK, request.mask);
    canWrite(ext, cc, IF1ARB, request.arbitration);
    canWrite(ext, cc, IF1MCTL, request.messageControl);
    canWrite(ext, cc, IF1DATA, request.dataA);
    canWrite(ext, cc, IF1DATB, request.dataB);
    return tvdDone(transfer(ext, cc, request.command));
}

TvdCommandResult tvdIoctlCanGetMsgBuf(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::CanMsgBufRecord>(irp);
    if (const Status status = controller(ext, record.ccIndex); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = record.ccIndex;
    // Object 0 or one above 128 would reach another object through the command's number field.
    if (!validObject(record.bufferNumber))
        return tvdDone(tvdStatus(TVD_MSG_INVALID_BUFFER_NUMBER));
    // The caller's command is replaced, and the reply returns the one used: object 5 is read with
    // 0x730005.
    record.command = record.bufferNumber | kCmdReadObject;
    if (const Status status = transfer(ext, cc, record.command); status != Status::Success)
        return tvdDone(status);
    record.mask = canRead(ext, cc, IF1MSK);
    record.arbitration = canRead(ext, cc, IF1ARB);
    record.messageControl = canRead(ext, cc, IF1MCTL);
    record.dataA = canRead(ext, cc, IF1DATA);
    record.dataB = canRead(ext, cc, IF1DATB);
    return tvdReply(irp, record);
}

TvdCommandResult tvdIoctlCanTransmit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CanMsgBufRecord>(irp);
    if (const Status status = controller(ext, request.ccIndex); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = request.ccIndex;
    if (!validObject(request.bufferNumber))
        return tvdDone(tvdStatus(TVD_MSG_INVALID_BUFFER_NUMBER));
    const bool withData = request.flag1 != 0;
    // The pending check guards the data, so it is skipped when the request brings none, and also
    // when flag2 is set.
    if (withData && !request.flag2 && objectPending(ext, cc, request.bufferNumber))
        return tvdDone(tvdStatus(TVD_MSG_BUFFER_LOCKED));
    if (withData) {
        canWrite(ext, cc, IF1DATA, request.dataA);
        canWrite(ext, cc, IF1DATB, request.dataB);
    }
    // This read brings in only the control word, so the data bytes just written to IF1 stay in
    // place for the final transfer.
    if (const Status status = transfer(ext, cc, request.bufferNumber | kCmdReadControl); status != Status::Success)
        return tvdDone(status);
    // ORing onto the object's present control word keeps the settings it already has. A request
    // can therefore set control bits but not clear them.
    canWrite(ext, cc, IF1MCTL, canRead(ext, cc, IF1MCTL) | request.messageControl);
    return tvdDone(transfer(ext, cc, request.command));
}

TvdCommandResult tvdIoctlCanGetState(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::CanStateRecord>(irp);
    if (const Status status = controller(ext, record.ccIndex); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = record.ccIndex;
    const bool init = canRead(ext, cc, CTL) & Ctl::Init;
    const uint32_t errors = canRead(ext, cc, ERRC);
    // The order matters. A controller that goes bus-off sets Init by itself, so testing Init first
    // would report it as being in configuration. Passive is tested before warning so that the more
    // severe state wins when both bits are set.
    if (errors & kBusOff)
        record.state = kBusOffState;
    else if (init)
        record.state = kConfiguration;
    else if (errors & kErrorPassive)
        record.state = kPassive;
    else if (errors & kErrorWarning)
        record.state = kWarning;
    else
        record.state = kActive;
    return tvdReply(irp, record);
}

// Sets the FIFO's object, mode and frame interval, and may be used while monitoring runs. Object 0
// is accepted and leaves the FIFO unconfigured, though its interval must still be in range.
TvdCommandResult tvdIoctlCanSetTxFifoConfig(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CanTxFifoConfigRecord>(irp);
    if (const Status status = controller(ext, request.ccIndex, true); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = request.ccIndex;
    FifoConfiguration c = fifoConfiguration(request);
    if (c.object > kMaxObject)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_BUFFER_NUMBER));
    if (c.interval < kFifoMinInterval || c.interval > kFifoInterval)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_PARAMETER));
    // An interval too short for the bit rate is raised without an error: at 500 kbit/s a request
    // for 250 becomes 400. The rate comes from BTR, so the bit timing should be configured before
    // the FIFO.
    c.interval = std::max(c.interval, minimumFifoInterval(ext, cc));

    TVD_CAN_CC& can = ext->CanCc[cc];
    can.ulTxFifoObject = c.object;
    // The FIFO is halted while its object, mode and interval change, and switched on again only
    // after the timer has been written.
    if (can.bMonitoringStarted)
        canSetBits(ext, cc, FIFO_CONFIG, CAN_FIFO_ENABLE, false);
    uint32_t config = canRead(ext, cc, FIFO_CONFIG) & ~(kFifoMode1 | kFifoMode0 | CAN_FIFO_OBJECT);
    // The two mode bits sit in reverse order in the register: mode 1 sets bit 17 and mode 2 sets
    // bit 16. tvdIoctlCanGetTxFifoConfig undoes the same swap.
    config |= ((c.mode & 2) ? kFifoMode1 : 0) | ((c.mode & 1) ? kFifoMode0 : 0) | (c.object & CAN_FIFO_OBJECT);
    canWrite(ext, cc, FIFO_CONFIG, config);
    canWrite(ext, cc, FIFO_TIMER, (canRead(ext, cc, FIFO_TIMER) & ~kFifoInterval) | c.interval);
    // With object 0 the FIFO stays off, even if it was running before this command.
    if (can.bMonitoringStarted && c.object != 0)
        canSetBits(ext, cc, FIFO_CONFIG, CAN_FIFO_ENABLE, true);
    return tvdDone();
}

TvdCommandResult tvdIoctlCanGetTxFifoConfig(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto record = tvdRecord<tvd::CanTxFifoConfigRecord>(irp);
    // The library reads the record whatever the status.
    if (const Status status = controller(ext, record.ccIndex, true); status != Status::Success)
        return tvdReply(irp, record, status);
    const uint32_t cc = record.ccIndex;
    // The answer comes from the registers, not from the request last made, so the interval may be
    // larger than the one the caller asked for.
    const uint32_t config = canRead(ext, cc, FIFO_CONFIG);
    const FifoConfiguration c{config & CAN_FIFO_OBJECT, canRead(ext, cc, FIFO_TIMER) & kFifoInterval,
                              ((config & kFifoMode0) ? 1u : 0u) | ((config & kFifoMode1) ? 2u : 0u)};
    std::memcpy(record.configuration, &c.object, 4);
    std::memcpy(record.configuration + 4, &c.interval, 4);
    std::memcpy(record.configuration + 8, &c.mode, 4);
    return tvdReply(irp, record);
}

TvdCommandResult tvdIoctlCanTxFifoTransmit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CanTxFifoTransmitRequest>(irp);
    if (const Status status = controller(ext, request.ccIndex, true); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = request.ccIndex;
    if (ext->CanCc[cc].ulTxFifoObject == 0)
        return tvdDone(tvdStatus(TVD_MSG_TX_FIFO_NOT_CONFIGURED));
    // Tested before the frame's registers are written, so a refused frame leaves them untouched.
    if (canRead(ext, cc, FIFO_STATUS) & kFifoFull)
        return tvdDone(tvdStatus(TVD_MSG_TX_FIFO_FULL));
    canWrite(ext, cc, FIFO_ID, request.arbitration);
    canWrite(ext, cc, FIFO_CTRL, request.messageControl);
    // The low four bits of the control word are the data length. A frame without data skips both
    // data registers.
    if (request.messageControl & kFifoLength) {
        canWrite(ext, cc, FIFO_DATA, request.dataA);
        canWrite(ext, cc, FIFO_DATB, request.dataB);
    }
    // This write puts the frame in the queue, so it must come after the identifier, control word
    // and data.
    canWrite(ext, cc, FIFO_COMMAND, kFifoQueue);
    return tvdDone();
}

TvdCommandResult tvdIoctlCanTxFifoReset(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::CanTxFifoResetRequest>(irp);
    if (const Status status = controller(ext, request.ccIndex, true); status != Status::Success)
        return tvdDone(status);
    const uint32_t cc = request.ccIndex;
    // Remembered so that the FIFO ends as it began: one that was off is not switched on by a
    // reset.
    const bool enabled = canRead(ext, cc, FIFO_CONFIG) & CAN_FIFO_ENABLE;
    canSetBits(ext, cc, FIFO_CONFIG, CAN_FIFO_ENABLE, false);
    // A nonzero flag leaves the queue's own reset out; the message object behind the FIFO is still
    // dealt with below.
    if (!request.flag)
        canWrite(ext, cc, FIFO_COMMAND, kFifoResetRequest);
    Status status = Status::Success;
    if (const uint32_t object = ext->CanCc[cc].ulTxFifoObject) {
        for (uint32_t reg : {IF1MSK, IF1ARB, IF1MCTL, IF1DATA, IF1DATB})
            canWrite(ext, cc, reg, 0);
        // The control word goes into the object as zero, which withdraws a transmission request
        // still standing there. With no FIFO object configured this step is skipped and the
        // command succeeds.
        status = transfer(ext, cc, object | kCmdClearObject);
    }
    // Runs even if the transfer failed, so an error does not leave a working FIFO disabled; the
    // transfer's status is still what the caller gets.
    if (enabled)
        canSetBits(ext, cc, FIFO_CONFIG, CAN_FIFO_ENABLE, true);
    return tvdDone(status);
}
