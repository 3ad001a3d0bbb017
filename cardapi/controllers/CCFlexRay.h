#pragma once

// The FlexRay controller operations that the card-level layer calls, for all E-Ray controllers of
// one card (every operation takes the controller index, 0 to 3). Implemented by the E-Ray classes
// of the PCI-family and USB cards; the slot order is fixed.

#include "cardapi/controllers/BoschERayRegisterMap.h"
#include "cardapi/controllers/CCCommon.h"
#include "cardapi/controllers/MessageBufferManager.h"
#include "cardapi/controllers/MsgBufCfg.h"

#include <cstdint>
#include <vector>

// The controller configuration record (cluster and node parameters), 276 bytes.
struct tvFRCcConfiguration;

namespace Chi {
class ActionImpl;
}
namespace CANdb {
class ActionImpl;
}

namespace tvb {

class CCFlexRay : public CCCommon {
public:
    CCFlexRay(platform::Device* device, ModuleHandle messageModule);
    explicit CCFlexRay(uint64_t usbContext);

    virtual bool IsMonitoringStarted(uint32_t cc) = 0;
    // Frame id lists arrive sorted, without repeats, each at most 2047.
    virtual tvErrorValue HardwareFilter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds,
                                        bool replace) = 0;
    virtual tvErrorValue HardwareTransmitConfig(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds,
                                                bool set, bool enableAllFirst) = 0;
    // mode: a tvMonitoringModes value.
    virtual tvErrorValue MonitoringStart(uint32_t cc, int32_t mode, bool flag1, bool flag2, bool coldStart,
                                         bool wakeup) = 0;
    virtual tvErrorValue MonitoringStop(uint32_t cc) = 0;
    virtual tvErrorValue GetCcState(uint32_t cc, int32_t* state) = 0;
    virtual tvErrorValue InitRegister(uint32_t cc) = 0;
    virtual tvErrorValue GetBARRegister(uint32_t window, uint32_t offset, uint32_t* value) = 0;
    virtual tvErrorValue GetCcRegister(uint32_t cc, uint32_t offset, uint32_t* value) = 0;
    virtual tvErrorValue SetCcRegister(uint32_t cc, uint32_t offset, uint32_t value) = 0;
    virtual tvErrorValue ExtractMsgCfg(uint32_t cc, const Chi::ActionImpl& commands) = 0;
    // Null for an index without a manager.
    virtual MessageBufferManager* GetMessageBufferManager(uint32_t cc) = 0;
    virtual BoschERay::RegisterMap& BuildRegisterMap(BoschERay::RegisterMap& map) = 0;
    // length: payload words.
    virtual tvErrorValue Transmit(uint32_t cc, const MessageBufferManagerItem& item, const uint16_t* payload,
                                  uint8_t length) = 0;
    virtual tvErrorValue TransmitSymbol(uint32_t cc, uint32_t channel) = 0;
    virtual tvErrorValue Filter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds) = 0;
    virtual tvErrorValue SetTransceiverState(uint32_t cc, uint32_t stateA, uint32_t stateB) = 0;
    virtual tvErrorValue GetTransceiverState(uint32_t cc, uint32_t* stateA, uint32_t* stateB) = 0;
    // Writes MRC from the manager's counts. The FIFO count comes first, as every caller passes it.
    virtual tvErrorValue WriteMsgBufLayout(uint32_t cc, uint32_t fifoCount, uint32_t staticCount,
                                           uint32_t dynamicCount) = 0;
    virtual tvErrorValue ResetMsgBufSyncStartup(uint32_t cc) = 0;
    virtual tvErrorValue SetCcMessageBuffer(uint32_t cc, const MessageBufferManagerItem& item) = 0;
    virtual tvErrorValue GetCcMessageBuffer(uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg) = 0;
    virtual bool IsStaticSlotRegister(uint32_t offset) const = 0;
    virtual uint32_t GetNumberOfStaticSlots(uint32_t value) const = 0;
    virtual bool IsStaticPayloadRegister(uint32_t offset) const = 0;
    virtual uint32_t GetStaticPayloadLength(uint32_t value) const = 0;
    virtual bool IsThirdLimitRegister(uint32_t offset) const = 0;
    virtual uint32_t GetThirdLimit(uint32_t value) const = 0;
    virtual bool IsCcRegisterOffset(uint32_t offset) const = 0;
    virtual bool IsConfigRegisterOffset(uint32_t offset) const = 0;
    virtual bool IsWritableConfigRegister(uint32_t offset) const = 0;
    virtual uint32_t MergeRegisterValue(uint32_t cc, uint32_t offset, uint32_t value) = 0;
    virtual bool IsEray11(const CANdb::ActionImpl& description) const = 0;
    virtual bool IsCompatible(const Chi::ActionImpl& commands) = 0;
    virtual bool IsDirectRegisterOffset(uint32_t offset) const = 0;
    virtual tvErrorValue TransmitSelfSync(const MessageBufferManagerItem& item, const uint16_t* payload,
                                          uint8_t length) = 0;
    virtual tvErrorValue SetCcMessageBufferSelfSync(const MessageBufferManagerItem& item) = 0;
    virtual tvErrorValue GetCcMessageBufferSelfSync(uint32_t bufferId, tvMsgBufCfg* cfg) = 0;
    virtual tvErrorValue GetCcTimerConfig(uint32_t cc, uint32_t* timerWord) = 0;
    virtual tvErrorValue SetCcTimerConfig(uint32_t cc, uint32_t timerWord, bool run) = 0;
    virtual tvErrorValue CalculateMacrotickOffset(uint32_t cc, uint32_t cyclePosition, uint32_t slot,
                                                  uint32_t* macrotick) = 0;
    virtual tvErrorValue SetCcConfiguration(uint32_t cc, const tvFRCcConfiguration& configuration) = 0;
    virtual tvErrorValue GetCcConfiguration(uint32_t cc, tvFRCcConfiguration* configuration) = 0;

    // The message buffer configuration mode (0..7) that every later addition of this object uses.
    void SetMsgBufCfgMode(uint32_t mode) { MsgBufCfgMode = mode; }
    uint32_t GetMsgBufCfgMode() const { return MsgBufCfgMode; }

    // After a single register write of `value` to `offset`: the first register kind that the
    // controller names (static slots, static payload, third limit) sets that limit of the
    // manager. True when one did, so the caller resets the message buffers.
    bool FeedMessageBufferManager(uint32_t cc, uint32_t offset, uint32_t value);

protected:
    // Every buffer the controller adds by itself goes through here, with the configuration mode.
    tvErrorValue AddMessageBuffer(uint32_t cc, const tvMsgBufCfg& cfg, uint32_t& bufferId);

    uint32_t MsgBufCfgMode = 0;
};

} // namespace tvb
