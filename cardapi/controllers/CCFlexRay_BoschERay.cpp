/*
 * Translates between E-Ray register words and the card API's view of a controller: protocol state,
 * timer word, cluster configuration and message buffer records. The pure functions at the top
 * build or decode single words; the methods wrap them in register reads and writes and pass
 * failures up as error codes. The message buffer managers, one for each controller index, are the
 * shared state: SetCcConfiguration gives them the static segment limits, and WriteMsgBufLayout
 * asks them for the number of sync frames. Limits and buffers must therefore be in the manager
 * before the layout is written. ExtractMsgCfg works from the other end and derives buffers from
 * the writes recorded in a CHI text.
 */
#include "cardapi/controllers/CCFlexRay_BoschERay.h"

#include "cardapi/controllers/ERayMsgBufHeader.h"
#include "cardapi/core/CANdbParser.h"
#include "cardapi/core/ChiParser.h"
#include "cardapi/core/Tracer.h"

#include <cctype>
#include <cstring>
#include <string>

namespace BoschERay {
namespace {

constexpr uint32_t kCcsvPocs = 0x3F;
constexpr uint32_t kGtuc4Nit = 0x3FFF;
// The masks serve tv::GetField, which picks the field and shifts it down. A GTUC7 of 0x003C0032
// gives a static slot length of 0x32 = 50 macroticks and 0x3C = 60 static slots.
constexpr uint32_t kGtuc7Ssl = 0x3FF, kGtuc7Nss = 0x3FFu << 16;
constexpr uint32_t kGtuc8Msl = 0x3F, kGtuc8Nms = 0x1FFFu << 16;
constexpr uint32_t kGtuc9Apo = 0x3F, kGtuc9Mapo = 0x1Fu << 8;
constexpr uint32_t kMhdcSfdl = 0x7F;
constexpr uint32_t kIbcmLhsh = 1u << 0;
// Seven bits, so a transfer request can name buffers 0 to 127, the whole message RAM.
constexpr uint32_t kIbcrIbrh = 0x7F;
// Buffers of the message RAM; an MRC.LCB at or above it configures none.
constexpr uint32_t kBuffers = 128;

constexpr tvErrorValue kNotSupported = 106;
constexpr tvErrorValue kNullParameter = 101;
constexpr tvErrorValue kInvalidParameter = 102;
constexpr tvErrorValue kRequestFailed = 107;
constexpr tvErrorValue kInvalidSetting = 141;

} // namespace

// Maps the six-bit POCS code to the API's own numbering, which differs from it: POCS 0x01 (ready)
// becomes 5, while 0x0F (config) becomes 1.
int32_t CcStateFromPocs(uint32_t pocs)
{
    switch (pocs) {
    case 0x00:
        return CcStateDefaultConfig;
    case 0x01:
        return CcStateReady;
    case 0x02:
        return CcStateNormalActive;
    case 0x03:
        return CcStateNormalPassive;
    case 0x04:
        return CcStateHalt;
    case 0x05:
        return CcStateMonitorMode;
    case 0x0F:
        return CcStateConfig;
    default:
        // Wakeup and startup each span several sub-states that the API reports as one, so 0x12
        // gives CcStateWakeup and 0x25 gives CcStateStartup.
        if (pocs >= 0x10 && pocs <= 0x13)
            return CcStateWakeup;
        if (pocs >= 0x20 && pocs <= 0x2A)
            return CcStateStartup;
        // A code outside the lists, such as 0x1F, also reads as default config, so callers can't
        // tell it from a real 0x00.
        return CcStateDefaultConfig;
    }
}

// Only the sum of the static and dynamic counts enters the word. With fifo 1, 10 static and 5
// dynamic buffers the sum is 15 and the total 16, giving FDB 0, FFB 15 and LCB 15. With no FIFO,
// FFB becomes 128, which lies behind the last buffer and so marks the FIFO as absent.
uint32_t MessageRamConfiguration(uint32_t fifo, uint32_t staticCount, uint32_t dynamicCount, uint32_t syncFrames)
{
    const uint32_t buffers = staticCount + dynamicCount;
    const uint32_t all = fifo + buffers;
    uint32_t mrc = tv::SetField(0, buffers == 0 ? kBuffers : 0, MrcBits::Fdb);
    mrc = tv::SetField(mrc, fifo != 0 ? buffers : kBuffers, MrcBits::Ffb);
    // LCB is the index of the last buffer, not a count, hence the minus one. The test for zero
    // keeps an empty layout from wrapping around and stores 128, which configures no buffer.
    mrc = tv::SetField(mrc, all != 0 ? all - 1 : kBuffers, MrcBits::Lcb);
    // Two sync frames need buffer 1 as the second key slot.
    return tv::SetField(mrc, syncFrames > 1 ? 1 : 0, MrcBits::Splm);
}

// Moves the fields from the caller's packing to the register's. The word 0x6403 holds repetitive
// 1, cycle code 1 and offset 100; with run set it becomes 0x00640103. Bits of the caller's word
// outside these three fields are dropped.
uint32_t Timer0Control(uint32_t timerWord, bool run)
{
    uint32_t t0c = run ? T0cBits::T0rc : 0;
    t0c = tv::SetField(t0c, tv::GetField(timerWord, TimerWord::Repetitive), T0cBits::T0ms);
    t0c = tv::SetField(t0c, tv::GetField(timerWord, TimerWord::CycleCode), T0cBits::T0cc);
    return tv::SetField(t0c, tv::GetField(timerWord, TimerWord::MacrotickOffset), T0cBits::T0mo);
}

CCFlexRay_BoschERay::CCFlexRay_BoschERay(platform::Device* device, tvb::ModuleHandle messageModule, uint32_t managers)
    : CCFlexRay(device, messageModule)
{
    // The position in Managers is the controller index, so the order of creation matters. The base
    // class is constructed before this body runs, which makes Tracer usable here.
    for (uint32_t cc = 0; cc < managers; ++cc)
        Managers.push_back(std::make_unique<MessageBufferManager>(Tracer));
}

CCFlexRay_BoschERay::CCFlexRay_BoschERay(uint64_t usbContext, uint32_t managers) : CCFlexRay(usbContext)
{
    for (uint32_t cc = 0; cc < managers; ++cc)
        Managers.push_back(std::make_unique<MessageBufferManager>(Tracer));
}

CCFlexRay_BoschERay::~CCFlexRay_BoschERay() = default;

// Gives null for an index without a manager. The object keeps ownership, so the pointer is good
// only as long as this controller object lives.
tvb::MessageBufferManager* CCFlexRay_BoschERay::GetMessageBufferManager(uint32_t cc)
{
    return cc < Managers.size() ? Managers[cc].get() : nullptr;
}

RegisterMap& CCFlexRay_BoschERay::BuildRegisterMap(RegisterMap& map)
{
    buildRegisterMap(map);
    return map;
}

// The state is written only after a successful read; on failure the caller's variable keeps its
// old value.
tvErrorValue CCFlexRay_BoschERay::GetCcState(uint32_t cc, int32_t* state)
{
    uint32_t ccsv = 0;
    if (const tvErrorValue error = GetCcRegister(cc, CCSV, &ccsv))
        return error;
    *state = CcStateFromPocs(ccsv & kCcsvPocs);
    return 0;
}

tvErrorValue CCFlexRay_BoschERay::TransmitSymbol(uint32_t cc, uint32_t channel)
{
    // The media access test symbol goes out on channel A only.
    if (channel != tvChannelA)
        return tv::MakeError(kNotSupported);
    return SetCcRegister(cc, SUCC1, Succ1Bits::SendMts);
}

uint32_t CCFlexRay_BoschERay::GetNumberOfStaticSlots(uint32_t value) const
{
    return tv::GetField(value, kGtuc7Nss);
}

uint32_t CCFlexRay_BoschERay::GetStaticPayloadLength(uint32_t value) const
{
    return tv::GetField(value, kMhdcSfdl);
}

// Accepts word-aligned offsets from 16 up to 1020, the last multiple of four below the limit.
bool CCFlexRay_BoschERay::IsCcRegisterOffset(uint32_t offset) const
{
    return offset % 4 == 0 && offset >= 16 && offset <= 1023;
}

bool CCFlexRay_BoschERay::IsConfigRegisterOffset(uint32_t offset) const
{
    return offset % 4 == 0 && offset >= 32 && offset <= 255;
}

// The limit 199 is the last byte of the word at 196, so that word is locked too and 200 is the
// first one writable again. Offsets below SUCC1 remain writable from 32 upwards.
bool CCFlexRay_BoschERay::IsWritableConfigRegister(uint32_t offset) const
{
    // SUCC1 to GTUC11 stay locked while monitoring.
    return IsConfigRegisterOffset(offset) && !(offset >= SUCC1 && offset <= 199);
}

// Returns the word to write and does not write it itself. For SUCC1 the kept mask is 0x30F: a
// caller's 0x80A over a current 0x102 gives 0x800 | 0x102 = 0x902. Other registers pass through
// without a register access.
uint32_t CCFlexRay_BoschERay::MergeRegisterValue(uint32_t cc, uint32_t offset, uint32_t value)
{
    if (offset != SUCC1)
        return value;
    // The command and the key-slot bits belong to the controller, never to a caller's write.
    uint32_t current = 0;
    // If the read fails, the kept bits become zero instead of taking the caller's values, and the
    // failure is not reported from here.
    if (GetCcRegister(cc, SUCC1, &current) != 0)
        current = 0;
    constexpr uint32_t kept = Succ1Bits::Cmd | Succ1Bits::Txst | Succ1Bits::Txsy;
    return (value & ~kept) | (current & kept);
}

bool CCFlexRay_BoschERay::IsEray11(const CANdb::ActionImpl& description) const
{
    std::string version = description.GetVersion();
    // The cast to unsigned char is needed because std::toupper has undefined behaviour for
    // negative values, which a plain char can hold.
    for (char& c : version)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return version == "ERAY11";
}

// Decides whether a CHI text can be run on this controller. The check value is optional; when
// present it must lie in 0x1000 to 0x2000, both ends included. After that the first 16-bit or
// CHECKMVR command rejects the whole text, before anything has been executed.
bool CCFlexRay_BoschERay::IsCompatible(const Chi::ActionImpl& commands)
{
    if (commands.HasCtrlCheckValue()) {
        const uint32_t version = commands.GetCtrlCheckValue();
        if (version < 0x1000 || version > 0x2000) {
            tv::TraceError(Tracer, "[%s::IsCompatible] Invalid version detected 0x%.8X.", Name.c_str(), version);
            return false;
        }
    }
    for (uint32_t i = 0; i < commands.GetCommandCount(); ++i) {
        const uint32_t kind = commands.GetCommand(i).kind;
        switch (kind) {
        case Chi::WRITE16:
        case Chi::SET16:
        case Chi::WAIT_TILL_SET16:
        case Chi::CLEAR16:
        case Chi::WAIT_TILL_CLEARED16:
        case Chi::CHECKMVR:
        case Chi::UNSET16:
            tv::TraceError(Tracer, "[%s::IsCompatible] Invalid command detected.Command (%d) is not supported.",
                           Name.c_str(), int(kind));
            return false;
        default:
            break;
        }
    }
    return true;
}

// The inverse of Timer0Control, except that the run bit is not reported. The caller's word is read
// as well as written: its top ten bits survive, so it must be initialised before the call.
tvErrorValue CCFlexRay_BoschERay::GetCcTimerConfig(uint32_t cc, uint32_t* timerWord)
{
    uint32_t t0c = 0;
    if (const tvErrorValue error = GetCcRegister(cc, T0C, &t0c))
        return error;
    uint32_t word = *timerWord & TimerWord::Kept;
    word = tv::SetField(word, tv::GetField(t0c, T0cBits::T0ms), TimerWord::Repetitive);
    word = tv::SetField(word, tv::GetField(t0c, T0cBits::T0cc), TimerWord::CycleCode);
    *timerWord = tv::SetField(word, tv::GetField(t0c, T0cBits::T0mo), TimerWord::MacrotickOffset);
    return 0;
}

// Computes a position in the cycle, in macroticks from its start, out of the timing registers as
// they stand now. With slot length 50 and 60 static slots, static slot 3 (position 1) starts at 2
// * 50 = 100 and the static segment ends at 3000. Slots count from 1, and the slot argument
// matters only for positions 1 and 2.
tvErrorValue CCFlexRay_BoschERay::CalculateMacrotickOffset(uint32_t cc, uint32_t cyclePosition, uint32_t slot,
                                                           uint32_t* macrotick)
{
    uint32_t gtuc4 = 0, gtuc7 = 0, gtuc8 = 0, gtuc9 = 0;
    // The reads stop at the first failure, and its own error code is replaced by the general 107.
    if (GetCcRegister(cc, GTUC4, &gtuc4) || GetCcRegister(cc, GTUC7, &gtuc7) || GetCcRegister(cc, GTUC8, &gtuc8)
        || GetCcRegister(cc, GTUC9, &gtuc9))
        return tv::MakeError(kRequestFailed);
    const uint32_t nit = tv::GetField(gtuc4, kGtuc4Nit);
    const uint32_t ssl = tv::GetField(gtuc7, kGtuc7Ssl);
    const uint32_t nss = tv::GetField(gtuc7, kGtuc7Nss);
    const uint32_t msl = tv::GetField(gtuc8, kGtuc8Msl);
    const uint32_t nms = tv::GetField(gtuc8, kGtuc8Nms);
    const uint32_t apo = tv::GetField(gtuc9, kGtuc9Apo);
    const uint32_t mapo = tv::GetField(gtuc9, kGtuc9Mapo);
    // The dynamic segment starts where the later of the two action points leaves it.
    const uint32_t shift = apo > mapo ? apo - mapo : 0;
    const uint32_t staticSegment = ssl * nss;

    uint32_t result = 0;
    switch (cyclePosition) {
    case 1:
        if (slot < 1 || slot > nss)
            return tv::MakeErrorText(kInvalidParameter, "StaticSlotId doesn't match with the CC configuration.");
        result = (slot - 1) * ssl;
        break;
    case 2:
        if (slot < 1 || slot > nms)
            return tv::MakeErrorText(kInvalidParameter, "DynamicMiniSlotId doesn't match with the CC configuration.");
        // With a static segment of 3000, action points 6 and 2 and a minislot length of 5,
        // minislot 3 lies at 3000 + 4 + 2 * 5 = 3014. If no minislots are configured, the check
        // above rejects every slot.
        result = staticSegment + shift + (slot - 1) * msl;
        break;
    case 3:
    case 4:
        result = staticSegment;
        break;
    case 5:
    case 6:
        // The end of the dynamic segment: with the shift of 4 and 100 minislots of 5 macroticks
        // this is 3000 + 4 + 500 = 3504.
        result = staticSegment + shift + msl * nms;
        break;
    case 7:
    case 8:
        result = nit;
        break;
    default:
        return tv::MakeErrorText(kInvalidParameter, "Unknown cycle position.");
    }
    // The null check comes last, so a bad slot or an unknown position is reported in preference to
    // a null pointer.
    if (!macrotick)
        return tv::MakeError(kNullParameter);
    *macrotick = result;
    return 0;
}

// Checks the whole configuration before the first write, so an out-of-range parameter leaves the
// controller untouched. A write that fails later is not rolled back: registers earlier in
// kConfigurationRegisters keep their new values, and the manager keeps any limit already passed
// on.
tvErrorValue CCFlexRay_BoschERay::SetCcConfiguration(uint32_t cc, const tvFRCcConfiguration& configuration)
{
    tv::TraceDebug(Tracer, "[%s::SetCcConfiguration] Entered function.", Name.c_str());
    const ConfigurationCheck check = CheckConfiguration(configuration);
    if (!check.ok) {
        // The label is printed with an explicit length, so the format does not depend on a
        // terminating zero.
        tv::TraceDebug(Tracer, "[%s::SetCcConfiguration] Invalid parameter: %.*s.", Name.c_str(),
                       int(check.label.size()), check.label.data());
        return tv::MakeErrorText(kInvalidSetting, "Invalid communication controller setting. Parameter "
                                                      + std::string(check.name) + " is out of range ["
                                                      + std::to_string(check.min) + "..." + std::to_string(check.max)
                                                      + "].");
    }
    // May be null for an index without a manager; the registers are then written all the same and
    // only the limit updates are skipped.
    tvb::MessageBufferManager* manager = GetMessageBufferManager(cc);
    for (const uint32_t reg : kConfigurationRegisters) {
        const uint32_t value = EncodeConfigurationRegister(configuration, reg);
        if (const tvErrorValue error = SetCcRegister(cc, reg, value))
            return error;
        // Buffers laid out from now on are checked against the new static segment.
        if (manager && reg == MHDC)
            manager->SetStaticPayloadLength(GetStaticPayloadLength(value));
        else if (manager && reg == GTUC7)
            manager->SetNumberOfStaticSlots(GetNumberOfStaticSlots(value));
    }
    return 0;
}

tvErrorValue CCFlexRay_BoschERay::GetCcConfiguration(uint32_t cc, tvFRCcConfiguration* configuration)
{
    // Fields that no register supplies stay zero. Since the structure is filled register by
    // register, an error return leaves it partly decoded and it must not be used.
    std::memset(configuration, 0, sizeof *configuration);
    for (const uint32_t reg : kConfigurationRegisters) {
        uint32_t value = 0;
        if (const tvErrorValue error = GetCcRegister(cc, reg, &value)) {
            if (reg != SUCC2)
                tv::TraceDebug(Tracer, "[%s::GetCcConfiguration] SYS error.", Name.c_str());
            return error;
        }
        DecodeConfigurationRegister(*configuration, reg, value);
    }
    return 0;
}

// The second key slot depends on how many sync frames the manager holds at this moment, so a sync
// buffer added later needs the layout written again. Without a manager the count is taken as 0 and
// SPLM stays clear.
tvErrorValue CCFlexRay_BoschERay::WriteMsgBufLayout(uint32_t cc, uint32_t fifoCount, uint32_t staticCount,
                                                    uint32_t dynamicCount)
{
    const tvb::MessageBufferManager* manager = GetMessageBufferManager(cc);
    const uint32_t mrc =
        MessageRamConfiguration(fifoCount, staticCount, dynamicCount, manager ? manager->CountSyncFrames() : 0);
    if (const tvErrorValue error = SetCcRegister(cc, MRC, mrc)) {
        Log("WriteMsgBufLayout", MrcWriteFailureText);
        return error;
    }
    return 0;
}

// Clears both key-slot bits through a read-modify-write so that the rest of SUCC1 survives.
// WriteMsgBufRegisters sets them again when a key-slot buffer is configured.
tvErrorValue CCFlexRay_BoschERay::ResetMsgBufSyncStartup(uint32_t cc)
{
    uint32_t succ1 = 0;
    if (const tvErrorValue error = GetCcRegister(cc, SUCC1, &succ1)) {
        Log("ResetMsgBufSyncStartup", "Couldn't read SUCC1 (KeySlotUsedForSync/KeySlotUsedForStartup)");
        return error;
    }
    succ1 &= ~(Succ1Bits::Txst | Succ1Bits::Txsy);
    if (const tvErrorValue error = SetCcRegister(cc, SUCC1, succ1)) {
        Log("ResetMsgBufSyncStartup", "Couldn't set SUCC1 (KeySlotUsedForSync/KeySlotUsedForStartup)");
        return error;
    }
    return 0;
}

// Rebuilds the message buffers by replaying the text's 32-bit register writes, without reading a
// controller register here. The layout must be known first, because it decides which header
// transfers count in step 4. Results of AddMessageBuffer are not evaluated, and the method returns
// 0 in every case.
tvErrorValue CCFlexRay_BoschERay::ExtractMsgCfg(uint32_t cc, const Chi::ActionImpl& commands)
{
    // The last write wins, as it would on the controller. When the text never writes the register,
    // the value is left alone, so the callers' initial zeros act as defaults.
    const auto lastWrite = [&commands](uint32_t reg, uint32_t& value) {
        uint32_t index = 0;
        if (!commands.FindLastWrite(reg, index))
            return false;
        value = commands.GetCommand(index).value;
        return true;
    };

    // 1. The layout the text gives the message RAM.
    bool fifoPresent = true;
    uint32_t staticCount = 0, dynamicCount = 0;
    bool splm = false;
    if (uint32_t mrc = 0; lastWrite(MRC, mrc)) {
        const uint32_t fdb = tv::GetField(mrc, MrcBits::Fdb);
        const uint32_t ffb = tv::GetField(mrc, MrcBits::Ffb);
        const uint32_t lcb = tv::GetField(mrc, MrcBits::Lcb);
        splm = mrc & MrcBits::Splm;
        // No buffers at all: both counts stay 0, and neither the FIFO step nor the header step
        // adds anything.
        if (lcb >= kBuffers) {
            fifoPresent = false;
        } else {
            fifoPresent = ffb <= lcb;
            // The end is the index behind the last non-FIFO buffer. FDB 8, FFB 12 and LCB 15 give
            // end 12, then 4 dynamic and 8 static buffers, with the FIFO in 12 to 15. With FFB 128
            // there is no FIFO, so end is 16 and both counts are 8. With FDB 0 all of them count
            // as dynamic.
            uint32_t end = fifoPresent ? ffb : lcb + 1;
            // A dynamic segment starting behind the last buffer holds none; counting it would
            // run below zero and let transfers to any buffer through.
            if (fdb < end) {
                dynamicCount = end - fdb;
                end = fdb;
            }
            if (fdb != 0)
                staticCount = end;
        }
    } else {
        // Without an MRC write both counts stay 0 while the FIFO stays present, so the FIFO is the
        // one buffer the text yields.
        tv::TraceInfo(Tracer,
                      "[%s::ExtractMsgCfg] Message RAM configuration register was not found. Using default value (%d)",
                      Name.c_str(), int(kBuffers));
    }

    // 2. The FIFO with its rejection filter.
    uint32_t frf = 0, frfm = 0;
    lastWrite(FRF, frf);
    lastWrite(FRFM, frfm);
    if (fifoPresent) {
        tvMsgBufCfg fifo = FifoRegistersToMsgBufCfg(frf, frfm);
        // The two filter registers are the only source used here and the length is not taken from
        // a header, so the FIFO gets the largest payload length.
        tvb::SetMsgBufField(fifo, tvb::MsgBufFifo::PayloadLengthConfigured, tvb::kMaxPayloadWords);
        uint32_t id = 0;
        AddMessageBuffer(cc, fifo, id);
    }

    // 3. The key slot's sync and startup bits.
    uint32_t succ1 = 0;
    lastWrite(SUCC1, succ1);
    const uint32_t startup = tv::GetField(succ1, Succ1Bits::Txst);
    const uint32_t sync = tv::GetField(succ1, Succ1Bits::Txsy);

    // 4. Every header the text transfers through the input buffer.
    uint32_t h1 = 0, h2 = 0, frozen1 = 0, frozen2 = 0;
    bool armed = false;
    // Imitates the input buffer's handshake: WRHS1 and WRHS2 collect a header, IBCM selects what
    // to transfer, and IBCR names the target buffer and starts the transfer. Writing the two
    // headers, then IBCM = 1 and IBCR = 3, configures buffer 3. The collected words persist
    // between transfers, so a text may rewrite just one of them for the next buffer.
    for (uint32_t i = 0; i < commands.GetCommandCount(); ++i) {
        const Chi::Command& command = commands.GetCommand(i);
        if (command.kind != Chi::WRITE32)
            continue;
        switch (command.address) {
        case WRHS1:
            h1 = command.value;
            break;
        case WRHS2:
            h2 = command.value;
            break;
        case IBCM:
            // Without the header bit the transfer carries no header, and the IBCR that follows
            // adds no buffer. The header words are frozen here, so WRHS writes between IBCM and
            // IBCR don't affect this transfer.
            armed = command.value & kIbcmLhsh;
            frozen1 = h1;
            frozen2 = h2;
            break;
        case IBCR: {
            const uint32_t buffer = command.value & kIbcrIbrh;
            // Buffers from the sum upwards belong to the FIFO, which step 2 has already added, or
            // lie outside the layout.
            if (armed && buffer < staticCount + dynamicCount) {
                tvMsgBufCfg cfg = HeaderToMsgBufCfg(frozen1, frozen2);
                const bool keySlot = buffer == 0 || (buffer == 1 && splm);
                if (tvb::IsMsgBufTx(cfg)) {
                    if (keySlot) {
                        tvb::SetMsgBufField(cfg, tvb::MsgBufTx::StartupFrameIndicator, startup);
                        tvb::SetMsgBufField(cfg, tvb::MsgBufTx::SyncFrameIndicator, sync);
                    }
                    // The text states one length for the buffer, so the configured length also
                    // serves as its maximum.
                    tvb::SetMsgBufField(cfg, tvb::MsgBufTx::PayloadLengthMax, tvb::GetMsgBufPayloadLength(cfg));
                } else {
                    tvb::SetMsgBufField(cfg, tvb::MsgBufRx::PayloadLengthMax, tvb::GetMsgBufPayloadLength(cfg));
                }
                uint32_t id = 0;
                AddMessageBuffer(cc, cfg, id);
            }
            // Each transfer needs an IBCM of its own; a second IBCR straight after the first is
            // ignored.
            armed = false;
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// The stored item, not the header read back, decides which kind of record is built. On an error
// return the output already holds partial data.
tvErrorValue CCFlexRay_BoschERay::ReadBackMsgBuf(uint32_t cc, const tvb::MessageBufferManagerItem& item, uint32_t word1,
                                                 uint32_t word2, const uint8_t (&acknowledge)[3], tvMsgBufCfg& out)
{
    out = HeaderToMsgBufCfg(word1, word2);
    // The maximum length is taken from the stored item, because the header's length is the
    // configured one, which may be smaller.
    if (tvb::IsMsgBufRxOrTx(out))
        tvb::SetMsgBufField(out, tvb::MsgBufTx::PayloadLengthMax, tvb::GetMsgBufPayloadLengthMax(item.Config));
    if (tvb::IsMsgBufFifo(item.Config)) {
        uint32_t frf = 0, frfm = 0;
        if (const tvErrorValue error = ReadBackRegister(cc, FRF, "Couldn't read FRF", frf))
            return error;
        if (const tvErrorValue error = ReadBackRegister(cc, FRFM, "Couldn't read FRFM", frfm))
            return error;
        // Replaces the record decoded from the header altogether; only the payload length is then
        // taken from the second header word.
        out = FifoRegistersToMsgBufCfg(frf, frfm);
        tvb::SetMsgBufField(out, tvb::MsgBufFifo::PayloadLengthConfigured, tv::GetField(word2, Header2::Plc));
    } else if (tvb::IsMsgBufTx(item.Config)) {
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeEnable, acknowledge[0] & 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeShowNullFrames, acknowledge[1] & 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeShowPayload, acknowledge[2] & 1);
        return ReadKeySlotIndicators(cc, item.Index, out);
    }
    return 0;
}

// Belongs before the header transfer, and its error should stop that transfer. A failed write is
// not undone: if FRFM fails, FRF already holds the new filter.
tvErrorValue CCFlexRay_BoschERay::WriteMsgBufRegisters(uint32_t cc, const tvb::MessageBufferManagerItem& item)
{
    const tvMsgBufCfg& cfg = item.Config;
    if (tvb::IsMsgBufTx(cfg)) {
        const uint32_t sync = tvb::GetMsgBufField(cfg, tvb::MsgBufTx::SyncFrameIndicator);
        const uint32_t startup = tvb::GetMsgBufField(cfg, tvb::MsgBufTx::StartupFrameIndicator);
        // Buffer 0 is the key slot; buffer 1 is the second one when it is a sync or startup frame.
        if (item.Index == 0 || (item.Index == 1 && (sync || startup))) {
            uint32_t succ1 = 0;
            if (const tvErrorValue error = GetCcRegister(cc, SUCC1, &succ1)) {
                Log("SetCcMessageBuffer", "Couldn't read SUCC1 (KeySlotUsedForSync/KeySlotUsedForStartup)");
                return error;
            }
            succ1 = tv::SetField(succ1, startup, Succ1Bits::Txst);
            succ1 = tv::SetField(succ1, sync, Succ1Bits::Txsy);
            // SUCC1 is locked while monitoring, so the new bits are dropped without an error. The
            // read above still takes place, and its failure is still reported.
            if (!IsMonitoringStarted(cc)) {
                if (const tvErrorValue error = SetCcRegister(cc, SUCC1, succ1)) {
                    Log("SetCcMessageBuffer", "Couldn't write SUCC1 (KeySlotUsedForSync/KeySlotUsedForStartup)");
                    return error;
                }
            }
        }
    } else if (tvb::IsMsgBufFifo(cfg) && !IsMonitoringStarted(cc)) {
        uint32_t frf = 0, frfm = 0;
        MsgBufCfgToFifoRegisters(cfg, frf, frfm);
        if (const tvErrorValue error = SetCcRegister(cc, FRF, frf)) {
            Log("SetCcMessageBuffer", "Couldn't set FRF.");
            return error;
        }
        if (const tvErrorValue error = SetCcRegister(cc, FRFM, frfm)) {
            Log("SetCcMessageBuffer", "Couldn't set FRFM.");
            return error;
        }
    }
    return 0;
}

// The list belongs to the manager of controller 0, which must exist because the pointer is used
// unchecked. GetMaxId is itself a valid id, and for a larger one the caller's item stays
// unchanged.
tvErrorValue CCFlexRay_BoschERay::GetSelfSyncItem(uint32_t bufferId, tvb::MessageBufferManagerItem& slot)
{
    const tvb::SelfSyncBufferList& list = GetMessageBufferManager(0)->GetSelfSyncBufferList();
    if (bufferId > list.GetMaxId()) {
        constexpr const char* text = "Couldn't get message buffer. Buffer id is not valid.";
        Log("GetCcMessageBufferSelfSync", text);
        return tv::MakeErrorText(102, text);
    }
    slot = list.Get(bufferId);
    return 0;
}

tvErrorValue CCFlexRay_BoschERay::ReadBackRegister(uint32_t cc, uint32_t offset, const char* failure, uint32_t& value)
{
    const tvErrorValue error = GetCcRegister(cc, offset, &value);
    if (error)
        Log("GetCcMessageBuffer", failure);
    return error;
}

// Buffers above 1 can't be key slots and return before any register is read. For buffer 0 the MRC
// is read as well, although its result matters only for buffer 1, so a failed MRC read fails both.
tvErrorValue CCFlexRay_BoschERay::ReadKeySlotIndicators(uint32_t cc, uint32_t index, tvMsgBufCfg& out)
{
    if (index > 1)
        return 0;
    uint32_t succ1 = 0, mrc = 0;
    if (const tvErrorValue error =
            ReadBackRegister(cc, SUCC1, "Couldn't read SUCC1 (KeySlotUsedForSync/KeySlotUsedForStartup)", succ1))
        return error;
    if (const tvErrorValue error = ReadBackRegister(
            cc, MRC, "Couldn't read MRC (Buffer1 also used as KeySlotUsedForSync/KeySlotUsedForStartup)", mrc))
        return error;
    // Both key slots share the one pair of bits in SUCC1, so with SPLM set buffers 0 and 1 report
    // the same indicators. Without it, buffer 1 keeps what its header gave.
    if (index == 0 || (mrc & MrcBits::Splm) != 0) {
        tvb::SetMsgBufField(out, tvb::MsgBufTx::StartupFrameIndicator, tv::GetField(succ1, Succ1Bits::Txst));
        tvb::SetMsgBufField(out, tvb::MsgBufTx::SyncFrameIndicator, tv::GetField(succ1, Succ1Bits::Txsy));
    }
    return 0;
}

} // namespace BoschERay
