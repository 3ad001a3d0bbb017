/*
 * Passes the card access on to the common base and names the object.
 */
#include "cardapi/controllers/CCCAN.h"

namespace tvb {

CCCAN::CCCAN(platform::Device* device, ModuleHandle messageModule) : CCCommon(device, messageModule)
{
    Name = "CCCAN";
}

CCCAN::CCCAN(uint64_t usbContext) : CCCommon(usbContext)
{
    Name = "CCCAN";
}

} // namespace tvb
