/*
 * Ties the life of the FlexRay and CAN controller objects to that of a PCI card. The constructor
 * makes them, a successful Open hands them the device, and Init starts them once the card's own
 * Init has succeeded, so the calls belong in that order.
 */
#include "cardapi/cards/CardPciModel.h"

#include "cardapi/cards/PciControllers.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"

#include <algorithm>

namespace tvb {

CardPciModel::CardPciModel(const CardDescriptor& descriptor, std::initializer_list<uint8_t> types)
    : CardBasePCI(descriptor)
{
    if (std::find(types.begin(), types.end(), descriptor.cardType) == types.end())
        return;
    const PciControllerMakers makers = GetPciControllerMakers();
    // A controller needs both a non-zero count in the descriptor and a registered maker; without
    // either, none is made here.
    if (descriptor.numFlexRay != 0 && makers.flexRay)
        FlexRay = makers.flexRay(GetDeviceHandle(), GetDriverModule());
    if (descriptor.numCan != 0 && makers.can)
        CAN = makers.can(GetDeviceHandle(), GetDriverModule());
}

tvErrorValue CardPciModel::Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse)
{
    const tvErrorValue e = CardBasePCI::Open(devicePath, info, keepIfInUse);
    // The controllers were made before the device was opened, so they need the handle now.
    if (e == 0)
        HandDeviceToControllers(GetDeviceHandle());
    return e;
}

tvErrorValue CardPciModel::Init()
{
    if (const tvErrorValue e = CardBasePCI::Init(); e != 0)
        return e;
    return InitControllers();
}

bool CardPciModel::EventTypeSupported(int32_t type, bool internal, bool surpriseRemoval)
{
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 12:
    case 15:
        return true;
    // Needs both flags: an internal caller on a card without surprise removal still gets false.
    case 13:
        return internal && surpriseRemoval;
    case 14:
        return internal;
    default:
        return false;
    }
}

} // namespace tvb
