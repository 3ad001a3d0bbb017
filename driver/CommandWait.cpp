#include "driver/Driver.h"

// The abort event stays set once a stop is over and is reset only when the next command starts;
// the flags are checked beside it, so an abort or a cancel that races with that reset still ends
// the command's waits.

void tvdAbortCommands(TVD_DEVICE_EXTENSION* ext)
{
    ext->bAbortCommands.store(true);
    ext->evAbortCommands.set();
}

bool tvdCommandsMustEnd(TVD_DEVICE_EXTENSION* ext)
{
    if (ext->bAbortCommands.load())
        return true;
    tvk::SpinLockGuard guard(ext->IrpLock);
    return ext->bCancelCurrent || (ext->pCurrentIrp != nullptr && ext->pCurrentIrp->cancel.load());
}

bool tvdCommandWait(TVD_DEVICE_EXTENSION* ext, uint64_t ns)
{
    if (tvdCommandsMustEnd(ext))
        return true;
    if (ns == 0)
        return false;
    return ext->evAbortCommands.wait(ns) == tvk::Status::Success || tvdCommandsMustEnd(ext);
}
