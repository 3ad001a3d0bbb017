#pragma once

// Access to a FlexRay controller's E-Ray as the commands use it: its registers, the POC commands
// written into SUCC1.CMD and the states read from CCSV.POCS. The self-synchronisation unit is a
// second E-Ray inside controller 0's block.

#include "driver/Driver.h"

// One E-Ray: FlexRay controller `cc`, or with `unit` = FR_SELF_SYNC_UNIT the self-synchronisation
// unit (then `cc` is 0).
struct TvdERay {
    uint32_t cc;
    uint32_t unit;
};
inline constexpr TvdERay tvdController(uint32_t cc)
{
    return {cc, 0};
}
inline constexpr TvdERay kTvdSelfSyncUnit{0, FR_SELF_SYNC_UNIT};

uint32_t tvdFrRead(TVD_DEVICE_EXTENSION* ext, TvdERay e, uint32_t offset);
void tvdFrWrite(TVD_DEVICE_EXTENSION* ext, TvdERay e, uint32_t offset, uint32_t value);
// Issues a POC command: read-modify-write of SUCC1.CMD.
void tvdFrCommand(TVD_DEVICE_EXTENSION* ext, TvdERay e, uint32_t command);
// CCSV.POCS; a card that is gone reads as no state the driver waits for.
uint32_t tvdFrPocState(TVD_DEVICE_EXTENSION* ext, TvdERay e);
// Polls SUCC1.PBSY within the budget until it reads 0.
TvdPollOutcome tvdFrWaitNotBusy(TVD_DEVICE_EXTENSION* ext, TvdERay e, const TvdPollBudget& budget);
