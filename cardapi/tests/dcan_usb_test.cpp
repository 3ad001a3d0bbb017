/*
 * Drives the USB variant of the D_CAN controller object against a simulated card and checks the
 * registers it touches, the errors it returns and the lines it traces. The fixture opens the
 * channels, connects the controller to shared USB state and to a card object that counts receive
 * path restarts, and tears the controller down first. Tests act through the controller and then
 * look at the simulated card directly, by its registers or its access log. Time belongs to the
 * model and moves on with register reads, so tests wait by polling the controller state.
 */
#include "cardapi/controllers/CCCANUSB_BoschDCAN.h"
#include "cardapi/tests/UsbTestSupport.h"
#include "protocol/DCanRegisters.h"
#include "sim/card/DCanController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using tvb::CCCANUSB_BoschDCAN;

namespace {

constexpr const char* kCard = "320023";

// Replaces the card's receive path with a counter. The default result lets MonitoringStart
// succeed, so the count alone shows when a start asked for a restart.
class FakeCard : public tvb::CardBaseUSB {
public:
    tvb::ReceivePathRestart RestartReceivePath() override
    {
        ++restarts;
        return {};
    }
    int restarts = 0;
};

// One register access from the simulated card's log, reduced to what the tests compare. The top
// bit keeps card registers apart from controller registers with the same offset: card register
// 0x004 is listed as 0x80000004.
struct Access {
    uint32_t offset; // in controller 0's block, or card register | 0x80000000
    uint32_t value;
    bool write;
};

// The controller holds pointers to the state and the card, so both are declared before it and
// outlive it. The destructor resets it explicitly while the base fixture, and with it the open USB
// connection, still exists.
class DCanUsb : public tvtest::UsbCardFixture {
protected:
    DCanUsb() : UsbCardFixture(kCard), serial_(kCard)
    {
        OpenChannels();
        controller = std::make_unique<CCCANUSB_BoschDCAN>(&state);
        controller->SetUSBContext(reinterpret_cast<uint64_t>(config_));
        controller->SetCardState(&card);
    }
    ~DCanUsb() override { controller.reset(); }

    // Logs only what the action causes: the log is emptied and switched on just before it and read
    // straight after. Subtracting 0x4000 makes offsets relative to controller 0, so the register
    // constants match only for actions on that controller.
    template <typename Fn>
    std::vector<Access> Accesses(Fn&& action)
    {
        tvtest::WithCard(serial_, [](sim::SimCard& c) {
            c.clearAccessLog();
            c.enableAccessLog(true);
        });
        action();
        std::vector<Access> out;
        tvtest::WithCard(serial_, [&](sim::SimCard& c) {
            for (const sim::RegisterAccess& a : c.accessLog())
                out.push_back(
                    {a.space == sim::Space::Card ? a.offset | 0x80000000u : a.offset - 0x4000, a.value, a.write});
            c.enableAccessLog(false);
        });
        return out;
    }
    static size_t Count(const std::vector<Access>& log, uint32_t offset, bool write)
    {
        return size_t(std::count_if(log.begin(), log.end(),
                                    [&](const Access& a) { return a.offset == offset && a.write == write; }));
    }
    template <typename Fn>
    void Can(uint32_t index, Fn fn)
    {
        tvtest::WithCard(serial_, [&](sim::SimCard& c) { fn(c.can(index)); });
    }
    // Reads the register from the model itself and not through the controller object, so a check
    // does not depend on the code it is testing.
    uint32_t Peek(uint32_t index, uint32_t offset)
    {
        uint32_t v = 0;
        Can(index, [&](sim::DCanController& can) { v = can.read(offset); });
        return v;
    }
    // Captures errors only unless asked otherwise. A test that expects an informational line must
    // pass the lower level, as the FIFO interval test does.
    tvtest::LogCapture Capture(int32_t level = tv::LevelError)
    {
        return tvtest::LogCapture(controller->GetTracer(), level);
    }
    // The arguments are the raw register field values. Flags stays 0, which leaves automatic
    // retransmission off; a test that wants it sets bit 0 afterwards.
    static tvCANCcConfiguration Timing(uint16_t brp, uint16_t sjw, uint16_t tseg1, uint16_t tseg2)
    {
        tvCANCcConfiguration c{};
        c.BaudRatePrescaler = brp;
        c.SyncJumpWidth = sjw;
        c.TimeSegment1 = tseg1;
        c.TimeSegment2 = tseg2;
        return c;
    }
    static tvCANMsgBufCfg TxBuffer(uint32_t id)
    {
        tvCANMsgBufCfg cfg{};
        cfg.Type = tvCANMsgBufTx;
        tvb::SetCANField(cfg, tvb::CANTx::Id, id);
        tvb::SetCANField(cfg, tvb::CANTx::Dlc, 8);
        return cfg;
    }

    const char* serial_;
    tvb::USBCardState state;
    FakeCard card;
    std::unique_ptr<CCCANUSB_BoschDCAN> controller;
};

// This card has controllers 0 to 2, so index 3 is the first one refused. The refusal must come
// before any register access, which the empty log proves.
TEST_F(DCanUsb, IndexThreeGives129Everywhere)
{
    auto capture = Capture();
    tvCANMsgBufCfg cfg = TxBuffer(5);
    tvCANTxFifoConfiguration fifo{1, 1600, 0, {}};
    int32_t s = 0;
    const uint8_t data[8] = {};
    const auto log = Accesses([&] {
        EXPECT_EQ(controller->SetCcConfiguration(3, Timing(7, 1, 12, 1)), tv::MakeError(129));
        EXPECT_EQ(controller->MonitoringStart(3, false, 0), tv::MakeError(129));
        EXPECT_EQ(controller->MonitoringStop(3), tv::MakeError(129));
        EXPECT_EQ(controller->GetCcState(3, &s), tv::MakeError(129));
        EXPECT_EQ(controller->SetMessageBuffer(3, 1, cfg, true), tv::MakeError(129));
        EXPECT_EQ(controller->GetMessageBuffer(3, 1, &cfg), tv::MakeError(129));
        EXPECT_EQ(controller->Transmit(3, 1, data, true, true), tv::MakeError(129));
        EXPECT_FALSE(controller->IsMonitoringStarted(3));
        // The order of the calls matters: everything above refuses without a trace line, while
        // each of the four FIFO operations below traces one. The lines count controllers from 1,
        // so index 3 appears as CC(4).
        EXPECT_EQ(capture->Lines().size(), 0u);
        EXPECT_EQ(controller->SetTxFifoConfiguration(3, fifo), tv::MakeError(129));
        EXPECT_EQ(controller->GetTxFifoConfiguration(3, &fifo), tv::MakeError(129));
        EXPECT_EQ(controller->TxFifoTransmit(3, 1, false, data, 8), tv::MakeError(129));
        EXPECT_EQ(controller->TxFifoReset(3, false), tv::MakeError(129));
    });
    EXPECT_TRUE(log.empty());
    for (const char* op : {"SetTxFifoConfiguration", "GetTxFifoConfiguration", "TxFifoTransmit", "TxFifoReset"})
        EXPECT_EQ(capture->Count(std::string("[CCCANUSB_BoschDCAN::") + op + "] Invalid CC(4). Max: CC(3)"), 1u) << op;
}

// The prescaler is split: its low 6 bits sit at the bottom and the rest go to bit 16 and up. For
// 64, 0, 2, 1 the low part is 0 and the extension 1, so 0x10000, 0x200 and 0x1000 add up to
// 0x11200. For 1023 both parts are full, which gives 0xF23BF with the other fields.
TEST_F(DCanUsb, BitTimingWritesTheExactCbtAndStaysInInit)
{
    struct Case {
        uint16_t brp, sjw, tseg1, tseg2;
        uint32_t cbt;
    };
    const Case cases[] = {
        {7, 1, 12, 1, 0x1C47},
        {63, 3, 15, 7, 0x7FFF},
        {64, 0, 2, 1, 0x11200},
        {1023, 2, 3, 2, 0xF23BF},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(controller->SetCcConfiguration(1, Timing(c.brp, c.sjw, c.tseg1, c.tseg2)), 0u) << c.brp;
        EXPECT_EQ(Peek(1, BoschDCan::BTR), c.cbt) << c.brp;
        EXPECT_EQ(Peek(1, BoschDCan::CTL) & 0x61u, 0x61u) << c.brp; // Init, CCE, DAR
    }
}

// The wait for the message RAM is bounded: after 11 reads that still show it busy the call gives
// up with 107. The timing register must not have been written by then.
TEST_F(DCanUsb, RamInitStuckGives107AfterElevenReads)
{
    Can(0, [](sim::DCanController& can) { can.setRamInitStuck(true); });
    std::vector<Access> log;
    log = Accesses([&] { EXPECT_EQ(controller->SetCcConfiguration(0, Timing(7, 1, 12, 1)), tv::MakeError(107)); });
    EXPECT_EQ(Count(log, BoschDCan::CFR, false), 1u + 11u); // the RAMINIT modify, then the wait
    EXPECT_EQ(Count(log, BoschDCan::BTR, true), 0u);
}

// The third argument selects the mode: 1 makes the controller silent, while 2 sets bit 0x80 of the
// control register without silencing it. Only the first start restarts the receive path; the next
// two find a controller already running, and the count stays at 1.
TEST_F(DCanUsb, ModesAndTheSecondStart)
{
    for (uint32_t cc : {0u, 1u, 2u})
        ASSERT_EQ(controller->SetCcConfiguration(cc, Timing(7, 1, 12, 1)), 0u);
    ASSERT_EQ(controller->SetTxFifoConfiguration(1, {4, 1600, 0, {}}), 0u);
    ASSERT_EQ(controller->SetTxFifoConfiguration(2, {4, 1600, 0, {}}), 0u);
    ASSERT_EQ(controller->MonitoringStart(0, false, 0), 0u);
    EXPECT_EQ(card.restarts, 1);
    ASSERT_EQ(controller->MonitoringStart(1, false, 1), 0u);
    ASSERT_EQ(controller->MonitoringStart(2, false, 2), 0u);
    EXPECT_EQ(card.restarts, 1);
    Can(1, [](sim::DCanController& can) { EXPECT_TRUE(can.silent()); });
    Can(2, [](sim::DCanController& can) { EXPECT_FALSE(can.silent()); });
    EXPECT_EQ(Peek(2, BoschDCan::CTL) & 0x80u, 0x80u);
    // Both controllers have a configured FIFO, yet its enable bit stays clear in modes 1 and 2. In
    // mode 0 it is set, as the last test of the file shows.
    for (uint32_t cc : {1u, 2u})
        EXPECT_EQ(Peek(cc, BoschDCan::FIFO_CONFIG) & 0x80000000u, 0u) << cc;
    int32_t s = 0;
    // State 2 is reported while monitoring runs and 1 once it has been stopped.
    ASSERT_EQ(controller->GetCcState(0, &s), 0u);
    EXPECT_EQ(s, 2);
    for (uint32_t cc : {0u, 1u, 2u}) {
        ASSERT_EQ(controller->MonitoringStop(cc), 0u);
        EXPECT_FALSE(controller->IsMonitoringStarted(cc));
    }
    ASSERT_EQ(controller->GetCcState(0, &s), 0u);
    EXPECT_EQ(s, 1);
}

// An interval below the minimum is not an error: the call succeeds, writes 1600 in place of 200
// and says so at information level. Reading back returns the value in force, and only the two low
// flag bits are replaced, so 0xF0 becomes 0xF3.
TEST_F(DCanUsb, FifoIntervalIsRaisedToTheMinimum)
{
    ASSERT_EQ(controller->SetCcConfiguration(0, Timing(7, 1, 12, 1)), 0u);
    auto capture = Capture(tv::LevelInfo);
    ASSERT_EQ(controller->SetTxFifoConfiguration(0, {3, 200, 3, {}}), 0u);
    EXPECT_EQ(Peek(0, BoschDCan::FIFO_TIMER), 1600u);
    EXPECT_EQ(
        capture->Count("[CCCANUSB_BoschDCAN::SetTxFifoConfiguration] Adjusting timer interval. Old: 200 Min: 1600"),
        1u);
    tvCANTxFifoConfiguration back{0, 0, 0xF0, {}};
    ASSERT_EQ(controller->GetTxFifoConfiguration(0, &back), 0u);
    EXPECT_EQ(back.BufferNumber, 3u);
    EXPECT_EQ(back.TimerInterval, 1600u);
    EXPECT_EQ(back.Flags, 0xF3u);

    // The FIFO's buffer refuses before anything is stored.
    EXPECT_EQ(controller->SetMessageBuffer(0, 3, TxBuffer(5), true), tv::MakeError(151));
    tvCANMsgBufCfg out{};
    EXPECT_EQ(controller->GetMessageBuffer(0, 3, &out), tv::MakeError(102));
}

// Before replacing a record the controller looks for a pending transmission, and where it looks
// depends on retransmission. With DAR set the core drops the request bit once sending starts, so
// only the new data bit still shows an unfinished frame.
TEST_F(DCanUsb, PendingCheckReadsNewDataWithDarAndRequestsWithout)
{
    for (const uint32_t flags : {0u, 1u}) { // bit 0: automatic retransmission, so no DAR
        tvCANCcConfiguration timing = Timing(7, 1, 12, 1);
        timing.Flags = flags;
        ASSERT_EQ(controller->SetCcConfiguration(0, timing), 0u);
        const auto log = Accesses([&] { ASSERT_EQ(controller->SetMessageBuffer(0, 40, TxBuffer(5), false), 0u); });
        // Each of these registers covers 32 buffers. Buffer 40 has index 39, which falls in the
        // second register, 4 bytes further on.
        const uint32_t expected = flags ? BoschDCan::TXRQ1 + 4 : BoschDCan::NWDAT1 + 4;
        EXPECT_EQ(Count(log, expected, false), 1u) << flags;
        EXPECT_EQ(Count(log, flags ? BoschDCan::NWDAT1 + 4 : BoschDCan::TXRQ1 + 4, false), 0u) << flags;
    }
}

// The FIFO is not configured yet for the first three calls. That the bad id gives 102 and the null
// data 101, and not 149, shows that the arguments are checked before the configuration.
TEST_F(DCanUsb, FifoTransmitRefusals)
{
    ASSERT_EQ(controller->SetCcConfiguration(0, Timing(7, 1, 12, 1)), 0u);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto capture = Capture();
    EXPECT_EQ(controller->TxFifoTransmit(0, 5, false, data, 8), tv::MakeError(149));
    EXPECT_EQ(capture->Count("[CCCANUSB_BoschDCAN::TxFifoTransmit] Transmit FIFO is not configured."), 1u);
    EXPECT_EQ(tv::ErrorCode(controller->TxFifoTransmit(0, 0x800, false, data, 8)), 102u);
    EXPECT_EQ(controller->TxFifoTransmit(0, 5, false, nullptr, 1), tv::MakeError(101));

    ASSERT_EQ(controller->SetTxFifoConfiguration(0, {2, 1600, 0, {}}), 0u);
    // Monitoring was never started, so nothing leaves the FIFO and it fills up exactly: 512 frames
    // fit and the next one is refused.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(controller->TxFifoTransmit(0, 5, false, data, 8), 0u) << i;
    Can(0, [](sim::DCanController& can) { EXPECT_EQ(can.fifoLevel(), 512u); });
    EXPECT_EQ(controller->TxFifoTransmit(0, 5, false, data, 8), tv::MakeError(150));
    EXPECT_EQ(capture->Count("[CCCANUSB_BoschDCAN::TxFifoTransmit] Transmit FIFO is full."), 1u);
}

// A message interface transfer takes as long as the test sets, measured in register reads. One
// lasting 5 reads is waited out, one lasting 20 exceeds the polling limit and gives 107.
TEST_F(DCanUsb, InterfaceBusyIsWaitedOutOrRefused)
{
    ASSERT_EQ(controller->SetCcConfiguration(0, Timing(7, 1, 12, 1)), 0u);
    ASSERT_EQ(controller->SetMessageBuffer(0, 9, TxBuffer(5), true), 0u);
    const uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const uint64_t access = sim::kUsbRegisterAccess.readNs;

    Can(0, [&](sim::DCanController& can) { can.durations().interfaceNs = 5 * access; });
    tvCANMsgBufCfg out{};
    ASSERT_EQ(controller->GetMessageBuffer(0, 9, &out), 0u);
    EXPECT_EQ(tvb::GetCANField(out, tvb::CANTx::Id), 5u);
    ASSERT_EQ(controller->Transmit(0, 9, data, true, true), 0u);

    // The normal duration is restored while buffer 10 is set up, so that only the Transmit below
    // meets the slow interface.
    Can(0, [&](sim::DCanController& can) { can.durations().interfaceNs = sim::DCan::kInterfaceTransferNs; });
    ASSERT_EQ(controller->SetMessageBuffer(0, 10, TxBuffer(6), true), 0u);
    const uint32_t before = Peek(0, BoschDCan::TXRQ1);
    Can(0, [&](sim::DCanController& can) { can.durations().interfaceNs = 20 * access; });
    auto capture = Capture();
    EXPECT_EQ(controller->Transmit(0, 10, nullptr, false, true), tv::MakeError(107));
    EXPECT_EQ(capture->Count("[CCCANUSB_BoschDCAN::Transmit]"), 1u);
    int32_t ccState = 0;
    for (int i = 0; i < 10; ++i) // two reads each, until the refused transfer has ended
        ASSERT_EQ(controller->GetCcState(0, &ccState), 0u);
    // Ten queries of two reads each have covered the 20 reads of the refused transfer, so the
    // interface is free again. This error comes from the new transfer, which is just as slow.
    EXPECT_EQ(controller->GetMessageBuffer(0, 10, &out), tv::MakeError(107));
    Can(0, [&](sim::DCanController& can) { can.durations().interfaceNs = sim::DCan::kInterfaceTransferNs; });
    // Buffer 10 is bit 9 of the first request register. It must be as it was before, since a
    // refused Transmit may not leave a frame queued.
    EXPECT_EQ(Peek(0, BoschDCan::TXRQ1) & (1u << 9), before & (1u << 9));
}

TEST_F(DCanUsb, FramesThatFailOnTheBusTakeTheReceiverToWarningAndErrorPassive)
{
    ASSERT_EQ(controller->SetCcConfiguration(0, Timing(7, 1, 12, 1)), 0u);
    ASSERT_EQ(controller->MonitoringStart(0, false, 0), 0u);
    struct Step {
        uint32_t failedFrames; // CRC errors another node's frames meet on the bus
        int32_t state;
    };
    // Receive errors count one each: 96 are the warning level, 128 error passive; a receiver
    // never goes bus off.
    const Step steps[] = {{95, 2}, {1, 3}, {32, 4}, {100, 4}};
    // The steps add up on one controller: 95 errors, then 96, 128 and 228 in total. The state
    // changes exactly at 96 and at 128 and stays there.
    for (const Step& step : steps) {
        tvtest::WithCard(kCard, [&](sim::SimCard& c) {
            sim::CanFrame frame;
            frame.id = 0x321;
            frame.dlc = 8;
            for (uint32_t i = 0; i < step.failedFrames; ++i)
                c.injectCanFrame(0, frame, sim::DCan::Lec::Crc);
            // Moves the model time on so that the injected frames have met the bus before the
            // state is read.
            c.advanceTo(c.now() + 100'000'000);
        });
        int32_t ccState = 0;
        ASSERT_EQ(controller->GetCcState(0, &ccState), 0u);
        EXPECT_EQ(ccState, step.state) << "after " << step.failedFrames << " more";
    }
}

// A record the card was not given is not kept: after a pending transmission (124) or a failed
// transfer (99) the buffer keeps the record it had (or none), so transmit and read-back act on
// what the controller holds.
TEST_F(DCanUsb, ARefusedRecordLeavesThePreviousOneStored)
{
    ASSERT_EQ(controller->SetCcConfiguration(0, Timing(7, 1, 12, 1)), 0u);
    tvCANMsgBufCfg rx{};
    rx.Type = tvCANMsgBufRx;
    tvb::SetCANField(rx, tvb::CANRx::Id, 0x55);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int32_t code;
    };
    const Case cases[] = {
        // In Init the frame stays queued: its transmission request is still pending.
        {"transmission pending", [&] { ASSERT_EQ(controller->Transmit(0, 9, data, true, true), 0u); }, 124},
        {"transfer failed", [] { ASSERT_TRUE(tvSimUsbFaultReplies(kCard, TvSimUsbReplyStatusNone, 5, 0)); }, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The final true lets this set go through although the previous round left a transmission
        // pending. The replacement below passes false, so there the pending check applies and can
        // answer 124.
        ASSERT_EQ(controller->SetMessageBuffer(0, 9, TxBuffer(5), true), 0u);
        c.arrange();
        EXPECT_EQ(controller->SetMessageBuffer(0, 9, rx, false), tv::MakeError(c.code));
        tvCANMsgBufCfg out{};
        ASSERT_EQ(controller->GetMessageBuffer(0, 9, &out), 0u);
        EXPECT_EQ(out.Type, uint32_t(tvCANMsgBufTx));
        EXPECT_EQ(controller->Transmit(0, 9, data, true, true), 0u) << "still a transmit buffer";
    }
    // A buffer that held nothing holds nothing after a failed transfer.
    ASSERT_TRUE(tvSimUsbFaultReplies(kCard, TvSimUsbReplyStatusNone, 5, 0));
    // Passing true keeps the pending check out of it, so 99 can only come from the failed
    // transfer.
    EXPECT_EQ(controller->SetMessageBuffer(0, 11, TxBuffer(6), true), tv::MakeError(99));
    tvCANMsgBufCfg out{};
    EXPECT_EQ(controller->GetMessageBuffer(0, 11, &out), tv::MakeError(102));
    EXPECT_EQ(tv::ErrorCode(controller->Transmit(0, 11, data, true, true)), 119u);
}

TEST_F(DCanUsb, OldFirmwareHasNoTransmitFifo)
{
    auto capture = Capture();
    const uint8_t data[8] = {};
    tvCANTxFifoConfiguration fifo{1, 1600, 0, {}};
    // Scripts the version register with one old value for each of the three calls below. None of
    // them has a configured FIFO, and TxFifoTransmit still gives 126 and not 149, so the firmware
    // is checked before the configuration.
    tvtest::WithCard(kCard, [](sim::SimCard& c) {
        c.scriptReads(sim::Space::Card, 0x004, {0x60200, 0x60200, 0x60200});
    });
    EXPECT_EQ(controller->TxFifoTransmit(0, 1, false, data, 8), tv::MakeError(126));
    EXPECT_EQ(tv::ErrorCode(controller->SetTxFifoConfiguration(0, fifo)), 126u);
    EXPECT_EQ(controller->TxFifoReset(0, false), tv::MakeError(126));
    EXPECT_EQ(capture->Count("Incorrect firmware version < S6V3-F."), 3u);
}

TEST_F(DCanUsb, FramesLeaveOnTheBusAndTheFifoDrains)
{
    tvtest::WithCard(kCard, [](sim::SimCard& c) { c.canBus(0).setSilentNodes(1); });
    ASSERT_EQ(controller->SetCcConfiguration(0, Timing(7, 1, 12, 1)), 0u);
    ASSERT_EQ(controller->SetMessageBuffer(0, 1, TxBuffer(0x123), true), 0u);
    ASSERT_EQ(controller->MonitoringStart(0, false, 0), 0u);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(controller->Transmit(0, 1, data, true, false), 0u);
    // Each state query is two register reads of model time.
    const auto waitFor = [&](auto done) {
        int32_t ccState = 0;
        for (int i = 0; i < 400 && !done(); ++i)
            ASSERT_EQ(controller->GetCcState(0, &ccState), 0u);
    };
    // The wait ends without a complaint after 400 polls, so the condition has to be checked again
    // afterwards. The level further down is kept outside its lambda for the same purpose.
    waitFor([&] { return (Peek(0, BoschDCan::TXRQ1) & 1u) == 0; });
    EXPECT_EQ(Peek(0, BoschDCan::TXRQ1) & 1u, 0u);

    // Configured while the controller is already monitoring in mode 0, the FIFO is enabled at
    // once. No further start is needed before frames are queued.
    ASSERT_EQ(controller->SetTxFifoConfiguration(0, {5, 1600, 0, {}}), 0u);
    EXPECT_NE(Peek(0, BoschDCan::FIFO_CONFIG) & 0x80000000u, 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(controller->TxFifoTransmit(0, 0x10 + i, false, data, 8), 0u);
    size_t level = 0;
    waitFor([&] {
        Can(0, [&](sim::DCanController& can) { level = can.fifoLevel(); });
        return level == 0;
    });
    EXPECT_EQ(level, 0u);

    // Stopping also disables the FIFO. No controller is running after it, so the next start counts
    // as a first one and restarts the receive path a second time.
    ASSERT_EQ(controller->MonitoringStop(0), 0u);
    EXPECT_EQ(Peek(0, BoschDCan::FIFO_CONFIG) & 0x80000000u, 0u);
    ASSERT_EQ(controller->MonitoringStart(0, false, 0), 0u);
    EXPECT_EQ(card.restarts, 2);
}

} // namespace
