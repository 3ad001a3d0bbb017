/*
 * Pairs a USB card with its E-Ray and D_CAN controller objects. They are made at construction from
 * the base's state, receive the device context and card pointer after a successful Open, and lose
 * both on Close.
 */
#include "cardapi/cards/CardUSB.h"

#include "cardapi/controllers/CCCANUSB_BoschDCAN.h"
#include "cardapi/controllers/CCFlexRayUSB_BoschERay.h"

#include <memory>

namespace tvb {

CardUSB::CardUSB(const CardDescriptor& descriptor) : CardBaseUSB(descriptor)
{
    if (descriptor.numFlexRay != 0)
        FlexRay = std::make_unique<BoschERay::CCFlexRayUSB_BoschERay>(&GetState());
    if (descriptor.numCan != 0)
        CAN = std::make_unique<CCCANUSB_BoschDCAN>(&GetState());
}

// The controllers were given the address of the base's state, so they are released before the base
// is destroyed.
CardUSB::~CardUSB()
{
    FlexRay.reset();
    CAN.reset();
}

void CardUSB::HandControllers(uint64_t context, CardBaseUSB* card)
{
    // The cast relies on the constructor's concrete types; an absent controller gives null and is
    // skipped.
    if (auto* eray = static_cast<BoschERay::CCFlexRayUSB_BoschERay*>(FlexRay.get())) {
        eray->SetUSBContext(context);
        eray->SetCard(card);
    }
    if (auto* dcan = static_cast<CCCANUSB_BoschDCAN*>(CAN.get())) {
        dcan->SetUSBContext(context);
        dcan->SetCardState(card);
    }
}

tvErrorValue CardUSB::Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse)
{
    const tvErrorValue error = CardBaseUSB::Open(devicePath, info, keepIfInUse);
    if (error == 0)
        HandControllers(reinterpret_cast<uint64_t>(GetConfigHandle()), this);
    return error;
}

tvErrorValue CardUSB::Close()
{
    const tvErrorValue error = CardBaseUSB::Close();
    // Runs even when the base Close reports an error, so no controller keeps the old context.
    HandControllers(0, nullptr);
    return error;
}

tvErrorValue CardUSB::Init()
{
    if (const tvErrorValue e = CardBaseUSB::Init(); e != 0)
        return e;
    return InitControllers();
}

} // namespace tvb
