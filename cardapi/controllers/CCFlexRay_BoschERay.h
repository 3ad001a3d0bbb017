#pragma once

// What the E-Ray controllers of both card families share: the controller configuration, the
// register map, the protocol state, the register predicates, the message RAM layout and the
// derivation of message buffers from a CHI text. Everything here reaches the controller only
// through the concrete class's GetCcRegister and SetCcRegister, and names the concrete class in
// its log lines.

#include "cardapi/controllers/BoschERayMessageBufferManager.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/controllers/FRCcConfiguration.h"

#include <memory>
#include <vector>

namespace BoschERay {

// E-Ray register fields the shared logic reads or writes.
namespace Succ1Bits {
inline constexpr uint32_t Cmd = 0xF, Txst = 1u << 8, Txsy = 1u << 9;
inline constexpr uint32_t SendMts = 8; // the CHI command
} // namespace Succ1Bits
namespace MrcBits {
inline constexpr uint32_t Fdb = 0xFF, Ffb = 0xFFu << 8, Lcb = 0xFFu << 16, Splm = 1u << 26;
}
namespace T0cBits {
inline constexpr uint32_t T0rc = 1u << 0, T0ms = 1u << 1, T0cc = 0x7Fu << 8, T0mo = 0x3FFFu << 16;
}
// The caller's timer word of GetCcTimerConfig and SetCcTimerConfig.
namespace TimerWord {
inline constexpr uint32_t Repetitive = 1u << 0, CycleCode = 0x7Fu << 1, MacrotickOffset = 0x3FFFu << 8,
                          Kept = 0xFFC00000u;
}

// Protocol states as the card API reports them.
enum CcState : int32_t {
    CcStateDefaultConfig = 0,
    CcStateConfig = 1,
    CcStateNormalActive = 2,
    CcStateNormalPassive = 3,
    CcStateHalt = 4,
    CcStateReady = 5,
    CcStateStartup = 6,
    CcStateWakeup = 7,
    CcStateMonitorMode = 8,
};
// The card API's state for CCSV.POCS.
int32_t CcStateFromPocs(uint32_t pocs);

// The MRC that lays out FIFO, static and dynamic buffers in this order.
uint32_t MessageRamConfiguration(uint32_t fifo, uint32_t staticCount, uint32_t dynamicCount, uint32_t syncFrames);
// T0C for the caller's timer word: run bit, repetitive mode, cycle code, macrotick offset.
uint32_t Timer0Control(uint32_t timerWord, bool run);

class CCFlexRay_BoschERay : public tvb::CCFlexRay {
public:
    // managers: one message buffer manager per controller index.
    CCFlexRay_BoschERay(platform::Device* device, tvb::ModuleHandle messageModule, uint32_t managers);
    CCFlexRay_BoschERay(uint64_t usbContext, uint32_t managers);
    ~CCFlexRay_BoschERay() override;

    tvErrorValue GetCcState(uint32_t cc, int32_t* state) override;
    tvErrorValue ExtractMsgCfg(uint32_t cc, const Chi::ActionImpl& commands) override;
    tvb::MessageBufferManager* GetMessageBufferManager(uint32_t cc) override;
    RegisterMap& BuildRegisterMap(RegisterMap& map) override;
    tvErrorValue TransmitSymbol(uint32_t cc, uint32_t channel) override;
    tvErrorValue WriteMsgBufLayout(uint32_t cc, uint32_t fifoCount, uint32_t staticCount,
                                   uint32_t dynamicCount) override;
    tvErrorValue ResetMsgBufSyncStartup(uint32_t cc) override;
    bool IsStaticSlotRegister(uint32_t offset) const override { return offset == GTUC7; }
    uint32_t GetNumberOfStaticSlots(uint32_t value) const override;
    bool IsStaticPayloadRegister(uint32_t offset) const override { return offset == MHDC; }
    uint32_t GetStaticPayloadLength(uint32_t value) const override;
    bool IsThirdLimitRegister(uint32_t) const override { return false; }
    uint32_t GetThirdLimit(uint32_t) const override { return 0; }
    bool IsCcRegisterOffset(uint32_t offset) const override;
    bool IsConfigRegisterOffset(uint32_t offset) const override;
    bool IsWritableConfigRegister(uint32_t offset) const override;
    uint32_t MergeRegisterValue(uint32_t cc, uint32_t offset, uint32_t value) override;
    bool IsEray11(const CANdb::ActionImpl& description) const override;
    bool IsCompatible(const Chi::ActionImpl& commands) override;
    bool IsDirectRegisterOffset(uint32_t offset) const override { return isDirectRegisterOffset(offset); }
    tvErrorValue GetCcTimerConfig(uint32_t cc, uint32_t* timerWord) override;
    tvErrorValue CalculateMacrotickOffset(uint32_t cc, uint32_t cyclePosition, uint32_t slot,
                                          uint32_t* macrotick) override;
    tvErrorValue SetCcConfiguration(uint32_t cc, const tvFRCcConfiguration& configuration) override;
    tvErrorValue GetCcConfiguration(uint32_t cc, tvFRCcConfiguration* configuration) override;

protected:
    // The record of a configured buffer from the first two header words read back, for both card
    // families: a FIFO's from FRF and FRFM; a transmit buffer's with the acknowledge flags (enable,
    // null frames, payload) the card keeps and, for a key slot, SUCC1's startup and sync bits.
    tvErrorValue ReadBackMsgBuf(uint32_t cc, const tvb::MessageBufferManagerItem& item, uint32_t word1, uint32_t word2,
                                const uint8_t (&acknowledge)[3], tvMsgBufCfg& out);

    // The registers SetCcMessageBuffer writes before the header, for both card families: a key
    // slot's startup and sync bits into SUCC1 (read always, written only while not monitoring), a
    // FIFO's FRF and FRFM (while not monitoring). Other buffers need none.
    tvErrorValue WriteMsgBufRegisters(uint32_t cc, const tvb::MessageBufferManagerItem& item);

    // The self-synchronisation buffer an id names, for GetCcMessageBufferSelfSync: 102 with its
    // text for an id beyond the list; an id the list holds no buffer for gives an empty item.
    tvErrorValue GetSelfSyncItem(uint32_t bufferId, tvb::MessageBufferManagerItem& slot);

    // The log text of a failed MRC write; the USB class words it its own way.
    const char* MrcWriteFailureText = "Couldn't set the register MRC";

private:
    // Marks a transmit buffer that holds a key slot (buffer 0, or 1 when the second key slot is on)
    // as a startup or sync frame as SUCC1 says.
    tvErrorValue ReadKeySlotIndicators(uint32_t cc, uint32_t index, tvMsgBufCfg& out);
    // A register of the read-back; its failure text is logged for GetCcMessageBuffer.
    tvErrorValue ReadBackRegister(uint32_t cc, uint32_t offset, const char* failure, uint32_t& value);

    std::vector<std::unique_ptr<MessageBufferManager>> Managers;
};

} // namespace BoschERay
