/*
 * Drives the driver's FlexRay control requests against a simulated card and checks both the
 * returned status and what arrived in the hardware model. A test calls openCard first, then small
 * helpers that pack a request and send it through the driver. Results are read back by other ways
 * than the request itself: the device extension e, the card registers, the E-Ray model and its log
 * of register accesses. The log has to be enabled before the request whose writes are counted, and
 * cleared between two requests that are judged apart. Simulated time moves on through
 * runtime.advance, so transfers and cluster integration finish when a test lets them.
 */
#include "driver/tests/CommandFixture.h"

#include "sim/card/ERay.h"
#include "sim/card/ERayRegisterModel.h"
#include "sim/card/FlexRayControllerBlock.h"

namespace tvdtest {
namespace {

// Turns a driver message id into the Status a refused request returns, so expectations can name
// the message.
Status msg(tvd::MessageId id)
{
    return tvdStatus(id);
}

// Distance in bytes between the register blocks of two controllers: controller 1's register at
// offset x appears in the log at 0x4000 + x. It is also the first offset a register request may
// not use.
constexpr uint32_t kBlock = 0x4000;

// Shared ground for the FlexRay tests. The helpers return the driver's Status rather than
// asserting on it, so the same call serves tests of success and of refusal.
class FlexRayCommands : public CommandTest {
protected:
    // The card initialised, its controllers configured as the library does for the cluster
    // their bus runs, which other nodes keep going.
    void openCard(sim::pci::PciCardProfile profile = sim::pci::pmcIIProfile(310004, 2, 4))
    {
        // The extension e used in the loop below belongs to the opened card, so plugging and
        // opening come first.
        plugAndOpen(std::move(profile));
        ASSERT_EQ(init(2), Status::Success);
        // Without running partners a started controller would find no cluster to integrate into,
        // and the tests that expect NORMAL_ACTIVE depend on that.
        model().setPartnerPresent(true);
        const sim::FlexRayClusterRegisters c = sim::clusterRegisters(sim::kStandardFlexRayCluster);
        // The timing goes in through the driver's own register request, for each controller the
        // card reports, while the controllers are still in their configuration state.
        for (uint32_t cc = 0; cc < e->ucNumFrCc; ++cc) {
            for (auto [offset, value] : {std::pair{BoschERay::GTUC1, c.gtuc1}, std::pair{BoschERay::GTUC2, c.gtuc2},
                                         std::pair{BoschERay::GTUC7, c.gtuc7}, std::pair{BoschERay::GTUC8, c.gtuc8},
                                         std::pair{BoschERay::MHDC, c.mhdc}})
                ASSERT_EQ(setRegister(cc, offset, value), Status::Success);
            // Replaces the baud rate prescaler at bit 14 and keeps the other PRTC1 fields as the
            // model holds them, since the register can only be written as a whole.
            const uint32_t prtc1 = (eray(cc).peek(FR_PRTC1) & ~sim::ERayField::Prtc1::Brp) | (c.prtc1Brp << 14);
            ASSERT_EQ(setRegister(cc, FR_PRTC1, prtc1), Status::Success);
        }
    }
    // Long enough for a started controller to integrate into its running cluster.
    void integrate()
    {
        // One cycle more than the model needs to integrate, so a check straight afterwards does
        // not fall on the boundary.
        runtime.advance((sim::kIntegrationCycles + 1) * sim::kStandardFlexRayCluster.cycleNs);
    }
    // Direct access to the model, past the driver: peek reads a register without a request, and
    // the set...Stuck calls make the hardware misbehave.
    sim::ERay& eray(uint32_t cc) { return model().flexray(cc).eray(); }

    // The defaults describe a plain start: coldstart allowed, no wakeup, reception on, timestamps
    // kept. The request carries the flags in another order than the parameters here: reset time,
    // reception, coldstart, wakeup. The fixed 3 is the monitoring parameter that MonitoringStart
    // looks for in the extension.
    Status start(uint32_t cc, uint32_t mode, bool coldstart = true, bool wakeup = false, bool reception = true,
                 bool resetTime = false)
    {
        return send(tvd::IOCTL_TVD_FR_MONITORING_START,
                    tvd::FrMonitoringStartRequest{pid, cc, 3, uint8_t(resetTime), uint8_t(reception),
                                                  uint8_t(coldstart), uint8_t(wakeup), mode});
    }
    Status stop(uint32_t cc) { return send(tvd::IOCTL_TVD_FR_MONITORING_STOP, tvd::CcIndexRequest{pid, cc}); }
    // The offset counts from the start of the controller's own block; the driver adds the block's
    // position. Unlike eray(cc).write, this passes the driver's index and range checks.
    Status setRegister(uint32_t cc, uint32_t offset, uint32_t value)
    {
        return send(tvd::IOCTL_TVD_FR_SET_CC_REGISTER, tvd::CcRegisterRecord{pid, cc, offset, value});
    }
    // A list request: header and ids.
    std::vector<uint8_t> listRequest(const void* header, size_t headerBytes, const std::vector<uint32_t>& ids)
    {
        // The ids follow the header without a gap, four bytes each, so three ids lengthen the
        // request by 12 bytes.
        std::vector<uint8_t> bytes(headerBytes + 4 * ids.size());
        std::memcpy(bytes.data(), header, headerBytes);
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!ids.empty())
            std::memcpy(bytes.data() + headerBytes, ids.data(), 4 * ids.size());
        return bytes;
    }
    // channel is a bit mask: 1 addresses list A, 2 list B, 3 both. A count of UINT32_MAX stands
    // for the real number of ids; another value lets a test announce more ids than the request
    // carries.
    Status filter(uint32_t cc, uint32_t channel, uint32_t enable, std::vector<uint32_t> ids,
                  uint32_t count = UINT32_MAX)
    {
        const tvd::FrFilterHeader h{pid, cc, channel, enable, count == UINT32_MAX ? uint32_t(ids.size()) : count};
        return sendBytes(tvd::IOCTL_TVD_FR_FILTER, listRequest(&h, sizeof h, ids));
    }
    // Serves both the hardware filter and the transmit list, chosen by code. mode is the channel
    // mask, with 1 for A and 2 for B, and clearFirst asks for the whole table to be reset before
    // the ids are entered. count works as in filter.
    Status hardwareList(uint32_t code, uint32_t cc, uint32_t mode, uint32_t enable, uint32_t clearFirst,
                        std::vector<uint32_t> ids, uint32_t count = UINT32_MAX)
    {
        const tvd::FrHardwareListHeader h{
            pid, cc, mode, enable, count == UINT32_MAX ? uint32_t(ids.size()) : count, clearFirst};
        return sendBytes(code, listRequest(&h, sizeof h, ids));
    }
    // Values written to a controller-window register since the log was last cleared.
    std::vector<uint32_t> written(uint32_t offset)
    {
        std::vector<uint32_t> values;
        for (const sim::RegisterAccess& a : writes(sim::Space::Controllers))
            if (a.offset == offset)
                values.push_back(a.value);
        return values;
    }
    // Counts the SUCC1 writes whose command field equals the given command. The other bits are
    // masked out, because SUCC1 holds configuration beside the command.
    size_t commands(uint32_t cc, uint32_t command)
    {
        size_t n = 0;
        for (uint32_t v : written(cc * kBlock + FR_SUCC1))
            n += (v & FR_SUCC1_CMD) == command;
        return n;
    }
};

// ---- monitoring start and stop -------------------------------------------------------------

struct StartCase {
    const char* what;
    uint32_t mode;
    // When false, the controller is frozen into HALT before the start.
    bool fromConfig;
    Status expected;
    sim::Poc poc;
    // Expected state of the passive bit, which is independent of the outcome: the passive start
    // from HALT fails and still leaves the bit set.
    bool passive;
};

class MonitoringStart : public FlexRayCommands, public ::testing::WithParamInterface<StartCase> {};

TEST_P(MonitoringStart, ModesFromTheirPocState)
{
    const StartCase c = GetParam();
    openCard();
    if (!c.fromConfig) {
        // FREEZE takes the controller to HALT, a state the start command does not lead out of.
        ASSERT_EQ(setRegister(0, FR_SUCC1, POC_CMD_FREEZE), Status::Success);
    }
    EXPECT_EQ(start(0, c.mode), c.expected);
    // The time passes for the failing cases too, which shows that the controller stays in HALT and
    // does not start late.
    integrate();
    EXPECT_EQ(eray(0).poc(), c.poc);
    EXPECT_EQ((reg(slot, REG_PASSIVE_MODE) & 1) != 0, c.passive);
    // The flag in the extension and the enable bit on the card must agree; both are set by a
    // successful start and left clear by a failed one.
    EXPECT_EQ(e->FrCc[0].bMonitoringStarted, c.expected == Status::Success ? 1 : 0);
    EXPECT_EQ((reg(slot, REG_ENABLE) & ENABLE_FR_MONITORING[0]) != 0, c.expected == Status::Success);
    // Checked for every case, so the parameter is stored even when the start fails.
    EXPECT_EQ(e->FrCc[0].ulMonitoringParameter, 3u);
}

// Mode 2 sets the card passive and leaves the controller in CONFIG, while mode 3 sets it passive
// and starts the controller as well.
INSTANTIATE_TEST_SUITE_P(
    Modes, MonitoringStart,
    ::testing::Values(
        StartCase{"normal", 0, true, Status::Success, sim::Poc::NormalActive, false},
        StartCase{"monitor", 1, true, Status::Success, sim::Poc::MonitorMode, false},
        StartCase{"passive", 2, true, Status::Success, sim::Poc::Config, true},
        StartCase{"passive with start", 3, true, Status::Success, sim::Poc::NormalActive, true},
        StartCase{"normal from halt", 0, false, msg(tvd::TVD_MSG_CC_STATE_CHANGE_FAILED), sim::Poc::Halt, false},
        StartCase{"monitor from halt", 1, false, msg(tvd::TVD_MSG_CC_STATE_CHANGE_FAILED), sim::Poc::Halt, false},
        StartCase{"passive from halt", 2, false, msg(tvd::TVD_MSG_CC_STATE_CHANGE_FAILED), sim::Poc::Halt, true}),
    [](const auto& info) {
        // Test names may hold letters, digits and underscores, so "passive from halt" becomes
        // "passive_from_halt".
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST_F(FlexRayCommands, StartChecksFirmwareAndIndex)
{
    openCard();
    // The card has controllers 0 and 1, so 2 is the first index refused.
    EXPECT_EQ(start(2, 1), msg(tvd::TVD_MSG_INVALID_CC_INDEX));
    // One below the lowest version that can start FlexRay. The index is valid here, so the version
    // alone causes the refusal.
    e->ulFirmwareVersion = tv::firmware::kFlexRayStart - 1;
    EXPECT_EQ(start(0, 1), msg(tvd::TVD_MSG_FIRMWARE_LT_S6V1));
}

// The first controller started restarts reception; a second one leaves the ring alone.
TEST_F(FlexRayCommands, OnlyTheFirstStartResetsTheRing)
{
    openCard();
    model().enableAccessLog(true);
    // The last argument asks for a timestamp reset, which is the single CC_CONTROL write expected
    // below.
    ASSERT_EQ(start(0, 1, true, false, true, true), Status::Success);
    auto cardWrites = [&](uint32_t offset) {
        std::vector<uint32_t> values;
        for (const sim::RegisterAccess& a : writes(sim::Space::Card))
            if (a.offset == offset)
                values.push_back(a.value);
        return values;
    };
    EXPECT_EQ(cardWrites(REG_RING_WRITE_POS), std::vector<uint32_t>{0});
    // The order matters: reception is reset first and then switched on again in its new format.
    // The other way round the card would end in reset.
    EXPECT_EQ(cardWrites(REG_RX_CONTROL), (std::vector<uint32_t>{RX_CONTROL_RESET, RX_CONTROL_IFV2}));
    EXPECT_EQ(cardWrites(REG_CC_CONTROL), std::vector<uint32_t>{CC_CONTROL_TIMESTAMP_RESET});
    EXPECT_EQ(reg(slot, REG_DMA_CONTROL) & DMA_CONTROL_ENABLE, DMA_CONTROL_MANUAL) << "DMA configured again";
    // Drops the first start's writes, so the empty lists below speak for the second start alone.
    model().clearAccessLog();
    ASSERT_EQ(start(1, 1), Status::Success);
    EXPECT_TRUE(cardWrites(REG_RING_WRITE_POS).empty());
    EXPECT_TRUE(cardWrites(REG_RX_CONTROL).empty());
    EXPECT_TRUE(cardWrites(REG_DMA_CONTROL).empty());
}

TEST_F(FlexRayCommands, StartGivesUpAfterFiveUnlockedAttempts)
{
    openCard();
    // The model ignores this command, so the controller never reaches MONITOR_MODE and the driver
    // runs through all its attempts.
    eray(0).setCommandStuck(sim::ChiCommand::MonitorMode, true);
    model().enableAccessLog(true);
    EXPECT_EQ(start(0, 1), msg(tvd::TVD_MSG_CC_STATE_CHANGE_FAILED));
    // The lock register takes two writes to open and is opened anew for each attempt: 5 attempts
    // give 10 writes and 5 commands.
    EXPECT_EQ(written(FR_LCK).size(), 10u);
    EXPECT_EQ(commands(0, POC_CMD_MONITOR_MODE), 5u);
    EXPECT_EQ(e->FrCc[0].bMonitoringStarted, 0);
}

// Raw field values. A wakeup is sent with rwp from 2 to 63, txi from 45 to 180 and txl from 15 to
// 60.
struct WakeupCase {
    uint32_t rwp, txi, txl;
    bool wakes;
};

class Wakeup : public FlexRayCommands, public ::testing::WithParamInterface<WakeupCase> {};

TEST_P(Wakeup, OnlyWithParametersInRange)
{
    const WakeupCase c = GetParam();
    openCard();
    // The fields are replaced inside the current register values, so the prescaler that openCard
    // set stays intact and the controller can still integrate.
    const uint32_t prtc1 = (eray(0).peek(FR_PRTC1) & ~FR_PRTC1_RWP) | (c.rwp << 26);
    const uint32_t prtc2 = (eray(0).peek(FR_PRTC2) & ~(FR_PRTC2_TXI | FR_PRTC2_TXL)) | (c.txi << 16) | (c.txl << 24);
    ASSERT_EQ(setRegister(0, FR_PRTC1, prtc1), Status::Success);
    ASSERT_EQ(setRegister(0, FR_PRTC2, prtc2), Status::Success);
    model().enableAccessLog(true);
    // A parameter out of range does not fail the start. The wakeup command is left out, and the
    // controller goes on to NORMAL_ACTIVE all the same.
    ASSERT_EQ(start(0, 0, true, true), Status::Success);
    EXPECT_EQ(commands(0, POC_CMD_WAKEUP), c.wakes ? 1u : 0u);
    integrate();
    EXPECT_EQ(eray(0).poc(), sim::Poc::NormalActive);
}

// The first two rows sit on the lower and upper limits; each later row breaks one limit by one. No
// row exceeds rwp 63, because from bit 26 upwards the register has room for six bits.
INSTANTIATE_TEST_SUITE_P(Ranges, Wakeup,
                         ::testing::Values(WakeupCase{2, 45, 15, true}, WakeupCase{63, 180, 60, true},
                                           WakeupCase{1, 100, 30, false}, WakeupCase{10, 44, 30, false},
                                           WakeupCase{10, 181, 30, false}, WakeupCase{10, 100, 14, false},
                                           WakeupCase{10, 100, 61, false}));

TEST_F(FlexRayCommands, StopPaths)
{
    openCard();
    // From NORMAL_ACTIVE: READY, then CONFIG.
    ASSERT_EQ(start(0, 0), Status::Success);
    integrate();
    ASSERT_EQ(eray(0).poc(), sim::Poc::NormalActive);
    // Enabled after the start, so the READY counted below can come from the stop alone.
    model().enableAccessLog(true);
    EXPECT_EQ(stop(0), Status::Success);
    EXPECT_EQ(commands(0, POC_CMD_READY), 1u);
    EXPECT_EQ(eray(0).poc(), sim::Poc::Config);
    EXPECT_EQ(e->FrCc[0].bMonitoringStarted, 0);
    EXPECT_EQ(reg(slot, REG_ENABLE) & ENABLE_FR_MONITORING[0], 0u);

    // From MONITOR_MODE: CONFIG only.
    ASSERT_EQ(start(0, 1), Status::Success);
    // Removes the commands of the earlier stop and of this start, which would spoil the count of
    // zero.
    model().clearAccessLog();
    EXPECT_EQ(stop(0), Status::Success);
    EXPECT_EQ(commands(0, POC_CMD_READY), 0u);
    EXPECT_EQ(eray(0).poc(), sim::Poc::Config);

    // From HALT: CONFIG to DEFAULT_CONFIG, then twice more.
    ASSERT_EQ(start(0, 2), Status::Success);
    // The passive start left the controller in CONFIG; the freeze takes it to HALT without the
    // driver's monitoring flag changing.
    ASSERT_EQ(setRegister(0, FR_SUCC1, POC_CMD_FREEZE), Status::Success);
    EXPECT_EQ(stop(0), Status::Success);
    EXPECT_EQ(eray(0).poc(), sim::Poc::Config);
    EXPECT_EQ(reg(slot, REG_PASSIVE_MODE) & 1, 0u);

    // A controller that stays busy: the flag goes all the same.
    ASSERT_EQ(start(0, 1), Status::Success);
    eray(0).setPbsyStuck(true);
    EXPECT_EQ(stop(0), msg(tvd::TVD_MSG_CC_STATE_CHANGE_FAILED));
    EXPECT_EQ(e->FrCc[0].bMonitoringStarted, 0);
    // Released before the next request, so its refusal can be put down to the index.
    eray(0).setPbsyStuck(false);
    EXPECT_EQ(stop(2), msg(tvd::TVD_MSG_INVALID_CC_INDEX));
}

// ---- registers -----------------------------------------------------------------------------

TEST_F(FlexRayCommands, ControllerRegisters)
{
    openCard();
    ASSERT_EQ(setRegister(1, 0x044 /* T0C */, 0x00050100), Status::Success);
    tvd::CcRegisterRecord reply{};
    const tvk::IoResult r = ask(tvd::IOCTL_TVD_FR_GET_CC_REGISTER, tvd::CcRegisterRecord{pid, 1, 0x044, 0}, reply);
    ASSERT_EQ(r.status, Status::Success);
    // The reply is the whole record of four 32-bit fields, not the value alone.
    EXPECT_EQ(r.bytesReturned, 16u);
    EXPECT_EQ(reply.value, 0x00050100u);
    EXPECT_EQ(eray(0).peek(0x044), 0u) << "controller 1's block, not 0's";
    // The last 32-bit register of a block starts at 16384 - 4 = 16380. Offset 16384 would already
    // be the first register of the next controller's block, hence the refusal below.
    EXPECT_EQ(ask(tvd::IOCTL_TVD_FR_GET_CC_REGISTER, tvd::CcRegisterRecord{pid, 0, 16380, 0}, reply).status,
              Status::Success);
    EXPECT_EQ(setRegister(0, 16384, 1), msg(tvd::TVD_MSG_REGISTER_VALUE_RANGE));
    EXPECT_EQ(setRegister(2, 0x44, 1), msg(tvd::TVD_MSG_INVALID_CC_INDEX));
}

TEST_F(FlexRayCommands, TransceiverBytesPerController)
{
    openCard();
    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_SET_TRANSCEIVER_STATE, tvd::TransceiverRecord{pid, 1, 0, 1}), Status::Success);
    // Each controller has one byte of the register, controller 0 the low one and controller 1 the
    // next. The bits mean "off", so they are the inverse of the requested state.
    EXPECT_EQ(reg(slot, REG_TRANSCEIVER) & 0xFFFF, TRANSCEIVER_A << 8) << "state 0 switches the channel off";
    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_SET_TRANSCEIVER_STATE, tvd::TransceiverRecord{pid, 0, 1, 0}), Status::Success);
    // Controller 1's byte must survive a change to controller 0's, so the driver has to merge its
    // bits into the register.
    EXPECT_EQ(reg(slot, REG_TRANSCEIVER) & 0xFFFF, TRANSCEIVER_A << 8 | TRANSCEIVER_B);
    tvd::TransceiverRecord reply{};
    // The 9s are ignored on input; the reply is filled from the card, with the bits turned back
    // into states.
    ASSERT_EQ(ask(tvd::IOCTL_TVD_FR_GET_TRANSCEIVER_STATE, tvd::TransceiverRecord{pid, 1, 9, 9}, reply).status,
              Status::Success);
    EXPECT_EQ(reply.stateA, 0u);
    EXPECT_EQ(reply.stateB, 1u);
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_TRANSCEIVER_STATE, tvd::TransceiverRecord{pid, 2, 0, 0}),
              msg(tvd::TVD_MSG_INVALID_CC_INDEX));
}

TEST_F(FlexRayCommands, TimerEnablePerController)
{
    openCard();
    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_SET_TIMER_CONFIG, tvd::FrTimerConfigRequest{pid, 1, 1, {}}), Status::Success);
    // Both timer bits are masked in, so a bit set for the wrong controller would show.
    EXPECT_EQ(reg(slot, REG_ENABLE) & (ENABLE_FR_TIMER[0] | ENABLE_FR_TIMER[1]), ENABLE_FR_TIMER[1]);
    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_SET_TIMER_CONFIG, tvd::FrTimerConfigRequest{pid, 1, 0, {}}), Status::Success);
    EXPECT_EQ(reg(slot, REG_ENABLE) & ENABLE_FR_TIMER[1], 0u);
}

// ---- message buffers -----------------------------------------------------------------------

TEST_F(FlexRayCommands, MessageBufferHeaderBitsAndShadow)
{
    openCard();
    // Frame id 0x155, cycle code 0x23, both channels, transmit buffer, continuous, interrupt.
    const uint32_t h1 = 0x155 | 0x23u << 16 | 3u << 24 | 1u << 26 | 1u << 28 | 1u << 29;
    // Carries bits above the low eleven as well; the read-back below compares the low eleven of
    // this word and the next.
    const uint32_t h2 = 0x2AB | 8u << 16 | 8u << 24;
    const uint32_t h3 = 0x80;
    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF, tvd::FrMsgBufRecord{pid, 1, 0xBEEF, 7, {h1, h2, h3}, 0, {1, 1, 0}, 0}),
              Status::Success);
    // The shadow holds the header taken apart into fields, next to the caller's own buffer id,
    // which has no place in the controller's header.
    const TVD_MSGBUF_SHADOW& s = e->FrMsgBufShadow[1][7];
    EXPECT_EQ(s.ulUserBufferId, 0xBEEFu);
    EXPECT_EQ(s.ulTxMode, 1u);
    EXPECT_EQ(s.ulServiceRequest, 1u);
    EXPECT_EQ(s.ulChannels, 3u);
    EXPECT_EQ(s.ulDirection, 1u);
    EXPECT_EQ(s.ulCycleCode, 0x23u);
    EXPECT_EQ(s.ulFrameId, 0x155u);
    // The descriptor packs the same fields anew: frame id from bit 0, channels at 11, direction at
    // 13, cycle code at 14. With bit 27 this gives 0x0808F955.
    EXPECT_EQ(model().flexray(1).descriptor(7), 0x155u | 3u << 11 | 1u << 13 | 0x23u << 14 | 1u << 27);
    // Without the descriptor enable the word is 0.
    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF, tvd::FrMsgBufRecord{pid, 1, 1, 8, {h1, h2, h3}, 0, {0, 1, 1}, 0}),
              Status::Success);
    EXPECT_EQ(model().flexray(1).descriptor(8), 0u);

    tvd::FrMsgBufRecord reply{};
    const tvk::IoResult r = ask(tvd::IOCTL_TVD_FR_GET_MSGBUF, tvd::FrGetMsgBufRequest{pid, 1, 7}, reply);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytesReturned, 36u);
    EXPECT_EQ(reply.ccIndex, 1u);
    EXPECT_EQ(reply.bufferNumber, 7u);
    EXPECT_EQ(reply.header[0], h1);
    EXPECT_EQ(reply.header[1] & 0x7FF, 0x2ABu);
    EXPECT_EQ(reply.header[2] & 0x7FF, h3);
    EXPECT_EQ(reply.reserved28, 0u);
    // The flags come back as they were set, although the header words have no field for them.
    EXPECT_EQ(reply.txFlags[0], 1);
    EXPECT_EQ(reply.txFlags[1], 1);
    EXPECT_EQ(reply.txFlags[2], 0);
}

TEST_F(FlexRayCommands, MessageBufferRefusals)
{
    openCard();
    // Buffers are numbered from 0 to 127, so 128 is one past the end.
    const tvd::FrMsgBufRecord buffer{pid, 0, 1, 128, {0, 0, 0}, 0, {0, 0, 0}, 0};
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF, buffer), msg(tvd::TVD_MSG_INVALID_BUFFER_NUMBER));
    tvd::FrMsgBufRecord reply{};
    EXPECT_EQ(ask(tvd::IOCTL_TVD_FR_GET_MSGBUF, tvd::FrGetMsgBufRequest{pid, 2, 1}, reply).status,
              msg(tvd::TVD_MSG_INVALID_CC_INDEX));
    // A busy input buffer blocks both requests that go through it, the header write and the
    // transmission.
    eray(0).setIbsyStuck(true);
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF, tvd::FrMsgBufRecord{pid, 0, 1, 3, {}, 0, {}, 0}),
              msg(tvd::TVD_MSG_CC_BUSY));
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_TRANSMIT, tvd::FrGetMsgBufRequest{pid, 0, 3}), msg(tvd::TVD_MSG_CC_BUSY));
    eray(0).setIbsyStuck(false);
    // Reading a buffer goes through the output buffer instead, so the input side is freed first
    // and the other busy bit held.
    eray(0).setObsyStuck(true);
    model().enableAccessLog(true);
    EXPECT_EQ(ask(tvd::IOCTL_TVD_FR_GET_MSGBUF, tvd::FrGetMsgBufRequest{pid, 0, 1}, reply).status,
              msg(tvd::TVD_MSG_TIMEOUT));
    size_t obcrReads = 0;
    for (const sim::RegisterAccess& a : model().accessLog())
        obcrReads += !a.write && a.offset == FR_OBCR;
    // The wait is bounded by a number of polls: 999 reads of OBCR, after which the request ends
    // with TIMEOUT.
    EXPECT_EQ(obcrReads, 999u);
    // The request itself met the stuck bit, as it would on a card whose output buffer hangs.
    ASSERT_EQ(model().violations().size(), 1u);
    EXPECT_NE(model().violations().front().what.find("OBSYS"), std::string::npos);
    model().clearViolations();
}

// Outside the configuration states the E-Ray ignores a header written to a buffer it keeps: the
// key slot buffers, the FIFO, the buffers MRC.SEC secures. The driver refuses such a write.
TEST_F(FlexRayCommands, HeadersTheRunningControllerKeepsAreRefused)
{
    struct Case {
        const char* what;
        uint32_t mrc;
        std::vector<uint32_t> locked, free;
    };
    constexpr uint32_t layout = 10 | (20u << 8) | (29u << 16); // static 0-9, dynamic 10-19, FIFO 20-29
    const Case cases[] = {
        {"key slot and FIFO", layout, {0, 20, 29}, {1, 9, 10, 19}},
        {"second key slot", layout | FR_MRC_SPLM, {0, 1, 20}, {2, 19}},
        {"static buffers secured", layout | (1u << 24), {0, 3, 20}, {12}},
        {"every buffer secured", layout | (2u << 24), {0, 3, 12, 20}, {}},
    };
    openCard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // MRC can be written in the configuration states only, so it is set before the start; the
        // stop at the end of each round makes the next round possible.
        ASSERT_EQ(setRegister(0, FR_MRC, c.mrc), Status::Success);
        // Static buffers carry frame id n + 1, dynamic ones 100 + n.
        const auto header = [this](uint32_t n) {
            // Buffer 3 gets frame id 4 and buffer 12 gets 112, so no two buffers share an id. Bit
            // 24 selects channel A.
            return tvd::FrMsgBufRecord{pid, 0, n, n, {(n < 10 ? n + 1 : 100 + n) | 1u << 24, 0, 0}, 0, {}, 0};
        };
        // Stops at 20 because the buffers from there on belong to the FIFO in this layout.
        for (uint32_t n = 0; n < 20; ++n)
            ASSERT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF, header(n)), Status::Success) << n;
        // Monitor mode is enough to leave the configuration states, and it needs no cluster.
        ASSERT_EQ(start(0, 1), Status::Success);
        for (const uint32_t n : c.locked)
            EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF, header(n)), msg(tvd::TVD_MSG_BUFFER_LOCKED)) << n;
        for (const uint32_t n : c.free)
            EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF, header(n)), Status::Success) << n;
        // The model must have seen nothing it objects to: the refusals have to come from the
        // driver before it touches a locked buffer.
        EXPECT_TRUE(model().violations().empty()) << model().violations().front().what;
        ASSERT_EQ(stop(0), Status::Success);
        // In the configuration state every header may be written again.
        for (const uint32_t n : c.locked)
            EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF, header(n)), Status::Success) << n;
    }
}

TEST_F(FlexRayCommands, TransmitWritesWholePayloadWordsAndTheRequest)
{
    openCard();
    model().enableAccessLog(true);
    // The request is a 12-byte head and 10 bytes of payload, 22 bytes in all.
    std::vector<uint8_t> request(12 + 10); // 5 payload words of 16 bits: two whole words and a half
    const uint32_t head[3] = {pid, 1, 9};
    std::memcpy(request.data(), head, 12);
    // Each payload byte holds its own position, so the first word, bytes 12 to 15 in little-endian
    // order, reads 0x0F0E0D0C.
    for (size_t i = 12; i < request.size(); ++i)
        request[i] = uint8_t(i);
    ASSERT_EQ(sendBytes(tvd::IOCTL_TVD_FR_TRANSMIT, request), Status::Success);
    // No simulated time has passed since the first request. The single values below also show that
    // the refused request wrote nothing.
    EXPECT_EQ(sendBytes(tvd::IOCTL_TVD_FR_TRANSMIT, request), msg(tvd::TVD_MSG_CC_BUSY)) << "the transfer still runs";
    EXPECT_EQ(written(kBlock + FR_WRDS1), std::vector<uint32_t>{0x0F0E0D0C});
    EXPECT_EQ(written(kBlock + FR_WRDS1 + 4), std::vector<uint32_t>{0x13121110});
    // The last two bytes do not fill a 32-bit word and are not written.
    EXPECT_TRUE(written(kBlock + FR_WRDS1 + 8).empty());
    EXPECT_EQ(written(kBlock + FR_IBCM), std::vector<uint32_t>{FR_IBCM_DATA_AND_REQUEST});
    EXPECT_EQ(written(kBlock + FR_IBCR), std::vector<uint32_t>{9});

    model().clearAccessLog();
    // Lets the running transfer finish; without it the next request would be refused as busy.
    runtime.advance(sim::ERayTime::kBufferTransferNs);
    // The head alone, with no payload bytes.
    ASSERT_EQ(sendBytes(tvd::IOCTL_TVD_FR_TRANSMIT, std::vector<uint8_t>(request.begin(), request.begin() + 12)),
              Status::Success);
    EXPECT_TRUE(written(kBlock + FR_WRDS1).empty()) << "no payload";
    EXPECT_EQ(written(kBlock + FR_IBCR), std::vector<uint32_t>{9}) << "the transmission request all the same";
}

// The self-synchronisation unit: a second E-Ray beside controller 0 of a card with one controller.
TEST_F(FlexRayCommands, SelfSynchronisationBuffers)
{
    openCard(cardProfile(tv::card::kPmcII, sim::pci::kCurrentFirmware, 1, 2));
    ASSERT_TRUE(e->bSelfSyncAvailable);
    // The reference is taken after the ASSERT above has established that this card has the unit.
    sim::ERay& unit = *model().flexray(0).selfSync();
    const uint32_t h1 = 0x12 | 1u << 24;
    // The requests name index 1 although the card's one controller is 0; the header and descriptor
    // end up in the unit beside controller 0.
    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC,
                   tvd::FrMsgBufRecord{pid, 1, 0x5501, 1, {h1, 0, 0}, 0, {1, 0, 1}, 0}),
              Status::Success);
    EXPECT_EQ(e->SelfSyncShadow[1].ulUserBufferId, 0x5501u);
    // Frame id 0x12, channel A at bit 11 and bit 28 give 0x10000812, in a descriptor table of the
    // unit's own.
    EXPECT_EQ(model().flexray(0).selfSyncDescriptor(1), 0x12u | 1u << 11 | 1u << 28);
    tvd::FrMsgBufRecord reply{};
    ASSERT_EQ(ask(tvd::IOCTL_TVD_FR_GET_MSGBUF_SELFSYNC, tvd::FrGetMsgBufRequest{pid, 1, 1}, reply).status,
              Status::Success);
    EXPECT_EQ(reply.header[0], h1);
    EXPECT_EQ(reply.txFlags[2], 1);
    EXPECT_EQ(eray(0).peek(FR_WRHS1), 0u) << "the controller's own input buffer is untouched";

    // The unit takes buffers 0 and 1, so 2 is refused.
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC, tvd::FrMsgBufRecord{pid, 1, 1, 2, {}, 0, {}, 0}),
              msg(tvd::TVD_MSG_INVALID_BUFFER_NUMBER));
    // Written straight into the model, past the driver, to take the unit out of its configuration
    // state; headers are then locked.
    unit.write(FR_SUCC1, POC_CMD_FREEZE);
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC, tvd::FrMsgBufRecord{pid, 1, 1, 0, {}, 0, {}, 0}),
              msg(tvd::TVD_MSG_BUFFER_LOCKED));
    // Back in a configuration state, so the next refusal comes from the busy input buffer and not
    // from the lock.
    unit.write(FR_SUCC1, POC_CMD_CONFIG);
    unit.setIbsyStuck(true);
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC, tvd::FrMsgBufRecord{pid, 1, 1, 0, {}, 0, {}, 0}),
              msg(tvd::TVD_MSG_CC_BUSY));
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_TRANSMIT_SELFSYNC, tvd::FrGetMsgBufRequest{pid, 1, 0}), msg(tvd::TVD_MSG_CC_BUSY));
    unit.setIbsyStuck(false);
    model().enableAccessLog(true);
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_TRANSMIT_SELFSYNC, tvd::FrGetMsgBufRequest{pid, 1, 0}), Status::Success);
    // The unit's registers lie at an offset of their own within controller 0's block.
    EXPECT_EQ(written(FR_SELF_SYNC_UNIT + FR_IBCR), std::vector<uint32_t>{0});

    // One below 0x00030000, which is too old for this request.
    e->ulFirmwareVersion = 0x0002FFFF;
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_TRANSMIT_SELFSYNC, tvd::FrGetMsgBufRequest{pid, 1, 0}),
              msg(tvd::TVD_MSG_FIRMWARE_LT_S3V0));
    // The low version is still in place, yet the answer here names the absent unit.
    e->bSelfSyncAvailable = 0;
    EXPECT_EQ(ask(tvd::IOCTL_TVD_FR_GET_MSGBUF_SELFSYNC, tvd::FrGetMsgBufRequest{pid, 1, 0}, reply).status,
              msg(tvd::TVD_MSG_NO_SELF_SYNC));
}

// ---- software filter lists -----------------------------------------------------------------

TEST_F(FlexRayCommands, SoftwareFilterLists)
{
    openCard();
    ASSERT_EQ(filter(0, 3, 1, {5, 9, 17}), Status::Success);
    const TVD_FR_CC& fr = e->FrCc[0];
    ASSERT_NE(fr.pFilterA, nullptr);
    ASSERT_NE(fr.pFilterB, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(fr.pFilterA, fr.pFilterA + fr.ulFilterCountA), (std::vector<uint32_t>{5, 9, 17}));
    EXPECT_EQ(std::vector<uint32_t>(fr.pFilterB, fr.pFilterB + fr.ulFilterCountB), (std::vector<uint32_t>{5, 9, 17}));
    // Moves the search position to where the next list, with a single id, has no entry. Kept as it
    // is, it would point past the end.
    e->FrCc[0].ulCursorB = 2;
    ASSERT_EQ(filter(0, 2, 1, {4}), Status::Success);
    EXPECT_EQ(fr.ulFilterCountB, 1u);
    EXPECT_EQ(fr.ulCursorB, 0u) << "a new list is searched from its start";
    ASSERT_EQ(filter(0, 1, 0, {}), Status::Success);
    EXPECT_EQ(fr.pFilterA, nullptr) << "enable 0 on channel 1 removes list A only";
    EXPECT_NE(fr.pFilterB, nullptr);

    // Frame ids end at 2047, and a list of 2048 entries is refused even though the request carries
    // them all.
    EXPECT_EQ(filter(0, 3, 1, std::vector<uint32_t>(2048, 1)), msg(tvd::TVD_MSG_INVALID_PARAMETER));
    EXPECT_EQ(filter(0, 3, 1, {1, 2}, 3), msg(tvd::TVD_MSG_INVALID_PARAMETER)) << "more ids named than carried";
    EXPECT_EQ(filter(2, 3, 1, {1}), msg(tvd::TVD_MSG_INVALID_CC_INDEX));
    EXPECT_NE(fr.pFilterB, nullptr) << "a refused request changes nothing";

    // Makes the next allocation with this tag fail. The request addressed both channels, so
    // neither list may remain.
    runtime.pool().failNext(1, tvk::poolTag("F004"));
    EXPECT_EQ(filter(1, 3, 1, {1, 2}), Status::NoMemory);
    EXPECT_EQ(e->FrCc[1].pFilterA, nullptr);
    EXPECT_EQ(e->FrCc[1].pFilterB, nullptr);
}

// A list that cannot be made leaves the other channel's list as it was: only the lists the
// request addressed are gone (their channel passes every frame, as after enable 0).
TEST_F(FlexRayCommands, AFailedFilterListLeavesTheOtherChannelsList)
{
    openCard();
    const TVD_FR_CC& fr = e->FrCc[0];
    for (const uint32_t channel : {1u, 2u}) {
        SCOPED_TRACE(channel);
        // Builds both lists afresh in each round, since the previous round removed one of them.
        ASSERT_EQ(filter(0, 3, 1, {5, 9, 17}), Status::Success);
        runtime.pool().failNext(1, tvk::poolTag("F004"));
        EXPECT_EQ(filter(0, channel, 1, {4}), Status::NoMemory);
        // Read after the failed request, so these are the pointers the driver left behind.
        uint32_t* const addressed = channel == 1 ? fr.pFilterA : fr.pFilterB;
        uint32_t* const other = channel == 1 ? fr.pFilterB : fr.pFilterA;
        const uint32_t otherCount = channel == 1 ? fr.ulFilterCountB : fr.ulFilterCountA;
        EXPECT_EQ(addressed, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(other, other + otherCount), (std::vector<uint32_t>{5, 9, 17}));
    }
}

// ---- hardware lists ------------------------------------------------------------------------

TEST_F(FlexRayCommands, HardwareFilterList)
{
    openCard();
    sim::FlexRayControllerBlock& block = model().flexray(0);
    // Clear first: every id rejected, then the listed ids on their channels.
    ASSERT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_FILTER, 0, 2, 1, 1, {9}), Status::Success);
    EXPECT_TRUE(block.accepts(9, 2) && !block.accepts(9, 1));
    EXPECT_FALSE(block.accepts(12, 1) || block.accepts(12, 2));

    // Adding channel A: each id gets A besides what it has, nothing carries to the next id.
    model().enableAccessLog(true);
    ASSERT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_FILTER, 0, 1, 1, 0, {9, 5}), Status::Success);
    EXPECT_TRUE(block.accepts(9, 1) && block.accepts(9, 2));
    EXPECT_TRUE(block.accepts(5, 1));
    EXPECT_FALSE(block.accepts(5, 2)) << "id 9's channel B must not reach id 5";
    // Id 9 already had B, so it gets 2 | 1 = 3; id 5 had nothing and gets 1.
    EXPECT_EQ(written(FR_FILTER_MODE), (std::vector<uint32_t>{3, 1}));

    // An id of 0 ends the list.
    model().clearAccessLog();
    ASSERT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_FILTER, 0, 3, 1, 0, {7, 0, 8}), Status::Success);
    // The closing 0 is itself written to the id register, while 8 behind it never arrives.
    EXPECT_EQ(written(FR_FILTER_ID), (std::vector<uint32_t>{7, 0}));

    // Off: every id on both channels.
    ASSERT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_FILTER, 0, 1, 0, 0, {}), Status::Success);
    EXPECT_TRUE(block.accepts(12, 1) && block.accepts(12, 2));
    // Announces two ids and carries one, so it is refused.
    EXPECT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_FILTER, 0, 1, 1, 0, {1}, 2), msg(tvd::TVD_MSG_INVALID_PARAMETER));
    EXPECT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_FILTER, 0, 1, 1, 0, std::vector<uint32_t>(2048, 3)),
              msg(tvd::TVD_MSG_INVALID_PARAMETER));
    EXPECT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_FILTER, 3, 1, 1, 0, {1}), msg(tvd::TVD_MSG_INVALID_CC_INDEX));
}

TEST_F(FlexRayCommands, HardwareTransmitList)
{
    openCard();
    // Controller 1's block, so a driver that forgot to add the block offset would fail here.
    sim::FlexRayControllerBlock& block = model().flexray(1);
    // Block channel B of id 20, then channel A of ids 20 and 21: id 20 keeps B blocked.
    ASSERT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG, 1, 2, 1, 1, {20}), Status::Success);
    EXPECT_TRUE(block.transmitBlocked(20, 2) && !block.transmitBlocked(20, 1));
    // The new channel is merged into each id's entry: 20 goes from 2 to 3, and 21 from 0 to 1.
    ASSERT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG, 1, 1, 1, 0, {20, 21}), Status::Success);
    EXPECT_TRUE(block.transmitBlocked(20, 1) && block.transmitBlocked(20, 2));
    EXPECT_TRUE(block.transmitBlocked(21, 1) && !block.transmitBlocked(21, 2));
    // Without "use mode" the channel's bit is cleared, the other kept.
    ASSERT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG, 1, 1, 0, 0, {20}), Status::Success);
    EXPECT_TRUE(!block.transmitBlocked(20, 1) && block.transmitBlocked(20, 2));
    // An id of 0 ends the list.
    model().enableAccessLog(true);
    ASSERT_EQ(hardwareList(tvd::IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG, 1, 1, 1, 0, {22, 0, 23}), Status::Success);
    EXPECT_EQ(written(kBlock + FR_TRANSMIT_ID), (std::vector<uint32_t>{22, 0}));
}

} // namespace
} // namespace tvdtest
