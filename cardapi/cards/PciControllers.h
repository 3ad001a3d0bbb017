#pragma once

// Where the PCI-family card models get their controller objects: one FlexRay object serving
// every E-Ray of the card and one CAN object serving every D_CAN, each made with the card's device
// handle (null until the card is open) and the driver's message texts. The makers start as the
// Bosch E-Ray and D_CAN classes; tests replace them, and without a maker the card has no
// controller object of that kind.

#include "cardapi/core/SystemSupport.h"

#include <functional>
#include <memory>

namespace platform {
class Device;
}

namespace tvb {

class CCCAN;
class CCFlexRay;

struct PciControllerMakers {
    std::function<std::unique_ptr<CCFlexRay>(platform::Device*, ModuleHandle)> flexRay;
    std::function<std::unique_ptr<CCCAN>(platform::Device*, ModuleHandle)> can;
};

// Replaces the makers of every card made afterwards; returns the ones it replaced.
PciControllerMakers SetPciControllerMakers(PciControllerMakers makers);
PciControllerMakers GetPciControllerMakers();

} // namespace tvb
