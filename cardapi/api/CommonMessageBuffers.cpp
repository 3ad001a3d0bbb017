// The FlexRay message buffer operations: adding, rewriting, reading and resetting buffers, the
// layout written from a controller's manager, and transmission.

#include "cardapi/api/Common.h"

#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/controllers/MessageBufferManager.h"

namespace tvb {

tvErrorValue Common::FRResetMessageBuffers(tvHandle handle, uint32_t cc)
{
    return RunControllerFrame("FRResetMessageBuffers", handle, 0, cc,
                              [&](CardBase& card, CommonHelper&) { return ResetMessageBuffersInner(card, cc); });
}

tvErrorValue Common::ResetMessageBuffersInner(CardBase& card, uint32_t cc)
{
    CCFlexRay& flexRay = *card.GetFlexRayController();
    if (flexRay.IsMonitoringStarted(cc)) {
        LogMethod("FRResetMessageBuffers", "During Monitoring message buffer reset isn't allowed.");
        return tv::MakeError(108);
    }
    if (MessageBufferManager* manager = flexRay.GetMessageBufferManager(cc); manager != nullptr)
        manager->ResetToDefault();
    return ConfigureAllMessageBuffers(cc, card);
}

tvErrorValue Common::ConfigureAllMessageBuffers(uint32_t cc, CardBase& card)
{
    CCFlexRay& flexRay = *card.GetFlexRayController();
    if (tvErrorValue result = flexRay.ResetMsgBufSyncStartup(cc); result != 0) {
        LogMethod("ConfigureAllMessageBuffers", "Failed to reset sync/startup (0x%8X)", result);
        return result;
    }
    MessageBufferManager* manager = flexRay.GetMessageBufferManager(cc);
    if (manager == nullptr)
        return 0;
    uint32_t fifo = 0;
    uint32_t staticCount = 0;
    uint32_t dynamicCount = 0;
    manager->GetUsage(fifo, staticCount, dynamicCount);
    if (tvErrorValue result = flexRay.WriteMsgBufLayout(cc, fifo, staticCount, dynamicCount); result != 0) {
        LogMethod("ConfigureAllMessageBuffers", "Failed to write buffer layout (0x%8X)", result);
        return result;
    }
    for (uint32_t id : manager->GetAllItems()) {
        const MessageBufferManagerItem item = manager->GetItem(id);
        if (item.IsNone())
            continue;
        if (tvErrorValue result = flexRay.SetCcMessageBuffer(cc, item); result != 0) {
            LogMethod("ConfigureAllMessageBuffers", "Failed to set message buffer (Id=%d) (0x%8X)", int(id), result);
            return result;
        }
    }
    return 0;
}

} // namespace tvb
