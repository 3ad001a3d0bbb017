// The FlexRay controller operations of the card table: argument checks ahead of the handle, the
// firmware and controller checks, monitoring refusals, register writes and the buffer layout they
// reset, frame-id filter lists and the classic forms on the card's FlexRay controller index; on
// fake cards, and on a simulated USB card whose register write fails.

#include "cardapi/cards/CardUSB.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/tests/ApiTestSupport.h"
#include "cardapi/tests/UsbTestSupport.h"
#include "sim/usb/FtdFaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tvb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Call = FakeFlexRay::Call;

// Writes to kGtuc7 and kMhdc also change the buffer manager: the first supplies the static slot
// count from bit 16 upwards, the second the static payload length from its low bits. kMrc can be
// read through the API, but FRSetCcRegister refuses to write it.
constexpr uint32_t kSucc1 = 0x80, kMhdc = 0x98, kGtuc7 = 0xB8, kMrc = 0x300;

// One call with its expected outcome. `code` is compared with tv::ErrorCode of the result, not
// with the whole error value, and `log` is the complete expected output, so an empty list demands
// silence.
struct Case {
    const char* name;
    std::function<tvErrorValue()> call;
    uint32_t code;
    std::vector<std::string> log;
};

class ApiFlexRay : public ApiFixture {
protected:
    // Runs one case with non-fatal checks, so a failing row doesn't stop the rest of a table. Only
    // the log is cleared here; the fake controller's Calls keep growing across cases, which lets a
    // test assert after a whole table that nothing reached the controller.
    void Expect(const Case& c)
    {
        log.Clear();
        EXPECT_EQ(tv::ErrorCode(c.call()), c.code) << c.name;
        // The whole list is compared, so a surplus line fails the case just as a missing one does.
        EXPECT_EQ(Log(), c.log) << c.name;
    }

    // Targets for the output pointers of the calls under test. They keep their values from one
    // case to the next, so a test that relies on a starting value has to set it itself.
    int32_t state = 0;
    uint32_t value = 0, other = 0;
    tvFRCcConfiguration configuration{};
};

TEST_F(ApiFlexRay, ArgumentChecksWinOverAnInvalidHandle)
{
    Common& c = common;
    // With this handle, a method that looked up the card before checking its arguments would
    // answer 104 instead of the 101 or 102 expected below.
    const tvHandle h = kInvalidHandle;
    const uint32_t ids[] = {1};
    // 0x1A2 is 418, which leaves 2 when divided by 4, so FRSetCcRegister rejects it with 102. The
    // classic SetCcRegister gets the same offset but answers 104 silently, because it meets the
    // handle first. Channel limits differ too: 4 is refused by both acceptance filters, while 0 is
    // refused by the transmit filter but passes the software acceptance filter and goes on to the
    // handle check.
    const Case cases[] = {
        {"FRSetCcRegister",
         [&] { return c.FRSetCcRegister(h, 0, 0x1A2, 0); },
         102,
         {"[Common::FRSetCcRegister] Couldn't set value for register 0x000001A2. Register isn't a multiple of 4 "
          "bytes."}},
        {"SetCcRegister", [&] { return c.SetCcRegister(h, 0x1A2, 0); }, 104, {}},
        {"FRGetCcConfiguration",
         [&] { return c.FRGetCcConfiguration(h, 0, nullptr); },
         101,
         {"[Common::FRGetCcConfiguration] Parameter pCfg (0x00000000) isn't valid "}},
        {"FRGetCcRegister",
         [&] { return c.FRGetCcRegister(h, 0, kSucc1, nullptr); },
         101,
         {"[Common::GetCcRegister] Parameter uiValue (0x00000000) isn't valid."}},
        {"FRGetCcState",
         [&] { return c.FRGetCcState(h, 0, nullptr); },
         101,
         {"[Common::GetCcState] Parameter pState (0x00000000) isn't valid."}},
        {"FRGetCcTimerConfig",
         [&] { return c.FRGetCcTimerConfig(h, 0, nullptr); },
         101,
         {"[Common::FRGetCcTimerConfig] Parameter pCfg isn't valid pCfg=0x00000000"}},
        {"FRCalculateMacrotickOffset",
         [&] { return c.FRCalculateMacrotickOffset(h, 0, 1, 2, nullptr); },
         101,
         {"[Common::FRCalculateMacrotickOffset] Parameter pValue (0x00000000) isn't valid."}},
        {"FRSetSoftwareAcceptanceFilter",
         [&] { return c.FRSetSoftwareAcceptanceFilter(h, 0, 4, ids, 1); },
         102,
         {"[Common::FRSetSoftwareAcceptanceFilter] Parameter channel (0x00000004) isn't valid."}},
        {"FRSetHardwareAcceptanceFilter",
         [&] { return c.FRSetHardwareAcceptanceFilter(h, 0, 4, ids, 1, true); },
         102,
         {"[Common::FRSetHardwareAcceptanceFilter] Parameter channel (0x00000004) isn't valid."}},
        {"FRSetHardwareTransmitFilter",
         [&] { return c.FRSetHardwareTransmitFilter(h, 0, 0, ids, 1, true, false); },
         102,
         {"[Common::FRSetHardwareTransmitFilter] Parameter channel (0x00000000) isn't valid."}},
        // Valid arguments meet the handle check, which logs nothing.
        {"FRGetCcState valid", [&] { return c.FRGetCcState(h, 0, &state); }, 104, {}},
        {"FRSetSoftwareAcceptanceFilter channel 0",
         [&] { return c.FRSetSoftwareAcceptanceFilter(h, 0, 0, ids, 1); },
         104,
         {}},
        {"FRSetTransceiverState 2", [&] { return c.FRSetTransceiverState(h, 0, 2, 0); }, 104, {}},
        {"Filter", [&] { return c.Filter(h, 7, ids, 1); }, 104, {}},
    };
    for (const Case& one : cases)
        Expect(one);
}

TEST_F(ApiFlexRay, ACardWithoutCompletedInitAnswers126)
{
    // Has to be set before Open, so that the card opened next is the one whose init ends in 126.
    // Open still yields a handle the calls below can use.
    FakeCard::InitResult = tv::MakeError(126);
    const tvHandle h = Open(ApiDescriptor(2));
    Common& c = common;
    const uint32_t ids[] = {1};
    // Builds the single expected log line. For a classic form the name passed in is that of the FR
    // method it forwards to, since that is where the check logs.
    const auto firmware = [](const char* method) {
        return std::vector<std::string>{std::string("[Common::") + method + "] Firmware update required."};
    };
    // Index, offset and channel are all acceptable here, which leaves the firmware check as the
    // only reason to refuse.
    const Case cases[] = {
        {"FRSetCcConfiguration", [&] { return c.FRSetCcConfiguration(h, 0, configuration); }, 126,
         firmware("FRSetCcConfiguration")},
        {"FRGetCcState", [&] { return c.FRGetCcState(h, 0, &state); }, 126, firmware("FRGetCcState")},
        {"FRSetCcRegister", [&] { return c.FRSetCcRegister(h, 0, kGtuc7, 0); }, 126, firmware("FRSetCcRegister")},
        {"FRSetHardwareAcceptanceFilter", [&] { return c.FRSetHardwareAcceptanceFilter(h, 0, 1, ids, 1, false); }, 126,
         firmware("FRSetHardwareAcceptanceFilter")},
        // A classic form reaches the FR method's check with the card's index.
        {"GetCcState", [&] { return c.GetCcState(h, &state); }, 126, firmware("FRGetCcState")},
        {"Filter", [&] { return c.Filter(h, 1, ids, 1); }, 126, firmware("FRSetSoftwareAcceptanceFilter")},
    };
    for (const Case& one : cases)
        Expect(one);
    // The returned error value carries a readable text besides its code, which the table doesn't
    // look at.
    EXPECT_EQ(tvtest::DetailText(c.FRTransmitSymbol(h, 0, 1)), kFirmwareText);
}

TEST_F(ApiFlexRay, AnIndexBeyondTheCardsFlexRayControllersAnswers129)
{
    // Two FlexRay controllers make 0 and 1 the valid indexes, so 2 is the first one out of range.
    const tvHandle h = Open(ApiDescriptor(2));
    Common& c = common;
    const std::vector<std::string> invalid{"[Common::checkCard] Invalid FlexRay CC index detected."};
    // A marker value: if the refused FRGetCcState wrote to its output, the check after the table
    // would no longer find 77.
    state = 77;
    const Case cases[] = {
        {"FRGetCcState", [&] { return c.FRGetCcState(h, 2, &state); }, 129, invalid},
        {"FRSetCcConfiguration", [&] { return c.FRSetCcConfiguration(h, 2, configuration); }, 129, invalid},
        {"FRSetCcRegister", [&] { return c.FRSetCcRegister(h, 5, kGtuc7, 0); }, 129, invalid},
        {"FRGetTransceiverState", [&] { return c.FRGetTransceiverState(h, 2, &value, &other); }, 129, invalid},
        {"FRSetCcTimerConfig", [&] { return c.FRSetCcTimerConfig(h, 2, 5, true); }, 129, invalid},
    };
    for (const Case& one : cases)
        Expect(one);
    EXPECT_EQ(state, 77) << "the caller's state stays untouched";
    // Covers the whole table at once, since Expect never clears Calls: the index check comes
    // before any access to the controller.
    EXPECT_THAT(flexRay().Calls, IsEmpty());

    // A classic form takes its index from the card, so an out-of-range index there must run into
    // the same check and the same log line.
    card().CcIndex = 2;
    Expect({"classic GetCcState", [&] { return c.GetCcState(h, &state); }, 129, invalid});

    // With no FlexRay controller even index 0 is out of range, for the FR form and the classic
    // form alike.
    const tvHandle none = Open(ApiDescriptor(0));
    Expect({"no FlexRay", [&] { return c.FRTransmitSymbol(none, 0, 1); }, 129, invalid});
    Expect({"no FlexRay, classic", [&] { return c.TransmitSymbol(none, 1); }, 129, invalid});
}

TEST_F(ApiFlexRay, MonitoringRefusesConfigurationAndLockedRegisters)
{
    const tvHandle h = Open(ApiDescriptor(2));
    Common& c = common;
    // Monitoring is kept per controller. Only controller 0 is set, so the case on index 1 shows
    // the rule that applies outside monitoring.
    flexRay().Monitoring[0] = true;
    // Three different refusals: 108 for what monitoring locks, 114 for a register that isn't
    // writable on a controller that isn't monitoring, and 113 for an offset that can't be read.
    const Case cases[] = {
        {"FRSetCcConfiguration",
         [&] { return c.FRSetCcConfiguration(h, 0, configuration); },
         108,
         {"[Common::FRSetCcConfiguration] During Monitoring setting a new CC configuration is not allowed."}},
        {"FRSetCcRegister GTUC7",
         [&] { return c.FRSetCcRegister(h, 0, kGtuc7, 0); },
         108,
         {"[Common::FRSetCcRegister] Couldn't set value for register 0x000000B8. Register isn't writable during "
          "monitoring."}},
        // Not monitoring, controller 1 takes configuration registers only.
        {"FRSetCcRegister MRC",
         [&] { return c.FRSetCcRegister(h, 1, kMrc, 0); },
         114,
         {"[Common::FRSetCcRegister] Couldn't set value for register 0x00000300. Register isn't writable."}},
        {"FRGetCcRegister beyond",
         [&] { return c.FRGetCcRegister(h, 0, 0x400, &value); },
         113,
         {"[Common::FRGetCcRegister] Couldn't get value for register 0x00000400. Register isn't readable."}},
    };
    for (const Case& one : cases)
        Expect(one);
    // The refused read counts here as well: offset 0x400 is turned down without asking the
    // controller.
    EXPECT_THAT(flexRay().Calls, IsEmpty());

    // What the controller allows during monitoring, and every other operation, goes through.
    EXPECT_EQ(c.FRSetCcRegister(h, 0, 0x20, 0x55), 0u);
    // Reading has its own check: MRC, refused for writing above with 114, is readable even while
    // this controller is monitoring.
    EXPECT_EQ(c.FRGetCcRegister(h, 0, kMrc, &value), 0u);
    // 16777215 is 2^24 - 1 and the next call uses 2^24. Both are handed to the controller
    // unchanged, with the bool recorded as the last number, 1 or 0.
    EXPECT_EQ(c.FRSetCcTimerConfig(h, 0, 16777215, true), 0u);
    EXPECT_EQ(c.FRSetCcTimerConfig(h, 0, 16777216, false), 0u);
    EXPECT_THAT(flexRay().Calls,
                ElementsAre(Call{"SetCcRegister", 0, 0x20, 0x55}, Call{"GetCcRegister", 0, kMrc},
                            Call{"SetCcTimerConfig", 0, 16777215, 1}, Call{"SetCcTimerConfig", 0, 16777216, 0}));
}

TEST_F(ApiFlexRay, ALayoutRegisterFeedsTheManagerAndLeavesTheDefaultLayout)
{
    const tvHandle h = Open(ApiDescriptor(2));
    MessageBufferManager& manager = flexRay().manager();
    // The static segment is described first, then one transmit buffer is added on top of the
    // default ones, so that a later return to the default layout can be seen in the item count.
    manager.SetNumberOfStaticSlots(10);
    manager.SetStaticPayloadLength(8);
    uint32_t id = 0;
    ASSERT_EQ(manager.Add(StaticTx(3, 8), id, 0), 0u);
    // Counted with the extra buffer in place. The later check only asks for fewer items, so it
    // doesn't depend on how many buffers the default layout has.
    const size_t itemsWithExtra = manager.GetItems().size();
    // Drops anything logged during the setup, because the log is compared as a whole after the
    // write.
    log.Clear();

    // 40 shifted left by 16 is 0x00280000; the manager must read the slot count 40 back out of it,
    // replacing the 10 set above.
    EXPECT_EQ(common.FRSetCcRegister(h, 0, kGtuc7, 40u << 16), 0u);
    EXPECT_EQ(manager.GetNumberOfStaticSlots(), 40u);
    EXPECT_LT(manager.GetItems().size(), itemsWithExtra) << "back to the default layout";
    // The reset must also reach the controller, and exactly once per register write.
    EXPECT_EQ(flexRay().CallsOf("WriteMsgBufLayout").size(), 1u);
    // The card lacks self-synchronisation: its reset logs and the write still succeeds.
    EXPECT_THAT(Log(), ElementsAre("[Common::checkIsSelfSyncAvailable] SelfSync Feature isn't available."));

    // Here the number sits in the low bits, so 16 is taken as the payload length without a shift,
    // replacing the 8 set above.
    EXPECT_EQ(common.FRSetCcRegister(h, 0, kMhdc, 16), 0u);
    EXPECT_EQ(manager.GetStaticPayloadLength(), 16u);
    // An ordinary register leaves the layout alone.
    flexRay().Calls.clear();
    // Only the register write itself may show up; a WriteMsgBufLayout call would mean that the
    // buffers had been reset for nothing.
    EXPECT_EQ(common.FRSetCcRegister(h, 0, 0xA0, 7), 0u);
    EXPECT_THAT(flexRay().Calls, ElementsAre(Call{"SetCcRegister", 0, 0xA0, 7}));
}

TEST_F(ApiFlexRay, AFailedRegisterWriteAnswersItsErrorAndLeavesTheLayout)
{
    const tvHandle h = Open(ApiDescriptor(2));
    MessageBufferManager& manager = flexRay().manager();
    // Differs from the 40 slots encoded in the failing write, so a manager updated in spite of the
    // error would be noticed.
    manager.SetNumberOfStaticSlots(10);
    // Plain `auto` makes a copy, so later changes in the manager can't alter the list used for
    // comparison.
    const auto itemsBefore = manager.GetItems();
    flexRay().SetRegisterResult = tv::MakeError(107);
    // Two layout registers and one ordinary one: the error path has to be the same for all three.
    for (uint32_t offset : {kGtuc7, kMhdc, 0xA0u}) {
        log.Clear();
        flexRay().Calls.clear();
        const tvErrorValue result = common.FRSetCcRegister(h, 0, offset, 40u << 16);
        // The whole value is compared, not just its code: the controller's error is passed on
        // unchanged.
        EXPECT_EQ(result, tv::MakeError(107)) << offset;
        char line[128];
        std::snprintf(line, sizeof line,
                      "[Common::FRSetCcRegister] Couldn't set value for register 0x%.8X. Errorcode = 0x%.8X", offset,
                      result);
        EXPECT_THAT(Log(), ElementsAre(line));
        // One attempt and nothing after it. The layout may be written only once the register write
        // has succeeded.
        EXPECT_THAT(flexRay().Calls, ElementsAre(Call{"SetCcRegister", 0, offset, 40u << 16}));
    }
    EXPECT_EQ(manager.GetNumberOfStaticSlots(), 10u);
    EXPECT_EQ(manager.GetStaticPayloadLength(), 0u);
    EXPECT_EQ(manager.GetItems().size(), itemsBefore.size());
}

TEST_F(ApiFlexRay, FilterListsAreSortedDistinctAndInRange)
{
    const tvHandle h = Open(ApiDescriptor(2));
    // Holds duplicates of 3 and 5, a zero, and 4000, which is above the largest FlexRay frame id.
    // The hardware filters receive {0, 3, 5}; the software filter drops the zero too and receives
    // {3, 5}.
    const uint32_t ids[] = {5, 0, 3, 5, 4000, 3};
    EXPECT_EQ(common.FRSetSoftwareAcceptanceFilter(h, 1, 2, ids, 6), 0u);
    EXPECT_EQ(common.FRSetHardwareAcceptanceFilter(h, 1, 3, ids, 6, true), 0u);
    // The two flags, true and false, appear in the recorded call as the single number 2.
    EXPECT_EQ(common.FRSetHardwareTransmitFilter(h, 0, 1, ids, 6, true, false), 0u);
    // A null list is fine when the count is 0: it goes through as an empty filter. With a count of
    // 2 the transmit filter below answers 101.
    EXPECT_EQ(common.FRSetSoftwareAcceptanceFilter(h, 0, 1, nullptr, 0), 0u);
    // Channel 0 is passed on by the hardware acceptance filter, whereas the software filter stops
    // there, as the next block shows.
    EXPECT_EQ(common.FRSetHardwareAcceptanceFilter(h, 0, 0, ids, 6, false), 0u);
    EXPECT_THAT(flexRay().Calls,
                ElementsAre(Call{"Filter", 1, 2, 0, {3, 5}}, Call{"HardwareFilter", 1, 3, 1, {0, 3, 5}},
                            Call{"HardwareTransmitConfig", 0, 1, 2, {0, 3, 5}}, Call{"Filter", 0, 1, 0, {}},
                            Call{"HardwareFilter", 0, 0, 0, {0, 3, 5}}));
    EXPECT_THAT(Log(), IsEmpty());

    // The software filter on no channel changes nothing.
    flexRay().Calls.clear();
    EXPECT_EQ(common.FRSetSoftwareAcceptanceFilter(h, 0, 0, ids, 6), 0u);
    EXPECT_THAT(flexRay().Calls, IsEmpty());
    // Lines() is used here because the level matters: selecting no channel is reported as INFO and
    // still returns 0.
    EXPECT_THAT(log.Lines(),
                ElementsAre(tvtest::TraceLine{"INFO", "[Common::FRSetSoftwareAcceptanceFilter] No channel selected."}));

    log.Clear();
    // Channel 2 is valid for this method, so the null pointer alone causes the refusal.
    EXPECT_EQ(tv::ErrorCode(common.FRSetHardwareTransmitFilter(h, 0, 2, nullptr, 2, false, false)), 101u);
    EXPECT_THAT(Log(), ElementsAre("[Common::FRSetHardwareTransmitFilter] Parameter pData (0x00000000) isn't valid."));
    EXPECT_THAT(flexRay().Calls, IsEmpty());
}

TEST_F(ApiFlexRay, StateSymbolAndTransceivers)
{
    const tvHandle h = Open(ApiDescriptor(2));
    Common& c = common;
    // A state other than 2, the one in which the symbol is sent further down.
    flexRay().State = 3;
    Expect({"FRTransmitSymbol",
            [&] { return c.FRTransmitSymbol(h, 1, 1); },
            125,
            {"[Common::FRTransmitSymbol] A symbol can only be transmitted in NORMAL_ACTIVE state."}});
    // The second state, 2, is out of range. This check comes after the handle: the invalid-handle
    // test also passes a 2 and gets 104.
    Expect({"FRSetTransceiverState",
            [&] { return c.FRSetTransceiverState(h, 1, 0, 2); },
            102,
            {"[Common::FRSetTransceiverState] Incorrect tvTransceiverStates"}});
    // One null pointer of the two is enough to be refused, with code 102 rather than the 101 other
    // null outputs get.
    Expect({"FRGetTransceiverState",
            [&] { return c.FRGetTransceiverState(h, 1, &value, nullptr); },
            102,
            {"[Common::FRGetTransceiverState] Parameters are null"}});
    // The single call is FRTransmitSymbol asking for the state; both transceiver refusals happen
    // before the controller is reached.
    EXPECT_THAT(flexRay().Calls, ElementsAre(Call{"GetCcState", 1}));

    flexRay().Calls.clear();
    flexRay().State = 2;
    EXPECT_EQ(c.FRTransmitSymbol(h, 1, 3), 0u);
    EXPECT_EQ(c.FRSetTransceiverState(h, 1, 1, 0), 0u);
    EXPECT_EQ(c.FRGetCcState(h, 1, &state), 0u);
    EXPECT_EQ(state, 2);
    // The state is queried right before the symbol is sent, so GetCcState appears ahead of
    // TransmitSymbol as well as for the explicit query.
    EXPECT_THAT(flexRay().Calls, ElementsAre(Call{"GetCcState", 1}, Call{"TransmitSymbol", 1, 3},
                                             Call{"SetTransceiverState", 1, 1, 0}, Call{"GetCcState", 1}));
}

TEST_F(ApiFlexRay, ClassicFormsActOnTheCardsIndex)
{
    const tvHandle h = Open(ApiDescriptor(2));
    Common& c = common;
    // Not 0, so a classic form that ignored the card's index would show up in the loop below.
    card().CcIndex = 1;
    const uint32_t ids[] = {9, 4};
    EXPECT_EQ(c.GetCcState(h, &state), 0u);
    EXPECT_EQ(c.SetCcRegister(h, 0xA0, 1), 0u);
    EXPECT_EQ(c.GetCcRegister(h, 0xA0, &value), 0u);
    EXPECT_EQ(c.TransmitSymbol(h, 1), 0u);
    EXPECT_EQ(c.Filter(h, 1, ids, 2), 0u);
    EXPECT_EQ(c.SetTransceiverState(h, 0, 1), 0u);
    EXPECT_EQ(c.GetTransceiverState(h, &value, &other), 0u);
    EXPECT_EQ(c.SetCcTimerConfig(h, 8, true), 0u);
    EXPECT_EQ(c.GetCcTimerConfig(h, &value), 0u);
    EXPECT_EQ(c.CalculateMacrotickOffset(h, 3, 4, &value), 0u);
    for (const Call& call : flexRay().Calls)
        EXPECT_EQ(call.cc, 1u) << call.name;
    // Ten operations make eleven calls, because TransmitSymbol first queries the state.
    EXPECT_EQ(flexRay().Calls.size(), 11u);
    // The ids 9, 4 arrive as 4, 9: the classic form gets the same sorting as the FR method.
    EXPECT_THAT(flexRay().CallsOf("Filter"), ElementsAre(Call{"Filter", 1, 1, 0, {4, 9}}));

    // When the card can't supply its index, the classic form stops and logs under its own name,
    // GetCcState, instead of reaching FRGetCcState.
    card().IndexResult = tv::MakeError(107);
    Expect({"GetCcState",
            [&] { return c.GetCcState(h, &state); },
            107,
            {"[Common::GetCcState] GetFRCcIndex return with error=0x" + [] {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08X", tv::MakeError(107));
                return std::string(hex);
            }()}});
}

TEST_F(ApiFlexRay, ConfigurationRecordResetsTheBuffersFirst)
{
    const tvHandle h = Open(ApiDescriptor(2));
    EXPECT_EQ(common.FRSetCcConfiguration(h, 1, configuration), 0u);
    // The default layout is written before the record.
    const auto& calls = flexRay().Calls;
    // Fatal, because the lines below index into the list. Only its two first entries and its last
    // are checked, so the number of message buffers in the default layout stays open.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().name, "WriteMsgBufLayout");
    EXPECT_EQ(calls[1].name, "SetCcMessageBuffer");
    EXPECT_EQ(calls.back(), (Call{"SetCcConfiguration", 1}));

    flexRay().Result = tv::MakeError(141);
    log.Clear();
    EXPECT_EQ(common.FRSetCcConfiguration(h, 1, configuration), tv::MakeError(141));
    char line[128];
    std::snprintf(line, sizeof line, "[Common::FRSetCcConfiguration] Failed to configure the FlexRay tvCC2 (0x%X).",
                  tv::MakeError(141));
    // The self-synchronisation line comes from the buffer reset, so the buffers have already been
    // reset by the time the record fails.
    EXPECT_THAT(Log(), ElementsAre("[Common::checkIsSelfSyncAvailable] SelfSync Feature isn't available.", line));
    EXPECT_EQ(common.FRGetCcConfiguration(h, 1, &configuration), tv::MakeError(141));
}

// ---- a simulated USB card -------------------------------------------------------------------

constexpr const char* kUsbCard = "240001";

// Runs the same API on a real CardUSB over the simulator instead of the fakes. The simulated
// hardware and the card factory have to be in place before the card is added and opened.
class ApiFlexRayUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string json = R"({"cards":[{"family":"usb","serial":")" + std::string(kUsbCard)
                               + R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}]}]})";
        // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown
        // checks the handle.
        ASSERT_TRUE(tvSimUsbSetHardware(json.c_str(), 0));
        ASSERT_TRUE(tvSimUsbUseVirtualClock(1'000'000'000));
        common.SetCardFactory([](const CardDescriptor& descriptor) { return std::make_unique<CardUSB>(descriptor); });
        CommonHelper entry;
        // Pads the serial to 14 characters: six digits get eight zeros in front, giving
        // 00000000240001.
        entry.SerialNumber = std::string(14 - std::string(kUsbCard).size(), '0') + kUsbCard;
        entry.Descriptor = ApiDescriptor(1);
        entry.Descriptor.cardType = kCardTypeUSB;
        {
            // AddCandidate is called under the global lock; the inner block releases it before
            // Open runs.
            tvThreading::ScopedLock global(common.GlobalLock());
            ASSERT_TRUE(common.AddCandidate(1, entry));
        }
        ASSERT_EQ(common.Open(&handle, 1), 0u);
    }
    void TearDown() override
    {
        if (handle != nullptr) {
            EXPECT_EQ(common.Close(handle, 0), 0u);
        }
    }

    // The lock covers only the lookup. The returned reference is meant for use while the handle is
    // open, which in these tests lasts until TearDown.
    CardBase& Card()
    {
        tvThreading::ScopedLock global(common.GlobalLock());
        return *common.FindCard(handle);
    }
    MessageBufferManager& Manager() { return *Card().GetFlexRayController()->GetMessageBufferManager(0); }

    Common common{nullptr};
    tvHandle handle = nullptr;
};

TEST_F(ApiFlexRayUsb, ClassicFormsAddressControllerZero)
{
    // The card accepts the index, yet the classic GetCcState still succeeds, while an explicit
    // index 1 answers 129. The classic forms therefore stay on controller 0 here.
    EXPECT_EQ(Card().SetCcIndex(1), 0u);
    int32_t state = -1;
    EXPECT_EQ(common.GetCcState(handle, &state), 0u);
    EXPECT_EQ(tv::ErrorCode(common.FRGetCcState(handle, 1, &state)), 129u) << "the card has one FlexRay controller";
    uint32_t value = 0;
    EXPECT_EQ(common.SetCcRegister(handle, 0xA0, 0x1234), 0u);
    // Written through the classic form and read back through the FR form with index 0, which shows
    // that both address the same controller.
    EXPECT_EQ(common.FRGetCcRegister(handle, 0, 0xA0, &value), 0u);
    // Only the low 20 bits are compared; 0x1234 fits well within them.
    EXPECT_EQ(value & 0xFFFFF, 0x1234u);
}

TEST_F(ApiFlexRayUsb, AFailingStaticSlotWriteAnswersItsErrorAndChangesNothing)
{
    MessageBufferManager& manager = Manager();
    const uint32_t slotsBefore = manager.GetNumberOfStaticSlots();
    const auto itemsBefore = manager.GetItems();
    uint32_t gtuc7Before = 0, mrcBefore = 0;
    // The starting values must be read before the fault is switched on, since these reads use the
    // same transport.
    ASSERT_EQ(common.FRGetCcRegister(handle, 0, kGtuc7, &gtuc7Before), 0u);
    ASSERT_EQ(common.FRGetCcRegister(handle, 0, kMrc, &mrcBefore), 0u);

    // Starts after the setup and takes errors only, so the comparison below sees just what the
    // failing write reports.
    tvtest::TraceCapture log(GetCommonTracer(), tv::LevelError);
    // The card carries none of the register write's requests out, however often the transport tries.
    ASSERT_TRUE(tvSimUsbFaultReplies(kUsbCard, TvSimUsbReplyStatusNone, 1000, 0));
    // 20 slots in the upper half and 50 in the lower give 0x00140032.
    const uint32_t gtuc7 = (20u << 16) | 50u;
    const tvErrorValue result = common.FRSetCcRegister(handle, 0, kGtuc7, gtuc7);
    // Replies are restored before anything is checked, otherwise the register reads below would
    // fail too.
    ASSERT_TRUE(tvSimUsbFaultReplies(kUsbCard, TvSimUsbReplyOk, 0, 0));
    // The exact transport error isn't fixed here; the expected log line is built from whatever
    // value came back.
    EXPECT_NE(result, 0u);
    char line[128];
    std::snprintf(line, sizeof line,
                  "[Common::FRSetCcRegister] Couldn't set value for register 0x000000B8. Errorcode = 0x%.8X", result);
    EXPECT_THAT(log.Messages(), ElementsAre(line));
    EXPECT_EQ(manager.GetNumberOfStaticSlots(), slotsBefore);
    EXPECT_EQ(manager.GetItems().size(), itemsBefore.size());
    uint32_t now = 0;
    ASSERT_EQ(common.FRGetCcRegister(handle, 0, kGtuc7, &now), 0u);
    EXPECT_EQ(now, gtuc7Before);
    // MRC describes the message RAM, so comparing it as well can reveal a buffer layout written
    // despite the failure.
    ASSERT_EQ(common.FRGetCcRegister(handle, 0, kMrc, &now), 0u);
    EXPECT_EQ(now, mrcBefore);

    // The same write going through feeds the manager.
    EXPECT_EQ(common.FRSetCcRegister(handle, 0, kGtuc7, gtuc7), 0u);
    // Only the upper part, 20, becomes the slot count; the 50 below it stays in the register
    // value, which is read back whole.
    EXPECT_EQ(manager.GetNumberOfStaticSlots(), 20u);
    ASSERT_EQ(common.FRGetCcRegister(handle, 0, kGtuc7, &now), 0u);
    EXPECT_EQ(now, gtuc7);
}

} // namespace
} // namespace tvb::test
