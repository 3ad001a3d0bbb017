// The CAN controller exports. A flag argument counts by its low byte only.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"

using tvb::Library;

namespace {

// Hands each CAN controller call to the one library object and returns its error value unchanged.
// Handles, controller indexes and pointers go on untested, so their checks belong to the methods
// called. Only on/off arguments are altered, by Flag.
bool Flag(uint32_t value)
{
    // 0x100 therefore counts as off and 0x101 as on; a plain comparison of the whole value with
    // zero would take both as on.
    return (value & 0xFF) != 0;
}

} // namespace

TV_EXPORT tvErrorValue tvbCANSetCcConfiguration(tvHandle hTarvic, uint32_t cc, tvCANCcConfiguration cfg)
{
    return Library().CANSetCcConfiguration(hTarvic, cc, cfg);
}

TV_EXPORT tvErrorValue tvbCANMonitoringStart(tvHandle hTarvic, uint32_t cc, uint32_t resetTimestamp, int32_t mode)
{
    // Only resetTimestamp is reduced to its low byte; mode keeps its full signed value.
    return Library().CANMonitoringStart(hTarvic, cc, Flag(resetTimestamp), mode);
}

TV_EXPORT tvErrorValue tvbCANMonitoringStop(tvHandle hTarvic, uint32_t cc)
{
    return Library().CANMonitoringStop(hTarvic, cc);
}

TV_EXPORT tvErrorValue tvbCANGetCcState(tvHandle hTarvic, uint32_t cc, int32_t* pState)
{
    return Library().CANGetCcState(hTarvic, cc, pState);
}

TV_EXPORT tvErrorValue tvbCANTransmit(tvHandle hTarvic, uint32_t cc, uint32_t bufferNumber, const uint8_t* Data,
                                      uint32_t bNewData, uint32_t flag)
{
    // bNewData and flag are reduced separately, while bufferNumber keeps all its 32 bits.
    return Library().CANTransmit(hTarvic, cc, bufferNumber, Data, Flag(bNewData), Flag(flag));
}

TV_EXPORT tvErrorValue tvbCANSetMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t bufferNumber, tvCANMsgBufCfg cfg,
                                              uint32_t flag)
{
    return Library().CANSetMessageBuffer(hTarvic, cc, bufferNumber, cfg, Flag(flag));
}

TV_EXPORT tvErrorValue tvbCANGetMessageBuffer(tvHandle hTarvic, uint32_t cc, uint32_t bufferNumber,
                                              tvCANMsgBufCfg* psCfg)
{
    return Library().CANGetMessageBuffer(hTarvic, cc, bufferNumber, psCfg);
}

TV_EXPORT tvErrorValue tvbCANSetTxFifoConfiguration(tvHandle hTarvic, uint32_t cc, tvCANTxFifoConfiguration cfg)
{
    return Library().CANSetTxFifoConfiguration(hTarvic, cc, cfg);
}

TV_EXPORT tvErrorValue tvbCANGetTxFifoConfiguration(tvHandle hTarvic, uint32_t cc, tvCANTxFifoConfiguration* pCfg)
{
    return Library().CANGetTxFifoConfiguration(hTarvic, cc, pCfg);
}

TV_EXPORT tvErrorValue tvbCANTxFifoTransmit(tvHandle hTarvic, uint32_t cc, uint32_t canId, uint32_t extendedId,
                                            const void* pData, uint32_t dlc)
{
    // The identifier format travels beside canId as its own flag. No byte count comes with pData,
    // so dlc is the only statement of its size.
    return Library().CANTxFifoTransmit(hTarvic, cc, canId, Flag(extendedId), pData, dlc);
}

TV_EXPORT tvErrorValue tvbCANTxFifoReset(tvHandle hTarvic, uint32_t cc, uint32_t flag)
{
    // The flag is cut down to bool before the call, so the library method never sees the caller's
    // upper bits.
    return Library().CANTxFifoReset(hTarvic, cc, Flag(flag));
}
