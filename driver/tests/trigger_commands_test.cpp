/*
 * Checks the driver's trigger and bus-termination commands by sending requests to a simulated
 * card, then looking at its registers, the driver's extension and the records it delivers. Helpers
 * in a shared fixture open a card of a chosen type and firmware and fill in the request
 * structures. The trigger tables preload a register, issue one command and compare status and
 * register afterwards, so both a change and a non-change are visible. Other tests let simulated
 * time run and receive the resulting records, which is why they initialise the card as well as
 * open it. The last test swaps in a termination register that does not follow its writes.
 */
#include "driver/tests/CommandFixture.h"
#include "driver/tests/PacketList.h"

#include "sim/card/SimCard.h"

#include <optional>

namespace tvdtest {
namespace {

Status msg(tvd::MessageId id)
{
    return tvdStatus(id);
}

// Longest period, in milliseconds, that the software timer accepts; one more is refused.
constexpr uint32_t kTimerMaxMs = 400'000;

// Base for the trigger and the termination tests. trigger() sends the TRIGGER command with one
// source, while setTrigger() and setLine() send SET_TRIGGER in its Cardbus and PMC layouts.
class TriggerCommands : public CommandTest {
protected:
    // The fr and can defaults go to cardProfile as they stand. Tests whose result depends on the
    // number of controllers pass their own counts.
    void openCard(uint32_t type, uint32_t firmware = sim::pci::kCurrentFirmware, uint32_t fr = 0xFF, uint32_t can = 0xFF)
    {
        plugAndOpen(cardProfile(type, firmware, fr, can));
    }
    // A card whose records the test receives.
    void openAndInit(uint32_t type)
    {
        openCard(type);
        // Interface version 2, because receive() sends the version 2 form of the receive request.
        ASSERT_EQ(init(2), Status::Success);
    }
    // For kind 1, sub-kind 1 picks an output through value and sub-kind 2 a line input, with value
    // 2 for rising and 1 for falling. For kind 2, sub-kind 1 is the software pulse and sub-kind 3
    // the timer, with value as its period in milliseconds.
    Status trigger(uint32_t kind, uint32_t subKind, uint32_t value, bool on)
    {
        return send(tvd::IOCTL_TVD_TRIGGER, tvd::TriggerRequest{pid, uint8_t(on), {}, {kind, subKind, value}});
    }
    // The record fields the Cardbus form reads, then the PMC form's line and controller.
    struct Config {
        // With zero defaults a test names only the fields it needs. A Config of zeros is also a
        // valid command: it switches a running timer off.
        uint32_t flags = 0, outputEnable = 0, cycle = 0, slotA = 0, slotB = 0, periodMs = 0;
        uint32_t line = 0, cc = 0;
    };
    Status setTrigger(const Config& c)
    {
        // The record starts zeroed. The six leading fields fill bytes 0 to 23, line and cc go to
        // offsets 40 and 44, and the gap between them stays zero.
        tvd::SetTriggerRequest r{pid, {}};
        const uint32_t head[6] = {c.flags, c.outputEnable, c.cycle, c.slotA, c.slotB, c.periodMs};
        std::memcpy(r.configuration, head, sizeof head);
        std::memcpy(r.configuration + 40, &c.line, 4);
        std::memcpy(r.configuration + 44, &c.cc, 4);
        return send(tvd::IOCTL_TVD_SET_TRIGGER, r);
    }
    // The PMC form: condition and edge flag in the first two fields.
    Status setLine(uint32_t line, uint32_t condition, uint32_t edge = 0, uint32_t cc = 0)
    {
        return setTrigger(Config{condition, edge, 0, 0, 0, 0, line, cc});
    }
    uint32_t reg(uint32_t offset) { return card(slot).readRegister(0, offset); }
    bool timerWanted() { return tvdTimestampTimerWanted(e); }

    // The library's receive, into a buffer as large as the fill level says.
    std::vector<Node> receive()
    {
        // The fill level is asked for first, because it gives the size of the buffer that the
        // receive call needs.
        tvd::ReceiveLevelReply fill{};
        EXPECT_EQ(ask(tvd::IOCTL_TVD_RECEIVE_LEVEL, tvd::OwnerOnlyRequest{pid}, fill).status, Status::Success);
        // Nothing waiting means no receive call at all, so a test can check for silence with
        // receive().empty().
        if (fill.available == 0)
            return {};
        std::vector<uint8_t> buffer(fill.available);
        // The same address goes into the request and to readList, so the list is read against the
        // buffer location the driver was told.
        const uint64_t address = reinterpret_cast<uintptr_t>(buffer.data());
        const tvd::ReceiveRequestV2 request{pid, 0, address};
        const tvk::IoResult r =
            io.deviceControl(holder, tvd::IOCTL_TVD_RECEIVE, &request, sizeof request, buffer.data(), buffer.size());
        EXPECT_EQ(r.status, Status::Success);
        return readList(buffer, uint32_t(r.bytesReturned), address, true);
    }
};

// ---- TRIGGER --------------------------------------------------------------------------------

struct TriggerCase {
    const char* what;
    uint32_t kind, subKind, value;
    bool on;
    // Chosen per case so that bits the command must clear start set, and bits it must leave alone
    // are visible afterwards.
    uint32_t before; // trigger control register before the command
    Status status;
    uint32_t after;
};

class TriggerTable : public TriggerCommands, public ::testing::WithParamInterface<TriggerCase> {};

// The card is opened but not initialised, since only the register contents matter here. The last
// check holds for the refused cases too: the trigger mode becomes 1 whatever the status.
TEST_P(TriggerTable, SetsTheControlRegister)
{
    const TriggerCase& c = GetParam();
    openCard(tv::card::kVorudarII);
    card(slot).writeRegister(0, REG_TRIGGER_CONTROL, c.before);
    EXPECT_EQ(trigger(c.kind, c.subKind, c.value, c.on), c.status) << c.what;
    EXPECT_EQ(reg(REG_TRIGGER_CONTROL), c.after) << c.what;
    EXPECT_EQ(e->ulTriggerMode, 1u);
}

// The three output-select bits: 16 for cycle start, 17 for bus error, 18 for startup. The software
// pulse output has its own bit 2 and is not part of this mask.
constexpr uint32_t kOuts = (1u << 16) | (1u << 17) | (1u << 18);
const Status kOk = Status::Success;
const Status kBad = tvdStatus(TVD_MSG_INVALID_PARAMETER);

// Choosing an output first clears the three bits of kOuts, so cycle start turns kOuts into bit 16
// alone. Bit 2 survives that: startup on top of bit 2 gives bits 2 and 18. An unknown output still
// clears the three before it is refused, so kOuts | 1 becomes 1. For the line input, bit 1 enables
// and bit 0 selects rising: rising gives 3, falling turns 1 into 2, and rising switched off turns
// 2 into 1. The cases are named by index because GoogleTest names allow no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cardbus, TriggerTable,
    ::testing::Values(TriggerCase{"cycle start output", 1, 1, 3, true, kOuts, kOk, 1u << 16},
                      TriggerCase{"software pulse output", 1, 1, 4, true, kOuts, kOk, 1u << 2},
                      TriggerCase{"bus error output", 1, 1, 5, true, 0, kOk, 1u << 17},
                      TriggerCase{"startup output", 1, 1, 6, true, 1u << 2, kOk, (1u << 2) | (1u << 18)},
                      TriggerCase{"software pulse output off", 1, 1, 4, false, (1u << 2) | kOuts, kOk, 0},
                      TriggerCase{"unknown output: all three off", 1, 1, 7, true, kOuts | 1, kBad, 1},
                      TriggerCase{"line in, rising", 1, 2, 2, true, 0, kOk, 3},
                      TriggerCase{"line in, falling", 1, 2, 1, true, 1, kOk, 2},
                      TriggerCase{"line in off", 1, 2, 2, false, 2, kOk, 1},
                      TriggerCase{"other line sub-kind", 1, 9, 0, true, 0x55, kOk, 0x55},
                      TriggerCase{"software sub-kind 2", 2, 2, 0, true, 0, kOk, 0},
                      TriggerCase{"software pulse disabled", 2, 1, 0, false, 0, kOk, 0},
                      TriggerCase{"unknown kind", 3, 1, 3, true, 0, kBad, 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(TriggerCommands, TheSoftwareTimerTakesOneTo400000Ms)
{
    openCard(tv::card::kVorudarIISE);
    // The upper limit itself is accepted; the next request goes one past it while this timer is
    // armed.
    EXPECT_EQ(trigger(2, 3, kTimerMaxMs, true), Status::Success);
    EXPECT_TRUE(timerWanted());
    EXPECT_EQ(e->ullTimerPeriodMs, kTimerMaxMs);
    EXPECT_EQ(trigger(2, 3, kTimerMaxMs + 1, true), msg(TVD_MSG_INVALID_PARAMETER));
    EXPECT_FALSE(timerWanted()) << "a refused period cancels the timer";
    // Arms again at the lower limit, so that the refused zero below has a running timer to cancel.
    EXPECT_EQ(trigger(2, 3, 1, true), Status::Success);
    EXPECT_TRUE(timerWanted());
    EXPECT_EQ(trigger(2, 3, 0, true), msg(TVD_MSG_INVALID_PARAMETER));
    EXPECT_FALSE(timerWanted());
    // Arms once more to show that a plain switch-off cancels as well, this time with a success
    // status.
    EXPECT_EQ(trigger(2, 3, 5, true), Status::Success);
    EXPECT_EQ(trigger(2, 3, 5, false), Status::Success);
    EXPECT_FALSE(timerWanted());
}

TEST_F(TriggerCommands, OnAPmcCardTriggerIsRefusedButTheModeIsSet)
{
    openCard(tv::card::kPmc);
    // Starts from the other mode, so that reading 1 afterwards proves the refused command wrote
    // it.
    e->ulTriggerMode = 2;
    EXPECT_EQ(trigger(2, 3, 5, true), msg(TVD_MSG_CARDBUS_ONLY));
    EXPECT_EQ(e->ulTriggerMode, 1u);
    EXPECT_FALSE(timerWanted());
}

// The card acts on what the driver wrote: a line-in edge yields a record in the older form, the
// software pulse drives the selected output, the timer's rounds yield timer records until it is
// cancelled.
TEST_F(TriggerCommands, TheCardFiresOnWhatTriggerWrote)
{
    // The steps below share one card and each receive() empties the queue, so a count covers only
    // what happened since the previous call.
    openAndInit(tv::card::kVorudarII);
    ASSERT_EQ(trigger(1, 2, 2, true), Status::Success);
    // One pulse has both a rising and a falling edge. Exactly one record therefore shows that the
    // other edge was ignored.
    model().pulseTriggerInput(1, true);
    // Simulated time is in nanoseconds; this is 1 ms, enough for the pulse to end and its record
    // to arrive.
    runtime.advance(1'000'000);
    std::vector<Node> nodes = receive();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].type, uint32_t(tvPacketTypeTriggerLegacy));
    // word() takes a byte offset. Offset 0 holds 1 for the line input and 2 for the software
    // sources below; offset 4 tells the event within that source.
    EXPECT_EQ(nodes[0].word(0), 1u);
    EXPECT_EQ(nodes[0].word(4), 2u) << "rising edge";

    ASSERT_EQ(trigger(1, 2, 1, true), Status::Success);
    model().pulseTriggerInput(1, true);
    runtime.advance(1'000'000);
    nodes = receive();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].word(4), 1u) << "falling edge, at the pulse's end";

    ASSERT_EQ(trigger(1, 2, 2, false), Status::Success);
    model().pulseTriggerInput(1, true);
    runtime.advance(1'000'000);
    EXPECT_TRUE(receive().empty()) << "line in off";

    // Selects the output only; nothing is driven until the software pulse is sent two steps later.
    ASSERT_EQ(trigger(1, 1, 4, true), Status::Success);
    // Forgets outputs recorded so far, so that the single entry expected below belongs to this
    // pulse.
    model().clearTriggerOutputs();
    ASSERT_EQ(trigger(2, 1, 0, true), Status::Success);
    runtime.pump();
    const std::vector<sim::TriggerOutput> outputs = model().triggerOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    // The condition reported by the model is the same bit 2 that selects the software pulse output
    // in the control register.
    EXPECT_EQ(outputs[0].condition, 1u << 2);
    // The pulse also leaves a record of its own, besides driving the output.
    nodes = receive();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].word(0), 2u);
    EXPECT_EQ(nodes[0].word(4), 4u) << "software pulse";

    ASSERT_EQ(trigger(2, 3, 10, true), Status::Success);
    // 55 ms at a period of 10 ms gives rounds at 10, 20, 30, 40 and 50 ms, hence five records. The
    // odd 5 ms keep the end of the wait clear of a round.
    runtime.advance(55'000'000);
    nodes = receive();
    EXPECT_EQ(nodes.size(), 5u);
    for (const Node& n : nodes) {
        EXPECT_EQ(n.type, uint32_t(tvPacketTypeTriggerLegacy));
        EXPECT_EQ(n.word(0), 2u);
        EXPECT_EQ(n.word(4), 7u) << "timer";
    }
    ASSERT_EQ(trigger(2, 3, 10, false), Status::Success);
    // Ten periods long, so a timer that was still running could not go unnoticed.
    runtime.advance(100'000'000);
    EXPECT_TRUE(receive().empty()) << "no round after the cancel";
}

// ---- SET_TRIGGER, Cardbus form ---------------------------------------------------------------

TEST_F(TriggerCommands, CardbusSetTriggerPacksTheConfiguration)
{
    openCard(tv::card::kVorudarII);
    // Bits 6, 7 and 8 make the command check the cycle, slot A and slot B respectively. The values
    // sent with them are the highest legal cycle and slot A and the lowest legal slot B.
    const uint32_t flags = (1u << 6) | (1u << 7) | (1u << 8);
    ASSERT_EQ(setTrigger(Config{flags, 1, 63, 2047, 1, 0}), Status::Success);
    EXPECT_EQ(e->ulTriggerMode, 2u);
    // The cycle starts at bit 1, slot A at bit 8 and slot B at bit 21. 63 fills bits 1 to 6 and
    // 2047 fills bits 8 to 18, so neither runs into its neighbour.
    EXPECT_EQ(reg(REG_TRIGGER_CONFIG), (63u << 1) | (2047u << 8) | (1u << 21));
    // The output enable ends up in bit 0, next to the flags, which keep their positions.
    EXPECT_EQ(reg(REG_TRIGGER_CONTROL), flags | 1);
    EXPECT_FALSE(timerWanted());

    // Fields written whatever the flags; the packing keeps each in its place.
    ASSERT_EQ(setTrigger(Config{1u << 16, 0, 5, 10, 20, 0}), Status::Success);
    EXPECT_EQ(reg(REG_TRIGGER_CONFIG), (5u << 1) | (10u << 8) | (20u << 21));
    // The register is replaced, not merged: the flags and the output enable of the previous
    // command are gone.
    EXPECT_EQ(reg(REG_TRIGGER_CONTROL), 1u << 16);

    // Bit 4 is the timer flag, and only with it does the period count. The first command had
    // neither, and left the timer unarmed.
    ASSERT_EQ(setTrigger(Config{1u << 4, 0, 0, 0, 0, 25}), Status::Success);
    EXPECT_TRUE(timerWanted());
    EXPECT_EQ(e->ullTimerPeriodMs, 25u);
}

struct Refusal {
    const char* what;
    // The period defaults to a legal 10 ms, so only the timer case, which passes 0, can fail
    // because of it.
    uint32_t flags, cycle, slotA, slotB, periodMs = 10;
};

class CardbusRefusals : public TriggerCommands, public ::testing::WithParamInterface<Refusal> {};

// The command clears both registers before it refuses, so a bad request leaves no earlier trigger
// active. Both are seeded with non-zero values, as a zero afterwards would otherwise prove
// nothing.
TEST_P(CardbusRefusals, ClearTheRegistersAndLeaveThemClear)
{
    const Refusal& c = GetParam();
    openCard(tv::card::kVorudarIISE);
    card(slot).writeRegister(0, REG_TRIGGER_CONTROL, 0x12345);
    card(slot).writeRegister(0, REG_TRIGGER_CONFIG, 0x6789A);
    EXPECT_EQ(setTrigger(Config{c.flags, 1, c.cycle, c.slotA, c.slotB, c.periodMs}), msg(TVD_MSG_INVALID_PARAMETER)) << c.what;
    EXPECT_EQ(reg(REG_TRIGGER_CONTROL), 0u) << c.what;
    EXPECT_EQ(reg(REG_TRIGGER_CONFIG), 0u) << c.what;
}

// A flag decides which fields are checked. Bits 6, 9 and 10 need a cycle up to 63, bits 7 and 9
// need slot A from 1 to 2047, and bits 8 and 10 need slot B in the same range. Each case breaks
// one rule and keeps the other fields legal: slot A 2048 comes with cycle 0 and slot B 1. Bit 15
// is refused with legal values.
INSTANTIATE_TEST_SUITE_P(
    Flags, CardbusRefusals,
    ::testing::Values(Refusal{"cycle 64", 1u << 6, 64, 1, 1}, Refusal{"cycle 64, slot A in cycle", 1u << 9, 64, 1, 1},
                      Refusal{"cycle 64, slot B in cycle", 1u << 10, 64, 1, 1},
                      Refusal{"slot A 0", 1u << 7, 0, 0, 1}, Refusal{"slot A 2048", 1u << 9, 0, 2048, 1},
                      Refusal{"slot B 0", 1u << 8, 0, 1, 0}, Refusal{"slot B 2048", 1u << 10, 0, 1, 2048},
                      Refusal{"bit 15", 1u << 15, 0, 1, 1}, Refusal{"timer of 0 ms", 1u << 4, 0, 1, 1, 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(TriggerCommands, CardbusSetTriggerNeedsItsFirmware)
{
    // One below the required firmware. The configuration itself is legal, so the refusal comes
    // from the version alone, and the mode is set to 2 all the same.
    openCard(tv::card::kVorudarII, tv::firmware::kCardbusTrigger - 1);
    EXPECT_EQ(setTrigger(Config{1u << 6, 0, 1, 1, 1, 0}), msg(TVD_MSG_FIRMWARE_LT_S2V2));
    EXPECT_EQ(e->ulTriggerMode, 2u);
}

// The timer armed by SET_TRIGGER delivers its records in the newer form; a slot output the
// driver configured fires in its cycle.
TEST_F(TriggerCommands, CardbusSetTriggerTimerRecordsAndSlotOutput)
{
    openAndInit(tv::card::kVorudarII);
    ASSERT_EQ(setTrigger(Config{1u << 4, 0, 0, 0, 0, 10}), Status::Success);
    // Rounds at 10, 20 and 30 ms fall within the 35 ms, which makes three records.
    runtime.advance(35'000'000);
    std::vector<Node> nodes = receive();
    ASSERT_EQ(nodes.size(), 3u);
    for (const Node& n : nodes) {
        EXPECT_EQ(n.type, uint32_t(tvPacketTypeTrigger));
        // 16 is 1 << 4, the same bit that armed the timer in the flags.
        EXPECT_EQ(n.word(0), 16u);
    }
    // Without bit 4 the command cancels the timer that the previous one armed.
    ASSERT_EQ(setTrigger(Config{0, 0, 0, 0, 0, 0}), Status::Success);
    runtime.advance(50'000'000);
    EXPECT_TRUE(receive().empty()) << "no round after the cancel";
}

// ---- SET_TRIGGER, PMC form -------------------------------------------------------------------

struct LineCase {
    const char* what;
    uint32_t type, firmware, line, condition, edge, cc;
    Status status;
    // A refused case shows here how far the command got: 0xFFFF means the register was not
    // touched, 0 that it was cleared first.
    uint32_t word; // the line's register after
};

class PmcLines : public TriggerCommands, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PmcLines, WriteTheLineRegister)
{
    const LineCase& c = GetParam();
    // Two FlexRay controllers, so that 0 and 1 are valid indices and 2 is the first bad one.
    openCard(c.type, c.firmware, 2);
    const uint32_t offset = c.line == 2 ? REG_TRIGGER_LINE_2 : REG_TRIGGER_LINE_1;
    card(slot).writeRegister(0, offset, 0xFFFF);
    EXPECT_EQ(setLine(c.line, c.condition, c.edge, c.cc), c.status) << c.what;
    EXPECT_EQ(reg(offset), c.word) << c.what;
}

// Bits 8-23 of the version: 0x102 and 0x103.
constexpr uint32_t kOldFw = 0x010200, kNewFw = 0x010300;
// A PMC II is never as old.
constexpr uint32_t kPmcIIFw = sim::pci::kCurrentFirmware;
const Status kCcBad = tvdStatus(TVD_MSG_INVALID_CC_INDEX);

// For an input, bit 0 carries the edge, and older firmware reads it the other way round. Edge 1
// becomes 0x101 on new firmware but 0x100 on old, and edge 0 becomes 0x100 on new but 0x101 on
// old. Controller 1 adds bit 2 to the condition, controller 0 adds nothing. A bad line or
// controller is refused before the register is touched, so 0xFFFF remains, while an unknown
// condition is refused after it was cleared to 0.
INSTANTIATE_TEST_SUITE_P(
    Conditions, PmcLines,
    ::testing::Values(LineCase{"none", 7, kNewFw, 1, 0, 0, 0, kOk, 0},
                      LineCase{"input, edge 1, new firmware", 7, kNewFw, 1, 0x100, 1, 0, kOk, 0x101},
                      LineCase{"input, edge 0, new firmware", 9, kPmcIIFw, 2, 0x100, 0, 0, kOk, 0x100},
                      LineCase{"input, edge 1, old firmware", 7, kOldFw, 1, 0x100, 1, 0, kOk, 0x100},
                      LineCase{"input, edge 0, old firmware", 7, kOldFw, 2, 0x100, 0, 0, kOk, 0x101},
                      LineCase{"bit 12", 9, kPmcIIFw, 1, 0x1000, 0, 0, kOk, 1u << 12},
                      LineCase{"bit 13", 9, kPmcIIFw, 2, 0x2000, 0, 0, kOk, 1u << 13},
                      LineCase{"error, controller 1", 9, kPmcIIFw, 1, 0x10000, 0, 1, kOk, (1u << 16) | (1u << 2)},
                      LineCase{"startup, controller 1", 7, kNewFw, 2, 0x20000, 0, 1, kOk, (1u << 17) | (1u << 2)},
                      LineCase{"cycle start, controller 0", 9, kPmcIIFw, 1, 0x100000, 0, 0, kOk, 1u << 20},
                      LineCase{"controller 2 of 2", 9, kPmcIIFw, 1, 0x20000, 0, 2, kCcBad, 0xFFFF},
                      LineCase{"unknown condition", 9, kPmcIIFw, 1, 0x200, 0, 0, kBad, 0},
                      LineCase{"line 3", 9, kPmcIIFw, 3, 0x100, 0, 0, kBad, 0xFFFF},
                      LineCase{"line 0", 7, kNewFw, 0, 0x100, 0, 0, kBad, 0xFFFF}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// What the driver wrote for the card's firmware gives the record on the edge asked for.
TEST_F(TriggerCommands, PmcInputFiresOnTheEdgeAskedFor)
{
    openAndInit(tv::card::kPmcII);
    // Both edges are tried on one card, so the second round also shows that setting a line
    // replaces its earlier edge.
    for (uint32_t edge : {1u, 0u}) {
        ASSERT_EQ(setLine(2, 0x100, edge), Status::Success);
        model().pulseTriggerInput(2, true);
        runtime.advance(1'000'000);
        const std::vector<Node> nodes = receive();
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].type, uint32_t(tvPacketTypeTrigger));
        EXPECT_EQ(nodes[0].word(24), edge) << "edge word";
        EXPECT_EQ(nodes[0].word(28), 2u) << "line";
    }
    ASSERT_EQ(setLine(2, 0x100, 1), Status::Success);
    model().pulseTriggerInput(1, true);
    runtime.advance(1'000'000);
    EXPECT_TRUE(receive().empty()) << "the other line";
}

// ---- bus termination -------------------------------------------------------------------------

class Termination : public TriggerCommands {
protected:
    // Form 0 addresses a termination by its number, counted from 1; the controller and channel
    // fields stay 0.
    tvd::BusTerminationRecord numbered(uint32_t bus, uint32_t number, bool on = false)
    {
        return tvd::BusTerminationRecord{pid, bus, number, 0, 0, uint8_t(on), 0, {}};
    }
    // Form 1 addresses by controller index, counted from 0. For FlexRay, channels is a mask with 1
    // for A, 2 for B and 3 for both.
    tvd::BusTerminationRecord byController(uint32_t bus, uint32_t cc, uint32_t channels, bool on = false)
    {
        return tvd::BusTerminationRecord{pid, bus, 0, cc, channels, uint8_t(on), 1, {}};
    }
    Status set(const tvd::BusTerminationRecord& r) { return send(tvd::IOCTL_TVD_SET_BUS_TERMINATION, r); }
    Status get(const tvd::BusTerminationRecord& r, tvd::BusTerminationRecord& reply, uint32_t* bytes = nullptr)
    {
        const tvk::IoResult result = ask(tvd::IOCTL_TVD_GET_BUS_TERMINATION, r, reply);
        if (bytes)
            *bytes = uint32_t(result.bytesReturned);
        return result.status;
    }
    uint32_t terminations() { return reg(REG_BUS_TERMINATION); }
};

struct BitCase {
    const char* what;
    uint32_t type, fr, can;
    tvd::BusTerminationRecord r; // owner filled in by the test
    Status status;
    // Expected bit position, used only when the status is success.
    uint32_t bit;
};

class TerminationBits : public Termination, public ::testing::WithParamInterface<BitCase> {};

// Each address sets its bit alone and reads it back; a refused one leaves the register as it was.
TEST_P(TerminationBits, SetAndGetTheirBit)
{
    const BitCase& c = GetParam();
    openCard(c.type, sim::pci::kCurrentFirmware, c.fr, c.can);
    tvd::BusTerminationRecord r = c.r;
    r.ownerId = pid;
    r.on = 1;
    EXPECT_EQ(set(r), c.status) << c.what;
    // The register starts at 0, so comparing the whole value also shows that no other bit was set.
    EXPECT_EQ(terminations(), c.status == kOk ? 1u << c.bit : 0u) << c.what;
    tvd::BusTerminationRecord reply{};
    uint32_t bytes = 0;
    // The request now says off, so the 1 expected in the reply has to come from the card and not
    // from the request.
    r.on = 0;
    EXPECT_EQ(get(r, reply, &bytes), c.status) << c.what;
    if (c.status == kOk) {
        EXPECT_EQ(bytes, 24u);
        EXPECT_EQ(reply.on, 1u) << c.what;
        EXPECT_EQ(reply.busKind, r.busKind);
        EXPECT_EQ(reply.form, r.form);
    }
}

// Table entry by number. The owner stays 0 because the process id is known only once the test
// runs.
constexpr tvd::BusTerminationRecord N(uint32_t bus, uint32_t number)
{
    return {0, bus, number, 0, 0, 0, 0, {}};
}
constexpr tvd::BusTerminationRecord C(uint32_t bus, uint32_t cc, uint32_t channels)
{
    return {0, bus, 0, cc, channels, 0, 1, {}};
}

// On a PMC card FlexRay numbers 1 to 4 are bits 0 to 3 and CAN numbers 3 and 4 are bits 4 and 5.
// By controller, FlexRay is twice the index plus 1 for channel B, so controller 1 channel B is bit
// 3. CAN starts at bit 4 even with one FlexRay controller. A PMC II takes numbers 1 to 8 as bits 0
// to 7 for either bus, and its CAN bits follow the FlexRay ones: CAN 1 after one controller is 2 +
// 1 = 3, and after four controllers CAN 0 would be bit 8 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Addresses, TerminationBits,
    ::testing::Values(BitCase{"PMC FlexRay 1", 7, 2, 2, N(0, 1), kOk, 0}, BitCase{"PMC FlexRay 4", 7, 2, 2, N(0, 4), kOk, 3},
                      BitCase{"PMC FlexRay 3, one controller", 7, 1, 2, N(0, 3), kBad, 0},
                      BitCase{"PMC CAN 3", 7, 2, 2, N(1, 3), kOk, 4}, BitCase{"PMC CAN 4", 7, 2, 2, N(1, 4), kOk, 5},
                      BitCase{"PMC CAN 4, one CAN controller", 7, 2, 1, N(1, 4), kBad, 0},
                      BitCase{"PMC number 5", 7, 2, 2, N(0, 5), kBad, 0}, BitCase{"PMC number 0", 7, 2, 2, N(0, 0), kBad, 0},
                      BitCase{"PMC FR 1 channel B", 7, 2, 2, C(0, 1, 2), kOk, 3},
                      BitCase{"PMC CAN 1", 7, 2, 2, C(1, 1, 0), kOk, 5},
                      BitCase{"PMC CAN 0, one FlexRay controller", 7, 1, 2, C(1, 0, 0), kOk, 4},
                      BitCase{"PMC II number 1", 9, 2, 4, N(0, 1), kOk, 0}, BitCase{"PMC II number 8", 9, 2, 4, N(1, 8), kOk, 7},
                      BitCase{"PMC II number 9", 9, 2, 4, N(0, 9), kBad, 0},
                      BitCase{"PMC II FR 1 channel A", 9, 2, 4, C(0, 1, 1), kOk, 2},
                      BitCase{"PMC II CAN 0 after two FlexRay", 9, 2, 4, C(1, 0, 0), kOk, 4},
                      BitCase{"PMC II CAN 3 after two FlexRay", 9, 2, 4, C(1, 3, 0), kOk, 7},
                      BitCase{"PMC II CAN 0 after four FlexRay", 9, 4, 4, C(1, 0, 0), kBad, 0},
                      BitCase{"PMC II CAN 1 after one FlexRay", 9, 1, 4, C(1, 1, 0), kOk, 3},
                      BitCase{"bus 2", 9, 2, 4, C(2, 0, 1), msg(TVD_MSG_UNKNOWN_BUS), 0},
                      BitCase{"FlexRay controller 2 of 2", 9, 2, 4, C(0, 2, 1), kCcBad, 0},
                      BitCase{"CAN controller 4 of 4", 9, 2, 4, C(1, 4, 0), kCcBad, 0},
                      BitCase{"FlexRay without a channel", 7, 2, 2, C(0, 0, 0), kBad, 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Termination, CardbusCardsHaveNone)
{
    openCard(tv::card::kVorudarII);
    tvd::BusTerminationRecord reply{};
    EXPECT_EQ(set(numbered(0, 1, true)), msg(TVD_MSG_PMC_ONLY));
    EXPECT_EQ(get(numbered(0, 1), reply), msg(TVD_MSG_PMC_ONLY));
}

TEST_F(Termination, BothChannelsSetAAndBAndAGetOfBothIsRefused)
{
    openCard(tv::card::kPmcII, sim::pci::kCurrentFirmware, 2, 4);
    ASSERT_EQ(set(byController(0, 1, 3, true)), Status::Success);
    // Controller 1 owns bits 2 and 3, and mask 3 sets the pair with one command.
    EXPECT_EQ(terminations(), 0xCu);
    tvd::BusTerminationRecord reply{};
    EXPECT_EQ(get(byController(0, 1, 3), reply), kBad);
    // Clears B alone; bit 2 must stay, which shows that the command changes only the addressed
    // channel.
    ASSERT_EQ(set(byController(0, 1, 2, false)), Status::Success);
    EXPECT_EQ(terminations(), 0x4u) << "channel B only";
    ASSERT_EQ(get(byController(0, 1, 2), reply), Status::Success);
    EXPECT_EQ(reply.on, 0u);
}

// On a PMC card FlexRay controller 1 and the CAN controllers share lines: 2 with 4, 3 with 5.
TEST_F(Termination, PmcExclusions)
{
    struct Step {
        uint32_t bit, before, after;
    };
    openCard(tv::card::kPmc, sim::pci::kCurrentFirmware, 2, 2);
    // Setting a bit clears its partner: bit 2 on 0x3F drops bit 4 and leaves 0x2F, and bit 5 on
    // 0x0F drops bit 3 and gives 0x27.
    for (const Step& s : {Step{2, 0x3F, 0x2F}, Step{3, 0x3F, 0x1F}, Step{4, 0x0F, 0x1B}, Step{5, 0x0F, 0x27}}) {
        card(slot).writeRegister(0, REG_BUS_TERMINATION, s.before);
        // Turns a bit back into a number: bits 2 and 3 are FlexRay 3 and 4, bits 4 and 5 are CAN 3
        // and 4.
        ASSERT_EQ(set(numbered(s.bit >= 4 ? 1 : 0, s.bit + (s.bit >= 4 ? -1 : 1), true)), Status::Success);
        EXPECT_EQ(terminations(), s.after) << "bit " << s.bit;
    }
    // Clearing excludes nothing; a PMC II shares no lines.
    card(slot).writeRegister(0, REG_BUS_TERMINATION, 0x3F);
    ASSERT_EQ(set(numbered(0, 3, false)), Status::Success);
    // FlexRay number 3 is bit 2, so 0x3F becomes 0x3B while its partner, bit 4, stays set.
    EXPECT_EQ(terminations(), 0x3Bu);
}

// A bit that does not follow its write: stuck at 0, or at 1 when the driver clears the other one.
class StuckTermination : public sim::CardRegisterOverride {
public:
    // Both arguments are bit masks, not bit positions.
    explicit StuckTermination(uint32_t stuckAt0, uint32_t stuckAt1) : zero_(stuckAt0), one_(stuckAt1) {}
    std::optional<uint32_t> read(uint32_t offset) override
    {
        return offset == REG_BUS_TERMINATION ? std::optional<uint32_t>(value_) : std::nullopt;
    }
    bool write(uint32_t offset, uint32_t value) override
    {
        if (offset != REG_BUS_TERMINATION)
            return false;
        // The stuck bits take effect with the first write. Until then the register reads 0, even
        // for bits stuck at 1.
        value_ = (value & ~zero_) | one_;
        ++writes;
        return true;
    }
    uint32_t writes = 0;

private:
    uint32_t zero_, one_, value_ = 0;
};

TEST_F(Termination, AStuckBitFails)
{
    openCard(tv::card::kPmc, sim::pci::kCurrentFirmware, 2, 2);
    StuckTermination stuck(1u << 1, 1u << 4);
    model().setRegisterOverride(&stuck);
    // Number 2 is bit 1, which never reads back as set. This write also makes the stuck bit 4
    // appear in the register.
    EXPECT_EQ(set(numbered(0, 2, true)), msg(TVD_MSG_BUS_TERMINATION_FAILED));
    EXPECT_EQ(set(numbered(0, 1, true)), Status::Success);
    // Restarts the count so that it covers only the next command.
    stuck.writes = 0;
    // Number 3 is bit 2, whose partner is bit 4. The driver clears the partner first, finds it
    // still set and gives up, which makes one write instead of two.
    EXPECT_EQ(set(numbered(0, 3, true)), msg(TVD_MSG_BUS_TERMINATION_FAILED)) << "CAN 0 stays on";
    EXPECT_EQ(stuck.writes, 1u) << "bit 2 not set after the failed clear";
    // The override is a local of this test, so the model has to let go of it before the fixture is
    // torn down. The checks above do not end the test on failure, so this line is reached.
    model().setRegisterOverride(nullptr);
}

} // namespace
} // namespace tvdtest
