// The exports that act on a card as a whole: monitoring, reception, time stamps, timer and
// notifications, event handles, triggers, bus termination, card information, raw memory and flash.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"
#include "protocol/TracerNotify.h"

using tvb::Library;
using tvb::NotifyTracerControl;

TV_EXPORT tvErrorValue tvbGetInfoTarvic(tvHandle hTarvic, tvCardInfo**)
{
    return Library().NotBuilt("GetInfoTarvic", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbCheckVersion(tvHandle hTarvic)
{
    return Library().NotBuilt("CheckVersion", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetNumberCcs(tvHandle hTarvic, uint8_t*)
{
    return Library().NotBuilt("GetNumberCcs", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetUserDefinedCardId(tvHandle hTarvic, uint32_t)
{
    return Library().NotBuilt("SetUserDefinedCardId", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetUserDefinedCardId(tvHandle hTarvic, uint32_t*)
{
    return Library().NotBuilt("GetUserDefinedCardId", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvOsHandle tvbGetDriverHandle(tvHandle hTarvic, int32_t*)
{
    Library().NotBuilt("GetDriverHandle", hTarvic, tvb::Common::Firmware::NotRequired);
    return 0;
}

TV_EXPORT tvErrorValue tvbReceive(tvHandle hTarvic, tvPacket**)
{
    return Library().NotBuilt("Receive", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbNotificationPacket(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("NotificationPacket", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetTimer(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("SetTimer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetEventHandle(tvHandle hTarvic, tvOsHandle, int32_t)
{
    return Library().NotBuilt("SetEventHandle", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetEventHandleV2(tvHandle hTarvic, uint32_t, tvOsHandle, int32_t)
{
    return Library().NotBuilt("SetEventHandleV2", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetReceiveBufferLevelNotification(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("SetReceiveBufferLevelNotification", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetContinueOnPacketOverflow(tvHandle hTarvic, uint32_t)
{
    return Library().NotBuilt("SetContinueOnPacketOverflow", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCurrentTimeStamp(tvHandle hTarvic, uint32_t*, uint64_t*)
{
    return Library().NotBuilt("GetCurrentTimeStamp", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCurrentHighResTimeStamp(tvHandle hTarvic, uint64_t*, uint64_t*)
{
    return Library().NotBuilt("GetCurrentHighResTimeStamp", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbResetTimestamp(tvHandle hTarvic)
{
    return Library().NotBuilt("ResetTimestamp", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbConfigureTarvicTimeStamp(tvHandle hTarvic, tvTimeStampConfiguration)
{
    return Library().NotBuilt("ConfigureTarvicTimeStamp", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbTrigger(tvHandle hTarvic, uint32_t, tvTriggerCommand)
{
    return Library().NotBuilt("Trigger", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetTrigger(tvHandle hTarvic, tvTriggerConfigurationEx)
{
    return Library().NotBuilt("SetTrigger", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetBusTermination(tvHandle hTarvic, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("SetBusTermination", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetBusTermination(tvHandle hTarvic, uint32_t, uint32_t, uint8_t*)
{
    return Library().NotBuilt("GetBusTermination", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetBusTerminationCc(tvHandle hTarvic, uint32_t, uint32_t, int32_t, uint32_t)
{
    return Library().NotBuilt("SetBusTerminationCc", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetBusTerminationCc(tvHandle hTarvic, uint32_t, uint32_t, int32_t, uint8_t*)
{
    return Library().NotBuilt("GetBusTerminationCc", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReconfigureStart(tvHandle hTarvic)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().NotBuilt("ReconfigureStart", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbReconfigureStartV2(tvHandle hTarvic, uint32_t)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().NotBuilt("ReconfigureStartV2", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbReconfigureStop(tvHandle hTarvic)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().NotBuilt("ReconfigureStop", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbReconfigureRead(tvHandle hTarvic, uint32_t, uint32_t*)
{
    return Library().NotBuilt("ReconfigureRead", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbReconfigureReadV2(tvHandle hTarvic, uint32_t, uint32_t*, uint32_t)
{
    return Library().NotBuilt("ReconfigureReadV2", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbReconfigureReadV3(tvHandle hTarvic, uint32_t, uint8_t*, uint32_t)
{
    return Library().NotBuilt("ReconfigureReadV3", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbReconfigureWrite(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("ReconfigureWrite", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbReconfigureWriteV2(tvHandle hTarvic, uint32_t, const uint8_t*, uint32_t)
{
    return Library().NotBuilt("ReconfigureWriteV2", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbFWGetImageInfo(tvHandle hTarvic, uint32_t, tvFWImageInfo*)
{
    return Library().NotBuilt("FWGetImageInfo", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbFWSelectImage(tvHandle hTarvic, uint32_t)
{
    return Library().NotBuilt("FWSelectImage", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbRead(tvHandle hTarvic, uint32_t, uint32_t, void*, uint32_t, uint32_t)
{
    return Library().NotBuilt("Read", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbWrite(tvHandle hTarvic, uint32_t, uint32_t, const void*, uint32_t, uint32_t)
{
    return Library().NotBuilt("Write", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbGetAllMemorySizes(tvHandle hTarvic, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*)
{
    return Library().NotBuilt("GetAllMemorySizes", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbGetBARRegister(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*)
{
    return Library().NotBuilt("GetBARRegister", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbSetCcIndex(tvHandle hTarvic, uint32_t)
{
    return Library().NotBuilt("SetCcIndex", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbGetCcIndex(tvHandle hTarvic, uint32_t*)
{
    return Library().NotBuilt("GetCcIndex", hTarvic, tvb::Common::Firmware::NotRequired);
}

TV_EXPORT tvErrorValue tvbMonitoringStart(tvHandle hTarvic, tvMonitoringModes, uint32_t, uint32_t, uint32_t, uint32_t)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryUnloaded);
    return Library().NotBuilt("MonitoringStart", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbMonitoringStop(tvHandle hTarvic)
{
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().NotBuilt("MonitoringStop", hTarvic, tvb::Common::Firmware::Required);
}
