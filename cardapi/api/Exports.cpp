// The library's exported functions and its static objects. Every export forwards to the one
// tvb::Common; this file is compiled into the shared library only, so programs that link the inner
// classes get no second card table.

#include "cardapi/api/Common.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"
#include "cardapi/core/SharedMemory.h"
#include "platform/WindowMessage.h"
#include "protocol/TracerNotify.h"

namespace {

void NotifyTracerControl(uint32_t wParam)
{
    platform::postWindowMessage(tvnotify::kTracerControlTitle,
                                {tvnotify::WM_TVB_NOTIFY, wParam, int64_t(tvnotify::kSenderMarker)});
}

// Built at load in this order and destroyed in the reverse one: the tracer block, the card table,
// and the notice to the tracer program, which goes out once the table exists and is taken back
// before the table closes the cards still open.
SharedMemory TracerBlock(SharedMemory::kSharedBlockName, SharedMemory::kSharedBlockSize);
tvb::Common TheCommon(&TracerBlock);

struct LoadNotice {
    LoadNotice() { NotifyTracerControl(tvnotify::kLibraryLoaded); }
    ~LoadNotice() { NotifyTracerControl(tvnotify::kLibraryUnloaded); }
} Notice;

tvb::Common& Library()
{
    return TheCommon;
}

} // namespace

TV_EXPORT uint32_t tvGetErrorType(tvErrorValue value)
{
    return tv::ErrorType(value);
}

TV_EXPORT uint32_t tvGetErrorCode(tvErrorValue value)
{
    return tv::ErrorCode(value);
}

TV_EXPORT tvErrorValue tvGetErrorText(tvErrorValue value, char** text)
{
    return tv::Error::Instance().GetText(value, text);
}

TV_EXPORT tvErrorValue tvFreeMemory(int32_t kind, void* memory)
{
    return tvb::FreeMemory(kind, memory);
}

TV_EXPORT tvErrorValue tvbGetEnumTarvics(tvCardInfoV2** pInfo)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().GetEnumTarvics(pInfo);
}

TV_EXPORT tvErrorValue tvbGetEnumTarvicsV2(tvCardInfoV3** pInfoV2)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().GetEnumTarvicsV2(pInfoV2);
}

TV_EXPORT tvErrorValue tvbGetEnumTarvicsV3(tvCardInfo** pInfoHwSw, uint32_t includeInUse)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().GetEnumTarvicsV3(pInfoHwSw, (includeInUse & 0xFF) != 0);
}

TV_EXPORT tvErrorValue tvbOpen(tvHandle* phTarvic, uint32_t cardId)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().Open(phTarvic, cardId);
}

TV_EXPORT tvErrorValue tvbOpenInternal(tvHandle* phTarvic, uint32_t cardId, uint32_t openFlags)
{
    return Library().OpenInternal(phTarvic, cardId, openFlags);
}

TV_EXPORT tvErrorValue tvbClose(tvHandle hTarvic)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().Close(hTarvic, 0);
}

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

TV_EXPORT tvErrorValue tvbFRMonitoringStart(tvHandle hTarvic, uint32_t, tvMonitoringModes, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRMonitoringStart", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRMonitoringStop(tvHandle hTarvic, uint32_t)
{
    return Library().NotBuilt("FRMonitoringStop", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetCcState(tvHandle hTarvic, uint32_t, int32_t*)
{
    return Library().NotBuilt("FRGetCcState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcConfiguration(tvHandle hTarvic, uint32_t, tvFRCcConfiguration)
{
    return Library().NotBuilt("FRSetCcConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetCcConfiguration(tvHandle hTarvic, uint32_t, tvFRCcConfiguration*)
{
    return Library().NotBuilt("FRGetCcConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcConfigurationChi(tvHandle hTarvic, uint32_t, const char*)
{
    return Library().NotBuilt("FRSetCcConfigurationChi", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcConfigurationCANdb(tvHandle hTarvic, uint32_t, const char*)
{
    return Library().NotBuilt("FRSetCcConfigurationCANdb", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcRegister(tvHandle hTarvic, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetCcRegister", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetCcRegister(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*)
{
    return Library().NotBuilt("FRGetCcRegister", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRConfigureMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t*, tvMsgBufCfg)
{
    return Library().NotBuilt("FRConfigureMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRReconfigureMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t, tvMsgBufCfg)
{
    return Library().NotBuilt("FRReconfigureMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t, tvMsgBufCfg*)
{
    return Library().NotBuilt("FRGetMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRResetMessageBuffers(tvHandle hTarvic, uint32_t cc)
{
    return Library().FRResetMessageBuffers(hTarvic, cc);
}

TV_EXPORT tvErrorValue tvbFRSetMsgBufCfgMode(tvHandle hTarvic, int32_t)
{
    return Library().NotBuilt("FRSetMsgBufCfgMode", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRTransmit(tvHandle hTarvic, uint32_t, uint32_t, const uint16_t*, uint32_t)
{
    return Library().NotBuilt("FRTransmit", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRTransmitSymbol(tvHandle hTarvic, uint32_t, int32_t)
{
    return Library().NotBuilt("FRTransmitSymbol", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetSoftwareAcceptanceFilter(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*, uint32_t)
{
    return Library().NotBuilt("FRSetSoftwareAcceptanceFilter", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetHardwareAcceptanceFilter(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetHardwareAcceptanceFilter", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetHardwareTransmitFilter(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetHardwareTransmitFilter", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetTransceiverState(tvHandle hTarvic, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetTransceiverState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetTransceiverState(tvHandle hTarvic, uint32_t, uint32_t*, uint32_t*)
{
    return Library().NotBuilt("FRGetTransceiverState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRSetCcTimerConfig(tvHandle hTarvic, uint32_t, uint32_t, uint32_t)
{
    return Library().NotBuilt("FRSetCcTimerConfig", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRGetCcTimerConfig(tvHandle hTarvic, uint32_t, uint32_t*)
{
    return Library().NotBuilt("FRGetCcTimerConfig", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFRCalculateMacrotickOffset(tvHandle hTarvic, uint32_t, uint32_t, uint32_t, uint32_t*)
{
    return Library().NotBuilt("FRCalculateMacrotickOffset", hTarvic, tvb::Common::Firmware::Required);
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

TV_EXPORT tvErrorValue tvbGetCcState(tvHandle hTarvic, int32_t*)
{
    return Library().NotBuilt("GetCcState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetCcRegister(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("SetCcRegister", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcRegister(tvHandle hTarvic, uint32_t, uint32_t*)
{
    return Library().NotBuilt("GetCcRegister", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbConfigureMessageBuffer(tvHandle hTarvic, uint32_t*, tvMsgBufCfg)
{
    return Library().NotBuilt("ConfigureMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReconfigureMessageBuffer(tvHandle hTarvic, uint32_t, tvMsgBufCfg)
{
    return Library().NotBuilt("ReconfigureMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcMessageBuffer(tvHandle hTarvic, uint32_t, tvMsgBufCfg*)
{
    return Library().NotBuilt("GetCcMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbResetCcMessageBuffer(tvHandle hTarvic)
{
    return Library().NotBuilt("ResetCcMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReinitializeCcMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("ReinitializeCcMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbTransmit(tvHandle hTarvic, uint32_t, const uint16_t*, uint32_t)
{
    return Library().NotBuilt("Transmit", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbTransmitSymbol(tvHandle hTarvic, int32_t)
{
    return Library().NotBuilt("TransmitSymbol", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbFilter(tvHandle hTarvic, int32_t, uint32_t*, int32_t)
{
    return Library().NotBuilt("Filter", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetTransceiverState(tvHandle hTarvic, int32_t, int32_t)
{
    return Library().NotBuilt("SetTransceiverState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetTransceiverState(tvHandle hTarvic, uint32_t*, uint32_t*)
{
    return Library().NotBuilt("GetTransceiverState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbSetCcTimerConfig(tvHandle hTarvic, int32_t, uint32_t)
{
    return Library().NotBuilt("SetCcTimerConfig", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcTimerConfig(tvHandle hTarvic, uint32_t*)
{
    return Library().NotBuilt("GetCcTimerConfig", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCalculateMacrotickOffset(tvHandle hTarvic, uint32_t, uint32_t, uint32_t*)
{
    return Library().NotBuilt("CalculateMacrotickOffset", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbChiCcConfiguration(tvHandle hTarvic, const char*)
{
    Library().SyncTracerSettings();
    return Library().NotBuilt("ChiCcConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCanDbCcConfiguration(tvHandle hTarvic, const char*)
{
    return Library().NotBuilt("CANdbConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbConfigureMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t*, tvMsgBufCfg)
{
    return Library().NotBuilt("ConfigureMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReconfigureMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t, tvMsgBufCfg)
{
    return Library().NotBuilt("ReconfigureMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbGetCcMessageBufferSelfSynchronization(tvHandle hTarvic, uint32_t, tvMsgBufCfg*)
{
    return Library().NotBuilt("GetCcMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbResetCcMessageBufferSelfSynchronization(tvHandle hTarvic)
{
    return Library().NotBuilt("ResetCcMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle hTarvic)
{
    return Library().NotBuilt("ReinitializeCcMessageBufferSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbTransmitSelfSynchronization(tvHandle hTarvic, uint32_t, const uint16_t*, uint32_t)
{
    return Library().NotBuilt("TransmitSelfSync", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANSetCcConfiguration(tvHandle hTarvic, uint32_t, tvCANCcConfiguration)
{
    return Library().NotBuilt("CANSetCcConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANMonitoringStart(tvHandle hTarvic, uint32_t, uint32_t, int32_t)
{
    return Library().NotBuilt("CANMonitoringStart", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANMonitoringStop(tvHandle hTarvic, uint32_t)
{
    return Library().NotBuilt("CANMonitoringStop", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANGetCcState(tvHandle hTarvic, uint32_t, int32_t*)
{
    return Library().NotBuilt("CANGetCcState", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANTransmit(tvHandle hTarvic, uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t)
{
    return Library().NotBuilt("CANTransmit", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANSetMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t, tvCANMsgBufCfg, uint32_t)
{
    return Library().NotBuilt("CANSetMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANGetMessageBuffer(tvHandle hTarvic, uint32_t, uint32_t, tvCANMsgBufCfg*)
{
    return Library().NotBuilt("CANGetMessageBuffer", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANSetTxFifoConfiguration(tvHandle hTarvic, uint32_t, tvCANTxFifoConfiguration)
{
    return Library().NotBuilt("CANSetTxFifoConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANGetTxFifoConfiguration(tvHandle hTarvic, uint32_t, tvCANTxFifoConfiguration*)
{
    return Library().NotBuilt("CANGetTxFifoConfiguration", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANTxFifoTransmit(tvHandle hTarvic, uint32_t, uint32_t, uint32_t, const void*, uint32_t)
{
    return Library().NotBuilt("CANTxFifoTransmit", hTarvic, tvb::Common::Firmware::Required);
}

TV_EXPORT tvErrorValue tvbCANTxFifoReset(tvHandle hTarvic, uint32_t, uint32_t)
{
    return Library().NotBuilt("CANTxFifoReset", hTarvic, tvb::Common::Firmware::Required);
}
