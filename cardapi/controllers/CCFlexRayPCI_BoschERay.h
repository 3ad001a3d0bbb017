#pragma once

// The E-Ray controllers of a PCI-family card (controller index 0 to 3): each operation is one
// request to the card's driver, apart from the register logic both card families share.

#include "cardapi/controllers/CCFlexRay_BoschERay.h"

#include <cstdint>
#include <vector>

namespace BoschERay {

class CCFlexRayPCI_BoschERay : public CCFlexRay_BoschERay {
public:
    static constexpr uint32_t kControllers = 4;

    CCFlexRayPCI_BoschERay(platform::Device* device, tvb::ModuleHandle messageModule);
    // Stops monitoring on every controller index.
    ~CCFlexRayPCI_BoschERay() override;

    bool IsMonitoringStarted(uint32_t cc) override;
    tvErrorValue HardwareFilter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds,
                                bool replace) override;
    tvErrorValue HardwareTransmitConfig(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds, bool set,
                                        bool enableAllFirst) override;
    tvErrorValue MonitoringStart(uint32_t cc, int32_t mode, bool flag1, bool flag2, bool coldStart,
                                 bool wakeup) override;
    tvErrorValue MonitoringStop(uint32_t cc) override;
    tvErrorValue InitRegister(uint32_t cc) override;
    tvErrorValue GetBARRegister(uint32_t window, uint32_t offset, uint32_t* value) override;
    tvErrorValue GetCcRegister(uint32_t cc, uint32_t offset, uint32_t* value) override;
    tvErrorValue SetCcRegister(uint32_t cc, uint32_t offset, uint32_t value) override;
    tvErrorValue Transmit(uint32_t cc, const tvb::MessageBufferManagerItem& item, const uint16_t* payload,
                          uint8_t length) override;
    tvErrorValue Filter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds) override;
    tvErrorValue SetTransceiverState(uint32_t cc, uint32_t stateA, uint32_t stateB) override;
    tvErrorValue GetTransceiverState(uint32_t cc, uint32_t* stateA, uint32_t* stateB) override;
    tvErrorValue SetCcMessageBuffer(uint32_t cc, const tvb::MessageBufferManagerItem& item) override;
    tvErrorValue GetCcMessageBuffer(uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg) override;
    tvErrorValue TransmitSelfSync(const tvb::MessageBufferManagerItem& item, const uint16_t* payload,
                                  uint8_t length) override;
    tvErrorValue SetCcMessageBufferSelfSync(const tvb::MessageBufferManagerItem& item) override;
    tvErrorValue GetCcMessageBufferSelfSync(uint32_t bufferId, tvMsgBufCfg* cfg) override;
    tvErrorValue SetCcTimerConfig(uint32_t cc, uint32_t timerWord, bool run) override;

private:
    // A failed request: the access line and 99, or the failure line and 107.
    tvErrorValue RequestFailed(const char* operation, const char* text, uint32_t status);
    void AccessDenied(const char* operation) const;
    // A failed request on a message buffer: also 123 for a busy controller and 124 for a locked
    // buffer; for the self-synchronisation unit 126 for too old a firmware and 143 without a unit.
    tvErrorValue BufferRequestFailed(const char* operation, const char* text, uint32_t status, bool selfSync);
    // The payload request of a buffer; false with the driver's status when it failed.
    bool SendTransmit(uint32_t code, uint32_t second, const tvb::MessageBufferManagerItem& item,
                      const uint16_t* payload, uint8_t length, uint32_t& status);
};

} // namespace BoschERay
