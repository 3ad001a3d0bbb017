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
};

} // namespace tvb
