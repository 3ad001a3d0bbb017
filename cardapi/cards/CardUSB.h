#pragma once

// The USB card (type 14): the USB card base with the card's controller objects, which share the
// card's state and its configuration channel.

#include "cardapi/cards/CardBaseUSB.h"

namespace tvb {

class CardUSB : public CardBaseUSB {
public:
    explicit CardUSB(const CardDescriptor& descriptor);

    tvErrorValue Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse) override;
    // The card's Init, then the FlexRay controller's, then the CAN controller's; the first error.
    tvErrorValue Init() override;
};

} // namespace tvb
