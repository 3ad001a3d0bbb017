/*
 * Forwards limits found in single register writes to a controller's message buffer manager and
 * adds buffers under the stored configuration mode, leaving the meaning of offsets and the lookup
 * of the manager to the derived classes.
 */
#include "cardapi/controllers/CCFlexRay.h"

namespace tvb {

CCFlexRay::CCFlexRay(platform::Device* device, ModuleHandle messageModule) : CCCommon(device, messageModule)
{
    Name = "CCFlexRay";
}

CCFlexRay::CCFlexRay(uint64_t usbContext) : CCCommon(usbContext)
{
    Name = "CCFlexRay";
}

bool CCFlexRay::FeedMessageBufferManager(uint32_t cc, uint32_t offset, uint32_t value)
{
    MessageBufferManager* manager = GetMessageBufferManager(cc);
    if (!manager)
        return false;
    // The tests form a chain, so one write changes at most one limit; an offset that none of them
    // claims leaves the manager untouched.
    if (IsStaticSlotRegister(offset))
        manager->SetNumberOfStaticSlots(GetNumberOfStaticSlots(value));
    else if (IsStaticPayloadRegister(offset))
        manager->SetStaticPayloadLength(GetStaticPayloadLength(value));
    else if (IsThirdLimitRegister(offset))
        manager->SetThirdLimit(GetThirdLimit(value));
    else
        return false;
    return true;
}

tvErrorValue CCFlexRay::AddMessageBuffer(uint32_t cc, const tvMsgBufCfg& cfg, uint32_t& bufferId)
{
    MessageBufferManager* manager = GetMessageBufferManager(cc);
    if (!manager)
        return tv::MakeError(129);
    return manager->Add(cfg, bufferId, MsgBufCfgMode);
}

} // namespace tvb
