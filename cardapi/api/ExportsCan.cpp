// The CAN controller exports.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

TV_EXPORT tvErrorValue tvbCANSetCcConfiguration(tvHandle hTarvic, uint32_t, tvCANCcConfiguration)
{
    return Library().NotBuilt("CANSetCcConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANMonitoringStart(tvHandle hTarvic, uint32_t, uint32_t, int32_t)
{
    return Library().NotBuilt("CANMonitoringStart", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANMonitoringStop(tvHandle hTarvic, uint32_t)
{
    return Library().NotBuilt("CANMonitoringStop", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANGetCcState(tvHandle hTarvic, uint32_t, int32_t*)
{
    return Library().NotBuilt("CANGetCcState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANTransmit(tvHandle hTarvic, uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t)
{
    return Library().NotBuilt("CANTransmit", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANSetMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t, tvCANMsgBufCfg, uint32_t)
{
    return Library().NotBuilt("CANSetMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANGetMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t, tvCANMsgBufCfg*)
{
    return Library().NotBuilt("CANGetMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANSetTxFifoConfiguration(tvHandle hTarvic, uint32_t, tvCANTxFifoConfiguration)
{
    return Library().NotBuilt("CANSetTxFifoConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANGetTxFifoConfiguration(tvHandle hTarvic, uint32_t, tvCANTxFifoConfiguration*)
{
    return Library().NotBuilt("CANGetTxFifoConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANTxFifoTransmit(tvHandle hTarvic, uint32_t, uint32_t, uint32_t, const void*, uint32_t)
{
    return Library().NotBuilt("CANTxFifoTransmit", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANTxFifoReset(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("CANTxFifoReset", hTarvic, tvb::Common::Firmware::Required);
}
