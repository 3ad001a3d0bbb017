/*
 * Records controller calls as comparable entries while keeping real E-Ray buffer managers and the
 * real register map behind them, so the code above works on true buffer data without registers. An
 * operation that is recorded appends a Call and then returns one of the settable results; several
 * others just answer 0 and leave no trace. The register predicates are pure functions of the
 * offset or value, apart from the third limit register, which a test can set. Calls grows until
 * the test clears it, so clear it after setup to see just the calls under test.
 */
#pragma once

// A FlexRay controller without hardware: it hands out E-Ray message buffer managers, answers with
// results the test sets, and records what reaches it. It stands for the E-Ray classes where the
// layer above them is under test.

#include "cardapi/controllers/BoschERayMessageBufferManager.h"
#include "cardapi/controllers/BoschERayRegisterMap.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/controllers/MsgBufCfg.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvb::test {

// A static transmit record on channel A.
inline tvMsgBufCfg StaticTx(uint32_t frameId, uint32_t payload)
{
    // Starts from the default transmit record and overrides channel, frame id and payload. Current
    // and maximum payload length get the same value, so the buffer has no room to grow.
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    cfg.ChannelFilter = tvChannelA;
    SetMsgBufField(cfg, MsgBufTx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, payload);
    SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, payload);
    return cfg;
}

// A sync and startup frame in static slot `frameId`, on one channel, as self-synchronisation
// buffers are.
inline tvMsgBufCfg SyncFrame(uint32_t frameId, uint32_t channel, uint32_t payload = 8)
{
    // Builds on StaticTx and then replaces its channel A with the requested one. Both indicators
    // are set, since a startup frame in FlexRay must also be a sync frame.
    tvMsgBufCfg cfg = StaticTx(frameId, payload);
    cfg.ChannelFilter = channel;
    SetMsgBufField(cfg, MsgBufTx::SyncFrameIndicator, 1);
    SetMsgBufField(cfg, MsgBufTx::StartupFrameIndicator, 1);
    return cfg;
}

// Which indices exist is decided by Managers and what monitoring reports by Monitoring; the two
// are independent and both are set by the test.
class FakeFlexRay : public CCFlexRay {
public:
    using CCFlexRay::CCFlexRay;

    // How many controller indices have a message buffer manager (one unless told otherwise).
    void UseManagers(uint32_t count)
    {
        // Runs over all four slots, so indices beyond count lose their manager and a count above 4
        // acts like 4. UseManagers(2) gives fresh managers at 0 and 1 and null at 2 and 3.
        // Existing managers are replaced, so buffers in them are gone and pointers to them become
        // invalid.
        for (uint32_t cc = 0; cc < Managers.size(); ++cc)
            Managers[cc] = cc < count ? std::make_unique<BoschERay::MessageBufferManager>(GetTracer()) : nullptr;
    }

    // What an E-Ray class does when it derives buffers from a CHI text.
    tvErrorValue AddOwnBuffer(const tvMsgBufCfg& cfg, uint32_t& id) { return AddMessageBuffer(0, cfg, id); }

    // One call with its controller index, channel and frame ids (filters) or offset and value.
    struct Call {
        // The defaults let a call be written with just the values it has. Fields a method does not
        // fill stay 0 or empty, and an expected Call in a test must leave them so too.
        Call(std::string callName, uint32_t index = 0, uint32_t first = 0, uint32_t second = 0,
             std::vector<uint32_t> frameIds = {})
            : name(std::move(callName)), cc(index), a(first), b(second), ids(std::move(frameIds))
        {
        }
        std::string name;
        uint32_t cc = 0;
        uint32_t a = 0;
        uint32_t b = 0;
        std::vector<uint32_t> ids;
        // Compares all five fields, so the order of the frame ids matters as well.
        bool operator==(const Call&) const = default;
    };

    // The bounds check makes an index of 4 or more report false instead of reading past the array.
    bool IsMonitoringStarted(uint32_t cc) override { return cc < Monitoring.size() && Monitoring[cc]; }
    tvErrorValue HardwareFilter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& ids, bool flag) override
    {
        // The flag travels in b as 0 or 1, next to the channel in a.
        Calls.push_back({"HardwareFilter", cc, channel, flag, ids});
        return Result;
    }
    tvErrorValue HardwareTransmitConfig(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& ids, bool set,
                                        bool all) override
    {
        // Packs both switches into b, set as bit 1 and all as bit 0: set without all gives 2, all
        // without set gives 1, both give 3.
        Calls.push_back({"HardwareTransmitConfig", cc, channel, uint32_t(set) << 1 | uint32_t(all), ids});
        return Result;
    }
    // Neither start nor stop is recorded or changes Monitoring; a test that needs a running
    // controller sets the array itself.
    tvErrorValue MonitoringStart(uint32_t, int32_t, bool, bool, bool, bool) override { return 0; }
    tvErrorValue MonitoringStop(uint32_t) override { return 0; }
    tvErrorValue GetCcState(uint32_t cc, int32_t* state) override
    {
        // The answer is 0 whatever Result holds, so a test can make other operations fail while
        // the state remains readable.
        Calls.push_back({"GetCcState", cc});
        *state = State;
        return 0;
    }
    tvErrorValue InitRegister(uint32_t) override { return 0; }
    tvErrorValue GetBARRegister(uint32_t, uint32_t, uint32_t*) override { return 0; }
    tvErrorValue GetCcRegister(uint32_t cc, uint32_t offset, uint32_t* value) override
    {
        // The value read is 0 regardless of earlier writes, and it is written even when Result is
        // an error.
        Calls.push_back({"GetCcRegister", cc, offset});
        *value = 0;
        return Result;
    }
    tvErrorValue SetCcRegister(uint32_t cc, uint32_t offset, uint32_t value) override
    {
        Calls.push_back({"SetCcRegister", cc, offset, value});
        // Has a result of its own, so register writes can fail while reads and other operations
        // succeed.
        return SetRegisterResult;
    }
    tvErrorValue ExtractMsgCfg(uint32_t, const Chi::ActionImpl&) override { return 0; }
    MessageBufferManager* GetMessageBufferManager(uint32_t cc) override
    {
        // Null both for an index past the array and for one UseManagers left empty. The controller
        // keeps ownership.
        return cc < Managers.size() ? Managers[cc].get() : nullptr;
    }
    BoschERay::RegisterMap& BuildRegisterMap(BoschERay::RegisterMap& map) override
    {
        BoschERay::buildRegisterMap(map);
        return map;
    }
    // Not recorded, unlike TransmitSelfSync.
    tvErrorValue Transmit(uint32_t, const MessageBufferManagerItem&, const uint16_t*, uint8_t) override { return 0; }
    tvErrorValue TransmitSymbol(uint32_t cc, uint32_t channel) override
    {
        Calls.push_back({"TransmitSymbol", cc, channel});
        return Result;
    }
    tvErrorValue Filter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& ids) override
    {
        // The 0 fills b, which a filter call has no use for, so that the ids land in their own
        // field.
        Calls.push_back({"Filter", cc, channel, 0, ids});
        return Result;
    }
    tvErrorValue SetTransceiverState(uint32_t cc, uint32_t a, uint32_t b) override
    {
        Calls.push_back({"SetTransceiverState", cc, a, b});
        return Result;
    }
    tvErrorValue GetTransceiverState(uint32_t cc, uint32_t* a, uint32_t* b) override
    {
        // Both outputs become 1 even when Result reports a failure.
        Calls.push_back({"GetTransceiverState", cc});
        *a = *b = 1;
        return Result;
    }
    tvErrorValue WriteMsgBufLayout(uint32_t cc, uint32_t fifo, uint32_t staticCount, uint32_t dynamicCount) override
    {
        // The static count goes into the upper 16 bits of b and the dynamic count into the lower:
        // 3 static and 5 dynamic buffers give 0x00030005. A dynamic count above 65535 would run
        // into the static part.
        Calls.push_back({"WriteMsgBufLayout", cc, fifo, staticCount << 16 | dynamicCount});
        return 0;
    }
    tvErrorValue ResetMsgBufSyncStartup(uint32_t) override { return 0; }
    tvErrorValue SetCcMessageBuffer(uint32_t cc, const MessageBufferManagerItem& item) override
    {
        // The buffer id is in a and the item's index in b, so a test can check which buffer was
        // written to which place.
        Calls.push_back({"SetCcMessageBuffer", cc, item.BufferId, item.Index});
        return 0;
    }
    tvErrorValue GetCcMessageBuffer(uint32_t, uint32_t, tvMsgBufCfg*) override { return 0; }
    // The E-Ray's: GTUC7 holds the static slots (bits 16-25), MHDC the static payload (bits 0-6).
    bool IsStaticSlotRegister(uint32_t offset) const override { return offset == 0xB8; }
    // For 0x00500032 the shift leaves 0x50, which is 80 static slots; the mask drops what lies
    // above the ten bits.
    uint32_t GetNumberOfStaticSlots(uint32_t value) const override { return (value >> 16) & 0x3FF; }
    bool IsStaticPayloadRegister(uint32_t offset) const override { return offset == 0x98; }
    uint32_t GetStaticPayloadLength(uint32_t value) const override { return value & 0x7F; }
    bool IsThirdLimitRegister(uint32_t offset) const override
    {
        // Without the check for 0, offset 0 would count as the third limit register while none is
        // set.
        return thirdLimitRegister != 0 && offset == thirdLimitRegister;
    }
    uint32_t GetThirdLimit(uint32_t value) const override { return value & 0x7F; }
    // The E-Ray's register ranges: readable 16 to 1023, writable 32 to 255, and SUCC1 to GTUC11
    // locked while monitoring.
    bool IsCcRegisterOffset(uint32_t offset) const override
    {
        // Offsets must also be multiples of 4, so the last one accepted is 1020; 1022 lies in the
        // range but is refused.
        return offset % 4 == 0 && offset >= 16 && offset <= 1023;
    }
    bool IsConfigRegisterOffset(uint32_t offset) const override
    {
        return offset % 4 == 0 && offset >= 32 && offset <= 255;
    }
    bool IsWritableConfigRegister(uint32_t offset) const override
    {
        // Cuts 0x80 to 0xC8 out of the configuration range: 0x7C and 0xCC are accepted, 0x98 and
        // 0xB8 are not. The method gets no controller index and cannot look at Monitoring, so the
        // caller has to combine the two.
        return IsConfigRegisterOffset(offset) && !(offset >= 0x80 && offset <= 0xC8);
    }
    // The new value is returned unmerged, so what a caller writes afterwards is exactly what it
    // was given.
    uint32_t MergeRegisterValue(uint32_t, uint32_t, uint32_t value) override { return value; }
    // Shares its switch with IsCompatible below, so a test turns both checks at once.
    bool IsEray11(const CANdb::ActionImpl&) const override { return Compatible; }
    bool IsCompatible(const Chi::ActionImpl&) override { return Compatible; }
    bool IsDirectRegisterOffset(uint32_t offset) const override { return BoschERay::isDirectRegisterOffset(offset); }
    tvErrorValue TransmitSelfSync(const MessageBufferManagerItem& item, const uint16_t*, uint8_t length) override
    {
        // Self-synchronisation calls carry no controller index, so cc is recorded as 0. The length
        // goes into b; the payload itself is not kept.
        Calls.push_back({"TransmitSelfSync", 0, item.BufferId, length});
        return Result;
    }
    tvErrorValue SetCcMessageBufferSelfSync(const MessageBufferManagerItem& item) override
    {
        Calls.push_back({"SetCcMessageBufferSelfSync", 0, item.BufferId, item.Index});
        // Separate from Result, so that writing a self-synchronisation buffer can fail while
        // transmitting one still succeeds.
        return SelfSyncWriteResult;
    }
    tvErrorValue GetCcMessageBufferSelfSync(uint32_t id, tvMsgBufCfg*) override
    {
        Calls.push_back({"GetCcMessageBufferSelfSync", 0, id});
        return Result;
    }
    tvErrorValue GetCcTimerConfig(uint32_t cc, uint32_t*) override
    {
        Calls.push_back({"GetCcTimerConfig", cc});
        // The timer value is not written, so the caller's variable keeps its content even on
        // success. CalculateMacrotickOffset and GetCcConfiguration treat their outputs the same
        // way.
        return Result;
    }
    tvErrorValue SetCcTimerConfig(uint32_t cc, uint32_t value, bool run) override
    {
        Calls.push_back({"SetCcTimerConfig", cc, value, run});
        return Result;
    }
    tvErrorValue CalculateMacrotickOffset(uint32_t cc, uint32_t position, uint32_t slot, uint32_t*) override
    {
        Calls.push_back({"CalculateMacrotickOffset", cc, position, slot});
        return Result;
    }
    tvErrorValue SetCcConfiguration(uint32_t cc, const tvFRCcConfiguration&) override
    {
        Calls.push_back({"SetCcConfiguration", cc});
        return Result;
    }
    tvErrorValue GetCcConfiguration(uint32_t cc, tvFRCcConfiguration*) override
    {
        Calls.push_back({"GetCcConfiguration", cc});
        return Result;
    }

    // The calls of one name, in order.
    std::vector<Call> CallsOf(const std::string& name) const
    {
        // Returns copies, which stay valid when Calls is cleared or grows afterwards.
        std::vector<Call> found;
        for (const Call& call : Calls)
            if (call.name == name)
                found.push_back(call);
        return found;
    }

    // Needs a manager at index 0, so it must not be used after UseManagers(0).
    BoschERay::MessageBufferManager& manager() { return *Managers[0]; }

    // One initialiser for four slots: index 0 has a manager from the start and the other three are
    // null until UseManagers fills them.
    std::array<std::unique_ptr<BoschERay::MessageBufferManager>, 4> Managers{
        std::make_unique<BoschERay::MessageBufferManager>(GetTracer())};
    std::array<bool, 4> Monitoring{};
    int32_t State = 2; // NORMAL_ACTIVE
    // Shared by the operations without a result of their own; it stays in force until the test
    // changes it.
    tvErrorValue Result = 0;
    tvErrorValue SetRegisterResult = 0;
    tvErrorValue SelfSyncWriteResult = 0;
    uint32_t thirdLimitRegister = 0; // 0: none, as on the E-Ray
    bool Compatible = true;
    std::vector<Call> Calls;
};

} // namespace tvb::test
