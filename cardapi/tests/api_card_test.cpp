// The card-level operations of the card table: the checks each runs before the card (argument
// checks ahead of the handle, the firmware and controller checks, the range checks, the monitoring
// refusals) with their log lines, on cards whose answers the test sets; then on the simulated PMC II
// card and the simulated USB card; and a live run through the exports of libtvBase.so.

#include "cardapi/api/Common.h"
#include "cardapi/cards/CardBaseUSB.h"
#include "cardapi/cards/CardUSB.h"
#include "cardapi/tests/FakeCard.h"
#include "cardapi/tests/PciTestSupport.h"
#include "cardapi/tests/TestSupport.h"
#include "platform/Event.h"
#include "sim/usb/FtdFaults.h"
#include "testsupport/TestTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tvb {
namespace {

using ::testing::ElementsAre;
using tvtest::TraceCapture;

// Most tests run on scripted cards: the fixture's factory hands Common a card that records each
// operation reaching it, so a test can compare the error code, the exact log lines and the calls
// that got through. `card` follows the card opened last. The later tests replace the script with
// simulated hardware, where state such as a running controller is real, and the last one calls the
// shared library through looked-up function pointers. This registration runs during static
// initialization, ahead of RUN_ALL_TESTS, and googletest owns the environment.
const auto* const gCards =
    ::testing::AddGlobalTestEnvironment(new tvtest::SimulatedPciCards("api_cards.json"));

uint32_t Code(tvErrorValue value)
{
    // Reduces a value to its code. A value can also carry a detailed text, and would then differ
    // from a plain MakeError of the same code.
    return tv::ErrorCode(value);
}

// A word as the log lines print it: "0x" and eight digits.
std::string Hex(uint32_t word)
{
    // Room for "0x", eight digits and the terminator, 11 characters in all.
    char text[16];
    std::snprintf(text, sizeof text, "0x%.8X", word);
    return text;
}

std::string Hex(const void* pointer)
{
    // Keeps the low 32 bits, as the log lines do: a pointer 0x7FFC12345678 is expected as
    // 0x12345678.
    return Hex(uint32_t(reinterpret_cast<uintptr_t>(pointer)));
}

// What a call that logs `line` (none when empty) writes.
std::vector<std::string> Lines(const std::string& line)
{
    // An empty text gives an empty list, which demands that nothing was logged, and not a list
    // with one empty line.
    return line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line};
}

CardDescriptor Descriptor(uint8_t type, uint8_t flexRay, uint8_t can)
{
    CardDescriptor descriptor{};
    descriptor.firmwareVersion = 0x06030001;
    descriptor.cardType = type;
    descriptor.numFlexRay = flexRay;
    descriptor.numCan = can;
    return descriptor;
}

// A card without hardware whose answers the test sets and whose calls it reads back.
class ScriptedCard : public test::FakeCard {
public:
    using FakeCard::FakeCard;

    // Pairs of controller kind and index, kind 0 being FlexRay and 1 CAN. No operation of this
    // card changes the set; a test puts a controller in to make it count as running.
    bool IsMonitoringStarted(uint32_t kind, uint32_t cc) override { return Monitoring.contains({kind, cc}); }
    bool IsEventTypeSupported(int32_t type, bool) override { return Supported.contains(type); }
    // Records the period as it arrives, so a conversion done by Common shows in the recorded
    // number.
    tvErrorValue SetTimer(bool on, uint32_t period) override { return Note("SetTimer", on, period); }
    tvErrorValue NotificationPacket(bool on, uint32_t period) override
    {
        return Note("NotificationPacket", on, period);
    }
    tvErrorValue SetContinueOnPacketOverflow(bool on) override { return Note("SetContinueOnPacketOverflow", on, 0); }
    tvErrorValue SetEventHandle(uint32_t cc, uint64_t event, int32_t type) override
    {
        // Packs index and type into one number: index 9 with type 2 becomes 902. Of the event
        // itself only whether it is nonzero is kept.
        return Note("SetEventHandle", event != 0, cc * 100 + uint32_t(type));
    }
    tvErrorValue Trigger(bool on, const tvTriggerCommand& command) override
    {
        return Note("Trigger", on, command.Type);
    }
    // There is no switch to record, so `on` is false here and in the two slot operations below.
    tvErrorValue ReconfigureStartV2(uint32_t slot) override { return Note("ReconfigureStartV2", false, slot); }
    tvErrorValue ReconfigureReadV2(uint32_t, uint32_t*, uint32_t slot) override
    {
        return Note("ReconfigureReadV2", false, slot);
    }
    tvErrorValue ReconfigureWriteV2(uint32_t, const uint8_t*, uint32_t slot) override
    {
        return Note("ReconfigureWriteV2", false, slot);
    }
    tvErrorValue SetCcIndex(int32_t index) override
    {
        // Kept in a field and not in Calls; GetFRCcIndex hands the same value back.
        Index = index;
        return 0;
    }
    tvErrorValue GetFRCcIndex(int32_t* index) override
    {
        *index = Index;
        // The index is written even when a failure is returned, so the caller has to go by the
        // result.
        return IndexResult;
    }
    tvErrorValue GetCurrentTimeStamp(uint32_t* cardTime, uint64_t* hostCounter) override
    {
        *cardTime = 7;
        *hostCounter = 8;
        return 0;
    }
    tvErrorValue MemoryAccess(const MemoryAccessRecord& access, void* readBack, const void* writeData,
                              void* readBuffer) override
    {
        Access = access;
        // Only the addresses are kept and no memory is read or written. The const_cast merely lets
        // the three pointers share one vector; their order is read-back, write data, read buffer.
        AccessBuffers = {readBack, const_cast<void*>(writeData), readBuffer};
        return 0;
    }
    tvErrorValue GetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool* on) override
    {
        if (on == nullptr)
            return tv::MakeError(102);
        *on = true;
        return 0;
    }
    tvErrorValue GetInfoTarvic(tvCardInfo* info, platform::Device*) override
    {
        // Differs from the ids 3 and 4 under which the table lists the cards, so a test can see
        // whose id ended up in the record.
        info->CardId = 0x55;
        info->CardType = GetDescriptor().cardType;
        // Allocated before the result is returned, even for a failure, so the error path of Common
        // has something to release. On success it goes to the caller with the record and is freed
        // along with it.
        info->CcInfo = new tvCcInfo{};
        return InfoResult;
    }

    // One call: what it was given, in a form a table compares.
    struct Call {
        std::string name;
        bool on;
        uint32_t value;
        // Compares all three fields, which lets whole call lists be checked against a table.
        bool operator==(const Call&) const = default;
    };
    // Grows until a test clears it.
    std::vector<Call> Calls;
    std::set<std::pair<uint32_t, uint32_t>> Monitoring;
    // Type 2 is the timer event that SetTimer asks for. Type 7 is left out so that a test can have
    // a type refused.
    std::set<int32_t> Supported{1, 2, 3, 12, 15};
    int32_t Index = 0;
    // Returned by GetFRCcIndex, which the calls without a controller index depend on.
    tvErrorValue IndexResult = 0;
    tvErrorValue InfoResult = 0;
    MemoryAccessRecord Access{};
    std::vector<void*> AccessBuffers;

private:
    tvErrorValue Note(const char* name, bool on, uint32_t value)
    {
        // Reports success, so an error in a test that records calls stems from Common and not from
        // the card.
        Calls.push_back({name, on, value});
        return 0;
    }
};

std::ostream& operator<<(std::ostream& out, const ScriptedCard::Call& call)
{
    // Lets googletest print a differing call in readable form, for example SetTimer(1, 100), in
    // place of raw bytes.
    return out << call.name << "(" << call.on << ", " << call.value << ")";
}

// The card table with scripted cards: card 3 a Vorudar II card with one FlexRay and two CAN
// controllers, card 4 a USB card.
class CardCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // InitResult is static, so a refusal set by an earlier test would otherwise carry over
        // into this one.
        test::FakeCard::AnswerSuccess();
        common.SetCardFactory([this](const CardDescriptor& descriptor) {
            auto made = std::make_unique<ScriptedCard>(descriptor);
            // Does not own. A card is made when it is opened, so after opening card 4 and then
            // card 3 this points to card 3.
            card = made.get();
            return made;
        });
        Add(3, Descriptor(kCardTypeVorudar, 1, 2));
        Add(4, Descriptor(kCardTypeUSB, 1, 1));
    }

    void Add(uint32_t id, CardDescriptor descriptor)
    {
        CommonHelper entry;
        entry.Descriptor = descriptor;
        // Held while the candidate is added and released when the function ends, before a test
        // opens the card.
        tvThreading::ScopedLock global(common.GlobalLock());
        ASSERT_TRUE(common.AddCandidate(id, entry));
    }
    tvHandle Open(uint32_t id)
    {
        tvHandle handle = nullptr;
        // EXPECT and not ASSERT, because an ASSERT cannot return from a function that has a
        // result. After a failure the handle may be null.
        EXPECT_EQ(common.Open(&handle, id), 0u);
        return handle;
    }

    Common common{nullptr};
    ScriptedCard* card = nullptr;
};

TEST_F(CardCalls, ArgumentChecksWinOverAnInvalidHandle)
{
    const tvHandle never = reinterpret_cast<tvHandle>(uintptr_t(0x1234));
    // Valid targets for the arguments that are not under test, so each case has a single thing
    // wrong.
    uint32_t value = 0;
    uint64_t wide = 0;
    // A missing pointer mostly gives 101, but GetCcIndex and GetInfoTarvic answer 102, as do
    // values out of range. The level 100 is refused even though that call switches the
    // notification off.
    const struct {
        uint32_t code;
        std::string line;
        std::function<tvErrorValue()> call;
    } cases[] = {
        {101, "[Common::Receive] code is a null pointer.", [&] { return common.Receive(never, nullptr); }},
        {101,
         "[Common::GetCurrentTimeStamp] Parameter pTimeStamp (0x00000000) or pPerfCounter (" + Hex(&wide)
             + ") isn't valid.",
         [&] { return common.GetCurrentTimeStamp(never, nullptr, &wide); }},
        {101,
         "[Common::GetCurrentHighResTimeStamp] Parameter pTimeStamp (" + Hex(&wide)
             + ") or pPerfCounter (0x00000000) isn't valid.",
         [&] { return common.GetCurrentHighResTimeStamp(never, &wide, nullptr); }},
        {102, "[Common::SetReceiveBufferLevelNotification] Parameter procent (0) isn't valid.",
         [&] { return common.SetReceiveBufferLevelNotification(never, true, 0); }},
        {102, "[Common::SetReceiveBufferLevelNotification] Parameter procent (100) isn't valid.",
         [&] { return common.SetReceiveBufferLevelNotification(never, false, 100); }},
        {101, "[Common::GetUserDefinedCardId] Parameter pUserDefinedCardId (0x00000000) isn't valid ",
         [&] { return common.GetUserDefinedCardId(never, nullptr); }},
        {101, "[Common::GetNumberCcs] Parameter pNumberCC (0x00000000) isn't valid ",
         [&] { return common.GetNumberCcs(never, nullptr); }},
        {102, "[Common::GetCcIndex] pCcIndex = NULL.", [&] { return common.GetCcIndex(never, nullptr); }},
        {102, "[Common::GetInfoTarvic] pInfoHwSw = NULL.", [&] { return common.GetInfoTarvic(never, nullptr); }},
        {101, "[Common::GetBARRegister] Parameter uiValue (0x00000000) isn't valid ",
         [&] { return common.GetBARRegister(never, 1, 0, nullptr); }},
        {101, "[Common::Read] Buffer is a null pointer.", [&] { return common.Read(never, 0, 0, nullptr, 4, 32); }},
        {102, "[Common::Read] Length is zero.", [&] { return common.Read(never, 0, 0, &value, 0, 32); }},
        {101, "[Common::Write] Buffer is a null pointer.", [&] { return common.Write(never, 0, 0, nullptr, 4, 32); }},
        {102, "[Common::Write] Length is zero.", [&] { return common.Write(never, 0, 0, &value, 0, 32); }},
        {101, "[Common::ReconfigureRead] uiValue is a null pointer.",
         [&] { return common.ReconfigureRead(never, 0, nullptr); }},
        {101, "[Common::ReconfigureReadV2] uiValue is a null pointer.",
         [&] { return common.ReconfigureReadV2(never, 0, nullptr, 1); }},
        {101, "[Common::ReconfigureReadV3] uiValue is a null pointer.",
         [&] { return common.ReconfigureReadV3(never, 0, nullptr, 1); }},
        {101, "[Common::FWGetImageInfo] Parameter pState (0x00000000) isn't valid.",
         [&] { return common.FWGetImageInfo(never, 0, nullptr); }},
        // With its arguments in order the same call meets the handle.
        {104, "", [&] { return common.Read(never, 0, 0, &value, 4, 32); }},
    };
    for (const auto& c : cases) {
        // Captures from debug level up, so the comparison also fails on an additional line of
        // lower rank.
        TraceCapture trace(GetCommonTracer());
        EXPECT_EQ(Code(c.call()), c.code) << c.line;
        EXPECT_EQ(trace.Messages(), Lines(c.line));
    }
}

TEST_F(CardCalls, FirmwareCheckOnACardWhoseInitRefusedIt)
{
    // Has to precede the Open, which runs the card's initialization. Open itself still succeeds,
    // so the handle is valid and each guarded call must refuse on its own.
    test::FakeCard::InitResult = tv::MakeError(126);
    const tvHandle h = Open(3);
    card->Supported.insert(7);
    // Not zero to begin with, so that the clearing checked after the loop is visible; the same
    // holds for `wide`.
    uint32_t value = 5;
    uint64_t wide = 5;
    uint8_t counts[5] = {};
    uint8_t on = 0;
    tvPacket* list = nullptr;
    // The operations the firmware check guards, each with the name its line carries.
    const struct {
        // The name in the log line, which is not always that of the method called: SetEventHandle
        // and MonitoringStart end up in SetEventHandleV2 and FRMonitoringStart, and the line bears
        // those names.
        const char* logName;
        std::function<tvErrorValue()> call;
    } guarded[] = {
        {"Receive", [&] { return common.Receive(h, &list); }},
        {"GetCurrentTimeStamp", [&] { return common.GetCurrentTimeStamp(h, &value, &wide); }},
        {"ResetTimestamp", [&] { return common.ResetTimestamp(h); }},
        {"SetTimer", [&] { return common.SetTimer(h, true, 100); }},
        {"NotificationPacket", [&] { return common.NotificationPacket(h, true, 100); }},
        {"SetEventHandleV2", [&] { return common.SetEventHandleV2(h, 0, 9, 2); }},
        {"SetEventHandleV2", [&] { return common.SetEventHandle(h, 9, 2); }},
        {"SetReceiveBufferLevelNotification", [&] { return common.SetReceiveBufferLevelNotification(h, true, 5); }},
        {"SetContinueOnPacketOverflow", [&] { return common.SetContinueOnPacketOverflow(h, true); }},
        {"Trigger",
         [&] {
             return common.Trigger(h, true, tvTriggerCommand{1, 0, 0});
         }},
        {"SetTrigger", [&] { return common.SetTrigger(h, tvTriggerConfigurationEx{}); }},
        {"SetBusTermination", [&] { return common.SetBusTermination(h, 0, 0, true); }},
        {"GetBusTermination", [&] { return common.GetBusTermination(h, 0, 0, &on); }},
        {"SetBusTermination", [&] { return common.SetBusTerminationCc(h, 0, 0, 1, true); }},
        {"GetBusTermination", [&] { return common.GetBusTerminationCc(h, 0, 0, 1, &on); }},
        {"SetUserDefinedCardId", [&] { return common.SetUserDefinedCardId(h, 1); }},
        {"GetUserDefinedCardId", [&] { return common.GetUserDefinedCardId(h, &value); }},
        {"GetNumberCcs", [&] { return common.GetNumberCcs(h, counts); }},
        {"CheckVersion", [&] { return common.CheckVersion(h); }},
        {"ConfigureTarvicTimeStamp", [&] { return common.ConfigureTarvicTimeStamp(h, tvTimeStampConfiguration{}); }},
        {"FRMonitoringStart", [&] { return common.MonitoringStart(h, 0, false, false, false, false); }},
        {"FRMonitoringStop", [&] { return common.MonitoringStop(h); }},
        {"FRMonitoringStart", [&] { return common.FRMonitoringStart(h, 0, 0, false, false, false, false); }},
        {"FRMonitoringStop", [&] { return common.FRMonitoringStop(h, 0); }},
    };
    for (const auto& c : guarded) {
        TraceCapture trace(GetCommonTracer());
        // The value is kept because it is examined twice, once for its code and once for its
        // detailed text.
        const tvErrorValue result = c.call();
        EXPECT_EQ(Code(result), 126u) << c.logName;
        EXPECT_EQ(tvtest::DetailText(result), kFirmwareText);
        EXPECT_THAT(trace.Messages(),
                    ElementsAre(std::string("[Common::") + c.logName + "] Firmware update required."));
    }
    // The refusals happen in Common, and none of the calls got through to the card.
    EXPECT_TRUE(card->Calls.empty());
    // Both time-stamp outputs are cleared once the card is found, the refusal notwithstanding.
    EXPECT_EQ(value, 0u);
    // The stronger of the two checks, since `wide` went only to GetCurrentTimeStamp, while `value`
    // was also handed to GetUserDefinedCardId.
    EXPECT_EQ(wide, 0u);

    // What works on such a card: information, flash, raw memory, sizes, the CC index.
    tvCardInfo* info = nullptr;
    tvFWImageInfo image{};
    // Each call has valid arguments, so a failure would mean that the firmware check had been
    // extended to it.
    const std::function<tvErrorValue()> free[] = {
        [&] { return common.GetInfoTarvic(h, &info); },
        [&] { return common.GetAllMemorySizes(h, &value, nullptr, nullptr, nullptr, nullptr, nullptr); },
        [&] { return common.Read(h, 0, 0, &value, 4, 32); },
        [&] { return common.Write(h, 0, 0, &value, 4, 32); },
        [&] { return common.ReconfigureStart(h); },
        [&] { return common.ReconfigureStartV2(h, 1); },
        [&] { return common.ReconfigureStop(h); },
        [&] { return common.ReconfigureRead(h, 0, &value); },
        [&] { return common.ReconfigureWrite(h, 0, 0); },
        [&] { return common.FWGetImageInfo(h, 0, &image); },
        [&] { return common.FWSelectImage(h, 0); },
        [&] { return common.SetCcIndex(h, 0); },
        [&] { return common.GetCcIndex(h, &value); },
    };
    for (const auto& call : free)
        EXPECT_EQ(call(), 0u);
    // The first call in the list filled `info`; its record belongs to the test and is freed with
    // the kind that matches it.
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, info), 0u);
}

TEST_F(CardCalls, ControllerChecks)
{
    const tvHandle h = Open(3); // one FlexRay, two CAN controllers
    uint8_t on = 0;
    // With one FlexRay and two CAN controllers, the first invalid index is 1 for FlexRay and 2 for
    // CAN. The bus type is 0 or 1 in the same order, and a 2 is refused as a bus type with 142
    // before any index matters. Type 12 belongs to a FlexRay controller, so its index is checked.
    const struct {
        uint32_t code;
        const char* line;
        std::function<tvErrorValue()> call;
    } cases[] = {
        {129, "[Common::checkCard] Invalid FlexRay CC index detected.", [&] { return common.SetCcIndex(h, 1); }},
        {129, "[Common::checkCard] Invalid FlexRay CC index detected.",
         [&] { return common.FRMonitoringStart(h, 1, 0, false, false, false, false); }},
        {129, "[Common::checkCard] Invalid FlexRay CC index detected.", [&] { return common.FRMonitoringStop(h, 1); }},
        {129, "[Common::checkCard] Invalid CAN CC index detected.",
         [&] { return common.SetBusTerminationCc(h, 1, 2, 1, true); }},
        {142, "[Common::checkCard] Invalid bus type detected.",
         [&] { return common.GetBusTerminationCc(h, 2, 0, 1, &on); }},
        {129, "[Common::checkCard] Invalid FlexRay CC index detected.",
         [&] { return common.SetEventHandleV2(h, 1, 9, 12); }},
        // A type the card does not know is refused before the index is looked at.
        {106, "[Common::SetEventHandleV2] Notification type (7) is not supported.",
         [&] { return common.SetEventHandleV2(h, 9, 9, 7); }},
    };
    for (const auto& c : cases) {
        TraceCapture trace(GetCommonTracer());
        EXPECT_EQ(Code(c.call()), c.code) << c.line;
        // Exactly one line is expected, so a second check that also logged would fail here.
        EXPECT_THAT(trace.Messages(), ElementsAre(c.line));
    }
    EXPECT_TRUE(card->Calls.empty());
    // The index stays as it was after the refused SetCcIndex.
    EXPECT_EQ(card->Index, 0);
    // A card-wide type passes its index on unchecked.
    EXPECT_EQ(common.SetEventHandleV2(h, 9, 9, 2), 0u);
    // 902 is index 9 times 100 plus type 2: the index reached the card although it has no
    // controller 9.
    EXPECT_THAT(card->Calls, ElementsAre(ScriptedCard::Call{"SetEventHandle", true, 902}));
}

TEST_F(CardCalls, RangesAndWhatReachesTheCard)
{
    const tvHandle h = Open(3);
    const std::string handle = Hex(h);
    uint32_t value = 0;
    using Call = ScriptedCard::Call;
    // The rows sit on both sides of each limit. The packet interval reaches the card divided by
    // ten: 50 becomes 5, and 655350 becomes 65535, the largest 16-bit number. The timer passes
    // unchanged up to 16777215, which is 2^24 - 1. Slots end at 8 and trigger type 3 is too high.
    // SetEventHandle with type 15 is recorded as 15 because the current index is 0.
    const struct {
        uint32_t code;
        std::string line;
        std::function<tvErrorValue()> call;
        // Empty for a refusal, so a call that is refused and yet passed on would be caught.
        std::vector<Call> reached;
    } cases[] = {
        {106,
         "[Common::NotificationPacket] The timerInterval value 0 isn't supported. The interval must be in the "
         "range 50 to 655350.",
         [&] { return common.NotificationPacket(h, false, 0); },
         {}},
        {106,
         "[Common::NotificationPacket] The timerInterval value 655351 isn't supported. The interval must be in "
         "the range 50 to 655350.",
         [&] { return common.NotificationPacket(h, true, 655351); },
         {}},
        {0, "", [&] { return common.NotificationPacket(h, true, 50); }, {{"NotificationPacket", true, 5}}},
        {0, "", [&] { return common.NotificationPacket(h, true, 655350); }, {{"NotificationPacket", true, 65535}}},
        {0, "", [&] { return common.SetTimer(h, true, 16777215); }, {{"SetTimer", true, 16777215}}},
        {102,
         "[Common::SetTimer] Timer is out of range (nTimeout: 16777216 Max: 16777215)",
         [&] { return common.SetTimer(h, true, 16777216); },
         {}},
        {102,
         "[Common::Trigger] Configuration type isn't valid (3).",
         [&] {
             return common.Trigger(h, true, tvTriggerCommand{3, 0, 0});
         },
         {}},
        {0,
         "",
         [&] {
             return common.Trigger(h, true, tvTriggerCommand{2, 0, 0});
         },
         {{"Trigger", true, 2}}},
        {102, "", [&] { return common.ReconfigureStartV2(h, 9); }, {}},
        {0, "", [&] { return common.ReconfigureStartV2(h, 8); }, {{"ReconfigureStartV2", false, 8}}},
        {102, "", [&] { return common.ReconfigureReadV2(h, 0, &value, 9); }, {}},
        {0, "", [&] { return common.ReconfigureReadV2(h, 0, &value, 8); }, {{"ReconfigureReadV2", false, 8}}},
        {102, "", [&] { return common.ReconfigureWriteV2(h, 0, nullptr, 9); }, {}},
        {0,
         "",
         [&] { return common.SetContinueOnPacketOverflow(h, true); },
         {{"SetContinueOnPacketOverflow", true, 0}}},
        {0, "", [&] { return common.SetEventHandle(h, 9, 15); }, {{"SetEventHandle", true, 15}}},
    };
    for (const auto& c : cases) {
        // The same card serves all the rows, so the calls of the row before have to go.
        card->Calls.clear();
        TraceCapture trace(GetCommonTracer());
        EXPECT_EQ(Code(c.call()), c.code) << c.line;
        EXPECT_EQ(trace.Messages(), Lines(c.line));
        EXPECT_EQ(card->Calls, c.reached) << c.line;
    }

    // A timer needs the card's timer event.
    card->Supported.erase(2);
    {
        TraceCapture trace(GetCommonTracer());
        // The period 10 is well within range, so 105 can only come from the missing event type.
        EXPECT_EQ(Code(common.SetTimer(h, true, 10)), 105u);
        EXPECT_THAT(trace.Messages(), ElementsAre("[Common::SetTimer] Timer event is not supported."));
    }

    // Any controller monitoring, the last CAN one alone included, keeps the overflow switch.
    const std::pair<uint32_t, uint32_t> runs[] = {{1, 7}, {0, 3}};
    // The indexes 7 and 3 lie beyond the one FlexRay and two CAN controllers this card counts.
    // Refusing them shows that Common asks for more indexes than the descriptor's counts.
    for (const auto& running : runs) {
        // Replaces the whole set, so only one controller runs in each pass and must be found by
        // itself.
        card->Monitoring = {running};
        card->Calls.clear();
        TraceCapture trace(GetCommonTracer());
        EXPECT_EQ(Code(common.SetContinueOnPacketOverflow(h, false)), 112u);
        EXPECT_THAT(
            trace.Messages(),
            ElementsAre("[Common::SetContinueOnPacketOverflow] Monitoring is already active hTarvic=" + handle));
        EXPECT_TRUE(card->Calls.empty());
    }
}

TEST_F(CardCalls, RawMemoryRecordAndItsRefusals)
{
    const tvHandle h = Open(3);
    uint8_t buffer[8] = {};
    // A width of 16 is refused with 106. In the next two calls the width is right and area 6 is
    // the fault, giving 102; area 5 is accepted below.
    EXPECT_EQ(Code(common.Read(h, 0, 0, buffer, 8, 16)), 106u);
    EXPECT_EQ(Code(common.Read(h, 6, 0, buffer, 8, 32)), 102u);
    EXPECT_EQ(Code(common.Write(h, 6, 0, buffer, 8, 32)), 102u);

    ASSERT_EQ(common.Read(h, 5, 0x40, buffer, 8, 32), 0u);
    // A copy, since the card overwrites its record on the next access.
    const MemoryAccessRecord read = card->Access;
    // The width becomes bytes, 32 bits giving 4, while the length of 8 was given in bytes and
    // stays as it is.
    EXPECT_EQ(read.width, 4u);
    EXPECT_EQ(read.area, 5u);
    // 1 stands for reading; the write below carries 2.
    EXPECT_EQ(read.direction, 1u);
    EXPECT_EQ(read.addressIncrement, 0u);
    EXPECT_EQ(read.offset, 0x40u);
    EXPECT_EQ(read.repeatCount, 1u);
    EXPECT_EQ(read.readBeforeWrite, 0u);
    EXPECT_EQ(read.length, 8u);
    // A read hands its buffer over in the last place and a write in the middle one; the unused
    // places must be null.
    EXPECT_THAT(card->AccessBuffers, ElementsAre(nullptr, nullptr, buffer));

    ASSERT_EQ(common.Write(h, 2, 0x80, buffer, 4, 32), 0u);
    EXPECT_EQ(card->Access.direction, 2u);
    EXPECT_EQ(card->Access.area, 2u);
    EXPECT_EQ(card->Access.length, 4u);
    EXPECT_THAT(card->AccessBuffers, ElementsAre(nullptr, buffer, nullptr));
}

TEST_F(CardCalls, InformationRecordDriverHandleAndIndexes)
{
    const tvHandle usb = Open(4);
    tvCardInfo* info = nullptr;
    ASSERT_EQ(common.GetInfoTarvic(usb, &info), 0u);
    // A USB record carries the id the table lists the card under.
    EXPECT_EQ(info->CardId, 4u);
    // The scripted card sets neither the flags nor the library version, so both come from Common.
    EXPECT_EQ(info->Flags & 1u, 1u);
    uint32_t version[4] = {};
    Common::GetLibraryVersion(version);
    EXPECT_EQ(std::vector<uint32_t>(info->LibraryVersion, info->LibraryVersion + 4),
              std::vector<uint32_t>(version, version + 4));
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, info), 0u);

    // The card's failure hands nothing out and leaks nothing.
    card->InfoResult = tv::MakeError(107);
    // The old record has been freed. Without the reset the pointer would still hold its address,
    // and the null check below would say nothing.
    info = nullptr;
    EXPECT_EQ(Code(common.GetInfoTarvic(usb, &info)), 107u);
    EXPECT_EQ(info, nullptr);

    // No driver device: null, the kind untouched; a null kind pointer does no harm.
    int32_t kind = -5;
    // The return value is the driver's handle and not an error code, so 0 means that there is
    // none.
    EXPECT_EQ(common.GetDriverHandle(usb, &kind), 0u);
    EXPECT_EQ(kind, -5);
    EXPECT_EQ(common.GetDriverHandle(usb, nullptr), 0u);
    // No FlexRay controller object: no register window to read.
    uint32_t value = 0;
    // The descriptor counts one FlexRay controller but the card has no object for it, which is 127
    // and not the index error 129.
    EXPECT_EQ(Code(common.GetBARRegister(usb, 0, 0, &value)), 127u);

    // From here on `card` is card 3, so the failure set further down concerns this one.
    const tvHandle pci = Open(3);
    // A PCI-family record keeps the card's own id.
    ASSERT_EQ(common.GetInfoTarvic(pci, &info), 0u);
    EXPECT_EQ(info->CardId, 0x55u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, info), 0u);

    // The classic forms find their index through the card; its failure is logged and returned.
    card->IndexResult = tv::MakeError(101);
    // Begins after the opens and the record calls, so it holds only the lines of the next two
    // calls.
    TraceCapture trace(GetCommonTracer());
    EXPECT_EQ(Code(common.MonitoringStart(pci, 0, true, true, false, false)), 101u);
    // Type 1 is supported, so the call gets past the type check to the index lookup that fails.
    EXPECT_EQ(Code(common.SetEventHandle(pci, 9, 1)), 101u);
    const std::string error = Hex(tv::MakeError(101));
    EXPECT_THAT(trace.Messages(), ElementsAre("[Common::MonitoringStart] GetFRCcIndex return with error=" + error,
                                              "[Common::SetEventHandle] GetFRCcIndex return with error=" + error));

    // A closed handle: null and nothing written.
    ASSERT_EQ(common.Close(pci, 0), 0u);
    kind = -5;
    EXPECT_EQ(common.GetDriverHandle(pci, &kind), 0u);
    EXPECT_EQ(kind, -5);
}

// ---------------------------------------------------------------------------------------------
// The simulated PMC II card

class SimulatedPmc2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_FR_MONITORING_START);
        tvCardInfo* list = nullptr;
        // The id is not fixed, so the list is searched for it. With several PMC II cards the last
        // one in the list is used.
        ASSERT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
        for (const tvCardInfo* record = list; record != nullptr; record = record->Next)
            if (record->CardType == kCardTypePMC2)
                id = record->CardId;
        // Freed before the assertion below, which would otherwise leave the list behind when no
        // card was found.
        FreeMemory(tvMemoryCardInfoList, list);
        // 0 is the initial value and means that no such card was listed.
        ASSERT_NE(id, 0u);
        ASSERT_EQ(common.Open(&h, id), 0u);
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp has failed, when there may be no handle to close.
        if (h != nullptr) {
            EXPECT_EQ(common.Close(h, 0), 0u);
        }
    }

    Common common{nullptr};
    uint32_t id = 0;
    tvHandle h = nullptr;
};

TEST_F(SimulatedPmc2, MonitoringRefusalsAndTheIndexTheClassicFormsUse)
{
    const std::string handle = Hex(h);
    // An index the card does not have leaves the one set before.
    ASSERT_EQ(common.SetCcIndex(h, 1), 0u);
    // The card has two FlexRay controllers, so 2 is the first index out of range.
    EXPECT_EQ(Code(common.SetCcIndex(h, 2)), 129u);
    // Neither the index set before nor the refused one, so the 1 read back must have been written
    // by the call.
    uint32_t cc = 9;
    ASSERT_EQ(common.GetCcIndex(h, &cc), 0u);
    EXPECT_EQ(cc, 1u);

    // Takes no index and so uses the one set above. The next steps rely on controller 1 being the
    // one that runs.
    ASSERT_EQ(common.MonitoringStart(h, tvMonitoringDebug, true, true, false, false), 0u);
    {
        TraceCapture trace(GetCommonTracer());
        EXPECT_EQ(Code(common.MonitoringStart(h, tvMonitoringDebug, true, true, false, false)), 112u);
        // Naming controller 1 outright meets the same refusal and the same line as the form
        // without an index, which shows that both mean the same controller.
        EXPECT_EQ(Code(common.FRMonitoringStart(h, 1, tvMonitoringDebug, true, true, false, false)), 112u);
        EXPECT_EQ(Code(common.SetContinueOnPacketOverflow(h, true)), 112u);
        EXPECT_THAT(
            trace.Messages(),
            ElementsAre("[Common::FRMonitoringStart] Monitoring is already active hTarvic=" + handle,
                        "[Common::FRMonitoringStart] Monitoring is already active hTarvic=" + handle,
                        "[Common::SetContinueOnPacketOverflow] Monitoring is already active hTarvic=" + handle));
    }
    // Controller 1 runs, controller 0 does not.
    {
        TraceCapture trace(GetCommonTracer());
        EXPECT_EQ(Code(common.FRMonitoringStop(h, 0)), 107u);
        EXPECT_THAT(trace.Messages(),
                    ElementsAre("[Common::FRMonitoringStop] Monitoring couldn't be stopped for hTarvic=" + handle
                                + ". Isn't started yet."));
    }
    // Stops by explicit index what the form without an index started.
    EXPECT_EQ(common.FRMonitoringStop(h, 1), 0u);
    {
        TraceCapture trace(GetCommonTracer());
        // Still bound to index 1, which has just been stopped, so this is refused as well.
        EXPECT_EQ(Code(common.MonitoringStop(h)), 107u);
        EXPECT_THAT(trace.Messages(),
                    ElementsAre("[Common::FRMonitoringStop] Monitoring couldn't be stopped for hTarvic=" + handle
                                + ". Isn't started yet."));
    }
    // The switch refused during monitoring is accepted once no controller runs.
    EXPECT_EQ(common.SetContinueOnPacketOverflow(h, false), 0u);
}

TEST_F(SimulatedPmc2, RegisterWindowsDriverHandleAndCardInformation)
{
    uint32_t value = 0;
    {
        TraceCapture trace(GetCommonTracer());
        EXPECT_EQ(Code(common.GetBARRegister(h, 1, 0x800, &value)), 113u);
        EXPECT_THAT(trace.Messages(),
                    ElementsAre("[Common::GetBARRegister] Couldn't get value for BAR1 register 0x00000800. Register "
                                "isn't readable."));
    }
    int32_t kind = 0;
    // A handle is returned here, in contrast to the USB cards, which give 0 and leave the kind
    // alone.
    EXPECT_NE(common.GetDriverHandle(h, &kind), 0u);
    EXPECT_EQ(kind, 2);

    tvCardInfo* info = nullptr;
    ASSERT_EQ(common.GetInfoTarvic(h, &info), 0u);
    // The record carries the id under which the card was listed and opened.
    EXPECT_EQ(info->CardId, id);
    EXPECT_EQ(info->CardType, uint32_t(kCardTypePMC2));
    EXPECT_EQ(info->Flags & 1u, 1u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, info), 0u);

    uint8_t counts[5] = {};
    ASSERT_EQ(common.GetNumberCcs(h, counts), 0u);
    // The first count is that of the FlexRay controllers and agrees with index 1 being valid and 2
    // not.
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(common.CheckVersion(h), 0u);
}

// ---------------------------------------------------------------------------------------------
// The simulated USB card

constexpr const char* kUsbSerial = "240001";

void AdvanceMs(uint32_t ms)
{
    // Milliseconds to nanoseconds. The factor is widened first, because 5000 ms are already
    // 5,000,000,000 ns, more than 32 bits hold.
    tvSimUsbAdvanceClock(uint64_t(ms) * 1'000'000);
}

TEST(SimulatedUsbCard, InformationCarriesTheIdItWasOpenedWithAndClassicFormsUseController0)
{
    const std::string json = R"({"cards":[{"family":"usb","serial":")" + std::string(kUsbSerial)
                           + R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}]}]})";
    // The simulated hardware and its clock have to be in place before a card is opened.
    ASSERT_TRUE(tvSimUsbSetHardware(json.c_str(), 0));
    ASSERT_TRUE(tvSimUsbUseVirtualClock(1'000'000'000));
    // Makes the card's polling waits advance the virtual clock. It is set for the class and not
    // for one card, so it is taken back at the end of the test.
    CardBaseUSB::SetPollWait(&AdvanceMs);
    {
        // Lives in an inner block, so the table and its card are gone before the wait function is
        // reset.
        Common common(nullptr);
        common.SetCardFactory([](const CardDescriptor& d) { return std::make_unique<CardUSB>(d); });
        CommonHelper entry;
        // Pads the serial to 14 characters with zeros: 240001 becomes 00000000240001.
        entry.SerialNumber = std::string(14 - std::strlen(kUsbSerial), '0') + kUsbSerial;
        entry.Descriptor = CardDescriptor{0x06040010, kCardTypeUSB, 1, 3, 1, 0, {}};
        {
            tvThreading::ScopedLock global(common.GlobalLock());
            ASSERT_TRUE(common.AddCandidate(6, entry));
        }
        tvHandle h = nullptr;
        ASSERT_EQ(common.Open(&h, 6), 0u);
        tvCardInfo* info = nullptr;
        ASSERT_EQ(common.GetInfoTarvic(h, &info), 0u);
        // The id given to AddCandidate and Open, which the card cannot know from its hardware.
        EXPECT_EQ(info->CardId, 6u);
        EXPECT_EQ(info->CardType, uint32_t(kCardTypeUSB));
        EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, info), 0u);

        int32_t kind = -1;
        EXPECT_EQ(common.GetDriverHandle(h, &kind), 0u);
        // Still the initial value: without a driver device the kind is not written.
        EXPECT_EQ(kind, -1);
        // One FlexRay controller: the CC index is the only one there is.
        EXPECT_EQ(Code(common.SetCcIndex(h, 1)), 129u);
        uint32_t cc = 9;
        EXPECT_EQ(common.GetCcIndex(h, &cc), 0u);
        EXPECT_EQ(cc, 0u);
        EXPECT_EQ(common.Close(h, 0), 0u);
    }
    CardBaseUSB::SetPollWait(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Through the exports of the shared library, as a program runs it

template <class Function>
Function Find(void* library, const char* name)
{
    // The cast checks nothing, so Function has to match the exported signature exactly. dlsym
    // gives null for a name the library does not have.
    return reinterpret_cast<Function>(::dlsym(library, name));
}

TEST(LiveThroughTheExports, MonitorReceiveFreeStop)
{
    std::error_code ec;
    // The form with an error code does not throw, so a failure here leads to the skip below.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Goes up from the program's folder and into a neighbouring one: /build/tests/x leads to
    // /build/lib/tarvic/libtvBase.so.
    const auto path = exe.parent_path().parent_path() / "lib" / "tarvic" / "libtvBase.so";
    if (ec || !std::filesystem::exists(path))
        GTEST_SKIP() << "libtvBase.so not built";
    // RTLD_NOW resolves all functions at once, so an unresolved one fails here and not in the
    // middle of the run. RTLD_LOCAL keeps the library's symbols from being used for other
    // libraries loaded later.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto code = Find<uint32_t (*)(tvErrorValue)>(library, "tvGetErrorCode");
    auto enumerate = Find<tvErrorValue (*)(tvCardInfo**, uint32_t)>(library, "tvbGetEnumTarvicsV3");
    // What the library allocated is also released by the library, through this export.
    auto freeMemory = Find<tvErrorValue (*)(int32_t, void*)>(library, "tvFreeMemory");
    auto open = Find<tvErrorValue (*)(tvHandle*, uint32_t)>(library, "tvbOpen");
    auto close = Find<tvErrorValue (*)(tvHandle)>(library, "tvbClose");
    // The flags are 32-bit numbers at this boundary and not bool, which is why a value such as
    // 0x100 can be passed at all.
    auto start = Find<tvErrorValue (*)(tvHandle, tvMonitoringModes, uint32_t, uint32_t, uint32_t, uint32_t)>(
        library, "tvbMonitoringStart");
    auto stop = Find<tvErrorValue (*)(tvHandle)>(library, "tvbMonitoringStop");
    auto setEvent = Find<tvErrorValue (*)(tvHandle, tvOsHandle, int32_t)>(library, "tvbSetEventHandle");
    auto level = Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t)>(library, "tvbSetReceiveBufferLevelNotification");
    auto receive = Find<tvErrorValue (*)(tvHandle, tvPacket**)>(library, "tvbReceive");

    tvCardInfo* list = nullptr;
    ASSERT_EQ(enumerate(&list, 1), 0u);
    uint32_t id = 0;
    for (const tvCardInfo* record = list; record != nullptr; record = record->Next)
        if (record->CardType == kCardTypePMC2)
            id = record->CardId;
    ASSERT_EQ(freeMemory(tvMemoryCardInfoList, list), 0u);
    ASSERT_NE(id, 0u);
    tvHandle h = nullptr;
    ASSERT_EQ(open(&h, id), 0u);

    // Flags count by their low byte: 0x100 is off.
    ASSERT_EQ(start(h, tvMonitoringDebug, 1, 1, 0x100, 0x100), 0u);
    EXPECT_EQ(code(start(h, tvMonitoringDebug, 1, 1, 0, 0)), 112u);
    // Outlives the handle, which is closed before the test ends, so its descriptor stays valid
    // while it is registered.
    platform::Event levelReached(platform::Event::Reset::Auto);
    // Registered before the level notification is switched on, so the first signal cannot be lost.
    ASSERT_EQ(setEvent(h, tvOsHandle(levelReached.descriptor()), 15), 0u);
    ASSERT_EQ(level(h, 1, 1), 0u);
    // Waits for the buffer to reach the level and not for a fixed time, so the following receive
    // finds packets on a slow machine too.
    ASSERT_TRUE(levelReached.wait(tvtest::guard(std::chrono::seconds(120)))) << "the ring never reached 1 %";

    std::map<uint32_t, size_t> byType;
    tvPacket* packets = nullptr;
    ASSERT_EQ(receive(h, &packets), 0u);
    ASSERT_NE(packets, nullptr);
    for (const tvPacket* p = packets; p != nullptr; p = p->next)
        ++byType[uint32_t(p->type)];
    // One call frees the whole chain. The kind differs from that of the card list and must match
    // what is freed.
    EXPECT_EQ(freeMemory(tvMemoryBlockArray, packets), 0u);
    // The cluster's remote nodes: every cycle an info packet, and their frames.
    EXPECT_GT(byType[tvPacketTypeInfo], 0u);
    // operator[] makes a missing type count as 0, so its absence is an ordinary failed
    // expectation.
    EXPECT_GT(byType[tvPacketTypeFlexRay], 0u);

    EXPECT_EQ(stop(h), 0u);
    EXPECT_EQ(code(stop(h)), 107u);
    EXPECT_EQ(close(h), 0u);
    // The pointer argument is valid, so the call gets past the argument check and the closed
    // handle decides. The library is unloaded only afterwards, since the function pointers are of
    // no use from then on.
    EXPECT_EQ(code(receive(h, &packets)), 104u);
    ::dlclose(library);
}

} // namespace
} // namespace tvb
