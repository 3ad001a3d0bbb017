#pragma once

// The three D_CAN controllers of a USB card (controller index 0 to 2), programmed register by
// register over the card's configuration channel. The first controller of the card to start
// monitoring also starts the card's data stream.

#include "cardapi/controllers/CANManagerMessageBuffer.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/cards/CardBaseUSB.h"

#include <array>
#include <cstdint>

namespace tvb {

class CCCANUSB_BoschDCAN : public CCCAN {
public:
    static constexpr uint32_t kControllers = 3;
    // No transmit FIFO configured on a controller.
    static constexpr uint32_t kNoFifoBuffer = 0;
    // The first firmware with the transmit FIFO ("S6V3-F").
    static constexpr uint32_t kFifoFirmware = 0x60201;
    // Reads of the message interface's busy bit after a read transfer.
    static constexpr uint32_t kBusyReads = 11;

    explicit CCCANUSB_BoschDCAN(USBCardState* cardState);
    // Stops every controller index.
    ~CCCANUSB_BoschDCAN() override;

    bool SetCardState(CardBaseUSB* card)
    {
        Card = card;
        return true;
    }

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
    tvErrorValue Read(uint32_t cc, uint32_t offset, uint32_t* value);
    tvErrorValue Write(uint32_t cc, uint32_t offset, uint32_t value);
    tvErrorValue Modify(uint32_t cc, uint32_t offset, uint32_t mask, uint32_t value);
    tvErrorValue ReadCard(uint32_t offset, uint32_t* value);
    tvErrorValue ModifyCard(uint32_t offset, uint32_t mask, uint32_t value);
    // The firmware version for a transmit FIFO operation: its line and 99 when it cannot be read.
    tvErrorValue FifoFirmware(const char* operation, uint32_t* version);
    bool FifoIndexValid(const char* operation, uint32_t cc);
    // Whether buffer n still has a transmission pending (new data with DAR, else its request).
    tvErrorValue Pending(uint32_t cc, uint32_t bufferNumber, bool& pending);
    // The pending check (without force) and the transfer that give buffer n the record.
    tvErrorValue WriteMessageBuffer(uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg, bool force);
    // Waits until a read transfer into IF1 has ended; 107 with a line when it does not.
    tvErrorValue WaitInterface(const char* operation, uint32_t cc);
    // "<prefix> <access> returned error code: 0x%X." and 99; the prefix names class and operation.
    tvErrorValue AccessFailed(const char* prefix, const char* access, tvErrorValue error);

    USBCardState* CardState;
    CardBaseUSB* Card = nullptr;
    std::array<CANManagerMessageBuffer, kControllers> Managers;
};

} // namespace tvb
