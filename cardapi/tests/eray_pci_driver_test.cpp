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
#include <string>
#include <vector>

namespace {

using namespace tvtest;
using namespace tvb;
using BoschERay::CcState;
using ::testing::ElementsAre;

const auto* const gCards =
    ::testing::AddGlobalTestEnvironment(new SimulatedPciCards(TV_TEST_DATA_DIR "/pci_bus_cards.json"));

// Every static frame of the simulated cluster carries 8 words.
constexpr uint32_t kStandardPayloadWords = 8;

uint32_t Code(tvErrorValue value)
{
    return tv::ErrorCode(value);
}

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

class ERayPciDriver : public PciBusCard {
protected:
    void SetUp() override
    {
        PciBusCard::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fr = dynamic_cast<BoschERay::CCFlexRayPCI_BoschERay*>(card.GetFlexRayController());
        ASSERT_NE(fr, nullptr);
    }
    void TearDown() override
    {
        if (fr != nullptr) {
            for (uint32_t cc = 0; cc < 2; ++cc)
                EXPECT_EQ(fr->MonitoringStop(cc), 0u);
        }
        PciBusCard::TearDown();
    }

    int32_t State(uint32_t cc)
    {
        int32_t state = -1;
        EXPECT_EQ(fr->GetCcState(cc, &state), 0u);
        return state;
    }
    bool WaitForState(uint32_t cc, int32_t state)
    {
        return AskUntil([&] { return State(cc) == state; });
    }

    // What the card API does with a controller's buffers before monitoring: the key-slot bits
    // cleared, the layout of the manager's counts, then every buffer in the manager's order.
    void WriteBuffers(uint32_t cc)
    {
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
    tvFRCcConfiguration other = StandardClusterConfiguration();
    other.BaudRate = 1;
    other.gColdStartAttempts = 31;
    other.gdNIT = 805;
    other.gMacroPerCycle = 16000;
    other.pChannels = 1;
    other.pdListenTimeout = 1283846;
    other.pMicroPerCycle = 640000;
    other.pWakeupChannel = 2;
    const struct {
        uint32_t cc;
        tvFRCcConfiguration record;
    } cases[] = {{0, StandardClusterConfiguration()}, {1, other}, {0, other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cc);
        ASSERT_EQ(fr->SetCcConfiguration(c.cc, c.record), 0u);
        tvFRCcConfiguration back;
        std::memset(&back, 0xEE, sizeof back);
        ASSERT_EQ(fr->GetCcConfiguration(c.cc, &back), 0u);
        EXPECT_TRUE(SameBytes(back, c.record));
        EXPECT_EQ(State(c.cc), CcState::CcStateConfig);
    }
}

// ---------------------------------------------------------------------------------------------
// Message buffers

// A CHI text's header transfers, as its writes of the input buffer put them.
void Transfer(Chi::ActionImpl& chi, uint32_t buffer, uint32_t word1, uint32_t word2)
{
    chi.OnWrite32(word1, 0x500);
    chi.OnWrite32(word2, 0x504);
    chi.OnWrite32(0, 0x508);
    chi.OnWrite32(1, 0x510);
    chi.OnWrite32(buffer, 0x514);
}

TEST_F(ERayPciDriver, BuffersOfAChiTextAreWrittenAndReadBack)
{
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    constexpr uint32_t a = 1u << 24, b = 2u << 24, tx = 1u << 26, singleShot = 1u << 28, ack = 1u << 29;
    constexpr uint32_t everyCycle = 1u << 16, eighth = (8u | 3u) << 16;
    Chi::ActionImpl chi;
    // Static buffers 0-7, dynamic 8-11, the FIFO in 12-15; SUCC1 marks the key slot as the
    // node's sync and startup frame.
    chi.OnWrite32(8 | (12u << 8) | (15u << 16), 0x300);
    chi.OnWrite32(0x0C401000 | (1u << 8) | (1u << 9), 0x80);
    chi.OnWrite32((20u << 2) | 2, 0x304); // FIFO: frame 20 rejected, channel A only
    chi.OnWrite32(0x7FFu << 2, 0x308);
    Transfer(chi, 0, 5 | a | b | tx | everyCycle | ack, 8u << 16);
    Transfer(chi, 1, 6 | a | tx | everyCycle | singleShot, 8u << 16);
    Transfer(chi, 2, 7 | b | tx | eighth | ack, 8u << 16);
    for (uint32_t buffer = 3; buffer < 8; ++buffer)
        Transfer(chi, buffer, (10 + buffer) | a | b | everyCycle | (buffer % 2 ? ack : 0), 8u << 16);
    for (uint32_t buffer = 8; buffer < 12; ++buffer)
        Transfer(chi, buffer, (80 + buffer) | (buffer % 2 ? a : b) | (buffer == 9 ? tx : 0) | everyCycle,
                 (2 + buffer) << 16);
    tvb::MessageBufferManager& manager = *fr->GetMessageBufferManager(0);
    manager.ResetToDefault();
    ASSERT_EQ(fr->ExtractMsgCfg(0, chi), 0u);
    const auto& items = manager.GetItems();
    ASSERT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return IsMsgBufRxOrTx(i.Config); }), 12);
    ASSERT_TRUE(std::any_of(items.begin(), items.end(), [](const auto& i) { return IsMsgBufFifo(i.Config); }));

    WriteBuffers(0);
    for (const uint32_t id : manager.GetAllItems()) {
        const MessageBufferManagerItem item = manager.GetItem(id);
        SCOPED_TRACE(testing::Message() << "buffer id " << id << ", index " << item.Index);
        tvMsgBufCfg back;
        std::memset(&back, 0xEE, sizeof back);
        ASSERT_EQ(fr->GetCcMessageBuffer(0, id, &back), 0u);
        EXPECT_TRUE(SameBytes(back, item.Config))
            << "type " << back.Type << "/" << item.Config.Type << " params " << std::hex << back.Params[0] << "/"
            << item.Config.Params[0] << " " << back.Params[1] << "/" << item.Config.Params[1] << " "
            << back.Params[2] << "/" << item.Config.Params[2];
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

TEST_F(ERayPciDriver, EveryMonitoringModeBesideTheClusterNodes)
{
    const ModeCase cases[] = {
        {"normal", 0, false, false, CcState::CcStateNormalActive, false},
        {"normal, waking the cluster and allowed to start it", 0, true, true, CcState::CcStateNormalActive, false},
        {"monitor", 1, false, false, CcState::CcStateMonitorMode, false},
        {"passive without start", 2, false, false, CcState::CcStateConfig, true},
        {"passive with start", 3, true, false, CcState::CcStateNormalActive, true},
    };
    ASSERT_EQ(fr->SetCcConfiguration(0, StandardClusterConfiguration()), 0u);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(fr->IsMonitoringStarted(0));
        ASSERT_EQ(fr->MonitoringStart(0, c.mode, false, true, c.coldStart, c.wakeup), 0u);
        EXPECT_TRUE(fr->IsMonitoringStarted(0));
        EXPECT_TRUE(WaitForState(0, c.state)) << "state " << State(0);
        // The cluster's frames reach the packet list on the controller's channels.
        PacketsSeen seen;
        ASSERT_TRUE(ReceiveUntil(card, seen, [](const PacketsSeen& s) {
            const auto has = [&](uint32_t id) {
                return std::any_of(s.frames.begin(), s.frames.end(), [&](const FrameSeen& f) {
                    return f.id() == id && f.controller == 0;
                });
            };
            return has(1) && has(2) && has(kPartnerFrame);
        })) << seen.frames.size() << " frames";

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
    EXPECT_EQ(Code(fr->MonitoringStart(0, 1, false, true, false, false)), 107u);
    EXPECT_THAT(trace.Lines().front().message, ::testing::HasSubstr("[CCFlexRayPCI_BoschERay::MonitoringStart]"));
    EXPECT_EQ(State(0), CcState::CcStateMonitorMode);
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
    WriteBuffers(0);
    ASSERT_EQ(fr->MonitoringStart(0, 0, false, true, false, false), 0u);
    ASSERT_TRUE(WaitForState(0, CcState::CcStateNormalActive)) << "state " << State(0);

    uint16_t payload[kStandardPayloadWords];
    for (uint32_t i = 0; i < kStandardPayloadWords; ++i)
        payload[i] = uint16_t(0x1100 * (i + 1) + i);
    ASSERT_EQ(fr->Transmit(0, manager.GetItem(both), payload, kStandardPayloadWords), 0u);
    ASSERT_EQ(fr->Transmit(0, manager.GetItem(onlyA), payload, 3), 0u);
    PacketsSeen seen;
    const auto acknowledgesOf = [](const PacketsSeen& s, uint32_t id) {
        std::vector<AcknowledgeSeen> found;
        for (const AcknowledgeSeen& a : s.acknowledges)
            if (a.bufferId == id)
                found.push_back(a);
        return found;
    };
    ASSERT_TRUE(ReceiveUntil(card, seen, [&](const PacketsSeen& s) {
        return acknowledgesOf(s, both).size() >= 2 && !acknowledgesOf(s, onlyA).empty();
    })) << seen.acknowledges.size() << " acknowledges";

    const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(payload),
                                     reinterpret_cast<const uint8_t*>(payload) + sizeof payload);
    std::vector<uint32_t> channels;
    for (const AcknowledgeSeen& a : acknowledgesOf(seen, both)) {
        EXPECT_EQ(a.id(), 5u);
        EXPECT_EQ(a.controller, 0u);
        EXPECT_NE(a.header & tv::cardword::TxAckHeader::NullFrame, 0u) << "carries the payload";
        EXPECT_NE(a.header & tv::cardword::TxAckHeader::ValidFrame, 0u);
        EXPECT_EQ(a.data, bytes);
        channels.push_back(a.channel);
    }
    std::sort(channels.begin(), channels.end());
    EXPECT_THAT(channels, ElementsAre(1u, 2u)) << "one single shot on each channel";
    const std::vector<AcknowledgeSeen> onA = acknowledgesOf(seen, onlyA);
    ASSERT_EQ(onA.size(), 1u);
    EXPECT_EQ(onA[0].id(), 7u);
    EXPECT_EQ(onA[0].channel, 1u);
    EXPECT_TRUE(onA[0].data.empty()) << "the payload is not shown";
    // Every other node's frame came in beside them.
    EXPECT_TRUE(std::any_of(seen.frames.begin(), seen.frames.end(),
                            [](const FrameSeen& f) { return f.id() == kPartnerFrame; }));
}

} // namespace
