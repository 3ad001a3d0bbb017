// The FlexRay message buffer and transmission exports. A payload length counts by its low byte.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

// Forwards the FlexRay message buffer calls of the C interface to the library's one card table,
// which gets the handle with every call and whose tvErrorValue goes back to the caller unchanged.
// Nothing is checked or stored here, so null pointers and unknown handles reach the table as they
// are. The tvbFR calls that work on buffers name their controller in cc; most of the later ones
// leave it out and apply to the index set with tvbSetCcIndex.
TV_EXPORT tvErrorValue tvbFRConfigureMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t* pnBufferId, tvMsgBufCfg cfg)
{
    return Library().FRConfigureMessageBuffer(hTarvic, cc, pnBufferId, cfg);
}

TV_EXPORT tvErrorValue tvbFRReconfigureMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t bufferId, tvMsgBufCfg cfg)
{
    return Library().FRReconfigureMessageBuffer(hTarvic, cc, bufferId, cfg);
}

TV_EXPORT tvErrorValue tvbFRGetMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* pCfg)
{
    return Library().FRGetMessageBuffer(hTarvic, cc, bufferId, pCfg);
}

TV_EXPORT tvErrorValue tvbFRResetMessageBuffers(tvHandle hTarvic, uint32_t cc)
{
    return Library().FRResetMessageBuffers(hTarvic, cc);
}

TV_EXPORT tvErrorValue tvbFRSetMsgBufCfgMode(tvHandle hTarvic, int32_t mode)
{
    return Library().FRSetMsgBufCfgMode(hTarvic, mode);
}

TV_EXPORT tvErrorValue tvbFRTransmit(tvHandle hTarvic, uint32_t cc, uint32_t bufferId, const uint16_t* pPayload,
                                     uint32_t payloadLength)
{
    // The cast keeps the length modulo 256: 254 passes unchanged, 256 arrives as 0 and 300 as 44.
    return Library().FRTransmit(hTarvic, cc, bufferId, pPayload, uint8_t(payloadLength));
}

TV_EXPORT tvErrorValue tvbConfigureMessageBuffer(tvHandle hTarvic, uint32_t* pnBufferId, tvMsgBufCfg cfg)
{
    return Library().ConfigureMessageBuffer(hTarvic, pnBufferId, cfg);
}

TV_EXPORT tvErrorValue tvbReconfigureMessageBuffer(tvHandle hTarvic, uint32_t bufferId, tvMsgBufCfg cfg)
{
    return Library().ReconfigureMessageBuffer(hTarvic, bufferId, cfg);
}

TV_EXPORT tvErrorValue tvbGetCcMessageBuffer(tvHandle hTarvic, uint32_t bufferId, tvMsgBufCfg* pCfg)
{
    return Library().GetCcMessageBuffer(hTarvic, bufferId, pCfg);
}

TV_EXPORT tvErrorValue tvbResetCcMessageBuffer(tvHandle hTarvic)
{
    return Library().ResetCcMessageBuffer(hTarvic);
}

// Unlike the neighbouring calls without the FR prefix, this one takes the bus type and controller
// from the caller.
TV_EXPORT tvErrorValue tvbReinitializeCcMessageBuffer(tvHandle hTarvic, uint32_t busType, uint32_t cc)
{
    return Library().ReinitializeCcMessageBuffer(hTarvic, busType, cc);
}

TV_EXPORT tvErrorValue tvbTransmit(tvHandle hTarvic, uint32_t bufferId, const uint16_t* payload, uint32_t payloadLength)
{
    return Library().Transmit(hTarvic, bufferId, payload, uint8_t(payloadLength));
}
