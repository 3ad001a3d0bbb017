#pragma once

// Routines of the TVK310 driver, by area. The driver runs on the kernel-services layer (tvk).

#include "driver/DeviceExtension.h"
#include "driver/kernel/Status.h"
#include "protocol/DriverMessageIds.h"

#include <cstdint>
#include <string>
#include <string_view>

// Message ids (tvd::TVD_MSG_...) read as the driver's own names throughout its routines.
using namespace tvd;

// A status of the driver's message table as a completion status.
constexpr tvk::Status tvdStatus(tvd::MessageId id) { return tvk::statusFrom(id); }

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
void tvdFreeFilterLists(TVD_DEVICE_EXTENSION* ext);

// ---- dispatch (Dispatch.cpp) ---------------------------------------------------------------
tvk::Status tvdIoControl(tvk::DeviceObject& device, tvk::Irp& irp);
void tvdStartIo(tvk::DeviceObject& device, tvk::Irp& irp);
void tvdCancelIrp(tvk::DeviceObject& device, tvk::Irp& irp);

// A command's outcome: its status and the bytes of its reply.
struct TvdCommandResult {
    tvk::Status status;
    uint32_t bytes;
};
// Handler of one queued command, run by the start-I/O routine after the owner check.
using TvdCommandHandler = TvdCommandResult (*)(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
// The handler of a code, or nullptr when the driver has none for it.
TvdCommandHandler tvdFindHandler(uint32_t code);
// Test seam: handlers looked up here first (nullptr: the driver's own). Lets tests run a command
// that acts while it executes, as another thread would meanwhile on a real system.
using TvdHandlerLookup = TvdCommandHandler (*)(uint32_t code);
void tvdSetHandlerOverride(TvdHandlerLookup lookup);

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
uint32_t tvdReadConfigField(TVD_DEVICE_EXTENSION* ext, const TVD_REGISTER_FIELD& field,
                            tvk::Status* status = nullptr);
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
tvk::DmaAdapter* tvdPnpCreateCommbufObject(TVD_DEVICE_EXTENSION* ext);
tvk::Status tvdResetBuffers(TVD_DEVICE_EXTENSION* ext);
tvk::Status tvdSetDMAConfiguration(TVD_DEVICE_EXTENSION* ext, bool keepAddress);
void tvdStopDMA(TVD_DEVICE_EXTENSION* ext);
void tvdFreeCommbufObject(TVD_DEVICE_EXTENSION* ext);
bool tvdManualDmaMode(const TVD_DEVICE_EXTENSION* ext);
TvdCommandResult tvdIoctlSetRxBufLevelNotification(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// ---- interrupts and timer (Interrupt.cpp) --------------------------------------------------
bool tvdIsr(tvk::Interrupt& irq, void* context);
void tvdDpcForIsr(tvk::Dpc& dpc, tvk::DeviceObject& device, tvk::Irp* irp, void* context);
void tvdTimerDpc(tvk::Dpc& dpc, void* context, void* arg1, void* arg2);
// A user-event slot's reference, copied or taken out under EventLock; it keeps the event alive
// while it is signalled outside the lock.
tvk::UserEventRef tvdUserEvent(TVD_DEVICE_EXTENSION* ext, const tvk::UserEventRef& slot);
tvk::UserEventRef tvdTakeUserEvent(TVD_DEVICE_EXTENSION* ext, tvk::UserEventRef& slot);

// ---- Plug and Play and power (PnpPower.cpp) ------------------------------------------------
tvk::Status tvdPnpDispatch(tvk::DeviceObject& device, tvk::Irp& irp);
tvk::Status tvdPowerDispatch(tvk::DeviceObject& device, tvk::Irp& irp);
tvk::Status tvdPnpStartDevice(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
void tvdPnpStopDevice(TVD_DEVICE_EXTENSION* ext);
tvk::Status tvdPnpRemoveDevice(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
tvk::Status tvdPnpSurpriseRemoval(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
tvk::Status tvdPnpQueryCapabilities(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
tvk::Status tvdSetDevicePowerState(TVD_DEVICE_EXTENSION* ext, int32_t state);
bool tvdCheckCardLayout(uint32_t cardType, const uint64_t barSizes[4], uint32_t barCount, uint32_t firmware);
void tvdDeriveCardLayout(TVD_DEVICE_EXTENSION* ext);
void tvdEnableCardInterrupt(TVD_DEVICE_EXTENSION* ext);
void tvdDisableCardInterrupt(TVD_DEVICE_EXTENSION* ext);

inline TVD_DEVICE_EXTENSION* tvdExtension(tvk::DeviceObject& device)
{
    return static_cast<TVD_DEVICE_EXTENSION*>(device.extension());
}
// Bounded polls of a command end early once this holds: the card is being stopped or was pulled.
inline bool tvdCommandsMustEnd(const TVD_DEVICE_EXTENSION* ext) { return ext->bAbortCommands.load(); }
inline bool tvdIsCardbus(const TVD_DEVICE_EXTENSION* ext) { return ext->ulCardType == 5 || ext->ulCardType == 8; }
