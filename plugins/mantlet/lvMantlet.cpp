// The flat functions: each works on the process's one wrapper and goes through its operations.
#define LV_API __attribute__((visibility("default")))
#include "plugins/mantlet/lvMantlet.h"

#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/PendingPackets.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using mantlet::kFlatInvalidLength;
using mantlet::kFlatNullCardArray;
using mantlet::kFlatNullRecord;

// Upper limit for the controllers copied into one flat card record; lv_CardInfo::Controllers needs
// at least this many elements, since flatten uses it as its only bound.
constexpr int kControllersPerCard = 16;

Mantlet& api()
{
    return Mantlet::instance();
}

// A record the caller points to, copied: the caller's memory may have any alignment.
template <class Record>
Record copyOf(const Record* record)
{
    // Dereferencing a misaligned pointer is undefined behaviour, so the bytes are copied into an
    // aligned local instead. The pointer must not be null, which is why callers test it first, and
    // Record has to be trivially copyable for memcpy to be valid.
    Record copy;
    std::memcpy(&copy, record, sizeof copy);
    return copy;
}

// The card record by field, into a record of zeros written to `out` (any alignment).
void flatten(const tvCardInfo& record, void* out)
{
    // Built in an aligned local and copied out whole at the end, so `out` is never accessed as a
    // record. The zeros also fill the controller slots that the list does not reach.
    lv_CardInfo card{};
    card.CardId = record.CardId;
    card.UserCardId = record.UserCardId;
    std::memcpy(card.LibraryVersion, record.LibraryVersion, sizeof card.LibraryVersion);
    std::memcpy(card.DriverVersion, record.DriverVersion, sizeof card.DriverVersion);
    card.SerialNumber = record.SerialNumber;
    card.CardType = record.CardType;
    std::memcpy(card.FirmwareVersion, record.FirmwareVersion, sizeof card.FirmwareVersion);
    std::memcpy(card.HardwareVersion, record.HardwareVersion, sizeof card.HardwareVersion);
    // Whole words of the hardware block: the counts and the bytes beside them.
    std::memcpy(&card.NumFlexRay, &record.NumFlexRay, 4);
    // Each of these copies moves four bytes starting at the named member, so the neighbouring
    // bytes come along. This depends on both structs arranging those bytes alike; moving a member
    // in one of them would silently mix up the counts.
    std::memcpy(&card.SelfSync, &record.SelfSync, 4);
    std::memcpy(&card.NumFlexRayUsable, &record.NumFlexRayOffered, 4);
    std::memcpy(&card.SelfSyncUsable, &record.SelfSyncOffered, 4);
    int k = 0;
    // Follows the linked list into a fixed array and stops at whichever ends first. A card with 3
    // controllers fills slots 0 to 2 and leaves the rest zero; of 18 controllers the first 16 are
    // kept and the last two dropped.
    for (const tvCcInfo* cc = record.CcInfo; cc != nullptr && k < kControllersPerCard; cc = cc->Next, ++k) {
        lv_CcInfo& flat = card.Controllers[k];
        flat.BusType = cc->BusType;
        flat.Index = cc->Index;
        flat.Kind = cc->Kind;
        std::memcpy(flat.CcVersion, cc->CcVersion, sizeof flat.CcVersion);
        std::memcpy(flat.ProtocolVersion, cc->ProtocolVersion, sizeof flat.ProtocolVersion);
        // Only bit 0 is handed on: flags of 3 give 1, flags of 2 give 0.
        flat.Flag = uint8_t(cc->Flags & 1u);
    }
    // The same bit 0 that TarvicInfo::fromApiInfoV3 takes as opened; the other flag bits do not
    // reach the flat record.
    card.Opened = uint8_t(record.Flags & 1u);
    // Replaces the whole target record, so nothing the caller had in it survives.
    std::memcpy(out, &card, sizeof card);
}

void copyVersion(const VersionParts& version, void* buffer, int32_t size)
{
    // The size must match exactly. A smaller, larger or negative size writes nothing, and as the
    // version functions return void the caller gets no sign of it; presetting the buffer makes the
    // case visible.
    if (size == int32_t(sizeof version))
        std::memcpy(buffer, &version, sizeof version);
}

} // namespace

extern "C" {

// --- The library ---------------------------------------------------------------------------------

int32_t lv_isValid(void)
{
    // The C interface carries truth values as integers, here exactly 1 or 0.
    return api().isLoaded() ? 1 : 0;
}

void lv_getDllVersion(void* buffer, int32_t size)
{
    copyVersion(api().getDllVersion(), buffer, size);
}

void lv_getSysVersion(void* buffer, int32_t size)
{
    copyVersion(api().getSysVersion(), buffer, size);
}

uint32_t lv_tvGetErrorType(tvErrorValue error)
{
    return api().tvGetErrorType(error);
}

uint32_t lv_tvGetErrorCode(tvErrorValue error)
{
    return api().tvGetErrorCode(error);
}

tvErrorValue lv_tvGetErrorText(tvErrorValue error, char* buffer, int32_t length)
{
    // The terminating zero goes to buffer[length - 1]: without room for it nothing is written.
    if (buffer == nullptr)
        return kFlatNullRecord;
    // The length is signed, so this also turns away negative values before they are converted to
    // size_t, where -1 would become a huge size.
    if (length < 1)
        return kFlatInvalidLength;
    Mantlet& m = api();
    char* text = nullptr;
    // The wrapper supplies the text through a pointer of its own; it has to be copied out before
    // the block is released below.
    const tvErrorValue asked = m.tvGetErrorText(error, &text);
    if (asked == 0) {
        // One byte is kept back for the terminating zero. With length 8 an eight-character text is
        // cut to its first 7 characters plus the zero.
        const size_t room = size_t(length) - 1;
        // strnlen stops at the room available, so a long text is not scanned to its end. A null
        // text counts as empty, which leaves the buffer all zeros.
        const size_t copied = text != nullptr ? ::strnlen(text, room) : 0;
        std::memcpy(buffer, text, copied);
        // Zeroes everything behind the text and not just one byte: with length 10 and a text of 2
        // characters, bytes 2 to 9 become 0.
        std::memset(buffer + copied, 0, size_t(length) - copied);
    }
    if (text != nullptr)
        return m.tvFreeMemory(tvMemoryBlockArray, text);
    return asked;
}

// --- Cards ---------------------------------------------------------------------------------------

tvErrorValue lv_tvbGetEnumTarvics(lv_CardInfo* cards)
{
    // The array has to hold LV_CARD_LIST_COUNT records however many cards are present, because all
    // of them are cleared next and no size is passed in.
    if (cards == nullptr)
        return kFlatNullCardArray;
    // Clearing before the enumeration means that a failed call leaves zeros instead of old cards,
    // and that the slots behind the last card found are zero as well.
    std::memset(static_cast<void*>(cards), 0, sizeof(lv_CardInfo) * LV_CARD_LIST_COUNT);
    Mantlet& m = api();
    tvCardInfo* list = nullptr;
    if (const tvErrorValue enumerated = m.tvbGetEnumTarvicsV3(&list, true); enumerated != 0)
        return enumerated;
    int k = 0;
    // Cards beyond the size of the array are dropped, but the whole list is still released from
    // its head. Since flatten copies by value, the caller's records do not depend on that list
    // afterwards.
    for (const tvCardInfo* card = list; card != nullptr && k < LV_CARD_LIST_COUNT; card = card->Next, ++k)
        flatten(*card, &cards[k]);
    // No card at all: the release of the empty list answers.
    return m.tvFreeMemory(tvMemoryCardInfoList, list);
}

tvErrorValue lv_tvbGetInfoTarvic(tvHandle handle, lv_CardInfo* card)
{
    if (card == nullptr)
        return kFlatNullRecord;
    // Done before the query, so the caller finds zeros after an error, and also when the call
    // succeeds without delivering a record.
    std::memset(static_cast<void*>(card), 0, sizeof *card);
    Mantlet& m = api();
    tvCardInfo* record = nullptr;
    // An error comes back as it is, and no release is attempted.
    if (const tvErrorValue read = m.tvbGetInfoTarvic(handle, &record); read != 0)
        return read;
    if (record != nullptr)
        flatten(*record, card);
    // The release must follow flatten, which still reads the record and its controller list. Its
    // result is also the result of the whole function, so a non-zero value here can come with a
    // filled card.
    return m.tvFreeMemory(tvMemoryCardInfoList, record);
}

tvErrorValue lv_tvbOpen(tvHandle* handle, uint32_t cardId)
{
    Mantlet& m = api();
    TarvicInfo info;
    // The card is looked up by its id before it is opened. When the lookup fails its error is
    // returned, tvbOpen is not called and *handle is not written. The information itself is not
    // used further.
    if (const tvErrorValue found = m.getInfoByCardId(info, cardId); found != 0)
        return found;
    return m.tvbOpen(handle, cardId);
}

tvErrorValue lv_tvbClose(tvHandle handle)
{
    Mantlet& m = api();
    // The flush is given the wrapper and the handle, so it runs while the handle is still open. In
    // the other order it would work with a handle already closed.
    mantlet::PendingPackets::instance().flush(m, handle);
    return m.tvbClose(handle);
}

tvErrorValue lv_tvbGetNumberCcs(tvHandle handle, uint32_t* count)
{
    // Tested here because the result is copied into *count by this function itself; the wrapper
    // only ever sees the local array.
    if (count == nullptr)
        return kFlatNullRecord;
    // The card writes a record of 8 one-byte counts (a PCI-family card its first 5), more than the
    // caller's word holds: the word gets the record's first four bytes, as it would had it been
    // handed to the card API itself.
    std::array<uint8_t, 8> counts{};
    // Counts starting with the bytes 2, 1, 0, 0 reach the caller in that memory order, which a
    // little-endian machine reads as the word 0x00000102. The caller therefore has to take the
    // word apart byte by byte and not use it as one number. After an error *count keeps its old
    // value.
    const tvErrorValue read = api().tvbGetNumberCcs(handle, counts.data());
    if (read == 0)
        std::memcpy(count, counts.data(), sizeof *count);
    return read;
}

tvErrorValue lv_tvbCheckVersion(tvHandle handle)
{
    return api().tvbCheckVersion(handle);
}

tvErrorValue lv_tvbSetUserDefinedCardId(tvHandle handle, uint32_t id)
{
    return api().tvbSetUserDefinedCardId(handle, id);
}

tvErrorValue lv_tvbGetUserDefinedCardId(tvHandle handle, uint32_t* id)
{
    // Output pointers like this one are handed on unchanged, without a null test or a copy in this
    // layer; the tests here cover the records and words that this layer reads or writes itself.
    return api().tvbGetUserDefinedCardId(handle, id);
}

tvErrorValue lv_tvbFWSelectImage(tvHandle handle, int32_t slot)
{
    // The cast changes the type and not the bits: slot 2 stays 2, while -1 would reach the wrapper
    // as 4294967295.
    return api().tvbFWSelectImage(handle, uint32_t(slot));
}

tvErrorValue lv_tvbFWGetImageInfo(tvHandle handle, int32_t slot, tvFWImageInfo* info)
{
    return api().tvbFWGetImageInfo(handle, uint32_t(slot), info);
}

// --- Reception -----------------------------------------------------------------------------------

tvErrorValue lv_tvbReceive(tvHandle handle, lv_Packet* packets, uint32_t size, uint32_t* count)
{
    // Reception goes through the shared PendingPackets object instead of straight to the wrapper.
    // lv_tvbClose and lv_tvbFRMonitoringStart flush that same object for their handle, so a change
    // to how packets are received has to keep those two in step.
    return mantlet::PendingPackets::instance().receive(api(), handle, packets, size, count);
}

tvErrorValue lv_tvbSetContinueOnPacketOverflow(tvHandle handle, uint8_t on)
{
    // Switches arrive as bytes and become bool by comparison with 0, so any non-zero value, 2 or
    // 255 as well as 1, means on. The other flag bytes in these functions are treated the same
    // way.
    return api().tvbSetContinueOnPacketOverflow(handle, on != 0);
}

tvErrorValue lv_tvbSetReceiveBufferLevelNotification(tvHandle handle, uint8_t on, uint32_t level)
{
    return api().tvbSetReceiveBufferLevelNotification(handle, on != 0, level);
}

tvErrorValue lv_tvbSetEventHandleV2(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type)
{
    return api().tvbSetEventHandleV2(handle, cc, event, type);
}

tvErrorValue lv_tvbSetTimer(tvHandle handle, uint8_t on, uint32_t period)
{
    return api().tvbSetTimer(handle, on != 0, period);
}

tvErrorValue lv_tvbNotificationPacket(tvHandle handle, uint8_t on, uint32_t period)
{
    return api().tvbNotificationPacket(handle, on != 0, period);
}

tvErrorValue lv_tvbWaitForEvent(void)
{
    return 0;
}

tvErrorValue lv_tvbFRWaitForEvent(void)
{
    return 0;
}

tvErrorValue lv_tvbFRSetEventHandleSemaphore(void)
{
    return 0;
}

// --- Time stamps and triggers --------------------------------------------------------------------

tvErrorValue lv_tvbGetCurrentTimeStamp(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter)
{
    return api().tvbGetCurrentTimeStamp(handle, timeStamp, perfCounter);
}

tvErrorValue lv_tvbGetCurrentHighResTimeStamp(tvHandle handle, uint64_t* timeStamp, uint64_t* perfCounter)
{
    return api().tvbGetCurrentHighResTimeStamp(handle, timeStamp, perfCounter);
}

tvErrorValue lv_tvbResetTimestamp(tvHandle handle)
{
    return api().tvbResetTimestamp(handle);
}

tvErrorValue lv_tvbConfigureTarvicTimeStamp(tvHandle handle, const tvTimeStampConfiguration* cfg)
{
    // The null test has to come first because copyOf reads through the pointer. With a null
    // configuration the wrapper is not called at all. The other functions that take a
    // configuration record follow this pattern.
    return cfg == nullptr ? kFlatNullRecord : api().tvbConfigureTarvicTimeStamp(handle, copyOf(cfg));
}

tvErrorValue lv_tvbSetTrigger(tvHandle handle, const tvTriggerConfigurationEx* cfg)
{
    return cfg == nullptr ? kFlatNullRecord : api().tvbSetTrigger(handle, copyOf(cfg));
}

tvErrorValue lv_tvbSetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, uint8_t on)
{
    return api().tvbSetBusTermination(handle, index, bus, on != 0);
}

tvErrorValue lv_tvbGetBusTermination(tvHandle handle, uint32_t index, uint32_t bus, uint8_t* state)
{
    return api().tvbGetBusTermination(handle, index, bus, state);
}

tvErrorValue lv_tvbSetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel, uint8_t on)
{
    return api().tvbSetBusTerminationCc(handle, busType, cc, channel, on != 0);
}

tvErrorValue lv_tvbGetBusTerminationCc(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel,
                                       uint8_t* state)
{
    return api().tvbGetBusTerminationCc(handle, busType, cc, channel, state);
}

// --- FlexRay -------------------------------------------------------------------------------------

tvErrorValue lv_tvbFRMonitoringStart(tvHandle handle, uint32_t cc, tvMonitoringModes mode, uint8_t flag1,
                                     uint8_t flag2, uint8_t coldStart, uint8_t wakeup)
{
    // Packets from before the new start are not handed out after it.
    Mantlet& m = api();
    // Comes before the start, since a flush afterwards could also discard packets of the new run.
    mantlet::PendingPackets::instance().flush(m, handle);
    return m.tvbFRMonitoringStart(handle, cc, mode, flag1 != 0, flag2 != 0, coldStart != 0, wakeup != 0);
}

tvErrorValue lv_tvbFRMonitoringStop(tvHandle handle, uint32_t cc)
{
    return api().tvbFRMonitoringStop(handle, cc);
}

tvErrorValue lv_tvbFRGetCcState(tvHandle handle, uint32_t cc, int32_t* state)
{
    return api().tvbFRGetCcState(handle, cc, state);
}

tvErrorValue lv_tvbFRSetTransceiverState(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB)
{
    return api().tvbFRSetTransceiverState(handle, cc, stateA, stateB);
}

tvErrorValue lv_tvbFRGetTransceiverState(tvHandle handle, uint32_t cc, uint32_t* stateA, uint32_t* stateB)
{
    return api().tvbFRGetTransceiverState(handle, cc, stateA, stateB);
}

tvErrorValue lv_tvbFRSetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value)
{
    return api().tvbFRSetCcRegister(handle, cc, offset, value);
}

tvErrorValue lv_tvbFRGetCcRegister(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value)
{
    return api().tvbFRGetCcRegister(handle, cc, offset, value);
}

tvErrorValue lv_tvbFRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId, const tvMsgBufCfg* cfg)
{
    // The configuration is read from a copy, but bufferId is passed on as the caller's own
    // pointer. The reconfigure function below takes the id by value instead, so it needs the id of
    // an existing buffer.
    return cfg == nullptr ? kFlatNullRecord : api().tvbFRConfigureMessageBuffer(handle, cc, bufferId, copyOf(cfg));
}

tvErrorValue lv_tvbFRReconfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId,
                                              const tvMsgBufCfg* cfg)
{
    return cfg == nullptr ? kFlatNullRecord : api().tvbFRReconfigureMessageBuffer(handle, cc, bufferId, copyOf(cfg));
}

tvErrorValue lv_tvbFRGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    // The record is filled through the caller's pointer directly. Unlike the configurations passed
    // in, it does not go through an aligned copy, so the pointer should be aligned for
    // tvMsgBufCfg.
    return api().tvbFRGetMessageBuffer(handle, cc, bufferId, cfg);
}

tvErrorValue lv_tvbFRResetMessageBuffers(tvHandle handle, uint32_t cc)
{
    return api().tvbFRResetMessageBuffers(handle, cc);
}

tvErrorValue lv_tvbReinitializeCcMessageBuffer(tvHandle handle, uint32_t busType, uint32_t cc)
{
    return api().tvbReinitializeCcMessageBuffer(handle, busType, cc);
}

tvErrorValue lv_tvbFRSetCcConfigurationCANdb(tvHandle handle, uint32_t cc, const char* text)
{
    return api().tvbFRSetCcConfigurationCANdb(handle, cc, text);
}

tvErrorValue lv_tvbFRSetCcConfigurationChi(tvHandle handle, uint32_t cc, const char* text)
{
    return api().tvbFRSetCcConfigurationChi(handle, cc, text);
}

tvErrorValue lv_tvbFRSetCcConfiguration(tvHandle handle, uint32_t cc, const tvFRCcConfiguration* cfg)
{
    return cfg == nullptr ? kFlatNullRecord : api().tvbFRSetCcConfiguration(handle, cc, copyOf(cfg));
}

tvErrorValue lv_tvbFRGetCcConfiguration(tvHandle handle, uint32_t cc, tvFRCcConfiguration* cfg)
{
    return api().tvbFRGetCcConfiguration(handle, cc, cfg);
}

tvErrorValue lv_tvbFRSetSoftwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds,
                                                 uint32_t count)
{
    // The pointer and the count travel together and nothing here compares them; the caller has to
    // make sure that the array really holds what the count says.
    return api().tvbFRSetSoftwareAcceptanceFilter(handle, cc, channel, frameIds, count);
}

tvErrorValue lv_tvbFRSetHardwareAcceptanceFilter(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds,
                                                 uint32_t count, uint8_t flag)
{
    return api().tvbFRSetHardwareAcceptanceFilter(handle, cc, channel, frameIds, count, flag != 0);
}

tvErrorValue lv_tvbFRSetHardwareTransmitFilter(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds,
                                               uint32_t count, uint8_t set, uint8_t enableAllFirst)
{
    // Two separate switches follow the count. Both are bytes of the same type, so swapping them
    // would still compile and go unnoticed.
    return api().tvbFRSetHardwareTransmitFilter(handle, cc, channel, frameIds, count, set != 0, enableAllFirst != 0);
}

tvErrorValue lv_tvbFRSetMsgBufCfgMode(tvHandle handle, int32_t mode)
{
    return api().tvbFRSetMsgBufCfgMode(handle, mode);
}

tvErrorValue lv_tvbFRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                              uint8_t payloadLength)
{
    // The payload is passed as a pointer to 16-bit words and is not copied here, so it has to stay
    // valid for the call. The length is a single byte and can say at most 255.
    return api().tvbFRTransmit(handle, cc, bufferId, payload, payloadLength);
}

tvErrorValue lv_tvbFRTransmitSymbol(tvHandle handle, uint32_t cc, int32_t channel)
{
    return api().tvbFRTransmitSymbol(handle, cc, channel);
}

tvErrorValue lv_tvbFRSetCcTimerConfig(tvHandle handle, uint32_t cc, const uint32_t* configuration, uint8_t run)
{
    // The word is handed to the wrapper by value, so a null pointer must be caught before it is
    // read. It is read directly and not through copyOf, which means the pointer has to be aligned
    // for uint32_t.
    return configuration == nullptr ? kFlatNullRecord
                                    : api().tvbFRSetCcTimerConfig(handle, cc, *configuration, run != 0);
}

tvErrorValue lv_tvbFRGetCcTimerConfig(tvHandle handle, uint32_t cc, uint32_t* configuration)
{
    return api().tvbFRGetCcTimerConfig(handle, cc, configuration);
}

tvErrorValue lv_tvbFRCalculateMacrotickOffset(tvHandle handle, uint32_t cc, uint32_t cyclePosition, uint32_t slotId,
                                              uint32_t* value)
{
    return api().tvbFRCalculateMacrotickOffset(handle, cc, cyclePosition, slotId, value);
}

// --- FlexRay self-synchronisation controller ----------------------------------------------------

tvErrorValue lv_tvbConfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t* bufferId,
                                                             const tvMsgBufCfg* cfg)
{
    // These functions take no controller index, unlike their FlexRay counterparts above; the
    // handle alone selects the target. Null test and copy work as they do there.
    return cfg == nullptr ? kFlatNullRecord
                          : api().tvbConfigureMessageBufferSelfSynchronization(handle, bufferId, copyOf(cfg));
}

tvErrorValue lv_tvbGetCcMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    return api().tvbGetCcMessageBufferSelfSynchronization(handle, bufferId, cfg);
}

tvErrorValue lv_tvbReconfigureMessageBufferSelfSynchronization(tvHandle handle, uint32_t bufferId,
                                                               const tvMsgBufCfg* cfg)
{
    return cfg == nullptr ? kFlatNullRecord
                          : api().tvbReconfigureMessageBufferSelfSynchronization(handle, bufferId, copyOf(cfg));
}

tvErrorValue lv_tvbReinitializeCcMessageBufferSelfSynchronization(tvHandle handle)
{
    return api().tvbReinitializeCcMessageBufferSelfSynchronization(handle);
}

tvErrorValue lv_tvbResetCcMessageBufferSelfSynchronization(tvHandle handle)
{
    return api().tvbResetCcMessageBufferSelfSynchronization(handle);
}

tvErrorValue lv_tvbTransmitSelfSynchronization(tvHandle handle, uint32_t bufferId, const uint16_t* payload,
                                               uint8_t payloadLength)
{
    return api().tvbTransmitSelfSynchronization(handle, bufferId, payload, payloadLength);
}

// --- CAN -----------------------------------------------------------------------------------------

tvErrorValue lv_tvbCANSetCcConfiguration(tvHandle handle, uint32_t cc, const tvCANCcConfiguration* cfg)
{
    return cfg == nullptr ? kFlatNullRecord : api().tvbCANSetCcConfiguration(handle, cc, copyOf(cfg));
}

tvErrorValue lv_tvbCANSetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, const tvCANMsgBufCfg* cfg,
                                       uint8_t flag)
{
    // The flag stays outside the record and is converted on its own; the record is copied before
    // the wrapper sees it, so the caller's bytes are not changed by this call.
    return cfg == nullptr ? kFlatNullRecord
                          : api().tvbCANSetMessageBuffer(handle, cc, bufferId, copyOf(cfg), flag != 0);
}

tvErrorValue lv_tvbCANGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg* cfg)
{
    return api().tvbCANGetMessageBuffer(handle, cc, bufferId, cfg);
}

tvErrorValue lv_tvbCANTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint8_t* data, uint8_t newData,
                               uint8_t flag)
{
    // No length is passed with the data, in contrast to lv_tvbCANTxFifoTransmit, so this call
    // cannot tell the wrapper how many bytes the caller's array has.
    return api().tvbCANTransmit(handle, cc, bufferId, data, newData != 0, flag != 0);
}

tvErrorValue lv_tvbCANSetTxFifoConfiguration(tvHandle handle, uint32_t cc, const tvCANTxFifoConfiguration* cfg)
{
    // Takes the same route as the other configurations: null is answered here, anything else is
    // copied first. The matching get function writes straight into the caller's record.
    return cfg == nullptr ? kFlatNullRecord : api().tvbCANSetTxFifoConfiguration(handle, cc, copyOf(cfg));
}

tvErrorValue lv_tvbCANGetTxFifoConfiguration(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration* cfg)
{
    return api().tvbCANGetTxFifoConfiguration(handle, cc, cfg);
}

tvErrorValue lv_tvbCANTxFifoReset(tvHandle handle, uint32_t cc, uint8_t flag)
{
    return api().tvbCANTxFifoReset(handle, cc, flag != 0);
}

tvErrorValue lv_tvbCANTxFifoTransmit(tvHandle handle, uint32_t cc, uint32_t canId, uint8_t extended, const void* data,
                                     uint32_t length)
{
    // Identifier, frame format and data are given with each call here, while lv_tvbCANTransmit
    // names a message buffer by its id.
    return api().tvbCANTxFifoTransmit(handle, cc, canId, extended != 0, data, length);
}

tvErrorValue lv_tvbCANMonitoringStart(tvHandle handle, uint32_t cc, uint8_t resetTimestamp, int32_t mode)
{
    // Only the reset switch is turned into a bool; the mode is passed on as the signed number it
    // came as, without a range check at this level.
    return api().tvbCANMonitoringStart(handle, cc, resetTimestamp != 0, mode);
}

tvErrorValue lv_tvbCANMonitoringStop(tvHandle handle, uint32_t cc)
{
    return api().tvbCANMonitoringStop(handle, cc);
}

tvErrorValue lv_tvbCANGetCcState(tvHandle handle, uint32_t cc, int32_t* state)
{
    return api().tvbCANGetCcState(handle, cc, state);
}

} // extern "C"
