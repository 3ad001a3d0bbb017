/*
 * Gives tests complete controller objects that touch no hardware and keep no state of their own.
 * Operations returning an error value answer 0, and queries answer with a fixed value or hand back
 * their argument. Output pointers are never written, so a caller sees success while its variable
 * keeps what it held before. A test that depends on a value read back must therefore override that
 * method. The override keywords make a changed base signature fail to compile here instead of
 * leaving a stub that is no longer called.
 */
#pragma once

// FlexRay and CAN controllers whose operations do nothing and answer success, for tests of what
// calls them: a test derives and overrides what it watches.

#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"

#include <cstdint>
#include <vector>

namespace tvtest {

// Inherits the base constructors, so a derived test class can be built with the same arguments as
// any other CCFlexRay. The answers about registers fit together: no register is special, every
// offset is accepted, and values pass through unmerged.
class NullFlexRay : public tvb::CCFlexRay {
public:
    using CCFlexRay::CCFlexRay;

    // Stays false even after MonitoringStart has answered success, since nothing is remembered
    // between calls. A test of code that behaves differently while monitoring runs has to override
    // this.
    bool IsMonitoringStarted(uint32_t) override { return false; }
    tvErrorValue HardwareFilter(uint32_t, uint32_t, const std::vector<uint32_t>&, bool) override { return 0; }
    tvErrorValue HardwareTransmitConfig(uint32_t, uint32_t, const std::vector<uint32_t>&, bool, bool) override
    {
        return 0;
    }
    tvErrorValue MonitoringStart(uint32_t, int32_t, bool, bool, bool, bool) override { return 0; }
    tvErrorValue MonitoringStop(uint32_t) override { return 0; }
    // The state is left unwritten, so a caller that waits for a certain state needs an override
    // that supplies it.
    tvErrorValue GetCcState(uint32_t, int32_t*) override { return 0; }
    tvErrorValue InitRegister(uint32_t) override { return 0; }
    tvErrorValue GetBARRegister(uint32_t, uint32_t, uint32_t*) override { return 0; }
    tvErrorValue GetCcRegister(uint32_t, uint32_t, uint32_t*) override { return 0; }
    tvErrorValue SetCcRegister(uint32_t, uint32_t, uint32_t) override { return 0; }
    tvErrorValue ExtractMsgCfg(uint32_t, const Chi::ActionImpl&) override { return 0; }
    // There is no manager to hand out; a test whose caller goes on to use the manager must
    // override this and return one.
    tvb::MessageBufferManager* GetMessageBufferManager(uint32_t) override { return nullptr; }
    // Hands back the caller's own map with nothing added, so the reference is valid as long as
    // that map is.
    BoschERay::RegisterMap& BuildRegisterMap(BoschERay::RegisterMap& map) override { return map; }
    tvErrorValue Transmit(uint32_t, const tvb::MessageBufferManagerItem&, const uint16_t*, uint8_t) override
    {
        return 0;
    }
    tvErrorValue TransmitSymbol(uint32_t, uint32_t) override { return 0; }
    tvErrorValue Filter(uint32_t, uint32_t, const std::vector<uint32_t>&) override { return 0; }
    tvErrorValue SetTransceiverState(uint32_t, uint32_t, uint32_t) override { return 0; }
    tvErrorValue GetTransceiverState(uint32_t, uint32_t*, uint32_t*) override { return 0; }
    tvErrorValue WriteMsgBufLayout(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    tvErrorValue ResetMsgBufSyncStartup(uint32_t) override { return 0; }
    tvErrorValue SetCcMessageBuffer(uint32_t, const tvb::MessageBufferManagerItem&) override { return 0; }
    tvErrorValue GetCcMessageBuffer(uint32_t, uint32_t, tvMsgBufCfg*) override { return 0; }
    // This and the two other register questions answer false for every offset, so no write is
    // recognised as changing the static slots, the static payload or the third limit. The matching
    // getters answer 0, whatever value they are given.
    bool IsStaticSlotRegister(uint32_t) const override { return false; }
    uint32_t GetNumberOfStaticSlots(uint32_t) const override { return 0; }
    bool IsStaticPayloadRegister(uint32_t) const override { return false; }
    uint32_t GetStaticPayloadLength(uint32_t) const override { return 0; }
    bool IsThirdLimitRegister(uint32_t) const override { return false; }
    uint32_t GetThirdLimit(uint32_t) const override { return 0; }
    // The offset checks accept everything, so a caller's range check never turns a request away.
    // To test the refusal of a bad offset, override the check concerned.
    bool IsCcRegisterOffset(uint32_t) const override { return true; }
    bool IsConfigRegisterOffset(uint32_t) const override { return true; }
    bool IsWritableConfigRegister(uint32_t) const override { return true; }
    // The new value replaces the old one whole: merging 0x5 gives 0x5, with no bits kept from an
    // earlier value.
    uint32_t MergeRegisterValue(uint32_t, uint32_t, uint32_t value) override { return value; }
    bool IsEray11(const CANdb::ActionImpl&) const override { return true; }
    bool IsCompatible(const Chi::ActionImpl&) override { return true; }
    bool IsDirectRegisterOffset(uint32_t) const override { return true; }
    tvErrorValue TransmitSelfSync(const tvb::MessageBufferManagerItem&, const uint16_t*, uint8_t) override { return 0; }
    tvErrorValue SetCcMessageBufferSelfSync(const tvb::MessageBufferManagerItem&) override { return 0; }
    tvErrorValue GetCcMessageBufferSelfSync(uint32_t, tvMsgBufCfg*) override { return 0; }
    tvErrorValue GetCcTimerConfig(uint32_t, uint32_t*) override { return 0; }
    tvErrorValue SetCcTimerConfig(uint32_t, uint32_t, bool) override { return 0; }
    tvErrorValue CalculateMacrotickOffset(uint32_t, uint32_t, uint32_t, uint32_t*) override { return 0; }
    tvErrorValue SetCcConfiguration(uint32_t, const tvFRCcConfiguration&) override { return 0; }
    // Success comes with the record untouched, so a configuration set before is not read back.
    tvErrorValue GetCcConfiguration(uint32_t, tvFRCcConfiguration*) override { return 0; }
};

// The CAN counterpart, built through the inherited CCCAN constructors. Messages, buffers and FIFO
// settings passed in are dropped, so a test that wants to see them must store them in its
// override.
class NullCAN : public tvb::CCCAN {
public:
    using CCCAN::CCCAN;

    // False for every controller, also after a successful MonitoringStart.
    bool IsMonitoringStarted(uint32_t) override { return false; }
    tvErrorValue Transmit(uint32_t, uint32_t, const uint8_t*, bool, bool) override { return 0; }
    tvErrorValue SetMessageBuffer(uint32_t, uint32_t, const tvCANMsgBufCfg&, bool) override { return 0; }
    tvErrorValue GetMessageBuffer(uint32_t, uint32_t, tvCANMsgBufCfg*) override { return 0; }
    tvErrorValue SetCcConfiguration(uint32_t, const tvCANCcConfiguration&) override { return 0; }
    tvErrorValue SetTxFifoConfiguration(uint32_t, const tvCANTxFifoConfiguration&) override { return 0; }
    tvErrorValue GetTxFifoConfiguration(uint32_t, tvCANTxFifoConfiguration*) override { return 0; }
    // Success is answered however often this is called, so a full FIFO can only be played by an
    // override.
    tvErrorValue TxFifoTransmit(uint32_t, uint32_t, bool, const uint8_t*, uint8_t) override { return 0; }
    tvErrorValue TxFifoReset(uint32_t, bool) override { return 0; }
    tvErrorValue MonitoringStart(uint32_t, bool, uint32_t) override { return 0; }
    tvErrorValue MonitoringStop(uint32_t) override { return 0; }
    tvErrorValue GetCcState(uint32_t, int32_t*) override { return 0; }
};

} // namespace tvtest
