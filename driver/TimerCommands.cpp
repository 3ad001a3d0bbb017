// The card's timer and notification packets, its time stamp, and the driver's time-stamp timer
// that writes the host's performance counter into the card.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"

#include "driver/kernel/Runtime.h"
#include "protocol/CardModels.h"
#include "protocol/TVK310Protocol.h"

// ---- time-stamp timer ----------------------------------------------------------------------

void tvdArmTimestampTimer(TVD_DEVICE_EXTENSION* ext, uint64_t periodMs)
{
    // The lock makes the period, the wanted flag and the timer change as one step; cancelling and
    // tvdTimestampTimerWanted take the same lock, so neither sees a half-armed timer.
    tvk::SpinLockGuard guard(ext->TimerLock);
    ext->ullTimerPeriodMs = periodMs;
    ext->bTimerWanted = 1;
    // The timer counts in units of 100 ns, 10000 to the millisecond: a period of 250 ms is passed
    // as 2500000.
    tvk::setTimer100ns(ext->Timer, periodMs * 10000, &ext->TimerDpc);
}

void tvdCancelTimestampTimer(TVD_DEVICE_EXTENSION* ext)
{
    tvk::SpinLockGuard guard(ext->TimerLock);
    // Once this returns, tvdTimestampTimerWanted answers false until the next arm, whatever became
    // of the timer or its queued DPC.
    ext->bTimerWanted = 0;
    tvk::cancelTimer(ext->Timer);
    tvk::removeQueuedDpc(ext->TimerDpc);
}

bool tvdTimestampTimerWanted(TVD_DEVICE_EXTENSION* ext)
{
    tvk::SpinLockGuard guard(ext->TimerLock);
    return ext->bTimerWanted != 0;
}

// ---- commands ------------------------------------------------------------------------------

TvdCommandResult tvdIoctlSetTimer(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::SwitchWithValueRequest>(irp);
    // Packets already running are switched off before the period is touched, and the period is
    // parked at its stop value. If they are off and the request is to switch off, nothing is
    // written.
    if (tvdReadField(ext, tvdRegisterMap::TimerPackets)) {
        tvdUpdateField(ext, tvdRegisterMap::TimerPackets, 0);
        tvdUpdateField(ext, tvdRegisterMap::TimerPeriod, TIMER_PERIOD_FIELD);
    }
    if (request.on) {
        // In the card's own timer units, unchanged.
        tvdUpdateField(ext, tvdRegisterMap::TimerPeriod, request.value);
        // Enabled last, so the card never starts sending with the parked all-ones period.
        tvdUpdateField(ext, tvdRegisterMap::TimerPackets, 1);
    }
    return tvdDone();
}

TvdCommandResult tvdIoctlNotificationPacket(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::SwitchWithValueRequest>(irp);
    // Only bit 0 of the switch counts here, so 2 means off, while tvdIoctlSetTimer takes any
    // nonzero value as on.
    tvdUpdateField(ext, tvdRegisterMap::NotificationOn, request.on & 1u);
    tvdUpdateField(ext, tvdRegisterMap::NotificationPeriod, request.value & NOTIFICATION_PERIOD);
    return tvdDone();
}

TvdCommandResult tvdIoctlResetTimestamp(TVD_DEVICE_EXTENSION* ext, tvk::Irp&)
{
    // A plain write instead of a field update: the other strobe bits of this register reset
    // controllers.
    tvdWrite(ext, tvdRegisterMap::CcControl, CC_CONTROL_TIMESTAMP_RESET);
    return tvdDone();
}

TvdCommandResult tvdIoctlConfigureTimestamp(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::ConfigureTimestampRequest>(irp);
    // Checked before the mode, so old firmware gets the version status even for an invalid mode.
    if (ext->ulFirmwareVersion < tv::firmware::kTimestampSource)
        return tvdDone(tvdStatus(TVD_MSG_FIRMWARE_LT_S6V2));
    uint32_t source = 0;
    // Mode 0 is accepted on every card type, and the requested source is ignored.
    if (request.mode == 0) {
        source = TIMESTAMP_SOURCE_OFF;
    } else if (request.mode == 1 && tvdIsCardbus(ext)) {
        source = TIMESTAMP_SOURCE_1; // one source: the request's choice is not read
    } else if (request.mode == 1 && (ext->ulCardType == tv::card::kPmc || ext->ulCardType == tv::card::kPmcII)
               && (request.source == 1 || request.source == 2)) {
        source = request.source == 1 ? TIMESTAMP_SOURCE_1 : TIMESTAMP_SOURCE_2;
    } else {
        // Reached by modes above 1, by a PMC request whose source is neither 1 nor 2, and by mode
        // 1 on other card types. The register keeps its setting.
        return tvdDone(tvdStatus(TVD_MSG_INVALID_PARAMETER));
    }
    tvdWrite(ext, tvdRegisterMap::TimestampSource, source);
    return tvdDone();
}

TvdCommandResult tvdIoctlGetTimestamp(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    // The reply starts from the caller's record, so this handler leaves cardTimestamp64 as it came
    // in.
    auto reply = tvdRecord<tvd::TimestampReply>(irp);
    // The card first: the host counter is then never older than the card time it goes with.
    reply.cardTimestamp = tvdRead(ext, tvdRegisterMap::Timestamp);
    reply.hostCounter = tvk::queryPerformanceCounter();
    return tvdReply(irp, reply);
}

TvdCommandResult tvdIoctlGetHighresTimestamp(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    auto reply = tvdRecord<tvd::TimestampReply>(irp);
    if (ext->ulFirmwareVersion < tv::firmware::kTimestampSource)
        return tvdDone(tvdStatus(TVD_MSG_FIRMWARE_LT_S6V2));
    const uint64_t high = tvdRead(ext, tvdRegisterMap::Timestamp64High);
    const uint64_t low = tvdRead(ext, tvdRegisterMap::Timestamp64Low);
    // The halves are held in 64 bits so the shift keeps the high word: high 1 and low 2 give
    // 0x100000002.
    reply.cardTimestamp64 = high << 32 | low;
    reply.hostCounter = tvk::queryPerformanceCounter();
    // Cleared so that only the 64-bit field carries a card time in this reply.
    reply.cardTimestamp = 0;
    return tvdReply(irp, reply);
}
