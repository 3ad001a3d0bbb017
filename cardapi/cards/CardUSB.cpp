#include "cardapi/cards/CardUSB.h"

#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"

namespace tvb {

// The USB E-Ray and D_CAN controller objects are made here once they exist; until then the card
// has none and the card layer's null checks apply.
CardUSB::CardUSB(const CardDescriptor& descriptor) : CardBaseUSB(descriptor) {}

tvErrorValue CardUSB::Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse)
{
    return CardBaseUSB::Open(devicePath, info, keepIfInUse);
}

tvErrorValue CardUSB::Init()
{
    if (const tvErrorValue e = CardBaseUSB::Init(); e != 0)
        return e;
    if (FlexRay)
        if (const tvErrorValue e = FlexRay->Init(); e != 0)
            return e;
    if (CAN)
        if (const tvErrorValue e = CAN->Init(); e != 0)
            return e;
    return 0;
}

} // namespace tvb
