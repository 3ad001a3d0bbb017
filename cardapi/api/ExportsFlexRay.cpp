// The FlexRay controller exports, each by controller index and in its classic form on the card's
// FlexRay controller index.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

// Hands the FlexRay calls to the one library object and returns its result. The first group names
// the controller by cc; the classic group omits it and so depends on the index kept for the card,
// which tvbSetCcIndex sets. On/off arguments pass through FlagArgument, and signed values of the
// classic forms are cast to the unsigned types the library takes. No range, handle or pointer is
// tested here.
TV_EXPORT tvErrorValue tvbFRMonitoringStart(tvHandle hTarvic, uint32_t cc, tvMonitoringModes mode, uint32_t flag1,
                                            uint32_t flag2, uint32_t coldStart, uint32_t wakeup)
{
    // flag1, flag2, coldStart and wakeup have one type on both sides, so an exchanged pair would
    // go unnoticed by the compiler.
    return Library().FRMonitoringStart(hTarvic, cc, int32_t(mode), tvb::FlagArgument(flag1), tvb::FlagArgument(flag2),
                                       tvb::FlagArgument(coldStart), tvb::FlagArgument(wakeup));
}

TV_EXPORT tvErrorValue tvbFRMonitoringStop(tvHandle hTarvic, uint32_t cc)
{
    return Library().FRMonitoringStop(hTarvic, cc);
}

TV_EXPORT tvErrorValue tvbFRGetCcState(tvHandle hTarvic, uint32_t cc, int32_t* pState)
{
    return Library().FRGetCcState(hTarvic, cc, pState);
}

TV_EXPORT tvErrorValue tvbFRSetCcConfiguration(tvHandle hTarvic, uint32_t cc, tvFRCcConfiguration configuration)
{
    // The configuration is taken by value and so needs no null case, unlike the getter, which
    // writes through the caller's pointer.
    return Library().FRSetCcConfiguration(hTarvic, cc, configuration);
}

TV_EXPORT tvErrorValue tvbFRGetCcConfiguration(tvHandle hTarvic, uint32_t cc, tvFRCcConfiguration* pCfg)
{
    return Library().FRGetCcConfiguration(hTarvic, cc, pCfg);
}

TV_EXPORT tvErrorValue tvbFRSetCcRegister(tvHandle hTarvic, uint32_t cc, uint32_t offset, uint32_t value)
{
    // offset and value are both 32-bit numbers; offset comes first here and in the classic form.
    return Library().FRSetCcRegister(hTarvic, cc, offset, value);
}

TV_EXPORT tvErrorValue tvbFRGetCcRegister(tvHandle hTarvic, uint32_t cc, uint32_t offset, uint32_t* uiValue)
{
    return Library().FRGetCcRegister(hTarvic, cc, offset, uiValue);
}

TV_EXPORT tvErrorValue tvbFRTransmitSymbol(tvHandle hTarvic, uint32_t cc, int32_t channel)
{
    return Library().FRTransmitSymbol(hTarvic, cc, channel);
}

TV_EXPORT tvErrorValue tvbFRSetSoftwareAcceptanceFilter(tvHandle hTarvic, uint32_t cc, uint32_t channel,
                                                        uint32_t* pData, uint32_t count)
{
    // pData carries no length of its own, so count has to match the array the caller supplies.
    return Library().FRSetSoftwareAcceptanceFilter(hTarvic, cc, channel, pData, count);
}

TV_EXPORT tvErrorValue tvbFRSetHardwareAcceptanceFilter(tvHandle hTarvic, uint32_t cc, uint32_t channel,
                                                        uint32_t* pData, uint32_t count, uint32_t flag)
{
    // Unlike the software filter, this one takes an extra switch, which is converted before the
    // call.
    return Library().FRSetHardwareAcceptanceFilter(hTarvic, cc, channel, pData, count, tvb::FlagArgument(flag));
}

TV_EXPORT tvErrorValue tvbFRSetHardwareTransmitFilter(tvHandle hTarvic, uint32_t cc, uint32_t channel, uint32_t* pData,
                                                      uint32_t count, uint32_t flag1, uint32_t flag2)
{
    // The two switches are converted one by one and keep their order; count again has to describe
    // pData.
    return Library().FRSetHardwareTransmitFilter(hTarvic, cc, channel, pData, count, tvb::FlagArgument(flag1),
                                                 tvb::FlagArgument(flag2));
}

TV_EXPORT tvErrorValue tvbFRSetTransceiverState(tvHandle hTarvic, uint32_t cc, uint32_t stateA, uint32_t stateB)
{
    // Both states go over in one call, A before B, so a caller that wants to change one has to
    // supply the other as well.
    return Library().FRSetTransceiverState(hTarvic, cc, stateA, stateB);
}

TV_EXPORT tvErrorValue tvbFRGetTransceiverState(tvHandle hTarvic, uint32_t cc, uint32_t* stateA, uint32_t* stateB)
{
    return Library().FRGetTransceiverState(hTarvic, cc, stateA, stateB);
}

TV_EXPORT tvErrorValue tvbFRSetCcTimerConfig(tvHandle hTarvic, uint32_t cc, uint32_t value, uint32_t run)
{
    // value is handed on even when run is off, so the library method sees both in every case.
    return Library().FRSetCcTimerConfig(hTarvic, cc, value, tvb::FlagArgument(run));
}

TV_EXPORT tvErrorValue tvbFRGetCcTimerConfig(tvHandle hTarvic, uint32_t cc, uint32_t* pCfg)
{
    return Library().FRGetCcTimerConfig(hTarvic, cc, pCfg);
}

TV_EXPORT tvErrorValue tvbFRCalculateMacrotickOffset(tvHandle hTarvic, uint32_t cc, uint32_t cyclePosition,
                                                     uint32_t slotId, uint32_t* pValue)
{
    // Cycle position and slot id are inputs, and the offset comes back through pValue; the return
    // value carries only the error.
    return Library().FRCalculateMacrotickOffset(hTarvic, cc, cyclePosition, slotId, pValue);
}

TV_EXPORT tvErrorValue tvbGetCcState(tvHandle hTarvic, int32_t* pState)
{
    // Without a cc argument, the answer depends on which index the card holds at the time of the
    // call.
    return Library().GetCcState(hTarvic, pState);
}

TV_EXPORT tvErrorValue tvbSetCcRegister(tvHandle hTarvic, uint32_t offset, uint32_t value)
{
    return Library().SetCcRegister(hTarvic, offset, value);
}

TV_EXPORT tvErrorValue tvbGetCcRegister(tvHandle hTarvic, uint32_t offset, uint32_t* uiValue)
{
    return Library().GetCcRegister(hTarvic, offset, uiValue);
}

TV_EXPORT tvErrorValue tvbTransmitSymbol(tvHandle hTarvic, int32_t channel)
{
    return Library().TransmitSymbol(hTarvic, channel);
}

// frameIds and count describe one list. A bare cast would turn a count of -1 into 4294967295
// entries, far past the end of any array passed in, so negative counts become 0 before the
// conversion.
TV_EXPORT tvErrorValue tvbFilter(tvHandle hTarvic, int32_t channel, uint32_t* frameIds, int32_t count)
{
    // A negative count lists no ids.
    return Library().Filter(hTarvic, uint32_t(channel), frameIds, count < 0 ? 0u : uint32_t(count));
}

TV_EXPORT tvErrorValue tvbSetTransceiverState(tvHandle hTarvic, int32_t stateA, int32_t stateB)
{
    // The casts keep the bit pattern: -1 arrives as 0xFFFFFFFF and isn't refused here.
    return Library().SetTransceiverState(hTarvic, uint32_t(stateA), uint32_t(stateB));
}

TV_EXPORT tvErrorValue tvbGetTransceiverState(tvHandle hTarvic, uint32_t* stateA, uint32_t* stateB)
{
    return Library().GetTransceiverState(hTarvic, stateA, stateB);
}

TV_EXPORT tvErrorValue tvbSetCcTimerConfig(tvHandle hTarvic, int32_t value, uint32_t run)
{
    // value is signed in this form but unsigned in the one with cc. From 0 upwards both give the
    // same number; a negative one arrives as a very large value.
    return Library().SetCcTimerConfig(hTarvic, uint32_t(value), tvb::FlagArgument(run));
}

TV_EXPORT tvErrorValue tvbGetCcTimerConfig(tvHandle hTarvic, uint32_t* pCfg)
{
    return Library().GetCcTimerConfig(hTarvic, pCfg);
}

TV_EXPORT tvErrorValue tvbCalculateMacrotickOffset(tvHandle hTarvic, uint32_t cyclePosition, uint32_t slotId,
                                                   uint32_t* pValue)
{
    // The same calculation request as the form with cc, but for the controller the card's index
    // selects.
    return Library().CalculateMacrotickOffset(hTarvic, cyclePosition, slotId, pValue);
}
