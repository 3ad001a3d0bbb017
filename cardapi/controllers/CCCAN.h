#pragma once

// The CAN controller operations that the card-level layer calls, for all D_CAN controllers of one
// card (every operation takes the controller index). Implemented by the D_CAN classes of the
// PCI-family and USB cards; the slot order is fixed. The checks and images both share are in
// CANRecords.h.

#include "cardapi/controllers/CANRecords.h"
#include "cardapi/controllers/CCCommon.h"

#include <cstdint>

namespace tvb {

class CCCAN : public CCCommon {
public:
    CCCAN(platform::Device* device, ModuleHandle messageModule);
    explicit CCCAN(uint64_t usbContext);

    virtual bool IsMonitoringStarted(uint32_t cc) = 0;
    // Without force, a transmission still pending on the buffer refuses with 124.
    virtual tvErrorValue Transmit(uint32_t cc, uint32_t bufferNumber, const uint8_t* data, bool newData,
                                  bool force) = 0;
    virtual tvErrorValue SetMessageBuffer(uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg,
                                          bool force) = 0;
    virtual tvErrorValue GetMessageBuffer(uint32_t cc, uint32_t bufferNumber, tvCANMsgBufCfg* cfg) = 0;
    virtual tvErrorValue SetCcConfiguration(uint32_t cc, const tvCANCcConfiguration& cfg) = 0;
    virtual tvErrorValue SetTxFifoConfiguration(uint32_t cc, const tvCANTxFifoConfiguration& cfg) = 0;
    virtual tvErrorValue GetTxFifoConfiguration(uint32_t cc, tvCANTxFifoConfiguration* cfg) = 0;
    virtual tvErrorValue TxFifoTransmit(uint32_t cc, uint32_t id, bool extended, const uint8_t* data, uint8_t dlc) = 0;
    // keepQueue false discards the queued messages.
    virtual tvErrorValue TxFifoReset(uint32_t cc, bool keepQueue) = 0;
    // mode: 0 normal, 1 listen-only, anything else test mode without listen-only.
    virtual tvErrorValue MonitoringStart(uint32_t cc, bool resetTimestamp, uint32_t mode) = 0;
    virtual tvErrorValue MonitoringStop(uint32_t cc) = 0;
    virtual tvErrorValue GetCcState(uint32_t cc, int32_t* state) = 0;
};

} // namespace tvb
