/*
 * Tests the message buffer manager through small record builders for receive, transmit, sync and
 * FIFO buffers. The fixture holds a manager with replaceable object-dependent checks and captures
 * its log lines; most tests set slot limits, add or update buffers, then compare error code, text,
 * log and list. A refused change must leave the list as it was, which SameItems checks, and an
 * accepted one must leave a layout that passes LayoutIsSound. Self-synchronisation buffers live in
 * a separate list with two slots and get their own tests. The last test runs random sequences
 * against the same two rules.
 */
#include "cardapi/controllers/BoschERayMessageBufferManager.h"
#include "cardapi/core/Error.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tvb;
using tvtest::DetailText;
using tvtest::SameBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using tvtest::TraceLine;

// Payload lengths count units of two bytes, so 127 means 254 bytes of data. The maximum decides
// the space a buffer takes in the message RAM, the payload what is configured now. A cycle filter
// of 0 matches all 64 cycles.
tvMsgBufCfg Rx(uint32_t frameId, uint32_t channel, uint32_t payload, uint32_t max, uint32_t cycle = 0)
{
    tvMsgBufCfg cfg = MakeRxMsgBufCfg();
    cfg.ChannelFilter = channel;
    cfg.CycleCounterFilter = cycle;
    SetMsgBufField(cfg, MsgBufRx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufRx::PayloadLengthConfigured, payload);
    SetMsgBufField(cfg, MsgBufRx::PayloadLengthMax, max);
    return cfg;
}

tvMsgBufCfg Tx(uint32_t frameId, uint32_t channel, uint32_t payload, uint32_t max, bool sync = false,
               bool startup = false)
{
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    cfg.ChannelFilter = channel;
    SetMsgBufField(cfg, MsgBufTx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, payload);
    SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, max);
    SetMsgBufField(cfg, MsgBufTx::SyncFrameIndicator, sync);
    SetMsgBufField(cfg, MsgBufTx::StartupFrameIndicator, startup);
    return cfg;
}

// Sets both the sync and the startup flag and makes the maximum equal to the payload, as the
// self-synchronisation checks demand.
tvMsgBufCfg SyncTx(uint32_t frameId, uint32_t channel, uint32_t payload = 8)
{
    return Tx(frameId, channel, payload, payload, true, true);
}

tvMsgBufCfg Fifo(uint32_t payload)
{
    tvMsgBufCfg cfg = MakeFifoMsgBufCfg(false);
    SetMsgBufField(cfg, MsgBufFifo::PayloadLengthConfigured, payload);
    return cfg;
}

bool SameItems(const std::vector<MessageBufferManagerItem>& a, const std::vector<MessageBufferManagerItem>& b)
{
    // The sizes are compared first because std::equal with three iterators reads as many elements
    // of b as a has. The order counts too, so a list that was merely resorted is not the same.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return SameBytes(x, y); });
}

uint32_t FifoCount(const tvb::MessageBufferManager& manager)
{
    uint32_t fifo = 0, statics = 0, dynamics = 0;
    // GetUsage fills all three counts at once; the static and dynamic ones are dropped.
    manager.GetUsage(fifo, statics, dynamics);
    return fifo;
}

// What every successful change must leave: unique ids, indices in order, the FIFO's minimum, every
// buffer's data inside the 2048 words of the message RAM, right after the headers and each other.
::testing::AssertionResult LayoutIsSound(const tvb::MessageBufferManager& manager)
{
    const auto& items = manager.GetItems();
    std::set<uint32_t> ids;
    uint32_t fifo = 0;
    // Each buffer has a header of four words and all headers come first, so the data of 30 buffers
    // begins at word 120.
    uint32_t pointer = 4 * static_cast<uint32_t>(items.size());
    for (uint32_t i = 0; i < items.size(); ++i) {
        const MessageBufferManagerItem& item = items[i];
        // The second member of insert's result is false when the id is already in the set.
        if (item.BufferId == 0 || !ids.insert(item.BufferId).second)
            return ::testing::AssertionFailure() << "id " << item.BufferId << " at " << i << " is zero or repeated";
        if (item.Index != i)
            return ::testing::AssertionFailure() << "index " << item.Index << " at " << i;
        if (item.DataPointer != pointer)
            return ::testing::AssertionFailure()
                << "data pointer " << item.DataPointer << " at " << i << ", expected " << pointer;
        // The maximum payload is what reserves space, rounded up to whole words: 127 gives 254
        // bytes, rounded to 256, which is 64 words.
        pointer += RoundUpTo4(GetMsgBufMaxDataBytes(item.Config)) / 4;
        if (IsMsgBufFifo(item.Config))
            ++fifo;
    }
    // The pointer now stands one past the last data word, so exactly 2048 is still allowed. The
    // default layout ends at 120 + 30 * 64 = 2040.
    if (pointer > 2048)
        return ::testing::AssertionFailure() << "data ends at word " << pointer;
    if (items.size() > 128)
        return ::testing::AssertionFailure() << items.size() << " buffers";
    if (fifo < 5)
        return ::testing::AssertionFailure() << "only " << fifo << " FIFO buffers";
    // Every FIFO buffer carries the size of the whole FIFO, which is known only after the first
    // loop, hence a second one.
    for (const auto& item : items)
        if (IsMsgBufFifo(item.Config) && item.BufferCount != fifo)
            return ::testing::AssertionFailure() << "FIFO count " << item.BufferCount << " of " << fifo;
    return ::testing::AssertionSuccess();
}

// The E-Ray manager with the object-dependent checks under the test's control.
class TestManager : public BoschERay::MessageBufferManager {
public:
    using BoschERay::MessageBufferManager::MessageBufferManager;
    // Returns 0, which lets the record pass, until a test sets refuseAdd; the value then stays in
    // force for each later Add.
    tvErrorValue ValidateAddSpecific(const tvMsgBufCfg&) override { return refuseAdd; }
    tvErrorValue ValidateUpdateSpecific(const tvMsgBufCfg&, const tvMsgBufCfg&, bool) override { return refuseUpdate; }
    tvErrorValue refuseAdd = 0;
    tvErrorValue refuseUpdate = 0;
};

class MessageBufferManagerTest : public ::testing::Test {
protected:
    // Add leaves the id alone when it refuses, so lastId is 0 after a failure and the new buffer's
    // id after a success.
    tvErrorValue Add(const tvMsgBufCfg& cfg, uint32_t mode = 0)
    {
        uint32_t id = 0;
        const tvErrorValue result = manager.Add(cfg, id, mode);
        lastId = id;
        return result;
    }
    // Frame ids from 1 to staticSlots belong to the static segment, higher ones to the dynamic
    // segment. Without this call there are no static slots and every frame id is dynamic.
    void Limits(uint32_t staticSlots, uint32_t staticPayload)
    {
        manager.SetNumberOfStaticSlots(staticSlots);
        manager.SetStaticPayloadLength(staticPayload);
    }
    // The items are copies, so a test can still look at them after the manager has changed its
    // list.
    std::vector<MessageBufferManagerItem> FifoItems() const
    {
        std::vector<MessageBufferManagerItem> fifo;
        for (const auto& item : manager.GetItems())
            if (IsMsgBufFifo(item.Config))
                fifo.push_back(item);
        return fifo;
    }
    // Receive buffers of the manager's default FIFO size until `fifo` FIFO buffers remain.
    void ShrinkFifoTo(uint32_t fifo)
    {
        // Counting up from 100 gives each buffer its own frame id and keeps clear of the lower ids
        // the tests use themselves. A buffer with maximum 127 is as big as a default FIFO buffer,
        // so each one added costs one of them. ASSERT_EQ leaves just this helper, not the calling
        // test.
        for (uint32_t frameId = 100; FifoCount(manager) > fifo; ++frameId)
            ASSERT_EQ(Add(Rx(frameId, tvChannelA, 127, 127)), 0u) << frameId;
    }

    // Members are built in this order: the capture needs the tracer, and it must be listening
    // before the manager is built so that lines logged by the constructor are caught too.
    tv::Tracer* tracer = tv::Tracer::Get("tvtest.MessageBufferManager");
    tvtest::TraceCapture capture{tracer};
    TestManager manager{tracer};
    uint32_t lastId = 0;
};

// ---- the default layout ---------------------------------------------------------------------

TEST_F(MessageBufferManagerTest, StartsWithThirtyFifoBuffersFillingTheMessageRam)
{
    // Starting at 9 shows that GetUsage really writes its zeros.
    uint32_t fifo = 9, statics = 9, dynamics = 9;
    manager.GetUsage(fifo, statics, dynamics);
    EXPECT_EQ(fifo, 30u);
    EXPECT_EQ(statics, 0u);
    EXPECT_EQ(dynamics, 0u);
    EXPECT_EQ(manager.GetFreeBufferCount(), 0u);
    EXPECT_EQ(manager.GetThirdLimit(), 127u);

    std::vector<uint32_t> ids(30);
    // The ids start at 1, as 0 is not a valid id.
    std::iota(ids.begin(), ids.end(), 1u);
    EXPECT_EQ(manager.GetAllItems(), ids);
    const tvMsgBufCfg fifoRecord = manager.GetDefaultItem();
    // The payload length sits from bit 22 upwards: 127 << 22 is 0x1FC00000.
    EXPECT_EQ(fifoRecord.Params[0], 0x1FC00000u);
    EXPECT_EQ(fifoRecord.ChannelFilter, uint32_t(tvChannelBoth));
    for (uint32_t k = 0; k < 30; ++k) {
        const MessageBufferManagerItem& item = manager.GetItems()[k];
        EXPECT_EQ(item.Index, k);
        // The last buffer starts at 120 + 64 * 29 = 1976 and ends at 2040. The 8 words left cannot
        // hold another buffer, which needs 4 for its header and 64 for its data.
        EXPECT_EQ(item.DataPointer, 120 + 64 * k);
        EXPECT_EQ(item.BufferCount, 30u);
        EXPECT_TRUE(SameBytes(item.Config, fifoRecord));
    }
    EXPECT_TRUE(LayoutIsSound(manager));

    const SelfSyncBufferList& selfSync = manager.GetSelfSyncBufferList();
    // The count is that of the slots, not of the buffers in use: both slots are empty here, yet
    // each already carries its index.
    EXPECT_EQ(selfSync.GetCount(), 2u);
    EXPECT_EQ(selfSync.GetMaxId(), 2u);
    EXPECT_TRUE(selfSync.GetAt(0).IsNone());
    EXPECT_EQ(selfSync.GetAt(1).Index, 1u);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(MessageBufferManagerTest, LookupsOfUnknownIdsGiveEmptyItems)
{
    EXPECT_TRUE(manager.Contains(30));
    EXPECT_FALSE(manager.Contains(31));
    EXPECT_FALSE(manager.Contains(0));
    // An unknown id is not an error for GetItem; it gives a default item, which a caller
    // recognises by IsNone.
    const MessageBufferManagerItem none = manager.GetItem(31);
    EXPECT_TRUE(SameBytes(none, MessageBufferManagerItem{}));
    EXPECT_TRUE(none.IsNone());
}

// ---- Add: the checks in their order ---------------------------------------------------------

struct AddCheck {
    const char* name;
    // Brings a new manager into the state the check needs, before the list is copied and the log
    // is cleared.
    std::function<void(MessageBufferManagerTest&, tvb::MessageBufferManager&)> setup;
    tvMsgBufCfg record;
    // Bit 0 lets a static payload be shorter than the slot length but not longer, bit 1 allows a
    // static buffer without a channel, and bit 2 lifts the channel pairing of sync buffers.
    uint32_t mode;
    std::string text;
    // Most refusals are logged under this prefix; the one about a self-synchronisation slot gives
    // its own.
    std::string prefix = "[MessageBufferManager::Add] ";
};

TEST_F(MessageBufferManagerTest, EachAddCheckRefusesWithItsTextAndLogLine)
{
    // The lambdas built here capture by value because they run after the helper has returned and
    // its parameters are gone. With 10 slots, frame id 10 is still static and 11 is dynamic.
    const auto staticSlots = [](uint32_t slots, uint32_t payload) {
        return [=](MessageBufferManagerTest&, tvb::MessageBufferManager& m) {
            m.SetNumberOfStaticSlots(slots);
            m.SetStaticPayloadLength(payload);
        };
    };
    // The order matters: the limits must be set before a sync buffer is added, since without
    // static slots its frame id would count as dynamic and be refused.
    const auto then = [](auto first, auto second) {
        return [=](MessageBufferManagerTest& t, tvb::MessageBufferManager& m) {
            first(t, m);
            second(t, m);
        };
    };
    const auto adding = [](tvMsgBufCfg cfg) {
        return [=](MessageBufferManagerTest&, tvb::MessageBufferManager& m) {
            uint32_t id = 0;
            ASSERT_EQ(m.Add(cfg, id, 0), 0u);
        };
    };
    const auto selfSyncAdding = [](tvMsgBufCfg cfg) {
        return [=](MessageBufferManagerTest&, tvb::MessageBufferManager& m) {
            uint32_t id = 0;
            ASSERT_EQ(m.SelfSyncAdd(cfg, id), 0u);
        };
    };
    const auto none = [](MessageBufferManagerTest&, tvb::MessageBufferManager&) {};
    tvMsgBufCfg type4 = Rx(20, tvChannelA, 0, 0);
    type4.Type = 4;
    // The highest set bit of a cycle filter gives the repetition and the bits below it the first
    // cycle. So 0x02 means every second cycle from 0, and 0x42, which is 64 + 2, means cycle 2
    // alone. Both contain cycle 2, hence the collision expected below.
    tvMsgBufCfg cycleEven = Rx(20, tvChannelA, 4, 4, 0x02);
    // Only the channel is wrong here: 4 lies above tvChannelBoth. The FIFO record is otherwise one
    // the manager accepts.
    tvMsgBufCfg fifoChannel4 = Fifo(8);
    fifoChannel4.ChannelFilter = 4;

    const AddCheck checks[] = {
        {"type none", none, MakeEmptyMsgBufCfg(), 0,
         "Invalid message buffer settings: A message buffer with type tvMsgBufNone can not be defined."},
        {"type 4", none, type4, 0,
         "Invalid message buffer settings: A message buffer with type tvMsgBufNone can not be defined."},
        {"maximum below payload", none, Rx(20, tvChannelA, 10, 8), 0,
         "Invalid message buffer settings: Maximum Payload length must be equal or greater than 10."},
        {"frame id 0", none, Tx(0, tvChannelA, 0, 0), 0, "Invalid message buffer settings: Frame id isn't valid."},
        {"static payload differs", staticSlots(10, 8), Tx(5, tvChannelA, 6, 6), 0,
         "Invalid message buffer settings: Mismatch between static payload length (8) and configured payload length "
         "(6)."},
        {"static payload above with mode bit 0", staticSlots(10, 8), Rx(10, tvChannelA, 9, 9), 1,
         "Invalid message buffer settings: Mismatch between static payload length (8) and configured payload length "
         "(9)."},
        {"dynamic payload above the third limit", [](auto&, auto& m) { m.SetThirdLimit(20); },
         Rx(30, tvChannelA, 21, 21), 0,
         "Invalid message buffer settings: Mismatch between dynamic payload length (20) and configured maximum payload "
         "length (21)."},
        {"sync frame in the dynamic segment", staticSlots(10, 8), Tx(11, tvChannelA, 8, 8, true), 0,
         "Invalid message buffer settings: Buffer is configured for the dynamic segment. Can not transmit a sync frame "
         "on the dynamic segment."},
        {"startup without sync", staticSlots(10, 8), Tx(5, tvChannelA, 8, 8, false, true), 0,
         "Invalid message buffer settings: If the startup indication bit is set the sync frame indication bit must "
         "also set."},
        {"a second sync frame id", then(staticSlots(10, 8), adding(SyncTx(5, tvChannelA))), SyncTx(6, tvChannelB), 0,
         "Invalid message buffer setting: Sync frame configuration error."},
        {"a self-synchronisation slot's frame id", then(staticSlots(10, 8), selfSyncAdding(SyncTx(3, tvChannelA))),
         Tx(3, tvChannelB, 8, 8), 0,
         "Invalid message buffer settings: This slot ID is used as a self sync buffer already.",
         "[ManagerMessageBuffer::Add] "},
        {"channel above both", none, fifoChannel4, 0,
         "Invalid message buffer settings: It makes no sense to use a buffer without a channel."},
        {"no channel without mode bit 1", staticSlots(10, 8), Rx(4, tvChannelNone, 8, 8), 0,
         "Invalid message buffer settings: It makes no sense to use a buffer without a channel."},
        {"both channels in the dynamic segment", none, Rx(20, tvChannelBoth, 4, 4), 0,
         "Invalid message buffer settings: In the dynamic segment only channel A OR channel B can be selected."},
        {"both channels in the dynamic segment with mode bit 1", none, Rx(20, tvChannelBoth, 4, 4), 2,
         "Invalid message buffer settings: In the dynamic segment only channel A OR channel B can be selected."},
        {"identical configuration", adding(cycleEven), Rx(20, tvChannelA, 4, 4, 0x42), 0,
         "Invalid message buffer setting: A message buffer with frame id/channel/cycle set setting already exists. "
         "Buffer 2 has an "
         "identical configuration. Cycle set for buffer 2: 0 2 4 6 8 10 12 14 16 18 20 22 24 26 28 30 32 34 36 38 40 "
         "42 44 46 48 50 52 54 56 "
         "58 60 62 . Current cycle set is: 2 "},
    };
    for (const AddCheck& check : checks) {
        SCOPED_TRACE(check.name);
        // Each case gets its own manager, so buffers and limits of an earlier case cannot cause
        // the refusal.
        TestManager m(tracer);
        check.setup(*this, m);
        // This is a copy, taken after the setup, so that it holds exactly what Add finds.
        const std::vector<MessageBufferManagerItem> before = m.GetItems();
        capture.Clear();
        // An arbitrary mark: a refused Add must not write to the caller's id.
        uint32_t id = 77;
        const tvErrorValue result = m.Add(check.record, id, check.mode);
        EXPECT_EQ(tv::ErrorCode(result), 119u);
        EXPECT_EQ(DetailText(result), check.text);
        // Contains and not an exact match, because a sync conflict logs its differences before
        // this line.
        EXPECT_THAT(capture.Lines(), Contains(TraceLine{"ERROR", check.prefix + check.text}));
        EXPECT_EQ(id, 77u);
        EXPECT_TRUE(SameItems(m.GetItems(), before));
    }
}

TEST_F(MessageBufferManagerTest, UniqueSyncLogsEveryDifferenceOfTheFirstConflictingSyncBuffer)
{
    Limits(10, 8);
    ASSERT_EQ(Add(SyncTx(5, tvChannelA)), 0u);
    capture.Clear();
    // Differs from the buffer with frame id 5 in three ways: no startup flag, another frame id,
    // and the same channel A where a partner would need channel B. All three are logged, so the
    // comparison does not stop at the first.
    tvMsgBufCfg other = Tx(6, tvChannelA, 8, 8, true, false);
    EXPECT_EQ(tv::ErrorCode(Add(other)), 119u);
    EXPECT_THAT(
        capture.Messages(),
        ElementsAre("[MessageBufferManager::UniqueSync] Startup frame flag has to be the same. ",
                    "[MessageBufferManager::UniqueSync] Sync frame Id has to be the same. ",
                    "[MessageBufferManager::UniqueSync] Channel filter has to be chosen accordingly. ",
                    "[MessageBufferManager::Add] Invalid message buffer setting: Sync frame configuration error."));

    // Mode bit 2 frees the channel pairing (here with a buffer on no channel, which mode bit 1 allows).
    capture.Clear();
    // Bit 1 gets the record past the check for a missing channel, but the pairing with the buffer
    // on channel A still refuses it.
    EXPECT_EQ(tv::ErrorCode(Add(SyncTx(5, tvChannelNone), 2)), 119u);
    EXPECT_THAT(capture.Messages(),
                Contains("[MessageBufferManager::UniqueSync] Channel filter has to be chosen accordingly. "));
    // 4 | 2 sets both bits: no channel is allowed and the pairing is not checked.
    EXPECT_EQ(Add(SyncTx(5, tvChannelNone), 4 | 2), 0u);
    // Payloads must still agree (mode bit 0 lets the shorter one past the static payload check).
    capture.Clear();
    // A payload of 6 is below the slot length of 8 and passes thanks to bit 0, then fails against
    // the 8 of the sync buffer already there.
    EXPECT_EQ(tv::ErrorCode(Add(SyncTx(5, tvChannelB, 6), 1)), 119u);
    EXPECT_THAT(capture.Messages(), Contains("[MessageBufferManager::UniqueSync] Payload length has to be the same. "));
}

TEST_F(MessageBufferManagerTest, ObjectDependentChecksAreAskedAfterTheGenericOnes)
{
    // The hook's error must come back unchanged. It stays set for the last Add below, which still
    // answers 119: the generic check refuses the record before the hook's 141 can count.
    manager.refuseAdd = tv::MakeError(141);
    capture.Clear();
    EXPECT_EQ(Add(Rx(20, tvChannelA, 4, 4)), tv::MakeError(141));
    EXPECT_THAT(capture.Messages(), ElementsAre("[MessageBufferManager::Add] Invalid message buffer setting."));
    // A generic failure comes first.
    EXPECT_EQ(tv::ErrorCode(Add(Rx(20, tvChannelBoth, 4, 4))), 119u);
}

// ---- Add: what the layout does ----------------------------------------------------------------

TEST_F(MessageBufferManagerTest, AReceiveBufferTakesFifoSpaceAndTheFifoRefills)
{
    EXPECT_EQ(tv::ErrorCode(Add(Rx(20, tvChannelBoth, 0, 0))), 119u); // every id is dynamic with no static slots
    // A buffer without data needs just its 4 header words: 31 headers are 124 words and 30 FIFO
    // buffers take 1920, together 2044, so the FIFO keeps all its 30 buffers.
    ASSERT_EQ(Add(Rx(20, tvChannelA, 0, 0)), 0u);
    EXPECT_EQ(lastId, 2u);
    const auto fifo = FifoItems();
    ASSERT_EQ(fifo.size(), 30u);
    // The FIFO keeps id 1 although the receive buffer, with id 2, now stands before it. Ids say
    // nothing about the position in the list.
    EXPECT_EQ(fifo.front().BufferId, 1u);
    EXPECT_EQ(manager.GetItems().front().BufferId, 2u);
    EXPECT_TRUE(LayoutIsSound(manager));
}

TEST_F(MessageBufferManagerTest, StaticPayloadMustEqualTheSlotLengthUnlessModeBit0)
{
    Limits(10, 8);
    EXPECT_EQ(Add(Tx(5, tvChannelA, 8, 8)), 0u);
    EXPECT_EQ(tv::ErrorCode(Add(Tx(6, tvChannelA, 6, 6))), 119u);
    // The same record that was refused without the mode bit.
    EXPECT_EQ(Add(Tx(6, tvChannelA, 6, 6), 1), 0u);
    EXPECT_EQ(Add(Tx(7, tvChannelNone, 8, 8), 2), 0u);
    uint32_t fifo = 0, statics = 0, dynamics = 0;
    manager.GetUsage(fifo, statics, dynamics);
    // Three accepted buffers, including the one without a channel; the refused attempt left no
    // trace in the counts.
    EXPECT_EQ(statics, 3u);
    EXPECT_EQ(dynamics, 0u);
}

TEST_F(MessageBufferManagerTest, SyncBuffersPairAcrossChannelsAndGoFirst)
{
    Limits(10, 8);
    // Added first and with the lowest frame id, so it would lead the list if sync buffers had no
    // precedence.
    ASSERT_EQ(Add(Rx(2, tvChannelA, 8, 8)), 0u);
    ASSERT_EQ(Add(SyncTx(5, tvChannelA)), 0u);
    const uint32_t first = lastId;
    ASSERT_EQ(Add(SyncTx(5, tvChannelB)), 0u);
    const uint32_t second = lastId;
    // Both channels of the slot are taken, so a third sync buffer finds no free partner place.
    EXPECT_EQ(tv::ErrorCode(Add(SyncTx(5, tvChannelA))), 119u);
    EXPECT_EQ(tv::ErrorCode(Add(SyncTx(11, tvChannelA))), 119u);
    EXPECT_EQ(DetailText(Add(SyncTx(11, tvChannelA))),
              "Invalid message buffer settings: Buffer is configured for the dynamic segment. Can not transmit a sync "
              "frame on the dynamic segment.");
    // Counts buffers and not slots: the pair shares frame id 5 but counts as two.
    EXPECT_EQ(manager.CountSyncFrames(), 2u);
    EXPECT_EQ(manager.GetItems()[0].BufferId, first);
    EXPECT_EQ(manager.GetItems()[1].BufferId, second);
    EXPECT_EQ(manager.GetItems()[2].BufferId, 2u);
    EXPECT_TRUE(LayoutIsSound(manager));
}

TEST_F(MessageBufferManagerTest, CycleSetsDecideWhetherTwoBuffersCollide)
{
    ASSERT_EQ(Add(Rx(20, tvChannelA, 4, 4, 0x02)), 0u);
    EXPECT_EQ(lastId, 2u);
    // 0x03 means every second cycle from 1, so it shares no cycle with the even cycles of buffer 2
    // and both can use frame id 20 on channel A.
    ASSERT_EQ(Add(Rx(20, tvChannelA, 4, 4, 0x03)), 0u);
    EXPECT_EQ(lastId, 3u);
    // The other channel and the other direction never collide.
    EXPECT_EQ(Add(Rx(20, tvChannelB, 4, 4)), 0u);
    EXPECT_EQ(Add(Tx(20, tvChannelA, 4, 4)), 0u);

    // Each number is followed by a blank, which is why the expected text has a blank before its
    // full stop.
    std::string evens, all;
    for (uint32_t c = 0; c < 64; c += 2)
        evens += std::to_string(c) + " ";
    for (uint32_t c = 0; c < 64; ++c)
        all += std::to_string(c) + " ";
    // A filter of 0 covers all 64 cycles and so overlaps buffers 2 and 3 alike; the text names the
    // first one found.
    EXPECT_EQ(DetailText(Add(Rx(20, tvChannelA, 4, 4, 0))),
              "Invalid message buffer setting: A message buffer with frame id/channel/cycle set setting already "
              "exists. Buffer 2 has an "
              "identical configuration. Cycle set for buffer 2: "
                  + evens + ". Current cycle set is: " + all);
}

TEST_F(MessageBufferManagerTest, AtLeastFiveFifoBuffersRemain)
{
    ShrinkFifoTo(6);
    ASSERT_EQ(FifoCount(manager), 6u);
    capture.Clear();
    // From six FIFO buffers to five, the smallest FIFO allowed, so this is the last receive buffer
    // that gets in.
    EXPECT_EQ(Add(Rx(20, tvChannelA, 127, 127)), 0u);
    EXPECT_EQ(FifoCount(manager), 5u);
    const auto before = manager.GetItems();
    // Space is not the reason: 30 buffers of 68 words use 2040 of the 2048 words, and this one
    // needs 4. With five FIFO buffers left, the count alone refuses it with 120.
    EXPECT_EQ(Add(Rx(21, tvChannelA, 0, 0)), tv::MakeError(120));
    EXPECT_TRUE(SameItems(manager.GetItems(), before));
    // The low digits 0x78 of the logged value are the error code 120.
    EXPECT_THAT(
        capture.Lines(),
        ElementsAre(
            TraceLine{"DEBUG", "[MessageBufferManager::CanMessageBufferAdded] Minimum number of fifo buffers reached."},
            TraceLine{"ERROR", "[MessageBufferManager::Add] Message buffer cannot be added (0x2C000078)."}));
    // A new FIFO record is still welcome.
    EXPECT_EQ(Add(Fifo(16)), 0u);
    EXPECT_TRUE(LayoutIsSound(manager));
}

TEST_F(MessageBufferManagerTest, ABiggerFifoThatLeavesNoRoomForFiveBuffersIsRefused)
{
    // A new FIFO record replaces the record of the whole FIFO. With payload 8 a buffer takes 4 + 4
    // = 8 words, so 256 would fit and the limit of 128 buffers decides.
    ASSERT_EQ(Add(Fifo(8)), 0u);
    EXPECT_EQ(FifoCount(manager), 128u);
    // 26 buffers of 68 words use 1768 words and leave 280. Five FIFO buffers with payload 127
    // would need 340, so the bigger FIFO below cannot fit.
    for (uint32_t frameId = 1; frameId <= 26; ++frameId)
        ASSERT_EQ(Add(Rx(frameId, tvChannelA, 127, 127)), 0u) << frameId;
    EXPECT_TRUE(LayoutIsSound(manager));
    const auto before = manager.GetItems();
    capture.Clear();
    EXPECT_EQ(Add(Fifo(127)), tv::MakeError(121));
    EXPECT_TRUE(SameItems(manager.GetItems(), before));
    EXPECT_THAT(capture.Messages(),
                ElementsAre("[MessageBufferManager::Add] Message buffer cannot be added (0x2C000079)."));
    // Replacing a FIFO buffer's record by update fails the same way.
    EXPECT_EQ(manager.Update(FifoItems().front().BufferId, Fifo(127), false, 0), tv::MakeError(121));
    EXPECT_TRUE(SameItems(manager.GetItems(), before));
}

TEST_F(MessageBufferManagerTest, ABufferThatWouldLeaveFourFifoBuffersIsRefused)
{
    ASSERT_EQ(Add(Fifo(8)), 0u);
    // A payload of 100 takes 50 data words and 4 for the header. 37 such buffers use 1998 words,
    // and the 50 words left hold six FIFO buffers of 8 words.
    for (uint32_t frameId = 1; frameId <= 37; ++frameId)
        ASSERT_EQ(Add(Rx(frameId, tvChannelA, 100, 100)), 0u) << frameId;
    ASSERT_EQ(FifoCount(manager), 6u);
    const auto before = manager.GetItems();
    // This buffer needs 12 words, leaving 38, enough for only four FIFO buffers. The code is 121
    // and not 120, since the FIFO is still above its minimum when Add starts.
    EXPECT_EQ(Add(Rx(38, tvChannelA, 16, 16)), tv::MakeError(121));
    EXPECT_EQ(FifoCount(manager), 6u);
    EXPECT_TRUE(SameItems(manager.GetItems(), before));
    // One that fits beside five FIFO buffers is taken.
    EXPECT_EQ(Add(Rx(38, tvChannelA, 0, 0)), 0u);
    // The buffer without data took 4 words, and the 46 left hold exactly five FIFO buffers.
    EXPECT_TRUE(LayoutIsSound(manager));
}

TEST_F(MessageBufferManagerTest, TheListNeverGrowsBeyond128Buffers)
{
    // Buffers without data take 4 words each, so 128 of them need just 512 words and the number of
    // buffers is the limit, not the space.
    ASSERT_EQ(Add(Fifo(0)), 0u);
    EXPECT_EQ(manager.GetItems().size(), 128u);
    // Each receive buffer pushes out one FIFO buffer, so the loop adds 123 before five remain.
    for (uint32_t frameId = 1; FifoCount(manager) > 5; ++frameId)
        ASSERT_EQ(Add(Rx(frameId, tvChannelA, 0, 0)), 0u);
    EXPECT_EQ(manager.GetItems().size(), 128u);
    EXPECT_EQ(Add(Rx(500, tvChannelA, 0, 0)), tv::MakeError(120));
    EXPECT_TRUE(LayoutIsSound(manager));
}

TEST_F(MessageBufferManagerTest, SortKeepsTheOrderOfEqualKeys)
{
    // The buffers are added almost in reverse of the expected order: sync first, then the static
    // one, then the dynamic ones.
    Limits(10, 8);
    ASSERT_EQ(Add(Rx(30, tvChannelB, 4, 4)), 0u);
    const uint32_t b30 = lastId;
    ASSERT_EQ(Add(Rx(30, tvChannelA, 4, 4)), 0u);
    const uint32_t a30 = lastId;
    ASSERT_EQ(Add(Tx(3, tvChannelA, 8, 8)), 0u);
    const uint32_t tx3 = lastId;
    ASSERT_EQ(Add(SyncTx(9, tvChannelB)), 0u);
    const uint32_t sync = lastId;
    const auto ids = manager.GetAllItems();
    ASSERT_GE(ids.size(), 4u);
    // The two buffers with frame id 30 differ in channel but keep the order in which they were
    // added, B before A. The sort must therefore be stable and must not use the channel.
    EXPECT_THAT(std::vector<uint32_t>(ids.begin(), ids.begin() + 4), ElementsAre(sync, tx3, b30, a30));
    EXPECT_TRUE(IsMsgBufFifo(manager.GetItem(ids[4]).Config));
}

TEST_F(MessageBufferManagerTest, ResetToDefaultBringsBackTheDefaultLayout)
{
    Limits(10, 8);
    ASSERT_EQ(Add(Tx(3, tvChannelA, 8, 8)), 0u);
    uint32_t id = 0;
    ASSERT_EQ(manager.SelfSyncAdd(SyncTx(4, tvChannelA), id), 0u);
    manager.ResetToDefault();
    // A newly built manager serves as the pattern, so the test does not repeat the default layout.
    // It has no limits set, which shows that the limits do not affect that layout.
    TestManager fresh(tracer);
    EXPECT_TRUE(SameItems(manager.GetItems(), fresh.GetItems()));
    EXPECT_FALSE(manager.GetSelfSyncBufferList().Contains(1));
    EXPECT_EQ(manager.GetNumberOfStaticSlots(), 10u) << "the limits stay";
}

// ---- Update during monitoring ----------------------------------------------------------------

class MonitoringUpdateTest : public MessageBufferManagerTest {
protected:
    void SetUp() override
    {
        // The five buffers get the ids 2 to 6 in the order they are added, and the FIFO keeps id
        // 1. A test below relies on dynamicRx being 5.
        Limits(10, 8);
        ASSERT_EQ(Add(Rx(3, tvChannelA, 8, 8)), 0u);
        staticRx = lastId;
        ASSERT_EQ(Add(Tx(4, tvChannelA, 8, 8)), 0u);
        plainTx = lastId;
        ASSERT_EQ(Add(SyncTx(5, tvChannelA)), 0u);
        syncTx = lastId;
        // The maximum of 10 is above the payload of 4, so the tests can raise the payload during
        // monitoring without needing more space.
        ASSERT_EQ(Add(Rx(20, tvChannelA, 4, 10)), 0u);
        dynamicRx = lastId;
        ASSERT_EQ(Add(Rx(21, tvChannelA, 4, 10)), 0u);
        otherRx = lastId;
        fifo = FifoItems().front().BufferId;
        capture.Clear();
    }

public:
    // Public because the table of refusals names these members by pointer to member of this class,
    // which a derived test class may not do with protected ones.
    uint32_t staticRx = 0, plainTx = 0, syncTx = 0, dynamicRx = 0, otherRx = 0, fifo = 0;
};

TEST_F(MonitoringUpdateTest, EachRefusalHasItsText)
{
    tvMsgBufCfg channel4 = Rx(20, tvChannelA, 4, 10);
    channel4.ChannelFilter = 4;
    struct Case {
        const char* name;
        // Says which of the fixture's buffers the case updates; the loop reads its id through
        // this->*c.id.
        uint32_t MonitoringUpdateTest::*id;
        // The new record, mostly the buffer's present one with a single setting changed, so that
        // one rule alone can refuse it.
        tvMsgBufCfg record;
        uint32_t mode;
        std::string text;
    } const cases[] = {
        {"FIFO entry", &MonitoringUpdateTest::fifo, Fifo(127), 0,
         "Invalid message buffer setting: Reconfiguration of FIFO during monitoring isn't allowed."},
        {"to a FIFO record", &MonitoringUpdateTest::dynamicRx, Fifo(127), 0,
         "Invalid message buffer setting: Reconfiguration of FIFO during monitoring isn't allowed."},
        {"type", &MonitoringUpdateTest::dynamicRx, Tx(20, tvChannelA, 4, 10), 0,
         "Invalid message buffer setting: Buffer types cannot be changed in reconfiguration mode."},
        {"maximum", &MonitoringUpdateTest::dynamicRx, Rx(20, tvChannelA, 4, 12), 0,
         "Invalid message buffer setting: Maximum payload length settings could not be modified."},
        {"payload above the maximum", &MonitoringUpdateTest::dynamicRx, Rx(20, tvChannelA, 11, 10), 0,
         "Invalid message buffer setting: Payload could only be modified in the range from 0 to 10."},
        {"static payload", &MonitoringUpdateTest::staticRx, Rx(3, tvChannelA, 6, 8), 0,
         "Invalid message buffer setting: Mismatch between configured payload (6) and static slot payload length (8)."},
        {"frame id", &MonitoringUpdateTest::dynamicRx, Rx(0, tvChannelA, 8, 10), 0,
         "Invalid message buffer settings: Frame id isn't valid."},
        {"channel", &MonitoringUpdateTest::dynamicRx, channel4, 0,
         "Invalid message buffer settings: It makes no sense to use a buffer without a channel."},
        {"dynamic channel", &MonitoringUpdateTest::dynamicRx, Rx(20, tvChannelBoth, 4, 10), 0,
         "Invalid message buffer settings: In the dynamic segment only channel A OR channel B can be selected."},
        {"segment", &MonitoringUpdateTest::staticRx, Rx(20, tvChannelA, 8, 8), 0,
         "Invalid message buffer setting: A message buffer assigned to the static segment cannot be reconfigured for "
         "the dynamic segment and vice versa."},
        {"sync slot", &MonitoringUpdateTest::syncTx, SyncTx(5, tvChannelA), 0,
         "Invalid message buffer setting: Any reconfiguration of the sync/startup slot is not allowed."},
        {"sync bit", &MonitoringUpdateTest::plainTx, Tx(4, tvChannelA, 8, 8, true, false), 0,
         "Invalid message buffer setting: Sync or/and startup frame indication bit cannot be reconfigured."},
        {"identical", &MonitoringUpdateTest::otherRx, Rx(20, tvChannelA, 4, 10, 0x05), 0,
         "Invalid message buffer setting: A message buffer with frame id/channel/cycle set setting already exists. "
         "Buffer 5 has an "
         "identical configuration. Cycle set for buffer 5: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 "
         "23 24 25 26 27 "
         "28 29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63 "
         ". Current "
         "cycle set is: 1 5 9 13 17 21 25 29 33 37 41 45 49 53 57 61 "},
    };
    // The text expected for the identical configuration names buffer 5, so the ids must have been
    // given out as planned. That case uses filter 0x05, which is 4 + 1: every fourth cycle from 1.
    ASSERT_EQ(dynamicRx, 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = manager.GetItems();
        capture.Clear();
        const tvErrorValue result = manager.Update(this->*c.id, c.record, true, c.mode);
        EXPECT_EQ(tv::ErrorCode(result), 119u);
        EXPECT_EQ(DetailText(result), c.text);
        // An exact match: each refusal during monitoring writes this one line and nothing else.
        EXPECT_THAT(capture.Messages(), ElementsAre("[MessageBufferManager::Update] " + c.text));
        EXPECT_TRUE(SameItems(manager.GetItems(), before));
    }
}

TEST_F(MonitoringUpdateTest, AnAcceptedChangeKeepsThePlaceInTheMessageRam)
{
    const MessageBufferManagerItem before = manager.GetItem(dynamicRx);
    // Frame id, channel, payload and cycles change, but the type, the segment and the maximum of
    // 10 stay. The payload grows to that maximum, for which the space is already reserved, so
    // nothing has to move.
    tvMsgBufCfg changed = Rx(22, tvChannelB, 10, 10, 0x02);
    EXPECT_EQ(manager.Update(dynamicRx, changed, true, 0), 0u);
    const MessageBufferManagerItem after = manager.GetItem(dynamicRx);
    EXPECT_TRUE(SameBytes(after.Config, changed));
    EXPECT_EQ(after.Index, before.Index);
    EXPECT_EQ(after.DataPointer, before.DataPointer);
    // Mode bit 0 skips the static payload check.
    EXPECT_EQ(manager.Update(staticRx, Rx(3, tvChannelA, 6, 8), true, 1), 0u);
    // Accepted updates write no log line, neither the first nor the one with mode bit 0.
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(MonitoringUpdateTest, ObjectDependentChecksComeLast)
{
    // The record below is otherwise acceptable, with payload 6 inside the maximum of 10, so the
    // error can only come from the hook.
    manager.refuseUpdate = tv::MakeError(141);
    EXPECT_EQ(manager.Update(dynamicRx, Rx(20, tvChannelA, 6, 10), true, 0), tv::MakeError(141));
    EXPECT_THAT(capture.Messages(), ElementsAre("[MessageBufferManager::Update] Object dependent checks failed."));
}

TEST_F(MessageBufferManagerTest, UpdateOfAnUnknownIdIsAnInternalError)
{
    // The lookup must fail in the same way on both update paths. The id 99 and the error code 99
    // are equal by chance.
    for (bool monitoring : {false, true}) {
        capture.Clear();
        const tvErrorValue result = manager.Update(99, Rx(20, tvChannelA, 4, 4), monitoring, 0);
        EXPECT_EQ(tv::ErrorCode(result), 99u);
        // The number in the text is left open, so the test does not depend on its value.
        EXPECT_THAT(DetailText(result), ::testing::MatchesRegex("Internal error: tvbMsgBufMgr [0-9]+"));
        EXPECT_THAT(capture.Messages(), ElementsAre("[MessageBufferManager::Update] " + DetailText(result)));
    }
}

// ---- Update outside monitoring -----------------------------------------------------------------

TEST_F(MessageBufferManagerTest, UpdateReplacesTheBufferAndKeepsItsId)
{
    ASSERT_EQ(Add(Rx(20, tvChannelA, 4, 4)), 0u);
    const uint32_t id = lastId;
    // Outside monitoring the maximum may change as well, here from 4 to 50, so the whole layout is
    // worked out again.
    EXPECT_EQ(manager.Update(id, Rx(7, tvChannelB, 40, 50), false, 0), 0u);
    EXPECT_TRUE(SameBytes(manager.GetItem(id).Config, Rx(7, tvChannelB, 40, 50)));
    EXPECT_TRUE(LayoutIsSound(manager));
}

TEST_F(MessageBufferManagerTest, AFailedUpdateRestoresTheList)
{
    ASSERT_EQ(Add(Rx(20, tvChannelA, 4, 4)), 0u);
    const uint32_t id = lastId;
    // 24 big receive buffers are added, leaving six FIFO buffers beside the small buffer updated
    // below.
    ShrinkFifoTo(6);
    const auto before = manager.GetItems();
    // Refused by a check, by the FIFO's minimum (a FIFO buffer turned into a receive buffer) and by
    // the message RAM.
    EXPECT_EQ(tv::ErrorCode(manager.Update(id, Rx(20, tvChannelBoth, 4, 4), false, 0)), 119u);
    EXPECT_TRUE(SameItems(manager.GetItems(), before));
    // Six FIFO buffers less the one converted leave five, the count at which Add also answers 120.
    // The space would have been enough.
    EXPECT_EQ(manager.Update(FifoItems().front().BufferId, Rx(30, tvChannelA, 0, 0), false, 0), tv::MakeError(120));
    EXPECT_TRUE(SameItems(manager.GetItems(), before));
    // A bigger buffer that still leaves five FIFO buffers is taken.
    EXPECT_EQ(manager.Update(id, Rx(20, tvChannelA, 127, 127), false, 0), 0u);
    // 30 buffers of 68 words fit into 2048 words. The 24 big ones and the enlarged one make 25,
    // which leaves five for the FIFO.
    EXPECT_EQ(FifoCount(manager), 5u);
    EXPECT_TRUE(LayoutIsSound(manager));
}

TEST_F(MessageBufferManagerTest, OutsideMonitoringAFifoUpdateRenumbersTheFifo)
{
    // The same kind of update is refused while monitoring, whatever the new size.
    EXPECT_EQ(tv::ErrorCode(manager.Update(5, Fifo(64), true, 0)), 119u);
    ASSERT_EQ(Add(Rx(20, tvChannelA, 4, 4)), 0u); // id 2
    EXPECT_EQ(manager.Update(7, Fifo(64), false, 0), 0u);
    const auto fifo = FifoItems();
    // The new FIFO entry and (8192 - 24 - 144) / 144 = 55 copies beside the 24 bytes of the receive buffer.
    EXPECT_EQ(fifo.size(), 56u);
    EXPECT_TRUE(LayoutIsSound(manager));
    // Buffer 7 was updated, yet the FIFO is numbered from 1 again.
    EXPECT_EQ(fifo.front().BufferId, 1u);
    EXPECT_EQ(GetMsgBufPayloadLength(fifo.front().Config), 64u);
    // The renumbering goes around id 2, which still belongs to the receive buffer.
    EXPECT_TRUE(IsMsgBufRxOrTx(manager.GetItem(2).Config));
}

TEST_F(MessageBufferManagerTest, AFifoBufferTurnedIntoAReceiveBufferKeepsItsIdAndIdsStayUnique)
{
    // Id 1 was the first of the FIFO; the caller keeps it for the receive buffer, so the refilled
    // FIFO has to use other ids.
    ASSERT_EQ(manager.Update(1, Rx(20, tvChannelA, 4, 4), false, 0), 0u);
    EXPECT_TRUE(LayoutIsSound(manager));
    EXPECT_TRUE(SameBytes(manager.GetItem(1).Config, Rx(20, tvChannelA, 4, 4)));
    // The receive buffer takes 6 words and 30 FIFO buffers take 2040, together 2046, so none is
    // lost.
    EXPECT_EQ(FifoCount(manager), 30u);
}

TEST_F(MessageBufferManagerTest, UpdatesOnceIdsHaveGapsKeepIdsUnique)
{
    // The three receive buffers get ids 2, 3 and 4, so turning the first into a FIFO record splits
    // the range of ids between the two kinds.
    ASSERT_EQ(Add(Rx(20, tvChannelA, 4, 4)), 0u);
    const uint32_t x = lastId;
    ASSERT_EQ(Add(Rx(21, tvChannelA, 4, 4)), 0u);
    const uint32_t y = lastId;
    ASSERT_EQ(Add(Rx(22, tvChannelA, 4, 4)), 0u);
    // x becomes a FIFO record: its id goes to the FIFO, and y's neighbours are FIFO ids now.
    ASSERT_EQ(manager.Update(x, Fifo(127), false, 0), 0u);
    EXPECT_TRUE(IsMsgBufFifo(manager.GetItem(x).Config));
    ASSERT_EQ(manager.Update(y, Rx(30, tvChannelB, 8, 8), false, 0), 0u);
    EXPECT_TRUE(LayoutIsSound(manager));
    // The frame id, channel and sizes are new, but the caller still finds the buffer under its old
    // id.
    EXPECT_TRUE(SameBytes(manager.GetItem(y).Config, Rx(30, tvChannelB, 8, 8)));
}

// ---- self-synchronisation buffers -------------------------------------------------------------

class SelfSyncTest : public MessageBufferManagerTest {
protected:
    // Self-synchronisation buffers must lie in the static segment, so without static slots no
    // frame id would do.
    void SetUp() override { Limits(10, 8); }
    tvErrorValue SelfSyncAdd(const tvMsgBufCfg& cfg)
    {
        uint32_t id = 0;
        const tvErrorValue result = manager.SelfSyncAdd(cfg, id);
        lastId = id;
        return result;
    }
    // Gives the manager's own list and not a copy, so each call sees the changes made since the
    // last.
    const SelfSyncBufferList& List() const { return manager.GetSelfSyncBufferList(); }
};

TEST_F(SelfSyncTest, TwoBuffersOnOneSlotPairAcrossChannels)
{
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelA)), 0u);
    // These ids are counted apart from those of the buffer list, where the FIFO has an id 1 of its
    // own.
    EXPECT_EQ(lastId, 1u);
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelB)), 0u);
    EXPECT_EQ(lastId, 2u);
    EXPECT_TRUE(List().Contains(1));
    EXPECT_TRUE(List().Contains(2));
    EXPECT_FALSE(List().Contains(3));
    EXPECT_EQ(List().Get(2).Config.ChannelFilter, uint32_t(tvChannelB));
    // GetAt takes a slot index from 0, Get takes a buffer id from 1. Both give an empty item
    // outside their range, as the next two lines show.
    EXPECT_EQ(List().GetAt(1).BufferId, 2u);
    EXPECT_TRUE(List().GetAt(2).IsNone());
    EXPECT_TRUE(List().Get(3).IsNone());
    EXPECT_EQ(manager.GetItems().size(), 30u) << "the buffer list is not touched";

    capture.Clear();
    // Channel A of slot 3 is already taken by buffer 1, and the text reports that buffer with its
    // frame id and channel.
    const tvErrorValue third = SelfSyncAdd(SyncTx(3, tvChannelA));
    EXPECT_EQ(DetailText(third),
              "Invalid message buffer setting: A message buffer with frame id/channel setting already exists as a self "
              "sync frame. "
              "BufferNr. 1 has an identical configuration. Cycle set for buffer 1: frame id3 Channel 1");
    EXPECT_THAT(capture.Messages(), ElementsAre("[ManagerMessageBuffer::SelfSyncChecks] " + DetailText(third)));
}

TEST_F(SelfSyncTest, EachCheckRefusesWithItsTextAndPrefix)
{
    tvMsgBufCfg multiplexed = SyncTx(3, tvChannelA);
    // Filter 2 means every second cycle, while a startup or sync frame must be sent in every
    // cycle.
    multiplexed.CycleCounterFilter = 2;
    tvMsgBufCfg shortMax = SyncTx(3, tvChannelA);
    SetMsgBufField(shortMax, MsgBufTx::PayloadLengthMax, 6);
    tvMsgBufCfg channel5 = SyncTx(3, tvChannelA);
    channel5.ChannelFilter = 5;
    // The log lines come with two spellings of the class name. Each case states which one it
    // expects, so a change to either is noticed.
    const std::string older = "[ManagerMessageBuffer::SelfSyncChecks] ";
    const std::string newer = "[MessageBufferManager::SelfSyncChecks] ";
    struct Case {
        const char* name;
        // The first list goes to Add and the second to SelfSyncAdd. A transmit buffer blocks its
        // slot even on the other channel, as the case with frame id 3 on channel B shows.
        std::vector<tvMsgBufCfg> regular, selfSync; // added first
        tvMsgBufCfg record;
        std::string prefix, text;
    } const cases[] = {
        {"type",
         {},
         {},
         Rx(3, tvChannelA, 8, 8),
         older,
         "Invalid message buffer settings: Only message buffers of type tvMsgBufTx can be defined as self startup/sync "
         "buffers."},
        {"multiplexed",
         {},
         {},
         multiplexed,
         older,
         "Invalid message buffer settings: Startup/Synchronize frames cannot be used as multiplexing frames."},
        {"a transmit buffer's slot",
         {Tx(3, tvChannelB, 8, 8)},
         {},
         SyncTx(3, tvChannelA),
         older,
         "Invalid message buffer settings: This slot ID is used as a Tx buffer already."},
        {"both channels on a used slot",
         {},
         {SyncTx(3, tvChannelA)},
         SyncTx(3, tvChannelBoth),
         older,
         "Invalid message buffer setting: A message buffer with frame id/channel setting already exists. BufferNr. 1 "
         "has an identical "
         "configuration. Cycle set for buffer 1: frame id3 Channel 1"},
        {"dynamic segment",
         {},
         {},
         SyncTx(11, tvChannelA),
         older,
         "Invalid message buffer settings: The buffer must be defined in the static segment. The maximum id in the "
         "static segment is (10) "
         "and configured frame id is (11)."},
        {"maximum below payload",
         {},
         {},
         shortMax,
         older,
         "Invalid message buffer settings: Maximum static payload length is defined as 8 the maximum payload length of "
         "the self "
         "startup/sync frame must be equal, but was set to 6."},
        {"frame id 0", {}, {}, SyncTx(0, tvChannelA), older, "Invalid message buffer settings: Frame id isn't valid."},
        {"payload",
         {},
         {},
         SyncTx(3, tvChannelA, 6),
         newer,
         "Invalid message buffer settings: Mismatch between static payload length (8) and configured payload length "
         "(6)."},
        {"startup bit",
         {},
         {},
         Tx(3, tvChannelA, 8, 8, true, false),
         newer,
         "Invalid message buffer settings: The startup and the sync indication bit need to be set."},
        {"another slot",
         {},
         {SyncTx(3, tvChannelA)},
         SyncTx(4, tvChannelB),
         newer,
         "Invalid message buffer setting: Sync frame configuration error. Sync frame Id has to be the same. "},
        {"unpaired channel",
         {},
         {SyncTx(3, tvChannelA)},
         SyncTx(3, tvChannelNone),
         newer,
         "Invalid message buffer setting: Sync frame configuration error. Channel filter has to be chosen "
         "accordingly. "},
        {"no channel",
         {},
         {},
         SyncTx(3, tvChannelNone),
         newer,
         "Invalid message buffer settings: It makes no sense to use a buffer without a channel."},
        {"channel above both",
         {},
         {},
         channel5,
         newer,
         "Invalid message buffer settings: It makes no sense to use a buffer without a channel."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestManager m(tracer);
        m.SetNumberOfStaticSlots(10);
        m.SetStaticPayloadLength(8);
        uint32_t id = 0;
        // The regular buffers go in before the self-synchronisation ones, and the log is cleared
        // after both so that it holds just the refusal.
        for (const auto& cfg : c.regular)
            ASSERT_EQ(m.Add(cfg, id, 0), 0u);
        for (const auto& cfg : c.selfSync)
            ASSERT_EQ(m.SelfSyncAdd(cfg, id), 0u);
        capture.Clear();
        // The additions above have written to id, so it is marked again to show that a refusal
        // leaves it alone.
        id = 55;
        const tvErrorValue result = m.SelfSyncAdd(c.record, id);
        EXPECT_EQ(tv::ErrorCode(result), 119u);
        EXPECT_EQ(DetailText(result), c.text);
        EXPECT_THAT(capture.Messages(), Contains(c.prefix + c.text));
        EXPECT_EQ(id, 55u);
    }
}

TEST_F(SelfSyncTest, UniqueSyncLogsItsOwnLines)
{
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelA)), 0u);
    capture.Clear();
    // Frame id and channel are both wrong. Each difference is logged on its own and then repeated
    // in the final text, where the two joined pieces leave a double blank.
    EXPECT_EQ(tv::ErrorCode(SelfSyncAdd(SyncTx(4, tvChannelA))), 119u);
    EXPECT_THAT(capture.Messages(),
                ElementsAre("[ManagerMessageBuffer::SelfSyncUniqueSync] Sync frame Id has to be the same. ",
                            "[MessageBufferManager::SelfSyncUniqueSync] Channel filter has to be chosen accordingly. ",
                            "[MessageBufferManager::SelfSyncChecks] Invalid message buffer setting: Sync frame "
                            "configuration error. Sync "
                            "frame Id has to be the same.  Channel filter has to be chosen accordingly. "));
}

TEST_F(SelfSyncTest, UpdateRefusals)
{
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelA)), 0u);
    // Valid ids are 1 and 2, one for each slot, so 0 and 3 lie just outside and count as an
    // internal error.
    for (uint32_t id : {0u, 3u}) {
        capture.Clear();
        const tvErrorValue result = manager.SelfSyncUpdate(id, SyncTx(3, tvChannelA), false);
        EXPECT_EQ(tv::ErrorCode(result), 99u);
        EXPECT_THAT(capture.Messages(), ElementsAre("[MessageBufferManager::SelfSyncUpdate] " + DetailText(result)));
    }
    capture.Clear();
    // An empty record asks for removal. During monitoring even that is refused.
    tvErrorValue result = manager.SelfSyncUpdate(1, MakeEmptyMsgBufCfg(), true);
    EXPECT_EQ(
        DetailText(result),
        "Invalid message buffer setting: Reconfiguration of additional sync frames during monitoring isn't allowed.");
    EXPECT_THAT(capture.Messages(), ElementsAre("[MessageBufferManager::SelfSyncUpdate] " + DetailText(result)));
    capture.Clear();
    // Id 2 is in range but no buffer has it, so this gives 119 instead of the internal error 99,
    // and nothing is logged.
    result = manager.SelfSyncUpdate(2, SyncTx(3, tvChannelB), false);
    EXPECT_EQ(tv::ErrorCode(result), 119u);
    EXPECT_EQ(DetailText(result), "There is no self sync buffer Tx-Buffer for bufferID 2.");
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_TRUE(List().Contains(1));
}

TEST_F(SelfSyncTest, RemovalCompactsTheSlots)
{
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelA)), 0u);
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelB)), 0u);
    // Updating with an empty record removes the buffer.
    EXPECT_EQ(manager.SelfSyncUpdate(1, MakeEmptyMsgBufCfg(), false), 0u);
    // The buffer on channel B has moved from slot 1 to slot 0. Its index follows the move, but its
    // id stays 2, so callers can go on using it.
    const MessageBufferManagerItem first = List().GetAt(0);
    EXPECT_EQ(first.BufferId, 2u);
    EXPECT_EQ(first.Index, 0u);
    EXPECT_EQ(first.Config.ChannelFilter, uint32_t(tvChannelB));
    EXPECT_TRUE(List().GetAt(1).IsNone());
    // The emptied slot keeps its own index.
    EXPECT_EQ(List().GetAt(1).Index, 1u);
    EXPECT_FALSE(List().Contains(1));

    // A new buffer takes the free id 1 and the free slot.
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelA)), 0u);
    EXPECT_EQ(lastId, 1u);
    // Slot 0 now holds id 2 and slot 1 holds id 1, so a slot cannot be worked out from an id.
    EXPECT_EQ(List().GetAt(1).BufferId, 1u);
}

TEST_F(SelfSyncTest, AnUpdateKeepsTheIdAndAFailedOneRestoresTheSlot)
{
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelA)), 0u);
    ASSERT_EQ(SelfSyncAdd(SyncTx(3, tvChannelB)), 0u);
    ASSERT_EQ(manager.SelfSyncUpdate(1, MakeEmptyMsgBufCfg(), false), 0u); // id 2 is in slot 0 now

    tvMsgBufCfg changed = SyncTx(3, tvChannelB);
    // Filter 1 means a repetition of 1 starting at cycle 0, thus every cycle, and so does not
    // count as multiplexing.
    changed.CycleCounterFilter = 1;
    // An update that took the slot to be the id minus one would miss the buffer here.
    EXPECT_EQ(manager.SelfSyncUpdate(2, changed, false), 0u);
    EXPECT_EQ(List().GetAt(0).BufferId, 2u);
    EXPECT_EQ(List().Get(2).Config.CycleCounterFilter, 1u);

    const MessageBufferManagerItem before = List().GetAt(0);
    // A receive record is not allowed in this list. The old buffer must be back in slot 0
    // afterwards, and slot 1 must still be empty.
    EXPECT_EQ(tv::ErrorCode(manager.SelfSyncUpdate(2, Rx(3, tvChannelB, 8, 8), false)), 119u);
    EXPECT_TRUE(SameBytes(List().GetAt(0), before));
    EXPECT_TRUE(List().GetAt(1).IsNone());
}

// ---- random sequences ---------------------------------------------------------------------------

class RandomRecords {
public:
    // The same seed gives the same records on each run with the same standard library, so a
    // failing step can be repeated.
    explicit RandomRecords(uint32_t seed) : rng_(seed) {}

    // Both ends are included, and low must not be above high.
    uint32_t Pick(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng_); }
    // Pick(1, 100) is at most 80 in 80 of 100 cases, so the argument is a true percentage.
    bool Chance(uint32_t percent) { return Pick(1, 100) <= percent; }

    // Mostly a receive or transmit buffer's id: the FIFO's outnumber them.
    uint32_t PickId(const std::vector<MessageBufferManagerItem>& items)
    {
        std::vector<uint32_t> buffers;
        for (const auto& item : items)
            if (!IsMsgBufFifo(item.Config))
                buffers.push_back(item.BufferId);
        // The test for empty comes first because size() - 1 would wrap around to a huge number for
        // an empty vector.
        if (!buffers.empty() && Chance(80))
            return buffers[Pick(0, uint32_t(buffers.size() - 1))];
        // Draws from the whole list, FIFO buffers included. The list must not be empty, which the
        // FIFO's minimum ensures.
        return items[Pick(0, uint32_t(items.size() - 1))].BufferId;
    }

    // Half the sequences mix every kind of record; the other half fill the message RAM with big
    // buffers beside a FIFO of small ones, where the FIFO's minimum is at stake.
    bool NewSequence() { return fill_ = Chance(50); }
    // At most 4 + 8 = 12 words each, so many of them fit beside the big buffers.
    tvMsgBufCfg SmallFifo() { return Fifo(Pick(0, 16)); }

    tvMsgBufCfg Record(uint32_t staticSlots, uint32_t staticPayload)
    {
        // Even while filling, one record in five takes the mixed path below, so other kinds of
        // change meet a nearly full message RAM.
        if (fill_ && Chance(80)) {
            const uint32_t payload = Pick(16, 127);
            tvMsgBufCfg cfg = Chance(50) ? MakeRxMsgBufCfg() : MakeTxMsgBufCfg();
            cfg.ChannelFilter = Pick(1, 2);
            // Counts on from the first dynamic frame id, so filling records do not collide with
            // each other. The numbers repeat after 1000, far more than the 150 steps of a
            // sequence.
            SetMsgBufField(cfg, MsgBufRx::FrameId, staticSlots + 1 + (nextFrameId_++ % 1000));
            // The receive fields are set on transmit records too, which relies on both kinds
            // keeping frame id and payload lengths in the same place.
            SetMsgBufField(cfg, MsgBufRx::PayloadLengthConfigured, payload);
            SetMsgBufField(cfg, MsgBufRx::PayloadLengthMax, payload);
            return cfg;
        }
        // One draw decides the kind: 1 to 8 a FIFO record, 9 to 55 a receive buffer, 56 to 100 a
        // transmit buffer, of which 98 to 100 get an invalid type.
        const uint32_t kind = Pick(1, 100);
        if (kind <= 8)
            return Fifo(Chance(50) ? Pick(0, 16) : Pick(17, 127));
        tvMsgBufCfg cfg = kind <= 55 ? MakeRxMsgBufCfg() : MakeTxMsgBufCfg();
        if (kind > 97)
            cfg.Type = Pick(0, 1) ? uint32_t(tvMsgBufNone) : 4u;
        // Without static slots the range from 1 to staticSlots would be empty, so it must not be
        // drawn from.
        const bool inStatic = staticSlots > 0 && Chance(50);
        // Just 40 dynamic frame ids are used, so that buffers with the same id and overlapping
        // cycles turn up often.
        const uint32_t frameId = inStatic ? Pick(1, staticSlots) : Pick(staticSlots + 1, staticSlots + 40);
        // A static record gets the slot length and so passes that check; a dynamic one is mostly
        // small and now and then up to 127.
        uint32_t payload = inStatic ? staticPayload : Pick(0, Chance(20) ? 127 : 24);
        // In one case of twenty any payload is taken, which in the static segment usually breaks
        // the rule about the slot length.
        if (Chance(5))
            payload = Pick(0, 127);
        // The maximum is never below the payload and is cut off at 127: payload 124 plus 8 gives
        // 127, not 132.
        const uint32_t max = std::min(127u, payload + (Chance(70) ? 0 : Pick(0, 8)));
        // Both channels together are allowed in the static segment alone. The next draw sometimes
        // replaces the channel by any value from 0 to 4, which includes invalid ones.
        cfg.ChannelFilter = inStatic ? Pick(1, 3) : Pick(1, 2);
        if (Chance(5))
            cfg.ChannelFilter = Pick(0, 4);
        cfg.CycleCounterFilter = Chance(50) ? 0 : Pick(0, 0x7F);
        SetMsgBufField(cfg, MsgBufRx::FrameId, frameId);
        SetMsgBufField(cfg, MsgBufRx::PayloadLengthConfigured, payload);
        SetMsgBufField(cfg, MsgBufRx::PayloadLengthMax, max);
        // Sync flags go on static transmit buffers, where they can be accepted. The startup flag
        // is drawn separately, so sync buffers that do not match each other occur as well.
        if (cfg.Type == tvMsgBufTx && inStatic && Chance(25)) {
            SetMsgBufField(cfg, MsgBufTx::SyncFrameIndicator, 1);
            SetMsgBufField(cfg, MsgBufTx::StartupFrameIndicator, Pick(0, 1));
        }
        return cfg;
    }

private:
    std::mt19937 rng_;
    // Set by NewSequence and read by Record, so NewSequence has to be called before the first
    // record of a sequence.
    bool fill_ = false;
    uint32_t nextFrameId_ = 0;
};

TEST(MessageBufferManagerProperty, RandomSequencesKeepTheLayoutSoundAndFailuresChangeNothing)
{
    tv::Tracer* quiet = tv::Tracer::Get("tvtest.MessageBufferManagerProperty");
    RandomRecords random(0x5EED);
    uint32_t successes = 0, failures = 0;
    for (int sequence = 0; sequence < 40; ++sequence) {
        // The real E-Ray manager, with its own object-dependent checks in place of the test's.
        BoschERay::MessageBufferManager manager(quiet);
        uint32_t staticSlots = random.Pick(0, 30);
        uint32_t staticPayload = random.Pick(0, 32);
        manager.SetNumberOfStaticSlots(staticSlots);
        manager.SetStaticPayloadLength(staticPayload);
        if (random.NewSequence()) {
            // A filling sequence starts by replacing the default FIFO with one of small buffers.
            uint32_t id = 0;
            ASSERT_EQ(manager.Add(random.SmallFifo(), id, 0), 0u);
        }
        for (int step = 0; step < 150; ++step) {
            SCOPED_TRACE(::testing::Message() << "sequence " << sequence << " step " << step);
            // A copy of the list, against which a refused step is compared at the end.
            const auto before = manager.GetItems();
            // The values 0 to 7 cover each combination of the three mode bits; most steps use none
            // of them.
            const uint32_t mode = random.Chance(70) ? 0 : random.Pick(0, 7);
            const tvMsgBufCfg cfg = random.Record(staticSlots, staticPayload);
            tvErrorValue result = 0;
            // About 65 steps in 100 add, 33 update and 2 reset. The record above is drawn in each
            // case, even if a reset does not use it.
            const uint32_t action = random.Pick(1, 100);
            if (action <= 65) {
                uint32_t id = 0;
                result = manager.Add(cfg, id, mode);
                if (result == 0) {
                    EXPECT_TRUE(SameBytes(manager.GetItem(id).Config, cfg));
                }
            } else if (action <= 98) {
                const uint32_t id = random.PickId(before);
                const bool monitoring = random.Chance(40);
                const MessageBufferManagerItem old = manager.GetItem(id);
                result = manager.Update(id, cfg, monitoring, mode);
                // Left out for FIFO records, as they renumber the FIFO and the id given need not
                // stay with the record.
                if (result == 0 && !IsMsgBufFifo(cfg)) {
                    EXPECT_TRUE(SameBytes(manager.GetItem(id).Config, cfg)) << "the caller's id follows its buffer";
                }
                // During monitoring a buffer must stay where it is in the list and in the message
                // RAM.
                if (result == 0 && monitoring) {
                    EXPECT_EQ(manager.GetItem(id).Index, old.Index);
                    EXPECT_EQ(manager.GetItem(id).DataPointer, old.DataPointer);
                }
            } else {
                // The result stays 0, so a reset counts as a success and its layout is checked
                // too.
                manager.ResetToDefault();
            }
            if (result == 0) {
                ++successes;
                ASSERT_TRUE(LayoutIsSound(manager));
            } else {
                ++failures;
                // On failure the error value is printed in hexadecimal, where its code is the low
                // part.
                ASSERT_TRUE(SameItems(manager.GetItems(), before)) << std::hex << result;
            }
        }
    }
    // Both paths were exercised in earnest.
    EXPECT_GT(successes, 1000u);
    // There are 40 * 150 = 6000 steps in all. If a change to the random mix made nearly every step
    // succeed or fail, one of these bounds would show it.
    EXPECT_GT(failures, 500u);
}

} // namespace
