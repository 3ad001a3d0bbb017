/*
 * Builds one table that pairs a card API function's name with a ready-made call of its lv_
 * counterpart, so a test can loop over the table instead of spelling out the calls. Building it
 * calls nothing in the wrapper; a flat function runs only when a test invokes an entry. The calls
 * share one fixed handle and one set of static argument objects, so what one call writes is what a
 * later one passes on. They are therefore meant to run one after another, with checks on results
 * and names rather than on the contents of those objects.
 */
#pragma once

// Every flat function that forwards to one card API function, called with plain arguments, for
// the flat tests on a fake card API and without any.

#include "plugins/mantlet/lvMantlet.h"

#include <functional>
#include <string>
#include <vector>

namespace flattest {

// One row of the table. The flat function behind it has the same name with lv_ in front:
// "tvbSetTimer" stands beside a call of lv_tvbSetTimer, and the two must be kept in step by hand,
// since nothing ties the string to the call.
struct FlatCall {
    const char* function; // the card API function it reaches
    // Takes no arguments because the lambda already holds them. The result is a tvErrorValue with
    // 0 for success, except in the tvGetErrorType and tvGetErrorCode rows, where a plain number is
    // cast to that type and 0 does not mean success.
    std::function<tvErrorValue()> call;
};

// The handle the fake card API hands out.
inline const tvHandle kHandle = reinterpret_cast<tvHandle>(uintptr_t(0x7A11));

// The table is built at the first call and the same vector is returned from then on, also across
// source files, since the function is inline. A new forwarder needs a row here to be covered by
// the loops. As an example of a row, tvbCANTxFifoTransmit passes controller 2, id 0x123, extended
// 0 and the 8 bytes of data.
inline const std::vector<FlatCall>& flatForwarders()
{
    // Static, because the lambdas use these objects without capturing them and run after this
    // function has returned. This one is both output and input: lv_tvbFRGetCcRegister may write
    // it, and lv_tvbFRSetCcTimerConfig later reads it. The filter rows pass its address as an
    // array of frame ids, so their count must stay 1.
    static uint32_t u32 = 0;
    static int32_t i32 = 0;
    // lv_tvbGetCurrentHighResTimeStamp gets this address for both of its outputs, so the two
    // values cannot be told apart afterwards.
    static uint64_t u64 = 0;
    static uint8_t u8 = 0;
    // Shared by the FlexRay and the self-synchronisation rows. It starts zeroed, but the get rows
    // may overwrite it before a later configure row passes it in.
    static tvMsgBufCfg msgBuf{};
    static tvFRCcConfiguration frConfig{};
    static tvCANCcConfiguration canConfig{};
    static tvCANMsgBufCfg canMsgBuf{};
    static tvCANTxFifoConfiguration fifo{};
    static tvTriggerConfigurationEx trigger{};
    static tvTimeStampConfiguration timeStamp{};
    static tvFWImageInfo image{};
    // Four elements, so the length 4 in the two transmit rows stays inside the array whether it
    // counts words or bytes.
    static const uint16_t payload[4] = {};
    // Eight bytes, the full length the tvbCANTxFifoTransmit row states. lv_tvbCANTransmit takes no
    // length, so the array must not be made shorter on the strength of the call alone.
    static const uint8_t data[8] = {};
    // A local copy for the lambdas to capture by value. Capturing it by reference would leave the
    // static table pointing at a variable that ends with this call.
    const tvHandle h = kHandle;
    // clang-format off
    static const std::vector<FlatCall> calls = {
        {"tvGetErrorType", [] { return tvErrorValue(lv_tvGetErrorType(0x2C00006F)); }},
        {"tvGetErrorCode", [] { return tvErrorValue(lv_tvGetErrorCode(0x2C00006F)); }},
        {"tvbClose", [h] { return lv_tvbClose(h); }},
        {"tvbGetNumberCcs", [h] { return lv_tvbGetNumberCcs(h, &u32); }},
        {"tvbCheckVersion", [h] { return lv_tvbCheckVersion(h); }},
        {"tvbSetUserDefinedCardId", [h] { return lv_tvbSetUserDefinedCardId(h, 7); }},
        {"tvbGetUserDefinedCardId", [h] { return lv_tvbGetUserDefinedCardId(h, &u32); }},
        {"tvbFWSelectImage", [h] { return lv_tvbFWSelectImage(h, 2); }},
        {"tvbFWGetImageInfo", [h] { return lv_tvbFWGetImageInfo(h, 2, &image); }},
        {"tvbSetContinueOnPacketOverflow", [h] { return lv_tvbSetContinueOnPacketOverflow(h, 1); }},
        {"tvbSetReceiveBufferLevelNotification", [h] { return lv_tvbSetReceiveBufferLevelNotification(h, 1, 50); }},
        {"tvbSetEventHandleV2", [h] { return lv_tvbSetEventHandleV2(h, 1, 5, 15); }},
        {"tvbSetTimer", [h] { return lv_tvbSetTimer(h, 1, 10); }},
        {"tvbNotificationPacket", [h] { return lv_tvbNotificationPacket(h, 1, 10); }},
        {"tvbGetCurrentTimeStamp", [h] { return lv_tvbGetCurrentTimeStamp(h, &u32, &u64); }},
        {"tvbGetCurrentHighResTimeStamp", [h] { return lv_tvbGetCurrentHighResTimeStamp(h, &u64, &u64); }},
        {"tvbResetTimestamp", [h] { return lv_tvbResetTimestamp(h); }},
        {"tvbConfigureTarvicTimeStamp", [h] { return lv_tvbConfigureTarvicTimeStamp(h, &timeStamp); }},
        {"tvbSetTrigger", [h] { return lv_tvbSetTrigger(h, &trigger); }},
        {"tvbSetBusTermination", [h] { return lv_tvbSetBusTermination(h, 1, 0, 1); }},
        {"tvbGetBusTermination", [h] { return lv_tvbGetBusTermination(h, 1, 0, &u8); }},
        {"tvbSetBusTerminationCc", [h] { return lv_tvbSetBusTerminationCc(h, 0, 1, 3, 1); }},
        {"tvbGetBusTerminationCc", [h] { return lv_tvbGetBusTerminationCc(h, 0, 1, 3, &u8); }},
        {"tvbFRMonitoringStart", [h] { return lv_tvbFRMonitoringStart(h, 1, tvMonitoringDebug, 1, 0, 1, 0); }},
        {"tvbFRMonitoringStop", [h] { return lv_tvbFRMonitoringStop(h, 1); }},
        {"tvbFRGetCcState", [h] { return lv_tvbFRGetCcState(h, 1, &i32); }},
        {"tvbFRSetTransceiverState", [h] { return lv_tvbFRSetTransceiverState(h, 1, 1, 0); }},
        {"tvbFRGetTransceiverState", [h] { return lv_tvbFRGetTransceiverState(h, 1, &u32, &u32); }},
        {"tvbFRSetCcRegister", [h] { return lv_tvbFRSetCcRegister(h, 1, 8, 9); }},
        {"tvbFRGetCcRegister", [h] { return lv_tvbFRGetCcRegister(h, 1, 8, &u32); }},
        {"tvbFRConfigureMessageBuffer", [h] { return lv_tvbFRConfigureMessageBuffer(h, 1, &u32, &msgBuf); }},
        {"tvbFRReconfigureMessageBuffer", [h] { return lv_tvbFRReconfigureMessageBuffer(h, 1, 3, &msgBuf); }},
        {"tvbFRGetMessageBuffer", [h] { return lv_tvbFRGetMessageBuffer(h, 1, 3, &msgBuf); }},
        {"tvbFRResetMessageBuffers", [h] { return lv_tvbFRResetMessageBuffers(h, 1); }},
        {"tvbReinitializeCcMessageBuffer", [h] { return lv_tvbReinitializeCcMessageBuffer(h, 0, 1); }},
        {"tvbFRSetCcConfigurationCANdb", [h] { return lv_tvbFRSetCcConfigurationCANdb(h, 1, "text"); }},
        {"tvbFRSetCcConfigurationChi", [h] { return lv_tvbFRSetCcConfigurationChi(h, 1, "text"); }},
        {"tvbFRSetCcConfiguration", [h] { return lv_tvbFRSetCcConfiguration(h, 1, &frConfig); }},
        {"tvbFRGetCcConfiguration", [h] { return lv_tvbFRGetCcConfiguration(h, 1, &frConfig); }},
        {"tvbFRSetSoftwareAcceptanceFilter", [h] { return lv_tvbFRSetSoftwareAcceptanceFilter(h, 1, 1, &u32, 1); }},
        {"tvbFRSetHardwareAcceptanceFilter", [h] { return lv_tvbFRSetHardwareAcceptanceFilter(h, 1, 1, &u32, 1, 1); }},
        {"tvbFRSetHardwareTransmitFilter", [h] { return lv_tvbFRSetHardwareTransmitFilter(h, 1, 1, &u32, 1, 1, 0); }},
        {"tvbFRSetMsgBufCfgMode", [h] { return lv_tvbFRSetMsgBufCfgMode(h, 1); }},
        {"tvbFRTransmit", [h] { return lv_tvbFRTransmit(h, 1, 3, payload, 4); }},
        {"tvbFRTransmitSymbol", [h] { return lv_tvbFRTransmitSymbol(h, 1, 1); }},
        {"tvbFRSetCcTimerConfig", [h] { return lv_tvbFRSetCcTimerConfig(h, 1, &u32, 1); }},
        {"tvbFRGetCcTimerConfig", [h] { return lv_tvbFRGetCcTimerConfig(h, 1, &u32); }},
        {"tvbFRCalculateMacrotickOffset", [h] { return lv_tvbFRCalculateMacrotickOffset(h, 1, 1, 2, &u32); }},
        {"tvbConfigureMessageBufferSelfSynchronization",
         [h] { return lv_tvbConfigureMessageBufferSelfSynchronization(h, &u32, &msgBuf); }},
        {"tvbGetCcMessageBufferSelfSynchronization",
         [h] { return lv_tvbGetCcMessageBufferSelfSynchronization(h, 3, &msgBuf); }},
        {"tvbReconfigureMessageBufferSelfSynchronization",
         [h] { return lv_tvbReconfigureMessageBufferSelfSynchronization(h, 3, &msgBuf); }},
        {"tvbReinitializeCcMessageBufferSelfSynchronization",
         [h] { return lv_tvbReinitializeCcMessageBufferSelfSynchronization(h); }},
        {"tvbResetCcMessageBufferSelfSynchronization", [h] { return lv_tvbResetCcMessageBufferSelfSynchronization(h); }},
        {"tvbTransmitSelfSynchronization", [h] { return lv_tvbTransmitSelfSynchronization(h, 3, payload, 4); }},
        {"tvbCANSetCcConfiguration", [h] { return lv_tvbCANSetCcConfiguration(h, 2, &canConfig); }},
        {"tvbCANSetMessageBuffer", [h] { return lv_tvbCANSetMessageBuffer(h, 2, 3, &canMsgBuf, 1); }},
        {"tvbCANGetMessageBuffer", [h] { return lv_tvbCANGetMessageBuffer(h, 2, 3, &canMsgBuf); }},
        {"tvbCANTransmit", [h] { return lv_tvbCANTransmit(h, 2, 3, data, 1, 0); }},
        {"tvbCANSetTxFifoConfiguration", [h] { return lv_tvbCANSetTxFifoConfiguration(h, 2, &fifo); }},
        {"tvbCANGetTxFifoConfiguration", [h] { return lv_tvbCANGetTxFifoConfiguration(h, 2, &fifo); }},
        {"tvbCANTxFifoReset", [h] { return lv_tvbCANTxFifoReset(h, 2, 1); }},
        {"tvbCANTxFifoTransmit", [h] { return lv_tvbCANTxFifoTransmit(h, 2, 0x123, 0, data, 8); }},
        {"tvbCANMonitoringStart", [h] { return lv_tvbCANMonitoringStart(h, 2, 1, 0); }},
        {"tvbCANMonitoringStop", [h] { return lv_tvbCANMonitoringStop(h, 2); }},
        {"tvbCANGetCcState", [h] { return lv_tvbCANGetCcState(h, 2, &i32); }},
    };
    // clang-format on
    return calls;
}

} // namespace flattest
