// The exports of the self-synchronisation message buffers.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

// Forwards the calls on self-synchronisation message buffers to the same card table as the other
// exports, through its separate SelfSync methods. No call takes a controller index; the handle,
// plus a buffer id where one buffer is meant, is all that selects the target. Results come back
// unchanged, and arguments are not checked here.
TV_EXPORT tvErrorValue tvbConfigureMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t* pnBufferId,
                                                                    tvMsgBufCfg cfg)
{
    return Library().ConfigureMessageBufferSelfSync(hTarvic, pnBufferId, cfg);
}

TV_EXPORT tvErrorValue tvbReconfigureMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t nBufferId,
                                                                      tvMsgBufCfg cfg)
{
    return Library().ReconfigureMessageBufferSelfSync(hTarvic, nBufferId, cfg);
}

TV_EXPORT tvErrorValue tvbGetCcMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t nBufferId, tvMsgBufCfg* pCfg)
{
    return Library().GetCcMessageBufferSelfSync(hTarvic, nBufferId, pCfg);
}

TV_EXPORT tvErrorValue tvbResetCcMessageBufferSelfSynchronization(tvHandle hTarvic)
{
    return Library().ResetCcMessageBufferSelfSync(hTarvic);
}

// Takes neither bus type nor controller, unlike tvbReinitializeCcMessageBuffer, so the two are not
// interchangeable.
TV_EXPORT tvErrorValue tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle hTarvic)
{
    return Library().ReinitializeCcMessageBufferSelfSync(hTarvic);
}

// A length of 260 is handed on as 4.
TV_EXPORT tvErrorValue tvbTransmitSelfSynchronization(tvHandle hTarvic, uint32_t bufferId, const uint16_t* payload,
                                                      uint32_t payloadLength)
{
    // Only the low byte of the length counts.
    return Library().TransmitSelfSync(hTarvic, bufferId, payload, uint8_t(payloadLength));
}
