#pragma once

// What both PCI card models share: the controller objects their card type asks for, the device
// handed to them once the card is open, and their Init after the card's.

#include "cardapi/cards/CardBasePCI.h"

#include <initializer_list>

namespace tvb {

class CardPciModel : public CardBasePCI {
public:
    tvErrorValue Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse) override;
    tvErrorValue Init() override;

protected:
    // Makes the controller objects only when the descriptor's card type is one of the model's.
    CardPciModel(const CardDescriptor& descriptor, std::initializer_list<uint8_t> types);
    // The notification types of the models: 1, 2, 3, 12 and 15 for everyone; stand-by (14) and,
    // on cards that can be pulled out, surprise removal (13) for the card's own watch only.
    static bool EventTypeSupported(int32_t type, bool internal, bool surpriseRemoval);
};

} // namespace tvb
