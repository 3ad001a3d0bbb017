#pragma once

// The driver's commands: what a handler is, the table that names the handler of every control
// code, and the handlers by area. The length and owner rules of each code live in
// protocol/TVK310Protocol.h (tvd::kCommandTable); this table holds what runs once a request
// passed them.

#include "driver/DeviceExtension.h"
#include "driver/kernel/Irp.h"
#include "driver/kernel/Status.h"

#include <cstdint>
#include <span>

// A command's outcome: its status and the bytes of its reply.
struct TvdCommandResult {
    tvk::Status status;
    uint32_t bytes;
};
// Handler of one command. Queued commands run in the start-I/O routine, after the owner check
// where their rule asks for one; a code the protocol marks as not queued runs in the
// device-control routine.
using TvdCommandHandler = TvdCommandResult (*)(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// A code whose command has no handler yet; it answers STATUS_INVALID_DEVICE_REQUEST, as an
// unknown code does.
inline constexpr TvdCommandHandler tvdNotAssigned = nullptr;

struct TvdCommandEntry {
    uint32_t code;
    TvdCommandHandler handler; // or tvdNotAssigned
};

// One entry for every code of tvd::kCommandTable, grouped by the file that holds the handlers.
std::span<const TvdCommandEntry> tvdCommandTable();
// The handler of a code; nullptr for an unknown code or one not yet assigned.
TvdCommandHandler tvdFindHandler(uint32_t code);
// Test seam: handlers looked up here first (nullptr: the driver's own). Lets tests run a command
// that acts while it executes, as another thread would meanwhile on a real system.
using TvdHandlerLookup = TvdCommandHandler (*)(uint32_t code);
void tvdSetHandlerOverride(TvdHandlerLookup lookup);

// ---- card (CardCommands.cpp) ---------------------------------------------------------------
TvdCommandResult tvdIoctlInit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetInfo(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetNumberCcs(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetMemorySizes(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetBarRegister(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetStatusFlag(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlOpen(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlIsMonitoringStarted(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlSetUserCardId(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetUserCardId(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- timer and notification packets, time stamps (TimerCommands.cpp) -----------------------
TvdCommandResult tvdIoctlSetTimer(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlNotificationPacket(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlResetTimestamp(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlConfigureTimestamp(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetTimestamp(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetHighresTimestamp(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- triggers, bus termination (TriggerCommands.cpp) --------------------------------------
TvdCommandResult tvdIoctlTrigger(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlSetTrigger(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlGetBusTermination(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlSetBusTermination(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- FlexRay controllers (FlexRayCommands.cpp) --------------------------------------------
TvdCommandResult tvdIoctlFrMonitoringStart(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrMonitoringStop(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrSetCcRegister(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrGetCcRegister(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrSetMsgBuf(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrGetMsgBuf(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrTransmit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrSetMsgBufSelfSync(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrGetMsgBufSelfSync(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrTransmitSelfSync(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrFilter(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrSetTransceiverState(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrGetTransceiverState(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrSetTimerConfig(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrHardwareFilter(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFrHardwareTransmitConfig(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- CAN controllers (CanCommands.cpp) -----------------------------------------------------
TvdCommandResult tvdIoctlCanSetConfiguration(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanMonitoringStart(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanMonitoringStop(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanSetMsgBuf(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanGetMsgBuf(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanTransmit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanGetState(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanSetTxFifoConfig(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanGetTxFifoConfig(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanTxFifoTransmit(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlCanTxFifoReset(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- flash and firmware images (FlashCommands.cpp) ------------------------------------------
TvdCommandResult tvdIoctlReconfigureStart(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlReconfigureStartV2(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlReconfigureStop(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlReconfigureRead(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlReconfigureReadV2(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlReconfigureReadV3(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlReconfigureWrite(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlReconfigureWriteV2(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFwGetImageInfo(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlFwSelectImage(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- raw memory access (MemoryCommands.cpp) -------------------------------------------------
// Judges a request's lengths and range in the device-control routine; the command runs queued.
tvk::Status tvdValidateMemoryAccess(TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp);
TvdCommandResult tvdIoctlMemoryAccess(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- user events, answered in the device-control routine (UserEventCommands.cpp) -----------
TvdCommandResult tvdIoctlSetEventHandle(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- receive ring (ReceiveCommands.cpp) ----------------------------------------------------
TvdCommandResult tvdIoctlReceiveLevel(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlReceive(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlSetRxBufLevelNotification(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
TvdCommandResult tvdIoctlSetContinueOnOverflow(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- waits inside a command (CommandWait.cpp) ----------------------------------------------

// How long a command waits between polls of the card and how often it polls at most.
struct TvdPollBudget {
    uint64_t intervalNs; // 0: polls back to back
    uint32_t polls;
};

namespace tvdBudget {
// Erase of one 128 KB flash sector: about 500 s at the most.
inline constexpr TvdPollBudget kFlashErase{100'000'000, 5001};
// A flash word or block read or written: the busy bit, polled without pause.
inline constexpr TvdPollBudget kFlashAccess{0, 1001};
// The flash interface's reset bit stays set this long.
inline constexpr uint64_t kFlashResetPulseNs = 1'000;
// The image table's snapshot, taken when its latch bit is set.
inline constexpr uint64_t kImageLatchNs = 1'000;
// E-Ray SUCC1.PBSY after a POC command.
inline constexpr TvdPollBudget kFrPocBusy{10'000, 5};
// D_CAN initialisation register bit 3, cleared by the controller when done.
inline constexpr TvdPollBudget kCanInit{50'000, 11};
// After a write to a controller's hardware filter or transmit list.
inline constexpr uint64_t kHardwareListSettleNs = 100'000;
// Initialisation: FREEZE until HALT, CONFIG until DEFAULT_CONFIG, CLEAR_RAMS while PBSY; each
// command or poll followed by a 10 us pause.
inline constexpr TvdPollBudget kInitFreeze{10'000, 5};
inline constexpr TvdPollBudget kInitConfig{10'000, 10};
inline constexpr TvdPollBudget kInitClearRams{10'000, 15};
// Initialisation: the D_CAN reset bit (register 0x18 bit 3) until the controller clears it.
inline constexpr TvdPollBudget kInitCanReset{10'000, 15};
// Initialisation: between two CAN strobes, after a FlexRay strobe, after the list registers.
inline constexpr uint64_t kInitCanStrobeNs = 1'000;
inline constexpr uint64_t kInitFrStrobeNs = 50'000;
inline constexpr uint64_t kInitFrListNs = 70'000;
// Monitoring start: the unlock sequence and its POC command, at most this often.
inline constexpr uint32_t kFrStartAttempts = 5;
// Monitoring start: POCS back in READY after WAKEUP; after a wakeup pattern was sent.
inline constexpr TvdPollBudget kFrWakeup{10'000, 1000};
inline constexpr uint64_t kFrWakeupPatternNs = 50'000;
// Monitoring stop: PBSY read back to back; the pause after READY.
inline constexpr TvdPollBudget kFrStopBusy{0, 4};
inline constexpr uint64_t kFrStopReadyNs = 50'000;
// A message-buffer header read: OBCR.OBSYS, read back to back.
inline constexpr TvdPollBudget kFrOutputBuffer{0, 999};
// A D_CAN message object transfer: IF1CMD.Busy, read back to back.
inline constexpr TvdPollBudget kCanTransfer{0, 999};
// Receive: the card stops writing the ring (held, or its manual burst over).
inline constexpr TvdPollBudget kReceiveHold{25'000, 10'000};
} // namespace tvdBudget

// Waits `ns` on the kernel layer's clock (virtual in pump mode) and returns false; returns true
// as soon as the card's abort event is set: by a stop, a surprise removal or a cancel of the
// running request. Every wait inside a command goes through here, so none holds up a stop or a
// removal. A wait of 0 only tells whether the command must end.
bool tvdCommandWait(TVD_DEVICE_EXTENSION* ext, uint64_t ns);

enum class TvdPollOutcome { Done, TimedOut, Aborted };
// Asks `done` up to budget.polls times, waiting budget.intervalNs between two polls.
template <class Done>
TvdPollOutcome tvdPoll(TVD_DEVICE_EXTENSION* ext, const TvdPollBudget& budget, Done done)
{
    for (uint32_t poll = 0; poll < budget.polls; ++poll) {
        if (poll > 0 && tvdCommandWait(ext, budget.intervalNs))
            return TvdPollOutcome::Aborted;
        if (done())
            return TvdPollOutcome::Done;
    }
    return TvdPollOutcome::TimedOut;
}

// Ends the waits of the running command and of any command until the abort is over: stop and
// surprise removal call it before they drain the I/O in progress.
void tvdAbortCommands(TVD_DEVICE_EXTENSION* ext);
// Whether the running command must end: an abort or a cancel of its request.
bool tvdCommandsMustEnd(TVD_DEVICE_EXTENSION* ext);
