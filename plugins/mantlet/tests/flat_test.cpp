// The flat functions as a flat caller reaches them: this program lies beside the fake card API
// (fake_card_api/, the "full" set), which the process's one wrapper therefore loads from the
// program's folder.
#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/lvMantlet.h"
#include "plugins/mantlet/tests/FakeCardApiSupport.h"
#include "plugins/mantlet/tests/FlatCalls.h"

#include "packet/TarvicPacket.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using flattest::kHandle;
using Strings = std::vector<std::string>;

const tvHandle kOtherHandle = reinterpret_cast<tvHandle>(uintptr_t(0x7B22));
constexpr uint32_t kRecord = 304;

// Returns a reference into the fake library that the wrapper loaded, so tests both set the answers
// and read the recorded calls through it.
fakeapi::Script& script()
{
    return fakeapi::scriptOf(Mantlet::instance());
}

// The wrapper and the library it loaded live as long as the process, so lists left waiting by one
// test would reach the next. The fixture therefore starts with a fresh script and drains both
// handles at the end.
class Flat : public ::testing::Test {
protected:
    void SetUp() override { script() = fakeapi::Script{}; }
    void TearDown() override
    {
        // What a test left waiting goes back to the card API before the script is replaced.
        for (const tvHandle handle : {kHandle, kOtherHandle})
            EXPECT_EQ(lv_tvbReceive(handle, nullptr, 0, nullptr), 0u);
        // The drain has already released the waiting lists, so whatever is still outstanding was
        // obtained from the card API by a flat function that never gave it back.
        EXPECT_TRUE(script().outstanding.empty()) << "a list, record or text was not released";
    }

    // The calls to a card API function of that name.
    static size_t callsOf(const std::string& name)
    {
        // A recorded call is the function name, followed by a space and its arguments if it has
        // some. Requiring the space keeps longer names out: "tvbGetEnumTarvics" does not count
        // "tvbGetEnumTarvicsV3 ptr 1".
        return size_t(std::count_if(script().calls.begin(), script().calls.end(), [&](const std::string& call) {
            return call == name || call.rfind(name + " ", 0) == 0;
        }));
    }
};

TEST_F(Flat, TheLibraryOfTheProgramsFolder)
{
    EXPECT_EQ(lv_isValid(), 1);
    EXPECT_EQ(Mantlet::instance().getLibraryFileName(), fakeapi::fakeLibrary("full"));
}

// ---------------------------------------------------------------------------------------------
// Forwarding

TEST_F(Flat, EveryForwarderReachesItsOwnFunction)
{
    // Each function gets an answer of its own, 0x3001, 0x3002 and so on, so a forwarder wired to a
    // neighbouring function returns a visibly wrong value.
    tvErrorValue answer = 0x3000;
    for (const flattest::FlatCall& call : flattest::flatForwarders())
        script().results[call.function] = ++answer;
    for (const flattest::FlatCall& call : flattest::flatForwarders()) {
        // Clearing the record before each call lets the size check below prove that one flat call
        // makes exactly one card API call.
        script().calls.clear();
        EXPECT_EQ(call.call(), script().results[call.function]) << call.function;
        ASSERT_EQ(script().calls.size(), 1u) << call.function;
        EXPECT_EQ(script().calls.front().substr(0, script().calls.front().find(' ')), call.function);
    }
    // Pins the size of the table, because an entry dropped from it would otherwise go untested
    // without a failure.
    EXPECT_EQ(flattest::flatForwarders().size(), 65u);
}

TEST_F(Flat, FlagsAsOneAndZeroRecordsByValueTheTimerValuePointedTo)
{
    const uint32_t timer = 77;
    const uint8_t data[8] = {};
    tvTriggerConfigurationEx trigger{};
    trigger.Conditions = 0x100;
    trigger.TimerPeriod = 25;
    EXPECT_EQ(lv_tvbFRSetCcTimerConfig(kHandle, 1, &timer, 2), 0u);
    EXPECT_EQ(lv_tvbCANTransmit(kHandle, 2, 3, data, 0x10, 0), 0u);
    EXPECT_EQ(lv_tvbSetTrigger(kHandle, &trigger), 0u);
    EXPECT_EQ(lv_tvbFWSelectImage(kHandle, 3), 0u);
    // Flags are normalised on the way: the 2 given to the timer call and the 0x10 given to the
    // transmit call both arrive as 1. The timer's pointer is replaced by the 77 it points to, and
    // the trigger arrives with its fields, 0x100 shown as 256.
    EXPECT_EQ(script().calls, (Strings{"tvbFRSetCcTimerConfig ptr 1 77 1", "tvbCANTransmit ptr 2 3 ptr 1 0",
                                       "tvbSetTrigger ptr 256 25", "tvbFWSelectImage ptr 3"}));
}

// A record the caller points to may lie at any address.
TEST_F(Flat, RecordsAtAnyAlignment)
{
    // The array is aligned to 8, so the record at offset 1 is certain to be misaligned; without
    // alignas the offset could happen to give an aligned address.
    alignas(8) std::array<uint8_t, sizeof(tvFRCcConfiguration) + 1> bytes{};
    tvFRCcConfiguration configuration{};
    configuration.BaudRate = 3;
    std::memcpy(bytes.data() + 1, &configuration, sizeof configuration);
    EXPECT_EQ(lv_tvbFRSetCcConfiguration(kHandle, 0, reinterpret_cast<const tvFRCcConfiguration*>(bytes.data() + 1)),
              0u);
    // The trailing 3 is the BaudRate, read correctly from the odd address.
    EXPECT_EQ(script().calls, Strings{"tvbFRSetCcConfiguration ptr 0 3"});
}

TEST_F(Flat, NullRecordsAnswerWithoutACall)
{
    // These calls share one answer for a null record. For the ones with two pointers both are
    // null, so the table does not tell which of them is checked.
    const std::vector<std::function<tvErrorValue()>> calls = {
        [] { return lv_tvbFRConfigureMessageBuffer(kHandle, 0, nullptr, nullptr); },
        [] { return lv_tvbFRReconfigureMessageBuffer(kHandle, 0, 1, nullptr); },
        [] { return lv_tvbFRSetCcConfiguration(kHandle, 0, nullptr); },
        [] { return lv_tvbSetTrigger(kHandle, nullptr); },
        [] { return lv_tvbCANSetCcConfiguration(kHandle, 0, nullptr); },
        [] { return lv_tvbCANSetMessageBuffer(kHandle, 0, 1, nullptr, 1); },
        [] { return lv_tvbCANSetTxFifoConfiguration(kHandle, 0, nullptr); },
        [] { return lv_tvbGetNumberCcs(kHandle, nullptr); },
        [] { return lv_tvbConfigureTarvicTimeStamp(kHandle, nullptr); },
        [] { return lv_tvbConfigureMessageBufferSelfSynchronization(kHandle, nullptr, nullptr); },
        [] { return lv_tvbReconfigureMessageBufferSelfSynchronization(kHandle, 1, nullptr); },
        [] { return lv_tvbFRSetCcTimerConfig(kHandle, 0, nullptr, 1); },
        [] { return lv_tvbGetInfoTarvic(kHandle, nullptr); },
    };
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i](), 0x4C000065u) << i;
    // The enumeration has an answer of its own for null, 0x48000065 instead of 0x4C000065.
    EXPECT_EQ(lv_tvbGetEnumTarvics(nullptr), 0x48000065u);
    // No recorded call means the null check comes before the card API is reached.
    EXPECT_TRUE(script().calls.empty());
}

TEST_F(Flat, WaitsDoNothing)
{
    EXPECT_EQ(lv_tvbWaitForEvent(), 0u);
    EXPECT_EQ(lv_tvbFRWaitForEvent(), 0u);
    EXPECT_EQ(lv_tvbFRSetEventHandleSemaphore(), 0u);
    EXPECT_TRUE(script().calls.empty());
}

// The card writes a record of 8 counts (the fake all of them, as the USB card does): the caller's
// word gets the first four, and nothing beyond it is written.
TEST_F(Flat, TheCountsOfControllersFillTheWord)
{
    // The count starts with all bits set so that each of its bytes must be written, and the word
    // after it catches a write of more than four bytes.
    struct Word {
        uint32_t count = 0xFFFFFFFF;
        uint32_t after = 0xA5A5A5A5;
    } word;
    // The last four counts differ from zero on purpose: if all eight bytes were copied to the
    // caller, 1 and 0x77 would land in the word behind.
    script().controllerCounts = {2, 4, 1, 3, 1, 0x77, 0x77, 0x77};
    EXPECT_EQ(lv_tvbGetNumberCcs(kHandle, &word.count), 0u);
    const uint8_t bytes[4] = {2, 4, 1, 3};
    // Compared byte by byte, so the order in memory is what counts: the first count is in the
    // lowest byte, whatever number the word reads as.
    EXPECT_EQ(std::memcmp(&word.count, bytes, 4), 0) << std::hex << word.count;
    EXPECT_EQ(word.after, 0xA5A5A5A5u);

    // On an error the caller's word keeps its old value instead of receiving partial counts.
    script().results["tvbGetNumberCcs"] = 0x2C000065;
    word.count = 0xFFFFFFFF;
    EXPECT_EQ(lv_tvbGetNumberCcs(kHandle, &word.count), 0x2C000065u);
    EXPECT_EQ(word.count, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------------
// Versions and error texts

TEST_F(Flat, LibraryVersionOnlyIntoSixteenBytes)
{
    // One byte less and one more than 16, zero and a negative size all leave the buffer alone; the
    // size must match exactly, not merely be large enough.
    for (const int32_t size : {15, 17, 0, -16}) {
        std::array<uint8_t, 20> buffer;
        buffer.fill(0xAB);
        lv_getDllVersion(buffer.data(), size);
        lv_getSysVersion(buffer.data(), size);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAB; })) << size;
    }
    // The fifth word lies behind the 16 bytes announced and must keep its fill in both calls.
    std::array<uint32_t, 5> version;
    version.fill(0xABABABAB);
    lv_getDllVersion(version.data(), 16);
    EXPECT_EQ(version, (std::array<uint32_t, 5>{9, 1, 0, 0, 0xABABABAB}));
    // This program's folder has no driver file: all parts 0.
    lv_getSysVersion(version.data(), 16);
    EXPECT_EQ(version, (std::array<uint32_t, 5>{0, 0, 0, 0, 0xABABABAB}));
}

// One call of the error text function: what is passed in, what must come back and how many card
// API calls it takes. A negative length is possible because the parameter is signed.
struct TextCase {
    int32_t length;
    bool nullBuffer;
    tvErrorValue result;
    std::string written; // the bytes the buffer holds afterwards, of 8 that start as 'x'
    size_t calls;
};

class FlatErrorText : public Flat, public ::testing::WithParamInterface<TextCase> {};

TEST_P(FlatErrorText, CutZeroFilledAndReleased)
{
    const TextCase& t = GetParam();
    script().errorText = "Unknown Tarvic id.";
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(lv_tvGetErrorText(0x2C00006F, t.nullBuffer ? nullptr : buffer, t.length), t.result);
    EXPECT_EQ(std::string(buffer, sizeof buffer), t.written);
    // A successful case takes two calls, fetching the text and releasing it; a refused argument
    // takes none, so nothing has to be released.
    EXPECT_EQ(script().calls.size(), t.calls);
}

// The length includes the terminator: 8 leaves room for "Unknown" and a zero, 5 for "Unkn" and a
// zero, 1 for the zero alone. Bytes beyond the length keep their 'x'. The strings are built with
// an explicit size because they contain zeros, at which a plain literal would end.
INSTANTIATE_TEST_SUITE_P(Lengths, FlatErrorText,
                         ::testing::Values(TextCase{8, false, 0, std::string("Unknown", 7) + '\0', 2},
                                           TextCase{5, false, 0, std::string("Unkn\0xxx", 8), 2},
                                           TextCase{1, false, 0, std::string("\0xxxxxxx", 8), 2},
                                           TextCase{0, false, 0x4C000066, "xxxxxxxx", 0},
                                           TextCase{-1, false, 0x4C000066, "xxxxxxxx", 0},
                                           TextCase{8, true, 0x4C000065, "xxxxxxxx", 0}));

TEST_F(Flat, ErrorTextFailures)
{
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // When fetching fails there is no text to copy, and the buffer stays as it was.
    script().results["tvGetErrorText"] = 0x2C000065;
    EXPECT_EQ(lv_tvGetErrorText(1, buffer, 4), 0x2C000065u);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
    script().results.clear();
    // The text is copied before it is released, so a failing release still leaves the first three
    // characters and the terminator in the buffer, while its error becomes the result.
    script().results["tvFreeMemory"] = 0x2C000066;
    EXPECT_EQ(lv_tvGetErrorText(1, buffer, 4), 0x2C000066u) << "the release answers";
    EXPECT_EQ(std::string(buffer, 4), std::string("scr\0", 4));
}

// ---------------------------------------------------------------------------------------------
// Card records

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    // Copying avoids an aligned write through a cast pointer; the value is stored in the machine's
    // own byte order, as the flat record's words are.
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Gives the fields values that mostly differ, with a separate range of ten for each version array,
// so that a swapped or shifted copy shows in the byte image. Must be changed together with
// flatRecord, which repeats these values by offset.
tvCardInfo cardRecord(uint32_t id)
{
    tvCardInfo r{};
    r.CardId = id;
    r.UserCardId = 100 + id;
    for (uint32_t i = 0; i < 4; ++i) {
        r.LibraryVersion[i] = 10 + i;
        r.DriverVersion[i] = 20 + i;
        r.FirmwareVersion[i] = 30 + i;
        r.HardwareVersion[i] = 40 + i;
    }
    r.Features = 0xF;
    // The high half is 0xA and the low half the id, so exchanged halves would be noticed.
    r.SerialNumber = 0x0000000A00000000ull + id;
    r.CardType = 9;
    r.NumFlexRay = 2;
    r.NumCan = 4;
    r.Reserved110[0] = 0x5A; // copied with its word
    r.SelfSync = 1;
    r.NumFlexRayCard = 7; // not reported
    r.NumFlexRayOffered = 1;
    r.NumCanOffered = 3;
    r.SelfSyncOffered = 1;
    r.Flags = id % 2;
    return r;
}

// Kind follows from the bus type, 2 for bus 0 and 3 otherwise, and flatRecord derives it by the
// same rule.
tvCcInfo controller(uint32_t bus, uint32_t index, uint32_t flags)
{
    tvCcInfo c{};
    c.BusType = bus;
    c.Index = index;
    c.Kind = bus == 0 ? 2 : 3;
    for (uint32_t i = 0; i < 4; ++i) {
        c.CcVersion[i] = 50 + i;
        c.ProtocolVersion[i] = 60 + i;
    }
    c.Padding44 = 0xDEAD; // not reported
    c.Flags = flags;
    return c;
}

// The flat record of cardRecord(id) with `controllers` of controller(k % 2, k, k % 3), by offset.
std::vector<uint8_t> flatRecord(uint32_t id, uint32_t controllers)
{
    // Starting from zeros makes the comparison cover the gaps too: a byte not set below must be
    // zero in the flat record. This includes bytes 40 to 47, and Features with its 0xF appears
    // nowhere.
    std::vector<uint8_t> bytes(928, 0);
    put32(bytes, 0, id);
    put32(bytes, 4, 100 + id);
    for (uint32_t i = 0; i < 4; ++i) {
        put32(bytes, 8 + 4 * i, 10 + i);
        put32(bytes, 24 + 4 * i, 20 + i);
        put32(bytes, 60 + 4 * i, 30 + i);
        put32(bytes, 76 + 4 * i, 40 + i);
    }
    // The 64-bit serial number is split into two words, the low one first: for card 3 that is 3 at
    // offset 48 and 0xA at 52.
    put32(bytes, 48, id);
    put32(bytes, 52, 0xA);
    put32(bytes, 56, 9);
    // The counts that are wider in the card API record shrink to single bytes here.
    // NumFlexRayCard, set to 7, has no place, so a 7 at one of these offsets would mean the wrong
    // field was copied.
    bytes[92] = 2;
    bytes[93] = 4;
    bytes[94] = 0x5A;
    bytes[96] = 1;
    bytes[108] = 1;
    bytes[109] = 3;
    bytes[112] = 1;
    // The record has room for 16 controllers of 48 bytes from offset 116, so the last one starts
    // at 836 and ends at 884. Controllers beyond the sixteenth are dropped without an error.
    for (uint32_t k = 0; k < std::min(controllers, 16u); ++k) {
        const size_t at = 116 + 48 * k;
        put32(bytes, at, k % 2);
        put32(bytes, at + 4, k);
        put32(bytes, at + 8, k % 2 == 0 ? 2 : 3);
        for (uint32_t i = 0; i < 4; ++i) {
            put32(bytes, at + 12 + 4 * i, 50 + i);
            put32(bytes, at + 28 + 4 * i, 60 + i);
        }
        // Only the lowest flag bit is carried over: controller 1 has flags 1 and gives 1,
        // controller 2 has flags 2 and gives 0.
        bytes[at + 44] = uint8_t((k % 3) & 1);
    }
    bytes[920] = uint8_t(id % 2);
    return bytes;
}

// Uses the same formula for bus, index and flags as flatRecord expects; the two must stay in step.
std::vector<tvCcInfo> controllers(uint32_t count)
{
    std::vector<tvCcInfo> list;
    for (uint32_t k = 0; k < count; ++k)
        list.push_back(controller(k % 2, k, k % 3));
    return list;
}

struct Enumeration {
    uint32_t cards;
    uint32_t controllers;
};

class FlatEnumeration : public Flat, public ::testing::WithParamInterface<Enumeration> {};

TEST_P(FlatEnumeration, TheByteImageOfUpToEightCards)
{
    const auto [cards, controllerCount] = GetParam();
    for (uint32_t id = 1; id <= cards; ++id)
        script().fullRecords.push_back(cardRecord(id));
    script().controllers = controllers(controllerCount);
    // Eight records of 928 bytes, filled with 0xAB so that slots without a card are proven to be
    // zeroed and not just left alone.
    std::vector<uint8_t> flat(7424, 0xAB);
    EXPECT_EQ(lv_tvbGetEnumTarvics(reinterpret_cast<lv_CardInfo*>(flat.data())), 0u);
    for (uint32_t k = 0; k < 8; ++k) {
        // Card ids start at 1 while slots start at 0. With two cards, slots 2 to 7 must be all
        // zero; with nine, the ninth card is never looked for, as the array ends after slot 7.
        const std::vector<uint8_t> wanted = k < cards ? flatRecord(k + 1, controllerCount) : std::vector<uint8_t>(928);
        EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), flat.begin() + 928 * k)) << "card " << k;
    }
    // However many cards there are, one enumeration and one release of its list suffice.
    EXPECT_EQ(script().calls, (Strings{"tvbGetEnumTarvicsV3 ptr 1", "tvFreeMemory 4 ptr"}));
}

// Covers both limits from either side: nine cards for eight slots, twenty controllers for sixteen,
// both exactly full, and cards without controllers.
INSTANTIATE_TEST_SUITE_P(Cards, FlatEnumeration,
                         ::testing::Values(Enumeration{1, 6}, Enumeration{9, 2}, Enumeration{2, 20},
                                           Enumeration{8, 16}, Enumeration{3, 0}));

TEST_F(Flat, NoCardsAndEnumerationErrors)
{
    std::vector<uint8_t> flat(7424, 0xAB);
    // No card: the release of the empty list answers; the records stay zero.
    EXPECT_EQ(lv_tvbGetEnumTarvics(reinterpret_cast<lv_CardInfo*>(flat.data())), 101u);
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](uint8_t b) { return b == 0; }));

    // A card is available, yet the scripted error must win: its code is returned and the old bytes
    // are cleared, so a caller ignoring the result sees no stale cards.
    script().fullRecords = {cardRecord(1)};
    script().results["tvbGetEnumTarvicsV3"] = 0x2C000065;
    std::fill(flat.begin(), flat.end(), 0xAB);
    EXPECT_EQ(lv_tvbGetEnumTarvics(reinterpret_cast<lv_CardInfo*>(flat.data())), 0x2C000065u);
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(Flat, RecordOfAnOpenCardAtAnyAddress)
{
    script().infoRecord = cardRecord(3);
    script().controllers = controllers(4);
    // One record and one spare byte: the record is written from offset 1, which makes it
    // misaligned, and the byte in front must stay untouched.
    std::vector<uint8_t> flat(929, 0xAB);
    EXPECT_EQ(lv_tvbGetInfoTarvic(kHandle, reinterpret_cast<lv_CardInfo*>(flat.data() + 1)), 0u);
    const std::vector<uint8_t> wanted = flatRecord(3, 4);
    EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), flat.begin() + 1));
    EXPECT_EQ(flat[0], 0xAB);

    script().results["tvbGetInfoTarvic"] = 0x2C000068;
    EXPECT_EQ(lv_tvbGetInfoTarvic(kHandle, reinterpret_cast<lv_CardInfo*>(flat.data())), 0x2C000068u);
    // This call writes at offset 0, so the cleared record covers bytes 0 to 927 and the last byte
    // of the array is left out of the check.
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end() - 1, [](uint8_t b) { return b == 0; }));
}

TEST_F(Flat, OpenLooksTheCardUpFirst)
{
    script().fullRecords = {cardRecord(2)};
    tvHandle handle = kOtherHandle;
    // Only card 2 exists, so id 5 fails in the lookup: the handle is not written and the card
    // API's own open is never reached.
    EXPECT_EQ(lv_tvbOpen(&handle, 5), 111u);
    EXPECT_EQ(handle, kOtherHandle);
    EXPECT_EQ(callsOf("tvbOpen"), 0u);
    EXPECT_EQ(lv_tvbOpen(&handle, 2), 0u);
    EXPECT_EQ(handle, kHandle);
    script().results["tvbGetEnumTarvicsV3"] = 0x2C000065;
    EXPECT_EQ(lv_tvbOpen(&handle, 2), 0x2C000065u);
    // Still the one successful open: when the enumeration fails, its error is returned and no open
    // is attempted.
    EXPECT_EQ(callsOf("tvbOpen"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Receiving

// The packets of the calls: list number and index of each record, in order.
struct Drained {
    std::vector<tvErrorValue> results;
    std::vector<uint32_t> counts;
    std::vector<std::pair<uint32_t, uint32_t>> packets;
};

// Calls the receive function repeatedly on one array and gathers what came back. The size is
// passed on unchanged, so it may be zero or no multiple of the record size.
Drained receiveTimes(tvHandle handle, int calls, uint32_t size)
{
    Drained d;
    // Eight spare bytes behind the announced size reveal a write past it.
    std::vector<uint8_t> array(size + 8, 0xAB);
    for (int i = 0; i < calls; ++i) {
        uint32_t count = 0xEEEE;
        d.results.push_back(lv_tvbReceive(handle, reinterpret_cast<lv_Packet*>(array.data()), size, &count));
        d.counts.push_back(count);
        // The marker 0xEEEE means the count was never written; without that condition the loop
        // would read far beyond the array.
        for (uint32_t k = 0; k < count && count != 0xEEEE; ++k) {
            const uint8_t* record = array.data() + kRecord * k;
            uint32_t type = 0, list = 0, index = 0;
            std::memcpy(&type, record, 4);
            // These two words identify a packet by the number of its list, from 1, and its place
            // in it, from 0, so that tests can check the order across calls.
            std::memcpy(&list, record + 8, 4);
            std::memcpy(&index, record + 12, 4);
            EXPECT_EQ(type, uint32_t(tvPacketTypeNotification));
            d.packets.emplace_back(list, index);
        }
        EXPECT_TRUE(std::all_of(array.begin() + size, array.end(), [](uint8_t b) { return b == 0xAB; }))
            << "written past the array";
    }
    return d;
}

struct ReceiveCase {
    const char* name;
    std::vector<uint32_t> lists; // packets per list the card API hands out
    uint32_t size;
    int calls;
    std::vector<tvErrorValue> results;
    std::vector<uint32_t> counts;
    uint32_t asked; // lists the card API handed out by then
};

class FlatReceive : public Flat, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(FlatReceive, ResultsCountsAndWhenTheCardApiIsAsked)
{
    const ReceiveCase& c = GetParam();
    script().packetLists.assign(c.lists.begin(), c.lists.end());
    const Drained d = receiveTimes(kHandle, c.calls, c.size);
    EXPECT_EQ(d.results, c.results);
    EXPECT_EQ(d.counts, c.counts);
    // Shows when the card API was asked: a new list may be fetched only after the packets of the
    // previous one have been passed on.
    EXPECT_EQ(script().listsHandedOut, c.asked);
    // The lists' packets in order, none twice, none lost.
    std::vector<std::pair<uint32_t, uint32_t>> handedOut;
    // Lists are numbered from 1 but stored from 0, hence the index list - 1.
    for (uint32_t list = 1; list <= c.asked; ++list)
        for (uint32_t index = 0; index < c.lists[list - 1]; ++index)
            handedOut.emplace_back(list, index);
    ASSERT_LE(d.packets.size(), handedOut.size());
    // Some cases stop while packets still wait, so only the leading part is compared:
    // "room_rounds_down" hands out ten and receives six.
    handedOut.resize(d.packets.size());
    EXPECT_EQ(d.packets, handedOut);
}

// Signals success with packets left: the records in the array are valid and the next call
// continues with the same list. The last part of a list answers 0.
constexpr tvErrorValue kWaiting = 0x4800007A;
constexpr tvErrorValue kTooSmall = 0x4C000066;

// One call never joins two lists: in "ten_in_three" the fourth call returns the one packet left
// although there is room for three, and the fifth fetches the next list. A list that just fits
// answers 0, and an empty one uses up a call with count 0. In "room_rounds_down" 1012 bytes hold
// three records.
INSTANTIATE_TEST_SUITE_P(
    Table, FlatReceive,
    ::testing::Values(
        // Ten packets for room for three: three full calls, the rest, then the next list.
        ReceiveCase{"ten_in_three", {10, 2}, 3 * kRecord, 5, {kWaiting, kWaiting, kWaiting, 0, 0}, {3, 3, 3, 1, 2}, 2},
        ReceiveCase{"room_rounds_down", {10}, 3 * kRecord + 100, 2, {kWaiting, kWaiting}, {3, 3}, 1},
        ReceiveCase{"exactly_full", {3, 1}, 3 * kRecord, 2, {0, 0}, {3, 1}, 2},
        ReceiveCase{"one_record", {2}, kRecord, 3, {kWaiting, 0, 0}, {1, 1, 0}, 1},
        ReceiveCase{"nothing_received", {}, 3 * kRecord, 2, {0, 0}, {0, 0}, 0},
        ReceiveCase{"empty_list", {0, 4}, 8 * kRecord, 2, {0, 0}, {0, 4}, 2},
        // No room for one: nothing is fetched, however often.
        ReceiveCase{"size_0", {5}, 0, 3, {kTooSmall, kTooSmall, kTooSmall}, {0, 0, 0}, 0},
        ReceiveCase{"size_303", {5}, kRecord - 1, 2, {kTooSmall, kTooSmall}, {0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Flat, ATooSmallArrayKeepsWhatWaits)
{
    script().packetLists = {10};
    EXPECT_EQ(receiveTimes(kHandle, 1, 3 * kRecord).counts, std::vector<uint32_t>{3});
    // The refused call reports a count of 0 but must not release the seven packets still waiting.
    const Drained small = receiveTimes(kHandle, 1, 303);
    EXPECT_EQ(small.results, std::vector<tvErrorValue>{kTooSmall});
    EXPECT_EQ(small.counts, std::vector<uint32_t>{0});
    const Drained rest = receiveTimes(kHandle, 1, 20 * kRecord);
    EXPECT_EQ(rest.results, std::vector<tvErrorValue>{0});
    ASSERT_EQ(rest.packets.size(), 7u);
    // The remainder starts at index 3 of list 1, right after the three already taken, and no
    // second list has been fetched.
    EXPECT_EQ(rest.packets.front(), std::make_pair(1u, 3u));
    EXPECT_EQ(script().listsHandedOut, 1u);
}

TEST_F(Flat, ANullArrayOrCountDropsWhatWaits)
{
    for (const bool nullCount : {false, true}) {
        script().packetLists = {10, 1};
        // The second round needs its lists numbered from 1 again, otherwise the expected pair
        // below would not hold.
        script().listsHandedOut = 0;
        receiveTimes(kHandle, 1, 3 * kRecord);
        uint32_t count = 0xEEEE;
        std::vector<uint8_t> array(kRecord);
        // The first round passes a null array, the second a null count; either one is enough to
        // turn the call into a release of what waits, answered with 0.
        EXPECT_EQ(lv_tvbReceive(kHandle, nullCount ? reinterpret_cast<lv_Packet*>(array.data()) : nullptr, kRecord,
                                nullCount ? nullptr : &count),
                  0u);
        EXPECT_EQ(count, 0xEEEEu) << "the count is not written";
        EXPECT_TRUE(script().outstanding.empty()) << "the list was released";
        // The next call asks for a new list.
        const Drained next = receiveTimes(kHandle, 1, 3 * kRecord);
        // The seven packets left of list 1 are gone, and the single packet of list 2 comes first.
        EXPECT_EQ(next.packets, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}}));
    }
}

TEST_F(Flat, CloseAndANewMonitoringStartDropWhatWaits)
{
    // For each half, a list of ten leaves seven waiting and a list of one shows that the next
    // receive starts afresh.
    script().packetLists = {10, 1, 10, 1};
    receiveTimes(kHandle, 1, 3 * kRecord);
    EXPECT_EQ(lv_tvbClose(kHandle), 0u);
    EXPECT_TRUE(script().outstanding.empty());
    // The close being the last recorded call proves that the waiting list was released before it,
    // while the handle was still open.
    EXPECT_EQ(script().calls.back(), "tvbClose ptr");
    EXPECT_EQ(receiveTimes(kHandle, 1, 3 * kRecord).packets.front(), std::make_pair(2u, 0u));

    receiveTimes(kHandle, 1, 3 * kRecord);
    EXPECT_EQ(lv_tvbFRMonitoringStart(kHandle, 0, tvMonitoringSynchronous, 0, 1, 0, 0), 0u);
    EXPECT_TRUE(script().outstanding.empty());
    // As with closing, the old list is released first and monitoring starts after that.
    EXPECT_EQ(script().calls.back(), "tvbFRMonitoringStart ptr 0 0 0 1 0 0");
    EXPECT_EQ(receiveTimes(kHandle, 1, 3 * kRecord).packets.front(), std::make_pair(4u, 0u));
}

TEST_F(Flat, HandlesAreIndependent)
{
    script().packetLists = {5, 4};
    EXPECT_EQ(receiveTimes(kHandle, 1, 2 * kRecord).counts, std::vector<uint32_t>{2});
    // The other handle asks for its own list and leaves the first one's waiting.
    EXPECT_EQ(receiveTimes(kOtherHandle, 1, 2 * kRecord).packets,
              (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {2, 1}}));
    // Drops the two packets left of list 2 only; the other handle still gets indices 2 to 4 of
    // list 1, without a third list being fetched.
    EXPECT_EQ(lv_tvbClose(kOtherHandle), 0u);
    EXPECT_EQ(receiveTimes(kHandle, 1, 8 * kRecord).packets,
              (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {1, 3}, {1, 4}}));
    EXPECT_EQ(script().listsHandedOut, 2u);
}

TEST_F(Flat, AFailingReceivePassesItsErrorOn)
{
    script().results["tvbReceive"] = 0x2C000068;
    uint32_t count = 0xEEEE;
    std::vector<uint8_t> array(kRecord);
    EXPECT_EQ(lv_tvbReceive(kHandle, reinterpret_cast<lv_Packet*>(array.data()), kRecord, &count), 0x2C000068u);
    // A failing receive writes no count, unlike the too small array, which sets it to 0.
    EXPECT_EQ(count, 0xEEEEu);
}

// Records are converted in place at any address, over what the array held before.
TEST_F(Flat, RecordsAreConvertedAtAnyAddress)
{
    script().packetLists = {2};
    // The three extra bytes allow the records to start at offset 3, an odd address.
    std::vector<uint8_t> array(2 * kRecord + 3, 0xAB);
    uint32_t count = 0;
    EXPECT_EQ(lv_tvbReceive(kHandle, reinterpret_cast<lv_Packet*>(array.data() + 3), 2 * kRecord, &count), 0u);
    ASSERT_EQ(count, 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        const uint8_t* record = array.data() + 3 + kRecord * k;
        tvNotificationPacket payload{};
        payload.timeStamp = 1;
        payload.cycleCount = k;
        tvPacket node{};
        node.type = tvPacketTypeNotification;
        node.payload = &payload;
        std::vector<uint8_t> wanted(kRecord, 0xAB);
        TarvicPacket converted(nullptr);
        // The expected record is built by the same conversion over the same 0xAB fill, so bytes
        // the conversion does not write are compared as well. It needs a real object of its own
        // because the record in the array may be misaligned.
        std::memcpy(static_cast<void*>(&converted), wanted.data(), kRecord);
        TarvicPacket::convert(&node, &converted);
        std::memcpy(wanted.data(), static_cast<const void*>(&converted), kRecord);
        EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), record)) << k;
        EXPECT_EQ(record[100], 0xAB) << "bytes outside the type's fields are kept";
    }
}

// Callers may receive from several threads; the waiting lists of all handles share one lock.
TEST_F(Flat, ThreadsReceivingOnTwoHandles)
{
    // Enough for all calls: a list of seven takes three calls with room for three, so 300 calls
    // use 100 lists per thread and 200 of the 400 in all.
    script().packetLists.assign(400, 7);
    auto drain = [](tvHandle handle, uint32_t* packets) {
        std::vector<uint8_t> array(3 * kRecord);
        for (int i = 0; i < 300; ++i) {
            uint32_t count = 0;
            const tvErrorValue result =
                lv_tvbReceive(handle, reinterpret_cast<lv_Packet*>(array.data()), 3 * kRecord, &count);
            ASSERT_TRUE(result == 0 || result == kWaiting) << result;
            *packets += count;
        }
        // Releases what may still wait on this handle if the loop ends in the middle of a list.
        lv_tvbReceive(handle, nullptr, 0, nullptr);
    };
    uint32_t first = 0, second = 0;
    // Each thread adds to a counter of its own, read only after both joins, so the counters need
    // no lock.
    std::thread a(drain, kHandle, &first);
    std::thread b(drain, kOtherHandle, &second);
    a.join();
    b.join();
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, 0u);
    // More packets than were handed out would mean that some were delivered twice.
    EXPECT_LE(first + second, script().listsHandedOut * 7);
}

} // namespace
