#pragma once

// The D_CAN controllers of a PCI-family card (controller index 0 to 7): every operation is one
// request to the card's driver; the object keeps the message buffer records it set, which the
// controller cannot give back whole.

#include "cardapi/controllers/CANManagerMessageBuffer.h"
#include "cardapi/controllers/CCCAN.h"

#include <array>
#include <cstdint>

namespace tvb {

class CCCANPCI_BoschDCAN : public CCCAN {
public:
    static constexpr uint32_t kControllers = 8;

    CCCANPCI_BoschDCAN(platform::Device* device, ModuleHandle messageModule);
    // Stops monitoring on every controller index.
    ~CCCANPCI_BoschDCAN() override;

    bool IsMonitoringStarted(uint32_t cc) override;
    tvErrorValue Transmit(uint32_t cc, uint32_t bufferNumber, const uint8_t* data, bool newData, bool force) override;
    tvErrorValue SetMessageBuffer(uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg, bool force) override;
    tvErrorValue GetMessageBuffer(uint32_t cc, uint32_t bufferNumber, tvCANMsgBufCfg* cfg) override;
    tvErrorValue SetCcConfiguration(uint32_t cc, const tvCANCcConfiguration& cfg) override;
    tvErrorValue SetTxFifoConfiguration(uint32_t cc, const tvCANTxFifoConfiguration& cfg) override;
    tvErrorValue GetTxFifoConfiguration(uint32_t cc, tvCANTxFifoConfiguration* cfg) override;
    tvErrorValue TxFifoTransmit(uint32_t cc, uint32_t id, bool extended, const uint8_t* data, uint8_t dlc) override;
    tvErrorValue TxFifoReset(uint32_t cc, bool keepQueue) override;
    tvErrorValue MonitoringStart(uint32_t cc, bool resetTimestamp, uint32_t mode) override;
    tvErrorValue MonitoringStop(uint32_t cc) override;
    tvErrorValue GetCcState(uint32_t cc, int32_t* state) override;

private:
    // The manager of a controller index; null beyond the card's eight.
    CANManagerMessageBuffer* Manager(uint32_t cc);
    // The request that gives buffer n the record, and the answer its failure maps to.
    tvErrorValue WriteMessageBuffer(uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg, bool force);
    // A failed request: the access line and 99; for the transmit FIFO operations the firmware line
    // and 126 when the firmware lacks the FIFO; else the failure line and 107.
    tvErrorValue RequestFailed(const char* operation, const char* logName, const char* text, uint32_t status,
                               bool txFifo = false);
    void Line(const char* operation, const char* text) const;

    std::array<CANManagerMessageBuffer, kControllers> Managers;
};

} // namespace tvb
