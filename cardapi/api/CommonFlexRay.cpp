// The FlexRay controller operations and their classic forms on the card's FlexRay controller index.

#include "cardapi/api/Common.h"

#include "cardapi/controllers/CCFlexRay.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace tvb {

namespace {

// The E-Ray protocol state in which symbols may be sent.
constexpr int32_t kNormalActive = 2;
// FlexRay frame ids have 11 bits, so 2047 is the highest one. FrameIdFilter drops larger ids
// before the controller sees them.
constexpr uint32_t kMaxFrameId = 2047;

// The kind picks more than the controller call in FrameIdFilter: the lowest accepted channel, the
// lowest accepted frame id and the method name in the log depend on it too.
enum class FilterKind { Software, HardwareAcceptance, HardwareTransmit };

// The names are string literals, so the returned pointer stays valid for as long as an Operation
// or one of its lambdas holds it. HardwareTransmit is handled by the default branch.
const char* FilterMethod(FilterKind kind)
{
    switch (kind) {
    case FilterKind::Software:
        return "FRSetSoftwareAcceptanceFilter";
    case FilterKind::HardwareAcceptance:
        return "FRSetHardwareAcceptanceFilter";
    default:
        return "FRSetHardwareTransmitFilter";
    }
}

} // namespace

// The firmware check comes first, so when both checks would fail the caller sees the firmware
// error and checkCard is not reached. The 0 handed to checkCard is the bus type for FlexRay, and
// cc is the zero-based controller index.
tvErrorValue Common::CheckFlexRayController(const char* method, CardBase& card, uint32_t cc)
{
    if (tvErrorValue result = RequireFirmware(method, card); result != 0)
        return result;
    return checkCard(&card, 0, cc);
}

namespace {

// One FR method: its name, the argument checks it makes before the handle is looked up, and its
// work on the controller once the firmware and controller checks have passed. Both forms of a
// method run the same operation.
struct Operation {
    // Held as a plain pointer and not copied, so it has to be a string literal or something that
    // lives as long. It is also the name OnController gives to the firmware check, which is why a
    // classic call logs that failure under the FR name.
    const char* method;
    // May be empty, and both ByIndex and ByCardIndex test for that before calling it. A check has
    // no card at hand, so it can judge the arguments alone; whatever needs the controller belongs
    // in work.
    std::function<tvErrorValue()> check;
    std::function<tvErrorValue(CCFlexRay&, CardBase&, uint32_t)> work;
};

// The controller is dereferenced without a test of its own, so the check above it has to stay in
// front: work may rely on a controller reference and an index that CheckFlexRayController has
// accepted.
tvErrorValue OnController(Common& common, const Operation& op, CardBase& card, uint32_t cc)
{
    if (tvErrorValue result = common.CheckFlexRayController(op.method, card, cc); result != 0)
        return result;
    return op.work(*card.GetFlexRayController(), card, cc);
}

// The form with a controller index: checks, then the frame (the work makes the firmware check).
tvErrorValue ByIndex(Common& common, tvHandle handle, uint32_t cc, const Operation& op)
{
    // The argument check runs outside the frame, so with a bad argument and a bad handle together
    // the argument error is answered and the handle is not looked up. ByCardIndex has the opposite
    // order.
    if (op.check)
        if (tvErrorValue result = op.check(); result != 0)
            return result;
    // NotRequired keeps the frame from testing the firmware, because OnController does so through
    // CheckFlexRayController. The lambda holds op by reference, and callers pass a temporary, so
    // it has to run before this call returns.
    return common.RunFrame(op.method, handle, Common::Firmware::NotRequired,
                           [&](CardBase& card, CommonHelper&) { return OnController(common, op, card, cc); });
}

// The classic form: the frame under its own name, the card's FlexRay controller index, then the
// FR method's checks and work on the card it already holds.
tvErrorValue ByCardIndex(Common& common, const char* classic, tvHandle handle, const Operation& op)
{
    // The argument check sits inside the callback, which needs a card to be called at all. A
    // classic call with a bad handle and a null output therefore reports the handle, where the FR
    // form reports the null output.
    return common.RunClassicFrame(classic, handle, [&](CardBase& card, uint32_t cc) {
        if (op.check)
            if (tvErrorValue result = op.check(); result != 0)
                return result;
        return OnController(common, op, card, cc);
    });
}

// A null output answers 101 with the method's text, the pointer printed as it was.
std::function<tvErrorValue()> NotNull(Common& common, const void* pointer, const char* logName, const char* format)
{
    // The pointer value is captured when the Operation is built and tested later, when one of the
    // two forms runs the check. The success value is spelled tvErrorValue(0) because a lambda
    // without a declared return type needs the same type in each return.
    return [&common, pointer, logName, format] {
        if (pointer != nullptr)
            return tvErrorValue(0);
        common.LogMethod(logName, format, 0u);
        return tv::MakeError(101);
    };
}

// --- Registers ---------------------------------------------------------------------------------

tvErrorValue CheckRegisterOffset(Common& common, uint32_t offset)
{
    // Registers are 32 bits wide, so an offset has to be a multiple of 4: 0x80 passes, while 0x82
    // (130) leaves a remainder of 2 and answers 102.
    if (offset % 4 == 0)
        return 0;
    common.LogMethod("FRSetCcRegister", "Couldn't set value for register 0x%.8X. Register isn't a multiple of 4 bytes.",
                     offset);
    return tv::MakeError(102);
}

Operation SetRegister(Common& common, uint32_t offset, uint32_t value)
{
    // The work ignores the controller it is given and calls the overload that takes a card, so a
    // write through a handle and one from code that already holds a card follow the same rules.
    // That overload repeats the offset and controller checks, since it can also be called
    // directly.
    return {"FRSetCcRegister", [&common, offset] { return CheckRegisterOffset(common, offset); },
            [&common, offset, value](CCFlexRay&, CardBase& card, uint32_t cc) {
                return common.FRSetCcRegister(card, cc, offset, value);
            }};
}

// Reading has no separate multiple-of-4 test; IsCcRegisterOffset alone decides which offsets are
// accepted.
Operation GetRegister(Common& common, uint32_t offset, uint32_t* value)
{
    const char* method = "FRGetCcRegister";
    return {
        method, NotNull(common, value, "GetCcRegister", "Parameter uiValue (0x%.8X) isn't valid."),
        [&common, method, offset, value](CCFlexRay& flexRay, CardBase&, uint32_t cc) {
            // An unknown offset is refused with 113 before the controller is read, so the caller's
            // value stays untouched in that case. A read that fails later keeps its own error code
            // but is logged with the same text.
            if (!flexRay.IsCcRegisterOffset(offset)) {
                common.LogMethod(method, "Couldn't get value for register 0x%.8X. Register isn't readable.", offset);
                return tv::MakeError(113);
            }
            const tvErrorValue result = flexRay.GetCcRegister(cc, offset, value);
            if (result != 0)
                common.LogMethod(method, "Couldn't get value for register 0x%.8X. Register isn't readable.", offset);
            return result;
        }};
}

// --- State, symbols, transceivers, timer -------------------------------------------------------

Operation GetState(Common& common, int32_t* state)
{
    // The output is set to 0 inside the work, after the handle, firmware and controller checks. A
    // call refused by one of those leaves the caller's variable as it was, while a failed read
    // does not leave an old state behind.
    const char* method = "FRGetCcState";
    return {method, NotNull(common, state, "GetCcState", "Parameter pState (0x%.8X) isn't valid."),
            [&common, method, state](CCFlexRay& flexRay, CardBase&, uint32_t cc) {
                *state = 0;
                const tvErrorValue result = flexRay.GetCcState(cc, state);
                if (result != 0)
                    common.LogMethod(method, "Couldn't get communication controller state.");
                return result;
            }};
}

Operation SendSymbol(Common& common, int32_t channel)
{
    const char* method = "FRTransmitSymbol";
    return {method, {}, [&common, method, channel](CCFlexRay& flexRay, CardBase&, uint32_t cc) {
                // The result of the state read is not looked at. Starting from 0, which differs
                // from kNormalActive, means that a read which leaves the variable alone ends in
                // the 125 answer and no symbol is sent.
                int32_t state = 0;
                flexRay.GetCcState(cc, &state);
                if (state != kNormalActive) {
                    common.LogMethod(method, "A symbol can only be transmitted in NORMAL_ACTIVE state.");
                    return tv::MakeError(125);
                }
                // The channel is passed on without a range check here. The cast keeps the bits, so
                // -1 would arrive as 0xFFFFFFFF.
                return flexRay.TransmitSymbol(cc, uint32_t(channel));
            }};
}

Operation SetTransceivers(Common& common, uint32_t stateA, uint32_t stateB)
{
    const char* method = "FRSetTransceiverState";
    return {method, {}, [&common, method, stateA, stateB](CCFlexRay& flexRay, CardBase&, uint32_t cc) {
                // Both states are tested before the controller is called, so one bad value keeps
                // the other channel from being changed as well. Because the test is part of the
                // work, handle, firmware and controller errors are answered ahead of this 102.
                if (stateA > tvTransceiverState1 || stateB > tvTransceiverState1) {
                    common.LogMethod(method, "Incorrect tvTransceiverStates");
                    return tv::MakeError(102);
                }
                return flexRay.SetTransceiverState(cc, stateA, stateB);
            }};
}

Operation GetTransceivers(Common& common, uint32_t* stateA, uint32_t* stateB)
{
    const char* method = "FRGetTransceiverState";
    return {method, {}, [&common, method, stateA, stateB](CCFlexRay& flexRay, CardBase&, uint32_t cc) {
                // Both outputs are needed, even by a caller interested in one channel. The test is
                // part of the work, so it follows the card checks, and it answers 102 where the
                // outputs guarded by NotNull answer 101.
                if (stateA == nullptr || stateB == nullptr) {
                    common.LogMethod(method, "Parameters are null");
                    return tv::MakeError(102);
                }
                return flexRay.GetTransceiverState(cc, stateA, stateB);
            }};
}

Operation SetControllerTimer(uint32_t value, bool run)
{
    // No argument check and no logging here: value and run go to the controller as given, and its
    // result is the answer.
    return {"FRSetCcTimerConfig", {}, [value, run](CCFlexRay& flexRay, CardBase&, uint32_t cc) {
                return flexRay.SetCcTimerConfig(cc, value, run);
            }};
}

Operation GetControllerTimer(Common& common, uint32_t* value)
{
    const char* method = "FRGetCcTimerConfig";
    // The null test happens before the work, so the work can hand the pointer straight to the
    // controller.
    return {method, NotNull(common, value, method, "Parameter pCfg isn't valid pCfg=0x%.8X"),
            [value](CCFlexRay& flexRay, CardBase&, uint32_t cc) { return flexRay.GetCcTimerConfig(cc, value); }};
}

Operation MacrotickOffset(Common& common, uint32_t cyclePosition, uint32_t slotId, uint32_t* value)
{
    const char* method = "FRCalculateMacrotickOffset";
    // Only the output pointer is tested here; cyclePosition and slotId reach the controller
    // unchecked, and its result is returned as it is.
    return {method, NotNull(common, value, method, "Parameter pValue (0x%.8X) isn't valid."),
            [cyclePosition, slotId, value](CCFlexRay& flexRay, CardBase&, uint32_t cc) {
                return flexRay.CalculateMacrotickOffset(cc, cyclePosition, slotId, value);
            }};
}

// --- Frame-id filters --------------------------------------------------------------------------

struct FilterCall {
    // The call is captured by value in the lambdas, but ids remains the caller's array. It has to
    // stay valid until the operation has run, with at least count entries.
    FilterKind kind;
    uint32_t channel;
    const uint32_t* ids;
    uint32_t count;
    // The meaning of the two flags depends on the kind. HardwareAcceptance passes flag1 as its
    // replace argument, HardwareTransmit passes flag1 as set and flag2 as enableAllFirst, and
    // Software uses neither.
    bool flag1 = false;
    bool flag2 = false;
};

Operation FrameIdFilter(Common& common, const FilterCall& call)
{
    const char* method = FilterMethod(call.kind);
    auto check = [&common, method, call] {
        // Channel 0 is refused for the transmit filter but let through for the two acceptance
        // filters. The upper limit is 3 for all three kinds, so channel 4 answers 102 whatever the
        // kind.
        const uint32_t lowest = call.kind == FilterKind::HardwareTransmit ? 1 : 0;
        if (call.channel >= lowest && call.channel <= 3)
            return tvErrorValue(0);
        common.LogMethod(method, "Parameter channel (0x%.8X) isn't valid.", call.channel);
        return tv::MakeError(102);
    };
    auto work = [&common, method, call](CCFlexRay& flexRay, CardBase&, uint32_t cc) {
        // A software filter without a channel succeeds and changes nothing. The answer comes
        // before the id array is looked at, so a null array with a count is accepted here. For the
        // hardware acceptance filter, channel 0 goes on to the controller.
        if (call.kind == FilterKind::Software && call.channel == 0) {
            tv::TraceInfo(GetCommonTracer(), "[Common::%s] No channel selected.", method);
            return tvErrorValue(0);
        }
        // A null array is fine when the count is 0: the list is then empty and is still passed to
        // the controller, which is not the same as skipping the call.
        if (call.ids == nullptr && call.count != 0) {
            common.LogMethod(method, "Parameter pData (0x%.8X) isn't valid.", 0u);
            return tv::MakeError(101);
        }
        // Ids outside the filter's range drop out silently; the controller takes them sorted, once.
        const uint32_t lowestId = call.kind == FilterKind::Software ? 1 : 0;
        std::vector<uint32_t> ids;
        ids.reserve(call.count);
        // For example, the ids 5, 0, 5, 3000, 2 become 2, 5 for the software filter. The hardware
        // filters also accept 0 and get 0, 2, 5. If all ids drop out, an empty list is passed on
        // and no error is raised.
        for (uint32_t i = 0; i < call.count; ++i)
            if (call.ids[i] >= lowestId && call.ids[i] <= kMaxFrameId)
                ids.push_back(call.ids[i]);
        std::sort(ids.begin(), ids.end());
        // std::unique removes neighbouring duplicates only, so it depends on the sort just before
        // it.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        switch (call.kind) {
        case FilterKind::Software:
            return flexRay.Filter(cc, call.channel, ids);
        case FilterKind::HardwareAcceptance:
            return flexRay.HardwareFilter(cc, call.channel, ids, call.flag1);
        default:
            return flexRay.HardwareTransmitConfig(cc, call.channel, ids, call.flag1, call.flag2);
        }
    };
    return {method, check, work};
}

} // namespace

// --- Configuration record ----------------------------------------------------------------------

tvErrorValue Common::FRSetCcConfiguration(tvHandle handle, uint32_t cc, const tvFRCcConfiguration& configuration)
{
    const char* method = "FRSetCcConfiguration";
    return ByIndex(*this, handle, cc,
                   {method, {}, [&](CCFlexRay& flexRay, CardBase& card, uint32_t) {
                        // Tested before anything is reset, so a refused call leaves the manager's
                        // buffers and the running controller as they were.
                        if (flexRay.IsMonitoringStarted(cc)) {
                            LogMethod(method, "During Monitoring setting a new CC configuration is not allowed.");
                            return tv::MakeError(108);
                        }
                        // The buffers are brought back to the default layout before the new
                        // configuration is written. If that later write fails, the earlier buffers
                        // are already gone and have to be configured again.
                        ResetCcMessageBufferSelfSync(card);
                        if (tvErrorValue result = ResetMessageBuffersInner(card, cc); result != 0) {
                            // The index is zero-based and the log counts from one, so cc 0 appears
                            // as tvCC1.
                            LogMethod(method, "Failed to reset message buffers of FlexRay tvCC%d (0x%X).", int(cc + 1),
                                      result);
                            return result;
                        }
                        const tvFRCcConfiguration copy = configuration;
                        if (tvErrorValue result = flexRay.SetCcConfiguration(cc, copy); result != 0) {
                            LogMethod(method, "Failed to configure the FlexRay tvCC%d (0x%X).", int(cc + 1), result);
                            return result;
                        }
                        return tvErrorValue(0);
                    }});
}

tvErrorValue Common::FRGetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration* configuration)
{
    const char* method = "FRGetCcConfiguration";
    return ByIndex(*this, handle, cc,
                   {method, NotNull(*this, configuration, method, "Parameter pCfg (0x%.8X) isn't valid "),
                    [&](CCFlexRay& flexRay, CardBase&, uint32_t) {
                        // The controller writes directly into the caller's record. A failed read
                        // is logged and its error returned, and the record is not cleared here.
                        const tvErrorValue result = flexRay.GetCcConfiguration(cc, configuration);
                        if (result != 0)
                            LogMethod(method, "Couldn't get communication controller configuration.");
                        return result;
                    }});
}

// --- Registers ---------------------------------------------------------------------------------

tvErrorValue Common::FRSetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value)
{
    return ByIndex(*this, handle, cc, SetRegister(*this, offset, value));
}

tvErrorValue Common::FRSetCcRegister(CardBase& card, uint32_t cc, uint32_t offset, uint32_t value)
{
    const char* method = "FRSetCcRegister";
    if (tvErrorValue result = CheckRegisterOffset(*this, offset); result != 0)
        return result;
    // Needed although the handle forms have already passed it: a caller that comes directly with a
    // card has not, and the controller is dereferenced right after.
    if (tvErrorValue result = CheckFlexRayController(method, card, cc); result != 0)
        return result;
    CCFlexRay& flexRay = *card.GetFlexRayController();
    // Two different rules apply. While monitoring runs, the offset must be in the set that is
    // writable at that time, else 108; otherwise it must be a configuration register, else 114.
    if (flexRay.IsMonitoringStarted(cc)) {
        if (!flexRay.IsWritableConfigRegister(offset)) {
            LogMethod(method, "Couldn't set value for register 0x%.8X. Register isn't writable during monitoring.",
                      offset);
            return tv::MakeError(108);
        }
    } else if (!flexRay.IsConfigRegisterOffset(offset)) {
        LogMethod(method, "Couldn't set value for register 0x%.8X. Register isn't writable.", offset);
        return tv::MakeError(114);
    }
    // The controller combines the requested value with what it knows about the register. The
    // merged value, not the caller's, is used for both the write and the buffer manager, so the
    // two work from the same number.
    const uint32_t merged = flexRay.MergeRegisterValue(cc, offset, value);
    // A failed write answers its own error, also for a register that shapes the buffer layout: the
    // manager keeps the limits the controller still holds, and the buffers stay as they are.
    if (tvErrorValue result = flexRay.SetCcRegister(cc, offset, merged); result != 0) {
        LogMethod(method, "Couldn't set value for register 0x%.8X. Errorcode = 0x%.8X", offset, result);
        return result;
    }
    // Reached after a successful write. False means the buffers can stay and the call is done;
    // true leads to the reset below, whose result then becomes the answer of the register write.
    if (!flexRay.FeedMessageBufferManager(cc, offset, merged))
        return 0;
    // New layout limits void the buffers: back to the default layout, written at once.
    ResetCcMessageBufferSelfSync(card);
    return ResetMessageBuffersInner(card, cc);
}

tvErrorValue Common::FRGetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value)
{
    return ByIndex(*this, handle, cc, GetRegister(*this, offset, value));
}

tvErrorValue Common::SetCcRegister(tvHandle handle, uint32_t offset, uint32_t value)
{
    // Shares SetRegister with the FR form, so a misaligned offset gives the same 102, but after
    // the card has been found.
    return ByCardIndex(*this, "SetCcRegister", handle, SetRegister(*this, offset, value));
}

tvErrorValue Common::GetCcRegister(tvHandle handle, uint32_t offset, uint32_t* value)
{
    return ByCardIndex(*this, "GetCcRegister", handle, GetRegister(*this, offset, value));
}

// --- State, symbols, transceivers, timer -------------------------------------------------------

tvErrorValue Common::FRGetCcState(tvHandle handle, uint32_t cc, int32_t* state)
{
    return ByIndex(*this, handle, cc, GetState(*this, state));
}

tvErrorValue Common::GetCcState(tvHandle handle, int32_t* state)
{
    return ByCardIndex(*this, "GetCcState", handle, GetState(*this, state));
}

tvErrorValue Common::FRTransmitSymbol(tvHandle handle, uint32_t cc, int32_t channel)
{
    return ByIndex(*this, handle, cc, SendSymbol(*this, channel));
}

tvErrorValue Common::TransmitSymbol(tvHandle handle, int32_t channel)
{
    return ByCardIndex(*this, "TransmitSymbol", handle, SendSymbol(*this, channel));
}

tvErrorValue Common::FRSetTransceiverState(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB)
{
    return ByIndex(*this, handle, cc, SetTransceivers(*this, stateA, stateB));
}

tvErrorValue Common::SetTransceiverState(tvHandle handle, uint32_t stateA, uint32_t stateB)
{
    return ByCardIndex(*this, "SetTransceiverState", handle, SetTransceivers(*this, stateA, stateB));
}

tvErrorValue Common::FRGetTransceiverState(tvHandle handle, uint32_t cc, uint32_t* stateA, uint32_t* stateB)
{
    return ByIndex(*this, handle, cc, GetTransceivers(*this, stateA, stateB));
}

tvErrorValue Common::GetTransceiverState(tvHandle handle, uint32_t* stateA, uint32_t* stateB)
{
    return ByCardIndex(*this, "GetTransceiverState", handle, GetTransceivers(*this, stateA, stateB));
}

tvErrorValue Common::FRSetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t value, bool run)
{
    return ByIndex(*this, handle, cc, SetControllerTimer(value, run));
}

tvErrorValue Common::SetCcTimerConfig(tvHandle handle, uint32_t value, bool run)
{
    return ByCardIndex(*this, "SetCcTimerConfig", handle, SetControllerTimer(value, run));
}

tvErrorValue Common::FRGetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t* value)
{
    return ByIndex(*this, handle, cc, GetControllerTimer(*this, value));
}

tvErrorValue Common::GetCcTimerConfig(tvHandle handle, uint32_t* value)
{
    return ByCardIndex(*this, "GetCcTimerConfig", handle, GetControllerTimer(*this, value));
}

tvErrorValue Common::FRCalculateMacrotickOffset(tvHandle handle, uint32_t cc, uint32_t cyclePosition, uint32_t slotId,
                                                uint32_t* value)
{
    return ByIndex(*this, handle, cc, MacrotickOffset(*this, cyclePosition, slotId, value));
}

tvErrorValue Common::CalculateMacrotickOffset(tvHandle handle, uint32_t cyclePosition, uint32_t slotId, uint32_t* value)
{
    return ByCardIndex(*this, "CalculateMacrotickOffset", handle, MacrotickOffset(*this, cyclePosition, slotId, value));
}

// --- Frame-id filters --------------------------------------------------------------------------

tvErrorValue Common::FRSetSoftwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel, const uint32_t* ids,
                                                   uint32_t count)
{
    return ByIndex(*this, handle, cc, FrameIdFilter(*this, {FilterKind::Software, channel, ids, count}));
}

tvErrorValue Common::FRSetHardwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel, const uint32_t* ids,
                                                   uint32_t count, bool replace)
{
    // replace travels as flag1, and flag2 keeps its default of false.
    return ByIndex(*this, handle, cc,
                   FrameIdFilter(*this, {FilterKind::HardwareAcceptance, channel, ids, count, replace}));
}

tvErrorValue Common::FRSetHardwareTransmitFilter(tvHandle handle, uint32_t cc, uint32_t channel, const uint32_t* ids,
                                                 uint32_t count, bool set, bool enableAllFirst)
{
    // The order matters, since both flags are plain bools: set fills flag1 and enableAllFirst
    // fills flag2, and the compiler would not notice a swap.
    return ByIndex(*this, handle, cc,
                   FrameIdFilter(*this, {FilterKind::HardwareTransmit, channel, ids, count, set, enableAllFirst}));
}

tvErrorValue Common::Filter(tvHandle handle, uint32_t channel, const uint32_t* ids, uint32_t count)
{
    return ByCardIndex(*this, "Filter", handle, FrameIdFilter(*this, {FilterKind::Software, channel, ids, count}));
}

} // namespace tvb
