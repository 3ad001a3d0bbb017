/*
 * Reaches the registers of one E-Ray by adding its unit base to the offset, so the same commands
 * and polls serve a controller and the self-synchronisation unit.
 */
#include "driver/FlexRayAccess.h"

uint32_t tvdFrRead(TVD_DEVICE_EXTENSION* ext, TvdERay e, uint32_t offset)
{
    return tvdReadRegister(ext, e.unit + offset, TVD_REGION_CONTROLLER, TVD_CC_FLEXRAY, e.cc);
}

void tvdFrWrite(TVD_DEVICE_EXTENSION* ext, TvdERay e, uint32_t offset, uint32_t value)
{
    tvdWriteCcRegister(ext, e.unit + offset, value, TVD_CC_FLEXRAY, e.cc);
}

void tvdFrCommand(TVD_DEVICE_EXTENSION* ext, TvdERay e, uint32_t command)
{
    const uint32_t succ1 = tvdFrRead(ext, e, FR_SUCC1);
    tvdFrWrite(ext, e, FR_SUCC1, tvdInsertFieldValue(succ1, command, FR_SUCC1_CMD));
}

uint32_t tvdFrPocState(TVD_DEVICE_EXTENSION* ext, TvdERay e)
{
    const uint32_t ccsv = tvdFrRead(ext, e, FR_CCSV);
    // All ones stays unmasked, since the masked value would look like an ordinary content of the
    // POCS field.
    return ccsv == 0xFFFFFFFF ? ccsv : ccsv & FR_CCSV_POCS;
}

TvdPollOutcome tvdFrWaitNotBusy(TVD_DEVICE_EXTENSION* ext, TvdERay e, const TvdPollBudget& budget)
{
    return tvdPoll(ext, budget, [&] { return (tvdFrRead(ext, e, FR_SUCC1) & FR_SUCC1_PBSY) == 0; });
}
