/*
 * Checks CAN message buffer records and keeps the last accepted one for each buffer number.
 * SetMessageBuffer checks the number, then the record, and stores it only when both pass;
 * otherwise the text appended by the failing check travels with error 119. ValidateMessageBuffer
 * chooses by record type which fields the shared validate helper looks at.
 */
#include "cardapi/controllers/CANManagerMessageBuffer.h"

namespace tvb {
namespace {

const char* const kExtendedIdText =
    "Invalid message buffer settings: The set ID is not a valid extended ID. Boundaries: [0x0 to 0x1FFFFFFF]";
const char* const kStandardIdText =
    "Invalid message buffer settings: The set ID is not a valid ID. Boundaries: [0x0 to 0x7FF]";
const char* const kExtendedMaskText =
    "Invalid message buffer settings: The set MaskID is not a valid extended MaskID. Boundaries: [0x0 to 0x1FFFFFFF]";
const char* const kStandardMaskText =
    "Invalid message buffer settings: The set MaskID is not a valid MaskID. Boundaries: [0x0 to 0x7FF]";
const char* const kDlcText =
    "Invalid message buffer settings: The set data length code is not valid. Boundaries: [0x0 to 0x8]";

// Serves identifiers and masks alike, as both have the same width: 0x800 passes as extended but
// fails as standard.
bool idInRange(uint32_t id, bool extended)
{
    return extended ? IsExtendedId(id) : IsStandardId(id);
}

// Identifier, then mask (when the layout has one), then data length code (when checked).
bool validate(const tvCANMsgBufCfg& cfg, RecordField extendedFlag, RecordField id, const RecordField* mask,
              const RecordField* dlc, std::string& text)
{
    const bool extended = GetCANField(cfg, extendedFlag) != 0;
    if (!idInRange(GetCANField(cfg, id), extended)) {
        text += extended ? kExtendedIdText : kStandardIdText;
        return false;
    }
    // The mask is checked even when the record does not switch it on, so an unused mask must be in
    // range too.
    if (mask && !idInRange(GetCANField(cfg, *mask), extended)) {
        text += extended ? kExtendedMaskText : kStandardMaskText;
        return false;
    }
    // A length of 8 passes and 9 fails.
    if (dlc && GetCANField(cfg, *dlc) > kCanDataBytes) {
        text += kDlcText;
        return false;
    }
    return true;
}

} // namespace

bool CANManagerMessageBuffer::CheckBufferNumber(uint32_t bufferNumber, std::string& text)
{
    if (bufferNumber >= kFirstBuffer && bufferNumber <= kLastBuffer)
        return true;
    text += "Buffer number is invalid. Valid values range from 1 to 128.";
    return false;
}

bool CANManagerMessageBuffer::ValidateMessageBuffer(const tvCANMsgBufCfg& cfg, std::string& text)
{
    switch (cfg.Type) {
    case tvCANMsgBufNone:
    // These two types are accepted without looking at any field.
    case tvCANMsgBufRxAll:
        return true;
    case tvCANMsgBufGeneric:
        return validate(cfg, CANGeneric::Extended, CANGeneric::Id, &CANGeneric::MaskId, &CANGeneric::Dlc, text);
    case tvCANMsgBufRx:
        // The null argument skips the length check for this layout.
        return validate(cfg, CANRx::Extended, CANRx::Id, &CANRx::MaskId, nullptr, text);
    case tvCANMsgBufTx:
        return validate(cfg, CANTx::Extended, CANTx::Id, nullptr, &CANTx::Dlc, text);
    case tvCANMsgBufTxRemoteAnswer:
        return validate(cfg, CANTxRemoteAnswer::Extended, CANTxRemoteAnswer::Id, nullptr, &CANTxRemoteAnswer::Dlc,
                        text);
    case tvCANMsgBufRemoteRequest:
        return validate(cfg, CANRemoteRequest::Extended, CANRemoteRequest::Id, nullptr, nullptr, text);
    default:
        return false;
    }
}

tvErrorValue CANManagerMessageBuffer::SetMessageBuffer(const tvCANMsgBufCfg& cfg, uint32_t bufferNumber)
{
    std::string text;
    // The record is not looked at when the number is wrong, so the text holds one reason at most.
    // On failure the record stored earlier for this number stays.
    if (!CheckBufferNumber(bufferNumber, text) || !ValidateMessageBuffer(cfg, text))
        return tv::MakeErrorText(119, text);
    // Replaces an earlier record of the same number; a plain insert would keep the old one.
    Items.insert_or_assign(bufferNumber, CANMsgManagerItem{bufferNumber, cfg});
    return 0;
}

CANMsgManagerItem CANManagerMessageBuffer::GetMessageBuffer(uint32_t bufferNumber) const
{
    const auto it = Items.find(bufferNumber);
    // An unknown number is no error. The item returned then has BufferNumber 0, which no stored
    // item can have because numbers start at 1.
    return it == Items.end() ? CANMsgManagerItem{} : it->second;
}

} // namespace tvb
