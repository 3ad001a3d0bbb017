/*
 * Drives the driver's CAN requests end to end: each test plugs in a simulated card, sends requests
 * as a caller would, and checks the returned status against the registers and message objects of
 * the simulated controller. The usual order is openCard, then configure, then setObject or
 * setFifo, then start and stop, because the checks build on the controller state the earlier
 * requests left. Helpers build the request records, so a test spells out just the values it is
 * about. Some tests also count register accesses from the card's access log, or set faults and
 * error bits directly in the controller model.
 */
#include "driver/tests/CommandFixture.h"

#include "sim/card/DCanController.h"

namespace tvdtest {
namespace {

using namespace sim::DCan;

// Turns a driver message id into the Status a request returns, so that an expected refusal
// compares directly with the result.
Status msg(tvd::MessageId id)
{
    return tvdStatus(id);
}

// Offset 0x8000 in the controllers' register space. Controller cc starts cc * kBlockSize further
// on.
constexpr uint32_t kCanBlocks = 2 * 0x4000; // behind the two FlexRay controllers of the card
// What the reply's command word holds besides the object number after a read; for object 77 (0x4D)
// the whole word is 0x73004D.
constexpr uint32_t kReadObject = 0x730000;

class CanCommands : public CommandTest {
protected:
    // The ASSERT leaves this helper and not the test that called it, so after a failed
    // initialisation the test still runs on and may report follow-up failures.
    void openCard(sim::pci::PciCardProfile profile = sim::pci::pmcIIProfile(310004, 2, 4), uint32_t version = 2)
    {
        plugAndOpen(std::move(profile));
        ASSERT_EQ(init(version), Status::Success);
    }
    sim::DCanController& can(uint32_t cc) { return model().can(cc); }

    // The configuration bytes hold four 16-bit values in the order brp, sjw, tseg1, tseg2, and
    // byte 8 is the retransmission flag. The values are register values, one less than what they
    // stand for: brp 1 divides 16 MHz by 2, and tseg1 10 with tseg2 3 gives 1 + 11 + 4 = 16 quanta
    // a bit, hence 500 kbit/s.
    Status configure(uint32_t cc, uint16_t brp, uint16_t sjw, uint16_t tseg1, uint16_t tseg2, bool retransmit = false)
    {
        tvd::CanConfigurationRequest r{pid, cc, {}};
        const uint16_t fields[4] = {brp, sjw, tseg1, tseg2};
        std::memcpy(r.configuration, fields, sizeof fields);
        r.configuration[8] = retransmit ? 1 : 0;
        return send(tvd::IOCTL_TVD_CAN_SET_CONFIGURATION, r);
    }
    // 500 kbit/s on the 16 MHz controller clock: BRP 1, 16 time quanta a bit.
    Status configure500k(uint32_t cc, bool retransmit = false) { return configure(cc, 1, 1, 10, 3, retransmit); }
    Status start(uint32_t cc, uint32_t mode, bool resetTime = false)
    {
        return send(tvd::IOCTL_TVD_CAN_MONITORING_START, tvd::CanMonitoringStartRequest{pid, cc, mode, resetTime, {}});
    }
    Status stop(uint32_t cc) { return send(tvd::IOCTL_TVD_CAN_MONITORING_STOP, tvd::CcIndexRequest{pid, cc}); }

    // An object written whole (mask, arbitration, control, both data words) with `control` as its
    // message control word.
    tvd::CanMsgBufRecord object(uint32_t cc, uint32_t number, uint32_t control, bool skipBusyCheck = false)
    {
        tvd::CanMsgBufRecord r{};
        r.ownerId = pid;
        r.ccIndex = cc;
        r.bufferNumber = number;
        // The object number goes into the low bits of the command word as well as into
        // bufferNumber, and the two must agree.
        r.command = number | Cmd::WrRd | Cmd::Mask | Cmd::Arb | Cmd::Control | Cmd::DataA | Cmd::DataB;
        r.mask = 0x1FFFFFFF;
        // A standard identifier takes the top 11 of the 29 identifier bits, hence the shift by 18.
        r.arbitration = Arb::MsgVal | Arb::Dir | (0x123u << 18);
        // The 8 is the data length code. A caller passes flags alone and gets an object with eight
        // data bytes.
        r.messageControl = control | 8;
        r.dataA = 0x11223344;
        r.dataB = 0x55667788;
        r.flag2 = skipBusyCheck;
        return r;
    }
    Status setObject(const tvd::CanMsgBufRecord& r) { return send(tvd::IOCTL_TVD_CAN_SET_MSGBUF, r); }

    // Object, interval and mode are the first three 32-bit words of the configuration; getFifo
    // reads them back from the same places. This mode belongs to the FIFO and is not the
    // monitoring mode that start takes.
    Status setFifo(uint32_t cc, uint32_t object, uint32_t interval, uint32_t mode)
    {
        tvd::CanTxFifoConfigRecord r{pid, cc, {}};
        const uint32_t fields[3] = {object, interval, mode};
        std::memcpy(r.configuration, fields, sizeof fields);
        return send(tvd::IOCTL_TVD_CAN_SET_TXFIFO_CONFIG, r);
    }
    struct Fifo {
        uint32_t object, interval, mode;
    };
    // The result is copied from the reply whatever the status was, so a test that may be refused
    // must pass `status` and look at it first.
    Fifo getFifo(uint32_t cc, Status* status = nullptr, uint32_t* bytes = nullptr)
    {
        tvd::CanTxFifoConfigRecord reply{};
        const tvk::IoResult r = ask(tvd::IOCTL_TVD_CAN_GET_TXFIFO_CONFIG, tvd::CanTxFifoConfigRecord{pid, cc, {}}, reply);
        if (status)
            *status = r.status;
        if (bytes)
            *bytes = uint32_t(r.bytesReturned);
        Fifo f{};
        std::memcpy(&f, reply.configuration, sizeof f);
        return f;
    }
    bool fifoEnabled(uint32_t cc) { return can(cc).read(FIFO_CONFIG) & FifoConfig::Enable; }

    // Counts logged writes to one register of one controller. The access log has to be enabled
    // before the requests that are to be counted.
    size_t writesTo(uint32_t cc, uint32_t offset)
    {
        size_t n = 0;
        for (const sim::RegisterAccess& a : writes(sim::Space::Controllers))
            n += a.offset == kCanBlocks + cc * kBlockSize + offset;
        return n;
    }
};

// ---- configuration ------------------------------------------------------------------------

struct BtrCase {
    uint16_t brp, sjw, tseg1, tseg2;
    uint32_t btr;
};

class BitTiming : public CanCommands, public ::testing::WithParamInterface<BtrCase> {};

TEST_P(BitTiming, PackedIntoBtrWithTheExtendedPrescaler)
{
    // Controller 1 rather than 0 is configured, so a write that ignored the controller index would
    // show.
    const BtrCase c = GetParam();
    openCard();
    ASSERT_EQ(configure(1, c.brp, c.sjw, c.tseg1, c.tseg2), Status::Success);
    EXPECT_EQ(can(1).read(BTR), c.btr);
    // Configuring leaves the controller in initialisation, off the bus; start takes it out. DAR is
    // set because retransmission was not asked for.
    EXPECT_EQ(can(1).read(CTL), Ctl::Init | Ctl::CCE | Ctl::DAR);
}

// BTR holds the low six bits of brp at bit 0, sjw at 6, tseg1 at 8, tseg2 at 12 and the next four
// bits of brp at 16. So 1, 1, 10, 3 gives 0x1 + 0x40 + 0xA00 + 0x3000 = 0x3A41, and brp 64 sets
// nothing but bit 16. In the last row brp 0x7FF has eleven bits; the top one is dropped and must
// not spill into other fields.
INSTANTIATE_TEST_SUITE_P(Table, BitTiming,
                         ::testing::Values(BtrCase{0, 0, 0, 0, 0x00000000}, BtrCase{1, 1, 10, 3, 0x00003A41},
                                           BtrCase{63, 3, 15, 7, 0x00007FFF}, BtrCase{64, 0, 2, 1, 0x00011200},
                                           BtrCase{1023, 3, 15, 7, 0x000F7FFF}, BtrCase{0x7FF, 0, 0, 0, 0x000F003F}));

TEST_F(CanCommands, ConfigurationResetsTheControllerAndKeepsRetransmissionAsAsked)
{
    openCard();
    model().enableAccessLog(true);
    ASSERT_EQ(configure500k(2, true), Status::Success);
    EXPECT_EQ(can(2).read(CTL), Ctl::Init | Ctl::CCE) << "automatic retransmission: DAR clear";
    std::vector<uint32_t> strobes;
    for (const sim::RegisterAccess& a : writes(sim::Space::Card))
        if (a.offset == REG_CC_CONTROL)
            strobes.push_back(a.value);
    // The whole list is compared: exactly one strobe, with the bit of controller 2 alone, so the
    // other controllers are not reset along with it.
    EXPECT_EQ(strobes, std::vector<uint32_t>{CC_CONTROL_CAN_STROBE << 2});
    EXPECT_EQ(configure500k(4), msg(tvd::TVD_MSG_INVALID_CC_INDEX));

    // With the RAM initialisation never finishing, the request must give up after a bounded number
    // of polls and report the failure. The log is cleared first so that only this attempt's reads
    // are counted.
    can(0).setRamInitStuck(true);
    model().clearAccessLog();
    EXPECT_EQ(configure500k(0), msg(tvd::TVD_MSG_CC_STATE_CHANGE_FAILED));
    size_t reads = 0;
    // The full log is walked here because writes() leaves out the reads, which are what this
    // counts.
    for (const sim::RegisterAccess& a : model().accessLog())
        reads += !a.write && a.offset == kCanBlocks + CFR;
    EXPECT_EQ(reads, 12u) << "the bit set by read-modify-write, then 11 polls";
    can(0).setRamInitStuck(false);
}

// Configuration is accepted while the controller is monitoring. It also drops the FIFO setup, both
// in the driver's ulTxFifoObject and in the card's register, so a caller has to configure the FIFO
// again afterwards. A plain stop, by contrast, keeps the setup.
TEST_F(CanCommands, ConfiguringAMonitoringControllerTakesItOffTheBusAndStopsItsFifo)
{
    openCard();
    ASSERT_EQ(configure500k(0), Status::Success);
    ASSERT_EQ(setFifo(0, 5, 1000, 0), Status::Success);
    ASSERT_EQ(start(0, 0), Status::Success);
    ASSERT_TRUE(can(0).running());
    ASSERT_TRUE(fifoEnabled(0));
    ASSERT_EQ(configure500k(0), Status::Success);
    EXPECT_FALSE(can(0).running());
    EXPECT_TRUE(can(0).read(CTL) & Ctl::Init);
    EXPECT_FALSE(fifoEnabled(0));
    EXPECT_EQ(e->CanCc[0].ulTxFifoObject, 0u);
    EXPECT_EQ(can(0).read(FIFO_CONFIG) & FifoConfig::BufferMask, 0u);
}

// ---- monitoring ---------------------------------------------------------------------------

TEST_F(CanCommands, StartModesAndStop)
{
    struct Case {
        uint32_t mode;
        uint32_t ctl;
        bool silent;
    };
    openCard();
    // Mode 0 takes part in bus traffic, mode 1 only listens, and mode 2 sets the Test bit as well
    // but is not silent. DAR shows in each expected value because configure500k leaves
    // retransmission off by default.
    for (const Case c : {Case{0, Ctl::IE | Ctl::SIE | Ctl::DAR, false},
                         Case{1, Ctl::IE | Ctl::SIE | Ctl::DAR | Ctl::Test, true},
                         Case{2, Ctl::IE | Ctl::SIE | Ctl::DAR | Ctl::Test, false}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(configure500k(0), Status::Success);
        ASSERT_EQ(start(0, c.mode), Status::Success);
        EXPECT_EQ(can(0).read(CTL), c.ctl);
        EXPECT_EQ(can(0).silent(), c.silent);
        EXPECT_EQ(e->CanCc[0].bMonitoringStarted, 1);
        ASSERT_EQ(stop(0), Status::Success);
        // Stop brings back Init and clears the interrupt enables, but DAR survives because it
        // belongs to the configuration. TEST must be cleared too, or a test mode would outlast the
        // monitoring that asked for it.
        EXPECT_EQ(can(0).read(CTL), Ctl::Init | Ctl::DAR);
        EXPECT_EQ(can(0).read(TEST), 0u);
        EXPECT_EQ(e->CanCc[0].bMonitoringStarted, 0);
    }
    EXPECT_EQ(start(4, 0), msg(tvd::TVD_MSG_INVALID_CC_INDEX));
    EXPECT_EQ(stop(4), msg(tvd::TVD_MSG_INVALID_CC_INDEX));
}

// The first controller started restarts reception, shared with the FlexRay controllers.
TEST_F(CanCommands, OnlyTheFirstStartOfAnyControllerResetsTheRing)
{
    openCard();
    ASSERT_EQ(configure500k(0), Status::Success);
    ASSERT_EQ(configure500k(1), Status::Success);
    model().enableAccessLog(true);
    // Counts the receive control writes since the log was last cleared.
    auto rxControlWrites = [&] {
        size_t n = 0;
        for (const sim::RegisterAccess& a : writes(sim::Space::Card))
            n += a.offset == REG_RX_CONTROL;
        return n;
    };
    ASSERT_EQ(start(0, 0), Status::Success);
    EXPECT_EQ(rxControlWrites(), 2u);
    model().clearAccessLog();
    ASSERT_EQ(start(1, 0), Status::Success);
    EXPECT_EQ(rxControlWrites(), 0u);
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_MONITORING_START, tvd::FrMonitoringStartRequest{pid, 0, 3, 0, 1, 0, 0, 1}),
              Status::Success);
    // The log was not cleared after the second CAN start, so this zero covers both that start and
    // the FlexRay one. A reset here would disturb reception for the controller already running.
    EXPECT_EQ(rxControlWrites(), 0u) << "a FlexRay start after a CAN start";
}

TEST_F(CanCommands, TheFifoRunsOnlyWithAStartInNormalMode)
{
    openCard();
    ASSERT_EQ(configure500k(0), Status::Success);
    ASSERT_EQ(setFifo(0, 7, 1000, 3), Status::Success);
    EXPECT_FALSE(fifoEnabled(0)) << "configured on a stopped controller";
    ASSERT_EQ(start(0, 1), Status::Success);
    EXPECT_FALSE(fifoEnabled(0)) << "silent";
    ASSERT_EQ(stop(0), Status::Success);
    // No second setFifo is sent: the setup made before the first start has to survive a silent run
    // and a stop, and then take effect with this normal start.
    ASSERT_EQ(start(0, 0), Status::Success);
    EXPECT_TRUE(fifoEnabled(0));
    ASSERT_EQ(stop(0), Status::Success);
    EXPECT_FALSE(fifoEnabled(0));
}

// ---- message objects ----------------------------------------------------------------------

TEST_F(CanCommands, ObjectsOutsideOneTo128AreRefusedByEveryObjectCommand)
{
    openCard();
    ASSERT_EQ(configure500k(0), Status::Success);
    model().enableAccessLog(true);
    // 0 and 129 lie just outside the range. 0x101 has the low byte of object 1, so a check of that
    // byte alone would let it through.
    for (uint32_t number : {0u, 129u, 0x101u}) {
        SCOPED_TRACE(number);
        tvd::CanMsgBufRecord reply{};
        EXPECT_EQ(setObject(object(0, number, 0)), msg(tvd::TVD_MSG_INVALID_BUFFER_NUMBER));
        EXPECT_EQ(ask(tvd::IOCTL_TVD_CAN_GET_MSGBUF, object(0, number, 0), reply).status,
                  msg(tvd::TVD_MSG_INVALID_BUFFER_NUMBER));
        EXPECT_EQ(send(tvd::IOCTL_TVD_CAN_TRANSMIT, object(0, number, 0)), msg(tvd::TVD_MSG_INVALID_BUFFER_NUMBER));
    }
    EXPECT_EQ(writesTo(0, IF1CMD), 0u) << "no transfer reached the controller";
}

TEST_F(CanCommands, AnObjectWrittenReadsBack)
{
    openCard();
    ASSERT_EQ(configure500k(3), Status::Success);
    const tvd::CanMsgBufRecord written = object(3, 77, Mctl::RxIE);
    ASSERT_EQ(setObject(written), Status::Success);
    // The command is left zero, so the one in the reply must have been put together by the driver.
    tvd::CanMsgBufRecord request{};
    request.ownerId = pid;
    request.ccIndex = 3;
    request.bufferNumber = 77;
    tvd::CanMsgBufRecord reply{};
    const tvk::IoResult r = ask(tvd::IOCTL_TVD_CAN_GET_MSGBUF, request, reply);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytesReturned, 44u);
    EXPECT_EQ(reply.command, 77 | kReadObject);
    EXPECT_EQ(reply.mask, written.mask);
    EXPECT_EQ(reply.arbitration, written.arbitration);
    // Only the bits within Mctl::Word are compared; the rest of the control word is left open.
    EXPECT_EQ(reply.messageControl & Mctl::Word, written.messageControl);
    EXPECT_EQ(reply.dataA, written.dataA);
    EXPECT_EQ(reply.dataB, written.dataB);
}

// `dar` chooses which flag marks the object busy; `object` chooses which status bit has to be
// looked at.
struct BusyCase {
    bool dar;
    uint32_t object;
};

class BusyObject : public CanCommands, public ::testing::WithParamInterface<BusyCase> {};

// With DAR the object's new-data bit tells it is busy, without DAR its transmission request; the
// bit of each object sits in the word and place of its number.
TEST_P(BusyObject, LockedWhileItsFlagIsSet)
{
    const BusyCase c = GetParam();
    openCard();
    ASSERT_EQ(configure500k(0, !c.dar), Status::Success);
    const uint32_t flag = c.dar ? Mctl::NewDat : Mctl::TxRqst;
    const uint32_t other = c.dar ? Mctl::TxRqst : Mctl::NewDat;
    // There is no object 129, so the last object takes the one below it as its neighbour. For
    // object 32 the neighbour is 33, whose flag is in the next word.
    const uint32_t neighbour = c.object == 128 ? 127 : c.object + 1;
    // The controller is never started in this test, so a requested transmission stays pending and
    // the flags change only through the writes made here.
    ASSERT_EQ(setObject(object(0, c.object, other)), Status::Success);
    EXPECT_EQ(setObject(object(0, c.object, 0)), Status::Success) << "the other flag does not lock";
    // The write just before replaced the control word and so cleared the other flag. From here on
    // only the locking flag is set.
    ASSERT_EQ(setObject(object(0, c.object, flag)), Status::Success);
    EXPECT_EQ(setObject(object(0, c.object, 0)), msg(tvd::TVD_MSG_BUFFER_LOCKED));
    EXPECT_EQ(setObject(object(0, neighbour, 0)), Status::Success);
    tvd::CanMsgBufRecord tx = object(0, c.object, 0);
    tx.flag1 = 1; // with data
    EXPECT_EQ(send(tvd::IOCTL_TVD_CAN_TRANSMIT, tx), msg(tvd::TVD_MSG_BUFFER_LOCKED));
    // The flag is still set, since the refused requests changed nothing. Success therefore comes
    // from skipping the check and not from the object having become free.
    EXPECT_EQ(setObject(object(0, c.object, 0, true)), Status::Success) << "the caller skips the check";
}

// With 32 flags to a word, objects 1 and 32 are the first and last bit of the first word, 33 is
// the first bit of the second, and 128 the last bit of the fourth. A slip by one in word or bit
// fails on one of these.
INSTANTIATE_TEST_SUITE_P(Table, BusyObject,
                         ::testing::Values(BusyCase{true, 1}, BusyCase{true, 32}, BusyCase{true, 33},
                                           BusyCase{true, 128}, BusyCase{false, 1}, BusyCase{false, 32},
                                           BusyCase{false, 33}, BusyCase{false, 128}));

TEST_F(CanCommands, TransmitAddsControlBitsAndStartsTheCallersTransfer)
{
    openCard();
    ASSERT_EQ(configure500k(0), Status::Success);
    ASSERT_EQ(setObject(object(0, 9, 0)), Status::Success);
    tvd::CanMsgBufRecord tx{};
    tx.ownerId = pid;
    tx.bufferNumber = 9;
    // Neither Cmd::Mask nor Cmd::Arb is given, so the object keeps the identifier it was set up
    // with. Cmd::TxRqstNewDat is what raises the transmission request.
    tx.command = 9 | Cmd::WrRd | Cmd::Control | Cmd::DataA | Cmd::DataB | Cmd::TxRqstNewDat;
    tx.messageControl = Mctl::TxIE;
    tx.dataA = 0xCAFEF00D;
    tx.dataB = 0x0BADBEEF;
    tx.flag1 = 1;
    ASSERT_EQ(send(tvd::IOCTL_TVD_CAN_TRANSMIT, tx), Status::Success);
    const sim::DCanController::MessageObject& o = can(0).object(9);
    EXPECT_EQ(o.dataA, 0xCAFEF00Du);
    EXPECT_EQ(o.dataB, 0x0BADBEEFu);
    // The caller sent TxIE without a length. The 8 is left from setObject, which shows that the
    // control bits are added to the object's own and do not replace them.
    EXPECT_EQ(o.mctl & (Mctl::TxIE | Mctl::TxRqst | Mctl::DlcMask), Mctl::TxIE | Mctl::TxRqst | 8u);
}

// The object is refused as soon as the FIFO is configured, even on a stopped controller and with
// no busy flag set. The status differs from that of a busy object, so a caller can tell that
// waiting will not help.
TEST_F(CanCommands, TheFifoObjectIsTheFifosAlone)
{
    openCard();
    ASSERT_EQ(configure500k(0), Status::Success);
    ASSERT_EQ(setFifo(0, 12, 1000, 0), Status::Success);
    EXPECT_EQ(setObject(object(0, 12, 0)), msg(tvd::TVD_MSG_TX_FIFO_BUFFER_LOCKED));
    EXPECT_EQ(setObject(object(0, 13, 0)), Status::Success);
}

// ---- state --------------------------------------------------------------------------------

TEST_F(CanCommands, StateFromInitAndTheErrorBits)
{
    struct Case {
        const char* what;
        bool running;
        uint32_t bits;
        uint32_t state;
    };
    // The order of the tests matters in two rows: bus off is reported as 5 although the controller
    // is also in initialisation, which alone would give 1, and passive is reported as 4 although
    // the warning bit is set with it.
    const Case cases[] = {
        {"configuration", false, 0, 1},          {"bus off", false, Errc::BOff, 5},
        {"active", true, 0, 2},                  {"warning", true, Errc::EWarn, 3},
        {"passive", true, Errc::EPass | Errc::EWarn, 4},
    };
    openCard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(configure500k(0), Status::Success);
        if (c.running) {
            ASSERT_EQ(start(0, 0), Status::Success);
        }
        can(0).setErrorState(0, 0, c.bits);
        tvd::CanStateRecord reply{};
        const tvk::IoResult r = ask(tvd::IOCTL_TVD_CAN_GET_STATE, tvd::CanStateRecord{pid, 0, 0}, reply);
        ASSERT_EQ(r.status, Status::Success);
        EXPECT_EQ(r.bytesReturned, 12u);
        EXPECT_EQ(reply.state, c.state);
        // The bits are cleared so that they do not carry over into the next case.
        can(0).setErrorState(0, 0, 0);
        ASSERT_EQ(stop(0), Status::Success);
    }
}

// ---- transmit FIFO ------------------------------------------------------------------------

TEST_F(CanCommands, FifoConfigurationAndItsMinimumInterval)
{
    struct Case {
        uint32_t object, interval, mode;
        Status status;
        uint32_t storedInterval;
    };
    // At this bit rate an interval from 200 to 399 is accepted but stored as 400, while 199 is
    // refused outright. The upper limit is 0xFFFFF, the largest 20-bit value. Object 0 is accepted
    // here, unlike in the message object commands.
    const Case cases[] = {
        {5, 200, 0, Status::Success, 400}, // 500 kbit/s: 400 at the least
        {5, 399, 1, Status::Success, 400},   {5, 401, 2, Status::Success, 401},
        {0, 0xFFFFF, 3, Status::Success, 0xFFFFF}, {128, 1000, 0, Status::Success, 1000},
        {129, 1000, 0, msg(tvd::TVD_MSG_INVALID_BUFFER_NUMBER), 0},
        {5, 199, 0, msg(tvd::TVD_MSG_INVALID_PARAMETER), 0},
        {5, 0x100000, 0, msg(tvd::TVD_MSG_INVALID_PARAMETER), 0},
    };
    openCard();
    ASSERT_EQ(configure500k(0), Status::Success);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.object << " " << c.interval);
        EXPECT_EQ(setFifo(0, c.object, c.interval, c.mode), c.status);
        if (c.status != Status::Success)
            continue;
        uint32_t bytes = 0;
        const Fifo f = getFifo(0, nullptr, &bytes);
        EXPECT_EQ(bytes, 32u);
        EXPECT_EQ(f.object, c.object);
        EXPECT_EQ(f.interval, c.storedInterval);
        EXPECT_EQ(f.mode, c.mode);
    }
}

TEST_F(CanCommands, FifoNeedsFirmwareS6V3)
{
    // Neither a bit timing nor a FIFO has been configured, yet each request is refused for the
    // firmware: that check comes before the one for a FIFO not configured.
    openCard(cardProfile(tv::card::kPmcII, 0x60200), 1);
    EXPECT_EQ(setFifo(0, 5, 1000, 0), msg(tvd::TVD_MSG_FIRMWARE_LT_S6V3));
    Status status = Status::Success;
    getFifo(0, &status);
    EXPECT_EQ(status, msg(tvd::TVD_MSG_FIRMWARE_LT_S6V3));
    EXPECT_EQ(send(tvd::IOCTL_TVD_CAN_TXFIFO_TRANSMIT, tvd::CanTxFifoTransmitRequest{pid, 0, 0, 0, 0, 0}),
              msg(tvd::TVD_MSG_FIRMWARE_LT_S6V3));
}

TEST_F(CanCommands, FifoFramesQueueAndResetClearsItsObject)
{
    openCard();
    ASSERT_EQ(configure500k(0), Status::Success);
    const tvd::CanTxFifoTransmitRequest frame{pid, 0, 0x123u << 18, 2, 0xBEEF, 0};
    EXPECT_EQ(send(tvd::IOCTL_TVD_CAN_TXFIFO_TRANSMIT, frame), msg(tvd::TVD_MSG_TX_FIFO_NOT_CONFIGURED));
    ASSERT_EQ(setFifo(0, 20, 1000, 0), Status::Success);
    // The controller is not started, so the FIFO does not drain, and a depth of two makes the
    // third frame the first one refused.
    can(0).setFifoDepth(2);
    EXPECT_EQ(send(tvd::IOCTL_TVD_CAN_TXFIFO_TRANSMIT, frame), Status::Success);
    EXPECT_EQ(send(tvd::IOCTL_TVD_CAN_TXFIFO_TRANSMIT, frame), Status::Success);
    EXPECT_EQ(can(0).fifoLevel(), 2u);
    EXPECT_EQ(send(tvd::IOCTL_TVD_CAN_TXFIFO_TRANSMIT, frame), msg(tvd::TVD_MSG_TX_FIFO_FULL));

    // Reset has to do two things: drop the queued frames and clear the message object, so that no
    // frame of the FIFO is left behind in it.
    ASSERT_EQ(send(tvd::IOCTL_TVD_CAN_TXFIFO_RESET, tvd::CanTxFifoResetRequest{pid, 0, 0, {}}), Status::Success);
    EXPECT_EQ(can(0).fifoLevel(), 0u);
    EXPECT_EQ(can(0).object(20).arb, 0u) << "the FIFO's object cleared";
}

} // namespace
} // namespace tvdtest
