// The FlexRay message buffer operations of the card table: argument checks, firmware and
// controller checks, monitoring refusals and the transmit checks with a FlexRay controller of the
// test's own over a real E-Ray manager; a refused reconfiguration during monitoring on the
// simulated USB card; a transmit buffer sending on the simulated PCI card's running cluster.

#include "cardapi/api/Common.h"
#include "cardapi/controllers/BoschERayMessageBufferManager.h"
#include "cardapi/tests/ApiTestSupport.h"
#include "cardapi/tests/FakeCard.h"
#include "cardapi/tests/SimERayFixture.h"
#include "cardapi/tests/StubControllers.h"
#include "cardapi/tests/TestSupport.h"
#include "sim/card/SimCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvb {
namespace {

using test::FakeCard;
using tvtest::TraceCapture;

// Initialising this constant registers the environment before main runs the tests. googletest
// takes ownership of the pointer, so nothing here deletes it.
const auto* const gCards = ::testing::AddGlobalTestEnvironment(new tvtest::BuiltInPciCards);

// Non-null, but never returned by an Open, so a call that gets as far as the handle lookup answers
// 104.
const tvHandle kNeverIssued = reinterpret_cast<tvHandle>(uintptr_t(0x1234));

// A FlexRay controller over one real E-Ray manager per index, whose message RAM is a map of what
// was written last. Failures and monitoring are set by the test.
class RecordingFlexRay : public tvtest::NullFlexRay {
public:
    RecordingFlexRay() : NullFlexRay(uint64_t(0)) {}

    // operator[] creates a false entry on first use, so a controller counts as not monitoring
    // until a test sets its flag.
    bool IsMonitoringStarted(uint32_t cc) override { return monitoring[cc]; }
    // The pointer stays owned by this controller. An index past the last manager gives null.
    MessageBufferManager* GetMessageBufferManager(uint32_t cc) override
    {
        return cc < managers.size() ? managers[cc].get() : nullptr;
    }
    // Logs controller, buffer id and length and ignores the payload words, so calls shows which
    // frames got past the checks in Common. Two words for buffer 2 of controller 1 give
    // "Transmit(1,2,2)".
    tvErrorValue Transmit(uint32_t cc, const MessageBufferManagerItem& item, const uint16_t*, uint8_t length) override
    {
        calls.push_back("Transmit(" + std::to_string(cc) + "," + std::to_string(item.BufferId) + ","
                        + std::to_string(length) + ")");
        return 0;
    }
    // A new layout empties the controller's message RAM, so after a whole write the map holds just
    // the buffers written since. A refused layout returns before the clear and leaves the earlier
    // contents in place.
    tvErrorValue WriteMsgBufLayout(uint32_t cc, uint32_t, uint32_t, uint32_t) override
    {
        if (failLayout != 0)
            return failLayout;
        ram[cc].clear();
        return 0;
    }
    tvErrorValue ResetMsgBufSyncStartup(uint32_t) override { return failSyncReset; }
    // Stored under the buffer id, so a second write of an id replaces the first. A refused write
    // returns earlier and the old configuration stays readable.
    tvErrorValue SetCcMessageBuffer(uint32_t cc, const MessageBufferManagerItem& item) override
    {
        if (failBuffer != 0)
            return failBuffer;
        ram[cc][item.BufferId] = item.Config;
        return 0;
    }
    // at() throws for an id that was never written, so a buffer known to the manager but not to
    // the controller cannot pass as a zeroed configuration.
    tvErrorValue GetCcMessageBuffer(uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg) override
    {
        *cfg = ram[cc].at(bufferId);
        return 0;
    }

    // The position in the vector is the controller index.
    std::vector<std::unique_ptr<BoschERay::MessageBufferManager>> managers;
    // Controller index first, then buffer id.
    std::map<uint32_t, std::map<uint32_t, tvMsgBufCfg>> ram;
    std::map<uint32_t, bool> monitoring;
    std::vector<std::string> calls;
    // The three results apply to every controller index and stay in force until the test sets them
    // back to 0. Each one stops a different step of writing buffers to the controller.
    tvErrorValue failSyncReset = 0;
    tvErrorValue failLayout = 0;
    tvErrorValue failBuffer = 0;
};

// A fake card whose FlexRay controller is a RecordingFlexRay with one manager per controller in
// the descriptor. With numFlexRay 0 the controller object exists but has no managers.
class FlexRayCard : public FakeCard {
public:
    explicit FlexRayCard(const CardDescriptor& descriptor) : FakeCard(descriptor)
    {
        auto controller = std::make_unique<RecordingFlexRay>();
        for (uint32_t cc = 0; cc < descriptor.numFlexRay; ++cc)
            controller->managers.push_back(std::make_unique<BoschERay::MessageBufferManager>(GetCardTracer()));
        // Has to be taken before the move below, which leaves controller empty.
        flexRay = controller.get();
        FlexRay = std::move(controller);
    }
    // The classic forms get their controller index from here. The index is written even when the
    // result is an error.
    tvErrorValue GetFRCcIndex(int32_t* index) override
    {
        *index = ccIndex;
        return ccIndexResult;
    }
    // Not owning: the FlexRay member holds the object, and this typed pointer gives tests access
    // to its failure switches and records.
    RecordingFlexRay* flexRay = nullptr;
    int32_t ccIndex = 0;
    tvErrorValue ccIndexResult = 0;
};

// The braces zero every field not set here, so the number of FlexRay controllers is the only thing
// that differs between the cards of these tests.
CardDescriptor Descriptor(uint8_t flexRay)
{
    CardDescriptor descriptor{};
    descriptor.firmwareVersion = 0x06030001;
    descriptor.cardType = kCardTypePMC2;
    descriptor.numFlexRay = flexRay;
    descriptor.numCan = 1;
    return descriptor;
}

// A buffer in the dynamic segment (the fake's managers have no static slots).
tvMsgBufCfg Tx(uint32_t frameId, uint32_t payload, uint32_t max)
{
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    cfg.ChannelFilter = tvChannelA;
    // The highest set bit is the repetition and the bits below it the first cycle, so 1 selects
    // every cycle.
    cfg.CycleCounterFilter = 1;
    SetMsgBufField(cfg, MsgBufTx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, payload);
    // FRTransmit compares its length with the payload length, not with this maximum: after Tx(70,
    // 2, 4) a frame of 2 words is the one accepted.
    SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, max);
    return cfg;
}

// The receive counterpart of Tx, with the configured payload and its maximum set to the same
// value.
tvMsgBufCfg Rx(uint32_t frameId, uint32_t payload)
{
    tvMsgBufCfg cfg = MakeRxMsgBufCfg();
    cfg.ChannelFilter = tvChannelA;
    cfg.CycleCounterFilter = 1;
    SetMsgBufField(cfg, MsgBufRx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufRx::PayloadLengthConfigured, payload);
    SetMsgBufField(cfg, MsgBufRx::PayloadLengthMax, payload);
    return cfg;
}

// Each test gets a card table of its own whose factory builds FlexRayCards, so the tests reach the
// controller through last and the operations through common.
class MessageBuffers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // InitResult is static in FakeCard and one of the tests changes it, so the fake's answers
        // are set up again before each test.
        FakeCard::AnswerSuccess();
        common.SetCardFactory([this](const CardDescriptor& descriptor) {
            auto card = std::make_unique<FlexRayCard>(descriptor);
            // Names the newest card only. A test that opens several cards finds the last one here.
            last = card.get();
            return card;
        });
    }

    // Each call adds another card under a fresh id. Two controllers by default let a test tell the
    // index it passed from index 0.
    tvHandle Open(uint8_t flexRay = 2)
    {
        CommonHelper entry;
        entry.DevicePath = "/dev/flexray";
        entry.Descriptor = Descriptor(flexRay);
        return tvtest::AddAndOpen(common, nextId++, entry);
    }

    // EXPECT rather than ASSERT, because googletest's fatal assertions need a function that
    // returns void. The id starts at 0, which the operations refuse as a buffer id.
    uint32_t Add(tvHandle handle, uint32_t cc, const tvMsgBufCfg& cfg)
    {
        uint32_t id = 0;
        EXPECT_EQ(common.FRConfigureMessageBuffer(handle, cc, &id, cfg), 0u);
        return id;
    }

    Common common{nullptr};
    FlexRayCard* last = nullptr;
    uint32_t nextId = 1;
};

// The handle is unknown in every call, so an answer of 101 or 102 instead of 104 shows that the
// arguments were looked at first.
TEST_F(MessageBuffers, ArgumentChecksWinOverAnInvalidHandle)
{
    // Null pointers give 101 and values out of range give 102. FRTransmit needs a length other
    // than 0 here, since a null payload of length 0 is accepted as an argument.
    const struct {
        std::function<tvErrorValue(Common&)> call;
        uint32_t code;
        const char* line;
    } cases[] = {
        {[](Common& c) { return c.FRConfigureMessageBuffer(kNeverIssued, 0, nullptr, Tx(70, 4, 4)); }, 101,
         "[Common::FRConfigureMessageBuffer] Parameter pnBufferId (0x00000000) isn't valid."},
        {[](Common& c) { return c.FRReconfigureMessageBuffer(kNeverIssued, 0, 0, Tx(70, 4, 4)); }, 102,
         "[Common::FRReconfigureMessageBuffer] Parameter bufferId (0x00000000) isn't valid."},
        {[](Common& c) { return c.FRGetMessageBuffer(kNeverIssued, 0, 1, nullptr); }, 101,
         "[Common::FRGetMessageBuffer] Parameter pCfg (0x00000000) isn't valid."},
        {[](Common& c) { return c.FRTransmit(kNeverIssued, 0, 1, nullptr, 3); }, 101,
         "[Common::FRTransmit] Null Parameter -> pPayload=0x00000000 payloadLength=0x00000003."},
        {[](Common& c) { return c.FRSetMsgBufCfgMode(kNeverIssued, 8); }, 102,
         "[Common::FRSetMsgBufCfgMode] Parameter mode (0x00000008) isn't valid."},
    };
    for (const auto& c : cases) {
        // Created anew for each case, so the comparison below sees the messages of this one call
        // and fails on an extra line.
        TraceCapture trace(GetCommonTracer(), tv::LevelError);
        EXPECT_EQ(c.call(common), tv::MakeError(c.code)) << c.line;
        EXPECT_EQ(trace.Messages(), std::vector<std::string>{c.line});
    }
    // The classic forms look the handle up first.
    EXPECT_EQ(common.ConfigureMessageBuffer(kNeverIssued, nullptr, Tx(70, 4, 4)), tv::MakeError(104));
    // The payload is null with a length of 3 as well, yet the answer is the 104 of the lookup.
    EXPECT_EQ(common.Transmit(kNeverIssued, 1, nullptr, 3), tv::MakeError(104));
    // With a handle that resolves, the same bad arguments get their own codes from the classic
    // forms too.
    const tvHandle handle = Open();
    EXPECT_EQ(common.ConfigureMessageBuffer(handle, nullptr, Tx(70, 4, 4)), tv::MakeError(101));
    EXPECT_EQ(common.ReconfigureMessageBuffer(handle, 0, Tx(70, 4, 4)), tv::MakeError(102));
    EXPECT_EQ(common.GetCcMessageBuffer(handle, 1, nullptr), tv::MakeError(101));
    EXPECT_EQ(common.Transmit(handle, 1, nullptr, 3), tv::MakeError(101));
}

// One call of each method on controller cc that gets past its argument checks.
using Method = tvtest::ControllerMethod;

// The list for ExpectFirmwareThenControllerCheck. Buffer id 1 need not exist for these calls, as
// the refusals expected of them come before the id is looked up. ReinitializeCcMessageBuffer takes
// the bus type before the controller index, hence h, 0, cc.
std::vector<Method> AllMethods()
{
    // Static, because the lambda for FRTransmit captures nothing and runs after this function has
    // returned.
    static const uint16_t payload[4] = {};
    return {
        {"FRConfigureMessageBuffer",
         [](Common& c, tvHandle h, uint32_t cc) {
             uint32_t id = 0;
             return c.FRConfigureMessageBuffer(h, cc, &id, Tx(70, 4, 4));
         }},
        {"FRReconfigureMessageBuffer",
         [](Common& c, tvHandle h, uint32_t cc) { return c.FRReconfigureMessageBuffer(h, cc, 1, Tx(70, 4, 4)); }},
        {"FRGetMessageBuffer",
         [](Common& c, tvHandle h, uint32_t cc) {
             tvMsgBufCfg cfg{};
             return c.FRGetMessageBuffer(h, cc, 1, &cfg);
         }},
        {"FRResetMessageBuffers", [](Common& c, tvHandle h, uint32_t cc) { return c.FRResetMessageBuffers(h, cc); }},
        {"FRTransmit", [](Common& c, tvHandle h, uint32_t cc) { return c.FRTransmit(h, cc, 1, payload, 4); }},
        {"ReinitializeCcMessageBuffer",
         [](Common& c, tvHandle h, uint32_t cc) { return c.ReinitializeCcMessageBuffer(h, 0, cc); }},
    };
}

TEST_F(MessageBuffers, FirmwareCheckThenControllerCheck)
{
    // Set before Open so that this one card keeps the failure: it still gets a handle, and its
    // operations answer 126. The value goes back to 0 before the next two cards are opened.
    FakeCard::InitResult = tv::MakeError(126);
    const tvHandle old = Open();
    FakeCard::InitResult = 0;
    const tvHandle twoFlexRay = Open(2);
    const tvHandle noFlexRay = Open(0);
    // Each pair is a handle and the first index that card does not have: controllers 0 and 1 exist
    // on the first card, so 2 is refused, and on the card without FlexRay 0 is refused already.
    tvtest::ExpectFirmwareThenControllerCheck(common, AllMethods(), old, {{twoFlexRay, 2}, {noFlexRay, 0}},
                                              "[Common::checkCard] Invalid FlexRay CC index detected.");
    // The mode call takes no controller index, so it is listed apart from the others. A card
    // without FlexRay answers it with 129.
    EXPECT_EQ(common.FRSetMsgBufCfgMode(noFlexRay, 1), tv::MakeError(129));
    EXPECT_EQ(tv::ErrorCode(common.FRSetMsgBufCfgMode(old, 1)), 126u);
    // The classic forms: the firmware line is the method's they run.
    TraceCapture trace(GetCommonTracer(), tv::LevelError);
    EXPECT_EQ(tv::ErrorCode(common.ResetCcMessageBuffer(old)), 126u);
    EXPECT_EQ(trace.Messages(), std::vector<std::string>{"[Common::FRResetMessageBuffers] Firmware update required."});
}

TEST_F(MessageBuffers, MonitoringRefusals)
{
    const tvHandle handle = Open();
    // Added while monitoring is still off, because the same call is refused once it is on.
    const uint32_t id = Add(handle, 1, Tx(70, 4, 4));
    ASSERT_EQ(id, 2u); // after the FIFO of the default layout
    // Only controller 1 is monitoring, so the refusals below also show that the index given by the
    // caller is the one checked.
    last->flexRay->monitoring[1] = true;
    const struct {
        const char* line;
        std::function<tvErrorValue()> call;
    } cases[] = {
        {"[Common::FRConfigureMessageBuffer] During Monitoring message buffer configuration isn't allowed.",
         [&] {
             // Starts at a value other than 0 so that the check after the call proves the output
             // is cleared even when the configuration is refused.
             uint32_t newId = 55;
             const tvErrorValue r = common.FRConfigureMessageBuffer(handle, 1, &newId, Tx(71, 4, 4));
             EXPECT_EQ(newId, 0u);
             return r;
         }},
        {"[Common::FRGetMessageBuffer] During Monitoring message buffer reset isn't allowed.",
         [&] {
             tvMsgBufCfg cfg{};
             return common.FRGetMessageBuffer(handle, 1, id, &cfg);
         }},
        {"[Common::FRResetMessageBuffers] During Monitoring message buffer reset isn't allowed.",
         [&] { return common.FRResetMessageBuffers(handle, 1); }},
        {"[Common::ReinitializeCcMessageBuffer] During Monitoring message buffer re-initialize isn't allowed.",
         [&] { return common.ReinitializeCcMessageBuffer(handle, 0, 1); }},
    };
    for (const auto& c : cases) {
        TraceCapture trace(GetCommonTracer(), tv::LevelError);
        EXPECT_EQ(c.call(), tv::MakeError(108)) << c.line;
        EXPECT_EQ(trace.Messages(), std::vector<std::string>{c.line});
    }
    // Allowed while monitoring: a reconfiguration written alone, sending, the mode.
    const uint16_t payload[2] = {1, 2};
    // The payload goes from 4 to 2 words while the maximum stays 4, so the space the buffer takes
    // is unchanged and the rest of the layout need not be written again.
    EXPECT_EQ(common.FRReconfigureMessageBuffer(handle, 1, id, Tx(70, 2, 4)), 0u);
    // Read from the fake's RAM directly, since FRGetMessageBuffer is refused while monitoring is
    // on.
    EXPECT_EQ(GetMsgBufPayloadLength(last->flexRay->ram[1].at(id)), 2u);
    EXPECT_EQ(common.FRTransmit(handle, 1, id, payload, 2), 0u);
    EXPECT_EQ(common.FRSetMsgBufCfgMode(handle, 3), 0u);
    // Comparing the whole list shows that exactly one frame reached the controller, with the
    // payload length of 2 set just before.
    EXPECT_EQ(last->flexRay->calls, std::vector<std::string>{"Transmit(1," + std::to_string(id) + ",2)"});
}

// The manager accepts the change first and the controller fails afterwards, so the operation has
// to restore the manager's item as it was. The test makes the old item one that would no longer
// pass the manager's own checks.
TEST_F(MessageBuffers, ReconfigurationRefusedByTheControllerDuringMonitoringKeepsTheOldBuffer)
{
    const tvHandle handle = Open();
    RecordingFlexRay& flexRay = *last->flexRay;
    MessageBufferManager& manager = *flexRay.managers[0];
    // With 60 static slots frame id 50 lies in the static segment, where the payload has to equal
    // the static payload length. That is why the buffer is added with 8 words.
    manager.SetNumberOfStaticSlots(60);
    manager.SetStaticPayloadLength(8);
    const uint32_t id = Add(handle, 0, Tx(50, 8, 8));
    // A copy of the whole item, to compare with what the manager holds after the refusal.
    const MessageBufferManagerItem before = manager.GetItem(id);
    // A register write changed the static payload since; the manager keeps its buffers as they are.
    manager.SetStaticPayloadLength(4);
    // While monitoring, the changed buffer is written alone, so failBuffer hits exactly that
    // write.
    flexRay.monitoring[0] = true;
    flexRay.failBuffer = tv::MakeError(107);
    // The manager takes the new payload, the controller does not. Putting the old buffer back
    // through the update's checks would be refused now (8 words against a static payload of 4).
    EXPECT_EQ(common.FRReconfigureMessageBuffer(handle, 0, id, Tx(50, 4, 8)), tv::MakeError(107));
    // The item is compared byte for byte, so a restore that missed a field would show.
    EXPECT_TRUE(tvtest::SameBytes(manager.GetItem(id), before));

    // Reading a buffer back answers 108 as long as monitoring is on.
    flexRay.monitoring[0] = false;
    flexRay.failBuffer = 0;
    tvMsgBufCfg back{};
    ASSERT_EQ(common.FRGetMessageBuffer(handle, 0, id, &back), 0u);
    // The fake stored nothing for the refused write, so the controller still has the 8 word buffer
    // and agrees with the manager again.
    EXPECT_TRUE(tvtest::SameBytes(back, before.Config));
}

TEST_F(MessageBuffers, UnknownIdsAndTheTransmitChecks)
{
    const tvHandle handle = Open();
    // Both buffers have 4 words. The transmit buffer is for the length check, the receive buffer
    // for the check of the buffer kind.
    const uint32_t tx = Add(handle, 0, Tx(70, 4, 4));
    const uint32_t rx = Add(handle, 0, Rx(80, 4));
    const uint16_t payload[4] = {1, 2, 3, 4};
    // An empty line means that nothing may be logged, as for bus type 1, which is refused with 106
    // in silence. An empty detail means that the detail text is not checked. Id 99 is one the
    // manager has not given out.
    const struct {
        std::function<tvErrorValue()> call;
        uint32_t code;
        std::string line;
        std::string detail;
    } cases[] = {
        {[&] { return common.FRReconfigureMessageBuffer(handle, 0, 99, Tx(70, 4, 4)); }, 102,
         "[Common::FRReconfigureMessageBuffer] Buffer id isn't valid nBufferId=99", ""},
        {[&] {
             tvMsgBufCfg cfg{};
             return common.FRGetMessageBuffer(handle, 0, 99, &cfg);
         },
         102, "[Common::FRGetMessageBuffer] Buffer id isn't valid bufferId=99", ""},
        {[&] { return common.FRTransmit(handle, 0, 99, payload, 4); }, 102,
         "[Common::FRTransmit] Buffer id isn't valid bufferId=99", ""},
        // A null payload of length 0 reaches the buffer checks.
        {[&] { return common.FRTransmit(handle, 0, rx, nullptr, 0); }, 119,
         "[Common::FRTransmit] Invalid message buffer settings: Buffer isn't a transmit buffer",
         "Invalid message buffer settings: Buffer isn't a transmit buffer"},
        {[&] { return common.FRTransmit(handle, 0, tx, payload, 3); }, 119,
         "[Common::FRTransmit] Invalid message buffer settings: Mismatch between configured payload length (4) and "
         "payload to transmit(3)",
         "Invalid message buffer settings: Mismatch between configured payload length (4) and payload to "
         "transmit(3)"},
        {[&] { return common.ReinitializeCcMessageBuffer(handle, 2, 0); }, 102,
         "[Common::ReinitializeCcMessageBuffer] BusType isn't valid BusType=0x00000002", ""},
        {[&] { return common.ReinitializeCcMessageBuffer(handle, 1, 0); }, 106, "", ""},
    };
    for (const auto& c : cases) {
        TraceCapture trace(GetCommonTracer(), tv::LevelError);
        // Kept in a variable because both the code and the detail text are taken from it.
        const tvErrorValue result = c.call();
        EXPECT_EQ(tv::ErrorCode(result), c.code) << c.line;
        if (!c.detail.empty()) {
            EXPECT_EQ(tvtest::DetailText(result), c.detail);
        }
        EXPECT_EQ(trace.Messages(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
    // None of the refused calls got as far as the controller. The call after this, with the
    // configured length of 4, is the first to succeed.
    EXPECT_TRUE(last->flexRay->calls.empty());
    EXPECT_EQ(common.FRTransmit(handle, 0, tx, payload, 4), 0u);

    // After a reset only the default layout is left: the receive FIFO, whose buffers take the
    // lowest ids, the old ones among them.
    ASSERT_EQ(common.FRResetMessageBuffers(handle, 0), 0u);
    const MessageBufferManager& manager = *last->flexRay->managers[0];
    const std::vector<uint32_t> ids = manager.GetAllItems();
    for (uint32_t id : ids)
        EXPECT_TRUE(IsMsgBufFifo(manager.GetItem(id).Config)) << id;
    // One above the highest id in use is certain to be unknown. The old ids would not do here, as
    // they may name FIFO buffers after the reset.
    tvMsgBufCfg cfg{};
    EXPECT_EQ(common.FRGetMessageBuffer(handle, 0, *std::max_element(ids.begin(), ids.end()) + 1, &cfg),
              tv::MakeError(102));
    // The old id still exists but now names a receive FIFO buffer, so the answer is 119 for the
    // wrong kind and not 102 for an unknown id.
    EXPECT_EQ(tv::ErrorCode(common.FRTransmit(handle, 0, tx, payload, 4)), 119u);
}

TEST_F(MessageBuffers, ModeIsStoredForLaterAdditions)
{
    const tvHandle handle = Open();
    // Negative values are accepted and kept bit for bit, so -1 is read back as 0xFFFFFFFF. The
    // argument test above has 8 refused.
    EXPECT_EQ(common.FRSetMsgBufCfgMode(handle, -1), 0u);
    EXPECT_EQ(last->flexRay->GetMsgBufCfgMode(), 0xFFFFFFFFu);
    // Mode bit 1 lets a buffer select no channel.
    tvMsgBufCfg noChannel = Tx(70, 4, 4);
    noChannel.ChannelFilter = tvChannelNone;
    // Clears the bits left by -1. With bit 1 still set, the buffer without a channel would be
    // accepted at once.
    EXPECT_EQ(common.FRSetMsgBufCfgMode(handle, 0), 0u);
    uint32_t id = 0;
    EXPECT_NE(common.FRConfigureMessageBuffer(handle, 0, &id, noChannel), 0u);
    // The value 2 is bit 1 alone, and the configuration refused a moment ago now goes through.
    EXPECT_EQ(common.FRSetMsgBufCfgMode(handle, 2), 0u);
    EXPECT_EQ(common.FRConfigureMessageBuffer(handle, 0, &id, noChannel), 0u);
    EXPECT_NE(id, 0u);
}

// Each round makes one step of the whole write fail: the sync/startup reset, the layout or a
// buffer. The caller gets the controller's error, one line is logged, and the buffer stays in the
// manager although the controller does not have it.
TEST_F(MessageBuffers, LayoutWriteFailuresAreLoggedAndKeepTheNewBuffer)
{
    const tvHandle handle = Open();
    RecordingFlexRay& flexRay = *last->flexRay;
    const tvErrorValue failure = tv::MakeError(107);
    char value[16];
    // %8X pads with blanks and not with zeros, so a value of fewer than eight digits appears in
    // the log with spaces after 0x.
    std::snprintf(value, sizeof value, "%8X", failure);
    const struct {
        // Points at the switch in the fake, so the loop can turn each failure on and off again.
        tvErrorValue* fail;
        std::string line;
    } cases[] = {
        {&flexRay.failSyncReset,
         std::string("[Common::ConfigureAllMessageBuffers] Failed to reset sync/startup (0x") + value + ")"},
        {&flexRay.failLayout,
         std::string("[Common::ConfigureAllMessageBuffers] Failed to write buffer layout (0x") + value + ")"},
        {&flexRay.failBuffer,
         std::string("[Common::ConfigureAllMessageBuffers] Failed to set message buffer (Id=%d) (0x") + value + ")"},
    };
    // The buffers of earlier rounds stay in the manager, so every round uses a new frame id: 70,
    // 71 and 72.
    uint32_t frameId = 70;
    for (const auto& c : cases) {
        *c.fail = failure;
        TraceCapture trace(GetCommonTracer(), tv::LevelError);
        uint32_t id = 0;
        EXPECT_EQ(common.FRConfigureMessageBuffer(handle, 0, &id, Tx(frameId, 4, 4)), failure);
        // The first buffer of the layout is the one the write stops at.
        std::string line = c.line;
        // Filled in after the call, when the manager's list is known. Only the line of the failed
        // buffer write contains the placeholder.
        if (const size_t at = line.find("%d"); at != std::string::npos)
            line.replace(at, 2, std::to_string(flexRay.managers[0]->GetAllItems().front()));
        EXPECT_EQ(trace.Messages(), std::vector<std::string>{line});
        // The id was handed out despite the error, and it names a buffer the manager really holds.
        EXPECT_TRUE(flexRay.managers[0]->Contains(id));
        *c.fail = 0;
        ++frameId;
    }
    // The next whole write brings the controller to the manager.
    EXPECT_EQ(common.ReinitializeCcMessageBuffer(handle, 0, 0), 0u);
    // Writing the layout empties the fake's RAM first, so equal sizes mean that every buffer of
    // the manager was written in this one pass.
    EXPECT_EQ(flexRay.ram[0].size(), flexRay.managers[0]->GetAllItems().size());
}

TEST_F(MessageBuffers, ClassicFormsUseTheCardsIndex)
{
    const tvHandle handle = Open();
    // Not 0, so that a form which ignored the card's answer and used the first controller would
    // fail the checks below.
    last->ccIndex = 1;
    uint32_t id = 0;
    ASSERT_EQ(common.ConfigureMessageBuffer(handle, &id, Tx(70, 4, 4)), 0u);
    EXPECT_TRUE(IsMsgBufTx(last->flexRay->managers[1]->GetItem(id).Config));
    // The same id on controller 0 must not be the transmit buffer, which shows that the other
    // manager was left alone.
    EXPECT_FALSE(IsMsgBufTx(last->flexRay->managers[0]->GetItem(id).Config));
    EXPECT_EQ(common.ReconfigureMessageBuffer(handle, id, Tx(70, 3, 4)), 0u);
    tvMsgBufCfg cfg{};
    ASSERT_EQ(common.GetCcMessageBuffer(handle, id, &cfg), 0u);
    EXPECT_EQ(GetMsgBufPayloadLength(cfg), 3u);
    // Three words, to match the payload length set by the reconfiguration above. The four words
    // configured at first would now be refused.
    const uint16_t payload[3] = {};
    EXPECT_EQ(common.Transmit(handle, id, payload, 3), 0u);
    EXPECT_EQ(last->flexRay->calls, std::vector<std::string>{"Transmit(1," + std::to_string(id) + ",3)"});
    ASSERT_EQ(common.ResetCcMessageBuffer(handle), 0u);
    EXPECT_FALSE(IsMsgBufTx(last->flexRay->managers[1]->GetItem(id).Config));

    // The card's error is handed on unchanged and logged under the name of the classic form that
    // asked for the index.
    last->ccIndexResult = tv::MakeError(129);
    TraceCapture trace(GetCommonTracer(), tv::LevelError);
    EXPECT_EQ(common.Transmit(handle, id, payload, 3), tv::MakeError(129));
    char line[128];
    // This message pads with zeros, unlike the %8X in the lines of ConfigureAllMessageBuffers.
    std::snprintf(line, sizeof line, "[Common::Transmit] GetFRCcIndex return with error=0x%08X", tv::MakeError(129));
    EXPECT_EQ(trace.Messages(), std::vector<std::string>{line});
}

// ---------------------------------------------------------------------------------------------
// The simulated cards

// A static transmit buffer of the standard cluster in a slot no other node sends in.
tvMsgBufCfg StaticTx(uint32_t frameId)
{
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    cfg.ChannelFilter = tvChannelA;
    cfg.CycleCounterFilter = 1;
    // All static frames of a cluster have the same length, so payload and maximum are both taken
    // from the cluster and not chosen by the caller.
    const uint32_t words = sim::kStandardFlexRayCluster.payloadLengthStatic;
    SetMsgBufField(cfg, MsgBufTx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, words);
    SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, words);
    // Single shot sends the frame once for each transmit request instead of repeating it in every
    // matching cycle.
    SetMsgBufField(cfg, MsgBufTx::TransmissionMode, tvMsgBufTxSingleShot);
    // SendAndSeeTheAcknowledge waits for the packet this asks for.
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeEnable, 1);
    return cfg;
}

// Configures FlexRay controller cc for the cluster its bus runs.
void ConfigureForTheCluster(tvtest::OpenedCard& opened, uint32_t cc)
{
    // RunFrame looks the handle up and passes the card to the lambda, which is how the test
    // reaches the controller itself. The result is checked outside, since the lambda has to return
    // an error value.
    const tvErrorValue result =
        opened.common.RunFrame("Test", opened.handle, Common::Firmware::Required, [&](CardBase& card, CommonHelper&) {
            return card.GetFlexRayController()->SetCcConfiguration(cc, tvtest::StandardClusterConfiguration());
        });
    ASSERT_EQ(result, 0u);
}

// The result goes back to the caller, so a test can assert on it at the point where the start
// matters.
tvErrorValue StartMonitoring(tvtest::OpenedCard& opened, uint32_t cc, int32_t mode)
{
    return opened.common.RunFrame(
        "Test", opened.handle, Common::Firmware::Required, [&](CardBase& card, CommonHelper&) {
            return card.GetFlexRayController()->MonitoringStart(cc, mode, false, true, false, false);
        });
}

tvErrorValue StopMonitoring(tvtest::OpenedCard& opened, uint32_t cc)
{
    return opened.common.RunFrame(
        "Test", opened.handle, Common::Firmware::Required,
        [&](CardBase& card, CommonHelper&) { return card.GetFlexRayController()->MonitoringStop(cc); });
}

// Adds a transmit buffer to controller cc, starts it in its cluster, sends one frame and waits for
// the acknowledge that names the buffer.
void SendAndSeeTheAcknowledge(tvtest::OpenedCard& opened, uint32_t cc, bool ackNamesTheController)
{
    Common& common = opened.common;
    // The order matters: the cluster configuration comes first because static buffers are checked
    // against it, and the buffer is added before the start because adding one while monitoring is
    // refused.
    ConfigureForTheCluster(opened, cc);
    uint32_t id = 0;
    ASSERT_EQ(common.FRConfigureMessageBuffer(opened.handle, cc, &id, StaticTx(50)), 0u);
    ASSERT_EQ(StartMonitoring(opened, cc, tvMonitoringSynchronous), 0u);
    // Eight words, the payload length StaticTx takes from the cluster; any other length would fail
    // the length check of FRTransmit.
    const uint16_t payload[8] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888};
    ASSERT_EQ(common.FRTransmit(opened.handle, cc, id, payload, 8), 0u);

    // Tells a wait that ended without the packet from one that found it, as the check of the id
    // inside the lambda runs only when an acknowledge arrives.
    bool acknowledged = false;
    // Returning false goes on to the next packet, and returning true ends the wait. The payload is
    // cast only after the type has been checked.
    opened.ReceiveUntil([&](const tvPacket& packet) {
        if (packet.type != tvPacketTypeTxAcknowledge)
            return false;
        const auto& ack = *static_cast<const tvTxAcknowledgePacket*>(packet.payload);
        if (ackNamesTheController && ack.controllerIndex != cc)
            return false;
        EXPECT_EQ(ack.bufferId, id);
        acknowledged = true;
        return true;
    });
    EXPECT_TRUE(acknowledged) << "no transmit acknowledge of buffer " << id;
    EXPECT_EQ(StopMonitoring(opened, cc), 0u);
}

TEST(FlexRayOnTheSimulatedPciCard, TransmitBufferSendsAndItsAcknowledgeArrives)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    tvtest::OpenedPciCard opened;
    ASSERT_NE(opened.handle, nullptr);
    // Controller 1 and not 0, so the index in the acknowledge is a real check.
    SendAndSeeTheAcknowledge(opened, 1, true);
}

TEST(FlexRayOnTheSimulatedUsbCard, TransmitBufferSendsAndItsAcknowledgeArrives)
{
    tvtest::OpenedUsbCard opened("360032");
    ASSERT_NE(opened.handle, nullptr);
    // A USB card's acknowledge carries the buffer kind where the controller index would be.
    SendAndSeeTheAcknowledge(opened, 0, false);
}

TEST(FlexRayOnTheSimulatedUsbCard, ReconfigurationTheControllerRefusesLeavesBothWithTheOldBuffer)
{
    tvtest::OpenedUsbCard opened("360031");
    ASSERT_NE(opened.handle, nullptr);
    Common& common = opened.common;
    ConfigureForTheCluster(opened, 0);
    uint32_t id = 0;
    ASSERT_EQ(common.FRConfigureMessageBuffer(opened.handle, 0, &id, StaticTx(50)), 0u);
    tvMsgBufCfg before{};
    // Taken from the controller before monitoring starts, since reading is refused afterwards.
    ASSERT_EQ(common.FRGetMessageBuffer(opened.handle, 0, id, &before), 0u);
    // Monitoring makes the reconfiguration write this one buffer alone, so the busy input buffer
    // is met by exactly that write.
    ASSERT_EQ(StartMonitoring(opened, 0, tvMonitoringAsynchronousDebug), 0u);

    // The card's input buffer stays busy: the controller cannot take the buffer.
    tvtest::WithCard(opened.Serial().c_str(), [](sim::SimCard& card) { card.flexray(0).eray().setIbsyStuck(true); });
    // Only the cycle filter differs. Slot, payload and maximum still fit the cluster, so the
    // manager accepts the change and the refusal comes from the controller.
    tvMsgBufCfg changed = StaticTx(50);
    changed.CycleCounterFilter = 2 | 1; // every second cycle from cycle 1
    EXPECT_NE(common.FRReconfigureMessageBuffer(opened.handle, 0, id, changed), 0u);
    // Released before the whole write further down, which goes through the same input buffer.
    tvtest::WithCard(opened.Serial().c_str(), [](sim::SimCard& card) { card.flexray(0).eray().setIbsyStuck(false); });

    ASSERT_EQ(StopMonitoring(opened, 0), 0u);
    tvMsgBufCfg after{};
    ASSERT_EQ(common.FRGetMessageBuffer(opened.handle, 0, id, &after), 0u);
    // First the controller's side: its message RAM still holds the buffer as it was before the
    // refused change.
    EXPECT_TRUE(tvtest::SameBytes(after, before));
    // The manager too: a whole write from it gives the same buffer.
    ASSERT_EQ(common.ReinitializeCcMessageBuffer(opened.handle, 0, 0), 0u);
    ASSERT_EQ(common.FRGetMessageBuffer(opened.handle, 0, id, &after), 0u);
    EXPECT_TRUE(tvtest::SameBytes(after, before));
}

} // namespace
} // namespace tvb
