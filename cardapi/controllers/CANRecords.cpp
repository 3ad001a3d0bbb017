/*
 * Translates CAN message buffer records into the register words of a D_CAN message object and
 * back. MakeMessageObjectImage builds the words that configure an object, MakeTransmitImage the
 * smaller set that sends from an object already configured, and ReadBackMessageObject refreshes a
 * stored record from register values. The remaining functions check bit timing and transmit FIFO
 * settings and form the FIFO's arbitration and data words. Everything here only computes values;
 * moving them to or from the controller is left to the caller.
 */
#include "cardapi/controllers/CANRecords.h"

#include <algorithm>
#include <cstring>

namespace tvb {
namespace {

using namespace DCanIf;

// The record's 8 data bytes as DATA A (bytes 0-3) and DATA B (bytes 4-7).
void dataWords(const tvCANMsgBufCfg& cfg, uint32_t offset, uint32_t& dataA, uint32_t& dataB)
{
    dataA = GetRecordWord(cfg, offset);
    dataB = GetRecordWord(cfg, offset + 4);
}

void setDataWords(tvCANMsgBufCfg& cfg, uint32_t offset, uint32_t dataA, uint32_t dataB)
{
    SetRecordWord(cfg, offset, dataA);
    SetRecordWord(cfg, offset + 4, dataB);
}

uint32_t flag(bool set, uint32_t bit)
{
    return set ? bit : 0;
}

// Id from ARB, or a mask from MSK, as the arbitration's Xtd bit says.
uint32_t unplaceId(uint32_t word, bool extended)
{
    // A standard id occupies bits 18 to 28: 0x048C0000 gives 0x123. The masks also cut off the
    // flag bits above the id.
    return extended ? word & 0x1FFFFFFF : (word >> 18) & 0x7FF;
}

} // namespace

bool CheckBitTiming(const tvCANCcConfiguration& cfg, std::string& text)
{
    // The limits are the widths of the register fields: 10, 2, 4 and 3 bits. The chain stops at
    // the first value out of range, so the text gets one message only.
    if (cfg.BaudRatePrescaler >= 1024)
        text += "The set baud rate prescaler is invalid. Valid values range from [0 to 1023] [0x0 to 0x3FF].";
    else if (cfg.SyncJumpWidth >= 4)
        text += "The set (re)synchronization jump width is invalid. Valid values range from [0 to 3].";
    else if (cfg.TimeSegment1 > 15)
        text += "The set time segment 1 is invalid. Valid values range from [0 to 15] [0x0 to 0xF].";
    else if (cfg.TimeSegment2 >= 8)
        text += "The set time segment 2 is invalid. Valid values range from [0 to 7].";
    else
        return true;
    return false;
}

bool CheckTxFifoConfiguration(const tvCANTxFifoConfiguration& cfg, std::string& text)
{
    // Number 0 passes here, unlike in CheckBufferNumber, where numbers start at 1.
    if (cfg.BufferNumber > 128)
        text += "The message buffer number is invalid. Valid values range from [0 to 128] [0x0 to 0x80].";
    else if (cfg.TimerInterval < 200 || cfg.TimerInterval > 1048575)
        text += "The timer interval is invalid. Valid values range from [200 to 1048575] [0xC8 to 0xFFFFF].";
    else
        return true;
    return false;
}

std::optional<CANMessageObjectImage> MakeMessageObjectImage(uint32_t bufferNumber, const tvCANMsgBufCfg& cfg)
{
    CANMessageObjectImage image;
    image.Cmd = CmdWrRd | (bufferNumber & CmdNumber);
    // The command bits choose which parts of the object are transferred; a part left out keeps
    // what the message RAM holds. That is why the data bits are added separately, only when a
    // record brings data.
    const uint32_t configure = CmdMask | CmdArb | CmdControl | CmdClrIntPnd;
    const auto get = [&cfg](RecordField f) { return GetCANField(cfg, f); };

    switch (cfg.Type) {
    case tvCANMsgBufNone:
        image.Cmd |= CmdArb; // MsgVal cleared: the object no longer takes part
        break;
    case tvCANMsgBufGeneric: {
        using namespace CANGeneric;
        const bool extended = get(Extended);
        const bool writeData = get(WriteData);
        const bool request = get(TransmitRequest);
        image.Cmd |= configure | flag(writeData, CmdDataA | CmdDataB) | flag(request, CmdTxRqstNewDat);
        // Comparing the Xtd bit as well keeps standard and extended frames apart. The mask has to
        // be placed like the id, by the same extended flag, so that their bits line up.
        image.Msk = MskMXtd | flag(get(MaskDirection), MskMDir) | PlaceCANId(get(MaskId), extended);
        image.Arb = ArbMsgVal | flag(extended, ArbXtd) | flag(get(Direction), ArbDir) | PlaceCANId(get(Id), extended);
        // McEoB marks a single object that is not chained to a following one. A transmit request
        // is set here and in the command word.
        image.Mctl = get(Dlc) | McEoB | McRxIE | flag(get(UseMask), McUMask) | flag(get(RemoteEnable), McRmtEn)
                   | flag(get(TxInterruptEnable), McTxIE) | flag(request, McTxRqst) | flag(writeData, McNewDat);
        if (writeData)
            dataWords(cfg, DataOffset, image.DataA, image.DataB);
        break;
    }
    case tvCANMsgBufRxAll: {
        const uint32_t idFilter = get(CANRxAll::IdFilter);
        const uint32_t direction = get(CANRxAll::DirectionFilter);
        image.Cmd |= configure;
        // No id bits are set in the mask, so every id matches. An idFilter of 1 admits standard
        // ids, 2 extended ids and other values both. A direction of 1 or 2 compares the direction
        // bit against 0 or 1, 0 leaves the object invalid, and other values ignore the direction.
        image.Msk = flag(direction == 1 || direction == 2, MskMDir) | flag(idFilter == 1 || idFilter == 2, MskMXtd);
        image.Arb = flag(direction != 0, ArbMsgVal) | flag(direction == 2, ArbDir) | flag(idFilter == 2, ArbXtd);
        // The 8 is the data length code. Without McUMask the mask would be ignored and the object
        // would match id 0 alone.
        image.Mctl = 8 | McEoB | McUMask | McRxIE;
        break;
    }
    case tvCANMsgBufRx: {
        using namespace CANRx;
        const bool extended = get(Extended);
        image.Cmd |= configure;
        image.Msk = MskMXtd | MskMDir | PlaceCANId(get(MaskId), extended);
        image.Arb = ArbMsgVal | flag(extended, ArbXtd) | PlaceCANId(get(Id), extended);
        image.Mctl = McEoB | McRxIE | flag(get(UseMask), McUMask);
        break;
    }
    case tvCANMsgBufTx: {
        using namespace CANTx;
        const bool extended = get(Extended);
        const bool writeData = get(WriteData);
        // Msk is not set for this type but still transferred, so a mask from an earlier record of
        // this buffer does not survive.
        image.Cmd |= configure | flag(writeData, CmdDataA | CmdDataB);
        image.Arb = ArbMsgVal | ArbDir | flag(extended, ArbXtd) | PlaceCANId(get(Id), extended);
        image.Mctl = get(Dlc) | McEoB | McRxIE | flag(get(TxInterruptEnable), McTxIE)
                   | flag(get(TransmitRequest), McTxRqst) | flag(writeData, McNewDat);
        if (writeData)
            dataWords(cfg, DataOffset, image.DataA, image.DataB);
        break;
    }
    case tvCANMsgBufRemoteRequest: {
        using namespace CANRemoteRequest;
        const bool extended = get(Extended);
        image.Cmd |=
            CmdArb | CmdControl | CmdClrIntPnd | CmdDataA | CmdDataB | flag(get(TransmitRequest), CmdTxRqstNewDat);
        // ArbDir stays clear on purpose: a transmit request on a receive object makes the
        // controller send a remote frame. The mask is not transferred, which does no harm as
        // McUMask is clear too.
        image.Arb = ArbMsgVal | flag(extended, ArbXtd) | PlaceCANId(get(Id), extended);
        image.Mctl = get(Dlc) | McEoB | McRxIE | flag(get(TxInterruptEnable), McTxIE);
        break;
    }
    case tvCANMsgBufTxRemoteAnswer: {
        using namespace CANTxRemoteAnswer;
        const bool extended = get(Extended);
        const bool writeData = get(WriteData);
        const bool request = get(TransmitRequest);
        image.Cmd |= configure | flag(writeData, CmdDataA | CmdDataB) | flag(request, CmdTxRqstNewDat);
        // All id bits, the Xtd bit and the direction are compared, so only a request for exactly
        // this id matches.
        image.Msk = MskMXtd | MskMDir | MskId;
        image.Arb = ArbMsgVal | ArbDir | flag(extended, ArbXtd) | PlaceCANId(get(Id), extended);
        image.Mctl = get(Dlc) | McEoB | McRxIE | McUMask | flag(get(RemoteEnable), McRmtEn)
                   | flag(get(TxInterruptEnable), McTxIE) | flag(request, McTxRqst) | flag(writeData, McNewDat);
        if (writeData)
            dataWords(cfg, DataOffset, image.DataA, image.DataB);
        break;
    }
    default:
        // No image for an unknown type, so the caller has nothing to write.
        return std::nullopt;
    }
    return image;
}

tvCANMsgBufCfg ReadBackMessageObject(const tvCANMsgBufCfg& stored, uint32_t msk, uint32_t arb, uint32_t mctl,
                                     uint32_t dataA, uint32_t dataB)
{
    // Starts from the stored record because the registers do not show everything; fields not set
    // below keep their stored values.
    tvCANMsgBufCfg cfg = stored;
    // The width comes from the arbitration word and not from the stored flag, and it applies to id
    // and mask alike.
    const bool extended = arb & ArbXtd;
    const uint32_t dlc = mctl & McDlc;
    switch (stored.Type) {
    case tvCANMsgBufGeneric: {
        using namespace CANGeneric;
        SetCANField(cfg, Id, unplaceId(arb, extended));
        SetCANField(cfg, MaskId, unplaceId(msk, extended));
        SetCANField(cfg, Extended, extended);
        SetCANField(cfg, Dlc, dlc);
        SetCANField(cfg, Direction, (arb & ArbDir) != 0);
        SetCANField(cfg, MaskDirection, (msk & MskMDir) != 0);
        SetCANField(cfg, UseMask, (mctl & McUMask) != 0);
        SetCANField(cfg, RemoteEnable, (mctl & McRmtEn) != 0);
        setDataWords(cfg, DataOffset, dataA, dataB);
        break;
    }
    case tvCANMsgBufRx:
        // With a mask in use, the controller puts the id of the received frame into the object, so
        // this can differ from the id configured. The stored mask is left alone.
        SetCANField(cfg, CANRx::Id, unplaceId(arb, extended));
        SetCANField(cfg, CANRx::Extended, extended);
        break;
    case tvCANMsgBufRemoteRequest:
        SetCANField(cfg, CANRemoteRequest::Dlc, dlc);
        break;
    case tvCANMsgBufTx:
    case tvCANMsgBufTxRemoteAnswer:
        // Dlc and data sit at the same offsets in both layouts.
        SetCANField(cfg, CANTx::Dlc, dlc);
        setDataWords(cfg, CANTx::DataOffset, dataA, dataB);
        break;
    // The other types come back exactly as stored.
    default:
        break;
    }
    return cfg;
}

std::optional<CANTransmitImage> MakeTransmitImage(uint32_t bufferNumber, uint32_t storedType, const uint8_t* data,
                                                  bool newData)
{
    CANTransmitImage image;
    // Neither mask nor arbitration is selected, so the object keeps the id it was configured with.
    image.Cmd = CmdWrRd | CmdControl | (bufferNumber & CmdNumber);
    image.MctlSet = McTxRqst;
    switch (storedType) {
    case tvCANMsgBufGeneric:
    case tvCANMsgBufTx:
    case tvCANMsgBufTxRemoteAnswer:
        // The data pointer must offer 8 readable bytes whatever the data length. If it is null,
        // the data words are still selected for transfer and keep their defaults.
        if (newData) {
            image.Cmd |= CmdDataA | CmdDataB;
            image.MctlSet |= McNewDat;
            if (data) {
                std::memcpy(&image.DataA, data, 4);
                std::memcpy(&image.DataB, data + 4, 4);
            }
        }
        return image;
    // A remote frame carries no data, so newData and data are ignored.
    case tvCANMsgBufRemoteRequest:
        return image;
    // The remaining types cannot transmit.
    default:
        return std::nullopt;
    }
}

uint32_t MakeTxFifoArbitration(uint32_t id, bool extended)
{
    // Standard 0x123 becomes 0x048C0000 with the Xtd bit clear; id bits beyond the chosen width
    // are dropped. The valid and direction bits are not part of the result.
    return extended ? (id & 0x1FFFFFFF) | ArbXtd : (id << 18) & 0x1FFC0000;
}

CANTxFifoData MakeTxFifoData(const uint8_t* data, uint32_t dlc)
{
    CANTxFifoData words;
    words.Dlc = dlc & 0xF;
    // Zero-filled so that unused bytes are defined: with a dlc of 3, bytes 3 to 7 are 0. A dlc of
    // 12 is kept as the code, but only 8 bytes are copied.
    uint8_t bytes[kCanDataBytes] = {};
    if (data)
        std::memcpy(bytes, data, std::min<uint32_t>(dlc, kCanDataBytes));
    std::memcpy(&words.DataA, bytes, 4);
    std::memcpy(&words.DataB, bytes + 4, 4);
    return words;
}

} // namespace tvb
