// The E-Ray controller of the PCI-family cards through the TVK310 driver on a simulated card, whose
// strict E-Ray refuses what the controller would: configuration, message buffers, monitoring in
// every mode beside the nodes of the simulated cluster, and transmission with its acknowledge.

#include "cardapi/controllers/CCFlexRayPCI_BoschERay.h"
#include "cardapi/core/ChiParser.h"
#include "cardapi/tests/PciBusRun.h"
#include "cardapi/tests/SimERayFixture.h"
#include "cardapi/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace tvtest;
using namespace tvb;
using BoschERay::CcState;
using ::testing::ElementsAre;

// The self-synchronisation test opens its card at this slot, gives the simulator its command there
// and asks the same slot at the end, so all three uses must stay on one value.
constexpr uint32_t kSelfSyncCardSlot = 1;

// GoogleTest takes ownership of the environment and deletes it after the run, so nothing here may
// delete it. Holding the result in a variable makes the registration happen during static
// initialisation, before the tests start.
const auto* const gCards =
    ::testing::AddGlobalTestEnvironment(new SimulatedPciCards("pci_bus_cards.json"));

// Every static frame of the simulated cluster carries 8 words.
constexpr uint32_t kStandardPayloadWords = 8;

// Reduces an error value to its numeric code, so the refusal tests can compare it with 107 and
// 124. Success is compared directly as the whole value against 0.
uint32_t Code(tvErrorValue value)
{
    return tv::ErrorCode(value);
}

// Starts from the default transmit configuration and overrides what the tests depend on.
// Acknowledges are enabled in every buffer made here, because the tests see their own
// transmissions only through them; showPayload decides whether the sent bytes come along. The sync
// and startup marks are left to the caller.
tvMsgBufCfg TxBuffer(uint32_t frameId, uint32_t channels, bool singleShot, bool showPayload)
{
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    cfg.ChannelFilter = channels;
    cfg.CycleCounterFilter = 1; // every cycle
    SetMsgBufField(cfg, MsgBufTx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, kStandardPayloadWords);
    SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, kStandardPayloadWords);
    SetMsgBufField(cfg, MsgBufTx::TransmissionMode, singleShot ? tvMsgBufTxSingleShot : tvMsgBufTxContinous);
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeEnable, 1);
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeShowPayload, showPayload);
    return cfg;
}

// Holds the set-up card's E-Ray controller for each test, with helpers that separate the two
// stages of buffer handling: AddBuffer only registers a buffer with the manager, and WriteBuffers
// then puts everything the manager holds into the controller. A test that adds buffers must
// therefore call WriteBuffers before it starts monitoring.
class ERayPciDriver : public PciBusCard {
protected:
    void SetUp() override
    {
        PciBusCard::SetUp();
        // A skip or a fatal failure in the base set-up only returns from that function, so it has
        // to be checked here before the card is used. fr then stays null, which TearDown relies
        // on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The cast is itself a check: it gives null, and the test fails, if the card did not
        // create the E-Ray PCI class. The pointer is borrowed from the card.
        fr = dynamic_cast<BoschERay::CCFlexRayPCI_BoschERay*>(card.GetFlexRayController());
        ASSERT_NE(fr, nullptr);
    }
    void TearDown() override
    {
        // Both controllers are stopped whether or not the test started them, so stopping an idle
        // controller has to return 0 as well. This comes before the base class takes the card
        // down.
        if (fr != nullptr) {
            for (uint32_t cc = 0; cc < 2; ++cc)
                EXPECT_EQ(fr->MonitoringStop(cc), 0u);
        }
        PciBusCard::TearDown();
    }

    int32_t State(uint32_t cc)
    {
        // A query that fails without writing leaves -1 rather than an indeterminate value. The
        // check below is an EXPECT because a fatal assertion cannot be used in a function that
        // returns a value.
        int32_t state = -1;
        EXPECT_EQ(fr->GetCcState(cc, &state), 0u);
        return state;
    }
    bool WaitForState(uint32_t cc, int32_t state)
    {
        // Each poll goes through State, so a query that fails is recorded as a test failure even
        // if a later poll finds the wanted state.
        return AskUntil([&] { return State(cc) == state; });
    }

    // What the card API does with a controller's buffers before monitoring: the key-slot bits
    // cleared, the layout of the manager's counts, then every buffer in the manager's order.
    void WriteBuffers(uint32_t cc)
    {
        // The layout is written before the buffers because it divides the message buffers among
        // static, dynamic and FIFO use. A failed assertion leaves this helper only; the calling
        // test carries on.
        tvb::MessageBufferManager& manager = *fr->GetMessageBufferManager(cc);
        uint32_t fifo = 0, staticCount = 0, dynamicCount = 0;
        manager.GetUsage(fifo, staticCount, dynamicCount);
        ASSERT_EQ(fr->ResetMsgBufSyncStartup(cc), 0u);
        ASSERT_EQ(fr->WriteMsgBufLayout(cc, fifo, staticCount, dynamicCount), 0u);
        for (const MessageBufferManagerItem& item : manager.GetItems())
            ASSERT_EQ(fr->SetCcMessageBuffer(cc, item), 0u) << "buffer " << item.Index;
    }
    uint32_t AddBuffer(uint32_t cc, const tvMsgBufCfg& cfg)
    {
        // The id comes from the manager and is what the read-back calls and the acknowledges use.
        // It is separate from the item's Index, the buffer's place in the controller. If Add fails
        // without setting it, 0 is returned and the failure is recorded.
        uint32_t id = 0;
        EXPECT_EQ(fr->GetMessageBufferManager(cc)->Add(cfg, id, fr->GetMsgBufCfgMode()), 0u);
        return id;
    }

    BoschERay::CCFlexRayPCI_BoschERay* fr = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Configuration

TEST_F(ERayPciDriver, ConfigurationReadsBackUnchanged)
{
    // Differs from the standard record in single fields of different sizes, so a field that is
    // dropped, truncated or shared between the controllers shows up in the comparison.
    tvFRCcConfiguration other = StandardClusterConfiguration();
    other.BaudRate = 1;
    other.gColdStartAttempts = 31;
    other.gdNIT = 805;
    other.gMacroPerCycle = 16000;
    other.pChannels = 1;
    other.pdListenTimeout = 1283846;
    other.pMicroPerCycle = 640000;
    other.pWakeupChannel = 2;
    // The third case writes controller 0 again with the other record, which shows that a second
    // configuration replaces the first completely.
    const struct {
        uint32_t cc;
        tvFRCcConfiguration record;
    } cases[] = {{0, StandardClusterConfiguration()}, {1, other}, {0, other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cc);
        ASSERT_EQ(fr->SetCcConfiguration(c.cc, c.record), 0u);
        tvFRCcConfiguration back;
        // The fill pattern exposes a field the read never writes: it would keep 0xEE bytes and
        // differ from the record.
        std::memset(&back, 0xEE, sizeof back);
        ASSERT_EQ(fr->GetCcConfiguration(c.cc, &back), 0u);
        EXPECT_TRUE(SameBytes(back, c.record));
        // Writing a configuration leaves the controller in the configuration state, from which
        // monitoring can be started.
        EXPECT_EQ(State(c.cc), CcState::CcStateConfig);
    }
}

// ---------------------------------------------------------------------------------------------
// Message buffers

// A CHI text's header transfers, as its writes of the input buffer put them.
void Transfer(Chi::ActionImpl& chi, uint32_t buffer, uint32_t word1, uint32_t word2)
{
    // The two header words go in first and the buffer number last, since on the E-Ray the write of
    // the number starts the transfer of what the input buffer then holds.
    chi.OnWrite32(word1, 0x500);
    chi.OnWrite32(word2, 0x504);
    chi.OnWrite32(0, 0x508);
    chi.OnWrite32(1, 0x510);
    chi.OnWrite32(buffer, 0x514);
}

TEST_F(ERayPciDriver, BuffersOfAChiTextAreWrittenAndReadBack)
{
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    // These are bits of the first header word, whose low bits hold the frame id. Channel A is bit
    // 24 and channel B bit 25, so both can be set together.
    constexpr uint32_t a = 1u << 24, b = 2u << 24, tx = 1u << 26, singleShot = 1u << 28, ack = 1u << 29;
    // The cycle code sits from bit 16 on. Code 1 matches every cycle; 8 | 3 is 11, or 0b0001011,
    // which matches every eighth cycle from cycle 3: 3, 11, 19 and so on.
    constexpr uint32_t everyCycle = 1u << 16, eighth = (8u | 3u) << 16;
    Chi::ActionImpl chi;
    // Static buffers 0-7, dynamic 8-11, the FIFO in 12-15; SUCC1 marks the key slot as the
    // node's sync and startup frame.
    chi.OnWrite32(8 | (12u << 8) | (15u << 16), 0x300);
    chi.OnWrite32(0x0C401000 | (1u << 8) | (1u << 9), 0x80);
    chi.OnWrite32((20u << 2) | 2, 0x304); // FIFO: frame 20 rejected, channel A only
    chi.OnWrite32(0x7FFu << 2, 0x308);
    // Buffers 0 to 2 are the transmit variants: continuous on both channels, single shot on A
    // without acknowledge, and every eighth cycle on B. The second header word carries the payload
    // length from bit 16, here 8 words.
    Transfer(chi, 0, 5 | a | b | tx | everyCycle | ack, 8u << 16);
    Transfer(chi, 1, 6 | a | tx | everyCycle | singleShot, 8u << 16);
    Transfer(chi, 2, 7 | b | tx | eighth | ack, 8u << 16);
    // Without the tx bit these are receive buffers, for frames 13 to 17. Only the odd ones, 3, 5
    // and 7, ask for an acknowledge, so both settings are read back.
    for (uint32_t buffer = 3; buffer < 8; ++buffer)
        Transfer(chi, buffer, (10 + buffer) | a | b | everyCycle | (buffer % 2 ? ack : 0), 8u << 16);
    // Dynamic buffers for frames 88 to 91 with payloads of 10 to 13 words. Each has one channel,
    // odd buffers A and even ones B, and buffer 9 alone transmits.
    for (uint32_t buffer = 8; buffer < 12; ++buffer)
        Transfer(chi, buffer, (80 + buffer) | (buffer % 2 ? a : b) | (buffer == 9 ? tx : 0) | everyCycle,
                 (2 + buffer) << 16);
    tvb::MessageBufferManager& manager = *fr->GetMessageBufferManager(0);
    // The manager is emptied to its defaults first, so the count below reflects only what the text
    // contained.
    manager.ResetToDefault();
    ASSERT_EQ(fr->ExtractMsgCfg(0, chi), 0u);
    const auto& items = manager.GetItems();
    // Eight static and four dynamic buffers give 12. The FIFO is checked separately and only for
    // being present, so the number of items that represent it is left open.
    ASSERT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return IsMsgBufRxOrTx(i.Config); }), 12);
    ASSERT_TRUE(std::any_of(items.begin(), items.end(), [](const auto& i) { return IsMsgBufFifo(i.Config); }));

    WriteBuffers(0);
    // Goes by id rather than by position, because the read-back looks a buffer up by its manager
    // id. The FIFO's items are compared in the same way as the others.
    for (const uint32_t id : manager.GetAllItems()) {
        const MessageBufferManagerItem item = manager.GetItem(id);
        SCOPED_TRACE(testing::Message() << "buffer id " << id << ", index " << item.Index);
        tvMsgBufCfg back;
        std::memset(&back, 0xEE, sizeof back);
        ASSERT_EQ(fr->GetCcMessageBuffer(0, id, &back), 0u);
        EXPECT_TRUE(SameBytes(back, item.Config))
            << "type " << back.Type << "/" << item.Config.Type << " params " << std::hex << back.Params[0] << "/"
            << item.Config.Params[0] << " " << back.Params[1] << "/" << item.Config.Params[1] << " " << back.Params[2]
            << "/" << item.Config.Params[2];
    }
}

// While the controller runs, the key slot buffer keeps its header: a reconfiguration the manager
// accepts for it is refused (124), one of another buffer goes through.
TEST_F(ERayPciDriver, RunningControllerKeepsTheKeySlotHeader)
{
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    tvb::MessageBufferManager& manager = *fr->GetMessageBufferManager(0);
    // Builds a receive buffer for channel A in every cycle with the acknowledge bit untouched;
    // setting that bit later is the change that the controller refuses or accepts.
    const auto receive = [](uint32_t frameId) {
        tvMsgBufCfg rx = MakeRxMsgBufCfg();
        rx.ChannelFilter = tvChannelA;
        rx.CycleCounterFilter = 1;
        SetMsgBufField(rx, MsgBufRx::FrameId, frameId);
        SetMsgBufField(rx, MsgBufRx::PayloadLengthConfigured, kStandardPayloadWords);
        SetMsgBufField(rx, MsgBufRx::PayloadLengthMax, kStandardPayloadWords);
        return rx;
    };
    const uint32_t first = AddBuffer(0, receive(kPartnerFrame));
    const uint32_t second = AddBuffer(0, receive(kPartnerFrame + 1));
    WriteBuffers(0);
    // The rest of the test depends on this: index 0 is the key slot buffer, so the first id is the
    // one whose change must be refused.
    ASSERT_EQ(manager.GetItem(first).Index, 0u);
    // After the mode come the time stamp reset, a flag that is true throughout these tests, then
    // cold start and wakeup.
    ASSERT_EQ(fr->MonitoringStart(0, 1, false, true, false, false), 0u);
    for (const uint32_t id : {first, second}) {
        SCOPED_TRACE(id);
        tvMsgBufCfg changed = manager.GetItem(id).Config;
        SetMsgBufField(changed, MsgBufRx::RxAcknowledgeEnable, 1);
        // The manager must accept the change for both buffers, so that a refusal below can come
        // only from the running controller.
        ASSERT_EQ(manager.Update(id, changed, true, fr->GetMsgBufCfgMode()), 0u);
        TraceCapture trace(fr->GetTracer(), tv::LevelError);
        const tvErrorValue e = fr->SetCcMessageBuffer(0, manager.GetItem(id));
        tvMsgBufCfg back;
        ASSERT_EQ(fr->GetCcMessageBuffer(0, id, &back), 0u);
        // After the refusal the two sides differ: the manager's item has the acknowledge bit set
        // while the controller still reads back 0.
        if (id == first) {
            EXPECT_EQ(Code(e), 124u);
            EXPECT_EQ(GetMsgBufField(back, MsgBufRx::RxAcknowledgeEnable), 0u) << "the controller kept it";
        } else {
            EXPECT_EQ(e, 0u);
            EXPECT_TRUE(SameBytes(back, changed));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Monitoring

struct ModeCase {
    const char* what;
    int32_t mode;
    bool coldStart;
    bool wakeup;
    int32_t state; // reached once the controller takes part
    bool passive;  // the card listens whatever the controller does
};

// Runs one controller through all the modes in turn. In the passive mode without start the
// controller stays in the configuration state, yet the cluster's frames must still arrive, so
// reception is checked separately from the controller's state.
TEST_F(ERayPciDriver, EveryMonitoringModeBesideTheClusterNodes)
{
    const ModeCase cases[] = {
        {"normal", 0, false, false, CcState::CcStateNormalActive, false},
        {"normal, waking the cluster and allowed to start it", 0, true, true, CcState::CcStateNormalActive, false},
        {"monitor", 1, false, false, CcState::CcStateMonitorMode, false},
        {"passive without start", 2, false, false, CcState::CcStateConfig, true},
        {"passive with start", 3, true, false, CcState::CcStateNormalActive, true},
    };
    // Written once for all cases: each pass ends with a stop that returns the controller to the
    // configuration state, and the next start needs exactly that state.
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(fr->IsMonitoringStarted(0));
        ASSERT_EQ(fr->MonitoringStart(0, c.mode, false, true, c.coldStart, c.wakeup), 0u);
        EXPECT_TRUE(fr->IsMonitoringStarted(0));
        // For the passive case without start this holds at once, as the controller is already in
        // the configuration state; the other cases have to wait for a transition.
        EXPECT_TRUE(WaitForState(0, c.state)) << "state " << State(0);
        // The cluster's frames reach the packet list on the controller's channels.
        PacketsSeen seen;
        // Waits until frames 1, 2 and the partner's have each been seen at least once from
        // controller 0. Their order and number do not matter, and other frames may come between
        // them.
        ASSERT_TRUE(ReceiveUntil(card, seen,
                                 [](const PacketsSeen& s) {
                                     const auto has = [&](uint32_t id) {
                                         return std::any_of(s.frames.begin(), s.frames.end(), [&](const FrameSeen& f) {
                                             return f.id() == id && f.controller == 0;
                                         });
                                     };
                                     return has(1) && has(2) && has(kPartnerFrame);
                                 }))
            << seen.frames.size() << " frames";

        ASSERT_EQ(fr->MonitoringStop(0), 0u);
        EXPECT_FALSE(fr->IsMonitoringStarted(0));
        EXPECT_EQ(State(0), CcState::CcStateConfig);
    }
}

TEST_F(ERayPciDriver, StartOutsideTheConfigurationStateIsRefused)
{
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    ASSERT_EQ(fr->MonitoringStart(0, 1, false, true, false, false), 0u);
    TraceCapture trace(fr->GetTracer(), tv::LevelError);
    // The first start took the controller out of the configuration state, so the same call now
    // gives 107. The state check at the end shows that the refused call left the running monitor
    // mode alone.
    EXPECT_EQ(Code(fr->MonitoringStart(0, 1, false, true, false, false)), 107u);
    EXPECT_THAT(trace.Lines().front().message, ::testing::HasSubstr("[CCFlexRayPCI_BoschERay::MonitoringStart]"));
    EXPECT_EQ(State(0), CcState::CcStateMonitorMode);
}

TEST_F(ERayPciDriver, AloneTheControllerStartsButNeverJoinsACluster)
{
    ASSERT_EQ(fr->SetCcConfiguration(1, StandardClusterConfiguration()), 0u);
    ASSERT_EQ(fr->MonitoringStart(1, 0, false, true, false, false), 0u);
    // Without permission to cold start and with no other node to follow, the controller waits in
    // the startup state.
    EXPECT_TRUE(WaitForState(1, CcState::CcStateStartup)) << "state " << State(1);
    // Controller 0's cluster runs meanwhile; controller 1 hears nothing of it.
    ASSERT_EQ(fr->MonitoringStart(0, 1, false, true, false, false), 0u);
    PacketsSeen seen;
    // Twenty frames from controller 0 show that traffic was flowing on the card, so the absence of
    // frames from controller 1 means something.
    ASSERT_TRUE(ReceiveUntil(card, seen, [](const PacketsSeen& s) { return s.frames.size() >= 20; }));
    EXPECT_TRUE(
        std::all_of(seen.frames.begin(), seen.frames.end(), [](const FrameSeen& f) { return f.controller == 0; }));
    EXPECT_EQ(State(1), CcState::CcStateStartup);
    ASSERT_EQ(fr->MonitoringStop(1), 0u);
    EXPECT_EQ(State(1), CcState::CcStateConfig);
}

TEST_F(ERayPciDriver, StartResetsTheCardTimeStampWhenAsked)
{
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        // The clock must be well advanced before each start. After a reset the new reading is then
        // lower than the old one, provided fewer than 20,000 ticks pass between the start and the
        // second reading.
        ASSERT_TRUE(CardTimePast(card, 20'000));
        const uint32_t before = CardTime(card);
        ASSERT_EQ(fr->MonitoringStart(0, 1, reset, true, false, false), 0u);
        // One comparison covers both passes: without a reset the time goes on from before, so
        // "less than" is false; with a reset it is true.
        EXPECT_EQ(CardTime(card) < before, reset);
        ASSERT_EQ(fr->MonitoringStop(0), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Filters, transceivers, timer

struct FilterCase {
    const char* what;
    // Sets the filter under test and returns the first error, or 0.
    std::function<tvErrorValue(BoschERay::CCFlexRayPCI_BoschERay&)> apply;
    // The expected result for a frame id and its channel, where 1 is A and 2 is B. It serves both
    // to count the frames waited for and to judge everything that arrived.
    std::function<bool(uint32_t id, uint32_t channel)> passes;
};

// The two filters treat the channel left out differently. The driver's list for channel A lets all
// of channel B through, whereas the card's list for channel B also keeps channel A's frames out.
TEST_F(ERayPciDriver, FramesPassTheDriversAndTheCardsFilters)
{
    const FilterCase cases[] = {
        {"driver list of frame 1 on both channels", [](auto& c) { return c.Filter(0, 3, {1}); },
         [](uint32_t id, uint32_t) { return id == 1; }},
        {"driver list of frame 2 on channel A: channel B unfiltered", [](auto& c) { return c.Filter(0, 1, {2}); },
         [](uint32_t id, uint32_t channel) { return channel == 2 || id == 2; }},
        {"card list of frame 20 alone", [](auto& c) { return c.HardwareFilter(0, 3, {kPartnerFrame}, true); },
         [](uint32_t id, uint32_t) { return id == kPartnerFrame; }},
        {"card list of frames 1 and 20 on channel B",
         [](auto& c) {
             // Frame 20 is listed but not expected on channel B, so only frame 1 on that channel
             // may arrive.
             return c.HardwareFilter(0, 2, {1, kPartnerFrame}, true);
         },
         [](uint32_t id, uint32_t channel) { return id == 1 && channel == 2; }},
        {"card list adding channel A to frame 1 on channel B",
         [](auto& c) {
             // The last argument is true for the call that begins the list and false for the one
             // that extends it. With true in the second call, channel B's entry would not be
             // expected to survive.
             const tvErrorValue e = c.HardwareFilter(0, 2, {1}, true);
             return e ? e : c.HardwareFilter(0, 1, {1}, false);
         },
         [](uint32_t id, uint32_t) { return id == 1; }},
    };
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.apply(*fr), 0u);
        ASSERT_EQ(fr->MonitoringStart(0, 1, false, true, false, false), 0u);
        // Some cycles' worth: every frame that passes came several times.
        PacketsSeen seen;
        // Counts only the frames that should pass, while seen collects all of them. A leaking
        // frame therefore does not end the wait early but is caught in the loop below.
        ASSERT_TRUE(ReceiveUntil(card, seen, [&](const PacketsSeen& s) {
            return std::count_if(s.frames.begin(), s.frames.end(),
                                 [&](const FrameSeen& f) { return c.passes(f.id(), f.channel); })
                >= 12;
        }));
        for (const FrameSeen& f : seen.frames)
            EXPECT_TRUE(c.passes(f.id(), f.channel)) << "frame " << f.id() << " on channel " << f.channel;
        ASSERT_EQ(fr->MonitoringStop(0), 0u);
        // Both filters open again.
        ASSERT_EQ(fr->Filter(0, 3, {}), 0u);
        // Both filters stay set across a stop, so each case clears them; otherwise the driver's
        // list of one case would still apply to the card's list of the next.
        ASSERT_EQ(fr->HardwareFilter(0, 3, {}, false), 0u);
    }
}

TEST_F(ERayPciDriver, TransceiverStatesAndTimerReadBack)
{
    // The transceivers are set and read before any configuration is written, so these calls do not
    // depend on one.
    for (uint32_t cc = 0; cc < 2; ++cc) {
        for (const auto& [a, b] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {1u, 1u}}) {
            SCOPED_TRACE(testing::Message() << "controller " << cc << " states " << a << b);
            ASSERT_EQ(fr->SetTransceiverState(cc, a, b), 0u);
            // 7 is neither of the valid states, so a value the call does not write fails the
            // comparison.
            uint32_t backA = 7, backB = 7;
            ASSERT_EQ(fr->GetTransceiverState(cc, &backA, &backB), 0u);
            EXPECT_EQ(backA, a);
            EXPECT_EQ(backB, b);
        }
    }
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    ASSERT_EQ(fr->MonitoringStart(0, 1, false, true, false, false), 0u);
    // Repetitive, cycle code 0b0000011 (every second cycle from cycle 1), macrotick 1234.
    const uint32_t word = 1u | (3u << 1) | (1234u << 8);
    for (const bool run : {true, false}) {
        ASSERT_EQ(fr->SetCcTimerConfig(0, word, run), 0u);
        // The upper bits are preset to show that the read replaces only the timer's own bits and
        // keeps the rest of the caller's word: the result must be 0xABC4D207.
        uint32_t back = 0xABC00000;
        ASSERT_EQ(fr->GetCcTimerConfig(0, &back), 0u);
        EXPECT_EQ(back, 0xABC00000 | word);
        uint32_t t0c = 0;
        // The configuration word does not say whether the timer runs, so the run flag is checked
        // in the controller's register, where bit 0 follows it. The second pass shows that a
        // stopped timer still keeps its configuration.
        ASSERT_EQ(fr->GetCcRegister(0, 0x44, &t0c), 0u);
        EXPECT_EQ(t0c & 1u, run ? 1u : 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Transmission

TEST_F(ERayPciDriver, TransmittedFrameIsAcknowledgedWithItsBufferIdAndPayload)
{
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    tvb::MessageBufferManager& manager = *fr->GetMessageBufferManager(0);
    manager.ResetToDefault();
    const uint32_t both = AddBuffer(0, TxBuffer(5, tvChannelBoth, true, true));
    const uint32_t onlyA = AddBuffer(0, TxBuffer(7, tvChannelA, true, false));
    // This buffer is never given a payload. Being on channel B with null frames shown, it is
    // acknowledged for the null frames sent in its slot.
    tvMsgBufCfg idle = TxBuffer(9, tvChannelB, false, false);
    SetMsgBufField(idle, MsgBufTx::TxAcknowledgeShowNullFrames, 1);
    const uint32_t nullFrames = AddBuffer(0, idle);
    WriteBuffers(0);
    ASSERT_EQ(fr->MonitoringStart(0, 0, false, true, false, false), 0u);
    ASSERT_TRUE(WaitForState(0, CcState::CcStateNormalActive)) << "state " << State(0);

    uint16_t payload[kStandardPayloadWords];
    // Gives 0x1100, 0x2201 and so on up to 0x8807. All words differ, and so do the two bytes in
    // each, so swapped bytes or misplaced words would be noticed.
    for (uint32_t i = 0; i < kStandardPayloadWords; ++i)
        payload[i] = uint16_t(0x1100 * (i + 1) + i);
    ASSERT_EQ(fr->Transmit(0, manager.GetItem(both), payload, kStandardPayloadWords), 0u);
    // Three words are fewer than the 8 configured for the buffer, which the call has to accept.
    ASSERT_EQ(fr->Transmit(0, manager.GetItem(onlyA), payload, 3), 0u);
    PacketsSeen seen;
    const auto acknowledgesOf = [](const PacketsSeen& s, uint32_t id) {
        std::vector<AcknowledgeSeen> found;
        for (const AcknowledgeSeen& a : s.acknowledges)
            if (a.bufferId == id)
                found.push_back(a);
        return found;
    };
    // The two null frame acknowledges also keep the test listening for more than one cycle, so a
    // single shot that wrongly repeated would have time to show up.
    ASSERT_TRUE(ReceiveUntil(card, seen,
                             [&](const PacketsSeen& s) {
                                 return acknowledgesOf(s, both).size() >= 2 && !acknowledgesOf(s, onlyA).empty()
                                     && acknowledgesOf(s, nullFrames).size() >= 2;
                             }))
        << seen.acknowledges.size() << " acknowledges";

    // Takes the 16 bytes as they lie in memory, the order in which the acknowledge has to return
    // them.
    const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(payload),
                                     reinterpret_cast<const uint8_t*>(payload) + sizeof payload);
    std::vector<uint32_t> channels;
    for (const AcknowledgeSeen& a : acknowledgesOf(seen, both)) {
        EXPECT_EQ(a.id(), 5u);
        EXPECT_EQ(a.controller, 0u);
        // The null frame indicator works in reverse, as in the FlexRay header: a set bit means a
        // frame with payload, and 0 means a null frame.
        EXPECT_NE(a.header & tv::cardword::TxAckHeader::NullFrame, 0u) << "carries the payload";
        EXPECT_NE(a.header & tv::cardword::TxAckHeader::ValidFrame, 0u);
        EXPECT_EQ(a.data, bytes);
        // The header's CRC as the library computed it is the one the cluster checks.
        EXPECT_EQ(a.headerCrc, sim::flexRayHeaderCrc(false, false, 5, kStandardPayloadWords));
        channels.push_back(a.channel);
    }
    // The order in which the two channels are acknowledged is not fixed. After sorting, the list
    // must be exactly 1 and 2, which also rules out a third acknowledge.
    std::sort(channels.begin(), channels.end());
    EXPECT_THAT(channels, ElementsAre(1u, 2u)) << "one single shot on each channel";
    const std::vector<AcknowledgeSeen> onA = acknowledgesOf(seen, onlyA);
    // Fatal because the lines below index the first element. A single shot on one channel gives
    // exactly one acknowledge.
    ASSERT_EQ(onA.size(), 1u);
    EXPECT_EQ(onA[0].id(), 7u);
    EXPECT_EQ(onA[0].channel, 1u);
    EXPECT_TRUE(onA[0].data.empty()) << "the payload is not shown";
    // A buffer never asked to send fills its slot with null frames, shown as it asks.
    for (const AcknowledgeSeen& a : acknowledgesOf(seen, nullFrames)) {
        EXPECT_EQ(a.id(), 9u);
        EXPECT_EQ(a.channel, 2u);
        EXPECT_EQ(a.header & tv::cardword::TxAckHeader::NullFrame, 0u) << "a null frame";
    }
    // Every other node's frame came in beside them.
    EXPECT_TRUE(std::any_of(seen.frames.begin(), seen.frames.end(),
                            [](const FrameSeen& f) { return f.id() == kPartnerFrame; }));
}

TEST_F(ERayPciDriver, TheCardsTransmitListKeepsAFrameOffAChannel)
{
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    tvb::MessageBufferManager& manager = *fr->GetMessageBufferManager(0);
    manager.ResetToDefault();
    const uint32_t id = AddBuffer(0, TxBuffer(5, tvChannelBoth, false, false));
    WriteBuffers(0);
    // The buffer itself is set up for both channels; this list names frame 5 for channel B, and
    // its effect is that only channel A is acknowledged.
    ASSERT_EQ(fr->HardwareTransmitConfig(0, 2, {5}, true, true), 0u);
    ASSERT_EQ(fr->MonitoringStart(0, 0, false, true, false, false), 0u);
    ASSERT_TRUE(WaitForState(0, CcState::CcStateNormalActive)) << "state " << State(0);
    uint16_t payload[kStandardPayloadWords] = {0x0102};
    ASSERT_EQ(fr->Transmit(0, manager.GetItem(id), payload, kStandardPayloadWords), 0u);
    // A continuous buffer sends every cycle: by the fifth acknowledge any on channel B would be there.
    PacketsSeen seen;
    ASSERT_TRUE(ReceiveUntil(card, seen, [](const PacketsSeen& s) { return s.acknowledges.size() >= 5; }));
    for (const AcknowledgeSeen& a : seen.acknowledges) {
        EXPECT_EQ(a.bufferId, id);
        EXPECT_EQ(a.channel, 1u);
    }
}

// A PMC card with one FlexRay controller carries the self-synchronisation unit, and is alone on
// its cluster.
TEST(ERayPciDriverSelfSync, BuffersReadBackAndTheirFramesAreAcknowledged)
{
    // This test opens its own card instead of using the fixture, so the buffer sequence, the stop
    // and the close are all written out here.
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    CardPMC card(Descriptor(kCardTypePMC, 1, 2));
    ASSERT_EQ(card.Open(DevicePath(kSelfSyncCardSlot), nullptr, false), 0u);
    ASSERT_EQ(card.Init(), 0u);
    platform::Device::simulate(kSelfSyncCardSlot, "violations");
    auto* fr = dynamic_cast<BoschERay::CCFlexRayPCI_BoschERay*>(card.GetFlexRayController());
    ASSERT_NE(fr, nullptr);
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    tvb::MessageBufferManager& manager = *fr->GetMessageBufferManager(0);
    tvMsgBufCfg onA = TxBuffer(3, tvChannelA, false, true);
    SetMsgBufField(onA, MsgBufTx::SyncFrameIndicator, 1);
    SetMsgBufField(onA, MsgBufTx::StartupFrameIndicator, 1);
    // Copied after the sync and startup marks are set, so both buffers carry them. They share
    // frame 3 and differ only in channel.
    tvMsgBufCfg onB = onA;
    onB.ChannelFilter = tvChannelB;
    uint32_t ids[2] = {};
    ASSERT_EQ(manager.SelfSyncAdd(onA, ids[0]), 0u);
    ASSERT_EQ(manager.SelfSyncAdd(onB, ids[1]), 0u);
    const tvb::SelfSyncBufferList& list = manager.GetSelfSyncBufferList();
    // These buffers are kept in a list of their own and written by a call of their own; the loop
    // over the manager's ordinary items further down is separate.
    for (const uint32_t id : ids)
        ASSERT_EQ(fr->SetCcMessageBufferSelfSync(list.Get(id)), 0u) << id;
    for (const uint32_t id : ids) {
        SCOPED_TRACE(id);
        tvMsgBufCfg back;
        std::memset(&back, 0xEE, sizeof back);
        ASSERT_EQ(fr->GetCcMessageBufferSelfSync(id, &back), 0u);
        EXPECT_TRUE(SameBytes(back, list.Get(id).Config));
    }

    // The unit and the controller as the second coldstart node start the cluster alone; the unit's
    // frames are acknowledged under the ids of its buffers.
    tvMsgBufCfg keySlot = TxBuffer(4, tvChannelBoth, false, false);
    // The controller's own sync and startup frame uses frame 4, apart from the unit's frame 3, so
    // that the two act as different coldstart nodes.
    SetMsgBufField(keySlot, MsgBufTx::SyncFrameIndicator, 1);
    SetMsgBufField(keySlot, MsgBufTx::StartupFrameIndicator, 1);
    uint32_t keySlotId = 0;
    ASSERT_EQ(manager.Add(keySlot, keySlotId, fr->GetMsgBufCfgMode()), 0u);
    uint32_t fifo = 0, staticCount = 0, dynamicCount = 0;
    manager.GetUsage(fifo, staticCount, dynamicCount);
    ASSERT_EQ(fr->ResetMsgBufSyncStartup(0), 0u);
    ASSERT_EQ(fr->WriteMsgBufLayout(0, fifo, staticCount, dynamicCount), 0u);
    for (const MessageBufferManagerItem& item : manager.GetItems())
        ASSERT_EQ(fr->SetCcMessageBuffer(0, item), 0u) << "buffer " << item.Index;
    // Cold start is allowed here, unlike in the transmission tests above, because no other node is
    // present to start the cluster.
    ASSERT_EQ(fr->MonitoringStart(0, 0, false, true, true, false), 0u);
    // A failed query counts as not yet active and is asked again, without recording a failure as
    // the fixture's State would.
    EXPECT_TRUE(AskUntil([&] {
        int32_t state = 0;
        return fr->GetCcState(0, &state) == 0 && state == CcState::CcStateNormalActive;
    }));
    // Each buffer sends its own payload.
    const uint16_t payloads[2][kStandardPayloadWords] = {{0xA1A2, 0xB1B2}, {0xC1C2, 0xD1D2}};
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_EQ(fr->TransmitSelfSync(list.Get(ids[i]), payloads[i], kStandardPayloadWords), 0u);
    // Counts only acknowledges that carry data, so the wait ends once each buffer's payload has
    // really been sent twice.
    const auto carrying = [](const PacketsSeen& s, uint32_t id) {
        return std::count_if(s.acknowledges.begin(), s.acknowledges.end(),
                             [&](const AcknowledgeSeen& a) { return a.bufferId == id && !a.data.empty(); });
    };
    PacketsSeen seen;
    ASSERT_TRUE(ReceiveUntil(
        card, seen, [&](const PacketsSeen& s) { return carrying(s, ids[0]) >= 2 && carrying(s, ids[1]) >= 2; }))
        << seen.acknowledges.size() << " acknowledges";
    for (const AcknowledgeSeen& a : seen.acknowledges) {
        SCOPED_TRACE(a.bufferId);
        // Frame 4's buffer has acknowledges enabled too, but it is given no payload and does not
        // ask for null frames to be shown, so its id must not appear.
        ASSERT_TRUE(a.bufferId == ids[0] || a.bufferId == ids[1]);
        // The index selects both the payload and the channel: 0 is the buffer on channel A,
        // reported as 1, and 1 the buffer on channel B, reported as 2.
        const uint32_t slot = a.bufferId == ids[0] ? 0 : 1;
        EXPECT_EQ(a.id(), 3u);
        // Acknowledges of the unit's buffers carry this marker in the controller field instead of
        // a controller number, which sets them apart from those of controller 0.
        EXPECT_EQ(a.controller, uint32_t(tv::cardword::TxAckSelfSyncBuffer));
        EXPECT_EQ(a.channel, slot + 1);
        EXPECT_NE(a.header & tv::cardword::TxAckHeader::SyncFrame, 0u);
        const auto* bytes = reinterpret_cast<const uint8_t*>(payloads[slot]);
        EXPECT_EQ(a.data, std::vector<uint8_t>(bytes, bytes + sizeof payloads[slot]));
    }
    // Monitoring is stopped first, so the check for refusals covers the stop as well, and the card
    // is closed only after that check.
    EXPECT_EQ(fr->MonitoringStop(0), 0u);
    ExpectNothingRefused(kSelfSyncCardSlot);
    card.Close();
}

} // namespace
