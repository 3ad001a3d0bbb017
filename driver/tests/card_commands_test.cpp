/*
 * Sends control requests to a simulated card through the driver and checks four things: the
 * returned status, the reply record, the driver's own state for the card, and the registers the
 * request left behind. Each test first calls plugAndOpen with a card profile, because the slot,
 * the holder's handle and the extension pointer e that the later steps use belong to that card.
 * Requests then go out through ask, read, send or init, and results are read back from the reply,
 * from e, through reg or from the model's access log. The log has to be enabled before the request
 * whose writes are examined. Parameterised suites cover the rules that depend on firmware, card
 * type or controller counts.
 */
#include "driver/tests/CommandFixture.h"

#include "sim/card/ERay.h"

#include <algorithm>

namespace tvdtest {
namespace {

using tvd::MessageId;

// Turns a driver message id into the Status a request returns, so that driver messages and plain
// system statuses fit in the same expected column of a table.
Status msg(MessageId id)
{
    return tvdStatus(id);
}

// Adds nothing to the shared fixture; it gives the tests without parameters a suite name of their
// own.
class CardCommands : public CommandTest {};

// ---- initialisation ------------------------------------------------------------------------

struct InitCase {
    uint32_t firmware;
    uint32_t version;
    Status expected;
};

// Takes WithParamInterface rather than TestWithParam because CommandTest already brings in the
// gtest base class, which must not be inherited twice.
class InitVersions : public CommandTest, public ::testing::WithParamInterface<InitCase> {};

// The version is kept whatever the answer, so a later receive request is judged by it.
TEST_P(InitVersions, AcceptsOneAndTwoByFirmwareAndKeepsTheVersionAnyway)
{
    const InitCase c = GetParam();
    plugAndOpen(cardProfile(tv::card::kPmcII, c.firmware, 2, 4));
    tvd::InitReply reply{};
    const tvk::IoResult r = ask(tvd::IOCTL_TVD_INIT, tvd::InitRequest{pid, c.version}, reply);
    EXPECT_EQ(r.status, c.expected);
    EXPECT_EQ(e->ulInterfaceVersion, c.version);
    if (c.expected == Status::Success) {
        EXPECT_EQ(r.bytesReturned, 16u);
        EXPECT_EQ(reply.initialised, 1u);
        EXPECT_EQ(reply.slot, e->ulSlot);
        EXPECT_EQ(reply.ownerId, pid);
        EXPECT_EQ(reply.firmwareVersion, c.firmware);
    } else {
        EXPECT_EQ(r.bytesReturned, 0u) << "an error returns no reply bytes";
    }
    // The receive request's length follows the version just stored.
    std::vector<uint8_t> out(64);
    // Deliberately the length that belongs to the other version: after version 2 the request has
    // version 1's length, and after any other value it has version 2's. The refusal expected below
    // therefore depends on the version stored by the initialisation, including one that was itself
    // refused.
    std::vector<uint8_t> in(tvd::receiveRequestLength(c.version == 2 ? 1 : 2));
    EXPECT_EQ(io.deviceControl(holder, tvd::IOCTL_TVD_RECEIVE, in.data(), in.size(), out.data(), out.size()).status,
              Status::InvalidParameter);
}

// The rows sit on both sides of each limit. Version 1 is refused at 0x5FFFF and accepted from
// 0x60000; version 2 is refused at 0x60300 and accepted at 0x60301. Versions 0 and 3 are invalid
// parameters even on firmware too old for either valid version, so the version's range decides
// before the firmware does.
INSTANTIATE_TEST_SUITE_P(VersionsByFirmware, InitVersions,
                         ::testing::Values(InitCase{0x5FFFF, 0, msg(tvd::TVD_MSG_INVALID_PARAMETER)},
                                           InitCase{0x5FFFF, 1, msg(tvd::TVD_MSG_FIRMWARE_LT_S6V1)},
                                           InitCase{0x5FFFF, 2, msg(tvd::TVD_MSG_FIRMWARE_LT_S6V4)},
                                           InitCase{0x5FFFF, 3, msg(tvd::TVD_MSG_INVALID_PARAMETER)},
                                           InitCase{0x60000, 0, msg(tvd::TVD_MSG_INVALID_PARAMETER)},
                                           InitCase{0x60000, 1, Status::Success},
                                           InitCase{0x60000, 2, msg(tvd::TVD_MSG_FIRMWARE_LT_S6V4)},
                                           InitCase{0x60300, 1, Status::Success},
                                           InitCase{0x60300, 2, msg(tvd::TVD_MSG_FIRMWARE_LT_S6V4)},
                                           InitCase{0x60300, 3, msg(tvd::TVD_MSG_INVALID_PARAMETER)},
                                           InitCase{0x60301, 0, msg(tvd::TVD_MSG_INVALID_PARAMETER)},
                                           InitCase{0x60301, 1, Status::Success}, InitCase{0x60301, 2, Status::Success},
                                           InitCase{0x60301, 3, msg(tvd::TVD_MSG_INVALID_PARAMETER)}));

// A card type with the numbers of FlexRay and CAN controllers its profile reports, and whether
// initialisation accepts that combination.
struct CountsCase {
    uint32_t type;
    uint32_t fr;
    uint32_t can;
    bool allowed;
};

class InitCounts : public CommandTest, public ::testing::WithParamInterface<CountsCase> {};

TEST_P(InitCounts, ControllerCountsMustFitTheCardType)
{
    const CountsCase c = GetParam();
    plugAndOpen(cardProfile(c.type, sim::pci::kCurrentFirmware, c.fr, c.can));
    // Firmware and interface version are the same in all rows, so only the card type and its
    // counts can change the outcome.
    EXPECT_EQ(init(2), c.allowed ? Status::Success : msg(tvd::TVD_MSG_INVALID_PARAMETER));
}

// The limits apply to the pair of counts, not to each count alone. Type 7 accepts 2 FlexRay
// controllers with 0 CAN and 1 with 2 CAN, yet refuses 2 with 2. Type 5 accepts 0 or 2 CAN
// controllers but refuses 1. Type 9 may even report no controllers at all.
INSTANTIATE_TEST_SUITE_P(CountsByType, InitCounts,
                         ::testing::Values(CountsCase{5, 1, 0, true}, CountsCase{5, 1, 2, true},
                                           CountsCase{5, 2, 0, false}, CountsCase{5, 1, 1, false},
                                           CountsCase{8, 1, 2, true}, CountsCase{8, 1, 4, false},
                                           CountsCase{7, 1, 0, true}, CountsCase{7, 1, 2, true},
                                           CountsCase{7, 2, 0, true}, CountsCase{7, 2, 2, false},
                                           CountsCase{9, 0, 0, true}, CountsCase{9, 4, 0, true},
                                           CountsCase{9, 2, 4, true}));

// Each of the three POC loops gives up after its budget and names the failed state change.
TEST_F(CardCommands, InitFailsWhenAPocStepNeverCompletes)
{
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture; they get the
        // controller as their argument.
        void (*inject)(sim::ERay&);
        uint32_t command;
        // How many times the command must have been written to SUCC1 by the time initialisation
        // gives up.
        size_t commandWrites;
    };
    // FREEZE and CONFIG are written again while they have no effect, 5 and 10 times, whereas
    // CLEAR_RAMS is written once however long it stays busy. Its duration of 3600 x 10^9 ns is one
    // hour of card time, meant to outlast the driver's budget.
    const Case cases[] = {
        {"FREEZE never halts", [](sim::ERay& r) { r.setCommandStuck(sim::ChiCommand::Freeze, true); }, POC_CMD_FREEZE,
         5},
        {"CONFIG never reaches DEFAULT_CONFIG", [](sim::ERay& r) { r.setCommandStuck(sim::ChiCommand::Config, true); },
         POC_CMD_CONFIG, 10},
        {"CLEAR_RAMS stays busy", [](sim::ERay& r) { r.durations().clearRamsNs = 3600ull * 1000 * 1000 * 1000; }, POC_CMD_CLEAR_RAMS, 1},
    };
    plugAndOpen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One card serves all three cases, so the faults of the case before are undone first:
        // default durations again and both commands released. Each case then fails through its own
        // fault alone.
        model().flexray(1).eray().reset();
        model().flexray(1).eray().durations() = sim::ERay::Durations{};
        for (auto cmd : {sim::ChiCommand::Freeze, sim::ChiCommand::Config})
            model().flexray(1).eray().setCommandStuck(cmd, false);
        c.inject(model().flexray(1).eray());
        model().enableAccessLog(true);
        // The log stays enabled from one case to the next; clearing it here keeps the writes of
        // earlier cases out of the count.
        model().clearAccessLog();
        // The status is the same for all three faults, so the count of command writes below is
        // what tells which step gave up.
        EXPECT_EQ(init(2), msg(tvd::TVD_MSG_CC_STATE_CHANGE_FAILED));
        size_t commands = 0;
        for (const sim::RegisterAccess& a : writes(sim::Space::Controllers))
            if (a.offset == 0x4000 + FR_SUCC1 && (a.value & FR_SUCC1_CMD) == c.command)
                ++commands;
        EXPECT_EQ(commands, c.commandWrites);
    }
}

// The order in which initialisation writes the card registers: receive side first, then the
// controllers, then the CAN strobes.
TEST_F(CardCommands, InitWritesTheCardInOrder)
{
    plugAndOpen(cardProfile(tv::card::kPmcII, sim::pci::kCurrentFirmware, 1, 2));
    // Enabled only after the card was plugged and opened, so the list holds the writes of the
    // initialisation and none from the start of the device.
    model().enableAccessLog(true);
    ASSERT_EQ(init(2), Status::Success);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const sim::RegisterAccess& a : writes(sim::Space::Card))
        seen.emplace_back(a.offset, a.value);
    // TIMER_PERIOD_FIELD written whole sets all bits of the period, the value the register also
    // has when timer packets are switched off. The CAN strobes are eight writes of one bit each,
    // 0x10 to 0x800, although this card has only two CAN controllers.
    const std::vector<std::pair<uint32_t, uint32_t>> expected{
        {REG_RX_CONTROL_2, 0},
        {REG_RX_CONTROL, RX_CONTROL_RESET},
        {REG_RX_CONTROL, RX_CONTROL_IFV2},
        {REG_TIMESTAMP_SOURCE, 0},
        {REG_TIMER_PERIOD, TIMER_PERIOD_FIELD},
        {REG_TRIGGER_CONFIG, 0},
        {REG_TRIGGER_CONTROL, 0},
        {REG_TRIGGER_LINE_1, 0},
        {REG_TRIGGER_LINE_2, 0},
        {REG_CC_CONTROL, CC_CONTROL_FR_STROBE},
        {REG_CC_CONTROL, 0x10},
        {REG_CC_CONTROL, 0x20},
        {REG_CC_CONTROL, 0x40},
        {REG_CC_CONTROL, 0x80},
        {REG_CC_CONTROL, 0x100},
        {REG_CC_CONTROL, 0x200},
        {REG_CC_CONTROL, 0x400},
        {REG_CC_CONTROL, 0x800},
    };
    // The expected writes appear in this order (others, read-modify-writes of fields, between them).
    auto it = seen.begin();
    for (const auto& want : expected) {
        // The search goes on from the write after the last match, so a write that came too early
        // is not found and counts as missing. The assertion also has to stop the test here, since
        // the iterator must not be advanced past the end.
        it = std::find(it, seen.end(), want);
        ASSERT_NE(it, seen.end()) << "write of " << std::hex << want.second << " to " << want.first
                                  << " missing or late";
        ++it;
    }
    // The controller leaves in CONFIG, its lists open, its reception and timer off.
    EXPECT_EQ(model().flexray(0).eray().poc(), sim::Poc::Config);
    const uint32_t enable = reg(slot, REG_ENABLE);
    // Compared with the whole mask, because a test for non-zero would pass with only part of the
    // pair enabled.
    EXPECT_EQ(enable & ENABLE_FR_PAIR[0], ENABLE_FR_PAIR[0]);
    EXPECT_EQ(enable & (ENABLE_FR_MONITORING[0] | ENABLE_FR_TIMER[0]), 0u);
    EXPECT_TRUE(model().flexray(0).accepts(17, 1) && model().flexray(0).accepts(17, 2));
}

TEST_F(CardCommands, InitClearsTheShadowsAndTheDmaRequestCount)
{
    plugAndOpen();
    // Non-zero marks are planted in the driver's state first, so the zeros checked afterwards can
    // only come from the initialisation.
    e->FrMsgBufShadow[1][5].ulUserBufferId = 77;
    e->SelfSyncShadow[1].ulUserBufferId = 78;
    e->ulDmaRequested = 1234;
    e->bContinueOnOverflow = 1;
    ASSERT_EQ(init(2), Status::Success);
    EXPECT_EQ(e->FrMsgBufShadow[1][5].ulUserBufferId, 0u);
    EXPECT_EQ(e->SelfSyncShadow[1].ulUserBufferId, 0u);
    EXPECT_EQ(e->ulDmaRequested, 0u);
    // The overflow setting does not survive an initialisation, so a caller that wants it must send
    // it again afterwards.
    EXPECT_EQ(e->bContinueOnOverflow, 0);
}

// ---- information --------------------------------------------------------------------------

TEST_F(CardCommands, GetInfoFromTheCountAndFeatureRegisters)
{
    // The serial number fits in 32 bits but lies above 2,147,483,647, so a signed conversion on
    // its way to the reply would show.
    sim::pci::PciCardProfile p = sim::pci::pmcIIProfile(4222333444ull, 2, 4);
    p.description.canPresentMask = 0x05; // CAN controllers 1 and 3 are missing
    p.description.features = 0xA0000000; // bits 29 and 31
    plugAndOpen(p);
    tvd::InfoReply info{};
    const tvk::IoResult r = read(tvd::IOCTL_TVD_GET_INFO, info);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytesReturned, 96u);
    EXPECT_EQ(info.vendorId, p.description.vendorId);
    EXPECT_EQ(info.deviceType, 9u);
    EXPECT_EQ(info.serialNumber, 4222333444ull);
    EXPECT_EQ(info.firmwareVersion, sim::pci::kCurrentFirmware);
    EXPECT_EQ(info.hardwareVersion, p.description.hardwareVersion);
    EXPECT_EQ(info.frCcVersion, 0x10300u);
    EXPECT_EQ(info.frProtocolVersion, 0x20100u);
    EXPECT_EQ(info.canCcVersion, 0x10000u);
    EXPECT_EQ(info.canProtocolVersion, 0x20000u);
    EXPECT_EQ(info.firstNumFrCc, 2);
    EXPECT_EQ(info.firstNumCanCc, 4);
    EXPECT_EQ(info.numFrCc, 2);
    EXPECT_EQ(info.numCanCc, 4);
    // Two FlexRay controllers give 0 here; the card with a single one in the next test gives 1.
    EXPECT_EQ(info.selfSync, 0);
    EXPECT_EQ(info.cardId, e->ulCardId);
    // 0xA0000000 has bits 31 and 29 set. In the reply's order of 29, 30, 31, 28 that reads 1, 0,
    // 1, 0, while plain ascending order from bit 28 would give 0, 1, 0, 1. Both sets of flags are
    // expected to be equal on this card.
    const uint8_t flags[4] = {1, 0, 1, 0}; // bits 29, 30, 31, 28
    EXPECT_TRUE(std::equal(flags, flags + 4, info.firstFeatureFlags));
    EXPECT_TRUE(std::equal(flags, flags + 4, info.secondFeatureFlags));
    // A flag is 1 where the mask bit is clear. Mask 0x05 has bits 0 and 2 set, so entries 1 and 3
    // are 1, and so are entries 4 to 7, which lie beyond this card's four CAN controllers.
    const uint8_t missing[8] = {0, 1, 0, 1, 1, 1, 1, 1};
    EXPECT_TRUE(std::equal(missing, missing + 8, info.ccFlags));
}

TEST_F(CardCommands, GetInfoBeforeTheTwoCountRegisters)
{
    plugAndOpen(sim::pci::oldFirmwareProfile(310005));
    tvd::InfoReply info{};
    ASSERT_EQ(read(tvd::IOCTL_TVD_GET_INFO, info).status, Status::Success);
    EXPECT_EQ(info.deviceType, 5u);
    EXPECT_EQ(info.serialNumber, 310005u) << "the 32-bit identification register";
    EXPECT_EQ(info.firstNumFrCc, 1);
    EXPECT_EQ(info.firstSelfSync, 1);
    EXPECT_EQ(info.numFrCc, 1);
    EXPECT_EQ(info.selfSync, 1) << "one FlexRay controller";
    for (uint8_t b : info.firstFeatureFlags)
        EXPECT_EQ(b, 0);
    for (uint8_t b : info.ccFlags)
        EXPECT_EQ(b, 0) << "only PMC II cards report missing CAN controllers";
}

// Served for any opener: a second handle that does not know the holder's id.
TEST_F(CardCommands, QueriesWithoutOwnerIdServeASecondHandle)
{
    plugAndOpen();
    tvk::Handle other;
    ASSERT_EQ(open(0, pid + 1, other, pid + 1), Status::Success);

    tvd::OpenRecord openReply{};
    // Neither record sent already holds the expected answer: this one contains no holder id, and
    // the next one no granted access. A driver that merely echoed the request would fail.
    ASSERT_EQ(ask(tvd::IOCTL_TVD_OPEN, tvd::OpenRecord{pid + 1, 0, 1, {}}, openReply, &other).status, Status::Success);
    EXPECT_EQ(openReply.ownerId, pid + 1);
    EXPECT_EQ(openReply.holderOwnerId, pid);
    EXPECT_EQ(openReply.accessGranted, 0);
    ASSERT_EQ(ask(tvd::IOCTL_TVD_OPEN, tvd::OpenRecord{pid, 0, 0, {}}, openReply).status, Status::Success);
    EXPECT_EQ(openReply.accessGranted, 1);

    tvd::MemorySizesReply sizes{};
    ASSERT_EQ(read(tvd::IOCTL_TVD_GET_MEMORY_SIZES, sizes, &other).status, Status::Success);
    // The first three sizes match the limits in BarRegisterLimits, for example 4096 bytes with the
    // last register at 0xFFC. Entry 3 reports 2048 bytes even though a register read from BAR 3 is
    // refused there.
    EXPECT_EQ(sizes.size[0], 4096u);
    EXPECT_EQ(sizes.size[1], 0x10000u);
    EXPECT_EQ(sizes.size[2], 0x100000u);
    EXPECT_EQ(sizes.size[3], 2048u);
    EXPECT_EQ(sizes.size[4], 0u);
    EXPECT_EQ(sizes.size[5], e->ulCommonBufferSize);

    // Starts at a value that is not expected, so a reply that was never written cannot pass.
    uint32_t statusFlag = 7;
    ASSERT_EQ(read(tvd::IOCTL_TVD_GET_STATUS_FLAG, statusFlag, &other).status, Status::Success);
    EXPECT_EQ(statusFlag, 1u) << "PMC II profile: register 0x54 bit 29";

    tvd::NumberCcsReply ccs{};
    // This query does carry an owner id, in contrast to the ones above: the second opener is
    // denied under its own id, and the holder is served.
    EXPECT_EQ(ask(tvd::IOCTL_TVD_GET_NUMBER_CCS, tvd::OwnerOnlyRequest{pid + 1}, ccs, &other).status,
              msg(tvd::TVD_MSG_ACCESS_DENIED));
    ASSERT_EQ(ask(tvd::IOCTL_TVD_GET_NUMBER_CCS, tvd::OwnerOnlyRequest{pid}, ccs).status, Status::Success);
    EXPECT_EQ(ccs.ownerId, pid);
    EXPECT_EQ(ccs.numFrCc, 2);
    EXPECT_EQ(ccs.numCanCc, 4);
    EXPECT_EQ(ccs.numLinCc, 0);
    EXPECT_EQ(ccs.numMostCc, 0);
    EXPECT_EQ(ccs.numSelfSyncCc, 0);
    io.close(other);
}

TEST_F(CardCommands, BarRegisterLimits)
{
    plugAndOpen();
    struct Case {
        uint32_t bar, offset;
        Status expected;
    };
    // For each readable window, the last 32-bit register, at size minus 4, and the first offset
    // behind the end. BAR 3 is refused for its number, even at offset 0.
    const Case cases[] = {
        {0, 0x004, Status::Success},
        {0, 0xFFC, Status::Success},
        {0, 0x1000, msg(tvd::TVD_MSG_REGISTER_OUT_OF_BAR)},
        {1, 0xFFFC, Status::Success},
        {1, 0x10000, msg(tvd::TVD_MSG_REGISTER_OUT_OF_BAR)},
        {2, 0xFFFFC, Status::Success},
        {2, 0x100000, msg(tvd::TVD_MSG_REGISTER_OUT_OF_BAR)},
        {3, 0, msg(tvd::TVD_MSG_NO_SUCH_BAR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "BAR " << c.bar << " offset 0x" << std::hex << c.offset);
        tvd::BarRegisterRecord reply{};
        const tvk::IoResult r = ask(tvd::IOCTL_TVD_GET_BAR_REGISTER, tvd::BarRegisterRecord{c.bar, c.offset, 0}, reply);
        EXPECT_EQ(r.status, c.expected);
        if (c.expected == Status::Success) {
            EXPECT_EQ(reply.window, c.bar);
            EXPECT_EQ(reply.offset, c.offset);
        }
    }
    tvd::BarRegisterRecord fw{};
    ASSERT_EQ(ask(tvd::IOCTL_TVD_GET_BAR_REGISTER, tvd::BarRegisterRecord{0, REG_FIRMWARE_VERSION, 0}, fw).status,
              Status::Success);
    EXPECT_EQ(fw.value, sim::pci::kCurrentFirmware);
    // Controller 1's CCSV in the controller window: DEFAULT_CONFIG after reset.
    tvd::BarRegisterRecord ccsv{};
    // No initialisation has run in this test, so register reads do not depend on one and the
    // controller is still in its state after reset.
    ASSERT_EQ(ask(tvd::IOCTL_TVD_GET_BAR_REGISTER, tvd::BarRegisterRecord{1, 0x4000 + FR_CCSV, 0}, ccsv).status,
              Status::Success);
    EXPECT_EQ(ccsv.value & FR_CCSV_POCS, 0u);
}

TEST_F(CardCommands, MonitoringStateChecksBusAndIndex)
{
    plugAndOpen();
    struct Case {
        uint32_t index, bus;
        Status expected;
    };
    // Set directly in the driver's state, on one CAN controller only, so an answer taken from the
    // wrong bus or index would differ.
    e->CanCc[3].bMonitoringStarted = 1;
    // The index is checked against the count of the bus named: bus 0 has 2 controllers, so index 2
    // is refused, while bus 1 has 4, so index 3 is valid and 4 is not.
    const Case cases[] = {
        {0, 0, Status::Success},
        {1, 0, Status::Success},
        {2, 0, msg(tvd::TVD_MSG_INVALID_CC_INDEX)},
        {3, 1, Status::Success},
        {4, 1, msg(tvd::TVD_MSG_INVALID_CC_INDEX)},
        {0, 2, msg(tvd::TVD_MSG_UNKNOWN_BUS)},
    };
    for (const Case& c : cases) {
        tvd::MonitoringStartedRecord reply{};
        const tvk::IoResult r =
            ask(tvd::IOCTL_TVD_IS_MONITORING_STARTED, tvd::MonitoringStartedRecord{pid, c.index, c.bus, 0}, reply);
        EXPECT_EQ(r.status, c.expected);
        if (r.status == Status::Success) {
            EXPECT_EQ(r.bytesReturned, 16u);
            EXPECT_EQ(reply.ccIndex, c.index);
            EXPECT_EQ(reply.ccKind, c.bus);
            // Holds because the only successful row for bus 1 asks for index 3, the one marked
            // above. A new row for another CAN index would need an expected value of its own.
            EXPECT_EQ(reply.monitoring, c.bus == 1 ? 1u : 0u);
        }
    }
}

TEST_F(CardCommands, UserCardIdGoesToItsRegister)
{
    plugAndOpen();
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_USER_CARD_ID, tvd::OwnerWordRequest{pid, 0xC0FFEE}), Status::Success);
    EXPECT_EQ(reg(slot, REG_USER_CARD_ID), 0xC0FFEEu);
    tvd::OwnerWordRequest reply{};
    // The 99 in the request must be ignored; the reply's value comes from the register written
    // before.
    const tvk::IoResult r = ask(tvd::IOCTL_TVD_GET_USER_CARD_ID, tvd::OwnerWordRequest{pid, 99}, reply);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytesReturned, 8u);
    EXPECT_EQ(reply.ownerId, pid);
    EXPECT_EQ(reply.value, 0xC0FFEEu);
}

// ---- receive control, timer and notification packets --------------------------------------

TEST_F(CardCommands, ContinueOnOverflowSetsTheReceiveControlBits)
{
    plugAndOpen();
    ASSERT_EQ(init(2), Status::Success);
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW, tvd::FlagRequest{pid, 1, {}}), Status::Success);
    EXPECT_EQ(e->bContinueOnOverflow, 1);
    // The interface-version bit set by the initialisation must still be there, so the overflow bit
    // is added to the register's content rather than replacing it.
    EXPECT_EQ(reg(slot, REG_RX_CONTROL) & (RX_CONTROL_CONTINUE | RX_CONTROL_IFV2),
              RX_CONTROL_CONTINUE | RX_CONTROL_IFV2);
    // Clearing reaches the card at the next start of reception only.
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW, tvd::FlagRequest{pid, 0, {}}), Status::Success);
    EXPECT_EQ(e->bContinueOnOverflow, 0);
    EXPECT_NE(reg(slot, REG_RX_CONTROL) & RX_CONTROL_CONTINUE, 0u);
}

TEST_F(CardCommands, ContinueOnOverflowNeedsFirmwareS4V0)
{
    sim::pci::PciCardProfile p = sim::pci::oldFirmwareProfile();
    p.description.firmwareVersion = tv::firmware::kCountRegister - 1;
    // The window sizes are derived from the description, so they are worked out again after its
    // firmware version was changed.
    p.barSizes = sim::pci::windowSizes(p.description);
    plugAndOpen(p);
    EXPECT_EQ(send(tvd::IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW, tvd::FlagRequest{pid, 1, {}}),
              msg(tvd::TVD_MSG_FIRMWARE_LT_S4V0));
}

TEST_F(CardCommands, TimerPacketsStopBeforeANewPeriod)
{
    plugAndOpen();
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 1, {}, 5000}), Status::Success);
    EXPECT_NE(reg(slot, REG_ENABLE) & ENABLE_TIMER_PACKETS, 0u);
    EXPECT_EQ(reg(slot, REG_TIMER_PERIOD) & TIMER_PERIOD_FIELD, 5000u);

    // Switched on after the first period was set, so the list below holds only what the change
    // from 5000 to 700 wrote.
    model().enableAccessLog(true);
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 1, {}, 700}), Status::Success);
    std::vector<uint32_t> periods;
    for (const sim::RegisterAccess& a : writes(sim::Space::Card))
        if (a.offset == REG_TIMER_PERIOD)
            periods.push_back(a.value & TIMER_PERIOD_FIELD);
    // A running timer is first put back to the full field, its value when off, and only then given
    // the new period. A direct write of 700 would leave one entry in this list.
    EXPECT_EQ(periods, (std::vector<uint32_t>{TIMER_PERIOD_FIELD, 700}));

    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 0, {}, 0}), Status::Success);
    EXPECT_EQ(reg(slot, REG_ENABLE) & ENABLE_TIMER_PACKETS, 0u);
    EXPECT_EQ(reg(slot, REG_TIMER_PERIOD) & TIMER_PERIOD_FIELD, TIMER_PERIOD_FIELD);
}

TEST_F(CardCommands, NotificationPacketsTakeEnableBitAndLowPeriod)
{
    plugAndOpen();
    // The enable byte 3 has bit 0 set, so packets are on. Of the period 0x12345 only 0x2345
    // arrives; the bit above must not spill into the rest of the register.
    ASSERT_EQ(send(tvd::IOCTL_TVD_NOTIFICATION_PACKET, tvd::SwitchWithValueRequest{pid, 3, {}, 0x12345}),
              Status::Success);
    EXPECT_EQ(reg(slot, REG_NOTIFICATION), NOTIFICATION_ENABLE | 0x2345u);
    // The enable byte 2 is non-zero but has bit 0 clear, so packets are off, and the period of 10
    // is written all the same.
    ASSERT_EQ(send(tvd::IOCTL_TVD_NOTIFICATION_PACKET, tvd::SwitchWithValueRequest{pid, 2, {}, 10}), Status::Success);
    EXPECT_EQ(reg(slot, REG_NOTIFICATION), 10u) << "bit 0 of the enable byte";
}

// ---- time stamps ---------------------------------------------------------------------------

struct TimestampCase {
    uint32_t type;
    uint32_t firmware;
    uint32_t mode;
    uint32_t source;
    Status expected;
    // The content of the source register after the request, which for a refused request is the
    // value planted before it.
    uint32_t written;
};

class ConfigureTimestamp : public CommandTest, public ::testing::WithParamInterface<TimestampCase> {};

TEST_P(ConfigureTimestamp, SourceByCardTypeAndMode)
{
    const TimestampCase c = GetParam();
    plugAndOpen(cardProfile(c.type, c.firmware));
    // Neither 0 nor any value an accepted request writes, so the register shows whether a refused
    // request left it alone and whether mode 0 really wrote its 0.
    card(slot).writeRegister(0, REG_TIMESTAMP_SOURCE, 0xAA);
    EXPECT_EQ(send(tvd::IOCTL_TVD_CONFIGURE_TIMESTAMP, tvd::ConfigureTimestampRequest{pid, c.mode, c.source}),
              c.expected);
    EXPECT_EQ(reg(slot, REG_TIMESTAMP_SOURCE), c.written);
}

const Status kOk = Status::Success;
// Mode 0 writes 0. In mode 1, types 7 and 9 write 0x10 plus the source, so source 2 gives 0x12,
// and sources 0 on type 7 and 3 on type 9 are refused. Types 5 and 8 ignore the source and write
// 0x11, even for source 2 or 0. Mode 2 is refused. The first two rows lie on either side of the
// firmware limit, 0x60100 and 0x60101.
INSTANTIATE_TEST_SUITE_P(Table, ConfigureTimestamp,
                         ::testing::Values(TimestampCase{9, 0x60100, 1, 1, msg(tvd::TVD_MSG_FIRMWARE_LT_S6V2), 0xAA},
                                           TimestampCase{9, 0x60101, 0, 0, kOk, 0},
                                           TimestampCase{9, 0x60101, 1, 1, kOk, 0x11},
                                           TimestampCase{9, 0x60101, 1, 2, kOk, 0x12},
                                           TimestampCase{9, 0x60101, 1, 3, msg(tvd::TVD_MSG_INVALID_PARAMETER), 0xAA},
                                           TimestampCase{7, 0x60310, 1, 2, kOk, 0x12},
                                           TimestampCase{7, 0x60310, 1, 0, msg(tvd::TVD_MSG_INVALID_PARAMETER), 0xAA},
                                           TimestampCase{5, 0x60310, 1, 2, kOk, 0x11},
                                           TimestampCase{8, 0x60310, 1, 0, kOk, 0x11},
                                           TimestampCase{8, 0x60310, 2, 1, msg(tvd::TVD_MSG_INVALID_PARAMETER), 0xAA}));

TEST_F(CardCommands, TimestampsPairTheCardWithTheHostCounter)
{
    plugAndOpen();
    device(slot).setAccessCost({}); // the card's and the host's time read at one instant
    clock.advance(3'000'000); // 3 ms of card time
    tvd::TimestampReply reply{};
    tvk::IoResult r = ask(tvd::IOCTL_TVD_GET_TIMESTAMP, tvd::OwnerOnlyRequest{pid}, reply);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytesReturned, 32u);
    EXPECT_EQ(reply.ownerId, pid);
    // The host counter runs in units of 100 ns, hence the division of the clock's nanoseconds.
    EXPECT_EQ(reply.hostCounter, clock.nowNs() / 100);
    // Card time is in microseconds, so 3,000,000 ns give 3000. Only a lower bound is checked,
    // since the card's time was not reset in this test before the read.
    EXPECT_GE(reply.cardTimestamp, 3000u);

    ASSERT_EQ(send(tvd::IOCTL_TVD_RESET_TIMESTAMP, tvd::OwnerOnlyRequest{pid}), Status::Success);
    clock.advance(1'000'000);
    tvd::TimestampReply high{};
    r = ask(tvd::IOCTL_TVD_GET_HIGHRES_TIMESTAMP, tvd::OwnerOnlyRequest{pid}, high);
    ASSERT_EQ(r.status, Status::Success);
    // The high-resolution query answers in the 64-bit field and leaves the other one at 0. After
    // the reset the value is exact: 1,000,000 ns are 1000 microseconds.
    EXPECT_EQ(high.cardTimestamp, 0u);
    EXPECT_EQ(high.cardTimestamp64, 1000u) << "microseconds since the reset";
    EXPECT_EQ(high.hostCounter, clock.nowNs() / 100);
}

TEST_F(CardCommands, HighResolutionTimestampNeedsFirmwareS6V2)
{
    // The highest firmware still refused; the table for ConfigureTimestamp uses the same limit,
    // with 0x60101 accepted.
    plugAndOpen(cardProfile(tv::card::kPmcII, 0x60100));
    tvd::TimestampReply reply{};
    EXPECT_EQ(ask(tvd::IOCTL_TVD_GET_HIGHRES_TIMESTAMP, tvd::OwnerOnlyRequest{pid}, reply).status,
              msg(tvd::TVD_MSG_FIRMWARE_LT_S6V2));
}

} // namespace
} // namespace tvdtest
