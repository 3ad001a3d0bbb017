#pragma once

// Vorudar II and Vorudar II SE cards (types 5 and 8): the PCI card with the trigger line command
// and without bus termination, image selection or time-stamp source.

#include "cardapi/cards/CardPciModel.h"

namespace tvb {

class CardVorudar : public CardPciModel {
public:
    explicit CardVorudar(const CardDescriptor& descriptor);

    tvErrorValue Trigger(bool on, const tvTriggerCommand& command) override;
    tvErrorValue SetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool on) override;
    tvErrorValue SetBusTermination(uint32_t number, uint32_t busKind, bool on) override;
    tvErrorValue GetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool* on) override;
    tvErrorValue GetBusTermination(uint32_t number, uint32_t busKind, bool* on) override;
    tvErrorValue FWGetImageInfo(uint32_t index, tvFWImageInfo* info) override;
    tvErrorValue FWSelectImage(uint32_t index) override;
    bool IsEventTypeSupported(int32_t type, bool internal) override;
};

} // namespace tvb
