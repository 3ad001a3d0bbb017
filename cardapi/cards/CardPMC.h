#pragma once

// PMC, PCI and PMC II cards (types 7 and 9): bus termination, firmware image selection and the
// time-stamp source; no trigger line command and no surprise removal.

#include "cardapi/cards/CardPciModel.h"
#include "protocol/TVK310Protocol.h"

namespace tvb {

class CardPMC : public CardPciModel {
public:
    explicit CardPMC(const CardDescriptor& descriptor);

    tvErrorValue Trigger(bool on, const tvTriggerCommand& command) override;
    tvErrorValue SetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool on) override;
    tvErrorValue SetBusTermination(uint32_t number, uint32_t busKind, bool on) override;
    tvErrorValue GetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool* on) override;
    tvErrorValue GetBusTermination(uint32_t number, uint32_t busKind, bool* on) override;
    tvErrorValue FWGetImageInfo(uint32_t index, tvFWImageInfo* info) override;
    tvErrorValue FWSelectImage(uint32_t index) override;
    tvErrorValue ConfigureTarvicTimeStamp(const tvTimeStampConfiguration& configuration) override;
    bool IsEventTypeSupported(int32_t type, bool internal) override;

private:
    tvErrorValue SendBusTermination(uint32_t code, tvd::BusTerminationRecord& record, const char* operation,
                                    const char* description);
    tvErrorValue QueryBusTermination(tvd::BusTerminationRecord& record, bool* on);
    tvErrorValue ImageFailure(uint32_t status);
};

} // namespace tvb
