// The exports that configure a FlexRay controller from a CHI or register-description text.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

TV_EXPORT tvErrorValue tvbFRSetCcConfigurationChi(tvHandle hTarvic, uint32_t, const char*)
{
    return Library().NotBuilt("FRSetCcConfigurationChi", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcConfigurationCANdb(tvHandle hTarvic, uint32_t, const char*)
{
    return Library().NotBuilt("FRSetCcConfigurationCANdb", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbChiCcConfiguration(tvHandle hTarvic, const char*)
{
    Library().SyncTracerSettings();
    return Library().NotBuilt("ChiCcConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCanDbCcConfiguration(tvHandle hTarvic, const char*)
{
    return Library().NotBuilt("CANdbConfiguration", hTarvic, tvb::Common::Firmware::Required);
}
