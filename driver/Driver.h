#pragma once

// Routines of the TVK310 driver, by area. The driver runs on the kernel-services layer (tvk).

#include "driver/Commands.h"
#include "driver/DeviceExtension.h"
#include "driver/kernel/Status.h"
#include "protocol/CardModels.h"
#include "protocol/DriverMessageIds.h"

#include <cstdint>
#include <string>
#include <string_view>

// Message ids (tvd::TVD_MSG_...) read as the driver's own names throughout its routines.
using namespace tvd;

// A status of the driver's message table as a completion status.
constexpr tvk::Status tvdStatus(tvd::MessageId id)
{
    return tvk::statusFrom(id);
}

// A request whose values the command refuses.
constexpr tvk::Status tvdInvalidParameter()
{
    return tvdStatus(TVD_MSG_INVALID_PARAMETER);
}

// What a command answers when one of its waits for the card did not end: cancelled when a stop, a
// removal or a cancel of the request ended it, else the state change failed.
constexpr tvk::Status tvdWaitFailure(TvdPollOutcome outcome)
{
    return outcome == TvdPollOutcome::Aborted ? tvk::Status::Cancelled : tvdStatus(TVD_MSG_CC_STATE_CHANGE_FAILED);
}

// Global state of the driver, from load to unload.
struct TVD_GLOBALS {
    std::string RegistryPath; // the service key; its "Parameters" subkey holds the settings
    uint32_t ulEventLogLevel;
    uint8_t Slots[8];
    tvk::DriverObject* pDriverObject;
};
extern TVD_GLOBALS tvdGlobals;

// Debugger output of a card: "TARVIC<slot>: <routine>() ...".
#define TVD_PRINT(ext, fmt, ...) tvk::debugPrint("TARVIC%d: " fmt, int((ext)->ulSlot), ##__VA_ARGS__)

// ---- entry, slots, I/O counting (DriverEntry.cpp) ------------------------------------------
tvk::Status tvdDriverEntry(tvk::DriverObject& driver, std::string_view registryPath);
void tvdDriverUnload(tvk::DriverObject& driver);
tvk::Status tvdPnpAddDevice(tvk::DriverObject& driver, tvk::DeviceObject& physicalDevice);
tvk::Status tvdSystemControl(tvk::DeviceObject& device, tvk::Irp& irp);
bool tvdAcquireIo(TVD_DEVICE_EXTENSION* ext);
void tvdReleaseIo(TVD_DEVICE_EXTENSION* ext);
void tvdWakeDevice(TVD_DEVICE_EXTENSION* ext);
uint32_t tvdProbeWdmLevel();
std::string tvdParametersKey();
// An event-log entry for the driver or a device object, unless the event-log level is 0.
void tvdLogIfOn(const void* ioObject, tvd::MessageId id, uint32_t unique, uint32_t finalStatus,
                const char16_t* insertion = nullptr);
// Completes a request with the status, keeping the information lower drivers put there.
tvk::Status tvdCompleteWith(tvk::Irp& irp, tvk::Status status);
// Frees the slot and the extension's own members; the device object is deleted by the caller.
void tvdDestroyExtension(TVD_DEVICE_EXTENSION* ext);

// ---- open and close (OpenClose.cpp) --------------------------------------------------------
tvk::Status tvdIoInit(tvk::DeviceObject& device, tvk::Irp& irp);
tvk::Status tvdIoClose(tvk::DeviceObject& device, tvk::Irp& irp);
// Owner id taken from an opened name's tail ("\1234"); TVD_DEFAULT_OWNER for none.
uint32_t tvdOwnerIdFromFileName(std::u16string_view tail);
// The owner id of the handle a request came on.
uint32_t tvdHandleOwnerId(const tvk::Irp& irp);
// Whether a request's owner word may act on the card: it names the holder and the handle it
// came on was opened under that id.
bool tvdOwnerMatches(const TVD_DEVICE_EXTENSION* ext, const tvk::Irp& irp, uint32_t ownerWord);
// Whether an open must carry its requestor's own process id. On by default; off for requestors
// whose ids come from another process-id namespace than the owner ids they write.
bool tvdOwnerBindingEnabled();
void tvdSetOwnerBinding(bool enabled);
void tvdReleaseUserEvents(TVD_DEVICE_EXTENSION* ext);
// The events the card's interrupt causes signal (kinds 1, 3, 12, 2, 15); a removal keeps the
// wake event (kind 14) and signals its own (kind 13) before it lets go of it.
void tvdReleaseInterruptEvents(TVD_DEVICE_EXTENSION* ext);
void tvdFreeFilterLists(TVD_DEVICE_EXTENSION* ext);

// ---- dispatch (Dispatch.cpp) ---------------------------------------------------------------
tvk::Status tvdIoControl(tvk::DeviceObject& device, tvk::Irp& irp);
void tvdStartIo(tvk::DeviceObject& device, tvk::Irp& irp);
void tvdCancelIrp(tvk::DeviceObject& device, tvk::Irp& irp);

// ---- register access (RegisterAccess.cpp) --------------------------------------------------
uint32_t tvdReadRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t region, uint32_t kind, uint32_t index);
void tvdWriteRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value, uint32_t region, uint32_t kind,
                      uint32_t index);
void tvdWriteCardRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value);
void tvdWriteCcRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value, uint32_t kind, uint32_t index);
void tvdWriteRegisterBlock(TVD_DEVICE_EXTENSION* ext, uint32_t offset, const uint32_t* words, uint32_t byteCount,
                           uint32_t region, uint32_t frIndex);
uint32_t tvdReadField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, uint32_t kind = TVD_CC_NONE,
                      uint32_t index = 0);
void tvdWriteField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, uint32_t value);
void tvdUpdateField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, uint32_t value,
                    uint32_t kind = TVD_CC_NONE, uint32_t index = 0);
uint32_t tvdReadCcField(TVD_DEVICE_EXTENSION* ext, const TVD_CC_FIELD& field, uint32_t frIndex);
void tvdUpdateCcField(TVD_DEVICE_EXTENSION* ext, const TVD_CC_FIELD& field, uint32_t value, uint32_t frIndex);
uint32_t tvdReadConfigField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, tvk::Status* status = nullptr);
tvk::Status tvdWriteConfigField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field, uint32_t value);
tvk::Status tvdWriteConfigRegister(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value);
uint32_t tvdLowestSetBit(uint32_t mask);
uint32_t tvdInsertFieldValue(uint32_t oldWord, uint32_t value, uint32_t mask);
// Convenience forms over the register map.
inline uint32_t tvdRead(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER& r)
{
    return tvdReadRegister(ext, r.offset, r.region, TVD_CC_NONE, 0);
}
inline void tvdWrite(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER& r, uint32_t value)
{
    tvdWriteRegister(ext, r.offset, value, r.region, TVD_CC_NONE, 0);
}
// Runs f synchronised with the interrupt routine once it is connected, else directly.
void tvdSynchronize(TVD_DEVICE_EXTENSION* ext, void (*f)(void*), void* context);

// ---- DMA common buffer and receive ring (CommonBuffer.cpp) ---------------------------------
// The largest ring the card can address, and the ring of manual burst mode whatever its size.
inline constexpr uint64_t kTvdMaxRingBytes = 0x200000;
tvk::DmaAdapter* tvdPnpCreateCommbufObject(TVD_DEVICE_EXTENSION* ext);
tvk::Status tvdResetBuffers(TVD_DEVICE_EXTENSION* ext);
tvk::Status tvdSetDMAConfiguration(TVD_DEVICE_EXTENSION* ext, bool keepAddress);
void tvdStopDMA(TVD_DEVICE_EXTENSION* ext);
void tvdFreeCommbufObject(TVD_DEVICE_EXTENSION* ext);
// Without a ring the card's DMA is off and points nowhere: the card keeps its DMA registers
// through D3 and would otherwise write, once awake, into memory that is no longer the ring.
// Does nothing while a ring exists, and on firmware without DMA reception.
void tvdQuiesceDmaWithoutRing(TVD_DEVICE_EXTENSION* ext);
// Clears the overflow mark together with an overflow the interrupt routine latched for the ring
// before and no deferred routine took yet.
void tvdClearOverflow(TVD_DEVICE_EXTENSION* ext);
// The first start of reception, when no controller monitors yet (tvdAnyControllerMonitoring):
// tvdRestartReception switches DMA off, resets the ring and the receive path and tells the card
// the layout; it returns through `notification` the notification enable it switched off, which
// tvdResumeReception restores before it configures the DMA again.
bool tvdAnyControllerMonitoring(const TVD_DEVICE_EXTENSION* ext);
tvk::Status tvdRestartReception(TVD_DEVICE_EXTENSION* ext, uint32_t& notification);
tvk::Status tvdResumeReception(TVD_DEVICE_EXTENSION* ext, uint32_t notification);
bool tvdManualDmaMode(const TVD_DEVICE_EXTENSION* ext);

// ---- interrupts and timer (Interrupt.cpp) --------------------------------------------------
bool tvdIsr(tvk::Interrupt& irq, void* context);
// The Cardbus bridge's interrupt enable; nothing on other cards. The Sync forms take the
// extension as context, for tvdSynchronize.
void tvdEnableCardInterrupt(TVD_DEVICE_EXTENSION* ext);
void tvdDisableCardInterrupt(TVD_DEVICE_EXTENSION* ext);
void tvdSyncEnableCardInterrupt(void* context);
void tvdSyncDisableCardInterrupt(void* context);
void tvdSignal(const tvk::UserEventRef& ev);
void tvdDpcForIsr(tvk::Dpc& dpc, tvk::DeviceObject& device, tvk::Irp* irp, void* context);
void tvdTimerDpc(tvk::Dpc& dpc, void* context, void* arg1, void* arg2);
// A user-event slot's reference, copied or taken out under EventLock; it keeps the event alive
// while it is signalled outside the lock.
tvk::UserEventRef tvdUserEvent(TVD_DEVICE_EXTENSION* ext, const tvk::UserEventRef& slot);
tvk::UserEventRef tvdTakeUserEvent(TVD_DEVICE_EXTENSION* ext, tvk::UserEventRef& slot);

// ---- time-stamp timer (TimerCommands.cpp) --------------------------------------------------
// Arms the timer to run every `periodMs` milliseconds from now on, until it is cancelled.
void tvdArmTimestampTimer(TVD_DEVICE_EXTENSION* ext, uint64_t periodMs);
// Stops the timer: it is not armed again, and a round already queued does not run.
void tvdCancelTimestampTimer(TVD_DEVICE_EXTENSION* ext);
bool tvdTimestampTimerWanted(TVD_DEVICE_EXTENSION* ext);

// ---- Plug and Play (Pnp.cpp) ---------------------------------------------------------------
tvk::Status tvdPnpDispatch(tvk::DeviceObject& device, tvk::Irp& irp);
tvk::Status tvdPnpStartDevice(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
void tvdPnpStopDevice(TVD_DEVICE_EXTENSION* ext);
tvk::Status tvdPnpRemoveDevice(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
tvk::Status tvdPnpSurpriseRemoval(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
tvk::Status tvdPnpQueryCapabilities(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
// How long a stop waits for the I/O in progress to drain.
inline constexpr uint64_t kTvdStopDrainLimitNs = 10'000'000'000ull;
// Test seam: another drain limit, so that a test on the real clock need not wait 10 s for a
// command that outlasts the stop.
void tvdSetStopDrainLimit(uint64_t ns);
// Asks the stack below for the PCI bus interface (configuration-space access); an error status
// when the query failed, success also when nobody offered one.
tvk::Status tvdQueryBusInterface(TVD_DEVICE_EXTENSION* ext);

// ---- power (Power.cpp) ---------------------------------------------------------------------
tvk::Status tvdPowerDispatch(tvk::DeviceObject& device, tvk::Irp& irp);
tvk::Status tvdSetDevicePowerState(TVD_DEVICE_EXTENSION* ext, int32_t state);

// ---- card layout (CardLayout.cpp) ----------------------------------------------------------
// Reads the PCI device id into ulCardType; whether it names a card this driver serves.
bool tvdReadCardType(TVD_DEVICE_EXTENSION* ext);
bool tvdCheckCardLayout(uint32_t cardType, const uint64_t barSizes[4], uint32_t barCount, uint32_t firmware);
void tvdDeriveCardLayout(TVD_DEVICE_EXTENSION* ext);

inline TVD_DEVICE_EXTENSION* tvdExtension(tvk::DeviceObject& device)
{
    return static_cast<TVD_DEVICE_EXTENSION*>(device.extension());
}
inline bool tvdIsCardbus(const TVD_DEVICE_EXTENSION* ext)
{
    return tv::card::isCardbus(ext->ulCardType);
}
