#pragma once

// The last CAN message buffer record set per buffer number of one D_CAN controller. The message
// RAM cannot be read back whole (transmit identifiers, receive-all options and several flags are
// not in the registers), so the controller classes keep what they set, checked before it is kept.

#include "cardapi/controllers/CANRecords.h"
#include "cardapi/core/Error.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tvb {

struct CANMsgManagerItem {
    uint32_t BufferNumber;
    tvCANMsgBufCfg Config;
};
static_assert(sizeof(CANMsgManagerItem) == 36);
static_assert(offsetof(CANMsgManagerItem, Config) == 4);

class CANManagerMessageBuffer {
public:
    static constexpr uint32_t kFirstBuffer = 1;
    static constexpr uint32_t kLastBuffer = 128;

    void Clear() { Items.clear(); }

    // 119 with the reason as detailed message when the number or the record is invalid.
    tvErrorValue SetMessageBuffer(const tvCANMsgBufCfg& cfg, uint32_t bufferNumber);
    // Stores the record, then gives it to the controller with `write`; when that fails the buffer
    // gets back what it held, so the record kept is always the one the controller has.
    template <class Write>
    tvErrorValue SetMessageBuffer(const tvCANMsgBufCfg& cfg, uint32_t bufferNumber, Write&& write)
    {
        const auto previous = Items.find(bufferNumber);
        const std::optional<CANMsgManagerItem> held =
            previous == Items.end() ? std::nullopt : std::optional(previous->second);
        if (const tvErrorValue error = SetMessageBuffer(cfg, bufferNumber))
            return error;
        const tvErrorValue written = write();
        if (written != 0) {
            if (held)
                Items.insert_or_assign(bufferNumber, *held);
            else
                Items.erase(bufferNumber);
        }
        return written;
    }
    // A copy of the stored item, or 36 zero bytes.
    CANMsgManagerItem GetMessageBuffer(uint32_t bufferNumber) const;
    static bool IsEmpty(const CANMsgManagerItem& item) { return item.Config.Type == tvCANMsgBufNone; }

    static bool CheckBufferNumber(uint32_t bufferNumber, std::string& text);
    // The first failing rule's message goes to the text; a type above 6 fails with none.
    static bool ValidateMessageBuffer(const tvCANMsgBufCfg& cfg, std::string& text);

private:
    std::map<uint32_t, CANMsgManagerItem> Items;
};

} // namespace tvb
