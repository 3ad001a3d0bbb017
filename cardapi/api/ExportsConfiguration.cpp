// The exports that configure a FlexRay controller from a CHI or register-description text.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

// Passes a configuration text to the library object, for a given controller or, in the classic
// forms, without an index. The text goes on as the caller's own pointer, neither copied nor tested
// for null here.
TV_EXPORT tvErrorValue tvbFRSetCcConfigurationChi(tvHandle hTarvic, uint32_t cc, const char* szChi)
{
    return Library().FRSetCcConfigurationChi(hTarvic, cc, szChi);
}

TV_EXPORT tvErrorValue tvbFRSetCcConfigurationCANdb(tvHandle hTarvic, uint32_t cc, const char* szCANdb)
{
    return Library().FRSetCcConfigurationCANdb(hTarvic, cc, szCANdb);
}

TV_EXPORT tvErrorValue tvbChiCcConfiguration(tvHandle hTarvic, const char* szChi)
{
    Library().SyncTracerSettings();
    return Library().ChiCcConfiguration(hTarvic, szChi);
}

TV_EXPORT tvErrorValue tvbCanDbCcConfiguration(tvHandle hTarvic, const char* szCANdb)
{
    // The library method's name differs from the export's, which matters when searching for
    // callers.
    return Library().CANdbConfiguration(hTarvic, szCANdb);
}
