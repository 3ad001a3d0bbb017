// A card API library for the wrapper's tests (see FakeCardApi.h). Built once per set of exports:
// TV_FAKE_WITHOUT_NEWER_ENUMERATION leaves out tvbGetEnumTarvicsV2 and V3,
// TV_FAKE_WITHOUT_TERMINATION_CC the per-controller termination calls.
#define TV_API __attribute__((visibility("default")))

#if defined(TV_FAKE_WITHOUT_NEWER_ENUMERATION)
#define tvbGetEnumTarvicsV2 left_out_tvbGetEnumTarvicsV2
#define tvbGetEnumTarvicsV3 left_out_tvbGetEnumTarvicsV3
#endif
#if defined(TV_FAKE_WITHOUT_TERMINATION_CC)
#define tvbSetBusTerminationCc left_out_tvbSetBusTerminationCc
#define tvbGetBusTerminationCc left_out_tvbGetBusTerminationCc
#endif

#include "plugins/mantlet/tests/fake_card_api/FakeCardApi.h"

#include "platform/FileVersion.h"

#include <cstring>
#include <type_traits>
#include <utility>

TV_EMBED_FILE_VERSION(TV_VERSION_MAJOR, TV_VERSION_MINOR, TV_VERSION_PATCH, TV_VERSION_TWEAK);

namespace {

fakeapi::Script& script()
{
    static fakeapi::Script s;
    return s;
}

template <class T>
std::string text(const T& value)
{
    if constexpr (std::is_pointer_v<T>)
        return value != nullptr ? "ptr" : "null";
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(value));
    else
        return "rec";
}

template <class... Args>
tvErrorValue call(const char* name, const Args&... args)
{
    std::string line = name;
    ((line += " " + text(args)), ...);
    script().calls.push_back(line);
    const auto found = script().results.find(name);
    return found != script().results.end() ? found->second : 0;
}

template <class T>
T* handOut(const T& value, int32_t kind)
{
    T* copy = new T(value);
    script().outstanding[copy] = kind;
    return copy;
}

// A new chain of the scripted controllers; released with the record that carries it.
tvCcInfo* controllerChain()
{
    tvCcInfo* first = nullptr;
    tvCcInfo** link = &first;
    for (const tvCcInfo& controller : script().controllers) {
        *link = new tvCcInfo(controller);
        (*link)->Next = nullptr;
        link = &(*link)->Next;
    }
    return first;
}

template <class Record>
Record* handOutList(const std::vector<Record>& records, int32_t kind)
{
    Record* first = nullptr;
    Record** link = &first;
    for (const Record& record : records) {
        *link = new Record(record);
        (*link)->CcInfo = controllerChain();
        (*link)->Next = nullptr;
        link = &(*link)->Next;
    }
    if (first != nullptr)
        script().outstanding[first] = kind;
    return first;
}

void releaseChain(tvCcInfo* controller)
{
    while (controller != nullptr)
        delete std::exchange(controller, controller->Next);
}

template <class Record>
void releaseList(Record* record)
{
    while (record != nullptr) {
        releaseChain(record->CcInfo);
        delete std::exchange(record, record->Next);
    }
}

tvErrorValue terminationAnswer(const char* name, uint32_t index, uint32_t bus, uint32_t onOrState)
{
    const tvErrorValue logged = call(name, index, bus, onOrState);
    const auto found = script().terminationResults.find(index);
    return found != script().terminationResults.end() ? found->second : logged;
}

} // namespace

extern "C" TV_API fakeapi::Script* fakeCardApiScript()
{
    return &script();
}

// --- the functions with results of their own -----------------------------------------------

TV_API uint32_t tvGetErrorType(tvErrorValue value)
{
    const tvErrorValue scripted = call("tvGetErrorType", value);
    return script().results.count("tvGetErrorType") != 0 ? scripted : (value >> 26) & 7;
}

TV_API uint32_t tvGetErrorCode(tvErrorValue value)
{
    const tvErrorValue scripted = call("tvGetErrorCode", value);
    return script().results.count("tvGetErrorCode") != 0 ? scripted : value & 0xFFFF;
}

TV_API tvErrorValue tvGetErrorText(tvErrorValue value, char** out)
{
    const tvErrorValue result = call("tvGetErrorText", value, out);
    if (result == 0 && out != nullptr) {
        char* copy = new char[script().errorText.size() + 1];
        std::memcpy(copy, script().errorText.c_str(), script().errorText.size() + 1);
        script().outstanding[copy] = tvMemoryBlockArray;
        *out = copy;
    }
    return result;
}

TV_API tvErrorValue tvFreeMemory(int32_t kind, void* memory)
{
    const tvErrorValue result = call("tvFreeMemory", kind, memory);
    if (memory == nullptr)
        return kind == tvMemoryBlock ? result : 101;
    const auto found = script().outstanding.find(memory);
    if (found == script().outstanding.end() || found->second != kind)
        return 102;
    script().outstanding.erase(found);
    switch (kind) {
    case tvMemoryBlockArray:
        delete[] static_cast<char*>(memory);
        break;
    case tvMemoryCardInfoV2List:
        releaseList(static_cast<tvCardInfoV2*>(memory));
        break;
    case tvMemoryCardInfoV3List:
        releaseList(static_cast<tvCardInfoV3*>(memory));
        break;
    case tvMemoryCardInfoList:
        releaseList(static_cast<tvCardInfo*>(memory));
        break;
    }
    return result;
}

TV_API tvErrorValue tvbGetEnumTarvics(tvCardInfoV2** list)
{
    const tvErrorValue result = call("tvbGetEnumTarvics", list);
    if (result == 0)
        *list = handOutList(script().firstGeneration, tvMemoryCardInfoV2List);
    return result;
}

TV_API tvErrorValue tvbGetEnumTarvicsV2(tvCardInfoV3** list)
{
    const tvErrorValue result = call("tvbGetEnumTarvicsV2", list);
    if (result == 0)
        *list = handOutList(script().secondGeneration, tvMemoryCardInfoV3List);
    return result;
}

TV_API tvErrorValue tvbGetEnumTarvicsV3(tvCardInfo** list, uint32_t includeInUse)
{
    const tvErrorValue result = call("tvbGetEnumTarvicsV3", list, includeInUse);
    if (result == 0)
        *list = handOutList(script().fullRecords, tvMemoryCardInfoList);
    return result;
}

TV_API tvErrorValue tvbGetInfoTarvic(tvHandle hTarvic, tvCardInfo** record)
{
    const tvErrorValue result = call("tvbGetInfoTarvic", hTarvic, record);
    if (result == 0)
        *record = handOutList(std::vector<tvCardInfo>{script().infoRecord}, tvMemoryCardInfoList);
    return result;
}

TV_API tvErrorValue tvbOpen(tvHandle* handle, uint32_t cardId)
{
    const tvErrorValue result = call("tvbOpen", handle, cardId);
    if (result == 0)
        *handle = fakeapi::kHandle;
    return result;
}

TV_API tvErrorValue tvbSetBusTermination(tvHandle, uint32_t number, uint32_t busKind, uint32_t on)
{
    return terminationAnswer("tvbSetBusTermination", number, busKind, on);
}

TV_API tvErrorValue tvbGetBusTermination(tvHandle, uint32_t number, uint32_t busKind, uint8_t* state)
{
    const tvErrorValue result = terminationAnswer("tvbGetBusTermination", number, busKind, state != nullptr);
    if (script().writeTerminationState && state != nullptr)
        *state = static_cast<uint8_t>(number);
    return result;
}

TV_API tvErrorValue tvbGetBusTerminationCc(tvHandle hTarvic, uint32_t ccKind, uint32_t cc, int32_t channel,
                                           uint8_t* state)
{
    const tvErrorValue result = call("tvbGetBusTerminationCc", hTarvic, ccKind, cc, channel, state);
    if (script().writeTerminationState && state != nullptr)
        *state = static_cast<uint8_t>(channel);
    return result;
}

// --- every other function: logged, answered as scripted ---------------------------------------

#define TV_FAKE(name, parameters, ...)                                                                                 \
    TV_API tvErrorValue name parameters                                                                                \
    {                                                                                                                  \
        return call(#name, __VA_ARGS__);                                                                               \
    }

TV_FAKE(tvbOpenInternal, (tvHandle * h, uint32_t id, uint32_t flags), h, id, flags)
TV_FAKE(tvbClose, (tvHandle h), h)
TV_FAKE(tvbCheckVersion, (tvHandle h), h)
TV_FAKE(tvbGetNumberCcs, (tvHandle h, uint8_t* n), h, n)
TV_FAKE(tvbSetUserDefinedCardId, (tvHandle h, uint32_t id), h, id)
TV_FAKE(tvbGetUserDefinedCardId, (tvHandle h, uint32_t* id), h, id)
TV_FAKE(tvbReceive, (tvHandle h, tvPacket** p), h, p)
TV_FAKE(tvbNotificationPacket, (tvHandle h, uint32_t on, uint32_t interval), h, on, interval)
TV_FAKE(tvbSetTimer, (tvHandle h, uint32_t on, uint32_t timeout), h, on, timeout)
TV_FAKE(tvbSetEventHandle, (tvHandle h, tvOsHandle e, int32_t t), h, e, t)
TV_FAKE(tvbSetEventHandleV2, (tvHandle h, uint32_t cc, tvOsHandle e, int32_t t), h, cc, e, t)
TV_FAKE(tvbSetReceiveBufferLevelNotification, (tvHandle h, uint32_t on, uint32_t p), h, on, p)
TV_FAKE(tvbSetContinueOnPacketOverflow, (tvHandle h, uint32_t on), h, on)
TV_FAKE(tvbGetCurrentTimeStamp, (tvHandle h, uint32_t* t, uint64_t* p), h, t, p)
TV_FAKE(tvbGetCurrentHighResTimeStamp, (tvHandle h, uint64_t* t, uint64_t* p), h, t, p)
TV_FAKE(tvbResetTimestamp, (tvHandle h), h)
TV_FAKE(tvbConfigureTarvicTimeStamp, (tvHandle h, tvTimeStampConfiguration c), h, c.Source)
TV_FAKE(tvbTrigger, (tvHandle h, uint32_t flag, tvTriggerCommand c), h, flag, c.Type)
TV_FAKE(tvbSetTrigger, (tvHandle h, tvTriggerConfigurationEx c), h, c.Conditions, c.TimerPeriod)
TV_FAKE(tvbSetBusTerminationCc, (tvHandle h, uint32_t kind, uint32_t cc, int32_t channel, uint32_t on), h, kind, cc,
        channel, on)
TV_FAKE(tvbReconfigureStart, (tvHandle h), h)
TV_FAKE(tvbReconfigureStartV2, (tvHandle h, uint32_t slot), h, slot)
TV_FAKE(tvbReconfigureStop, (tvHandle h), h)
TV_FAKE(tvbReconfigureRead, (tvHandle h, uint32_t a, uint32_t* v), h, a, v)
TV_FAKE(tvbReconfigureReadV2, (tvHandle h, uint32_t a, uint32_t* v, uint32_t slot), h, a, v, slot)
TV_FAKE(tvbReconfigureReadV3, (tvHandle h, uint32_t a, uint8_t* b, uint32_t slot), h, a, b, slot)
TV_FAKE(tvbReconfigureWrite, (tvHandle h, uint32_t a, uint32_t v), h, a, v)
TV_FAKE(tvbReconfigureWriteV2, (tvHandle h, uint32_t a, const uint8_t* b, uint32_t slot), h, a, b, slot)
TV_FAKE(tvbFWGetImageInfo, (tvHandle h, uint32_t image, tvFWImageInfo* info), h, image, info)
TV_FAKE(tvbFWSelectImage, (tvHandle h, uint32_t image), h, image)
TV_FAKE(tvbFRMonitoringStart,
        (tvHandle h, uint32_t cc, tvMonitoringModes m, uint32_t f1, uint32_t f2, uint32_t cold, uint32_t wake), h, cc,
        m, f1, f2, cold, wake)
TV_FAKE(tvbFRMonitoringStop, (tvHandle h, uint32_t cc), h, cc)
TV_FAKE(tvbFRGetCcState, (tvHandle h, uint32_t cc, int32_t* s), h, cc, s)
TV_FAKE(tvbFRSetCcConfiguration, (tvHandle h, uint32_t cc, tvFRCcConfiguration c), h, cc, c.BaudRate)
TV_FAKE(tvbFRGetCcConfiguration, (tvHandle h, uint32_t cc, tvFRCcConfiguration* c), h, cc, c)
TV_FAKE(tvbFRSetCcConfigurationChi, (tvHandle h, uint32_t cc, const char* t), h, cc, t)
TV_FAKE(tvbFRSetCcConfigurationCANdb, (tvHandle h, uint32_t cc, const char* t), h, cc, t)
TV_FAKE(tvbFRSetCcRegister, (tvHandle h, uint32_t cc, uint32_t o, uint32_t v), h, cc, o, v)
TV_FAKE(tvbFRGetCcRegister, (tvHandle h, uint32_t cc, uint32_t o, uint32_t* v), h, cc, o, v)
TV_FAKE(tvbFRConfigureMessageBuffer, (tvHandle h, uint32_t cc, uint32_t* id, tvMsgBufCfg c), h, cc, id, c.Type)
TV_FAKE(tvbFRReconfigureMessageBuffer, (tvHandle h, uint32_t cc, uint32_t id, tvMsgBufCfg c), h, cc, id, c.Type)
TV_FAKE(tvbFRGetMessageBuffer, (tvHandle h, uint32_t cc, uint32_t id, tvMsgBufCfg* c), h, cc, id, c)
TV_FAKE(tvbFRResetMessageBuffers, (tvHandle h, uint32_t cc), h, cc)
TV_FAKE(tvbFRSetMsgBufCfgMode, (tvHandle h, int32_t m), h, m)
TV_FAKE(tvbFRTransmit, (tvHandle h, uint32_t cc, uint32_t id, const uint16_t* p, uint32_t n), h, cc, id, p, n)
TV_FAKE(tvbFRTransmitSymbol, (tvHandle h, uint32_t cc, int32_t ch), h, cc, ch)
TV_FAKE(tvbFRSetSoftwareAcceptanceFilter, (tvHandle h, uint32_t cc, uint32_t ch, uint32_t* d, uint32_t n), h, cc, ch, d,
        n)
TV_FAKE(tvbFRSetHardwareAcceptanceFilter, (tvHandle h, uint32_t cc, uint32_t ch, uint32_t* d, uint32_t n, uint32_t f),
        h, cc, ch, d, n, f)
TV_FAKE(tvbFRSetHardwareTransmitFilter,
        (tvHandle h, uint32_t cc, uint32_t ch, uint32_t* d, uint32_t n, uint32_t set, uint32_t all), h, cc, ch, d, n,
        set, all)
TV_FAKE(tvbFRSetTransceiverState, (tvHandle h, uint32_t cc, uint32_t a, uint32_t b), h, cc, a, b)
TV_FAKE(tvbFRGetTransceiverState, (tvHandle h, uint32_t cc, uint32_t* a, uint32_t* b), h, cc, a, b)
TV_FAKE(tvbFRSetCcTimerConfig, (tvHandle h, uint32_t cc, uint32_t v, uint32_t run), h, cc, v, run)
TV_FAKE(tvbFRGetCcTimerConfig, (tvHandle h, uint32_t cc, uint32_t* v), h, cc, v)
TV_FAKE(tvbFRCalculateMacrotickOffset, (tvHandle h, uint32_t cc, uint32_t pos, uint32_t slot, uint32_t* v), h, cc, pos,
        slot, v)
TV_FAKE(tvbSetCcIndex, (tvHandle h, uint32_t cc), h, cc)
TV_FAKE(tvbGetCcIndex, (tvHandle h, uint32_t* cc), h, cc)
TV_FAKE(tvbMonitoringStart, (tvHandle h, tvMonitoringModes m, uint32_t f1, uint32_t f2, uint32_t cold, uint32_t wake),
        h, m, f1, f2, cold, wake)
TV_FAKE(tvbMonitoringStop, (tvHandle h), h)
TV_FAKE(tvbGetCcState, (tvHandle h, int32_t* s), h, s)
TV_FAKE(tvbSetCcRegister, (tvHandle h, uint32_t o, uint32_t v), h, o, v)
TV_FAKE(tvbGetCcRegister, (tvHandle h, uint32_t o, uint32_t* v), h, o, v)
TV_FAKE(tvbConfigureMessageBuffer, (tvHandle h, uint32_t* id, tvMsgBufCfg c), h, id, c.Type)
TV_FAKE(tvbReconfigureMessageBuffer, (tvHandle h, uint32_t id, tvMsgBufCfg c), h, id, c.Type)
TV_FAKE(tvbGetCcMessageBuffer, (tvHandle h, uint32_t id, tvMsgBufCfg* c), h, id, c)
TV_FAKE(tvbResetCcMessageBuffer, (tvHandle h), h)
TV_FAKE(tvbReinitializeCcMessageBuffer, (tvHandle h, uint32_t bus, uint32_t cc), h, bus, cc)
TV_FAKE(tvbTransmit, (tvHandle h, uint32_t id, const uint16_t* p, uint32_t n), h, id, p, n)
TV_FAKE(tvbTransmitSymbol, (tvHandle h, int32_t ch), h, ch)
TV_FAKE(tvbFilter, (tvHandle h, int32_t ch, uint32_t* ids, int32_t n), h, ch, ids, n)
TV_FAKE(tvbSetTransceiverState, (tvHandle h, int32_t a, int32_t b), h, a, b)
TV_FAKE(tvbGetTransceiverState, (tvHandle h, uint32_t* a, uint32_t* b), h, a, b)
TV_FAKE(tvbSetCcTimerConfig, (tvHandle h, int32_t v, uint32_t run), h, v, run)
TV_FAKE(tvbGetCcTimerConfig, (tvHandle h, uint32_t* v), h, v)
TV_FAKE(tvbCalculateMacrotickOffset, (tvHandle h, uint32_t pos, uint32_t slot, uint32_t* v), h, pos, slot, v)
TV_FAKE(tvbChiCcConfiguration, (tvHandle h, const char* t), h, t)
TV_FAKE(tvbCanDbCcConfiguration, (tvHandle h, const char* t), h, t)
TV_FAKE(tvbConfigureMessageBufferSelfSynchronization, (tvHandle h, uint32_t* id, tvMsgBufCfg c), h, id, c.Type)
TV_FAKE(tvbReconfigureMessageBufferSelfSynchronization, (tvHandle h, uint32_t id, tvMsgBufCfg c), h, id, c.Type)
TV_FAKE(tvbGetCcMessageBufferSelfSynchronization, (tvHandle h, uint32_t id, tvMsgBufCfg* c), h, id, c)
TV_FAKE(tvbResetCcMessageBufferSelfSynchronization, (tvHandle h), h)
TV_FAKE(tvbReinitializeCcMessageBufferSelfSynchronization, (tvHandle h), h)
TV_FAKE(tvbTransmitSelfSynchronization, (tvHandle h, uint32_t id, const uint16_t* p, uint32_t n), h, id, p, n)
TV_FAKE(tvbCANSetCcConfiguration, (tvHandle h, uint32_t cc, tvCANCcConfiguration c), h, cc, c.BaudRatePrescaler)
TV_FAKE(tvbCANMonitoringStart, (tvHandle h, uint32_t cc, uint32_t reset, int32_t mode), h, cc, reset, mode)
TV_FAKE(tvbCANMonitoringStop, (tvHandle h, uint32_t cc), h, cc)
TV_FAKE(tvbCANGetCcState, (tvHandle h, uint32_t cc, int32_t* s), h, cc, s)
TV_FAKE(tvbCANTransmit, (tvHandle h, uint32_t cc, uint32_t n, const uint8_t* d, uint32_t newData, uint32_t flag), h, cc,
        n, d, newData, flag)
TV_FAKE(tvbCANSetMessageBuffer, (tvHandle h, uint32_t cc, uint32_t n, tvCANMsgBufCfg c, uint32_t flag), h, cc, n,
        c.Type, flag)
TV_FAKE(tvbCANGetMessageBuffer, (tvHandle h, uint32_t cc, uint32_t n, tvCANMsgBufCfg* c), h, cc, n, c)
TV_FAKE(tvbCANSetTxFifoConfiguration, (tvHandle h, uint32_t cc, tvCANTxFifoConfiguration c), h, cc, c.BufferNumber)
TV_FAKE(tvbCANGetTxFifoConfiguration, (tvHandle h, uint32_t cc, tvCANTxFifoConfiguration* c), h, cc, c)
TV_FAKE(tvbCANTxFifoTransmit, (tvHandle h, uint32_t cc, uint32_t id, uint32_t ext, const void* d, uint32_t dlc), h, cc,
        id, ext, d, dlc)
TV_FAKE(tvbCANTxFifoReset, (tvHandle h, uint32_t cc, uint32_t flag), h, cc, flag)
