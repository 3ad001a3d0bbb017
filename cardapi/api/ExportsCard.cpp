// The exports that act on a card as a whole: monitoring, reception, time stamps, timer and
// notifications, event handles, triggers, bus termination, card information, raw memory and flash.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"
#include "protocol/TracerNotify.h"

using tvb::Library;
using tvb::FlagArgument;
using tvb::NotifyTracerControl;

// Hands the calls that concern a whole card to the one library object and returns what it answers.
// Arguments go on unchecked, apart from on/off values, which pass through FlagArgument, and the
// monitoring mode, which is cast to a plain integer. Starting and stopping a reconfiguration also
// bring the tracer settings up to date and notify the tracer program before the work begins.
// Structures taken by value are copies, so the caller may reuse its own at once.
TV_EXPORT tvErrorValue tvbGetInfoTarvic(tvHandle hTarvic, tvCardInfo** pInfoHwSw)
{
    return Library().GetInfoTarvic(hTarvic, pInfoHwSw);
}

TV_EXPORT tvErrorValue tvbCheckVersion(tvHandle hTarvic)
{
    return Library().CheckVersion(hTarvic);
}

TV_EXPORT tvErrorValue tvbGetNumberCcs(tvHandle hTarvic, uint8_t* pNumberCC)
{
    // The count comes back through an 8-bit variable, so the caller must not expect more than one
    // byte to be written.
    return Library().GetNumberCcs(hTarvic, pNumberCC);
}

TV_EXPORT tvErrorValue tvbSetUserDefinedCardId(tvHandle hTarvic, uint32_t userCardId)
{
    return Library().SetUserDefinedCardId(hTarvic, userCardId);
}

TV_EXPORT tvErrorValue tvbGetUserDefinedCardId(tvHandle hTarvic, uint32_t* pUserDefinedCardId)
{
    return Library().GetUserDefinedCardId(hTarvic, pUserDefinedCardId);
}

// The one export in this group that returns an operating system handle and not an error value. A
// caller can't pass its result to tvGetErrorCode or tvGetErrorText.
TV_EXPORT tvOsHandle tvbGetDriverHandle(tvHandle hTarvic, int32_t* kind)
{
    return Library().GetDriverHandle(hTarvic, kind);
}

// Takes a pointer to a pointer: the packets are reported by setting the caller's variable, not by
// filling a buffer the caller supplies.
TV_EXPORT tvErrorValue tvbReceive(tvHandle hTarvic, tvPacket** packets)
{
    return Library().Receive(hTarvic, packets);
}

TV_EXPORT tvErrorValue tvbNotificationPacket(tvHandle hTarvic, uint32_t on, uint32_t interval)
{
    // Only the switch goes through FlagArgument; interval is passed on as given, also when the
    // switch is off.
    return Library().NotificationPacket(hTarvic, FlagArgument(on), interval);
}

TV_EXPORT tvErrorValue tvbSetTimer(tvHandle hTarvic, uint32_t on, uint32_t timeout)
{
    return Library().SetTimer(hTarvic, FlagArgument(on), timeout);
}

TV_EXPORT tvErrorValue tvbSetEventHandle(tvHandle hTarvic, tvOsHandle event, int32_t eventType)
{
    // This form carries no controller index, so the method called has to settle which controller
    // the event belongs to.
    return Library().SetEventHandle(hTarvic, event, eventType);
}

TV_EXPORT tvErrorValue tvbSetEventHandleV2(tvHandle hTarvic, uint32_t cc, tvOsHandle event, int32_t eventType)
{
    // Here the caller names the controller; the event handle and its type are passed on as in the
    // form without an index.
    return Library().SetEventHandleV2(hTarvic, cc, event, eventType);
}

TV_EXPORT tvErrorValue tvbSetReceiveBufferLevelNotification(tvHandle hTarvic, uint32_t on, uint32_t percent)
{
    // percent isn't limited to 100 here, so any range check has to sit in the library method.
    return Library().SetReceiveBufferLevelNotification(hTarvic, FlagArgument(on), percent);
}

TV_EXPORT tvErrorValue tvbSetContinueOnPacketOverflow(tvHandle hTarvic, uint32_t on)
{
    return Library().SetContinueOnPacketOverflow(hTarvic, FlagArgument(on));
}

TV_EXPORT tvErrorValue tvbGetCurrentTimeStamp(tvHandle hTarvic, uint32_t* pTimeStamp, uint64_t* pPerfCounter)
{
    // The time stamp has 32 bits in this form and 64 in the high-resolution one, while the
    // performance counter has 64 bits in both. The two time stamp variables therefore can't be
    // exchanged.
    return Library().GetCurrentTimeStamp(hTarvic, pTimeStamp, pPerfCounter);
}

TV_EXPORT tvErrorValue tvbGetCurrentHighResTimeStamp(tvHandle hTarvic, uint64_t* pTimeStamp, uint64_t* pPerfCounter)
{
    return Library().GetCurrentHighResTimeStamp(hTarvic, pTimeStamp, pPerfCounter);
}

TV_EXPORT tvErrorValue tvbResetTimestamp(tvHandle hTarvic)
{
    return Library().ResetTimestamp(hTarvic);
}

TV_EXPORT tvErrorValue tvbConfigureTarvicTimeStamp(tvHandle hTarvic, tvTimeStampConfiguration configuration)
{
    return Library().ConfigureTarvicTimeStamp(hTarvic, configuration);
}

TV_EXPORT tvErrorValue tvbTrigger(tvHandle hTarvic, uint32_t flag, tvTriggerCommand command)
{
    // flag comes before the command in the argument list, and only flag is converted.
    return Library().Trigger(hTarvic, FlagArgument(flag), command);
}

TV_EXPORT tvErrorValue tvbSetTrigger(tvHandle hTarvic, tvTriggerConfigurationEx configuration)
{
    return Library().SetTrigger(hTarvic, configuration);
}

TV_EXPORT tvErrorValue tvbSetBusTermination(tvHandle hTarvic, uint32_t number, uint32_t busKind, uint32_t on)
{
    // number and busKind together choose the termination; the form ending in Cc names a controller
    // kind, a controller and a channel instead.
    return Library().SetBusTermination(hTarvic, number, busKind, FlagArgument(on));
}

TV_EXPORT tvErrorValue tvbGetBusTermination(tvHandle hTarvic, uint32_t number, uint32_t busKind, uint8_t* pbTermination)
{
    // The state is returned in a single byte, although the setter takes its switch as 32 bits.
    // Passing the address of a 32-bit variable would leave its other bytes unwritten.
    return Library().GetBusTermination(hTarvic, number, busKind, pbTermination);
}

TV_EXPORT tvErrorValue tvbSetBusTerminationCc(tvHandle hTarvic, uint32_t ccKind, uint32_t cc, int32_t channel,
                                              uint32_t on)
{
    // channel stays signed on its way through, unlike the unsigned kind and controller index
    // beside it.
    return Library().SetBusTerminationCc(hTarvic, ccKind, cc, channel, FlagArgument(on));
}

TV_EXPORT tvErrorValue tvbGetBusTerminationCc(tvHandle hTarvic, uint32_t ccKind, uint32_t cc, int32_t channel,
                                              uint8_t* pbTermination)
{
    return Library().GetBusTerminationCc(hTarvic, ccKind, cc, channel, pbTermination);
}

TV_EXPORT tvErrorValue tvbReconfigureStart(tvHandle hTarvic)
{
    // The settings are synchronised before the work starts, so that what the reconfiguration logs
    // already follows them.
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().ReconfigureStart(hTarvic);
}

TV_EXPORT tvErrorValue tvbReconfigureStartV2(tvHandle hTarvic, uint32_t flashSlot)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    // The caller chooses the flash slot here; the form without this argument leaves the choice to
    // the library method.
    return Library().ReconfigureStartV2(hTarvic, flashSlot);
}

TV_EXPORT tvErrorValue tvbReconfigureStop(tvHandle hTarvic)
{
    // The stop repeats the synchronisation and the notice, as the settings may have changed since
    // the start.
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().ReconfigureStop(hTarvic);
}

TV_EXPORT tvErrorValue tvbReconfigureRead(tvHandle hTarvic, uint32_t address, uint32_t* uiValue)
{
    // One 32-bit value is returned per call, so a longer range takes repeated calls with the
    // address moved on by the caller.
    return Library().ReconfigureRead(hTarvic, address, uiValue);
}

TV_EXPORT tvErrorValue tvbReconfigureReadV2(tvHandle hTarvic, uint32_t address, uint32_t* uiValue, uint32_t flashSlot)
{
    // flashSlot stands last, after the output pointer, so this form extends the older argument
    // list without reordering it.
    return Library().ReconfigureReadV2(hTarvic, address, uiValue, flashSlot);
}

TV_EXPORT tvErrorValue tvbReconfigureReadV3(tvHandle hTarvic, uint32_t address, uint8_t* block64, uint32_t flashSlot)
{
    // No size comes with block64, so the caller's buffer must hold the whole block the library
    // method writes.
    return Library().ReconfigureReadV3(hTarvic, address, block64, flashSlot);
}

TV_EXPORT tvErrorValue tvbReconfigureWrite(tvHandle hTarvic, uint32_t address, uint32_t value)
{
    return Library().ReconfigureWrite(hTarvic, address, value);
}

TV_EXPORT tvErrorValue tvbReconfigureWriteV2(tvHandle hTarvic, uint32_t address, const uint8_t* block64,
                                             uint32_t flashSlot)
{
    // The block is only read, as its const shows. Its size isn't passed here either, so a shorter
    // buffer would be read past its end.
    return Library().ReconfigureWriteV2(hTarvic, address, block64, flashSlot);
}

TV_EXPORT tvErrorValue tvbFWGetImageInfo(tvHandle hTarvic, uint32_t image, tvFWImageInfo* info)
{
    return Library().FWGetImageInfo(hTarvic, image, info);
}

TV_EXPORT tvErrorValue tvbFWSelectImage(tvHandle hTarvic, uint32_t image)
{
    return Library().FWSelectImage(hTarvic, image);
}

TV_EXPORT tvErrorValue tvbRead(tvHandle hTarvic, uint32_t space, uint32_t address, void* buffer, uint32_t length,
                               uint32_t width)
{
    // length and width are separate arguments and nothing here checks that they fit together or
    // that buffer is large enough.
    return Library().Read(hTarvic, space, address, buffer, length, width);
}

TV_EXPORT tvErrorValue tvbWrite(tvHandle hTarvic, uint32_t space, uint32_t address, const void* buffer, uint32_t length,
                                uint32_t width)
{
    return Library().Write(hTarvic, space, address, buffer, length, width);
}

TV_EXPORT tvErrorValue tvbGetAllMemorySizes(tvHandle hTarvic, uint32_t* size0, uint32_t* size1, uint32_t* size2,
                                            uint32_t* size3, uint32_t* size4, uint32_t* size5)
{
    // The six pointers are handed on in the same order; swapping two of them would compile without
    // a warning, since they share one type.
    return Library().GetAllMemorySizes(hTarvic, size0, size1, size2, size3, size4, size5);
}

TV_EXPORT tvErrorValue tvbGetBARRegister(tvHandle hTarvic, uint32_t bar, uint32_t offset, uint32_t* uiValue)
{
    return Library().GetBARRegister(hTarvic, bar, offset, uiValue);
}

TV_EXPORT tvErrorValue tvbSetCcIndex(tvHandle hTarvic, uint32_t cc)
{
    // The classic FlexRay exports, which take no controller index, work on the card's index, so
    // this call decides which controller they reach.
    return Library().SetCcIndex(hTarvic, cc);
}

TV_EXPORT tvErrorValue tvbGetCcIndex(tvHandle hTarvic, uint32_t* pCcIndex)
{
    return Library().GetCcIndex(hTarvic, pCcIndex);
}

TV_EXPORT tvErrorValue tvbMonitoringStart(tvHandle hTarvic, tvMonitoringModes mode, uint32_t flag1, uint32_t flag2,
                                          uint32_t coldStart, uint32_t wakeup)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryUnloaded);
    // The mode is converted explicitly because the library method takes a plain 32-bit integer.
    // The four switches have the same type, so only their order tells them apart.
    return Library().MonitoringStart(hTarvic, int32_t(mode), FlagArgument(flag1), FlagArgument(flag2),
                                     FlagArgument(coldStart), FlagArgument(wakeup));
}

TV_EXPORT tvErrorValue tvbMonitoringStop(tvHandle hTarvic)
{
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().MonitoringStop(hTarvic);
}
