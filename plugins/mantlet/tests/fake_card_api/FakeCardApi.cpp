// A card API library for the wrapper's tests (see FakeCardApi.h). Built once per set of exports:
// TV_FAKE_WITHOUT_NEWER_ENUMERATION leaves out tvbGetEnumTarvicsV2 and V3 and the check of the card
// families (an older library),
// TV_FAKE_WITHOUT_TERMINATION_CC the per-controller termination calls.
#define TV_API __attribute__((visibility("default")))

#if defined(TV_FAKE_WITHOUT_NEWER_ENUMERATION)
// The renaming has to stand before the include of FakeCardApi.h, so that declaration and
// definition change together. The library then has no symbol of the original name, and a lookup of
// it fails as it would in an older library. Names passed to call() as strings are not affected.
#define tvbGetEnumTarvicsV2 left_out_tvbGetEnumTarvicsV2
#define tvbGetEnumTarvicsV3 left_out_tvbGetEnumTarvicsV3
#define tvbCheckCardFamilies left_out_tvbCheckCardFamilies
#endif
#if defined(TV_FAKE_WITHOUT_TERMINATION_CC)
// For functions made by TV_FAKE only the symbol is renamed: the # operator takes its argument
// unexpanded, so the log would still show the original name.
#define tvbSetBusTerminationCc left_out_tvbSetBusTerminationCc
#define tvbGetBusTerminationCc left_out_tvbGetBusTerminationCc
#endif

#include "plugins/mantlet/tests/fake_card_api/FakeCardApi.h"

#include "platform/FileVersion.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

TV_EMBED_FILE_VERSION(TV_VERSION_MAJOR, TV_VERSION_MINOR, TV_VERSION_PATCH, TV_VERSION_TWEAK);

namespace {

// The one state behind all functions here: the scripted answers, the call log, the flash cells and
// the blocks handed out. It is built on first use and lives as long as the library, so a test has
// to reset whatever an earlier test left in it.
fakeapi::Script& script()
{
    static fakeapi::Script s;
    return s;
}

// Turns an argument into a word of the log. Pointers become only "ptr" or "null", because
// addresses differ from run to run and would make expected lines impossible to write down. That
// includes C strings, whose content is not logged. Enums and integers are printed in decimal, and
// a record passed whole becomes "rec".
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
    // Logs the call, counts it, and then looks for its answer: first one for this call number,
    // then one for the name, else 0 for success. A call with a non-null handle and slot 2 is
    // logged as "tvbReconfigureStartV2 ptr 2".
    fakeapi::Script& s = script();
    std::string line = name;
    ((line += " " + text(args)), ...);
    s.calls.push_back(line);
    // Counting starts at 1, so key 1 in resultsOnCall means the first call of that name.
    const uint32_t number = ++s.callCounts[name];
    // The hook runs after logging but before the answers are looked up, so it can still change the
    // answer to the very call it is told about.
    if (s.onCall)
        s.onCall(line);
    if (const auto byCall = s.resultsOnCall.find(name); byCall != s.resultsOnCall.end()) {
        if (const auto found = byCall->second.find(number); found != byCall->second.end())
            return found->second;
    }
    const auto found = s.results.find(name);
    return found != s.results.end() ? found->second : 0;
}

// The answer scripted for the address (or slot) of a call, else what the call was answered.
tvErrorValue at(const char* name, uint32_t address, tvErrorValue answered)
{
    // The call has already been logged and counted when this runs, because call() is evaluated as
    // an argument. An answer for the address wins over the general one, even when it is 0 and the
    // general one is an error.
    const auto byAddress = script().resultsAt.find(name);
    if (byAddress == script().resultsAt.end())
        return answered;
    const auto found = byAddress->second.find(address);
    return found != byAddress->second.end() ? found->second : answered;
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
    // Points at the place where the next node belongs: first the head, then the Next field of the
    // last node. No special case is needed for the first node, and without scripted controllers
    // the chain stays null.
    tvCcInfo** link = &first;
    for (const tvCcInfo& controller : script().controllers) {
        *link = new tvCcInfo(controller);
        (*link)->Next = nullptr;
        link = &(*link)->Next;
    }
    return first;
}

// Copies the scripted records into a new linked list. Each record gets a controller chain of its
// own, because releaseList deletes one chain per record and a shared one would be deleted twice.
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
    // Only the head is recorded, since the caller gives back the whole list through it. An empty
    // list is a null pointer and leaves nothing to release.
    if (first != nullptr)
        script().outstanding[first] = kind;
    return first;
}

void releaseChain(tvCcInfo* controller)
{
    // std::exchange moves on to the next node before the old one is deleted, so Next is never read
    // from released memory.
    while (controller != nullptr)
        delete std::exchange(controller, controller->Next);
}

// The record type is a template parameter because delete needs the type the nodes were created
// with.
template <class Record>
void releaseList(Record* record)
{
    while (record != nullptr) {
        // The chain goes first, as the pointer to it is lost with the record.
        releaseChain(record->CcInfo);
        delete std::exchange(record, record->Next);
    }
}

// Gives the cells of a slot and creates them on first use, filled with 0xFF as in erased flash.
// Dropping a slot from the map is therefore enough to erase it. The size is taken when the slot is
// created, while inSlot reads the current setting, so flashSlotBytes has to be set before a slot
// is touched.
std::vector<uint8_t>& slotFlash(uint32_t slot)
{
    std::vector<uint8_t>& cells = script().flash[slot];
    if (cells.empty())
        cells.assign(script().flashSlotBytes, 0xFF);
    return cells;
}

// Returned only when the scripted answer was 0; a scripted error comes before the range check.
constexpr tvErrorValue kOutsideTheSlot = 102;

// The sum is formed in 64 bits: in 32 bits, address 0xFFFFFFFC plus 4 would wrap to 0 and pass.
// The end may touch the limit, so in a slot of 256 bytes a block of 64 fits at 192 but not at 193.
bool inSlot(uint32_t address, uint32_t bytes)
{
    return uint64_t(address) + bytes <= script().flashSlotBytes;
}

// Combines by AND, because programming flash can only clear bits: 0xF0 followed by 0x0F leaves
// 0x00 until the slot is erased. The caller must have checked the range with inSlot.
void program(uint32_t slot, uint32_t address, const void* bytes, uint32_t size)
{
    std::vector<uint8_t>& cells = slotFlash(slot);
    for (uint32_t i = 0; i < size; ++i)
        cells[address + i] &= static_cast<const uint8_t*>(bytes)[i];
}

// Reads the cells, except that an address in stuckBytes gives its fixed value. Writing to such an
// address still succeeds, so the difference shows only when the data is read back. The key is the
// address within a slot and applies to every slot.
void readBack(uint32_t slot, uint32_t address, void* out, uint32_t size)
{
    const std::vector<uint8_t>& cells = slotFlash(slot);
    for (uint32_t i = 0; i < size; ++i) {
        const auto stuck = script().stuckBytes.find(address + i);
        static_cast<uint8_t*>(out)[i] = stuck != script().stuckBytes.end() ? stuck->second : cells[address + i];
    }
}

// A list of notification packets in one block, each node followed by its payload.
struct NotificationNode {
    // Must stay the first member. The caller gets the address of the first packet, while the block
    // is recorded and deleted under the address of the first node, and the two have to be equal.
    tvPacket packet;
    tvNotificationPacket payload;
};

// Builds a list whose packets can be told apart: the time stamp holds the number of the list and
// the cycle count the position in it. The second list with 3 packets has time stamps 2, 2, 2 and
// cycle counts 0, 1, 2. The count must be at least 1, which tvbReceive checks.
tvPacket* notificationList(uint32_t count, uint32_t number)
{
    auto* nodes = new NotificationNode[count]{};
    for (uint32_t i = 0; i < count; ++i) {
        nodes[i].packet.type = tvPacketTypeNotification;
        nodes[i].packet.payload = &nodes[i].payload;
        nodes[i].packet.next = i + 1 < count ? &nodes[i + 1].packet : nullptr;
        nodes[i].payload.timeStamp = number;
        nodes[i].payload.cycleCount = i;
    }
    // One entry for the whole block: all nodes come from a single new[] and go with a single
    // delete[].
    script().outstanding[nodes] = tvMemoryBlock;
    return &nodes[0].packet;
}

// Logs the call without its handle, then prefers the answer scripted for this index over the one
// scripted for the name. One controller can so fail while the others succeed.
tvErrorValue terminationAnswer(const char* name, uint32_t index, uint32_t bus, uint32_t onOrState)
{
    const tvErrorValue logged = call(name, index, bus, onOrState);
    const auto found = script().terminationResults.find(index);
    return found != script().terminationResults.end() ? found->second : logged;
}

} // namespace

// C linkage keeps the name unmangled, so a test can look it up in the loaded library. The pointer
// leads to the live script, which the library owns; changes take effect from the next call on.
extern "C" TV_API fakeapi::Script* fakeCardApiScript()
{
    return &script();
}

// --- the functions with results of their own -----------------------------------------------

TV_API uint32_t tvGetErrorType(tvErrorValue value)
{
    const tvErrorValue scripted = call("tvGetErrorType", value);
    // Tests for the presence of an entry and not for a value other than 0, so that a scripted 0
    // counts as an answer. Without an entry the type is the three bits from bit 26: 0x4C00007F
    // gives 3.
    return script().results.count("tvGetErrorType") != 0 ? scripted : (value >> 26) & 7;
}

TV_API uint32_t tvGetErrorCode(tvErrorValue value)
{
    const tvErrorValue scripted = call("tvGetErrorCode", value);
    // Without a scripted entry the code is the low 16 bits: 0x4C00007F gives 0x7F, which is 127.
    return script().results.count("tvGetErrorCode") != 0 ? scripted : value & 0xFFFF;
}

TV_API tvErrorValue tvGetErrorText(tvErrorValue value, char** out)
{
    const tvErrorValue result = call("tvGetErrorText", value, out);
    if (result == 0 && out != nullptr) {
        // One char more than the text for the terminating zero, which the copy below includes. The
        // caller has to give the text back through tvFreeMemory with the array kind.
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
    // Null is accepted for tvMemoryBlock, which gets the scripted answer; with another kind it
    // gives 101.
    if (memory == nullptr)
        return kind == tvMemoryBlock ? result : 101;
    // Lists from a test's receive hook were not allocated here, so the script's own function
    // releases them. Erasing the entry first means that a second release of the same list is no
    // longer found here.
    if (kind == tvMemoryBlock && script().receivedLists.erase(memory) != 0) {
        script().releaseList(static_cast<tvPacket*>(memory));
        return result;
    }
    const auto found = script().outstanding.find(memory);
    // Refuses a pointer that was not handed out, was already given back or comes with the wrong
    // kind. With the wrong kind the block stays in outstanding, so a test can still see that it
    // was not released.
    if (found == script().outstanding.end() || found->second != kind)
        return 102;
    // From here on the block is released even if the scripted result is an error; that result only
    // decides what the caller is told.
    script().outstanding.erase(found);
    switch (kind) {
    case tvMemoryBlockArray:
        delete[] static_cast<char*>(memory);
        break;
    case tvMemoryBlock:
        // Every block handed out with this kind is a packet list.
        delete[] static_cast<NotificationNode*>(memory);
        break;
    case tvMemoryCardInfoV2List:
        // The kind selects the type for the cast, so it must match the type used when the list was
        // handed out.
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
    // The names are one step apart: this function hands out tvCardInfoV2 records and
    // tvbGetEnumTarvicsV2 hands out tvCardInfoV3. The kind follows the record and not the
    // function. On an error the caller's pointer is left as it was.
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
    // The includeInUse flag is only logged; the same records are handed out for either value.
    if (result == 0)
        *list = handOutList(script().fullRecords, tvMemoryCardInfoList);
    return result;
}

TV_API tvErrorValue tvbGetInfoTarvic(tvHandle hTarvic, tvCardInfo** record)
{
    const tvErrorValue result = call("tvbGetInfoTarvic", hTarvic, record);
    // The single record is wrapped in a list of one, so it gets its controller chain and is
    // released in the same way as an enumeration.
    if (result == 0)
        *record = handOutList(std::vector<tvCardInfo>{script().infoRecord}, tvMemoryCardInfoList);
    return result;
}

TV_API tvErrorValue tvbOpen(tvHandle* handle, uint32_t cardId)
{
    const tvErrorValue result = call("tvbOpen", handle, cardId);
    // The handle is the same for every card id, so only the log tells which card was opened.
    if (result == 0)
        *handle = fakeapi::kHandle;
    return result;
}

TV_API tvErrorValue tvbOpenInternal(tvHandle* handle, uint32_t cardId, uint32_t openFlags)
{
    const tvErrorValue result = call("tvbOpenInternal", handle, cardId, openFlags);
    if (result == 0)
        *handle = fakeapi::kHandle;
    return result;
}

TV_API tvErrorValue tvbReceive(tvHandle hTarvic, tvPacket** packets)
{
    const tvErrorValue result = call("tvbReceive", hTarvic, packets);
    fakeapi::Script& s = script();
    // A receive hook replaces the scripted answer altogether, though the call has been logged and
    // counted by then. When it returns 0 it must also have set the packet pointer, which is read
    // next.
    if (s.receive) {
        const tvErrorValue received = s.receive(hTarvic, packets);
        // Remembers the list so that tvFreeMemory can hand it to the script's release function.
        if (received == 0 && *packets != nullptr)
            s.receivedLists.insert(*packets);
        return received;
    }
    if (result != 0)
        return result;
    *packets = nullptr;
    // Each entry of the queue is the packet count of one call. An entry of 0 gives a null list but
    // still uses up a number: with 2, 0, 1 queued, the packet of the third call has time stamp 3.
    // An empty queue also gives null and success.
    if (!s.packetLists.empty()) {
        const uint32_t count = s.packetLists.front();
        s.packetLists.pop_front();
        ++s.listsHandedOut;
        if (count > 0)
            *packets = notificationList(count, s.listsHandedOut);
    }
    return 0;
}

// --- flash and images ------------------------------------------------------------------------

TV_API tvErrorValue tvbReconfigureStart(tvHandle hTarvic)
{
    const tvErrorValue result = call("tvbReconfigureStart", hTarvic);
    // Starting erases slot 0 by dropping it; the next access creates it again full of 0xFF. A
    // failed start keeps the old content.
    if (result == 0)
        script().flash.erase(0);
    return result;
}

TV_API tvErrorValue tvbReconfigureStartV2(tvHandle hTarvic, uint32_t slot)
{
    // The slot takes the place of the address here, so a start can be made to fail for one slot
    // only.
    const tvErrorValue result = at("tvbReconfigureStartV2", slot, call("tvbReconfigureStartV2", hTarvic, slot));
    if (result == 0)
        script().flash.erase(slot);
    return result;
}

TV_API tvErrorValue tvbReconfigureRead(tvHandle hTarvic, uint32_t address, uint32_t* value)
{
    const tvErrorValue result = at("tvbReconfigureRead", address, call("tvbReconfigureRead", hTarvic, address, value));
    if (result != 0)
        return result;
    // The whole word has to lie inside the slot. On an error the caller's value is not written.
    if (!inSlot(address, 4))
        return kOutsideTheSlot;
    readBack(0, address, value, 4);
    return 0;
}

TV_API tvErrorValue tvbReconfigureReadV2(tvHandle hTarvic, uint32_t address, uint32_t* value, uint32_t slot)
{
    // Answers by address are kept per function name, so one scripted for tvbReconfigureRead has no
    // effect here.
    const tvErrorValue result =
        at("tvbReconfigureReadV2", address, call("tvbReconfigureReadV2", hTarvic, address, value, slot));
    if (result != 0)
        return result;
    if (!inSlot(address, 4))
        return kOutsideTheSlot;
    readBack(slot, address, value, 4);
    return 0;
}

TV_API tvErrorValue tvbReconfigureReadV3(tvHandle hTarvic, uint32_t address, uint8_t* block64, uint32_t slot)
{
    const tvErrorValue result =
        at("tvbReconfigureReadV3", address, call("tvbReconfigureReadV3", hTarvic, address, block64, slot));
    if (result != 0)
        return result;
    // Only the range is checked, not the alignment: in a slot of 128 bytes a block at address 64
    // is accepted and one at 65 is refused.
    if (!inSlot(address, 64))
        return kOutsideTheSlot;
    readBack(slot, address, block64, 64);
    return 0;
}

TV_API tvErrorValue tvbReconfigureWrite(tvHandle hTarvic, uint32_t address, uint32_t value)
{
    const tvErrorValue result =
        at("tvbReconfigureWrite", address, call("tvbReconfigureWrite", hTarvic, address, value));
    if (result != 0)
        return result;
    if (!inSlot(address, 4))
        return kOutsideTheSlot;
    // The word is stored in the byte order of the host, the same order in which the read functions
    // copy it back.
    program(0, address, &value, 4);
    return 0;
}

TV_API tvErrorValue tvbReconfigureWriteV2(tvHandle hTarvic, uint32_t address, const uint8_t* block64, uint32_t slot)
{
    const tvErrorValue result =
        at("tvbReconfigureWriteV2", address, call("tvbReconfigureWriteV2", hTarvic, address, block64, slot));
    if (result != 0)
        return result;
    if (!inSlot(address, 64))
        return kOutsideTheSlot;
    // Writing over old data without a start in between combines both by AND, so reading back then
    // shows a difference.
    program(slot, address, block64, 64);
    return 0;
}

TV_API tvErrorValue tvbFWGetImageInfo(tvHandle hTarvic, uint32_t image, tvFWImageInfo* info)
{
    const tvErrorValue result = at("tvbFWGetImageInfo", image, call("tvbFWGetImageInfo", hTarvic, image, info));
    // An image number without a scripted entry still answers success but leaves the caller's
    // record as it was.
    if (result == 0 && info != nullptr) {
        if (const auto found = script().images.find(image); found != script().images.end())
            *info = found->second;
    }
    return result;
}

TV_API tvErrorValue tvbSetBusTermination(tvHandle, uint32_t number, uint32_t busKind, uint32_t on)
{
    return terminationAnswer("tvbSetBusTermination", number, busKind, on);
}

TV_API tvErrorValue tvbGetBusTermination(tvHandle, uint32_t number, uint32_t busKind, uint8_t* state)
{
    // The log shows 1 or 0 for whether a state pointer was given, in place of "ptr" or "null".
    const tvErrorValue result = terminationAnswer("tvbGetBusTermination", number, busKind, state != nullptr);
    // The state is the number that was asked for, so a test can tell which controller was read. It
    // is written even when the answer is an error.
    if (script().writeTerminationState && state != nullptr)
        *state = static_cast<uint8_t>(number);
    return result;
}

TV_API tvErrorValue tvbGetBusTerminationCc(tvHandle hTarvic, uint32_t ccKind, uint32_t cc, int32_t channel,
                                           uint8_t* state)
{
    const tvErrorValue result = call("tvbGetBusTerminationCc", hTarvic, ccKind, cc, channel, state);
    // Writes the channel as the state, which tells a test which channel's reading the wrapper
    // passed on. The answer comes from the script's general results and not from
    // terminationResults.
    if (script().writeTerminationState && state != nullptr)
        *state = static_cast<uint8_t>(channel);
    return result;
}

TV_API tvErrorValue tvbGetNumberCcs(tvHandle hTarvic, uint8_t* counts)
{
    const tvErrorValue result = call("tvbGetNumberCcs", hTarvic, counts);
    // Copies as many bytes as the script holds, so the caller's buffer has to be at least that
    // large.
    if (result == 0 && counts != nullptr)
        std::memcpy(counts, script().controllerCounts.data(), script().controllerCounts.size());
    return result;
}

// --- every other function: logged, answered as scripted ---------------------------------------

#define TV_FAKE(name, parameters, ...)                                                                                 \
    TV_API tvErrorValue name parameters                                                                                \
    {                                                                                                                  \
        return call(#name, __VA_ARGS__);                                                                               \
    }

// Written out by hand because TV_FAKE puts a comma after the name and so needs at least one
// argument to log.
TV_API tvErrorValue tvbCheckCardFamilies(void)
{
    return call("tvbCheckCardFamilies");
}

// In the rows below the last part lists what is logged, in the order of the parameters. Records
// passed by value show up as one or two chosen fields, such as c.Type, so a test cannot see the
// others in the log. Output pointers are logged but not written: a getter that answers 0 leaves
// the caller's variable as it was.
TV_FAKE(tvbClose, (tvHandle h), h)
TV_FAKE(tvbCheckVersion, (tvHandle h), h)
TV_FAKE(tvbSetUserDefinedCardId, (tvHandle h, uint32_t id), h, id)
TV_FAKE(tvbGetUserDefinedCardId, (tvHandle h, uint32_t* id), h, id)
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
TV_FAKE(tvbReconfigureStop, (tvHandle h), h)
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
