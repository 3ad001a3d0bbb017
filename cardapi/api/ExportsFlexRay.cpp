// The FlexRay controller exports, each by controller index and in its classic form on the card's
// FlexRay controller index.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

TV_EXPORT tvErrorValue tvbFRMonitoringStart(tvHandle hTarvic, uint32_t cc, tvMonitoringModes mode, uint32_t flag1,
                                            uint32_t flag2, uint32_t coldStart, uint32_t wakeup)
{
    return Library().FRMonitoringStart(hTarvic, cc, int32_t(mode), tvb::FlagArgument(flag1), tvb::FlagArgument(flag2),
                                       tvb::FlagArgument(coldStart), tvb::FlagArgument(wakeup));
}

TV_EXPORT tvErrorValue tvbFRMonitoringStop(tvHandle hTarvic, uint32_t cc)
{
    return Library().FRMonitoringStop(hTarvic, cc);
}

TV_EXPORT tvErrorValue tvbFRGetCcState(tvHandle hTarvic, uint32_t, int32_t*)
{
    return Library().NotBuilt("FRGetCcState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcConfiguration(tvHandle hTarvic, uint32_t, tvFRCcConfiguration)
{
    return Library().NotBuilt("FRSetCcConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetCcConfiguration(tvHandle hTarvic, uint32_t, tvFRCcConfiguration*)
{
    return Library().NotBuilt("FRGetCcConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcRegister(tvHandle hTarvic, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetCcRegister", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetCcRegister(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*)
{
    return Library().NotBuilt("FRGetCcRegister", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRTransmitSymbol(tvHandle hTarvic, uint32_t, int32_t)
{
    return Library().NotBuilt("FRTransmitSymbol", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetSoftwareAcceptanceFilter(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*, uint32_t)
{
    return Library().NotBuilt("FRSetSoftwareAcceptanceFilter", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetHardwareAcceptanceFilter(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetHardwareAcceptanceFilter", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetHardwareTransmitFilter(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetHardwareTransmitFilter", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetTransceiverState(tvHandle hTarvic, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetTransceiverState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetTransceiverState(tvHandle hTarvic, uint32_t, uint32_t*, uint32_t*)
{
    return Library().NotBuilt("FRGetTransceiverState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcTimerConfig(tvHandle hTarvic, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetCcTimerConfig", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetCcTimerConfig(tvHandle hTarvic, uint32_t, uint32_t*)
{
    return Library().NotBuilt("FRGetCcTimerConfig", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRCalculateMacrotickOffset(tvHandle hTarvic, uint32_t, uint32_t, uint32_t, uint32_t*)
{
    return Library().NotBuilt("FRCalculateMacrotickOffset", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcState(tvHandle hTarvic, int32_t*)
{
    return Library().NotBuilt("GetCcState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetCcRegister(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("SetCcRegister", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcRegister(tvHandle hTarvic, uint32_t, uint32_t*)
{
    return Library().NotBuilt("GetCcRegister", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbTransmitSymbol(tvHandle hTarvic, int32_t)
{
    return Library().NotBuilt("TransmitSymbol", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFilter(tvHandle hTarvic, int32_t, uint32_t*, int32_t)
{
    return Library().NotBuilt("Filter", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetTransceiverState(tvHandle hTarvic, int32_t, int32_t)
{
    return Library().NotBuilt("SetTransceiverState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetTransceiverState(tvHandle hTarvic, uint32_t*, uint32_t*)
{
    return Library().NotBuilt("GetTransceiverState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetCcTimerConfig(tvHandle hTarvic, int32_t, uint32_t)
{
    return Library().NotBuilt("SetCcTimerConfig", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcTimerConfig(tvHandle hTarvic, uint32_t*)
{
    return Library().NotBuilt("GetCcTimerConfig", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCalculateMacrotickOffset(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*)
{
    return Library().NotBuilt("CalculateMacrotickOffset", hTarvic, tvb::Common::Firmware::Required);
}
