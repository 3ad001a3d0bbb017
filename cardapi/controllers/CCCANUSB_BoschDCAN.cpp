/*
 * Runs the CAN operations of a USB card by reading and writing controller registers over the USB
 * transport, with the sequencing done here. Setting the bit timing leaves the controller in
 * initialisation; message buffers and the transmit FIFO are set up after it, and starting the
 * monitoring lets the controller join the bus. Message objects are reached through the IF1
 * registers, where a write to the command register starts the transfer. CardState holds the
 * monitoring flag and the FIFO's buffer number of each controller, which steer several operations,
 * and Managers holds the buffer records.
 */
#include "cardapi/controllers/CCCANUSB_BoschDCAN.h"

#include "cardapi/cards/tvUSBIo.h"
#include "cardapi/core/Field.h"
#include "cardapi/core/Tracer.h"
#include "protocol/DCanRegisters.h"
#include "protocol/UsbFraming.h"

#include <string>

namespace tvb {

using namespace BoschDCan;
using tv::usb::CardRegisters;
using tv::usb::ControllerWindow;

namespace {

constexpr uint32_t kCan = tv::usb::Can;

namespace Ctl {
inline constexpr uint32_t Init = 0x1, Ie = 0x2, Sie = 0x4, Dar = 0x20, Cce = 0x40, Test = 0x80;
}
namespace Status {
inline constexpr uint32_t EPass = 0x200000, EWarn = 0x400000, BOff = 0x800000;
}
constexpr uint32_t kSilent = 0x8;
constexpr uint32_t kRamInit = 0x8;
// Upper bound on the reads of CFR while the message RAM is initialised; if none of them returns 0,
// the configuration fails with 107.
constexpr uint32_t kCfrReads = 11;
namespace FifoConfig {
// Masks of FIFO_CONFIG. Modify is given values counted from the field's lowest bit, so Enable is
// switched with 1 and 0, not with 0x80000000.
inline constexpr uint32_t BufferNumber = 0xFF, TxAcknowledge = 0x10000, Retransmission = 0x20000, Enable = 0x80000000;
}
constexpr uint32_t kFifoFull = 0x200;
constexpr uint32_t kFifoQueue = 0x1, kFifoResetQueue = 0x80000000;
constexpr uint32_t kFifoTimer = 0xFFFFF;
constexpr uint32_t kIfBusy = 0x8000;

// Card registers.
constexpr uint32_t kFirmware = 0x004;
// The controllers' reset bits start at 0x10, one for each index, so index 2 uses 0x40. The time
// stamp has its own bit in the same register.
constexpr uint32_t kResets = 0x144, kTimeStampReset = 0x8000;
constexpr uint32_t kNotification = 0x170, kNotificationBit = 0x80000000;

constexpr const char* kFifoFirmwareText = "The software doesn't work correctly with firmware versions < S6V3-F.";

tv::ftd::Handle HandleOf(uint64_t context)
{
    return reinterpret_cast<tv::ftd::Handle>(static_cast<uintptr_t>(context));
}

// Bit of buffer n (1..128) in a four-word flag register group.
uint32_t FlagOffset(uint32_t base, uint32_t n)
{
    // Buffer 32 is the last of the first word and buffer 33 the first of the next, at base + 4.
    // Without the subtraction buffer 32 would already land in the second word.
    return base + 4 * ((n - 1) / 32);
}
uint32_t FlagBit(uint32_t n)
{
    // Goes with FlagOffset: buffer 33 is bit 0 of its word, buffer 128 bit 31 of the fourth.
    return 1u << ((n - 1) % 32);
}

} // namespace

CCCANUSB_BoschDCAN::CCCANUSB_BoschDCAN(USBCardState* cardState) : CCCAN(uint64_t{0}), CardState(cardState)
{
    Name = "CCCANUSB_BoschDCAN";
}

// The stops write to CardState, so the card state has to outlive this object as long as USBContext
// is set. Their results are dropped.
CCCANUSB_BoschDCAN::~CCCANUSB_BoschDCAN()
{
    // As the E-Ray's: after the card's close there is no transport and nothing left to stop.
    for (uint32_t cc = 0; USBContext != 0 && cc < kControllers; ++cc)
        MonitoringStop(cc);
}

bool CCCANUSB_BoschDCAN::IsMonitoringStarted(uint32_t cc)
{
    return cc < kControllers && CardState->Can[cc].monitoring;
}

// Read, Write and Modify reach the registers of controller cc, ReadCard and ModifyCard those of
// the card itself. They return the transport's error unchanged; tracing and replacing it is left
// to the callers.
tvErrorValue CCCANUSB_BoschDCAN::Read(uint32_t cc, uint32_t offset, uint32_t* value)
{
    return tvUSBIoRead(HandleOf(USBContext), offset, value, ControllerWindow, kCan, cc);
}

tvErrorValue CCCANUSB_BoschDCAN::Write(uint32_t cc, uint32_t offset, uint32_t value)
{
    return tvUSBIoWrite(HandleOf(USBContext), offset, value, ControllerWindow, kCan, cc);
}

tvErrorValue CCCANUSB_BoschDCAN::Modify(uint32_t cc, uint32_t offset, uint32_t mask, uint32_t value)
{
    return tvUSBIoModifyBar1Field(HandleOf(USBContext), tvUSBBar1Field{mask, offset}, value, kCan, cc);
}

tvErrorValue CCCANUSB_BoschDCAN::ReadCard(uint32_t offset, uint32_t* value)
{
    return tvUSBIoRead(HandleOf(USBContext), offset, value, CardRegisters, 0, 0);
}

tvErrorValue CCCANUSB_BoschDCAN::ModifyCard(uint32_t offset, uint32_t mask, uint32_t value)
{
    return tvUSBIoModifyField(HandleOf(USBContext), tvUSBField{CardRegisters, offset, mask, 0}, value, 0, 0);
}

// The transport's own code goes into the trace only; the caller gets 99 whatever it was.
tvErrorValue CCCANUSB_BoschDCAN::AccessFailed(const char* prefix, const char* access, tvErrorValue error)
{
    tv::TraceError(Tracer, "%s %s returned error code: 0x%X.", prefix, access, tv::ErrorCode(error));
    return tv::MakeError(99);
}

bool CCCANUSB_BoschDCAN::FifoIndexValid(const char* operation, uint32_t cc)
{
    if (cc < kControllers)
        return true;
    tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::%s] Invalid CC(%d). Max: CC(%d)", operation, int(cc + 1),
                   int(kControllers));
    return false;
}

// Each FIFO operation asks for the version before it touches a FIFO register, since older firmware
// lacks the FIFO. Only a failed read is handled here; the comparison with kFifoFirmware stays with
// the callers, whose messages differ.
tvErrorValue CCCANUSB_BoschDCAN::FifoFirmware(const char* operation, uint32_t* version)
{
    if (const tvErrorValue error = ReadCard(kFirmware, version)) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::%s] Couldn't get firmware version. ec: 0x%X", operation,
                       tv::ErrorCode(error));
        return tv::MakeError(99);
    }
    return 0;
}

// Polls at most kBusyReads times. A timeout returns 107 and is already traced, while a failed read
// returns the transport's error untraced. Callers tell the two apart by the 107 and pass only the
// second to AccessFailed.
tvErrorValue CCCANUSB_BoschDCAN::WaitInterface(const char* operation, uint32_t cc)
{
    for (uint32_t read = 0; read < kBusyReads; ++read) {
        uint32_t command = 0;
        if (const tvErrorValue error = Read(cc, IF1CMD, &command))
            return error;
        if (!(command & kIfBusy))
            return 0;
    }
    tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::%s] Message interface IF1 stays busy.", operation);
    return tv::MakeError(107);
}

// With automatic retransmission disabled, a D_CAN controller drops the transmit request once
// sending starts, while the new-data flag stays until the frame got through. The request flags
// would then miss a frame on its way, so the new-data flags are read instead. Buffer 40 is bit 7
// of the second word in either group.
tvErrorValue CCCANUSB_BoschDCAN::Pending(uint32_t cc, uint32_t bufferNumber, bool& pending)
{
    uint32_t ctl = 0, flags = 0;
    if (const tvErrorValue error = Read(cc, CTL, &ctl))
        return error;
    const uint32_t base = (ctl & Ctl::Dar) ? NWDAT1 : TXRQ1;
    if (const tvErrorValue error = Read(cc, FlagOffset(base, bufferNumber), &flags))
        return error;
    pending = flags & FlagBit(bufferNumber);
    return 0;
}

// Bit timing.

tvErrorValue CCCANUSB_BoschDCAN::SetCcConfiguration(uint32_t cc, const tvCANCcConfiguration& cfg)
{
    // The checks and the firmware query come first because they change nothing. Then the
    // controller is reset, its FIFO detached, its message RAM initialised and the timing written
    // last. A failing step returns at once and leaves the earlier ones in effect.
    if (cc >= kControllers)
        return tv::MakeError(129);
    std::string text;
    if (!CheckBitTiming(cfg, text)) {
        Log("SetCcConfiguration", text.c_str());
        return tv::MakeErrorText(102, text);
    }
    uint32_t firmware = 0;
    if (const tvErrorValue error = ReadCard(kFirmware, &firmware)) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::SetCcConfiguration] Couldn't get firmware version. ec: 0x%X",
                       tv::ErrorCode(error));
        return tv::MakeError(99);
    }
    Managers[cc].Clear();
    if (const tvErrorValue error = ModifyCard(kResets, 0x10u << cc, 1)) {
        tv::TraceError(Tracer, "[CCANUSB_BoschDCAN::SetCcConfiguration] Couldn't reset CC%d.", int(cc + 1));
        return error;
    }
    // Older firmware is no error here and just skips the block. Setting txFifoConfigured to none
    // keeps a later monitoring start from enabling the FIFO and lets SetMessageBuffer accept the
    // former FIFO buffer again.
    if (firmware >= kFifoFirmware) {
        if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::Enable, 0)) {
            tv::TraceError(Tracer, "[CardBaseUSB::SetCcConfiguration] Couldn't reset CAN transmit FIFO.");
            return error;
        }
        CardState->Can[cc].txFifoConfigured = kNoFifoBuffer;
        if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::BufferNumber, 0)) {
            tv::TraceError(Tracer,
                           "[CardBaseUSB::SetCcConfiguration] Couldn't reset CAN transmit FIFO message object.");
            return error;
        }
    }
    // Init takes the controller off the bus, and D_CAN accepts a new bit timing only with Init and
    // Cce both set. Bit 0 of the flags asks for automatic retransmission, so Dar is its inverse:
    // flags 1 give 0x41, flags 0 give 0x61.
    const uint32_t ctl = Ctl::Init | Ctl::Cce | ((cfg.Flags & 1) ? 0 : Ctl::Dar);
    if (const tvErrorValue error = Write(cc, CTL, ctl)) {
        tv::TraceError(Tracer, "[CCANUSB_BoschDCAN::SetCcConfiguration] Couldn't set CCTRL.");
        return error;
    }
    if (const tvErrorValue error = Modify(cc, CFR, kRamInit, 1)) {
        tv::TraceError(Tracer, "[CCANUSB_BoschDCAN::SetCcConfiguration] Couldn't set RAMINIT.");
        return error;
    }
    // The initialisation counts as finished once the whole register reads 0, not just the bit set
    // above. The timing is not written before that.
    bool done = false;
    for (uint32_t read = 0; read < kCfrReads && !done; ++read) {
        uint32_t cfr = 0;
        if (const tvErrorValue error = Read(cc, CFR, &cfr)) {
            tv::TraceError(Tracer, "[CCANUSB_BoschDCAN::SetCcConfiguration] Couldn't set CFR.");
            return error;
        }
        done = cfr == 0;
    }
    if (!done)
        return tv::MakeError(107);
    const uint32_t brp = cfg.BaudRatePrescaler;
    // The prescaler is split: its low six bits stay at the bottom, and bits 6 to 9 move to bits 16
    // to 19. Prescaler 0x41, jump width 1 and segments 5 and 2 give 0x1 | 0x40 | 0x500 | 0x2000 |
    // 0x10000 = 0x12541. The values go in as given, with no 1 subtracted.
    const uint32_t cbt = (brp & 0x3F) | ((uint32_t(cfg.SyncJumpWidth) << 6) & 0xC0)
                       | ((uint32_t(cfg.TimeSegment1) << 8) & 0xF00) | ((uint32_t(cfg.TimeSegment2) << 12) & 0x7000)
                       | ((brp << 10) & 0xF0000);
    if (const tvErrorValue error = Write(cc, BTR, cbt)) {
        tv::TraceError(Tracer, "[CCANUSB_BoschDCAN::SetCcConfiguration] Couldn't set CBT.");
        return error;
    }
    return 0;
}

// Monitoring.

tvErrorValue CCCANUSB_BoschDCAN::MonitoringStart(uint32_t cc, bool resetTimestamp, uint32_t mode)
{
    // The card side is prepared before the controller: receive path, time stamp and notification
    // come first, and the control register that starts the traffic is written after them.
    if (cc >= kControllers)
        return tv::MakeError(129);
    bool restarted = false;
    uint32_t notification = 0;
    // Only the first controller to start restarts the receive path, which the controllers share; a
    // second one joins without disturbing the reception already running. A missing card object is
    // therefore an error only in this case.
    if (!CardState->IsAnyMonitoringStarted()) {
        if (!Card) {
            Log("MonitoringStart", "Handle to USB card object is invalid.");
            return tv::MakeError(99);
        }
        const ReceivePathRestart restart = Card->RestartReceivePath();
        if (restart.failedStep != 0) {
            Log("MonitoringStart", restart.failureText);
            return restart.error;
        }
        notification = restart.notificationWasOn ? 1 : 0;
        restarted = true;
    }
    if (resetTimestamp) {
        if (const tvErrorValue error = ModifyCard(kResets, kTimeStampReset, 1)) {
            Log("MonitoringStart", "Couldn't reset Tarvic time stamp.");
            return error;
        }
    }
    if (restarted && notification) {
        if (const tvErrorValue error = ModifyCard(kNotification, kNotificationBit, 1)) {
            Log("MonitoringStart", "Couldn't set driver notification.");
            return error;
        }
    }
    constexpr const char* prefix = "[CCANUSB_BoschDCAN::MonitoringStart]";
    uint32_t value = 0;
    // The value is overwritten by the next read, so only the access itself matters here, and its
    // failure ends the start.
    if (const tvErrorValue error = Read(cc, ES, &value))
        return AccessFailed(prefix, "tvUSBIoRead", error);
    if (const tvErrorValue error = Read(cc, CTL, &value))
        return AccessFailed(prefix, "tvUSBIoRead", error);
    // Leaving out Init and Cce ends the initialisation and lets the controller join the bus. Dar
    // is carried over from the configuration. With Dar set, mode 0 gives 0x20 | 0x4 | 0x2 = 0x26,
    // and a nonzero mode adds 0x80 for 0xA6.
    const uint32_t ctl = (value & Ctl::Dar) | Ctl::Sie | Ctl::Ie | (mode != 0 ? Ctl::Test : 0);
    if (const tvErrorValue error = tvUSBIoWriteDwordBar1(HandleOf(USBContext), CTL, ctl, kCan, cc))
        return AccessFailed(prefix, "tvUSBIoWriteDwordBar1", error);
    // D_CAN accepts writes to TEST only while the Test bit of the control register is set, so this
    // has to follow the control write. Other nonzero modes leave TEST as it is.
    if (mode == 1) {
        if (const tvErrorValue error = tvUSBIoWriteDwordBar1(HandleOf(USBContext), TEST, kSilent, kCan, cc))
            return AccessFailed(prefix, "tvUSBIoWriteDwordBar1", error);
    }
    CardState->Can[cc].monitoring = 1;
    // The FIFO sends, so it is enabled in normal mode only. If it was configured before monitoring
    // began, this is the step that switches it on.
    if (CardState->Can[cc].txFifoConfigured != kNoFifoBuffer && mode == 0) {
        if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::Enable, 1)) {
            tv::TraceError(Tracer, "[CCANUSB_BoschDCAN::MonitoringStart] Couldn't enable CAN transmit FIFO.");
            return error;
        }
    }
    return 0;
}

// Puts the controller back into initialisation and keeps only Dar of its control bits.
// txFifoConfigured is kept too, so the next start in normal mode enables the FIFO again without a
// new configuration.
tvErrorValue CCCANUSB_BoschDCAN::MonitoringStop(uint32_t cc)
{
    if (cc >= kControllers)
        return tv::MakeError(129);
    constexpr const char* prefix = "[CCANUSB_BoschDCAN::MonitoringStop]";
    uint32_t ctl = 0;
    if (const tvErrorValue error = Read(cc, CTL, &ctl))
        return AccessFailed(prefix, "tvUSBIoRead", error);
    // TEST must be cleared while the Test bit is still set, because the control write below drops
    // that bit and locks the register. Otherwise the silent setting would still be there at the
    // next start in another test mode.
    if (ctl & Ctl::Test) {
        if (const tvErrorValue error = Write(cc, TEST, 0))
            return AccessFailed(prefix, "tvUSBIoWrite", error);
    }
    if (const tvErrorValue error = Write(cc, CTL, (ctl & Ctl::Dar) | Ctl::Init))
        return AccessFailed(prefix, "tvUSBIoWrite", error);
    CardState->Can[cc].monitoring = 0;
    if (CardState->Can[cc].txFifoConfigured != kNoFifoBuffer) {
        if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::Enable, 0)) {
            tv::TraceError(Tracer, "[CCANUSB_BoschDCAN::MonitoringStop] Couldn't disable CAN transmit FIFO.");
            return error;
        }
    }
    return 0;
}

tvErrorValue CCCANUSB_BoschDCAN::GetCcState(uint32_t cc, int32_t* state)
{
    if (cc >= kControllers)
        return tv::MakeError(129);
    uint32_t ctl = 0, status = 0;
    if (tvErrorValue error = Read(cc, CTL, &ctl); error || (error = Read(cc, ERRC, &status)))
        return AccessFailed("[CCANUSB_BoschDCAN::GetCcState]", "tvUSBIoRead", error);
    // Bus-off is tested in both branches because D_CAN sets Init by itself when it goes bus-off,
    // and Init alone means 1. Without Init the most severe flag wins: status 0x600000 has passive
    // and warning set and gives 4, not 3. With no flag set the state is 2.
    if (ctl & Ctl::Init)
        *state = (status & Status::BOff) ? 5 : 1;
    else if (status & Status::BOff)
        *state = 5;
    else if (status & Status::EPass)
        *state = 4;
    else if (status & Status::EWarn)
        *state = 3;
    else
        *state = 2;
    return 0;
}

// Message objects.

tvErrorValue CCCANUSB_BoschDCAN::SetMessageBuffer(uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg,
                                                  bool force)
{
    if (cc >= kControllers)
        return tv::MakeError(129);
    std::string text;
    if (!CANManagerMessageBuffer::CheckBufferNumber(bufferNumber, text)) {
        Log("SetMessageBuffer", text.c_str());
        return tv::MakeErrorText(119, text);
    }
    // The FIFO's buffer stays reserved until the FIFO is given another one or the bit timing is
    // set anew, and force does not override this.
    if (CardState->Can[cc].txFifoConfigured != kNoFifoBuffer && bufferNumber == CardState->Can[cc].txFifoConfigured)
        return tv::MakeError(151);
    return Managers[cc].SetMessageBuffer(cfg, bufferNumber,
                                         [&] { return WriteMessageBuffer(cc, bufferNumber, cfg, force); });
}

tvErrorValue CCCANUSB_BoschDCAN::WriteMessageBuffer(uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg,
                                                    bool force)
{
    const auto image = MakeMessageObjectImage(bufferNumber, cfg);
    if (!image)
        return tv::MakeError(102);
    constexpr const char* prefix = "[CCANUSB_BoschDCAN::SetMessageBuffer]";
    // The pending check is made here, whereas the PCI-family class leaves it to the driver. With
    // force it is skipped along with its two register reads.
    if (!force) {
        bool pending = false;
        if (const tvErrorValue error = Pending(cc, bufferNumber, pending))
            return AccessFailed(prefix, "tvUSBIoRead", error);
        if (pending)
            return tv::MakeError(124);
    }
    // The words follow the register order from IF1MSK on, so one block transfer loads them all.
    // The message object changes only with the command write, which therefore comes last.
    const uint32_t words[5] = {image->Msk, image->Arb, image->Mctl, image->DataA, image->DataB};
    if (const tvErrorValue error =
            tvUSBIoWriteBlock(HandleOf(USBContext), IF1MSK, words, sizeof words, ControllerWindow, kCan, cc))
        return AccessFailed(prefix, "tvUSBIoWriteBlock", error);
    if (const tvErrorValue error = Write(cc, IF1CMD, image->Cmd))
        return AccessFailed(prefix, "tvUSBIoWrite", error);
    return 0;
}

tvErrorValue CCCANUSB_BoschDCAN::GetMessageBuffer(uint32_t cc, uint32_t bufferNumber, tvCANMsgBufCfg* cfg)
{
    if (cc >= kControllers)
        return tv::MakeError(129);
    std::string text;
    if (!CANManagerMessageBuffer::CheckBufferNumber(bufferNumber, text)) {
        Log("GetMessageBuffer", text.c_str());
        return tv::MakeErrorText(119, text);
    }
    const CANMsgManagerItem item = Managers[cc].GetMessageBuffer(bufferNumber);
    if (CANManagerMessageBuffer::IsEmpty(item)) {
        tv::TraceError(Tracer, "[CCCANPCI_BoschDCAN::GetMessageBuffer] CAN message buffer was not configured yet.");
        return tv::MakeError(102);
    }
    constexpr const char* prefix = "[CCANUSB_BoschDCAN::GetMessageBuffer]";
    using namespace DCanIf;
    // Without CmdWrRd the transfer runs from the message object into IF1. The registers hold this
    // buffer's values only once the busy bit has fallen, hence the wait before the block read.
    if (const tvErrorValue error =
            Write(cc, IF1CMD, (bufferNumber & CmdNumber) | CmdDataA | CmdDataB | CmdArb | CmdControl | CmdMask))
        return AccessFailed(prefix, "tvUSBIoWrite", error);
    if (const tvErrorValue error = WaitInterface("GetMessageBuffer", cc))
        return tv::ErrorCode(error) == 107 ? error : AccessFailed(prefix, "tvUSBIoRead", error);
    uint32_t words[5] = {};
    if (const tvErrorValue error =
            tvUSBIoReadBlock(HandleOf(USBContext), IF1MSK, words, sizeof words, ControllerWindow, kCan, cc))
        return AccessFailed(prefix, "tvUSBIoRead", error);
    if (item.Config.Type > tvCANMsgBufTxRemoteAnswer)
        Log("GetMessageBuffer", "Unknown CAN buffer config type.");
    *cfg = ReadBackMessageObject(item.Config, words[0], words[1], words[2], words[3], words[4]);
    return 0;
}

// Fetches the object's control word, adds the request bits and writes it back, so the settings
// made by SetMessageBuffer survive. All steps share the one IF1 register set, which makes their
// order binding.
tvErrorValue CCCANUSB_BoschDCAN::Transmit(uint32_t cc, uint32_t bufferNumber, const uint8_t* data, bool newData,
                                          bool force)
{
    if (cc >= kControllers)
        return tv::MakeError(129);
    std::string text;
    if (!CANManagerMessageBuffer::CheckBufferNumber(bufferNumber, text)) {
        Log("Transmit", text.c_str());
        return tv::MakeErrorText(119, text);
    }
    const CANMsgManagerItem item = Managers[cc].GetMessageBuffer(bufferNumber);
    const auto image = MakeTransmitImage(bufferNumber, item.Config.Type, data, newData);
    if (!image) {
        Log("Transmit", kNotTransmittableText);
        return tv::MakeErrorText(119, kNotTransmittableText);
    }
    const bool writesData = image->Cmd & DCanIf::CmdDataA;
    constexpr const char* prefix = "[CCANUSB_BoschDCAN::Transmit]";
    // Only a request that brings new data is checked, as it is the one that would replace the data
    // of a frame still waiting.
    if (!force && newData) {
        bool pending = false;
        if (const tvErrorValue error = Pending(cc, bufferNumber, pending))
            return AccessFailed(prefix, "tvUSBIoRead", error);
        if (pending)
            return tv::MakeError(124);
    }
    // Loading the data first is possible because the next command transfers the control word only
    // and leaves the IF1 data registers alone. The data reaches the object with the last command.
    if (writesData) {
        const uint32_t words[2] = {image->DataA, image->DataB};
        if (const tvErrorValue error =
                tvUSBIoWriteBlock(HandleOf(USBContext), IF1DATA, words, sizeof words, ControllerWindow, kCan, cc))
            return AccessFailed(prefix, "tvUSBIoRead", error);
    }
    if (const tvErrorValue error = Write(cc, IF1CMD, DCanIf::CmdControl | (bufferNumber & DCanIf::CmdNumber)))
        return AccessFailed(prefix, "tvUSBIoRead", error);
    // The control bits read back must be this object's, not those of the previous transfer.
    if (const tvErrorValue error = WaitInterface("Transmit", cc))
        return tv::ErrorCode(error) == 107 ? error : AccessFailed(prefix, "tvUSBIoRead", error);
    uint32_t mctl = 0;
    if (const tvErrorValue error = Read(cc, IF1MCTL, &mctl))
        return AccessFailed(prefix, "tvUSBIoRead", error);
    // The OR keeps length and interrupt enables: a control word of 0x888 with 0x8100 to set
    // becomes 0x8988.
    if (const tvErrorValue error = Write(cc, IF1MCTL, mctl | image->MctlSet))
        return AccessFailed(prefix, "tvUSBIoRead", error);
    if (const tvErrorValue error = Write(cc, IF1CMD, image->Cmd))
        return AccessFailed(prefix, "tvUSBIoRead", error);
    return 0;
}

// The card's transmit FIFO.

tvErrorValue CCCANUSB_BoschDCAN::SetTxFifoConfiguration(uint32_t cc, const tvCANTxFifoConfiguration& cfg)
{
    if (!FifoIndexValid("SetTxFifoConfiguration", cc))
        return tv::MakeError(129);
    std::string text;
    if (!CheckTxFifoConfiguration(cfg, text)) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::SetTxFifoConfiguration] %s", text.c_str());
        return tv::MakeErrorText(102, text);
    }
    uint32_t firmware = 0;
    if (const tvErrorValue error = FifoFirmware("SetTxFifoConfiguration", &firmware))
        return error;
    if (firmware < kFifoFirmware) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::SetTxFifoConfiguration] CAN Tx FIFO config cannot be set. "
                               "Incorrect firmware version < S6V3-F.");
        return tv::MakeErrorText(126, kFifoFirmwareText);
    }
    // The reset must run while txFifoConfigured still names the old buffer, because it clears that
    // buffer's control word. After the assignment further down the old buffer would keep its
    // request bits.
    if (const tvErrorValue error = TxFifoReset(cc, false)) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::SetTxFifoConfiguration] Reset Tx FIFO failed.");
        return error;
    }
    const auto failed = [&](const char* what, tvErrorValue error) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::SetTxFifoConfiguration] %s", what);
        return error;
    };
    uint32_t cbt = 0;
    if (const tvErrorValue error = Read(cc, BTR, &cbt))
        return failed("Couldn't get CBT.", error);
    // The register holds each value one less than its effect, and the sync segment adds one, hence
    // the 3 and the 1. With tseg1 12, tseg2 1 and brp 1 a bit takes 16 * 2 = 32 ticks, 16000000 /
    // 32 is 500000, and the minimum interval is 200000000 / 500000 = 400. The bit timing therefore
    // has to be set before the FIFO.
    const uint32_t brp = cbt & 0x3F, tseg1 = (cbt >> 8) & 0xF, tseg2 = (cbt >> 12) & 0x7;
    const uint32_t minimum = 200000000u / (16000000u / ((tseg1 + tseg2 + 3) * (brp + 1)));
    uint32_t interval = cfg.TimerInterval;
    // A too short interval is raised, not refused. The caller can see the value in use through
    // GetTxFifoConfiguration.
    if (interval < minimum) {
        tv::TraceInfo(Tracer,
                      "[CCCANUSB_BoschDCAN::SetTxFifoConfiguration] Adjusting timer interval. Old: %d Min: %d\n",
                      int(interval), int(minimum));
        interval = minimum;
    }
    CardState->Can[cc].txFifoConfigured = cfg.BufferNumber;
    const bool monitoring = IsMonitoringStarted(cc);
    // A running FIFO is stopped while its settings change and enabled again at the end, unless the
    // buffer number is 0. Without monitoring it stays off until MonitoringStart.
    if (monitoring) {
        if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::Enable, 0))
            return failed("Couldn't disable CAN transmit FIFO.", error);
    }
    // Flag bit 1 is the acknowledge and bit 0 the retransmission, the reverse of their order in
    // the register: flags 2 set 0x10000 and clear 0x20000.
    if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::TxAcknowledge, (cfg.Flags >> 1) & 1))
        return failed("Couldn't set enableTxAcknowledge.", error);
    if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::Retransmission, cfg.Flags & 1))
        return failed("Couldn't set enableRetransmission.", error);
    if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::BufferNumber, cfg.BufferNumber))
        return failed("Couldn't set BufferNumber.", error);
    if (const tvErrorValue error = Modify(cc, FIFO_TIMER, kFifoTimer, interval))
        return failed("Couldn't set TimerInterval.", error);
    if (monitoring && cfg.BufferNumber != 0) {
        if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::Enable, 1))
            return failed("Couldn't enable CAN transmit FIFO.", error);
    }
    return 0;
}

tvErrorValue CCCANUSB_BoschDCAN::GetTxFifoConfiguration(uint32_t cc, tvCANTxFifoConfiguration* cfg)
{
    if (!FifoIndexValid("GetTxFifoConfiguration", cc))
        return tv::MakeError(129);
    if (!cfg) {
        tv::TraceError(Tracer, "[CCCANPCI_BoschDCAN::GetTxFifoConfiguration] pTxFifoConfig=0x.08X.");
        return tv::MakeError(101);
    }
    uint32_t firmware = 0;
    if (const tvErrorValue error = FifoFirmware("GetTxFifoConfiguration", &firmware))
        return error;
    if (firmware < kFifoFirmware) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::GetTxFifoConfiguration] Couldn't get CAN Tx FIFO config. "
                               "Incorrect firmware version < S6V3-F.");
        return tv::MakeErrorText(126, kFifoFirmwareText);
    }
    // Both registers are read before cfg is changed, so a failed read leaves the caller's
    // structure as it was.
    uint32_t config = 0, timer = 0;
    if (const tvErrorValue error = Read(cc, FIFO_CONFIG, &config)) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::GetTxFifoConfiguration] Couldn't get Config.");
        return error;
    }
    if (const tvErrorValue error = Read(cc, FIFO_TIMER, &timer)) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::GetTxFifoConfiguration] Couldn't get Timer.");
        return error;
    }
    cfg->BufferNumber = config & FifoConfig::BufferNumber;
    cfg->TimerInterval = timer & kFifoTimer;
    // A register value of 0x30005 gives buffer 5 and sets both low flags; the caller's higher flag
    // bits stay.
    cfg->Flags = (cfg->Flags & ~3u) | ((config & FifoConfig::Retransmission) ? 1u : 0u)
               | ((config & FifoConfig::TxAcknowledge) ? 2u : 0u);
    return 0;
}

// The arguments are checked before anything goes over USB. After that come the firmware, the
// assigned buffer and the fill level, and a full FIFO is answered with 150 at once, without
// waiting for room.
tvErrorValue CCCANUSB_BoschDCAN::TxFifoTransmit(uint32_t cc, uint32_t id, bool extended, const uint8_t* data,
                                                uint8_t dlc)
{
    if (!FifoIndexValid("TxFifoTransmit", cc))
        return tv::MakeError(129);
    if (!data && dlc != 0) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::TxFifoTransmit] Null Parameter -> pData=0x%08X dlc=%d", 0u,
                       int(dlc));
        return tv::MakeError(101);
    }
    if (extended ? !IsExtendedId(id) : !IsStandardId(id)) {
        tv::TraceError(Tracer,
                       extended ? "[CCCANUSB_BoschDCAN::TxFifoTransmit] Invalid setting: The extended ID (0x%08X) is "
                                  "not a valid ID. Boundaries: [0x0 to 0x1FFFFFFF]"
                                : "[CCCANUSB_BoschDCAN::TxFifoTransmit] Invalid setting: The standard ID (0x%08X) is "
                                  "not a valid ID. Boundaries: [0x0 to 0x7FF]",
                       id);
        return tv::MakeErrorText(102, extended ? kTxFifoExtendedIdText : kTxFifoStandardIdText);
    }
    uint32_t firmware = 0;
    if (const tvErrorValue error = FifoFirmware("TxFifoTransmit", &firmware))
        return error;
    if (firmware < kFifoFirmware) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::TxFifoTransmit] CAN Tx FIFO transmission cannot be set. "
                               "Incorrect firmware version < S6V3-F.");
        return tv::MakeError(126);
    }
    if (CardState->Can[cc].txFifoConfigured == kNoFifoBuffer) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::TxFifoTransmit] Transmit FIFO is not configured.");
        return tv::MakeError(149);
    }
    const auto failed = [&](const char* what, tvErrorValue error) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::TxFifoTransmit] %s", what);
        return error;
    };
    uint32_t status = 0;
    if (const tvErrorValue error = Read(cc, FIFO_STATUS, &status))
        return failed("Couldn't get FIFO filling level.", error);
    if (status & kFifoFull) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::TxFifoTransmit] Transmit FIFO is full.");
        return tv::MakeError(150);
    }
    const CANTxFifoData words = MakeTxFifoData(data, dlc);
    // Identifier, length and data only load the FIFO's registers. The queue command takes them as
    // one message, so it must stay last.
    if (const tvErrorValue error = Write(cc, FIFO_ID, MakeTxFifoArbitration(id, extended)))
        return failed("Couldn't set MsgId.", error);
    if (const tvErrorValue error = Write(cc, FIFO_CTRL, dlc & 0xFu))
        return failed("Couldn't set MsgControl.", error);
    if (dlc != 0) {
        if (const tvErrorValue error = Write(cc, FIFO_DATA, words.DataA))
            return failed("Couldn't set MsgDataA.", error);
        if (const tvErrorValue error = Write(cc, FIFO_DATB, words.DataB))
            return failed("Couldn't set MsgDataB.", error);
    }
    if (const tvErrorValue error = Write(cc, FIFO_COMMAND, kFifoQueue))
        return failed("Couldn't queue message.", error);
    return 0;
}

// Stops the FIFO if it runs, empties the queue unless it is to be kept, clears the control word of
// the FIFO's buffer and restores the former enable state.
tvErrorValue CCCANUSB_BoschDCAN::TxFifoReset(uint32_t cc, bool keepQueue)
{
    if (!FifoIndexValid("TxFifoReset", cc))
        return tv::MakeError(129);
    uint32_t firmware = 0;
    if (const tvErrorValue error = FifoFirmware("TxFifoReset", &firmware))
        return error;
    if (firmware < kFifoFirmware) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::TxFifoReset] CAN Tx FIFO reset cannot be set. Incorrect "
                               "firmware version < S6V3-F.");
        return tv::MakeError(126);
    }
    const auto failed = [&](const char* what, tvErrorValue error) {
        tv::TraceError(Tracer, "[CCCANUSB_BoschDCAN::TxFifoReset] %s", what);
        return error;
    };
    uint32_t enabled = 0;
    if (const tvErrorValue error = tvUSBIoReadBar1Field(
            HandleOf(USBContext), tvUSBBar1Field{FifoConfig::Enable, FIFO_CONFIG}, &enabled, kCan, cc))
        return failed("Couldn't get FIFO status.", error);
    // Queue and message object are changed only while the FIFO is stopped, so it cannot load
    // another message in between.
    if (enabled) {
        if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::Enable, 0))
            return failed("Couldn't disable FIFO.", error);
    }
    if (!keepQueue) {
        if (const tvErrorValue error = Write(cc, FIFO_COMMAND, kFifoResetQueue))
            return failed("Couldn't reset FIFO queue.", error);
    }
    if (const uint32_t n = CardState->Can[cc].txFifoConfigured; n != kNoFifoBuffer) {
        struct Step {
            uint32_t offset;
            const char* text;
        };
        static constexpr Step kClear[] = {
            {IF1MSK, "Couldn't set register IF1MSK."},   {IF1ARB, "Couldn't set register IF1ARB."},
            {IF1MCTL, "Couldn't set register IF1MCTR."}, {IF1DATA, "Couldn't set register IF1DA."},
            {IF1DATB, "Couldn't set register IF1DB."},
        };
        for (const Step& step : kClear) {
            if (const tvErrorValue error = Write(cc, step.offset, 0))
                return failed(step.text, error);
        }
        // With CmdControl as the only part selected, just the control word is written, here as 0.
        // Transmit request, new-data flag and interrupt enables of the object fall, while its
        // identifier, mask and data stay.
        if (const tvErrorValue error =
                Write(cc, IF1CMD, DCanIf::CmdWrRd | DCanIf::CmdControl | (n & DCanIf::CmdNumber)))
            return failed("Couldn't set register IF1CMR.", error);
    }
    // A FIFO that was off on entry stays off, which lets SetTxFifoConfiguration reset it without
    // starting it.
    if (enabled) {
        if (const tvErrorValue error = Modify(cc, FIFO_CONFIG, FifoConfig::Enable, 1))
            return failed("Couldn't enable FIFO.", error);
    }
    return 0;
}

} // namespace tvb
