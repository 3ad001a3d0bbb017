/*
 * Translates between message buffer records and register words, in both directions. Decoding
 * creates a record of the kind the CFG bit selects and fills it field by field. Encoding starts
 * from bareHeader, the part common to the record types, then adds the slot word and, for transmit
 * buffers, the flags, the header CRC and the acknowledge bytes. The FIFO's filter settings travel
 * separately through the two rejection registers. No state is kept and no value is validated here,
 * so a record should have passed the manager's checks before it is encoded.
 */
#include "cardapi/controllers/ERayMsgBufHeader.h"

#include "cardapi/core/Field.h"

namespace BoschERay {

using namespace tvb;

tvMsgBufCfg HeaderToMsgBufCfg(uint32_t word1, uint32_t word2)
{
    // Decides which field descriptors may be used on the record below: MsgBufTx and MsgBufRx
    // fields belong to different record types.
    const bool transmit = word1 & Header1::Cfg;
    tvMsgBufCfg cfg = transmit ? MakeTxMsgBufCfg() : MakeRxMsgBufCfg();
    cfg.ChannelFilter = tv::GetField(word1, Header1::Channels);
    cfg.CycleCounterFilter = tv::GetField(word1, Header1::Cyc);
    const uint32_t plc = tv::GetField(word2, Header2::Plc);
    const uint32_t mbi = tv::GetField(word1, Header1::Mbi);
    if (transmit) {
        // The frame id starts at bit 0, so masking alone gives its value; fields higher up need
        // GetField to shift them down.
        SetMsgBufField(cfg, MsgBufTx::FrameId, word1 & Header1::Fid);
        SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeEnable, mbi);
        SetMsgBufField(cfg, MsgBufTx::PayloadPreambleIndicator, tv::GetField(word1, Header1::Ppit));
        SetMsgBufField(cfg, MsgBufTx::TransmissionMode,
                       (word1 & Header1::Txm) ? tvMsgBufTxSingleShot : tvMsgBufTxContinous);
        SetMsgBufField(cfg, MsgBufTx::PayloadLength, plc);
    } else {
        SetMsgBufField(cfg, MsgBufRx::FrameId, word1 & Header1::Fid);
        SetMsgBufField(cfg, MsgBufRx::RxAcknowledgeEnable, mbi);
        SetMsgBufField(cfg, MsgBufRx::PayloadLengthConfigured, plc);
    }
    return cfg;
}

tvMsgBufCfg FifoRegistersToMsgBufCfg(uint32_t frf, uint32_t frfm)
{
    tvMsgBufCfg cfg = MakeFifoMsgBufCfg(false);
    // CH names the channels whose frames are kept out: 0 both pass, 1 B, 2 A, 3 none.
    cfg.ChannelFilter = tvChannelBoth - tv::GetField(frf, Frf::Ch);
    cfg.CycleCounterFilter = tv::GetField(frf, Frf::Cyf);
    SetMsgBufField(cfg, MsgBufFifo::FrameIdFilter, tv::GetField(frf, Frf::Fid));
    SetMsgBufField(cfg, MsgBufFifo::RejectInStaticSegment, tv::GetField(frf, Frf::Rss));
    SetMsgBufField(cfg, MsgBufFifo::RejectNullFrames, tv::GetField(frf, Frf::Rnf));
    SetMsgBufField(cfg, MsgBufFifo::RejectionMask, tv::GetField(frfm, Frfm::Mfid));
    return cfg;
}

namespace {

// Frame id, cycle code and channels of a receive or transmit record.
uint32_t slotWord(const tvMsgBufCfg& cfg)
{
    // Frame id 5, cycle code 1 and channel code 1 give 0x01010005: the cycle code starts at bit
    // 16, the channel bits at bit 24.
    uint32_t word = tv::SetField(0, GetMsgBufFrameId(cfg), Header1::Fid);
    word = tv::SetField(word, cfg.CycleCounterFilter, Header1::Cyc);
    return tv::SetField(word, GetMsgBufChannelCode(cfg), Header1::Channels);
}

// Leaves word 1 and the acknowledge bytes at 0, so receive and transmit callers must add the slot
// word themselves. The data pointer belongs to the manager's item and not to the record, hence the
// item parameter.
MsgBufHeader bareHeader(const MessageBufferManagerItem& item)
{
    MsgBufHeader header;
    header.words[1] = tv::SetField(0, GetMsgBufPayloadLength(item.Config), Header2::Plc);
    header.words[2] = tv::SetField(0, item.DataPointer, Header3::Dp);
    return header;
}

MsgBufHeader transmitHeader(const MessageBufferManagerItem& item)
{
    const tvMsgBufCfg& cfg = item.Config;
    MsgBufHeader header = bareHeader(item);
    const uint32_t ack = GetMsgBufField(cfg, MsgBufTx::TxAcknowledgeEnable);
    uint32_t& word1 = header.words[0];
    word1 = slotWord(cfg) | Header1::Cfg;
    word1 = tv::SetField(word1, GetMsgBufField(cfg, MsgBufTx::PayloadPreambleIndicator), Header1::Ppit);
    // Compared rather than copied, so the register bit does not depend on the numeric values of
    // the transmission modes.
    word1 = tv::SetField(word1, GetMsgBufField(cfg, MsgBufTx::TransmissionMode) == tvMsgBufTxSingleShot ? 1 : 0,
                         Header1::Txm);
    word1 = tv::SetField(word1, ack, Header1::Mbi);
    // The CRC covers the sync and startup indicators, frame id and payload length, so it must be
    // computed again whenever one of them changes. It is ORed in because bareHeader has already
    // put the payload length into this word. The indicators reach the header in no other way,
    // which is why decoding cannot bring them back.
    header.words[1] |= tv::SetField(0,
                                    CalcHeaderCrc(GetMsgBufField(cfg, MsgBufTx::SyncFrameIndicator),
                                                  GetMsgBufField(cfg, MsgBufTx::StartupFrameIndicator),
                                                  GetMsgBufFrameId(cfg), GetMsgBufPayloadLength(cfg)),
                                    Header2::Crc);
    // The enable flag goes out twice, as the MBI bit above and as the first of the card's bytes.
    header.acknowledge = {uint8_t(ack), uint8_t(GetMsgBufField(cfg, MsgBufTx::TxAcknowledgeShowNullFrames)),
                          uint8_t(GetMsgBufField(cfg, MsgBufTx::TxAcknowledgeShowPayload))};
    return header;
}

MsgBufHeader receiveHeader(const MessageBufferManagerItem& item, bool acknowledge)
{
    MsgBufHeader header = bareHeader(item);
    header.words[0] = slotWord(item.Config);
    // Without acknowledge the MBI bit stays 0, whatever the record asks for. The card's
    // acknowledge bytes stay 0 for receive buffers in both cases.
    if (acknowledge)
        header.words[0] =
            tv::SetField(header.words[0], GetMsgBufField(item.Config, MsgBufRx::RxAcknowledgeEnable), Header1::Mbi);
    return header;
}

} // namespace

MsgBufHeader MsgBufCfgToHeader(const MessageBufferManagerItem& item)
{
    switch (item.Config.Type) {
    case tvMsgBufTx:
        return transmitHeader(item);
    case tvMsgBufRx:
        return receiveHeader(item, true);
    default:
        return bareHeader(item);
    }
}

MsgBufHeader MsgBufCfgToSelfSyncHeader(const MessageBufferManagerItem& item)
{
    switch (item.Config.Type) {
    case tvMsgBufTx:
        return transmitHeader(item);
    case tvMsgBufRx:
        return receiveHeader(item, false);
    default:
        return bareHeader(item);
    }
}

void MsgBufCfgToFifoRegisters(const tvMsgBufCfg& cfg, uint32_t& frf, uint32_t& frfm)
{
    // Both registers are built from 0, so earlier contents of frf and frfm are lost. The payload
    // length fits in neither; it reaches the controller through the header from MsgBufCfgToHeader.
    frf = tv::SetField(0, GetMsgBufChannelCode(cfg), Frf::Ch);
    frf = tv::SetField(frf, GetMsgBufField(cfg, MsgBufFifo::FrameIdFilter), Frf::Fid);
    frf = tv::SetField(frf, cfg.CycleCounterFilter, Frf::Cyf);
    frf = tv::SetField(frf, GetMsgBufField(cfg, MsgBufFifo::RejectInStaticSegment), Frf::Rss);
    frf = tv::SetField(frf, GetMsgBufField(cfg, MsgBufFifo::RejectNullFrames), Frf::Rnf);
    frfm = tv::SetField(0, GetMsgBufField(cfg, MsgBufFifo::RejectionMask), Frfm::Mfid);
}

} // namespace BoschERay
