// The D_CAN controller of the PCI-family cards through the TVK310 driver on a simulated card, whose
// strict D_CAN refuses what the controller would: bit timing, monitoring modes, message objects
// written and read, transmission marked as sent among the received packets, the controller state
// and the transmit FIFO.

#include "cardapi/controllers/CCCANPCI_BoschDCAN.h"
#include "cardapi/tests/PciBusRun.h"
#include "cardapi/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tvtest;
using namespace tvb;
using ::testing::ElementsAre;

// Registered while the program's globals are initialised, so the simulated cards are set up before
// the first test runs. GoogleTest owns the environment; the pointer exists only to make the call
// happen.
const auto* const gCards =
    ::testing::AddGlobalTestEnvironment(new SimulatedPciCards("pci_bus_cards.json"));

// The numbers GetCcState reports. The type matches its output parameter.
enum State : int32_t { kConfiguration = 1, kActive = 2, kWarning = 3, kPassive = 4, kBusOff = 5 };

// Refusals are compared by their code alone, while success is compared as the plain value 0.
uint32_t Code(tvErrorValue value)
{
    return tv::ErrorCode(value);
}

// 500 kbit/s from the 16 MHz controller clock: prescaler 2, 16 time quanta.
tvCANCcConfiguration Timing500k(bool retransmit = true)
{
    // The fields hold one less than the length they stand for. Prescaler 1 divides 16 MHz by 2,
    // giving 8 MHz; a bit takes 1 + (10 + 1) + (3 + 1) = 16 quanta, and 8 MHz / 16 is 500 kbit/s.
    tvCANCcConfiguration c{};
    c.BaudRatePrescaler = 1;
    c.SyncJumpWidth = 1;
    c.TimeSegment1 = 10;
    c.TimeSegment2 = 3;
    // Bit 0 turns automatic retransmission on.
    c.Flags = retransmit ? 1 : 0;
    return c;
}

// Writes eight rising bytes, so 0x40 gives 0x40 to 0x47. The offset counts from the start of the
// record.
void SetData(tvCANMsgBufCfg& cfg, uint32_t offset, uint8_t first)
{
    auto* bytes = reinterpret_cast<uint8_t*>(&cfg) + offset;
    for (uint32_t i = 0; i < 8; ++i)
        bytes[i] = uint8_t(first + i);
}

tvCANMsgBufCfg TxBuffer(uint32_t id, bool extended = false, uint32_t dlc = 8)
{
    tvCANMsgBufCfg cfg{};
    cfg.Type = tvCANMsgBufTx;
    SetCANField(cfg, CANTx::Id, id);
    SetCANField(cfg, CANTx::Extended, extended);
    SetCANField(cfg, CANTx::Dlc, dlc);
    // Without this flag the data below would not reach the object. All eight bytes are set even
    // for a smaller dlc.
    SetCANField(cfg, CANTx::WriteData, 1);
    SetData(cfg, CANTx::DataOffset, 0x40);
    return cfg;
}

// The record starts zeroed, so Extended stays 0 and the identifier is a standard one.
tvCANMsgBufCfg RxBuffer(uint32_t id, uint32_t maskId, bool useMask)
{
    tvCANMsgBufCfg cfg{};
    cfg.Type = tvCANMsgBufRx;
    SetCANField(cfg, CANRx::Id, id);
    SetCANField(cfg, CANRx::MaskId, maskId);
    SetCANField(cfg, CANRx::UseMask, useMask);
    return cfg;
}

class DCanPciDriver : public PciBusCard {
protected:
    void SetUp() override
    {
        PciBusCard::SetUp();
        // A skip or fatal failure in the base SetUp only ends that function, so it has to be
        // checked here before the card is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Gives null if the card's CAN controller is of another class; the assertion then keeps
        // the test body from running.
        can = dynamic_cast<CCCANPCI_BoschDCAN*>(card.GetCANController());
        ASSERT_NE(can, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a failed SetUp, when the pointer may still be null.
        // All four controllers are stopped before the base class tears down, including those the
        // test never started, for which the stop must succeed too.
        if (can != nullptr) {
            for (uint32_t cc = 0; cc < 4; ++cc)
                EXPECT_EQ(can->MonitoringStop(cc), 0u);
        }
        PciBusCard::TearDown();
    }

    int32_t State(uint32_t cc)
    {
        // No state has the value -1, so a call that fails without writing a state cannot pass for
        // one.
        int32_t state = -1;
        EXPECT_EQ(can->GetCcState(cc, &state), 0u);
        return state;
    }
    // Own frames of controller cc seen so far.
    static std::vector<CanSeen> Sent(const PacketsSeen& seen, uint32_t cc)
    {
        // The card reports its own frames in the same list as received ones, told apart by the
        // transmitted mark. Copying keeps their order, which the transmission tests rely on.
        std::vector<CanSeen> sent;
        std::copy_if(seen.can.begin(), seen.can.end(), std::back_inserter(sent),
                     [&](const CanSeen& c) { return c.transmitted() && c.controller == cc; });
        return sent;
    }

    CCCANPCI_BoschDCAN* can = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Bit timing, monitoring and state

TEST_F(DCanPciDriver, MonitoringModesJoinTheBusAndStopReturnsToConfiguration)
{
    // Set only once: the bit timing outlives the stop at the end of each round, so the next mode
    // starts without configuring again.
    ASSERT_EQ(can->SetCcConfiguration(0, Timing500k()), 0u);
    EXPECT_EQ(State(0), kConfiguration);
    for (const uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(can->IsMonitoringStarted(0));
        ASSERT_EQ(can->MonitoringStart(0, false, mode), 0u);
        EXPECT_TRUE(can->IsMonitoringStarted(0));
        EXPECT_EQ(State(0), kActive);
        // Every mode listens: the other node's frames reach the packet list.
        PacketsSeen seen;
        // The packets are collected anew for each mode, so a frame found in an earlier round
        // cannot satisfy this one.
        ASSERT_TRUE(ReceiveUntil(card, seen, [](const PacketsSeen& s) {
            return std::any_of(s.can.begin(), s.can.end(), [](const CanSeen& c) {
                return c.identifier == kPartnerCanId && c.controller == 0 && !c.transmitted();
            });
        }));
        // Cannot come back empty-handed, because the wait above ended only once such a frame was
        // in the list.
        const auto frame = std::find_if(seen.can.begin(), seen.can.end(),
                                        [](const CanSeen& c) { return c.identifier == kPartnerCanId; });
        EXPECT_EQ(frame->dlc(), 4u);
        // Only the four bytes covered by the dlc are compared.
        EXPECT_THAT(std::vector<uint8_t>(frame->data.begin(), frame->data.begin() + 4),
                    ElementsAre(0xA5, 0xA5, 0xA5, 0xA5));
        ASSERT_EQ(can->MonitoringStop(0), 0u);
        EXPECT_FALSE(can->IsMonitoringStarted(0));
        EXPECT_EQ(State(0), kConfiguration);
    }
}

TEST_F(DCanPciDriver, ConfiguringAMonitoringControllerTakesItOffTheBus)
{
    ASSERT_EQ(can->SetCcConfiguration(1, Timing500k()), 0u);
    ASSERT_EQ(can->MonitoringStart(1, false, 0), 0u);
    EXPECT_EQ(State(1), kActive);
    // No MonitoringStop comes before this: the call is accepted while the controller is active and
    // itself leaves it in configuration.
    ASSERT_EQ(can->SetCcConfiguration(1, Timing500k(false)), 0u);
    EXPECT_EQ(State(1), kConfiguration);
}

// Relies on controller 1 having no partner that acknowledges, and on retransmission, which
// Timing500k switches on by default. A failed attempt adds 8 to the transmit error counter, so one
// request becomes error passive after 16 attempts (16 * 8 = 128). From then on missing
// acknowledgements no longer raise the counter, so the state settles there instead of going on to
// bus off.
TEST_F(DCanPciDriver, AFrameNobodyAcknowledgesDrivesTheSenderErrorPassive)
{
    ASSERT_EQ(can->SetCcConfiguration(1, Timing500k()), 0u);
    ASSERT_EQ(can->SetMessageBuffer(1, 1, TxBuffer(0x55), false), 0u);
    ASSERT_EQ(can->MonitoringStart(1, false, 0), 0u);
    const uint8_t data[8] = {};
    ASSERT_EQ(can->Transmit(1, 1, data, true, false), 0u);
    // The state changes only as the attempts go by, so it is asked for repeatedly.
    EXPECT_TRUE(AskUntil([&] { return State(1) == kPassive; })) << "state " << State(1);
}

TEST_F(DCanPciDriver, StartResetsTheCardTimeStampWhenAsked)
{
    ASSERT_EQ(can->SetCcConfiguration(0, Timing500k()), 0u);
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        // The clock must be well advanced before the start. Otherwise the time passing between a
        // reset and the next reading could catch up with the earlier value and hide the reset.
        ASSERT_TRUE(CardTimePast(card, 20'000));
        const uint32_t before = CardTime(card);
        ASSERT_EQ(can->MonitoringStart(0, reset, 1), 0u);
        // One check for both rounds: the time must drop when a reset was asked for and must not
        // drop when it wasn't.
        EXPECT_EQ(CardTime(card) < before, reset);
        ASSERT_EQ(can->MonitoringStop(0), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Message objects

TEST_F(DCanPciDriver, EveryKindOfObjectReadsBackAsSet)
{
    std::vector<tvCANMsgBufCfg> records;
    tvCANMsgBufCfg generic{};
    generic.Type = tvCANMsgBufGeneric;
    SetCANField(generic, CANGeneric::Id, 0x1ABCDEF);
    SetCANField(generic, CANGeneric::MaskId, 0x1FFFFF00);
    SetCANField(generic, CANGeneric::Extended, 1);
    SetCANField(generic, CANGeneric::Dlc, 6);
    SetCANField(generic, CANGeneric::Direction, 1);
    SetCANField(generic, CANGeneric::UseMask, 1);
    SetCANField(generic, CANGeneric::WriteData, 1);
    SetData(generic, CANGeneric::DataOffset, 0x10);
    records.push_back(generic);
    tvCANMsgBufCfg rxAll{};
    rxAll.Type = tvCANMsgBufRxAll;
    SetCANField(rxAll, CANRxAll::IdFilter, 1);
    SetCANField(rxAll, CANRxAll::DirectionFilter, 1);
    records.push_back(rxAll);
    records.push_back(RxBuffer(0x123, 0x7F0, true));
    // The largest standard identifier, followed by the largest extended one, to cover the full
    // width of both formats.
    records.push_back(TxBuffer(0x7FF, false, 3));
    records.push_back(TxBuffer(0x1FFFFFFF, true, 8));
    tvCANMsgBufCfg remote{};
    remote.Type = tvCANMsgBufRemoteRequest;
    SetCANField(remote, CANRemoteRequest::Id, 0x300);
    SetCANField(remote, CANRemoteRequest::Dlc, 2);
    records.push_back(remote);
    tvCANMsgBufCfg answer{};
    answer.Type = tvCANMsgBufTxRemoteAnswer;
    SetCANField(answer, CANTxRemoteAnswer::Id, 0x301);
    SetCANField(answer, CANTxRemoteAnswer::Dlc, 5);
    SetCANField(answer, CANTxRemoteAnswer::RemoteEnable, 1);
    SetCANField(answer, CANTxRemoteAnswer::WriteData, 1);
    SetData(answer, CANTxRemoteAnswer::DataOffset, 0x80);
    records.push_back(answer);

    // Monitoring is never started here: objects can be written and read while the controller is
    // still in configuration.
    ASSERT_EQ(can->SetCcConfiguration(3, Timing500k()), 0u);
    // The first and the last object of the controller, and some between.
    const uint32_t objects[] = {1, 31, 32, 33, 64, 97, 128};
    // Records and objects are paired by index, so both lists must have the same length. A new
    // record needs an object number of its own; 31, 32 and 33 lie on both sides of the first group
    // of 32.
    ASSERT_EQ(records.size(), std::size(objects));
    for (uint32_t i = 0; i < records.size(); ++i) {
        const uint32_t object = objects[i];
        SCOPED_TRACE(testing::Message() << "type " << records[i].Type << " object " << object);
        ASSERT_EQ(can->SetMessageBuffer(3, object, records[i], false), 0u);
        tvCANMsgBufCfg back{};
        ASSERT_EQ(can->GetMessageBuffer(3, object, &back), 0u);
        EXPECT_TRUE(SameBytes(back, records[i]))
            << ::testing::PrintToString(back.Params) << " set " << ::testing::PrintToString(records[i].Params);
    }
}

// ---------------------------------------------------------------------------------------------
// Transmission

TEST_F(DCanPciDriver, TransmittedFramesAreMarkedAsSent)
{
    ASSERT_EQ(can->SetCcConfiguration(0, Timing500k()), 0u);
    ASSERT_EQ(can->SetMessageBuffer(0, 1, TxBuffer(0x321), false), 0u);
    ASSERT_EQ(can->SetMessageBuffer(0, 2, TxBuffer(0x1234567, true, 2), false), 0u);
    ASSERT_EQ(can->MonitoringStart(0, false, 0), 0u);
    const uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    // The last two arguments say whether the data is new and whether to override a request that is
    // still pending.
    ASSERT_EQ(can->Transmit(0, 1, data, true, false), 0u);
    // Without new data the object sends what it holds.
    ASSERT_EQ(can->Transmit(0, 2, nullptr, false, false), 0u);
    PacketsSeen seen;
    ASSERT_TRUE(ReceiveUntil(card, seen, [&](const PacketsSeen& s) { return Sent(s, 0).size() >= 2; }));
    const std::vector<CanSeen> sent = Sent(seen, 0);
    // The wait ends at two frames or more, so this also catches a frame that was sent twice.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].identifier, 0x321u);
    EXPECT_EQ(sent[0].dlc(), 8u);
    EXPECT_THAT(sent[0].data, ElementsAre(9, 8, 7, 6, 5, 4, 3, 2));
    // The packet carries the identifier format as a flag within the identifier word, so an
    // extended frame never equals its bare number.
    EXPECT_EQ(sent[1].identifier, 0x1234567u | tv::cardword::CANIdentifier::Extended);
    EXPECT_EQ(sent[1].dlc(), 2u);
    // The first two bytes of the 0x40 to 0x47 pattern that TxBuffer put into the object, cut off
    // by its dlc of 2.
    EXPECT_THAT(std::vector<uint8_t>(sent[1].data.begin(), sent[1].data.begin() + 2), ElementsAre(0x40, 0x41));
    // The new data stays in the object.
    tvCANMsgBufCfg back{};
    // Read while monitoring is still running; the transmitted bytes have replaced the 0x40 pattern
    // set at the start.
    ASSERT_EQ(can->GetMessageBuffer(0, 1, &back), 0u);
    EXPECT_THAT(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&back) + CANTx::DataOffset,
                                     reinterpret_cast<uint8_t*>(&back) + CANTx::DataOffset + 8),
                ElementsAre(9, 8, 7, 6, 5, 4, 3, 2));
}

TEST_F(DCanPciDriver, SilentControllerSendsNothing)
{
    ASSERT_EQ(can->SetCcConfiguration(0, Timing500k()), 0u);
    ASSERT_EQ(can->SetMessageBuffer(0, 1, TxBuffer(0x321), false), 0u);
    // Mode 1 listens without sending, so the Transmit below is accepted although no frame leaves.
    ASSERT_EQ(can->MonitoringStart(0, false, 1), 0u);
    const uint8_t data[8] = {};
    ASSERT_EQ(can->Transmit(0, 1, data, true, false), 0u);
    // The other node keeps sending; once several of its frames came in, ours would have too.
    PacketsSeen seen;
    ASSERT_TRUE(ReceiveUntil(card, seen, [](const PacketsSeen& s) { return s.can.size() >= 3; }));
    EXPECT_TRUE(Sent(seen, 0).empty());
    // The request stays pending: the object is locked for another write.
    EXPECT_EQ(Code(can->SetMessageBuffer(0, 1, TxBuffer(0x322), false)), 124u);
    // Code 124 reports the locked object, for a new transmission just as for a new configuration.
    EXPECT_EQ(Code(can->Transmit(0, 1, data, true, false)), 124u);
    // Forced, both go through.
    EXPECT_EQ(can->Transmit(0, 1, data, true, true), 0u);
    // Force is needed again: the forced Transmit has itself left a request pending that the silent
    // controller cannot send.
    EXPECT_EQ(can->SetMessageBuffer(0, 1, TxBuffer(0x322), true), 0u);
}

// ---------------------------------------------------------------------------------------------
// Transmit FIFO

TEST_F(DCanPciDriver, FifoConfigurationReadsBackAndItsFramesLeaveInOrder)
{
    // Has to come before the FIFO is configured, because setting the bit timing drops the FIFO
    // configuration, as the end of this test shows.
    ASSERT_EQ(can->SetCcConfiguration(0, Timing500k()), 0u);
    // At 500 kbit/s the driver raises an interval below 400 to 400.
    ASSERT_EQ(can->SetTxFifoConfiguration(0, {10, 250, 2, {}}), 0u);
    // The flags start with the upper 28 bits set, so the read must merge its own: 0xFFFFFFF0 with
    // flag 2 gives 0xFFFFFFF2. An overwrite would give just 2.
    tvCANTxFifoConfiguration back{0, 0, 0xFFFFFFF0u, {}};
    ASSERT_EQ(can->GetTxFifoConfiguration(0, &back), 0u);
    EXPECT_EQ(back.BufferNumber, 10u);
    EXPECT_EQ(back.TimerInterval, 400u);
    EXPECT_EQ(back.Flags, 0xFFFFFFF2u) << "the caller's own bits stay";
    EXPECT_EQ(Code(can->SetMessageBuffer(0, 10, TxBuffer(0x10), false)), 151u) << "the FIFO's object";

    ASSERT_EQ(can->MonitoringStart(0, false, 0), 0u);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(can->TxFifoTransmit(0, 0x100, false, data, 8), 0u);
    ASSERT_EQ(can->TxFifoTransmit(0, 0x1FFFFF, true, data, 3), 0u);
    // A frame without data may pass a null pointer, as its length is 0.
    ASSERT_EQ(can->TxFifoTransmit(0, 0x102, false, nullptr, 0), 0u);
    PacketsSeen seen;
    ASSERT_TRUE(ReceiveUntil(card, seen, [&](const PacketsSeen& s) { return Sent(s, 0).size() >= 3; }));
    const std::vector<CanSeen> sent = Sent(seen, 0);
    // Exactly three, in the order they were queued: the FIFO sends them one after another through
    // its single object, 10.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].identifier, 0x100u);
    EXPECT_THAT(sent[0].data, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
    EXPECT_EQ(sent[1].identifier, 0x1FFFFFu | tv::cardword::CANIdentifier::Extended);
    EXPECT_EQ(sent[1].dlc(), 3u);
    EXPECT_EQ(sent[2].identifier, 0x102u);
    EXPECT_EQ(sent[2].dlc(), 0u);

    ASSERT_EQ(can->TxFifoReset(0, false), 0u);
    ASSERT_EQ(can->MonitoringStop(0), 0u);
    // A new bit timing gives the FIFO's object back.
    ASSERT_EQ(can->SetCcConfiguration(0, Timing500k()), 0u);
    // The same write was refused with 151 while the FIFO held object 10. Now the FIFO is gone, so
    // the object is free and queuing a frame fails with 149 instead.
    EXPECT_EQ(can->SetMessageBuffer(0, 10, TxBuffer(0x10), false), 0u);
    EXPECT_EQ(Code(can->TxFifoTransmit(0, 0x100, false, data, 8)), 149u);
}

} // namespace
