// The self-synchronisation operations of the card table on fake cards: the feature check, the
// monitoring refusals, the list in controller 0's manager and the two buffers written after every
// change, and the transmit checks.

#include "cardapi/tests/ApiTestSupport.h"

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

// Fixture for cards with and without the self-synchronisation feature. Expect empties the log
// after each use, so a test that calls an operation directly clears the log itself before it
// compares lines again.
class ApiSelfSync : public ApiFixture {
protected:
    // Ten static slots make slots 3 and 4 valid for sync frames, and the static payload of 8 is
    // what SyncFrame uses when no length is given. The second descriptor argument provides the
    // feature; with 0 the operations answer 143.
    tvHandle OpenSelfSyncCard()
    {
        const tvHandle handle = Open(ApiDescriptor(1, 1));
        flexRay().manager().SetNumberOfStaticSlots(10);
        flexRay().manager().SetStaticPayloadLength(8);
        return handle;
    }
    // The two buffer writes of the last change: (buffer id, slot) of item 0, then item 1.
    std::vector<Call> Writes() { return flexRay().CallsOf("SetCcMessageBufferSelfSync"); }

    // Compares the error code and the complete log of one operation, so an unexpected extra line
    // fails as well. An empty list means that the operation must log nothing.
    void Expect(const char* name, tvErrorValue result, uint32_t code, std::vector<std::string> lines)
    {
        EXPECT_EQ(tv::ErrorCode(result), code) << name;
        EXPECT_EQ(Log(), lines) << name;
        log.Clear();
    }

    // Not 0, so that the clearing of the output can be seen.
    uint32_t id = 99;
    tvMsgBufCfg cfg{};
    const uint16_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

TEST_F(ApiSelfSync, ArgumentChecksWinOverAnInvalidHandle)
{
    // A call that passes its argument checks answers 104 with this handle, which separates the two
    // stages in every line below.
    const tvHandle h = kInvalidHandle;
    Expect("Configure", common.ConfigureMessageBufferSelfSync(h, nullptr, cfg), 101,
           {"[Common::ConfigureMessageBufferSelfSync] Parameter pnBufferId (0x00000000) isn't valid."});
    Expect("Configure valid", common.ConfigureMessageBufferSelfSync(h, &id, cfg), 104, {});
    EXPECT_EQ(id, 0u) << "the id output is cleared before the handle is looked up";
    Expect("Reconfigure", common.ReconfigureMessageBufferSelfSync(h, 0, cfg), 102,
           {"[Common::ReconfigureMessageBufferSelfSync] Parameter nBufferId (0x00000000) isn't valid."});
    Expect("Get", common.GetCcMessageBufferSelfSync(h, 1, nullptr), 101,
           {"[Common::GetCcMessageBufferSelfSync] Parameter pCfg (0x00000000) isn't valid."});
    Expect("Transmit", common.TransmitSelfSync(h, 1, nullptr, 2), 101,
           {"[Common::TransmitSelfSync] Null Parameter -> payload=0x00000000 payloadLength=0x00000002."});
    // A null payload is refused only together with a length. With length 0 the call goes on to the
    // handle lookup.
    Expect("Transmit empty", common.TransmitSelfSync(h, 1, nullptr, 0), 104, {});
    Expect("Reset", common.ResetCcMessageBufferSelfSync(h), 104, {});
}

TEST_F(ApiSelfSync, ACardWithoutTheFeatureAnswers143AfterTheFirmwareCheck)
{
    const tvHandle h = Open(ApiDescriptor(1, 0));
    const std::vector<std::string> unavailable{"[Common::checkIsSelfSyncAvailable] SelfSync Feature isn't available."};
    Expect("Reinitialize", common.ReinitializeCcMessageBufferSelfSync(h), 143, unavailable);
    Expect("Configure", common.ConfigureMessageBufferSelfSync(h, &id, SyncFrame(3, tvChannelA)), 143, unavailable);
    Expect("Reset", common.ResetCcMessageBufferSelfSync(h), 143, unavailable);
    Expect("Transmit", common.TransmitSelfSync(h, 1, payload, 4), 143, unavailable);
    // The feature check comes before any use of the controller, so not even a refused attempt is
    // recorded.
    EXPECT_THAT(flexRay().Calls, IsEmpty());

    // Has to be set before Open, as the card opened next keeps it. This card does have the
    // feature, so the 126 is due to the firmware alone.
    FakeCard::InitResult = tv::MakeError(126);
    const tvHandle old = Open(ApiDescriptor(1, 1));
    Expect("Firmware", common.ReinitializeCcMessageBufferSelfSync(old), 126,
           {"[Common::ReinitializeCcMessageBufferSelfSync] Firmware update required."});
}

// The recorded numbers are controller, buffer id and item. {0, 1, 0} is buffer 1 in item 0 of
// controller 0, and {0, 0, 1} is item 1 written with id 0, meaning empty.
TEST_F(ApiSelfSync, EveryChangeWritesBothBuffers)
{
    const tvHandle h = OpenSelfSyncCard();
    ASSERT_EQ(common.ConfigureMessageBufferSelfSync(h, &id, SyncFrame(3, tvChannelA)), 0u);
    EXPECT_EQ(id, 1u);
    // One buffer configured: item 1 is written empty.
    EXPECT_THAT(Writes(),
                ElementsAre(Call{"SetCcMessageBufferSelfSync", 0, 1, 0}, Call{"SetCcMessageBufferSelfSync", 0, 0, 1}));

    // The same slot on the other channel is accepted as the second buffer and gets the next id.
    uint32_t second = 0;
    ASSERT_EQ(common.ConfigureMessageBufferSelfSync(h, &second, SyncFrame(3, tvChannelB)), 0u);
    EXPECT_EQ(second, 2u);
    tvMsgBufCfg read{};
    EXPECT_EQ(common.GetCcMessageBufferSelfSync(h, 2, &read), 0u);
    Expect("Get unknown", common.GetCcMessageBufferSelfSync(h, 3, &read), 102,
           {"[Common::GetCcMessageBufferSelfSync] Buffer id isn't valid nBufferId=3"});

    // Drops the writes of the two configurations, so the list below belongs to the
    // reinitialisation alone: ids 1 and 2 in items 0 and 1.
    flexRay().Calls.clear();
    EXPECT_EQ(common.ReinitializeCcMessageBufferSelfSync(h), 0u);
    EXPECT_THAT(Writes(),
                ElementsAre(Call{"SetCcMessageBufferSelfSync", 0, 1, 0}, Call{"SetCcMessageBufferSelfSync", 0, 2, 1}));

    // The reset empties the list and writes it.
    flexRay().Calls.clear();
    EXPECT_EQ(common.ResetCcMessageBufferSelfSync(h), 0u);
    // The manager's list is checked as well as the writes, since the empty items are written from
    // it.
    EXPECT_FALSE(flexRay().manager().GetSelfSyncBufferList().Contains(1));
    EXPECT_THAT(Writes(),
                ElementsAre(Call{"SetCcMessageBufferSelfSync", 0, 0, 0}, Call{"SetCcMessageBufferSelfSync", 0, 0, 1}));

    // A failed write of item 0 stops before item 1.
    flexRay().Calls.clear();
    // Stays set, so a write of item 1 would fail too. The single recorded call shows that it was
    // not tried.
    flexRay().SelfSyncWriteResult = tv::MakeError(107);
    log.Clear();
    EXPECT_EQ(common.ReinitializeCcMessageBufferSelfSync(h), tv::MakeError(107));
    EXPECT_EQ(Writes().size(), 1u);
    char line[128];
    // Padded with blanks by %8X, in the same way as the message of the ordinary buffers.
    std::snprintf(line, sizeof line,
                  "[Common::ConfigureAllMessageBuffersSelfSync] Failed to set message buffer (Num=0) (0x%8X)",
                  tv::MakeError(107));
    EXPECT_THAT(Log(), ElementsAre(line));
}

TEST_F(ApiSelfSync, ManagerRefusalsChangeAndWriteNothing)
{
    const tvHandle h = OpenSelfSyncCard();
    ASSERT_EQ(common.ConfigureMessageBufferSelfSync(h, &id, SyncFrame(3, tvChannelA)), 0u);
    flexRay().Calls.clear();
    log.Clear();

    // A payload other than the static one is refused by the manager.
    const tvErrorValue refused = common.ReconfigureMessageBufferSelfSync(h, 1, SyncFrame(3, tvChannelA, 4));
    // Four words against a static payload of 8 give 119, and the log names the buffer that could
    // not be updated.
    EXPECT_EQ(tv::ErrorCode(refused), 119u);
    EXPECT_THAT(Log(), ElementsAre("[Common::ReconfigureMessageBufferSelfSync] Could not update buffer (Id=1)"));
    log.Clear();
    // Only id 1 is in the list, so id 2 is refused with 102 as unknown and the configuration does
    // not matter.
    Expect("Reconfigure unknown", common.ReconfigureMessageBufferSelfSync(h, 2, SyncFrame(3, tvChannelA)), 102,
           {"[Common::ReconfigureMessageBufferSelfSync] Buffer id isn't valid nBufferId=2"});
    // Covers both refusals above: the controller is written only after the manager has taken the
    // change.
    EXPECT_THAT(Writes(), IsEmpty());

    // A valid change from slot 3 to slot 4 keeps the id, replaces the item in the list and writes
    // both items, not just the changed one.
    EXPECT_EQ(common.ReconfigureMessageBufferSelfSync(h, 1, SyncFrame(4, tvChannelA)), 0u);
    EXPECT_EQ(GetMsgBufFrameId(flexRay().manager().GetSelfSyncBufferList().Get(1).Config), 4u);
    EXPECT_EQ(Writes().size(), 2u);
}

TEST_F(ApiSelfSync, MonitoringRefusesEveryChange)
{
    const tvHandle h = OpenSelfSyncCard();
    // Configured before monitoring is switched on, so that the later calls have an existing buffer
    // to refuse.
    ASSERT_EQ(common.ConfigureMessageBufferSelfSync(h, &id, SyncFrame(3, tvChannelA)), 0u);
    flexRay().Calls.clear();
    log.Clear();
    // Controller 0 is the one these operations work on, so its flag decides.
    flexRay().Monitoring[0] = true;
    tvMsgBufCfg read{};
    Expect("Configure", common.ConfigureMessageBufferSelfSync(h, &id, SyncFrame(3, tvChannelB)), 108,
           {"[Common::ConfigureMessageBufferSelfSync] During Monitoring message buffer configuration isn't allowed."});
    Expect("Get", common.GetCcMessageBufferSelfSync(h, 1, &read), 108,
           {"[Common::GetCcMessageBufferSelfSync] During Monitoring message buffer reset isn't allowed."});
    Expect("Reset", common.ResetCcMessageBufferSelfSync(h), 108,
           {"[Common::ResetCcMessageBufferSelfSync] During Monitoring message buffer reset isn't allowed."});
    Expect("Reinitialize", common.ReinitializeCcMessageBufferSelfSync(h), 108,
           {"[Common::ReinitializeCcMessageBufferSelfSync] During Monitoring message buffer configuration isn't "
            "allowed."});

    // The manager refuses a reconfiguration while monitoring: nothing is written.
    const tvErrorValue refused = common.ReconfigureMessageBufferSelfSync(h, 1, SyncFrame(4, tvChannelA));
    // Here the answer is 119 with a detail text and not the 108 of the other operations, because
    // the refusal comes from the manager's update.
    EXPECT_EQ(tv::ErrorCode(refused), 119u);
    EXPECT_EQ(tvtest::DetailText(refused), "Invalid message buffer setting: Reconfiguration of additional sync "
                                           "frames during monitoring isn't allowed.");
    EXPECT_THAT(Log(), ElementsAre("[Common::ReconfigureMessageBufferSelfSync] Could not update buffer (Id=1)"));
    // The list still has slot 3, so the refused change to slot 4 left no trace in the manager.
    EXPECT_EQ(GetMsgBufFrameId(flexRay().manager().GetSelfSyncBufferList().Get(1).Config), 3u);
    EXPECT_THAT(Writes(), IsEmpty());

    // Transmission does not look at monitoring.
    EXPECT_EQ(common.TransmitSelfSync(h, 1, payload, 8), 0u);
}

TEST_F(ApiSelfSync, TransmitChecksTheBufferAndTheLength)
{
    const tvHandle h = OpenSelfSyncCard();
    ASSERT_EQ(common.ConfigureMessageBufferSelfSync(h, &id, SyncFrame(3, tvChannelA)), 0u);
    log.Clear();
    // One buffer was configured and got id 1, so 2 is the first unknown id. The payload length is
    // right, which leaves the id as the only reason.
    Expect("unknown id", common.TransmitSelfSync(h, 2, payload, 8), 102,
           {"[Common::TransmitSelfSync] Buffer id isn't valid nBufferId=2"});
    // Three words against the configured 8. The result is kept because its detail text and its
    // code are both checked, and the log line is the same text after the method's name.
    const tvErrorValue mismatch = common.TransmitSelfSync(h, 1, payload, 3);
    const char* text = "Invalid message buffer settings: Mismatch between configured payload length (8) and payload "
                       "to transmit(3)";
    EXPECT_EQ(tvtest::DetailText(mismatch), text);
    Expect("length", mismatch, 119, {std::string("[Common::TransmitSelfSync] ") + text});
    flexRay().Calls.clear();
    EXPECT_EQ(common.TransmitSelfSync(h, 1, payload, 8), 0u);
    // For a transmission the last number is the length, so this is controller 0, buffer 1 and 8
    // words. Comparing all calls shows that sending writes no buffer.
    EXPECT_THAT(flexRay().Calls, ElementsAre(Call{"TransmitSelfSync", 0, 1, 8}));
}

} // namespace
} // namespace tvb::test
