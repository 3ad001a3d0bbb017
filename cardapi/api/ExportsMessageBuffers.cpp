// The FlexRay message buffer and transmission exports.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

TV_EXPORT tvErrorValue tvbFRConfigureMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t*, tvMsgBufCfg)
{
    return Library().NotBuilt("FRConfigureMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRReconfigureMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t, tvMsgBufCfg)
{
    return Library().NotBuilt("FRReconfigureMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t, tvMsgBufCfg*)
{
    return Library().NotBuilt("FRGetMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRResetMessageBuffers(tvHandle hTarvic, uint32_t cc)
{
    return Library().FRResetMessageBuffers(hTarvic, cc);
}

TV_EXPORT tvErrorValue tvbFRSetMsgBufCfgMode(tvHandle hTarvic, int32_t)
{
    return Library().NotBuilt("FRSetMsgBufCfgMode", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRTransmit(tvHandle hTarvic, uint32_t, uint32_t, const uint16_t*, uint32_t)
{
    return Library().NotBuilt("FRTransmit", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbConfigureMessageBuffer(tvHandle hTarvic, uint32_t*, tvMsgBufCfg)
{
    return Library().NotBuilt("ConfigureMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReconfigureMessageBuffer(tvHandle hTarvic, uint32_t, tvMsgBufCfg)
{
    return Library().NotBuilt("ReconfigureMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcMessageBuffer(tvHandle hTarvic, uint32_t, tvMsgBufCfg*)
{
    return Library().NotBuilt("GetCcMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbResetCcMessageBuffer(tvHandle hTarvic)
{
    return Library().NotBuilt("ResetCcMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReinitializeCcMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("ReinitializeCcMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbTransmit(tvHandle hTarvic, uint32_t, const uint16_t*, uint32_t)
{
    return Library().NotBuilt("Transmit", hTarvic, tvb::Common::Firmware::Required);
}
