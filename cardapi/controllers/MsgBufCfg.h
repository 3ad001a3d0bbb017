#pragma once

// The FlexRay message buffer record of the card API and everything read from it: the accessors
// every other part uses (nobody decodes the words by hand), the default records, the E-Ray channel
// code and header CRC, the cycles a cycle code selects, and a text rendering.

#include "cardapi/api/tvBase.h"
#include "cardapi/controllers/RecordField.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvb {

inline constexpr uint32_t kMaxPayloadWords = 127;
inline constexpr uint32_t kMaxFrameId = 2047;
inline constexpr uint32_t kCycleCodeMask = 0x7F;

namespace MsgBufRx {
inline constexpr RecordField FrameId{12, 0x7FF};
inline constexpr RecordField PayloadLengthConfigured{12, 0x7Fu << 11};
inline constexpr RecordField PayloadLengthMax{12, 0x7Fu << 18};
inline constexpr RecordField RxAcknowledgeEnable{12, 1u << 25};
inline constexpr RecordField Reserved{16, 0xFFFFFFFF};
} // namespace MsgBufRx

namespace MsgBufTx {
inline constexpr RecordField FrameId{12, 0x7FF};
inline constexpr RecordField PayloadLength{12, 0x7Fu << 11};
inline constexpr RecordField PayloadLengthMax{12, 0x7Fu << 18};
inline constexpr RecordField PayloadPreambleIndicator{12, 1u << 25};
inline constexpr RecordField SyncFrameIndicator{12, 1u << 26};
inline constexpr RecordField StartupFrameIndicator{12, 1u << 27};
inline constexpr RecordField TxAcknowledgeEnable{12, 1u << 28};
inline constexpr RecordField TransmissionMode{16, 0xFFFFFFFF};
inline constexpr RecordField TxAcknowledgeShowNullFrames{20, 1u << 0};
inline constexpr RecordField TxAcknowledgeShowPayload{20, 1u << 1};
inline constexpr RecordField Reserved{20, 0x7FFFFFFCu}; // 29 bits
} // namespace MsgBufTx

namespace MsgBufFifo {
inline constexpr RecordField FrameIdFilter{12, 0x7FF};
inline constexpr RecordField RejectionMask{12, 0x7FFu << 11};
inline constexpr RecordField PayloadLengthConfigured{12, 0x7Fu << 22};
inline constexpr RecordField RejectInStaticSegment{12, 1u << 29};
inline constexpr RecordField RejectNullFrames{12, 1u << 30};
inline constexpr RecordField Reserved{16, 0xFFFFFFFF};
} // namespace MsgBufFifo

inline uint32_t GetMsgBufField(const tvMsgBufCfg& cfg, RecordField field)
{
    return GetRecordField(cfg, field);
}
inline void SetMsgBufField(tvMsgBufCfg& cfg, RecordField field, uint32_t value)
{
    SetRecordField(cfg, field, value);
}

constexpr uint32_t RoundUpTo4(uint32_t n)
{
    return (n + 3) & ~3u;
}

// Frame id (a FIFO's FrameIdFilter) of types 1-3; 0 for any other type.
uint32_t GetMsgBufFrameId(const tvMsgBufCfg& cfg);
// Configured payload in 16-bit words: Rx/Tx bits 11-17, FIFO bits 22-28; 0 for other types.
uint32_t GetMsgBufPayloadLength(const tvMsgBufCfg& cfg);
// Words of data space: Rx/Tx bits 18-24; a FIFO's configured length serves as its maximum.
uint32_t GetMsgBufPayloadLengthMax(const tvMsgBufCfg& cfg);
inline uint32_t GetMsgBufDataBytes(const tvMsgBufCfg& cfg)
{
    return 2 * GetMsgBufPayloadLength(cfg);
}
inline uint32_t GetMsgBufMaxDataBytes(const tvMsgBufCfg& cfg)
{
    return 2 * GetMsgBufPayloadLengthMax(cfg);
}
// The channel selection as the controller codes it: a FIFO's rejection filter (both 0, B 1, A 2,
// none 3), else one bit per channel (A bit 0, B bit 1). An unknown channel value gives 0.
uint32_t GetMsgBufChannelCode(const tvMsgBufCfg& cfg);

bool IsMsgBufRxOrTx(const tvMsgBufCfg& cfg);
inline bool IsMsgBufFifo(const tvMsgBufCfg& cfg)
{
    return cfg.Type == tvMsgBufFifo;
}
inline bool IsMsgBufTx(const tvMsgBufCfg& cfg)
{
    return cfg.Type == tvMsgBufTx;
}
bool IsMsgBufSyncTx(const tvMsgBufCfg& cfg);

// The 11-bit FlexRay header CRC over sync and startup indicators, frame id and payload words.
uint32_t CalcHeaderCrc(uint32_t sync, uint32_t startup, uint32_t frameId, uint32_t payloadWords);

// The cycles 0..63 that the record's cycle code selects, ascending.
std::vector<uint32_t> GetCycleSet(const tvMsgBufCfg& cfg);

// Default records; all bytes not named are 0.
tvMsgBufCfg MakeEmptyMsgBufCfg();
tvMsgBufCfg MakeRxMsgBufCfg();
tvMsgBufCfg MakeTxMsgBufCfg();
// Both channels; RejectNullFrames when asked.
tvMsgBufCfg MakeFifoMsgBufCfg(bool rejectNullFrames);

// One line per field, each ending in "\n", after a leading empty line.
std::string MsgBufCfgToText(const tvMsgBufCfg& cfg);

} // namespace tvb
