/*
 * Reads, builds and prints message buffer records, whose type decides what the remaining bits
 * mean. The queries look at the type first and only then extract a field, giving 0 for a type
 * without that field, so callers can pass records of whatever type. The factories start from an
 * all-zero record and set its type. Header CRC and cycle set are pure calculations, and nothing
 * here keeps state between calls.
 */
#include "cardapi/controllers/MsgBufCfg.h"

#include <bit>

namespace tvb {
namespace {

// An unknown type gets a placeholder text instead of a null pointer, so the result can always be
// appended to a string.
const char* typeName(uint32_t type)
{
    switch (type) {
    case tvMsgBufNone:
        return "tvMsgBufNone";
    case tvMsgBufRx:
        return "tvMsgBufRx";
    case tvMsgBufTx:
        return "tvMsgBufTx";
    case tvMsgBufFifo:
        return "tvMsgBufFifo";
    default:
        return "!!! Undefined !!!";
    }
}

const char* channelName(uint32_t channel)
{
    switch (channel) {
    case tvChannelNone:
        return "tvChannelNone";
    case tvChannelA:
        return "tvChannelA";
    case tvChannelB:
        return "tvChannelB";
    case tvChannelBoth:
        return "tvChannelBoth";
    default:
        return "!!! Undefined !!!";
    }
}

// The label has to bring its own " = ", since only the decimal value and the line end are added
// here.
void appendLine(std::string& text, const char* label, uint32_t value)
{
    text += label;
    text += std::to_string(value);
    text += '\n';
}

// Value initialisation clears the whole record, reserved words included, so a factory only has to
// set what differs from zero.
tvMsgBufCfg typed(uint32_t type)
{
    tvMsgBufCfg cfg{};
    cfg.Type = type;
    return cfg;
}

} // namespace

bool IsMsgBufRxOrTx(const tvMsgBufCfg& cfg)
{
    return cfg.Type == tvMsgBufRx || cfg.Type == tvMsgBufTx;
}

// The type test comes first because the sync bit's position is defined for transmit records only;
// in another type those bits belong to a different layout.
bool IsMsgBufSyncTx(const tvMsgBufCfg& cfg)
{
    return cfg.Type == tvMsgBufTx && GetMsgBufField(cfg, MsgBufTx::SyncFrameIndicator) != 0;
}

// A record of type none or of an unknown type yields 0, which MessageBufferManager::IsStatic
// counts as static because 0 is never above the slot count. Check the type first where that
// matters.
uint32_t GetMsgBufFrameId(const tvMsgBufCfg& cfg)
{
    // Rx.FrameId, Tx.FrameId and Fifo.FrameIdFilter share bits 0-10.
    return IsMsgBufRxOrTx(cfg) || IsMsgBufFifo(cfg) ? GetMsgBufField(cfg, MsgBufRx::FrameId) : 0;
}

// Transmit records are read through the Rx descriptor too, so the configured length has to keep
// the same position in both layouts.
uint32_t GetMsgBufPayloadLength(const tvMsgBufCfg& cfg)
{
    if (IsMsgBufRxOrTx(cfg))
        return GetMsgBufField(cfg, MsgBufRx::PayloadLengthConfigured);
    if (IsMsgBufFifo(cfg))
        return GetMsgBufField(cfg, MsgBufFifo::PayloadLengthConfigured);
    return 0;
}

uint32_t GetMsgBufPayloadLengthMax(const tvMsgBufCfg& cfg)
{
    if (IsMsgBufRxOrTx(cfg))
        return GetMsgBufField(cfg, MsgBufRx::PayloadLengthMax);
    // A FIFO record has no separate maximum, so its configured length serves as both.
    if (IsMsgBufFifo(cfg))
        return GetMsgBufField(cfg, MsgBufFifo::PayloadLengthConfigured);
    return 0;
}

uint32_t GetMsgBufChannelCode(const tvMsgBufCfg& cfg)
{
    // Rejecting larger values first keeps the unsigned subtraction below from wrapping. For a FIFO
    // the result is the complement of the filter: tvChannelBoth becomes 0, so neither channel is
    // kept out.
    if (cfg.ChannelFilter > tvChannelBoth)
        return 0;
    // The FIFO's rejection filter names the channels whose frames are kept out.
    return IsMsgBufFifo(cfg) ? tvChannelBoth - cfg.ChannelFilter : cfg.ChannelFilter;
}

// Computes the 11-bit FlexRay header CRC over 20 bits, most significant first: sync, startup, 11
// bits of frame id, 7 bits of payload length in words. Inputs are masked to their widths, so
// excess bits are dropped silently. From the start value 0x1A, a first bit of 0 gives 0x34, and a
// first bit of 1 gives 0x34 ^ 0x385 = 0x3B1.
uint32_t CalcHeaderCrc(uint32_t sync, uint32_t startup, uint32_t frameId, uint32_t payloadWords)
{
    const uint32_t bits = ((sync & 1) << 19) | ((startup & 1) << 18) | ((frameId & 0x7FF) << 7) | (payloadWords & 0x7F);
    uint32_t crc = 0x1A;
    for (int bit = 19; bit >= 0; --bit) {
        const uint32_t feedback = ((bits >> bit) & 1) ^ ((crc >> 10) & 1);
        crc <<= 1;
        if (feedback)
            crc ^= 0x385;
        // The shift can push a bit out to position 11; clearing it keeps the register, and so the
        // result, 11 bits wide.
        crc &= 0x7FF;
    }
    return crc;
}

// Lists in ascending order the cycles from 0 to 63 that the filter selects. Code 6 (binary 110)
// has repetition 4 and base 2, giving 2, 6, 10 up to 62. Code 0 is handled apart because
// std::bit_floor(0) is 0, which would divide by zero in the reserve and never advance the loop.
std::vector<uint32_t> GetCycleSet(const tvMsgBufCfg& cfg)
{
    const uint32_t code = cfg.CycleCounterFilter & kCycleCodeMask;
    // The highest set bit gives the repetition, the bits below it the base cycle.
    const uint32_t repetition = code == 0 ? 1 : std::bit_floor(code);
    // The repetition is a power of two, so subtracting 1 gives a mask of exactly the bits below
    // it.
    const uint32_t base = code & (repetition - 1);
    std::vector<uint32_t> cycles;
    cycles.reserve(64 / repetition);
    for (uint32_t cycle = base; cycle < 64; cycle += repetition)
        cycles.push_back(cycle);
    return cycles;
}

tvMsgBufCfg MakeEmptyMsgBufCfg()
{
    return typed(tvMsgBufNone);
}
tvMsgBufCfg MakeRxMsgBufCfg()
{
    return typed(tvMsgBufRx);
}
tvMsgBufCfg MakeTxMsgBufCfg()
{
    return typed(tvMsgBufTx);
}

tvMsgBufCfg MakeFifoMsgBufCfg(bool rejectNullFrames)
{
    tvMsgBufCfg cfg = typed(tvMsgBufFifo);
    cfg.ChannelFilter = tvChannelBoth;
    SetMsgBufField(cfg, MsgBufFifo::RejectNullFrames, rejectNullFrames ? 1 : 0);
    return cfg;
}

// The common fields come first, then those of the record's own type; type none and unknown types
// end after the common part. The text opens with a line break so that it starts on a fresh line
// when appended to a message.
std::string MsgBufCfgToText(const tvMsgBufCfg& cfg)
{
    std::string text = "\ntvMsgBufCfg.Type = ";
    text += typeName(cfg.Type);
    text += "\ntvMsgBufCfg.ChannelFilter = ";
    text += channelName(cfg.ChannelFilter);
    text += '\n';
    appendLine(text, "tvMsgBufCfg.CycleCounterFilter = ", cfg.CycleCounterFilter & kCycleCodeMask);
    appendLine(text, "tvMsgBufCfg.Reserved[0] = ", cfg.Reserved[0]);
    appendLine(text, "tvMsgBufCfg.Reserved[1] = ", cfg.Reserved[1]);

    const auto field = [&cfg](RecordField f) { return GetMsgBufField(cfg, f); };
    switch (cfg.Type) {
    case tvMsgBufRx:
        appendLine(text, "tvMsgBufCfg.Rx.FrameId = ", field(MsgBufRx::FrameId));
        appendLine(text, "tvMsgBufCfg.Rx.PayloadLengthConfigured = ", field(MsgBufRx::PayloadLengthConfigured));
        appendLine(text, "tvMsgBufCfg.Rx.PayloadLengthMax = ", field(MsgBufRx::PayloadLengthMax));
        appendLine(text, "tvMsgBufCfg.Rx.RxAcknowledgeEnable = ", field(MsgBufRx::RxAcknowledgeEnable));
        appendLine(text, "tvMsgBufCfg.Rx.Reserved = ", field(MsgBufRx::Reserved));
        break;
    case tvMsgBufTx:
        appendLine(text, "tvMsgBufCfg.Tx.FrameId = ", field(MsgBufTx::FrameId));
        appendLine(text, "tvMsgBufCfg.Tx.PayloadLength = ", field(MsgBufTx::PayloadLength));
        appendLine(text, "tvMsgBufCfg.Tx.PayloadLengthMax = ", field(MsgBufTx::PayloadLengthMax));
        appendLine(text, "tvMsgBufCfg.Tx.PayloadPreambleIndicator = ", field(MsgBufTx::PayloadPreambleIndicator));
        appendLine(text, "tvMsgBufCfg.Tx.StartupFrameIndicator = ", field(MsgBufTx::StartupFrameIndicator));
        appendLine(text, "tvMsgBufCfg.Tx.SyncFrameIndicator = ", field(MsgBufTx::SyncFrameIndicator));
        appendLine(text, "tvMsgBufCfg.Tx.TxAcknowledgeEnable = ", field(MsgBufTx::TxAcknowledgeEnable));
        text += "tvMsgBufCfg.Tx.TransmissionMode = ";
        // Every value other than single shot is printed as continuous.
        text += field(MsgBufTx::TransmissionMode) != tvMsgBufTxSingleShot ? "tvMsgBufTxContinous\n"
                                                                          : "tvMsgBufTxSingleShot\n";
        appendLine(text, "tvMsgBufCfg.Tx.TxAcknowledgeShowNullFrames = ", field(MsgBufTx::TxAcknowledgeShowNullFrames));
        appendLine(text, "tvMsgBufCfg.Tx.TxAcknowledgeShowPayload = ", field(MsgBufTx::TxAcknowledgeShowPayload));
        appendLine(text, "tvMsgBufCfg.Tx.Reserved = ", field(MsgBufTx::Reserved));
        break;
    case tvMsgBufFifo:
        appendLine(text, "tvMsgBufCfg.Fifo.FrameIdFilter = ", field(MsgBufFifo::FrameIdFilter));
        appendLine(text, "tvMsgBufCfg.Fifo.PayloadLengthConfigured  = ", field(MsgBufFifo::PayloadLengthConfigured));
        appendLine(text, "tvMsgBufCfg.Fifo.RejectionMask = ", field(MsgBufFifo::RejectionMask));
        appendLine(text, "tvMsgBufCfg.Fifo.RejectInStaticSegment = ", field(MsgBufFifo::RejectInStaticSegment));
        appendLine(text, "tvMsgBufCfg.Fifo.RejectNullFrames = ", field(MsgBufFifo::RejectNullFrames));
        appendLine(text, "tvMsgBufCfg.Fifo.Reserved = ", field(MsgBufFifo::Reserved));
        break;
    default:
        break;
    }
    return text;
}

} // namespace tvb
