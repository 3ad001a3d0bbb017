// The CAN operations of the card table: their argument checks, the firmware and controller checks,
// the monitoring refusals and failure lines with a CAN controller of the test's own, and frames
// sent on the simulated PCI card (through the driver) and the simulated USB card.

#include "cardapi/api/Common.h"
#include "cardapi/cards/CardUSB.h"
#include "cardapi/tests/ApiTestSupport.h"
#include "cardapi/tests/FakeCard.h"
#include "cardapi/tests/StubControllers.h"
#include "cardapi/tests/TestSupport.h"
#include "protocol/CardWordFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvb {
namespace {

using test::FakeCard;
using tvtest::TraceCapture;

// The tests call the CAN methods of a Common and compare two things with what they expect: the
// returned error value and the lines its tracer writes. For the checks, the fixture's card factory
// builds cards around a controller that records calls and gives a preset result, so an empty
// record shows that Common refused a call itself. Several tests loop over one table holding a call
// of each method. The two tests at the end send a real frame through a shared helper on simulated
// cards. The environment is registered during static initialization, because googletest wants it
// before RUN_ALL_TESTS, and googletest then owns it.
const auto* const gCards = ::testing::AddGlobalTestEnvironment(new tvtest::BuiltInPciCards);

// A CAN controller that answers what the test sets and remembers what it was asked.
class RecordingCan : public tvtest::NullCAN {
public:
    RecordingCan() : NullCAN(uint64_t(0)) {}

    // An index of 8 or more answers false before the array is read, so out-of-range probes stay
    // inside `monitoring`.
    bool IsMonitoringStarted(uint32_t cc) override { return cc < 8 && monitoring[cc]; }
    // Like the other overrides, this keeps just the name and the index: a call on controller 1 is
    // recorded as "Transmit(1)", and its data and flags are dropped.
    tvErrorValue Transmit(uint32_t cc, uint32_t, const uint8_t*, bool, bool) override { return Called("Transmit", cc); }
    tvErrorValue SetMessageBuffer(uint32_t cc, uint32_t, const tvCANMsgBufCfg&, bool) override
    {
        return Called("SetMessageBuffer", cc);
    }
    tvErrorValue GetMessageBuffer(uint32_t cc, uint32_t, tvCANMsgBufCfg*) override
    {
        return Called("GetMessageBuffer", cc);
    }
    tvErrorValue SetCcConfiguration(uint32_t cc, const tvCANCcConfiguration&) override
    {
        return Called("SetCcConfiguration", cc);
    }
    tvErrorValue SetTxFifoConfiguration(uint32_t cc, const tvCANTxFifoConfiguration&) override
    {
        return Called("SetTxFifoConfiguration", cc);
    }
    tvErrorValue GetTxFifoConfiguration(uint32_t cc, tvCANTxFifoConfiguration*) override
    {
        return Called("GetTxFifoConfiguration", cc);
    }
    tvErrorValue TxFifoTransmit(uint32_t cc, uint32_t, bool, const uint8_t*, uint8_t) override
    {
        return Called("TxFifoTransmit", cc);
    }
    tvErrorValue TxFifoReset(uint32_t cc, bool) override { return Called("TxFifoReset", cc); }
    tvErrorValue MonitoringStart(uint32_t cc, bool, uint32_t) override { return Called("MonitoringStart", cc); }
    tvErrorValue MonitoringStop(uint32_t cc) override { return Called("MonitoringStop", cc); }
    tvErrorValue GetCcState(uint32_t cc, int32_t* state) override
    {
        // Read before it is overwritten, so `stateSeen` holds what the caller left in the
        // variable. The pointer must not be null.
        stateSeen = *state;
        *state = 2;
        return Called("GetCcState", cc);
    }

    // In order of arrival, and not cleared between calls, so a test that compares the whole list
    // sees everything since the card was opened.
    std::vector<std::string> calls;
    // Set by the test alone. MonitoringStart and MonitoringStop do not change it, so a controller
    // marked as running stays so after a stop.
    bool monitoring[8] = {};
    // One answer for all the recorded operations, success until a test sets a failure.
    tvErrorValue result = 0;
    // Starts at -1, so a 0 found here can only come from a GetCcState call.
    int32_t stateSeen = -1;

private:
    tvErrorValue Called(const char* operation, uint32_t cc)
    {
        calls.push_back(std::string(operation) + "(" + std::to_string(cc) + ")");
        return result;
    }
};

class CanCard : public FakeCard {
public:
    // Whether a controller object exists is independent of descriptor.numCan, which lets a test
    // build a card that counts controllers but has none.
    CanCard(const CardDescriptor& descriptor, bool withController) : FakeCard(descriptor)
    {
        if (withController) {
            auto controller = std::make_unique<RecordingCan>();
            // The plain pointer is taken before the move, which leaves `controller` null.
            can = controller.get();
            CAN = std::move(controller);
        }
    }
    // Does not own: the controller belongs to CAN. Null on a card built without one.
    RecordingCan* can = nullptr;
};

CardDescriptor Descriptor(uint8_t can)
{
    // Fields not set below stay zero, so such a card counts no FlexRay controllers.
    CardDescriptor descriptor{};
    descriptor.firmwareVersion = 0x06030001;
    descriptor.cardType = kCardTypePMC2;
    descriptor.numCan = can;
    return descriptor;
}

// A handle Open did not return. A call that gets as far as looking it up answers 104.
const tvHandle kNeverIssued = reinterpret_cast<tvHandle>(uintptr_t(0x1234));
// Eight different bytes, so a swapped or shifted byte shows when the frame comes back.
const uint8_t kData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

using Method = tvtest::ControllerMethod;

// One call of each CAN method on controller cc.
std::vector<Method> AllMethods()
{
    // The arguments are valid throughout, so a refusal can only come from the handle, the
    // firmware, the controller index or the monitoring state. The names serve as keys:
    // MonitoringRefusals searches by them and the failure test looks up its expected lines by
    // them, so a new or renamed entry has to be followed there.
    return {
        {"CANSetCcConfiguration",
         [](Common& c, tvHandle h, uint32_t cc) { return c.CANSetCcConfiguration(h, cc, {}); }},
        {"CANSetMessageBuffer",
         [](Common& c, tvHandle h, uint32_t cc) { return c.CANSetMessageBuffer(h, cc, 1, {}, false); }},
        {"CANGetMessageBuffer",
         [](Common& c, tvHandle h, uint32_t cc) {
             tvCANMsgBufCfg cfg{};
             return c.CANGetMessageBuffer(h, cc, 1, &cfg);
         }},
        {"CANTransmit", [](Common& c, tvHandle h, uint32_t cc) { return c.CANTransmit(h, cc, 1, kData, true, false); }},
        {"CANSetTxFifoConfiguration",
         [](Common& c, tvHandle h, uint32_t cc) { return c.CANSetTxFifoConfiguration(h, cc, {}); }},
        {"CANGetTxFifoConfiguration",
         [](Common& c, tvHandle h, uint32_t cc) {
             tvCANTxFifoConfiguration cfg{};
             return c.CANGetTxFifoConfiguration(h, cc, &cfg);
         }},
        {"CANTxFifoTransmit",
         [](Common& c, tvHandle h, uint32_t cc) { return c.CANTxFifoTransmit(h, cc, 0x12, false, kData, 8); }},
        {"CANTxFifoReset", [](Common& c, tvHandle h, uint32_t cc) { return c.CANTxFifoReset(h, cc, true); }},
        {"CANMonitoringStart",
         [](Common& c, tvHandle h, uint32_t cc) { return c.CANMonitoringStart(h, cc, false, 0); }},
        {"CANMonitoringStop", [](Common& c, tvHandle h, uint32_t cc) { return c.CANMonitoringStop(h, cc); }},
        {"CANGetCcState",
         [](Common& c, tvHandle h, uint32_t cc) {
             int32_t state = 0;
             return c.CANGetCcState(h, cc, &state);
         }},
    };
}

class CanOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // InitResult is static and outlives a test that changes it, so the answers are set anew
        // before each test.
        FakeCard::AnswerSuccess();
        // The factory reads `withController` when a card is made, not when the factory is
        // installed, so each Open can choose differently.
        common.SetCardFactory([this](const CardDescriptor& descriptor) {
            auto card = std::make_unique<CanCard>(descriptor, withController);
            // The table gets the owning pointer and `last` only looks on. The next card made
            // replaces it, so a test takes what it needs right after its Open.
            last = card.get();
            return card;
        });
    }

    tvHandle Open(uint8_t canCount, bool controller = true)
    {
        // Has to be set before AddAndOpen, during which the factory runs.
        withController = controller;
        CommonHelper entry;
        entry.DevicePath = "/dev/can";
        entry.Descriptor = Descriptor(canCount);
        // A fresh id for each card lets one test hold several of them open in the same table,
        // though they share a device path.
        return tvtest::AddAndOpen(common, nextId++, entry);
    }

    Common common{nullptr};
    CanCard* last = nullptr;
    bool withController = true;
    uint32_t nextId = 1;
};

TEST_F(CanOperations, ArgumentChecksWinOverAnInvalidHandle)
{
    // Each case has one bad argument and a handle that was never issued. Getting 101 and not 104
    // proves that the argument is looked at first.
    const struct {
        const char* line;
        std::function<tvErrorValue(Common&)> call;
    } cases[] = {
        {"[Common::CANGetMessageBuffer] psCfg is a null pointer.",
         [](Common& c) { return c.CANGetMessageBuffer(kNeverIssued, 0, 1, nullptr); }},
        {"[Common::CANTransmit] Null Parameter -> Data=0x00000000 bNewData=1",
         [](Common& c) { return c.CANTransmit(kNeverIssued, 0, 1, nullptr, true, false); }},
        {"[Common::CANGetTxFifoConfiguration] pCfg is a null pointer.",
         [](Common& c) { return c.CANGetTxFifoConfiguration(kNeverIssued, 0, nullptr); }},
        {"[Common::CANTxFifoTransmit] Invalid parameter pData=0x00000000 dlc=1",
         [](Common& c) { return c.CANTxFifoTransmit(kNeverIssued, 0, 0x12, false, nullptr, 1); }},
        {"[Common::CANGetCcState] Parameter pState (0x00000000) isn't valid ",
         [](Common& c) { return c.CANGetCcState(kNeverIssued, 0, nullptr); }},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so lines of an earlier case cannot satisfy or spoil this
        // one.
        TraceCapture trace(GetCommonTracer(), tv::LevelError);
        EXPECT_EQ(c.call(common), tv::MakeError(101)) << c.line;
        EXPECT_EQ(trace.Messages(), std::vector<std::string>{c.line});
    }
}

TEST_F(CanOperations, NullDataWithoutNewDataOrLengthReachesTheController)
{
    const tvHandle handle = Open(2);
    // Null data is acceptable here because the new-data flag is false, and in the next call
    // because the length is 0. The same null with the flag set or with length 1 is refused with
    // 101.
    EXPECT_EQ(common.CANTransmit(handle, 1, 3, nullptr, false, false), 0u);
    EXPECT_EQ(common.CANTxFifoTransmit(handle, 1, 0x12, true, nullptr, 0), 0u);
    EXPECT_EQ(last->can->calls, (std::vector<std::string>{"Transmit(1)", "TxFifoTransmit(1)"}));
    // The unknown handle now gives 104, which shows that the argument check let the null data
    // through.
    EXPECT_EQ(common.CANTransmit(kNeverIssued, 1, 3, nullptr, false, false), tv::MakeError(104));
}

TEST_F(CanOperations, FirmwareCheckThenControllerCheck)
{
    // Must be set before Open, since the card's initialization gives this answer. The card can
    // still be opened; the refusal comes with the later calls. It is put back before the next
    // cards are opened.
    FakeCard::InitResult = tv::MakeError(126);
    const tvHandle old = Open(2);
    FakeCard::InitResult = 0;
    const tvHandle twoCan = Open(2);
    const tvHandle noCan = Open(0);
    const tvHandle noObject = Open(2, false);
    // Each handle is paired with its number of CAN controllers, which is also its first invalid
    // index: 2 for the one card, 0 for the other.
    tvtest::ExpectFirmwareThenControllerCheck(common, AllMethods(), old, {{twoCan, 2}, {noCan, 0}},
                                              "[Common::checkCard] Invalid CAN CC index detected.");
    // A card that counts CAN controllers but has no controller object offers none of this.
    for (const Method& m : AllMethods())
        EXPECT_EQ(m.call(common, noObject, 0), tv::MakeError(127)) << m.name;
}

TEST_F(CanOperations, MonitoringRefusals)
{
    const tvHandle handle = Open(2);
    RecordingCan& can = *last->can;
    // Controller 1 runs and controller 0 does not. Calls refused during monitoring therefore use
    // index 1, and the stop, refused when nothing runs, uses index 0.
    can.monitoring[1] = true;
    const struct {
        const char* name;
        uint32_t cc;
        uint32_t code;
        // For codes 112 and 107 this is only the beginning of the line; the handle is known at run
        // time and appended in the loop.
        std::string line;
    } cases[] = {
        {"CANSetCcConfiguration", 1, 108,
         "[Common::CANSetCcConfiguration] During Monitoring setting a new CC configuration is not allowed."},
        {"CANSetTxFifoConfiguration", 1, 108,
         "[Common::CANSetTxFifoConfiguration] During Monitoring setting a new Tx FIFO CAN configuration is not "
         "allowed."},
        {"CANMonitoringStart", 1, 112, "[Common::CANMonitoringStart] Monitoring is already active hTarvic=0x"},
        {"CANMonitoringStop", 0, 107, "[Common::CANMonitoringStop] Monitoring couldn't be stopped for hTarvic=0x"},
    };
    char handleText[16];
    // Eight digits with leading zeros, so a handle value of 0x1234 would read 00001234. The "0x"
    // is already in the table's text.
    std::snprintf(handleText, sizeof handleText, "%.8X", Common::HandleValue(handle));
    // `find` returns references into this vector, so it has to outlive them. The search result is
    // dereferenced unchecked, so each name in `cases` must exist here.
    const std::vector<Method> methods = AllMethods();
    const auto find = [&](const char* name) -> const Method& {
        return *std::find_if(methods.begin(), methods.end(),
                             [&](const Method& m) { return std::string(m.name) == name; });
    };
    for (const auto& c : cases) {
        TraceCapture trace(GetCommonTracer(), tv::LevelError);
        EXPECT_EQ(find(c.name).call(common, handle, c.cc), tv::MakeError(c.code)) << c.name;
        std::string line = c.line;
        if (c.code == 112)
            line += handleText;
        if (c.code == 107)
            line += std::string(handleText) + ". Isn't started yet.";
        EXPECT_EQ(trace.Messages(), std::vector<std::string>{line}) << c.name;
    }
    // None of the four refusals got as far as the controller.
    EXPECT_TRUE(can.calls.empty());

    // Everything else reaches the running controller, which decides.
    for (const Method& m : AllMethods()) {
        const std::string name = m.name;
        // These three are refused while controller 1 runs. The stop is not among them, since a
        // running controller may be stopped.
        if (name != "CANSetCcConfiguration" && name != "CANSetTxFifoConfiguration" && name != "CANMonitoringStart") {
            EXPECT_EQ(m.call(common, handle, 1), 0u) << m.name;
        }
    }
    // Eleven methods less the three skipped ones.
    EXPECT_EQ(can.calls.size(), 8u);
}

TEST_F(CanOperations, ControllerFailuresComeBackUnchangedWithTheirLines)
{
    const tvHandle handle = Open(2);
    RecordingCan& can = *last->can;
    // Carries a detailed text besides its code. The whole value is compared below, so replacing it
    // with a plain 102 would be noticed.
    const tvErrorValue failure = tv::MakeErrorText(102, "refused");
    can.result = failure;
    can.monitoring[1] = true; // so the stop reaches the controller
    const char* hex = "0x";
    char value[16];
    // Printed without leading zeros, unlike the handles in the monitoring lines.
    std::snprintf(value, sizeof value, "%X", failure);
    const std::string v = std::string(hex) + value;
    // An empty text means that no line is expected at error level. Controller 0 appears in the
    // texts as tvCC1, because they count from one.
    const std::map<std::string, std::string> lines = {
        {"CANSetCcConfiguration", "[Common::CANSetCcConfiguration] Failed to configure the CAN tvCC1    (" + v + ")."},
        {"CANSetMessageBuffer", "[Common::CANSetMessageBuffer] CAN Message Buffer could not be set. (" + v + ")."},
        {"CANGetMessageBuffer", "[Common::CANGetMessageBuffer] CAN Message Buffer could not be read. (" + v + ")."},
        {"CANTransmit", ""},
        {"CANSetTxFifoConfiguration",
         "[Common::CANSetTxFifoConfiguration] Failed to configure the CAN Tx FIFO for tvCC1 (" + v + ")."},
        {"CANGetTxFifoConfiguration",
         "[Common::CANGetTxFifoConfiguration] Failed to read configuration of CAN Tx FIFO for tvCC1 (" + v + ")."},
        {"CANTxFifoTransmit",
         "[Common::CANSetTxFifoConfiguration] Failed to transmit message with CAN Tx FIFO for tvCC1 (" + v + ")."},
        {"CANTxFifoReset", "[Common::CANTxFifoReset] Failed to reset the CAN Tx FIFO for tvCC1 (" + v + ")."},
        {"CANMonitoringStart", ""},
        {"CANMonitoringStop", ""},
        {"CANGetCcState", ""},
    };
    for (const Method& m : AllMethods()) {
        // Only controller 1 is marked as running. The stop needs that to get through, while a
        // start or a new configuration there would be refused before reaching the controller.
        const uint32_t cc = std::string(m.name) == "CANMonitoringStop" ? 1 : 0;
        TraceCapture trace(GetCommonTracer(), tv::LevelError);
        EXPECT_EQ(m.call(common, handle, cc), failure) << m.name;
        // at() throws for a name missing from the map, so a method added to AllMethods cannot go
        // unnoticed.
        std::string expected = lines.at(m.name);
        if (cc == 1)
            expected = "";
        EXPECT_EQ(trace.Messages(), expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected})
            << m.name;
    }
}

TEST_F(CanOperations, StateIsZeroedBeforeTheControllerWritesIt)
{
    const tvHandle handle = Open(1);
    // 77 is neither the 0 that Common should hand down nor the 2 that the controller writes, so
    // both steps can be told apart from an untouched variable.
    int32_t state = 77;
    ASSERT_EQ(common.CANGetCcState(handle, 0, &state), 0u);
    EXPECT_EQ(last->can->stateSeen, 0);
    EXPECT_EQ(state, 2);
}

// ---------------------------------------------------------------------------------------------
// Frames on the simulated cards

tvCANCcConfiguration BitTiming()
{
    tvCANCcConfiguration cfg{};
    cfg.BaudRatePrescaler = 7;
    cfg.SyncJumpWidth = 1;
    cfg.TimeSegment1 = 12;
    cfg.TimeSegment2 = 1;
    cfg.Flags = 1;
    return cfg;
}

tvCANMsgBufCfg TxObject(uint32_t id)
{
    tvCANMsgBufCfg cfg{};
    cfg.Type = tvCANMsgBufTx;
    SetCANField(cfg, CANTx::Id, id);
    // CANTransmit takes no length, so the object has to fix it: 8, the size of kData.
    SetCANField(cfg, CANTx::Dlc, 8);
    return cfg;
}

// Configures CAN controller cc, starts it, sends one frame from message object 1 and waits for
// the packet that shows it sent.
void SendAndSeeTheFrameMarkedSent(tvtest::OpenedCard& opened, uint32_t cc, uint32_t id)
{
    Common& common = opened.common;
    const tvHandle handle = opened.handle;
    // Configuration comes before the start, as a running controller refuses it with 108. An ASSERT
    // that fails leaves only this helper, not the calling test.
    ASSERT_EQ(common.CANSetCcConfiguration(handle, cc, BitTiming()), 0u);
    ASSERT_EQ(common.CANSetMessageBuffer(handle, cc, 1, TxObject(id), false), 0u);
    ASSERT_EQ(common.CANMonitoringStart(handle, cc, false, 0), 0u);
    // The second start and the new configuration are refused without disturbing the running
    // controller, which must still send the frame below.
    EXPECT_EQ(common.CANMonitoringStart(handle, cc, false, 0), tv::MakeError(112));
    EXPECT_EQ(common.CANSetCcConfiguration(handle, cc, BitTiming()), tv::MakeError(108));
    ASSERT_EQ(common.CANTransmit(handle, cc, 1, kData, true, false), 0u);

    bool seen = false;
    opened.ReceiveUntil([&](const tvPacket& packet) {
        // The type is tested before the payload is cast, since other packet types arrive in the
        // same stream.
        if (packet.type != tvPacketTypeCAN)
            return false;
        const auto& frame = *static_cast<const tvCANPacket*>(packet.payload);
        // Frames of other controllers, and frames without the sent mark, are passed over and the
        // wait goes on.
        if (frame.controllerIndex != cc || (frame.flags & tv::cardword::CANFlags::Transmitted) == 0)
            return false;
        // The mask keeps the 11 bits of a standard identifier, so the ids given by the callers
        // must not exceed 0x7FF.
        EXPECT_EQ(frame.identifier & 0x7FF, id);
        EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + 8), std::vector<uint8_t>(kData, kData + 8));
        seen = true;
        return true;
    });
    EXPECT_TRUE(seen) << "no frame of controller " << cc << " marked as sent";
    int32_t state = -1;
    // Only the success of the call is checked, since the state depends on how far the simulated
    // controller has come.
    EXPECT_EQ(common.CANGetCcState(handle, cc, &state), 0u);
    EXPECT_EQ(common.CANMonitoringStop(handle, cc), 0u);
    EXPECT_EQ(common.CANMonitoringStop(handle, cc), tv::MakeError(107));
}

TEST(CanOnTheSimulatedPciCard, ConfiguredObjectSendsAndTheFrameComesBackMarkedSent)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    tvtest::OpenedPciCard opened;
    ASSERT_NE(opened.handle, nullptr);
    SendAndSeeTheFrameMarkedSent(opened, 1, 0x321);
}

TEST(CanOnTheSimulatedUsbCard, ConfiguredObjectSendsAndTheFrameComesBackMarkedSent)
{
    // Channel locks of USB cards are shared by all programs of a user, so this serial should not
    // be used by another test program.
    tvtest::OpenedUsbCard opened("360021");
    ASSERT_NE(opened.handle, nullptr);
    SendAndSeeTheFrameMarkedSent(opened, 2, 0x654);
}

} // namespace
} // namespace tvb
