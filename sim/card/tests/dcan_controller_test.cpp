/*
 * Drives a simulated CAN controller through its registers and checks what the registers read back
 * and what appears on a simulated bus. The controller and the bus run on one scheduler, so
 * transfers, frames and timers progress as a test advances the simulated time. Tests stage a
 * message object in the interface registers, start the transfer, let time pass, then read flag
 * registers or the bus events that an observer has recorded. Traffic tests first initialise the
 * message RAM, set the bit timing and leave Init; register tests work on the controller as
 * constructed.
 */
#include "sim/card/CanBus.h"
#include "sim/card/DCanController.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim {
namespace {

using namespace DCan;

// Each test gets a fresh controller that is still in Init. Anything that needs bus traffic must
// call configureAndStart() first, because transmit requests made in Init merely stay pending.
class DCanTest : public ::testing::Test {
protected:
    DCanTest()
    {
        bus.attach(&can);
        bus.setSilentNodes(1); // another node acknowledges the controller's frames
        bus.setObserver([this](const CanBusEvent& e) { events.push_back(e); });
    }

    // Configures 500 kbit/s (BRP 1, TSeg1 12, TSeg2 1) the way the driver does and joins the bus.
    void configureAndStart()
    {
        // BTR accepts writes only while Init and CCE are both set, so this must come before the
        // timing write below.
        can.write(CTL, Ctl::Init | Ctl::CCE);
        can.write(CFR, Cfr::RamInit);
        scheduler.advanceTo(scheduler.now() + kRamInitNs);
        // A fatal assertion in a helper leaves only the helper, so after a failure here the
        // calling test would carry on with a controller that never left Init.
        ASSERT_EQ(can.read(CFR), 0u);
        can.write(BTR, 0x1C01);
        // Writing the whole register without Init and CCE puts the controller on the bus and locks
        // BTR again.
        can.write(CTL, Ctl::IE | Ctl::SIE);
    }

    // Stages the object in the IF1 registers and copies it to object n. The bits in cmd select
    // which parts are copied: without Cmd::Arb, for example, the arb argument reaches IF1ARB but
    // the object keeps its old arbitration.
    void writeObject(uint32_t n, uint32_t cmd, uint32_t msk, uint32_t arb, uint32_t mctl, uint32_t a = 0,
                     uint32_t b = 0)
    {
        can.write(IF1MSK, msk);
        can.write(IF1ARB, arb);
        can.write(IF1MCTL, mctl);
        can.write(IF1DATA, a);
        can.write(IF1DATB, b);
        // The command register goes last because writing it starts the transfer of whatever the
        // other IF1 registers hold at that moment.
        can.write(IF1CMD, cmd | n);
        scheduler.advanceTo(scheduler.now() + kInterfaceTransferNs);
    }

    // Must stay declared before the controller and the bus, which are constructed with a reference
    // to it and destroyed before it.
    Scheduler scheduler;
    DCanController can{scheduler};
    CanBus bus{scheduler, 500000};
    std::vector<CanBusEvent> events;
};

TEST_F(DCanTest, WriteConditionsOfTimingAndTestRegisters)
{
    EXPECT_EQ(can.read(CTL), Ctl::Init);
    EXPECT_EQ(can.read(BTR), Btr::Reset);
    can.write(BTR, 0x1C01); // Init without CCE: locked
    EXPECT_EQ(can.read(BTR), Btr::Reset);
    can.write(CTL, Ctl::Init | Ctl::CCE);
    can.write(BTR, 0xFFFFFFFF);
    EXPECT_EQ(can.read(BTR), Btr::Writable);

    can.write(TEST, TestReg::Silent); // without Test in CTL: ignored
    EXPECT_EQ(can.read(TEST), 0u);
    can.write(CTL, Ctl::Init | Ctl::Test);
    can.write(TEST, TestReg::Silent);
    EXPECT_EQ(can.read(TEST), TestReg::Silent);
}

TEST_F(DCanTest, RamInitClearsObjectsAndSelfClearsAfterItsTime)
{
    writeObject(5, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::MsgVal | Arb::Dir, Mctl::TxRqst);
    // Object n owns bit n - 1, so object 5 shows as bit 4. The request stays pending because the
    // controller is still in Init.
    EXPECT_EQ(can.read(TXRQ1), 1u << 4);
    can.write(CFR, Cfr::RamInit);
    // The objects are cleared as soon as the bit is written, while the bit itself stays set until
    // the full initialisation time has passed.
    EXPECT_EQ(can.read(TXRQ1), 0u);
    EXPECT_EQ(can.read(CFR), Cfr::RamInit);
    scheduler.advanceTo(scheduler.now() + DCan::kRamInitNs - 1);
    EXPECT_EQ(can.read(CFR), Cfr::RamInit);
    scheduler.advanceTo(scheduler.now() + 1);
    EXPECT_EQ(can.read(CFR), 0u);

    can.setRamInitStuck(true);
    can.write(CFR, Cfr::RamInit);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(can.read(CFR), Cfr::RamInit);
}

TEST_F(DCanTest, InterfaceReadBackAndFlagRegisters)
{
    // Object 40 lands in the second word of the flag registers, bit 7.
    writeObject(40, Cmd::WrRd | Cmd::Mask | Cmd::Arb | Cmd::Control | Cmd::DataA | Cmd::DataB, 0x1FFC0000,
                Arb::MsgVal | (0x123u << 18), Mctl::NewDat | Mctl::IntPnd | 8, 0x44332211, 0x88776655);
    EXPECT_EQ(can.read(NWDAT1 + 4), 1u << 7);
    EXPECT_EQ(can.read(INTPND1 + 4), 1u << 7);
    EXPECT_EQ(can.read(MSGVAL1 + 4), 1u << 7);

    can.write(IF1CMD, 0x730000 | Cmd::ClrIntPnd | Cmd::TxRqstNewDat | 40); // read everything, clear IntPnd and NewDat
    scheduler.advanceTo(scheduler.now() + kInterfaceTransferNs);
    EXPECT_EQ(can.read(IF1ARB), Arb::MsgVal | (0x123u << 18));
    // The copy in the interface register still shows NewDat as it was before this transfer cleared
    // it, whereas IntPnd is already missing from the copy. Both flags are clear in the object
    // itself, as the flag registers below show.
    EXPECT_EQ(can.read(IF1MCTL), Mctl::NewDat | 8u);
    EXPECT_EQ(can.read(IF1DATA), 0x44332211u);
    EXPECT_EQ(can.read(IF1DATB), 0x88776655u);
    EXPECT_EQ(can.read(NWDAT1 + 4), 0u);
    EXPECT_EQ(can.read(INTPND1 + 4), 0u);

    can.write(IF1CMD, Cmd::WrRd | Cmd::Arb | 0); // number 0 is not an object
    EXPECT_EQ(can.read(MSGVAL1), 0u);
}

TEST_F(DCanTest, TransmitRequestSendsOnTheBusAndClears)
{
    configureAndStart();
    writeObject(1, Cmd::WrRd | Cmd::Arb | Cmd::Control | Cmd::DataA | Cmd::DataB | Cmd::TxRqstNewDat, 0,
                Arb::MsgVal | Arb::Dir | (0x100u << 18), Mctl::NewDat | 2, 0xBEEF, 0);
    // Steps back over the wait in writeObject() to the moment the command was written, which is
    // when the frame's time on the bus starts to count.
    const uint64_t requested = scheduler.now() - kInterfaceTransferNs;
    // The request bit comes from Cmd::TxRqstNewDat, since the control word has no TxRqst. It stays
    // set while the frame is still on its way.
    EXPECT_EQ(can.read(TXRQ1), 1u);
    scheduler.advanceTo(1'000'000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].transmitted);
    EXPECT_EQ(events[0].frame.id, 0x100u);
    EXPECT_EQ(events[0].frame.dlc, 2);
    // The low byte of the data register is sent first, so 0xBEEF goes out as EF, BE.
    EXPECT_EQ(events[0].frame.data[0], 0xEF);
    EXPECT_EQ(events[0].frame.data[1], 0xBE);
    // A standard frame takes 47 bits including the gap after it, plus 8 for each data byte: 47 +
    // 16 = 63 bits of 2000 ns, or 126 us.
    EXPECT_EQ(events[0].endNs - requested, (47u + 16u) * 2000u); // 63 bits at 500 kbit/s
    EXPECT_EQ(can.read(TXRQ1), 0u);
    EXPECT_EQ(can.read(NWDAT1), 0u);
    EXPECT_TRUE(can.read(ES) & Es::TxOk);
}

TEST_F(DCanTest, SilentModeHoldsTransmissions)
{
    configureAndStart();
    // Leaves Init clear, so the controller remains on the bus, and sets Test, without which the
    // write to TEST would be ignored.
    can.write(CTL, Ctl::Test);
    can.write(TEST, TestReg::Silent);
    writeObject(3, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::MsgVal | Arb::Dir | (0x7u << 18), Mctl::TxRqst);
    scheduler.advanceTo(10'000'000);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(can.read(TXRQ1), 1u << 2);
}

TEST_F(DCanTest, ReceptionWithAcceptanceMaskAndMessageLost)
{
    configureAndStart();
    // Object 2 takes standard ids 0x120..0x12F, object 4 exactly 0x200.
    writeObject(2, Cmd::WrRd | Cmd::Mask | Cmd::Arb | Cmd::Control, Msk::MXtd | Msk::MDir | (0x7F0u << 18),
                Arb::MsgVal | (0x120u << 18), Mctl::UMask | Mctl::EoB | Mctl::RxIE);
    // Without UMask every id bit must match, so 0x201 finds no object. For object 2 only the
    // masked bits count: 0x125 & 0x7F0 = 0x120.
    writeObject(4, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::MsgVal | (0x200u << 18), Mctl::EoB);

    CanFrame frame;
    frame.id = 0x125;
    frame.dlc = 3;
    frame.data = {1, 2, 3};
    bus.inject(frame);
    frame.id = 0x200;
    bus.inject(frame);
    frame.id = 0x201; // nobody takes it
    bus.inject(frame);
    scheduler.advanceTo(10'000'000);
    ASSERT_EQ(events.size(), 3u);

    // This read asks for no flag to be cleared, so NewDat of object 2 is still set in NWDAT1
    // below.
    can.write(IF1CMD, 0x730000 | 2);
    EXPECT_EQ(can.read(IF1ARB), Arb::MsgVal | (0x125u << 18)); // masked object takes the received id
    EXPECT_EQ(can.read(IF1MCTL) & (Mctl::NewDat | Mctl::DlcMask | Mctl::IntPnd), Mctl::NewDat | Mctl::IntPnd | 3u);
    EXPECT_EQ(can.read(IF1DATA), 0x030201u);
    EXPECT_EQ(can.read(NWDAT1), (1u << 1) | (1u << 3));

    frame.id = 0x200;
    bus.inject(frame);
    scheduler.advanceTo(20'000'000);
    ASSERT_EQ(events.size(), 4u);
    // Object 4 still had NewDat from the first 0x200 frame, which nobody read, so the second one
    // marks a lost message.
    EXPECT_TRUE(events[3].messageLost);
    EXPECT_TRUE(can.object(4).mctl & Mctl::MsgLst);
}

// Only objects with MsgVal take part, in message number order, in both words of the flag
// registers; a transfer that clears MsgVal takes an object out, and RAMINIT all of them.
TEST_F(DCanTest, OnlyValidObjectsSendAndReceiveLowestNumberFirst)
{
    configureAndStart();
    can.write(CTL, Ctl::Init); // off the bus while both requests are set
    writeObject(100, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::MsgVal | Arb::Dir | (0x10u << 18), Mctl::TxRqst);
    writeObject(70, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::MsgVal | Arb::Dir | (0x20u << 18), Mctl::TxRqst);
    writeObject(9, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::Dir | (0x30u << 18), Mctl::TxRqst); // not valid
    writeObject(66, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::MsgVal | (0x300u << 18), Mctl::EoB);
    writeObject(65, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, (0x300u << 18), Mctl::EoB); // not valid
    can.write(CTL, Ctl::IE | Ctl::SIE);
    scheduler.advanceTo(scheduler.now() + 1'000'000);
    ASSERT_EQ(events.size(), 2u);
    // Object 100 was requested first and has the lower id, which would win arbitration on a real
    // bus, so this order can only come from the object numbers.
    EXPECT_EQ(events[0].frame.id, 0x20u); // object 70 before object 100
    EXPECT_EQ(events[1].frame.id, 0x10u);

    CanFrame frame;
    frame.id = 0x300;
    bus.inject(frame);
    scheduler.advanceTo(scheduler.now() + 1'000'000);
    // Object 66 is bit 65 counted from zero: 65 = 2 * 32 + 1, hence the third word at offset 8,
    // bit 1.
    EXPECT_EQ(can.read(NWDAT1 + 8), 1u << 1); // object 66, not 65

    // Object 66 loses MsgVal: the next such frame finds no object.
    writeObject(66, Cmd::WrRd | Cmd::Arb | Cmd::TxRqstNewDat, 0, (0x300u << 18), 0);
    writeObject(70, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::Dir | (0x20u << 18), Mctl::TxRqst);
    const size_t before = events.size();
    bus.inject(frame);
    scheduler.advanceTo(scheduler.now() + 1'000'000);
    ASSERT_EQ(events.size(), before + 1); // the injected frame only
    EXPECT_FALSE(events.back().transmitted);
    EXPECT_EQ(can.read(MSGVAL1 + 4), 0u);
    // Objects 66 and 70 both belong to this word. Object 100 is still valid but lies in the next
    // one.
    EXPECT_EQ(can.read(MSGVAL1 + 8), 0u);

    writeObject(3, Cmd::WrRd | Cmd::Arb | Cmd::Control, 0, Arb::MsgVal | Arb::Dir | (0x40u << 18), 0);
    can.write(CTL, Ctl::Init | Ctl::CCE);
    can.write(CFR, Cfr::RamInit);
    scheduler.advanceTo(scheduler.now() + kRamInitNs);
    can.write(CTL, Ctl::IE | Ctl::SIE);
    // Without Cmd::Arb the transfer leaves the arbitration part alone, so a MsgVal that had
    // survived would let this request send a frame.
    writeObject(3, Cmd::WrRd | Cmd::Control, 0, 0, Mctl::TxRqst); // its MsgVal went with the RAMINIT
    scheduler.advanceTo(scheduler.now() + 1'000'000);
    EXPECT_EQ(events.size(), before + 1);
    EXPECT_EQ(can.read(MSGVAL1), 0u);
}

TEST_F(DCanTest, RemoteFrameAnsweredByObjectWithRemoteEnable)
{
    configureAndStart();
    // No transmit request is set here, so the object stays quiet until a remote frame with its id
    // arrives.
    writeObject(7, Cmd::WrRd | Cmd::Arb | Cmd::Control | Cmd::DataA, 0, Arb::MsgVal | Arb::Dir | (0x55u << 18),
                Mctl::RmtEn | 1, 0xAA);
    CanFrame request;
    request.id = 0x55;
    request.remote = true;
    request.dlc = 1;
    bus.inject(request);
    scheduler.advanceTo(10'000'000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].frame.remote);
    EXPECT_TRUE(events[1].transmitted);
    EXPECT_FALSE(events[1].frame.remote);
    EXPECT_EQ(events[1].frame.data[0], 0xAA);
}

TEST_F(DCanTest, TransmitFifoSendsOneFramePerInterval)
{
    configureAndStart();
    can.write(FIFO_TIMER, 1000); // 1 ms
    for (uint32_t i = 0; i < 3; ++i) {
        can.write(FIFO_ID, (0x300u + i) << 18);
        can.write(FIFO_CTRL, 1);
        can.write(FIFO_DATA, i);
        // Queue takes the id, control and data registers as one entry, so it has to follow them.
        // With the FIFO not yet enabled, the entries pile up to three.
        can.write(FIFO_COMMAND, FifoCommand::Queue);
    }
    EXPECT_EQ(can.read(FIFO_STATUS), 3u);
    can.write(FIFO_CONFIG, FifoConfig::Enable | FifoConfig::TxAck | 5);
    scheduler.advanceTo(2'500'000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].frame.id, 0x300u);
    EXPECT_EQ(events[1].frame.id, 0x301u);
    EXPECT_TRUE(events[0].acknowledge);
    // Frame 0x302 is still queued at this point; the reset discards it, and the later wait shows
    // that it never goes out.
    can.write(FIFO_COMMAND, FifoCommand::Reset);
    EXPECT_EQ(can.read(FIFO_STATUS), 0u);
    scheduler.advanceTo(10'000'000);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(DCanTest, TransmitFifoReportsFullAtItsDepth)
{
    can.setFifoDepth(2);
    can.write(FIFO_COMMAND, FifoCommand::Queue);
    can.write(FIFO_COMMAND, FifoCommand::Queue);
    can.write(FIFO_COMMAND, FifoCommand::Queue); // dropped
    EXPECT_EQ(can.read(FIFO_STATUS), FifoStatus::Full | 2u);
}

TEST_F(DCanTest, RemoteNodesFollowTheirPeriodAndTheControllerBitrate)
{
    RemoteCanFrame node;
    node.frame.id = 0x10;
    node.frame.dlc = 8;
    node.periodNs = 1'000'000;
    bus.addNode(node);
    configureAndStart();
    const uint64_t start = scheduler.now();
    bus.start();
    // Frames start at 0, 1, ... 9 ms after the start, which makes ten. Stopping one nanosecond
    // short of 10 ms keeps the eleventh out.
    scheduler.advanceTo(start + 10'000'000 - 1);
    EXPECT_EQ(events.size(), 10u);
    EXPECT_EQ(events[1].frame.data[0], 1); // counter pattern
    // Eight data bytes give 47 + 64 = 111 bits, and the first frame starts right at bus.start(),
    // not one period later.
    EXPECT_EQ(events[0].endNs - start, 111u * 2000u);
}

TEST(DCanBitrate, FromTimingRegister)
{
    // Each field holds its value minus one: a bit is 1 + 13 + 2 = 16 quanta of 2 clocks, so 32
    // clocks, which is 500 kbit/s at 16 MHz. With BRP 7 a quantum is 8 clocks and the rate drops
    // to a quarter.
    EXPECT_EQ(dcanBitrate(0x1C01), 500000u); // BRP 1, TSeg1 12, TSeg2 1
    EXPECT_EQ(dcanBitrate(0x1C07), 125000u); // BRP 7
    EXPECT_EQ(dcanBitrate(Btr::Reset), 1000000u);
}

} // namespace
} // namespace sim
