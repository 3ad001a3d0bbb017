/*
 * Operates the one FlexRay controller of a USB card by direct register access, including the
 * buffer handshakes and the protocol state changes of monitoring start and stop. Headers and
 * payloads are staged in the input buffer, a command selects the sections, and writing the buffer
 * number starts the transfer; reading a header back runs through the output buffer. Acknowledge
 * settings are kept as shadow records in the shared card state, from which the acknowledge table
 * and the read-back are filled. That state also holds the software filter lists and the monitoring
 * flag. The self-synchronisation unit uses the same code at a register offset, with its own
 * shadows and table.
 */
#include "cardapi/controllers/CCFlexRayUSB_BoschERay.h"

#include "cardapi/cards/tvUSBIo.h"
#include "cardapi/controllers/ERayMsgBufHeader.h"
#include "cardapi/core/Field.h"
#include "protocol/ERayRegisters.h"
#include "protocol/UsbFraming.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace BoschERay {

using tvb::MessageBufferManagerItem;
using tv::usb::CardRegisters;
using tv::usb::ControllerWindow;

namespace {

constexpr uint32_t kFlexRay = tv::usb::FlexRay;
// The last offset at which a 4-byte register still fits into 0x4000 bytes.
constexpr uint32_t kMaxRegisterOffset = 0x3FFC;
// The longest FlexRay payload, 254 bytes; SendPayload sizes its staging array by it.
constexpr uint32_t kMaxPayloadWords = 127;
constexpr uint32_t kMaxBufferNumber = 127;
constexpr uint32_t kMessageRamWords = 2048;
// Upper bound of the polling in ReadHeader, so that an output buffer that stays busy ends in an
// error and not in an endless loop.
constexpr uint32_t kObsysReads = 99;

constexpr const char* kBufferNumberText = "Invalid message buffer configuration (MsgBuf-Number).";
constexpr const char* kFilterSize = "Invalid filter size. Allowed max. 2047 IDs.";
constexpr const char* kPbsyRead = "Couldn't get SUCC1::PBSY register value.";
constexpr const char* kPbsySet = "Couldn't set state (SUCC1::PBSY Flag is set).";

// Input and output buffer registers.
constexpr uint32_t kIbcmLhsh = 0x1, kIbcmLdshStxrh = 0x6;
// While this bit is set the input buffer cannot take a new request, so both writers check it
// before they touch the buffer and answer 123.
constexpr uint32_t kIbsyh = 1u << 15;
constexpr uint32_t kObcmRhss = 0x1, kObcrView = 1u << 8, kObcrReq = 1u << 9, kObsys = 1u << 15;
constexpr uint32_t kPbsy = 1u << 7;
// The state is in the low six bits of CCSV and must be masked before it is compared: 0x4F gives
// 15, which is PocsConfig.
constexpr uint32_t kPocs = 0x3F;

// Acknowledge-table word.
namespace Ack {
// The frame id takes bits 0 to 10, enough for 2047, followed by the channels in 11 and 12, the
// direction in 13 and the cycle code in 14 to 20. Bits 21 to 26 stay zero.
inline constexpr uint32_t Fid = 0x7FF, Channels = 0x3u << 11, Transmit = 1u << 13, Cycle = 0x7Fu << 14,
                          NullFrames = 1u << 27, Payload = 1u << 28;
}

// CHI commands and protocol states.
enum : uint32_t { CmdConfig = 1, CmdReady = 2, CmdWakeup = 3, CmdRun = 4, CmdAllowColdstart = 9, CmdMonitor = 11 };
enum : uint32_t {
    PocsDefaultConfig = 0,
    PocsReady = 1,
    PocsNormalActive = 2,
    PocsHalt = 4,
    PocsMonitor = 5,
    PocsConfig = 15
};

// Card registers of monitoring start and stop.
constexpr uint32_t kAsyncMode = 0x0D4, kAsyncBit = 0x1;
constexpr uint32_t kTimeStamp = 0x144, kTimeStampReset = 1u << 15;
constexpr uint32_t kNotification = 0x170, kNotificationBit = 1u << 31;

// Flags in SIR and EIR are cleared by writing ones, so these masks name the flags to clear and are
// not values the registers keep.
constexpr uint32_t kSirReset = 0x0303FFFF, kEirReset = 0x07070FFF;
constexpr uint32_t kUnlock1 = 0xCE, kUnlock2 = 0x31;

// One monitoring mode: the async bit of the card, the command that is given in config state, the
// state that must follow, and whether the controller is then sent on to run.
struct ModeRow {
    uint32_t async;
    uint32_t command;
    uint32_t pocs;
    bool run;
};
// The mode value is the index, so the order of the rows is fixed. Mode 1 goes to the monitor state
// and stops there, mode 2 stays in config with the async bit set, and mode 3 runs like mode 0 but
// with the async bit.
constexpr ModeRow kModes[] = {
    {0, CmdReady, PocsReady, true},
    {0, CmdMonitor, PocsMonitor, false},
    {1, CmdConfig, PocsConfig, false},
    {1, CmdReady, PocsReady, true},
};

tv::ftd::Handle HandleOf(uint64_t context)
{
    // The detour through uintptr_t makes the narrowing explicit where pointers are shorter than
    // the 64-bit context.
    return reinterpret_cast<tv::ftd::Handle>(static_cast<uintptr_t>(context));
}

// The fields after the user id, in the order the record keeps them.
constexpr size_t kShadowRestOffset = offsetof(tvb::USBMsgBufShadow, SingleShot);
// Counts from SingleShot up to and including AcknowledgePayload; the 1 stands for that last field,
// which is a single byte.
constexpr size_t kShadowRestBytes = offsetof(tvb::USBMsgBufShadow, AcknowledgePayload) + 1 - kShadowRestOffset;
// PackShadow and UnpackShadow copy this range as raw bytes. Reordering or resizing the fields
// would change what the card state stores, and this check stops a build in which the length no
// longer fits.
static_assert(kShadowRestBytes == 27 && kShadowRestBytes <= sizeof(tvb::USBCardState::BufferRecord::rest));

tvb::USBMsgBufShadow ShadowOf(const MessageBufferManagerItem& item, const MsgBufHeader& header)
{
    // The first header word holds the frame id, cycle code, channels and mode bits. The
    // acknowledge flags are not part of the header words, so they come from the separate array.
    const uint32_t word1 = header.words[0];
    tvb::USBMsgBufShadow shadow{};
    shadow.UserBufferId = item.BufferId;
    shadow.SingleShot = tv::GetField(word1, Header1::Txm);
    shadow.Interrupt = tv::GetField(word1, Header1::Mbi);
    shadow.Channels = tv::GetField(word1, Header1::Channels);
    shadow.Transmit = tv::GetField(word1, Header1::Cfg);
    shadow.CycleCode = tv::GetField(word1, Header1::Cyc);
    shadow.FrameId = tv::GetField(word1, Header1::Fid);
    shadow.AcknowledgeEnabled = header.acknowledge[0];
    shadow.AcknowledgeNullFrames = header.acknowledge[1];
    shadow.AcknowledgePayload = header.acknowledge[2];
    return shadow;
}

} // namespace

tvb::USBMsgBufShadow UnpackShadow(const tvb::USBCardState::BufferRecord& record)
{
    tvb::USBMsgBufShadow shadow{};
    shadow.UserBufferId = record.userId;
    // Must mirror PackShadow in start and length; the user id is stored apart and is not among
    // these bytes.
    std::memcpy(reinterpret_cast<unsigned char*>(&shadow) + kShadowRestOffset, record.rest, kShadowRestBytes);
    return shadow;
}

void PackShadow(const tvb::USBMsgBufShadow& shadow, tvb::USBCardState::BufferRecord& record)
{
    record.userId = shadow.UserBufferId;
    // Bytes of record.rest beyond the copied length keep what they held before.
    std::memcpy(record.rest, reinterpret_cast<const unsigned char*>(&shadow) + kShadowRestOffset, kShadowRestBytes);
}

uint32_t AcknowledgeWord(const tvb::USBMsgBufShadow& shadow)
{
    // A disabled acknowledge gives the word 0, which the caller still writes, so an earlier entry
    // for the buffer is wiped.
    if (!shadow.AcknowledgeEnabled)
        return 0;
    // Frame id 5 on channels 3, transmit 1, cycle code 0, without null frames and with payload,
    // gives 5 + 0x1800 + 0x2000 + 0x10000000 = 0x10003805.
    uint32_t word = tv::SetField(0, shadow.FrameId, Ack::Fid);
    word = tv::SetField(word, shadow.Channels, Ack::Channels);
    word = tv::SetField(word, shadow.Transmit, Ack::Transmit);
    word = tv::SetField(word, shadow.CycleCode, Ack::Cycle);
    word = tv::SetField(word, shadow.AcknowledgeNullFrames ? 1u : 0u, Ack::NullFrames);
    return tv::SetField(word, shadow.AcknowledgePayload ? 1u : 0u, Ack::Payload);
}

CCFlexRayUSB_BoschERay::CCFlexRayUSB_BoschERay(tvb::USBCardState* cardState)
    : CCFlexRay_BoschERay(uint64_t{0}, 1), CardState(cardState)
{
    Name = "CCFlexRayUSB_BoschERay";
    MrcWriteFailureText = "Couldn't set MRC register.";
}

CCFlexRayUSB_BoschERay::~CCFlexRayUSB_BoschERay()
{
    // A card deletes its controllers after its close has taken the transport away (and reset the
    // card's firmware): then there is nothing left to stop.
    if (USBContext != 0)
        MonitoringStop(0);
}

bool CCFlexRayUSB_BoschERay::IsMonitoringStarted(uint32_t cc)
{
    // The answer comes from the shared flag without a USB transfer, so it tells what the last
    // start or stop recorded, not what the controller reports now. An index other than 0 gives
    // false and no error.
    return cc == 0 && CardState->FRMonitoring;
}

// Register access.

tvErrorValue CCFlexRayUSB_BoschERay::GetCcRegister(uint32_t cc, uint32_t offset, uint32_t* value)
{
    // Pointer and offset are checked before the transfer, so a bad argument causes no USB traffic.
    if (!value) {
        Log("GetCcRegister", "NULL pointer (pValue).");
        return tv::MakeError(101);
    }
    if (offset > kMaxRegisterOffset) {
        Log("GetCcRegister", "Max size exceeded (USB_ADDR_BAR1 FR-CC).");
        return tv::MakeError(102);
    }
    if (const tvErrorValue error =
            tvb::tvUSBIoRead(HandleOf(USBContext), offset, value, ControllerWindow, kFlexRay, cc)) {
        Log("GetCcRegister", "Couldn't get CC register.");
        return error;
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::SetCcRegister(uint32_t cc, uint32_t offset, uint32_t value)
{
    if (offset > kMaxRegisterOffset) {
        Log("SetCcRegister", "Max size exceeded (USB_ADDR_BAR1 FR-CC).");
        return tv::MakeError(102);
    }
    // The transport's own error number is replaced by 107 here, while GetCcRegister passes it on.
    if (tvb::tvUSBIoWrite(HandleOf(USBContext), offset, value, ControllerWindow, kFlexRay, cc)) {
        Log("SetCcRegister", "Couldn't write register value.");
        return tv::MakeError(107);
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::GetBARRegister(uint32_t window, uint32_t offset, uint32_t* value)
{
    if (!value) {
        Log("GetBARRegister", "NULL pointer (pValue).");
        return tv::MakeError(101);
    }
    // Serves as message and as flag: it stays null as long as the window and the offset are
    // acceptable. Window 0 takes offsets up to 0xFFC, so 0x1000 is refused there but allowed in
    // window 1.
    const char* tooFar = nullptr;
    if (window == 0 && offset > 0xFFC)
        tooFar = "Max size exceeded (USB_ADDR_BAR0).";
    else if (window == 1 && offset > 0xFFFC)
        tooFar = "Max size exceeded (USB_ADDR_BAR1).";
    else if (window > 1)
        tooFar = "Max size exceeded (USB_ADDR_BAR?).";
    if (tooFar) {
        Log("GetBARRegister", tooFar);
        return tv::MakeError(102);
    }
    // Only windows 0 and 1 get this far, so the choice between two address spaces is complete.
    const uint32_t space = window == 0 ? CardRegisters : ControllerWindow;
    if (const tvErrorValue error = tvb::tvUSBIoRead(HandleOf(USBContext), offset, value, space, kFlexRay, 0)) {
        Log("GetBARRegister", "Couldn't get BAR register.");
        return error;
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::InitRegister(uint32_t cc)
{
    // The first failing write ends the call, so PRTC1 is not written after a failure of MHDC.
    if (const tvErrorValue error = SetCcRegister(cc, MHDC, 0)) {
        Log("InitRegister", "Couldn't set MHDC register.");
        return error;
    }
    if (const tvErrorValue error = SetCcRegister(cc, PRTC1, 0x084C063F)) {
        Log("InitRegister", "Couldn't set PRTC1 register.");
        return error;
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::ReadCard(uint32_t offset, uint32_t* value)
{
    return tvb::tvUSBIoRead(HandleOf(USBContext), offset, value, CardRegisters, 0, 0);
}

tvErrorValue CCFlexRayUSB_BoschERay::WriteCard(uint32_t offset, uint32_t value)
{
    return tvb::tvUSBIoWriteDwordBar0(HandleOf(USBContext), offset, value);
}

tvErrorValue CCFlexRayUSB_BoschERay::ModifyCard(uint32_t offset, uint32_t mask, uint32_t value)
{
    // value is the number meant for the field itself, not a shifted one: callers pass 1 for
    // kNotificationBit although that is bit 31.
    return tvb::tvUSBIoModifyField(HandleOf(USBContext), tvb::tvUSBField{CardRegisters, offset, mask, 0}, value, 0, 0);
}

tvErrorValue CCFlexRayUSB_BoschERay::WriteTable(uint32_t offset, uint32_t value)
{
    // The filter and acknowledge tables share an address space with the controller's registers, so
    // the access differs from SetCcRegister only in its fixed controller index and in passing the
    // transport's error on.
    return tvb::tvUSBIoWrite(HandleOf(USBContext), offset, value, ControllerWindow, kFlexRay, 0);
}

tvErrorValue CCFlexRayUSB_BoschERay::ReadTable(uint32_t offset, uint32_t* value)
{
    return tvb::tvUSBIoRead(HandleOf(USBContext), offset, value, ControllerWindow, kFlexRay, 0);
}

// Transmit through the input buffer.

tvErrorValue CCFlexRayUSB_BoschERay::SendPayload(const Unit& unit, uint32_t bufferNumber, const uint16_t* payload,
                                                 uint8_t length, const char* bufferNumberText)
{
    const tv::ftd::Handle handle = HandleOf(USBContext);
    const uint32_t bytes = 2u * length;
    // Room for (254 + 3) / 4 = 64 dwords. It starts as zeros, so the filler behind an odd number
    // of words is defined. The copy relies on both callers having limited length to 127.
    uint32_t staging[(2 * kMaxPayloadWords + 3) / 4] = {};
    if (bytes)
        std::memcpy(staging, payload, bytes);

    uint32_t ibcr = 0;
    if (const tvErrorValue error =
            tvb::tvUSBIoRead(handle, unit.offset + IBCR, &ibcr, ControllerWindow, kFlexRay, unit.cc)) {
        Log(unit.operation, "Couldn't get IBCR register.");
        return error;
    }
    // This has to be known before the first write, because new data would otherwise meet a request
    // that is still pending.
    if (ibcr & kIbsyh) {
        Log(unit.operation, "Couldn't set new data (MSG_BUF_BUSY).");
        return tv::MakeError(123);
    }
    // Without payload the block write is left out, but command and buffer number still follow, so
    // the transmission is requested either way.
    if (bytes) {
        // The size is rounded up to whole dwords: 3 words are 6 bytes and are written as 8.
        if (const tvErrorValue error = tvb::tvUSBIoWriteBlock(handle, unit.offset + WRDS(1), staging, (bytes + 3) & ~3u,
                                                              ControllerWindow, kFlexRay, unit.cc)) {
            Log(unit.operation, "Couldn't set payload.");
            return error;
        }
    }
    // The two bits select the data section and the transmission request. The header bit stays
    // clear, so the buffer keeps its configured header.
    if (const tvErrorValue error =
            tvb::tvUSBIoWrite(handle, unit.offset + IBCM, kIbcmLdshStxrh, ControllerWindow, kFlexRay, unit.cc)) {
        Log(unit.operation, "Couldn't set command IBCM_LDSH.");
        return error;
    }
    // Writing the buffer number starts the transfer into the message RAM, so it must come after
    // the payload and the command.
    if (const tvErrorValue error =
            tvb::tvUSBIoWrite(handle, unit.offset + IBCR, bufferNumber, ControllerWindow, kFlexRay, unit.cc)) {
        Log(unit.operation, bufferNumberText);
        return error;
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::Transmit(uint32_t cc, const MessageBufferManagerItem& item,
                                              const uint16_t* payload, uint8_t length)
{
    // SendPayload copies into a fixed array of this size and does not check again.
    if (length > kMaxPayloadWords) {
        Log("Transmit", "Payload length exceeds maximum (tvPayloadMaximum).");
        return tv::MakeError(102);
    }
    if (item.Index > kMaxBufferNumber) {
        Log("Transmit", kBufferNumberText);
        return tv::MakeError(102);
    }
    // The unit bundles the name for log lines, the controller index and the register offset; 0
    // addresses the controller's own registers.
    return SendPayload({"Transmit", cc, 0}, item.Index, payload, length, "Couldn't set message buffer number.");
}

tvErrorValue CCFlexRayUSB_BoschERay::TransmitSelfSync(const MessageBufferManagerItem& item, const uint16_t* payload,
                                                      uint8_t length)
{
    if (length > kMaxPayloadWords) {
        Log("TransmitSelfSync", "Payload length exceeds maximum (tvPayloadMaximum).");
        return tv::MakeError(102);
    }
    // The self-synchronisation unit has only buffers 0 and 1.
    if (item.Index > 1) {
        Log("TransmitSelfSync", kBufferNumberText);
        return tv::MakeError(102);
    }
    // The register offset leads the same sequence of accesses to the self-synchronisation unit,
    // under controller index 0.
    return SendPayload({"TransmitSelfSync", 0, kSelfSyncOffset}, item.Index, payload, length,
                       "Couldn't set IBCR register.");
}

// Message buffers.

tvErrorValue CCFlexRayUSB_BoschERay::WriteHeader(const Unit& unit, const MessageBufferManagerItem& item,
                                                 const MsgBufHeader& header, uint32_t shadow, uint32_t acknowledgeWord)
{
    const tv::ftd::Handle handle = HandleOf(USBContext);
    uint32_t ibcr = 0;
    if (const tvErrorValue error =
            tvb::tvUSBIoRead(handle, unit.offset + IBCR, &ibcr, ControllerWindow, kFlexRay, unit.cc)) {
        Log(unit.operation, "Couldn't get IBCR register.");
        return error;
    }
    // Leaves before the shadow is replaced, so a 123 changes neither the record nor the hardware
    // and the call can be repeated.
    if (ibcr & kIbsyh)
        return tv::MakeError(123);
    // The record takes over the new settings first, because the acknowledge word written at the
    // end is built from it.
    PackShadow(ShadowOf(item, header), ShadowRecord(shadow));
    // Twelve bytes cover the three header registers that start at WRHS1.
    if (const tvErrorValue error = tvb::tvUSBIoWriteBlock(handle, unit.offset + WRHS1, header.words.data(), 12,
                                                          ControllerWindow, kFlexRay, unit.cc)) {
        Log(unit.operation, "Couldn't set header sections.");
        return error;
    }
    // Only the header section is selected, so the data section stays as it is and no transmission
    // is requested.
    if (const tvErrorValue error =
            tvb::tvUSBIoWrite(handle, unit.offset + IBCM, kIbcmLhsh, ControllerWindow, kFlexRay, unit.cc)) {
        Log(unit.operation, "Couldn't set command IBCM_LHSH.");
        return error;
    }
    // The transfer of the header starts with this write, so header and command must already be in
    // place.
    if (const tvErrorValue error =
            tvb::tvUSBIoWrite(handle, unit.offset + IBCR, item.Index, ControllerWindow, kFlexRay, unit.cc)) {
        Log(unit.operation, "Couldn't set buffer number.");
        return error;
    }
    // The info table is written last and also when acknowledging is off, since the resulting 0
    // removes an older entry.
    if (const tvErrorValue error = WriteTable(acknowledgeWord, AcknowledgeWord(UnpackShadow(ShadowRecord(shadow))))) {
        Log(unit.operation, "Couldn't set info table configuration.");
        return error;
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::SetCcMessageBuffer(uint32_t cc, const MessageBufferManagerItem& item)
{
    const tvMsgBufCfg& cfg = item.Config;
    // A configuration of another type, such as none, has no header to write and is refused before
    // the first register access.
    if (cfg.Type != tvMsgBufRx && cfg.Type != tvMsgBufTx && cfg.Type != tvMsgBufFifo) {
        Log("SetCcMessageBuffer", "Invalid message buffer type.");
        return tv::MakeError(102);
    }
    if (const tvErrorValue error = WriteMsgBufRegisters(cc, item))
        return error;
    if (item.Index > kMaxBufferNumber) {
        Log("SetCcMessageBuffer", kBufferNumberText);
        return tv::MakeError(102);
    }
    if (item.DataPointer > kMessageRamWords) {
        Log("SetCcMessageBuffer", "Invalid message buffer configuration (SIZE_MESSAGE_RAM).");
        return tv::MakeError(102);
    }
    // An ordinary buffer finds its shadow under its own number, and its table entry four bytes
    // further per buffer: buffer 5 lies 20 bytes behind the start.
    return WriteHeader({"SetCcMessageBuffer", cc, 0}, item, MsgBufCfgToHeader(item), item.Index,
                       kAcknowledgeTable + 4 * item.Index);
}

tvErrorValue CCFlexRayUSB_BoschERay::SetCcMessageBufferSelfSync(const MessageBufferManagerItem& item)
{
    if (item.Config.Type > tvMsgBufFifo) {
        Log("SetCcMessageBufferSelfSync", "Invalid message buffer type.");
        return tv::MakeError(102);
    }
    if (item.Index > 1) {
        Log("SetCcMessageBufferSelfSync", kBufferNumberText);
        return tv::MakeError(102);
    }
    if (item.DataPointer > kMessageRamWords) {
        Log("SetCcMessageBufferSelfSync", "Invalid message buffer configuration (SIZE_MESSAGE_RAM).");
        return tv::MakeError(102);
    }
    // The state is read from the unit's own CCSV at kSelfSyncOffset, not from the main
    // controller's.
    uint32_t ccsv = 0;
    if (const tvErrorValue error = ReadTable(kSelfSyncOffset + CCSV, &ccsv)) {
        Log("SetCcMessageBufferSelfSync", "Couldn't get CCSV register.");
        return error;
    }
    // The unit's buffers may change only in one of its two configuration states; any other state
    // is reported as 124, like a locked buffer.
    const uint32_t pocs = ccsv & kPocs;
    if (pocs != PocsDefaultConfig && pocs != PocsConfig)
        return tv::MakeError(124);
    // Shadow numbers from kMsgBufShadows on stand for the self-synchronisation buffers, which
    // keeps them apart from the ordinary ones that use their plain index. The acknowledge table is
    // a separate one too.
    return WriteHeader({"SetCcMessageBufferSelfSync", 0, kSelfSyncOffset}, item, MsgBufCfgToSelfSyncHeader(item),
                       kMsgBufShadows + item.Index, kSelfSyncAcknowledgeTable + 4 * item.Index);
}

// Fetches the header of one buffer through the output buffer in four steps: choose the section,
// request the buffer, wait for the transfer, then make the result visible and read it. Each step
// depends on the one before, and an error ends the sequence.
tvErrorValue CCFlexRayUSB_BoschERay::ReadHeader(const Unit& unit, uint32_t bufferNumber, uint32_t (&words)[3])
{
    const tv::ftd::Handle handle = HandleOf(USBContext);
    const auto write = [&](uint32_t offset, uint32_t value) {
        return tvb::tvUSBIoWrite(handle, unit.offset + offset, value, ControllerWindow, kFlexRay, unit.cc);
    };
    // Restricts the transfer to the header section, as no caller needs the payload.
    if (const tvErrorValue error = write(OBCM, kObcmRhss)) {
        Log(unit.operation, "Couldn't set command OBCM_RHSS.");
        return error;
    }
    // The number and the request bit go out in one write, which starts the copy from the message
    // RAM.
    if (const tvErrorValue error = write(OBCR, bufferNumber | kObcrReq)) {
        Log(unit.operation, "Couldn't set message buffer number.");
        return error;
    }
    // Starts as true so that the register is read at least once. The loop ends when the busy bit
    // clears or after 99 reads, and no pause is made between them.
    bool busy = true;
    for (uint32_t read = 0; read < kObsysReads && busy; ++read) {
        uint32_t obcr = 0;
        if (const tvErrorValue error =
                tvb::tvUSBIoRead(handle, unit.offset + OBCR, &obcr, ControllerWindow, kFlexRay, unit.cc)) {
            Log(unit.operation, "Couldn't get OBCR register.");
            return error;
        }
        busy = obcr & kObsys;
    }
    if (busy) {
        Log(unit.operation, "Couldn't read config (Output Buffer busy).");
        return tv::MakeError(107);
    }
    // The copy lands in the half of the output buffer that the host cannot see. This command swaps
    // the halves; without it the read below would return older content.
    if (const tvErrorValue error = write(OBCR, kObcrView)) {
        Log(unit.operation, "Couldn't set command OBCR_VIEW.");
        return error;
    }
    // All three header words are fetched in one block, although the callers decode only the first
    // two.
    if (const tvErrorValue error =
            tvb::tvUSBIoReadBlock(handle, unit.offset + RDHS(1), words, 12, ControllerWindow, kFlexRay, unit.cc)) {
        Log(unit.operation, "Couldn't get header sections");
        return error;
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::GetCcMessageBuffer(uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    const tvb::MessageBufferManager* manager = GetMessageBufferManager(cc);
    const MessageBufferManagerItem item = manager ? manager->GetItem(bufferId) : MessageBufferManagerItem{};
    if (item.IsNone()) {
        Log("GetCcMessageBuffer", "Internal error, invalid message buffer type none.");
        return tv::MakeError(99);
    }
    if (item.Index > kMaxBufferNumber) {
        Log("GetCcMessageBuffer", kBufferNumberText);
        return tv::MakeError(102);
    }
    uint32_t words[3] = {};
    if (const tvErrorValue error = ReadHeader({"GetCcMessageBuffer", cc, 0}, item.Index, words))
        return error;

    // The acknowledge settings are not in the header words, so they come from the shadow that
    // WriteHeader stored.
    const tvb::USBMsgBufShadow shadow = UnpackShadow(CardState->Buffers[item.Index]);
    const uint8_t acknowledge[3] = {shadow.AcknowledgeEnabled, shadow.AcknowledgeNullFrames, shadow.AcknowledgePayload};
    tvMsgBufCfg out{};
    // *cfg is assigned only after this decoding has succeeded.
    if (const tvErrorValue error = ReadBackMsgBuf(cc, item, words[0], words[1], acknowledge, out))
        return error;
    *cfg = out;
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::GetCcMessageBufferSelfSync(uint32_t bufferId, tvMsgBufCfg* cfg)
{
    MessageBufferManagerItem slot{};
    if (const tvErrorValue error = GetSelfSyncItem(bufferId, slot))
        return error;
    // A none slot counts as an empty buffer and succeeds, in contrast to the error for ordinary
    // buffers.
    if (slot.IsNone()) {
        *cfg = tvb::MakeEmptyMsgBufCfg();
        return 0;
    }
    if (slot.Index > 1) {
        Log("GetCcMessageBufferSelfSync", kBufferNumberText);
        return tv::MakeError(102);
    }
    uint32_t words[3] = {};
    if (const tvErrorValue error = ReadHeader({"GetCcMessageBufferSelfSync", 0, kSelfSyncOffset}, slot.Index, words))
        return error;

    tvMsgBufCfg out = HeaderToMsgBufCfg(words[0], words[1]);
    // Slot 1 enters only with a transmit configuration stored for it; without one it has to pass
    // the check for an unused buffer further down.
    if (slot.Index == 0 || (slot.Index == 1 && tvb::IsMsgBufTx(slot.Config))) {
        const tvb::USBMsgBufShadow shadow = UnpackShadow(CardState->SelfSyncBuffers[slot.Index]);
        // The maximum length comes from the stored configuration, not from the header that was
        // read.
        tvb::SetMsgBufField(out, tvb::MsgBufTx::PayloadLengthMax, tvb::GetMsgBufPayloadLengthMax(slot.Config));
        // Both self-synchronisation buffers are the unit's sync and startup frames.
        tvb::SetMsgBufField(out, tvb::MsgBufTx::SyncFrameIndicator, 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::StartupFrameIndicator, 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeEnable, shadow.AcknowledgeEnabled & 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeShowNullFrames, shadow.AcknowledgeNullFrames & 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeShowPayload, shadow.AcknowledgePayload & 1);
        *cfg = out;
        return 0;
    }
    // An unused slot must read back as no buffer; a header that decodes to a type does not fit the
    // stored configuration.
    if (out.Type != tvMsgBufNone) {
        Log("GetCcMessageBufferSelfSync", "Internal error, invalid message buffer type or buffer id.");
        return tv::MakeError(99);
    }
    *cfg = out;
    return 0;
}

// Filters.

tvErrorValue CCFlexRayUSB_BoschERay::Filter(uint32_t, uint32_t channel, const std::vector<uint32_t>& frameIds)
{
    // Checked before the old lists are freed, so a list that is too long leaves the filter in
    // force.
    if (frameIds.size() > kMaxFilterIds) {
        Log("Filter", kFilterSize);
        return tv::MakeError(107);
    }
    // Channel 1 changes only the first list and channel 2 only the second. Other values, such as
    // 3, change both.
    const bool touchA = channel != 2, touchB = channel != 1;
    tvb::FrameIdFilter& filter = CardState->Filter;
    const bool touched[2] = {touchA, touchB};
    // The card state owns these arrays. Pointer and count are reset together with the release, so
    // a failed allocation later leaves an empty filter and no dangling pointer.
    for (uint32_t c = 0; c < 2; ++c) {
        if (touched[c]) {
            delete[] filter.list[c];
            filter.list[c] = nullptr;
            filter.count[c] = 0;
            filter.searchPosition[c] = 0;
        }
    }
    // An empty list thus removes the filter of the touched channels.
    if (frameIds.empty())
        return 0;
    for (uint32_t c = 0; c < 2; ++c) {
        if (!touched[c])
            continue;
        // Each channel gets its own copy, because a later call may free just one of them. The
        // nothrow form turns a lack of memory into error 103 instead of an exception.
        filter.list[c] = new (std::nothrow) uint32_t[frameIds.size()];
        if (!filter.list[c]) {
            Log("Filter", "Couldn't allocate memory for sw filter ids.");
            return tv::MakeError(103);
        }
        filter.count[c] = uint32_t(frameIds.size());
        std::copy(frameIds.begin(), frameIds.end(), filter.list[c]);
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::HardwareFilter(uint32_t, uint32_t channel, const std::vector<uint32_t>& frameIds,
                                                    bool replace)
{
    if (frameIds.size() > kMaxFilterIds) {
        Log("HardwareFilter", kFilterSize);
        return tv::MakeError(107);
    }
    // An entry takes two writes: the id into kAcceptId chooses it, and the mask into
    // kAcceptChannels then applies to that id. The order must not be swapped.
    const auto write = [&](uint32_t offset, uint32_t value, const char* text) -> tvErrorValue {
        const tvErrorValue error = WriteTable(offset, value);
        if (error)
            Log("HardwareFilter", text);
        return error;
    };
    // Without ids there is nothing to restrict, so id 0 with mask 3 opens both channels for all
    // frames, whatever replace says.
    if (frameIds.empty()) {
        if (const tvErrorValue error = write(kAcceptId, 0, "Couldn't set id for accepting all frames."))
            return error;
        return write(kAcceptChannels, 3, "Couldn't set ch for accepting all frames.");
    }
    // Everything is rejected first, so that afterwards only the ids of the list are let through.
    if (replace) {
        if (const tvErrorValue error = write(kAcceptId, 0, "Couldn't set id for rejecting all frames."))
            return error;
        if (const tvErrorValue error = write(kAcceptChannels, 0, "Couldn't set ch for rejecting all frames."))
            return error;
    }
    for (const uint32_t id : frameIds) {
        if (const tvErrorValue error = write(kAcceptId, id, "Couldn't set id for accept frame."))
            return error;
        uint32_t value = channel;
        // A single channel is added to what the entry already allows: stored 2 and channel 1 give
        // 3. After a replace the masks have just been cleared, and a channel value of 3 covers
        // both bits, so neither case needs the read.
        if (!replace && (channel == 1 || channel == 2)) {
            uint32_t stored = 0;
            if (const tvErrorValue error = ReadTable(kAcceptChannels, &stored)) {
                Log("HardwareFilter", "Couldn't get ch for accept frame.");
                return error;
            }
            value |= stored;
        }
        if (const tvErrorValue error = write(kAcceptChannels, value, "Couldn't set ch for accept frame."))
            return error;
        // The list arrives sorted, so an id 0 stands at the front and the remaining ids are
        // skipped.
        if (id == 0) // addresses every id
            break;
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::HardwareTransmitConfig(uint32_t, uint32_t channel,
                                                            const std::vector<uint32_t>& frameIds, bool set,
                                                            bool enableAllFirst)
{
    if (frameIds.size() > kMaxFilterIds) {
        Log("HardwareTransmitConfig", "Invalid ID count. Allowed max. 2047 IDs.");
        return tv::MakeError(107);
    }
    const auto write = [&](uint32_t offset, uint32_t value, const char* text) -> tvErrorValue {
        const tvErrorValue error = WriteTable(offset, value);
        if (error)
            Log("HardwareTransmitConfig", text);
        return error;
    };
    // A mask of 0 under id 0 lifts the block of all ids, so only the list's settings hold
    // afterwards.
    if (enableAllFirst) {
        if (const tvErrorValue error = write(kBlockId, 0, "Couldn't set id for enabling all ids."))
            return error;
        if (const tvErrorValue error = write(kBlockChannels, 0, "Couldn't set ch for enabling all ids."))
            return error;
    }
    for (const uint32_t id : frameIds) {
        if (const tvErrorValue error = write(kBlockId, id, "Couldn't set id for en-/disabling id."))
            return error;
        // The table holds blocks, so set writes the channel bits to stop transmission of this id
        // and a cleared set writes 0 to allow it.
        uint32_t value = set ? channel : 0;
        if (channel == 1 || channel == 2) {
            // Keep the other channel's block of this id.
            const uint32_t other = channel == 1 ? 2u : 1u;
            uint32_t stored = 0;
            if (const tvErrorValue error = ReadTable(kBlockChannels, &stored)) {
                Log("HardwareTransmitConfig",
                    channel == 1 ? "Couldn't get chb for en-/disabling id." : "Couldn't get cha for en-/disabling id.");
                return error;
            }
            // With channel 1, set false and a stored mask of 3 the result is 0 | (3 & 2) = 2: the
            // first channel is freed and the second stays blocked.
            value |= stored & other;
        }
        if (const tvErrorValue error = write(kBlockChannels, value, "Couldn't set ch for en-/disabling id."))
            return error;
        // Id 0 covers all ids here as well, so further entries are not written.
        if (id == 0)
            break;
    }
    return 0;
}

// Operations a USB card does not have.

tvErrorValue CCFlexRayUSB_BoschERay::SetTransceiverState(uint32_t, uint32_t, uint32_t)
{
    // The number 147 is the common answer of the operations in this group; it is returned without
    // USB traffic.
    return tv::MakeError(147);
}

tvErrorValue CCFlexRayUSB_BoschERay::GetTransceiverState(uint32_t, uint32_t*, uint32_t*)
{
    // The output parameters are not written, so a caller must look at the error before using them.
    return tv::MakeError(147);
}

tvErrorValue CCFlexRayUSB_BoschERay::GetCcTimerConfig(uint32_t, uint32_t*)
{
    return tv::MakeError(147);
}

tvErrorValue CCFlexRayUSB_BoschERay::SetCcTimerConfig(uint32_t, uint32_t, bool)
{
    return tv::MakeError(147);
}

tvErrorValue CCFlexRayUSB_BoschERay::CalculateMacrotickOffset(uint32_t, uint32_t, uint32_t, uint32_t*)
{
    return tv::MakeError(147);
}

// Monitoring start and stop: the protocol state changes the driver makes for a PCI card.

tvErrorValue CCFlexRayUSB_BoschERay::Command(uint32_t command)
{
    // Only the command field is changed, since SUCC1 also holds configuration bits that have to
    // survive.
    return tvb::tvUSBIoModifyBar1Field(HandleOf(USBContext), tvb::tvUSBBar1Field{Succ1Bits::Cmd, SUCC1}, command,
                                       kFlexRay, 0);
}

// Reports two things separately: the return value stands for a failed read, while busy tells
// whether the flag was still set after the given number of reads. Running out of reads returns 0,
// so callers must test busy as well.
tvErrorValue CCFlexRayUSB_BoschERay::WaitNotBusy(const char* operation, uint32_t reads, bool& busy)
{
    busy = true;
    for (uint32_t read = 0; read < reads && busy; ++read) {
        uint32_t pbsy = 0;
        if (const tvErrorValue error = tvb::tvUSBIoReadBar1Field(
                HandleOf(USBContext), tvb::tvUSBBar1Field{kPbsy, SUCC1}, &pbsy, kFlexRay, 0)) {
            Log(operation, kPbsyRead);
            return error;
        }
        busy = pbsy != 0;
    }
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::ReadPocs(uint32_t* pocs)
{
    return tvb::tvUSBIoReadBar1Field(HandleOf(USBContext), tvb::tvUSBBar1Field{kPocs, CCSV}, pocs, kFlexRay, 0);
}

tvErrorValue CCFlexRayUSB_BoschERay::StartFailed(const char* text, tvErrorValue error)
{
    // Logging and returning in one call lets the failing steps of the start be single return
    // statements.
    Log("MonitoringStart", text);
    return error;
}

tvErrorValue CCFlexRayUSB_BoschERay::Wakeup()
{
    uint32_t prtc[2] = {};
    // PRTC1 and PRTC2 are neighbours, so one block of 8 bytes fetches both.
    if (const tvErrorValue error =
            tvb::tvUSBIoReadBlock(HandleOf(USBContext), PRTC1, prtc, 8, ControllerWindow, kFlexRay, 0))
        return StartFailed("Couldn't get PRTC registers.", error);
    // The repetition count is in the top six bits of PRTC1; the value from InitRegister,
    // 0x084C063F, gives 2, the lowest that passes. In PRTC2, 0x0F2D0000 gives txi 45 and txl 15,
    // again the lowest accepted.
    const uint32_t rwp = prtc[0] >> 26, txi = (prtc[1] >> 16) & 0xFF, txl = (prtc[1] >> 24) & 0x3F;
    // Leaving with 0 lets the start go on to the run command without a wake-up.
    if (rwp < 2 || txi < 45 || txi > 180 || txl < 15 || txl > 60)
        return 0; // no wake-up pattern configured
    Command(CmdWakeup);
    bool busy = false;
    if (const tvErrorValue error = WaitNotBusy("MonitoringStart", 6, busy))
        return error;
    if (busy)
        return StartFailed("Couldn't set Wakeup state (SUCC1::PBSY Flag is set).", tv::MakeError(107));
    uint32_t pocs = 0;
    // The controller returns to the ready state by itself when the wake-up is over. The wait is
    // limited to 100 reads, and running out of them is not an error.
    for (uint32_t read = 0; read < 100; ++read) {
        if (const tvErrorValue error = ReadPocs(&pocs))
            return StartFailed("Couldn't get CCSV::POCS register value.", error);
        if (pocs == PocsReady)
            break;
    }
    if (const tvErrorValue error = ReadPocs(&pocs))
        return StartFailed("Couldn't get CCSV::POCS register value.", error);
    // A controller that has not come back is ordered to ready, because the run command that
    // follows is given from that state.
    if (pocs != PocsReady) {
        if (const tvErrorValue error = Command(CmdReady))
            return StartFailed("Couldn't set chi ready command.", error);
    }
    return 0;
}

// Brings the controller from config to the state of the chosen mode. The card side is prepared
// first, with flags, receive path, time stamp and async bit; then come the unlock and the command,
// and for running modes cold start, wake-up and run.
tvErrorValue CCFlexRayUSB_BoschERay::MonitoringStart(uint32_t cc, int32_t mode, bool restartTimestamp, bool,
                                                     bool coldStart, bool wakeup)
{
    if (mode != 0 && mode != 3 && (coldStart || wakeup)) {
        Log("MonitoringStart", "couldn't start the debug/debugAsynch monitoring. Coldstart/Wakeup cannot be used.");
        return tv::MakeError(106);
    }
    // Protects the index into kModes, which has just the rows 0 to 3.
    if (mode < 0 || mode > 3) {
        Log("MonitoringStart", "Invalid monitoring mode.");
        return tv::MakeError(102);
    }
    if (cc != 0) {
        Log("MonitoringStart", "Invalid CC index.");
        return tv::MakeError(129);
    }
    const ModeRow& row = kModes[mode];
    const tv::ftd::Handle handle = HandleOf(USBContext);

    // Interrupt flags left from earlier are cleared before the controller leaves the config state.
    if (const tvErrorValue error = SetCcRegister(0, SIR, kSirReset))
        return StartFailed("Couldn't reset SIR register.", error);
    if (const tvErrorValue error = SetCcRegister(0, EIR, kEirReset))
        return StartFailed("Couldn't reset EIR register.", error);

    bool restarted = false;
    uint32_t notification = 0;
    // The receive path belongs to the whole card, so it is restarted only while nothing on the
    // card is monitoring; otherwise running traffic would be disturbed.
    if (!CardState->IsAnyMonitoringStarted()) {
        if (!Card)
            return StartFailed("Handle to USB card object is invalid.", tv::MakeError(99));
        const tvb::ReceivePathRestart restart = Card->RestartReceivePath();
        if (restart.failedStep != 0)
            return StartFailed(restart.failureText, restart.error);
        // Remembered here because the notification is switched on again only after the time stamp
        // has been reset.
        notification = restart.notificationWasOn ? 1 : 0;
        restarted = true;
    }
    if (restartTimestamp) {
        if (const tvErrorValue error = ModifyCard(kTimeStamp, kTimeStampReset, 1))
            return StartFailed("Couldn't reset Tarvic time stamp.", error);
    }
    if (restarted && notification) {
        if (const tvErrorValue error = ModifyCard(kNotification, kNotificationBit, 1))
            return StartFailed("Couldn't set driver notification.", error);
    }
    // Written for every mode, so a bit left by an earlier async mode is cleared by the rows that
    // hold 0.
    if (const tvErrorValue error = ModifyCard(kAsyncMode, kAsyncBit, row.async))
        return StartFailed("Couldn't enable async mode.", error);

    uint32_t pocs = 0;
    if (const tvErrorValue error = ReadPocs(&pocs))
        return StartFailed("Couldn't get POCS register.", error);
    // The start is accepted only from the config state, which MonitoringStop works towards at its
    // end.
    if (pocs != PocsConfig)
        return StartFailed("Current FR CC state isn't config state.", tv::MakeError(107));
    bool busy = false;
    if (const tvErrorValue error = WaitNotBusy("MonitoringStart", 6, busy))
        return error;
    if (busy)
        return StartFailed(kPbsySet, tv::MakeError(107));

    bool reached = false;
    // The unlock and the command are repeated together, up to five times, until CCSV shows the
    // state of the row.
    for (uint32_t attempt = 0; attempt < 5 && !reached; ++attempt) {
        // The controller leaves the config state only if these two values are written to LCK in
        // this order right before the command, so every attempt has to send them again.
        if (const tvErrorValue error = tvb::tvUSBIoWriteDwordBar1(handle, LCK, kUnlock1, kFlexRay, 0))
            return StartFailed("Couldn't set (un)lock sequence1.", error);
        if (const tvErrorValue error = tvb::tvUSBIoWriteDwordBar1(handle, LCK, kUnlock2, kFlexRay, 0))
            return StartFailed("Couldn't set (un)lock sequence2.", error);
        if (const tvErrorValue error = Command(row.command))
            return StartFailed("Couldn't set SUCC1 register.", error);
        uint32_t ccsv = 0;
        if (const tvErrorValue error = tvb::tvUSBIoRead(handle, CCSV, &ccsv, ControllerWindow, kFlexRay, 0))
            return StartFailed("Couldn't get CCSV register.", error);
        // For mode 0 the masked state must be 1, for mode 1 it must be 5; the other bits of CCSV
        // do not matter.
        reached = (ccsv & kPocs) == row.pocs;
    }
    if (!reached)
        return StartFailed("Couldn't set READY state.", tv::MakeError(107));

    // The rows without run are complete at this point, so cold start, wake-up and the run command
    // are left out for modes 1 and 2.
    if (row.run) {
        // Permission for a cold start has to be given in the ready state, before the run command.
        if (coldStart) {
            if (const tvErrorValue error = Command(CmdAllowColdstart))
                return StartFailed("Couldn't activate cold start mode.", error);
        }
        if (const tvErrorValue error = WaitNotBusy("MonitoringStart", 6, busy))
            return error;
        if (busy)
            return StartFailed(kPbsySet, tv::MakeError(107));
        if (wakeup) {
            if (const tvErrorValue error = Wakeup())
                return error;
        }
        // The wake-up may just have issued a command of its own, so the busy flag is checked again
        // before run.
        if (const tvErrorValue error = WaitNotBusy("MonitoringStart", 5, busy))
            return error;
        if (busy)
            return StartFailed("Couldn't set Run state (SUCC1::PBSY Flag is set).", tv::MakeError(107));
        if (const tvErrorValue error = Command(CmdRun))
            return StartFailed("Couldn't set chi run command.", error);
    }
    // Set as the last step, so a start that failed on the way does not record the controller as
    // monitoring.
    CardState->FRMonitoring = 1;
    return 0;
}

tvErrorValue CCFlexRayUSB_BoschERay::MonitoringStop(uint32_t cc)
{
    if (cc != 0) {
        Log("MonitoringStop", "Invalid CC index.");
        return tv::MakeError(129);
    }
    const auto failed = [&](const char* text, tvErrorValue error) {
        Log("MonitoringStop", text);
        return error;
    };
    // The async bit goes first, before the state is read and changed.
    if (const tvErrorValue error = ModifyCard(kAsyncMode, kAsyncBit, 0))
        return failed("Couldn't switch off async mode.", error);
    uint32_t pocs = 0;
    if (const tvErrorValue error = ReadPocs(&pocs))
        return failed("Couldn't get current FR CC state.", error);

    // A busy controller does not end the stop at once: stuck remembers it, the remaining steps are
    // still tried, and 107 is returned at the end.
    bool stuck = false, busy = false;
    // From the monitor state the config command can follow directly; other states are taken to
    // ready first.
    if (pocs != PocsMonitor) {
        if (const tvErrorValue error = WaitNotBusy("MonitoringStop", 4, busy))
            return error;
        if (busy) {
            Log("MonitoringStop", "Couldn't set READY state (SUCC1::PBSY Flag is set).");
            stuck = true;
        } else if (const tvErrorValue error = Command(CmdReady)) {
            return failed("Couldn't set chi ready command.", error);
        }
    }
    // The ready command needs time as well, so the busy flag is polled anew before the config
    // command.
    if (const tvErrorValue error = WaitNotBusy("MonitoringStop", 4, busy))
        return error;
    if (busy) {
        Log("MonitoringStop", "Couldn't set CONFIG state (SUCC1::PBSY Flag is set).");
        stuck = true;
    } else if (const tvErrorValue error = Command(CmdConfig)) {
        return failed("Couldn't set chi config command.", error);
    }

    // The state is read once more, because the config command may have ended in default config or
    // halt, which need further commands.
    if (const tvErrorValue error = ReadPocs(&pocs)) {
        // The stop commands are already out at this point, so the flag is cleared although the
        // call fails. The error returns before this read leave it unchanged.
        CardState->FRMonitoring = 0;
        return failed("Couldn't get current FR CC state.", error);
    }
    if (pocs == PocsDefaultConfig) {
        if (const tvErrorValue error = Command(CmdConfig)) {
            CardState->FRMonitoring = 0;
            return failed("Couldn't set chi config command.", error);
        }
    } else if (pocs == PocsHalt) {
        // Halt goes to default config first, then to config.
        Command(CmdConfig);
        Command(CmdConfig);
    }
    // Cleared even if stuck is set, so a caller may get 107 while IsMonitoringStarted already
    // answers false.
    CardState->FRMonitoring = 0;
    return stuck ? tv::MakeError(107) : 0;
}

} // namespace BoschERay
