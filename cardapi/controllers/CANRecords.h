#pragma once

// The CAN records of the card API (bit timing, transmit FIFO, message buffer), the checks both
// D_CAN controller classes apply to them, and the D_CAN message object image computed from a
// buffer record (handed to the driver on PCI-family cards, written through IF1 on USB cards).

#include "cardapi/api/tvBase.h"
#include "cardapi/controllers/RecordField.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tvb {

inline constexpr uint32_t kCanDataBytes = 8;

namespace CANGeneric {
inline constexpr RecordField Id{4, 0xFFFFFFFF};
inline constexpr RecordField MaskId{8, 0xFFFFFFFF};
inline constexpr uint32_t DataOffset = 12;
inline constexpr RecordField Dlc{20, 0xF};
inline constexpr RecordField Extended{20, 1u << 4};
inline constexpr RecordField Direction{20, 1u << 5};
inline constexpr RecordField MaskDirection{20, 1u << 6};
inline constexpr RecordField UseMask{20, 1u << 7};
inline constexpr RecordField RemoteEnable{20, 1u << 8};
inline constexpr RecordField TxInterruptEnable{20, 1u << 9};
inline constexpr RecordField TransmitRequest{20, 1u << 10};
inline constexpr RecordField WriteData{20, 1u << 11};
} // namespace CANGeneric

namespace CANRxAll {
inline constexpr RecordField IdFilter{4, 0x3};        // 0 or 3 both, 1 standard, 2 extended
inline constexpr RecordField DirectionFilter{4, 0xC}; // 0 invalid, 1 data, 2 remote, 3 both
} // namespace CANRxAll

namespace CANRx {
inline constexpr RecordField Id{4, 0xFFFFFFFF};
inline constexpr RecordField MaskId{8, 0xFFFFFFFF};
inline constexpr RecordField Extended{12, 1u << 0};
inline constexpr RecordField UseMask{12, 1u << 1};
} // namespace CANRx

namespace CANTx {
inline constexpr RecordField Id{4, 0xFFFFFFFF};
inline constexpr uint32_t DataOffset = 8;
inline constexpr RecordField Dlc{16, 0xF};
inline constexpr RecordField Extended{16, 1u << 4};
inline constexpr RecordField TxInterruptEnable{16, 1u << 5};
inline constexpr RecordField TransmitRequest{16, 1u << 6};
inline constexpr RecordField WriteData{16, 1u << 7};
} // namespace CANTx

namespace CANRemoteRequest {
inline constexpr RecordField Id{4, 0xFFFFFFFF};
inline constexpr RecordField Dlc{8, 0xF};
inline constexpr RecordField Extended{8, 1u << 4};
inline constexpr RecordField TxInterruptEnable{8, 1u << 5};
inline constexpr RecordField TransmitRequest{8, 1u << 6};
} // namespace CANRemoteRequest

namespace CANTxRemoteAnswer {
inline constexpr RecordField Id{4, 0xFFFFFFFF};
inline constexpr uint32_t DataOffset = 8;
inline constexpr RecordField Dlc{16, 0xF};
inline constexpr RecordField Extended{16, 1u << 4};
inline constexpr RecordField TxInterruptEnable{16, 1u << 5};
inline constexpr RecordField TransmitRequest{16, 1u << 6};
inline constexpr RecordField RemoteEnable{16, 1u << 7};
inline constexpr RecordField WriteData{16, 1u << 8};
} // namespace CANTxRemoteAnswer

inline uint32_t GetCANField(const tvCANMsgBufCfg& cfg, RecordField field)
{
    return GetRecordField(cfg, field);
}
inline void SetCANField(tvCANMsgBufCfg& cfg, RecordField field, uint32_t value)
{
    SetRecordField(cfg, field, value);
}

// Bits of the D_CAN message interface registers as the images use them.
namespace DCanIf {
inline constexpr uint32_t CmdNumber = 0xFF, CmdDataB = 0x10000, CmdDataA = 0x20000, CmdTxRqstNewDat = 0x40000,
                          CmdClrIntPnd = 0x80000, CmdControl = 0x100000, CmdArb = 0x200000, CmdMask = 0x400000,
                          CmdWrRd = 0x800000;
inline constexpr uint32_t MskId = 0x1FFFFFFF, MskMDir = 0x40000000, MskMXtd = 0x80000000;
inline constexpr uint32_t ArbId = 0x1FFFFFFF, ArbDir = 0x20000000, ArbXtd = 0x40000000, ArbMsgVal = 0x80000000;
inline constexpr uint32_t McDlc = 0xF, McEoB = 0x80, McTxRqst = 0x100, McRmtEn = 0x200, McRxIE = 0x400, McTxIE = 0x800,
                          McUMask = 0x1000, McNewDat = 0x8000;
} // namespace DCanIf

// ---- checks; each appends its message to the text on failure ----

// The first failing timing value only.
bool CheckBitTiming(const tvCANCcConfiguration& cfg, std::string& text);
bool CheckTxFifoConfiguration(const tvCANTxFifoConfiguration& cfg, std::string& text);
constexpr bool IsStandardId(uint32_t id)
{
    return id < 0x800;
}
constexpr bool IsExtendedId(uint32_t id)
{
    return id < 0x20000000;
}

// Detailed messages of a transmit FIFO identifier out of its range.
inline constexpr const char* kTxFifoExtendedIdText =
    "Invalid setting: The extended ID is not a valid ID. Boundaries: [0x0 to 0x1FFFFFFF]";
inline constexpr const char* kTxFifoStandardIdText =
    "Invalid setting: The standard ID is not a valid ID. Boundaries: [0x0 to 0x7FF]";
// Detailed message of a transmit request on a buffer whose type cannot send.
inline constexpr const char* kNotTransmittableText =
    "Invalid message buffer settings: Buffer isn't able to be transmitted.";

// ---- images ----

// The IF1 register values that configure one message object.
struct CANMessageObjectImage {
    uint32_t Cmd = 0, Msk = 0, Arb = 0, Mctl = 0, DataA = 0, DataB = 0;
};

// An identifier or mask as the arbitration and mask registers hold it.
constexpr uint32_t PlaceCANId(uint32_t id, bool extended)
{
    return extended ? id & 0x1FFFFFFF : (id & 0x7FF) << 18;
}

// Nothing for a type above 6 (the operation refuses it with 102).
std::optional<CANMessageObjectImage> MakeMessageObjectImage(uint32_t bufferNumber, const tvCANMsgBufCfg& cfg);

// The stored record with the fields the controller holds replaced by what it holds.
tvCANMsgBufCfg ReadBackMessageObject(const tvCANMsgBufCfg& stored, uint32_t msk, uint32_t arb, uint32_t mctl,
                                     uint32_t dataA, uint32_t dataB);

// A transmit request of a configured buffer: the IF1 command, the MCTL bits to set and the data.
struct CANTransmitImage {
    uint32_t Cmd = 0, MctlSet = 0, DataA = 0, DataB = 0;
};
// Nothing for a stored type that cannot send (only 1, 4, 5 and 6 can). data: 8 bytes, read only
// with new data.
std::optional<CANTransmitImage> MakeTransmitImage(uint32_t bufferNumber, uint32_t storedType, const uint8_t* data,
                                                  bool newData);

uint32_t MakeTxFifoArbitration(uint32_t id, bool extended);

// The transmit FIFO's length word and two data words: at most 8 bytes, the rest 0.
struct CANTxFifoData {
    uint32_t Dlc = 0, DataA = 0, DataB = 0;
};
CANTxFifoData MakeTxFifoData(const uint8_t* data, uint32_t dlc);

} // namespace tvb
