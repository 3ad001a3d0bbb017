#pragma once

// The message buffer manager of one Bosch E-Ray: its default FIFO, layout order and message RAM
// budget on top of the generic manager.

#include "cardapi/controllers/MessageBufferManager.h"

namespace BoschERay {

class MessageBufferManager : public tvb::MessageBufferManager {
public:
    // Starts with the default layout: 30 FIFO buffers of 127 words.
    explicit MessageBufferManager(tv::Tracer* tracer);

    // Both channels, null frames kept, 127 words.
    tvMsgBufCfg GetDefaultItem() const override;
    // Key-slot (sync or startup) transmit buffers first, then the other receive and transmit
    // buffers by frame id, then the FIFO; ties keep their order.
    bool SortItems() override;
    tvErrorValue CanMessageBufferAdded(const tvMsgBufCfg& cfg) override;
    tvErrorValue ValidateAddSpecific(const tvMsgBufCfg&) override { return 0; }
    tvErrorValue ValidateUpdateSpecific(const tvMsgBufCfg&, const tvMsgBufCfg&, bool) override { return 0; }
    uint32_t GetFreeBufferCount() override;
};

} // namespace BoschERay
