// The CAN controller operations. Every one names the controller by index and is done by the
// card's one CAN controller object; this layer adds the argument checks, the monitoring refusals
// and its own failure lines.

#include "cardapi/api/Common.h"

#include "cardapi/controllers/CCCAN.h"

namespace tvb {

namespace {

// The controller kind the frame checks the index against. The FlexRay calls use 0 in the same
// place, as in checkCard(&card, 0, cc).
constexpr uint32_t kBusCan = 1;

// The frame of a CAN method, then op(controller). A card that passes the controller check but has
// no CAN controller object does not offer the operation.
template <class Operation>
tvErrorValue OnCan(Common& common, const char* method, tvHandle handle, uint32_t cc, Operation&& op)
{
    // The index goes to the frame for its check but is not handed to op. Each caller's lambda
    // captures cc itself and passes it on to the controller object.
    return common.RunControllerFrame(method, handle, kBusCan, cc, [&](CardBase& card, CommonHelper&) {
        CCCAN* can = card.GetCANController();
        // Tested once here, so op gets a reference and no caller needs a null test of its own.
        // CheckFlexRayCc returns the same code 127 for a card without a FlexRay object.
        if (can == nullptr)
            return tv::MakeError(127);
        return op(*can);
    });
}

// "tvCC%d" counts from 1.
int CcNumber(uint32_t cc)
{
    // For log texts only: cc 0 prints as tvCC1 and cc 3 as tvCC4. The calls on CCCAN take the
    // index unshifted, so this value must not be passed to them.
    return int(cc + 1);
}

} // namespace

tvErrorValue Common::CANSetCcConfiguration(tvHandle handle, uint32_t cc, const tvCANCcConfiguration& cfg)
{
    constexpr const char* method = "CANSetCcConfiguration";
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        // The question needs the controller object, so it can be asked only inside the operation.
        // It concerns the controller cc alone; the answer for another index plays no part. On
        // refusal the configuration does not reach the controller.
        if (can.IsMonitoringStarted(cc)) {
            LogMethod(method, "During Monitoring setting a new CC configuration is not allowed.");
            return tv::MakeError(108);
        }
        // The controller's own code goes back to the caller unchanged; the log line is an addition
        // and does not alter it.
        const tvErrorValue result = can.SetCcConfiguration(cc, cfg);
        if (result != 0)
            LogMethod(method, "Failed to configure the CAN tvCC%d    (0x%X).", CcNumber(cc), result);
        return result;
    });
}

tvErrorValue Common::CANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg,
                                         bool force)
{
    constexpr const char* method = "CANSetMessageBuffer";
    // Unlike CANSetCcConfiguration, this layer does not refuse the call while monitoring runs.
    // Whether the buffer may be changed then is left to the controller, which also gets force as
    // it came.
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        const tvErrorValue result = can.SetMessageBuffer(cc, bufferNumber, cfg, force);
        if (result != 0)
            LogMethod(method, "CAN Message Buffer could not be set. (0x%X).", result);
        return result;
    });
}

tvErrorValue Common::CANGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferNumber, tvCANMsgBufCfg* cfg)
{
    constexpr const char* method = "CANGetMessageBuffer";
    // Tested ahead of the frame, so a null output gives 101 whatever the handle and index are.
    if (cfg == nullptr) {
        LogMethod(method, "psCfg is a null pointer.");
        return tv::MakeError(101);
    }
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        const tvErrorValue result = can.GetMessageBuffer(cc, bufferNumber, cfg);
        if (result != 0)
            LogMethod(method, "CAN Message Buffer could not be read. (0x%X).", result);
        return result;
    });
}

tvErrorValue Common::CANTransmit(tvHandle handle, uint32_t cc, uint32_t bufferNumber, const uint8_t* data, bool newData,
                                 bool force)
{
    constexpr const char* method = "CANTransmit";
    // Without new data the buffer sends what it holds, so no data is needed.
    if (data == nullptr && newData) {
        // This branch is reached only with a null pointer and newData set, so the address is
        // printed as a constant 0 and the flag comes out as 1.
        LogMethod(method, "Null Parameter -> Data=0x%08X bNewData=%d", 0u, int(newData));
        return tv::MakeError(101);
    }
    // From here data may still be null, but only when newData is false. The controller's result is
    // returned as it is, without a failure line from this layer.
    return OnCan(*this, method, handle, cc,
                 [&](CCCAN& can) { return can.Transmit(cc, bufferNumber, data, newData, force); });
}

tvErrorValue Common::CANSetTxFifoConfiguration(tvHandle handle, uint32_t cc, const tvCANTxFifoConfiguration& cfg)
{
    constexpr const char* method = "CANSetTxFifoConfiguration";
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        // The same rule as for the controller configuration: the FIFO layout is not touched while
        // cc is monitoring, and the caller gets 108. CANTxFifoReset has no such refusal.
        if (can.IsMonitoringStarted(cc)) {
            LogMethod(method, "During Monitoring setting a new Tx FIFO CAN configuration is not allowed.");
            return tv::MakeError(108);
        }
        const tvErrorValue result = can.SetTxFifoConfiguration(cc, cfg);
        if (result != 0)
            LogMethod(method, "Failed to configure the CAN Tx FIFO for tvCC%d (0x%X).", CcNumber(cc), result);
        return result;
    });
}

tvErrorValue Common::CANGetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration* cfg)
{
    constexpr const char* method = "CANGetTxFifoConfiguration";
    // As in CANGetMessageBuffer, the output is tested first, so 101 takes precedence over an error
    // in the handle or the index.
    if (cfg == nullptr) {
        LogMethod(method, "pCfg is a null pointer.");
        return tv::MakeError(101);
    }
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        const tvErrorValue result = can.GetTxFifoConfiguration(cc, cfg);
        if (result != 0)
            LogMethod(method, "Failed to read configuration of CAN Tx FIFO for tvCC%d (0x%X).", CcNumber(cc), result);
        return result;
    });
}

tvErrorValue Common::CANTxFifoTransmit(tvHandle handle, uint32_t cc, uint32_t canId, bool extended, const void* data,
                                       uint32_t dlc)
{
    constexpr const char* method = "CANTxFifoTransmit";
    // A null pointer is accepted when there is no payload. Null with dlc 0 goes on to the
    // controller, null with dlc 8 gives 101, and a valid pointer with dlc 0 passes as well.
    if (data == nullptr && dlc != 0) {
        LogMethod(method, "Invalid parameter pData=0x%.8X dlc=%d", 0u, int(dlc));
        return tv::MakeError(101);
    }
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        const tvErrorValue result =
            can.TxFifoTransmit(cc, canId, extended, static_cast<const uint8_t*>(data), uint8_t(dlc));
        // Written under the configuration's name, as the tools that read these logs know it.
        if (result != 0)
            LogMethod("CANSetTxFifoConfiguration", "Failed to transmit message with CAN Tx FIFO for tvCC%d (0x%X).",
                      CcNumber(cc), result);
        return result;
    });
}

tvErrorValue Common::CANTxFifoReset(tvHandle handle, uint32_t cc, bool keepQueue)
{
    constexpr const char* method = "CANTxFifoReset";
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        // No monitoring state is asked for here, so a reset goes to the controller whether or not
        // cc is monitoring.
        const tvErrorValue result = can.TxFifoReset(cc, keepQueue);
        if (result != 0)
            LogMethod(method, "Failed to reset the CAN Tx FIFO for tvCC%d (0x%X).", CcNumber(cc), result);
        return result;
    });
}

tvErrorValue Common::CANMonitoringStart(tvHandle handle, uint32_t cc, bool resetTimestamp, int32_t mode)
{
    constexpr const char* method = "CANMonitoringStart";
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        // A second start returns 112 before the controller is reached, so its resetTimestamp and
        // mode have no effect on the monitoring already running.
        if (can.IsMonitoringStarted(cc)) {
            LogMethod(method, "Monitoring is already active hTarvic=0x%.8X", HandleValue(handle));
            return tv::MakeError(112);
        }
        return can.MonitoringStart(cc, resetTimestamp, uint32_t(mode));
    });
}

tvErrorValue Common::CANMonitoringStop(tvHandle handle, uint32_t cc)
{
    constexpr const char* method = "CANMonitoringStop";
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        // The mirror of the test in CANMonitoringStart. The separate codes let a caller tell
        // "already running" (112) from "not running" (107).
        if (!can.IsMonitoringStarted(cc)) {
            LogMethod(method, "Monitoring couldn't be stopped for hTarvic=0x%.8X. Isn't started yet.",
                      HandleValue(handle));
            return tv::MakeError(107);
        }
        return can.MonitoringStop(cc);
    });
}

tvErrorValue Common::CANGetCcState(tvHandle handle, uint32_t cc, int32_t* state)
{
    constexpr const char* method = "CANGetCcState";
    // Must come before the operation, which writes a 0 through the pointer before it asks the
    // controller.
    if (state == nullptr) {
        LogMethod(method, "Parameter pState (0x%.8X) isn't valid ", 0u);
        return tv::MakeError(101);
    }
    return OnCan(*this, method, handle, cc, [&](CCCAN& can) {
        *state = 0;
        // The 0 is already in place, so after a failed read the caller finds 0 unless the
        // controller wrote something else. A call that ends before the operation, for instance on
        // a missing CAN object, leaves the caller's value as it was.
        return can.GetCcState(cc, state);
    });
}

} // namespace tvb
