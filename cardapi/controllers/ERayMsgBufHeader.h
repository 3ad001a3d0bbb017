#pragma once

// How a message buffer record looks inside the E-Ray: the three words of its header section (as
// written to WRHS1-3 and read back in RDHS1-2) with the card's three acknowledge bytes, and the
// FIFO rejection filter registers. Pure translations, shared by both card families.

#include "cardapi/controllers/MessageBufferManager.h"
#include "cardapi/controllers/MsgBufCfg.h"

#include <array>
#include <cstdint>

namespace BoschERay {

// Header section word 1 (WRHS1/RDHS1), word 2 (WRHS2/RDHS2) and word 3 (WRHS3).
namespace Header1 {
inline constexpr uint32_t Fid = 0x7FF, Cyc = 0x7Fu << 16, Cha = 1u << 24, Chb = 1u << 25, Cfg = 1u << 26,
                          Ppit = 1u << 27, Txm = 1u << 28, Mbi = 1u << 29;
inline constexpr uint32_t Channels = Cha | Chb;
} // namespace Header1
namespace Header2 {
inline constexpr uint32_t Crc = 0x7FF, Plc = 0x7Fu << 16;
}
namespace Header3 {
inline constexpr uint32_t Dp = 0x7FF;
}
// FIFO rejection filter and its mask.
namespace Frf {
inline constexpr uint32_t Ch = 0x3, Fid = 0x7FFu << 2, Cyf = 0x7Fu << 16, Rss = 1u << 23, Rnf = 1u << 24;
}
namespace Frfm {
inline constexpr uint32_t Mfid = 0x7FFu << 2;
}

struct MsgBufHeader {
    std::array<uint32_t, 3> words{};
    // Acknowledge enable, show null frames, show payload: the card's, not the E-Ray's.
    std::array<uint8_t, 3> acknowledge{};
};

// A receive record, or a transmit record when CFG is set; fields the header does not carry are 0.
tvMsgBufCfg HeaderToMsgBufCfg(uint32_t word1, uint32_t word2);
// A FIFO record without the payload length, which the callers take from the header.
tvMsgBufCfg FifoRegistersToMsgBufCfg(uint32_t frf, uint32_t frfm);
// The header of a buffer; a FIFO buffer's header carries only its payload length and data pointer.
MsgBufHeader MsgBufCfgToHeader(const tvb::MessageBufferManagerItem& item);
// A self-synchronisation buffer's header: receive buffers never acknowledge, and a FIFO or empty
// record gives only payload length and data pointer.
MsgBufHeader MsgBufCfgToSelfSyncHeader(const tvb::MessageBufferManagerItem& item);
void MsgBufCfgToFifoRegisters(const tvMsgBufCfg& cfg, uint32_t& frf, uint32_t& frfm);

} // namespace BoschERay
