#pragma once

// The USB card (type 14): the USB card base with the card's controller objects, which share the
// card's state and its configuration channel.

#include "cardapi/cards/CardBaseUSB.h"

namespace tvb {

class CardUSB : public CardBaseUSB {
public:
    // Makes the E-Ray object when the descriptor counts a FlexRay controller and the D_CAN object
    // when it counts a CAN controller.
    explicit CardUSB(const CardDescriptor& descriptor);
    // The controllers stop while the card's channels and state still exist.
    ~CardUSB() override;

    // After a successful open the controllers talk over the configuration channel.
    tvErrorValue Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse) override;
    // The controllers lose the closed channel with it.
    tvErrorValue Close() override;
    // The card's Init, then the FlexRay controller's, then the CAN controller's; the first error.
    tvErrorValue Init() override;

private:
    void HandControllers(uint64_t context, CardBaseUSB* card);
};

} // namespace tvb
