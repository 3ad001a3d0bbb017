// The forwarding operations: each passes its arguments to the card API function of its own name.
#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/MantletForward.h"

using mantlet::forward;

// Returns a plain number and not a tvErrorValue, so the null test is written out here instead of
// going through forward. Without the library function the answer is kNotImplementedType for
// whatever value is passed, 0 included.
uint32_t Mantlet::tvGetErrorType(tvErrorValue error)
{
    return entries_.tvGetErrorType != nullptr ? entries_.tvGetErrorType(error) : mantlet::kNotImplementedType;
}

// Works like tvGetErrorType, with kNotImplementedCode as the fallback. Both fallbacks ignore the
// argument, so with a library that lacks the two functions every error value reads as the same
// type and code.
uint32_t Mantlet::tvGetErrorCode(tvErrorValue error)
{
    return entries_.tvGetErrorCode != nullptr ? entries_.tvGetErrorCode(error) : mantlet::kNotImplementedCode;
}

// When the library lacks the function, text keeps what the caller put there, so set it to null
// beforehand or test the result before reading it.
tvErrorValue Mantlet::tvGetErrorText(tvErrorValue error, char** text)
{
    return forward(entries_.tvGetErrorText, error, text);
}

// The kind has to fit the block, as tvMemoryBlock does for the packet lists that PendingPackets
// releases. If the function is absent, the block stays allocated and the caller gets
// kNotImplemented.
tvErrorValue Mantlet::tvFreeMemory(int32_t kind, void* block)
{
    return forward(entries_.tvFreeMemory, kind, block);
}

// The suffixes of operation and record differ: this one lists tvCardInfoV2 records,
// tvbGetEnumTarvicsV2 lists tvCardInfoV3 and tvbGetEnumTarvicsV3 the unsuffixed tvCardInfo. Keep
// each list with its own record type, or its fields are misread.
tvErrorValue Mantlet::tvbGetEnumTarvics(tvCardInfoV2** list)
{
    return forward(entries_.tvbGetEnumTarvics, list);
}

tvErrorValue Mantlet::tvbGetEnumTarvicsV2(tvCardInfoV3** list)
{
    return forward(entries_.tvbGetEnumTarvicsV2, list);
}

// Of the three enumerations only this one takes includeOpened; true reaches the library as 1 and
// false as 0.
tvErrorValue Mantlet::tvbGetEnumTarvicsV3(tvCardInfo** list, bool includeOpened)
{
    return forward(entries_.tvbGetEnumTarvicsV3, list, includeOpened);
}

// The handle is an output. On kNotImplemented it still holds the caller's old value, so the result
// decides whether it may be used in the other operations.
tvErrorValue Mantlet::tvbOpen(tvHandle* handle, uint32_t cardId)
{
    return forward(entries_.tvbOpen, handle, cardId);
}

// Passes on the close and nothing else: a packet list that PendingPackets still holds for this
// handle stays there, keyed by the handle's value. Its flush therefore belongs before this call,
// or a later card with the same handle value would be given the old packets.
tvErrorValue Mantlet::tvbClose(tvHandle handle)
{
    return forward(entries_.tvbClose, handle);
}

// The last four parameters are all bool, so the compiler accepts them in any order; flag1, flag2,
// coldStart and wakeup must keep this sequence down to the library call. Packets that
// PendingPackets holds from an earlier run are not dropped here.
tvErrorValue Mantlet::tvbMonitoringStart(tvHandle handle, tvMonitoringModes mode, bool flag1, bool flag2,
                                         bool coldStart, bool wakeup)
{
    return forward(entries_.tvbMonitoringStart, handle, mode, flag1, flag2, coldStart, wakeup);
}

tvErrorValue Mantlet::tvbMonitoringStop(tvHandle handle)
{
    return forward(entries_.tvbMonitoringStop, handle);
}

// Takes cc straight after the handle and otherwise matches tvbMonitoringStart. The value of cc is
// not examined here, so any rejection comes from the library.
tvErrorValue Mantlet::tvbFRMonitoringStart(tvHandle handle, uint32_t cc, tvMonitoringModes mode, bool flag1, bool flag2,
                                           bool coldStart, bool wakeup)
{
    return forward(entries_.tvbFRMonitoringStart, handle, cc, mode, flag1, flag2, coldStart, wakeup);
}

tvErrorValue Mantlet::tvbFRMonitoringStop(tvHandle handle, uint32_t cc)
{
    return forward(entries_.tvbFRMonitoringStop, handle, cc);
}

// The state comes back as the library's bare int32_t; nothing here translates it or checks its
// range.
tvErrorValue Mantlet::tvbGetCcState(tvHandle handle, int32_t* state)
{
    return forward(entries_.tvbGetCcState, handle, state);
}

tvErrorValue Mantlet::tvbFRGetCcState(tvHandle handle, uint32_t cc, int32_t* state)
{
    return forward(entries_.tvbFRGetCcState, handle, cc, state);
}

// The states are signed here but unsigned in tvbGetTransceiverState and in the two FR variants.
// Small non-negative values pass between them unchanged, while -1 here has the same 32 bits as
// 0xFFFFFFFF there.
tvErrorValue Mantlet::tvbSetTransceiverState(tvHandle handle, int32_t stateA, int32_t stateB)
{
    return forward(entries_.tvbSetTransceiverState, handle, stateA, stateB);
}

tvErrorValue Mantlet::tvbGetTransceiverState(tvHandle handle, uint32_t* stateA, uint32_t* stateB)
{
    return forward(entries_.tvbGetTransceiverState, handle, stateA, stateB);
}

tvErrorValue Mantlet::tvbFRSetTransceiverState(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB)
{
    return forward(entries_.tvbFRSetTransceiverState, handle, cc, stateA, stateB);
}

tvErrorValue Mantlet::tvbFRGetTransceiverState(tvHandle handle, uint32_t cc, uint32_t* stateA, uint32_t* stateB)
{
    return forward(entries_.tvbFRGetTransceiverState, handle, cc, stateA, stateB);
}

// Offset comes before value and both are uint32_t, so a swapped call compiles and hands the
// library the value as the offset.
tvErrorValue Mantlet::tvbSetCcRegister(tvHandle handle, uint32_t offset, uint32_t value)
{
    return forward(entries_.tvbSetCcRegister, handle, offset, value);
}

tvErrorValue Mantlet::tvbGetCcRegister(tvHandle handle, uint32_t offset, uint32_t* value)
{
    return forward(entries_.tvbGetCcRegister, handle, offset, value);
}

// Three uint32_t arguments follow the handle, in the order cc, offset, value; nothing but their
// position tells them apart.
tvErrorValue Mantlet::tvbFRSetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value)
{
    return forward(entries_.tvbFRSetCcRegister, handle, cc, offset, value);
}

tvErrorValue Mantlet::tvbFRGetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value)
{
    return forward(entries_.tvbFRGetCcRegister, handle, cc, offset, value);
}

// bufferId is a pointer here, whereas tvbReconfigureMessageBuffer and tvbGetCcMessageBuffer take
// the number itself. The cfg parameter is this method's own copy, so the caller's structure is not
// altered by the call.
tvErrorValue Mantlet::tvbConfigureMessageBuffer(tvHandle handle, uint32_t* bufferId, tvMsgBufCfg cfg)
{
    return forward(entries_.tvbConfigureMessageBuffer, handle, bufferId, cfg);
}

tvErrorValue Mantlet::tvbReconfigureMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg cfg)
{
    return forward(entries_.tvbReconfigureMessageBuffer, handle, bufferId, cfg);
}

// Here cfg is a pointer to be filled. Its target is untouched on kNotImplemented, so a caller that
// edits it and passes it to tvbReconfigureMessageBuffer must check the result first.
tvErrorValue Mantlet::tvbGetCcMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    return forward(entries_.tvbGetCcMessageBuffer, handle, bufferId, cfg);
}

tvErrorValue Mantlet::tvbResetCcMessageBuffer(tvHandle handle)
{
    return forward(entries_.tvbResetCcMessageBuffer, handle);
}

tvErrorValue Mantlet::tvbFRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId, tvMsgBufCfg cfg)
{
    return forward(entries_.tvbFRConfigureMessageBuffer, handle, cc, bufferId, cfg);
}

tvErrorValue Mantlet::tvbFRReconfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg cfg)
{
    return forward(entries_.tvbFRReconfigureMessageBuffer, handle, cc, bufferId, cfg);
}

tvErrorValue Mantlet::tvbFRGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    return forward(entries_.tvbFRGetMessageBuffer, handle, cc, bufferId, cfg);
}

tvErrorValue Mantlet::tvbFRResetMessageBuffers(tvHandle handle, uint32_t cc)
{
    return forward(entries_.tvbFRResetMessageBuffers, handle, cc);
}

// The text is passed as the pointer it came as, neither copied nor parsed here, so it has to stay
// valid at least until the call returns.
tvErrorValue Mantlet::tvbCanDbCcConfiguration(tvHandle handle, const char* text)
{
    return forward(entries_.tvbCanDbCcConfiguration, handle, text);
}

tvErrorValue Mantlet::tvbChiCcConfiguration(tvHandle handle, const char* text)
{
    return forward(entries_.tvbChiCcConfiguration, handle, text);
}

tvErrorValue Mantlet::tvbFRSetCcConfigurationCANdb(tvHandle handle, uint32_t cc, const char* text)
{
    return forward(entries_.tvbFRSetCcConfigurationCANdb, handle, cc, text);
}

tvErrorValue Mantlet::tvbFRSetCcConfigurationChi(tvHandle handle, uint32_t cc, const char* text)
{
    return forward(entries_.tvbFRSetCcConfigurationChi, handle, cc, text);
}

// Takes the configuration as a structure, in contrast to the CANdb and Chi variants, which take
// text. tvbFRGetCcConfiguration fills the same structure type through a pointer.
tvErrorValue Mantlet::tvbFRSetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration cfg)
{
    return forward(entries_.tvbFRSetCcConfiguration, handle, cc, cfg);
}

tvErrorValue Mantlet::tvbFRGetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration* cfg)
{
    return forward(entries_.tvbFRGetCcConfiguration, handle, cc, cfg);
}

tvErrorValue Mantlet::tvbTrigger(tvHandle handle, bool flag, tvTriggerCommand command)
{
    return forward(entries_.tvbTrigger, handle, flag, command);
}

tvErrorValue Mantlet::tvbSetTrigger(tvHandle handle, tvTriggerConfigurationEx configuration)
{
    return forward(entries_.tvbSetTrigger, handle, configuration);
}

// The array carries no length of its own, so count has to match what frameIds points to. Both
// channel and count are signed here and unsigned in tvbFRSetSoftwareAcceptanceFilter.
tvErrorValue Mantlet::tvbFilter(tvHandle handle, int32_t channel, uint32_t* frameIds, int32_t count)
{
    return forward(entries_.tvbFilter, handle, channel, frameIds, count);
}

tvErrorValue Mantlet::tvbSetEventHandle(tvHandle handle, tvOsHandle event, int32_t type)
{
    return forward(entries_.tvbSetEventHandle, handle, event, type);
}

// Inserts cc between the handle and the event, which moves event and type one place back compared
// with tvbSetEventHandle.
tvErrorValue Mantlet::tvbSetEventHandleV2(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type)
{
    return forward(entries_.tvbSetEventHandleV2, handle, cc, event, type);
}

tvErrorValue Mantlet::tvbFRSetSoftwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                       uint32_t* frameIds, uint32_t count)
{
    return forward(entries_.tvbFRSetSoftwareAcceptanceFilter, handle, cc, channel, frameIds, count);
}

// The parameters on and period convert into each other silently: a swapped call with 500 and true
// compiles and arrives as on = true with a period of 1.
tvErrorValue Mantlet::tvbSetTimer(tvHandle handle, bool on, uint32_t period)
{
    return forward(entries_.tvbSetTimer, handle, on, period);
}

tvErrorValue Mantlet::tvbNotificationPacket(tvHandle handle, bool on, uint32_t period)
{
    return forward(entries_.tvbNotificationPacket, handle, on, period);
}

// PendingPackets::receive takes such a list through MantletIF and gives its head back with
// tvFreeMemory once all packets are handed out. An absent function leaves packets unwritten; the
// null that receive puts in head beforehand then keeps its error path from freeing anything.
tvErrorValue Mantlet::tvbReceive(tvHandle handle, tvPacket** packets)
{
    return forward(entries_.tvbReceive, handle, packets);
}

// payloadLength is 8 bits wide, so a larger number is cut before it gets here: 256 arrives as 0
// and 260 as 4. The payload points to 16-bit words, and nothing here compares its extent with
// payloadLength.
tvErrorValue Mantlet::tvbTransmit(tvHandle handle, uint32_t bufferId, const uint16_t* payload, uint8_t payloadLength)
{
    return forward(entries_.tvbTransmit, handle, bufferId, payload, payloadLength);
}

tvErrorValue Mantlet::tvbTransmitSelfSynchronization(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                                                     uint8_t payloadLength)
{
    return forward(entries_.tvbTransmitSelfSynchronization, handle, bufferId, payload, payloadLength);
}

tvErrorValue Mantlet::tvbTransmitSymbol(tvHandle handle, int32_t channel)
{
    return forward(entries_.tvbTransmitSymbol, handle, channel);
}

// Has the same 8-bit limit as tvbTransmit, with cc added before bufferId. Both are uint32_t, so
// swapping them goes unnoticed by the compiler.
tvErrorValue Mantlet::tvbFRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                                    uint8_t payloadLength)
{
    return forward(entries_.tvbFRTransmit, handle, cc, bufferId, payload, payloadLength);
}

tvErrorValue Mantlet::tvbFRTransmitSymbol(tvHandle handle, uint32_t cc, int32_t channel)
{
    return forward(entries_.tvbFRTransmitSymbol, handle, cc, channel);
}

tvErrorValue Mantlet::tvbCANSetCcConfiguration(tvHandle handle, uint32_t cc, tvCANCcConfiguration cfg)
{
    return forward(entries_.tvbCANSetCcConfiguration, handle, cc, cfg);
}

tvErrorValue Mantlet::tvbCANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg cfg,
                                             bool flag)
{
    return forward(entries_.tvbCANSetMessageBuffer, handle, cc, bufferId, cfg, flag);
}

// No argument gives the length of data, unlike the payload of tvbFRTransmit, so the caller has to
// supply as many bytes as the library will read for this buffer. newData and flag are adjacent
// bools and depend on their order.
tvErrorValue Mantlet::tvbCANTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint8_t* data, bool newData,
                                     bool flag)
{
    return forward(entries_.tvbCANTransmit, handle, cc, bufferId, data, newData, flag);
}

tvErrorValue Mantlet::tvbCANGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg* cfg)
{
    return forward(entries_.tvbCANGetMessageBuffer, handle, cc, bufferId, cfg);
}

// A swapped resetTimestamp and mode would still compile, turning a mode of 2 into true and a flag
// of true into mode 1.
tvErrorValue Mantlet::tvbCANMonitoringStart(tvHandle handle, uint32_t cc, bool resetTimestamp, int32_t mode)
{
    return forward(entries_.tvbCANMonitoringStart, handle, cc, resetTimestamp, mode);
}

tvErrorValue Mantlet::tvbCANMonitoringStop(tvHandle handle, uint32_t cc)
{
    return forward(entries_.tvbCANMonitoringStop, handle, cc);
}

tvErrorValue Mantlet::tvbCANGetCcState(tvHandle handle, uint32_t cc, int32_t* state)
{
    return forward(entries_.tvbCANGetCcState, handle, cc, state);
}

// The count is a single byte. A wider variable passed through a cast would keep its upper bytes,
// so give it a real uint8_t.
tvErrorValue Mantlet::tvbGetNumberCcs(tvHandle handle, uint8_t* count)
{
    return forward(entries_.tvbGetNumberCcs, handle, count);
}

tvErrorValue Mantlet::tvbCheckVersion(tvHandle handle)
{
    return forward(entries_.tvbCheckVersion, handle);
}

// timeStamp is 32 bits wide here and 64 bits in tvbGetCurrentHighResTimeStamp, so the two outputs
// need different variables; perfCounter is 64 bits in both.
tvErrorValue Mantlet::tvbGetCurrentTimeStamp(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter)
{
    return forward(entries_.tvbGetCurrentTimeStamp, handle, timeStamp, perfCounter);
}

tvErrorValue Mantlet::tvbResetTimestamp(tvHandle handle)
{
    return forward(entries_.tvbResetTimestamp, handle);
}

tvErrorValue Mantlet::tvbSetContinueOnPacketOverflow(tvHandle handle, bool on)
{
    return forward(entries_.tvbSetContinueOnPacketOverflow, handle, on);
}

tvErrorValue Mantlet::tvbGetCcIndex(tvHandle handle, uint32_t* cc)
{
    return forward(entries_.tvbGetCcIndex, handle, cc);
}

tvErrorValue Mantlet::tvbSetCcIndex(tvHandle handle, uint32_t cc)
{
    return forward(entries_.tvbSetCcIndex, handle, cc);
}

// busType comes before cc, as in tvbSetBusTerminationCc, whereas tvbFRResetMessageBuffers has cc
// directly after the handle. Both are uint32_t, so the order has to be watched by hand.
tvErrorValue Mantlet::tvbReinitializeCcMessageBuffer(tvHandle handle, uint32_t busType, uint32_t cc)
{
    return forward(entries_.tvbReinitializeCcMessageBuffer, handle, busType, cc);
}

// Selects the target by index and bus, where tvbSetBusTerminationCc uses busType, cc and channel.
// The setter takes a bool, but tvbGetBusTermination writes a uint8_t.
tvErrorValue Mantlet::tvbSetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, bool on)
{
    return forward(entries_.tvbSetBusTermination, handle, index, bus, on);
}

tvErrorValue Mantlet::tvbGetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, uint8_t* state)
{
    return forward(entries_.tvbGetBusTermination, handle, index, bus, state);
}

tvErrorValue Mantlet::tvbConfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t* bufferId, tvMsgBufCfg cfg)
{
    return forward(entries_.tvbConfigureMessageBufferSelfSynchronization, handle, bufferId, cfg);
}

tvErrorValue Mantlet::tvbGetCcMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    return forward(entries_.tvbGetCcMessageBufferSelfSynchronization, handle, bufferId, cfg);
}

tvErrorValue Mantlet::tvbReconfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                                     tvMsgBufCfg cfg)
{
    return forward(entries_.tvbReconfigureMessageBufferSelfSynchronization, handle, bufferId, cfg);
}

// Takes only the handle, while tvbReinitializeCcMessageBuffer also wants busType and cc.
tvErrorValue Mantlet::tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle handle)
{
    return forward(entries_.tvbReinitializeCcMessageBufferSelfSynchronization, handle);
}

tvErrorValue Mantlet::tvbResetCcMessageBufferSelfSynchronization(tvHandle handle)
{
    return forward(entries_.tvbResetCcMessageBufferSelfSynchronization, handle);
}

// No tvHandle is taken: three plain numbers go to the library in the order received, and this
// method gives them no meaning of its own.
tvErrorValue Mantlet::tvbWaitForEvent(uint32_t arg1, uint32_t arg2, uint32_t arg3)
{
    return forward(entries_.tvbWaitForEvent, arg1, arg2, arg3);
}

tvErrorValue Mantlet::tvbWaitForEventV2(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4)
{
    return forward(entries_.tvbWaitForEventV2, arg1, arg2, arg3, arg4);
}

// Each argument is 32 bits wide, so a 64-bit handle or pointer does not fit through one of them
// whole.
tvErrorValue Mantlet::tvbSetEventHandleSemaphore(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4)
{
    return forward(entries_.tvbSetEventHandleSemaphore, arg1, arg2, arg3, arg4);
}

// The configuration is signed here but unsigned in tvbGetCcTimerConfig and in both FR variants.
// The getter has no output for run.
tvErrorValue Mantlet::tvbSetCcTimerConfig(tvHandle handle, int32_t configuration, bool run)
{
    return forward(entries_.tvbSetCcTimerConfig, handle, configuration, run);
}

tvErrorValue Mantlet::tvbGetCcTimerConfig(tvHandle handle, uint32_t* configuration)
{
    return forward(entries_.tvbGetCcTimerConfig, handle, configuration);
}

// The offset comes back through value and the return carries only the error, so value means
// nothing until the result has been checked.
tvErrorValue Mantlet::tvbCalculateMacrotickOffset(tvHandle handle, uint32_t cyclePosition, uint32_t slotId,
                                                  uint32_t* value)
{
    return forward(entries_.tvbCalculateMacrotickOffset, handle, cyclePosition, slotId, value);
}

tvErrorValue Mantlet::tvbFRSetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t configuration, bool run)
{
    return forward(entries_.tvbFRSetCcTimerConfig, handle, cc, configuration, run);
}

tvErrorValue Mantlet::tvbFRGetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t* configuration)
{
    return forward(entries_.tvbFRGetCcTimerConfig, handle, cc, configuration);
}

tvErrorValue Mantlet::tvbFRCalculateMacrotickOffset(tvHandle handle, uint32_t cc, uint32_t cyclePosition,
                                                    uint32_t slotId, uint32_t* value)
{
    return forward(entries_.tvbFRCalculateMacrotickOffset, handle, cc, cyclePosition, slotId, value);
}

// Takes the arguments of tvbFRSetSoftwareAcceptanceFilter in the same order and adds a closing
// flag.
tvErrorValue Mantlet::tvbFRSetHardwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel,
                                                       uint32_t* frameIds, uint32_t count, bool flag)
{
    return forward(entries_.tvbFRSetHardwareAcceptanceFilter, handle, cc, channel, frameIds, count, flag);
}

// Yields the address of a tvCardInfo instead of filling one the caller owns, hence the double
// pointer.
tvErrorValue Mantlet::tvbGetInfoTarvic(tvHandle handle, tvCardInfo** record)
{
    return forward(entries_.tvbGetInfoTarvic, handle, record);
}

tvErrorValue Mantlet::tvbSetUserDefinedCardId(tvHandle handle, uint32_t userCardId)
{
    return forward(entries_.tvbSetUserDefinedCardId, handle, userCardId);
}

tvErrorValue Mantlet::tvbGetUserDefinedCardId(tvHandle handle, uint32_t* userCardId)
{
    return forward(entries_.tvbGetUserDefinedCardId, handle, userCardId);
}

tvErrorValue Mantlet::tvbConfigureTarvicTimeStamp(tvHandle handle, tvTimeStampConfiguration configuration)
{
    return forward(entries_.tvbConfigureTarvicTimeStamp, handle, configuration);
}

// As with tvbSetTimer, on and level would convert silently if swapped: a level of 8 becomes true
// and true becomes a level of 1.
tvErrorValue Mantlet::tvbSetReceiveBufferLevelNotification(tvHandle handle, bool on, uint32_t level)
{
    return forward(entries_.tvbSetReceiveBufferLevelNotification, handle, on, level);
}

// set and enableAllFirst are adjacent bools after count, so they have to keep this order here and
// in the library call.
tvErrorValue Mantlet::tvbFRSetHardwareTransmitFilter(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds,
                                                     uint32_t count, bool set, bool enableAllFirst)
{
    return forward(entries_.tvbFRSetHardwareTransmitFilter, handle, cc, channel, frameIds, count, set, enableAllFirst);
}

// Despite the FR prefix there is no cc argument: the mode is given for the handle alone.
tvErrorValue Mantlet::tvbFRSetMsgBufCfgMode(tvHandle handle, int32_t mode)
{
    return forward(entries_.tvbFRSetMsgBufCfgMode, handle, mode);
}

tvErrorValue Mantlet::tvbSetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel, bool on)
{
    return forward(entries_.tvbSetBusTerminationCc, handle, busType, cc, channel, on);
}

tvErrorValue Mantlet::tvbGetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                             uint8_t* state)
{
    return forward(entries_.tvbGetBusTerminationCc, handle, busType, cc, channel, state);
}

tvErrorValue Mantlet::tvbFWGetImageInfo(tvHandle handle, uint32_t slot, tvFWImageInfo* info)
{
    return forward(entries_.tvbFWGetImageInfo, handle, slot, info);
}

tvErrorValue Mantlet::tvbFWSelectImage(tvHandle handle, uint32_t slot)
{
    return forward(entries_.tvbFWSelectImage, handle, slot);
}

tvErrorValue Mantlet::tvbGetCurrentHighResTimeStamp(tvHandle handle, uint64_t* timeStamp, uint64_t* perfCounter)
{
    return forward(entries_.tvbGetCurrentHighResTimeStamp, handle, timeStamp, perfCounter);
}

tvErrorValue Mantlet::tvbCANSetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration cfg)
{
    return forward(entries_.tvbCANSetTxFifoConfiguration, handle, cc, cfg);
}

// Takes no arguments, so forward gets an empty pack and comes down to the null test and a plain
// call. As no handle is named, a caller cannot limit the call to one card.
tvErrorValue Mantlet::tvbEndDriverWaits()
{
    return forward(entries_.tvbEndDriverWaits);
}

tvErrorValue Mantlet::tvbCANTxFifoReset(tvHandle handle, uint32_t cc, bool flag)
{
    return forward(entries_.tvbCANTxFifoReset, handle, cc, flag);
}

// The length is a full uint32_t here, so 300 arrives as 300, where the 8-bit payloadLength of
// tvbFRTransmit would make it 44. The extended flag travels beside canId and is not merged into
// its bits.
tvErrorValue Mantlet::tvbCANTxFifoTransmit(tvHandle handle, uint32_t cc, uint32_t canId, bool extended,
                                           const void* data, uint32_t length)
{
    return forward(entries_.tvbCANTxFifoTransmit, handle, cc, canId, extended, data, length);
}

// Fills the structure that tvbCANSetTxFifoConfiguration takes by value, so a configuration can be
// read, changed and passed back, provided this call returned 0.
tvErrorValue Mantlet::tvbCANGetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration* cfg)
{
    return forward(entries_.tvbCANGetTxFifoConfiguration, handle, cc, cfg);
}
