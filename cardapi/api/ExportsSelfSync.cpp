// The exports of the self-synchronisation message buffers.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

TV_EXPORT tvErrorValue tvbConfigureMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t*, tvMsgBufCfg)
{
    return Library().NotBuilt("ConfigureMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReconfigureMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t, tvMsgBufCfg)
{
    return Library().NotBuilt("ReconfigureMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t, tvMsgBufCfg*)
{
    return Library().NotBuilt("GetCcMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbResetCcMessageBufferSelfSynchronization(tvHandle hTarvic)
{
    return Library().NotBuilt("ResetCcMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle hTarvic)
{
    return Library().NotBuilt("ReinitializeCcMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbTransmitSelfSynchronization(tvHandle hTarvic, uint32_t, const uint16_t*, uint32_t)
{
    return Library().NotBuilt("TransmitSelfSync", hTarvic, tvb::Common::Firmware::Required);
}
