// The trigger lines as the Cardbus, USB and PMC trigger registers set them: an input gives its
// record on the configured edge, an output condition drives the output where the bus meets it. A
// bit in the wrong place of a trigger command shows as a missing, late or wrong record or output.
#include "sim/card/tests/SimCardTestSupport.h"

#include "sim/card/BitField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <ostream>

namespace sim {
namespace {

using namespace CardReg;
using test::body;
using test::CardFixture;

// The trigger registers and the time stamp are reached through C. R reaches the controllers'
// registers, where a block offset picks the controller.
constexpr Space C = Space::Card;
constexpr Space R = Space::Controllers;
constexpr uint64_t kCycle = kStandardFlexRayCluster.cycleNs;
// Static slots of 50 macroticks of 1 µs.
constexpr uint64_t kSlotNs =
    kStandardFlexRayCluster.staticSlotMt * (kStandardFlexRayCluster.cycleNs / kStandardFlexRayCluster.macroticks);
constexpr uint32_t kBothChannels = 0x0C401001, kChannelAOnly = 0x04401001; // SUCC1 with CONFIG

// PMC appears twice because the firmware version decides how a clear polarity bit of a line
// register is read, so both readings need a card.
enum class Card { Cardbus, Usb, Pmc, PmcOldFirmware };

// Turns a case's card into the description its fixture is built from. The empty description at the
// end serves values outside the enumeration.
CardDescription describe(Card card)
{
    switch (card) {
    case Card::Cardbus:
        return CardFixture::quietCardbus();
    case Card::Usb:
        return CardFixture::quietUsb();
    case Card::Pmc:
        return CardFixture::quietPci();
    case Card::PmcOldFirmware: {
        CardDescription d = CardFixture::quietPci();
        // The part that counts is (0x00010200 >> 8) & 0xFFFF = 0x102, one below the first firmware
        // with the newer polarity rule.
        d.firmwareVersion = 0x00010200; // bits 8-23 below 0x103
        // The image table gets one entry with the same version, so that the table and the
        // description agree about the firmware.
        d.images = {{1, imageTypeWord(d.flexray, d.can), d.firmwareVersion}};
        return d;
    }
    }
    return {};
}

// A trigger record as the tests compare it: its time counted from a reference.
struct Seen {
    // These come from words 0, 6 and 7 of the record body. A line of 0 is what the Cardbus and USB
    // cases expect, as their condition carries no line number.
    uint32_t condition = 0, edge = 0, line = 0;
    uint32_t afterUs = 0;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    return os << "{condition " << s.condition << ", edge " << s.edge << ", line " << s.line << ", +" << s.afterUs
              << " us}";
}

std::vector<Seen> triggerRecords(const CardFixture& f, uint32_t fromUs)
{
    // The card's own record layout is passed to body(), so the same word indexes serve for all the
    // cards of the cases.
    std::vector<Seen> out;
    for (const auto& r : f.records.ofKind(9)) {
        const auto b = body(r, f.card->recordLayout());
        // The subtraction is unsigned, so the distance stays right even if the microsecond count
        // wraps between the reference and the record.
        out.push_back({b[0], b[6], b[7], b[1] - fromUs});
    }
    return out;
}

// Each case sets one trigger register, pulses one input and compares the complete list of records.
// A record on the wrong edge, a second record and a missing one all fail the same comparison.
TEST(TriggerInputs, APulsedInputGivesItsRecordOnTheConfiguredEdge)
{
    constexpr uint32_t kPulseUs = kTriggerInputPulseNs / 1000;
    // These are signed so that -1 can stand for no record beside the edge values of the register.
    constexpr int kNone = -1, kRise = Trigger::EdgeRising, kFall = Trigger::EdgeFalling;
    constexpr uint32_t kLineIn = Trigger::LineIn, kUp = Trigger::RisingEdge;
    constexpr uint32_t kInput = TriggerLineBits::Input, kPolarity = TriggerLineBits::Polarity;
    struct Case {
        const char* what;
        Card card;
        uint32_t reg, value; // the trigger command as the driver or the library writes it
        // This is the line that is pulsed. The line that is configured follows from the register,
        // and the two differ in the case that pulses the other line.
        uint32_t line;
        bool level;    // the pulse goes to this level and back
        int edge;      // of the record, or kNone
        uint32_t atUs; // of the record, from the pulse's start
    };
    // A high pulse rises at its start and falls at its end, a low pulse the other way round. The
    // expected time is therefore 0 or kPulseUs, depending on level and edge together. The case
    // shifted by one bit still expects a record, but a falling one at kPulseUs instead of a rising
    // one at 0: a wrong shift shows as a late record, not as a missing one.
    const Case cases[] = {
        {"Cardbus, rising edge (command value 2)", Card::Cardbus, TriggerControl, kUp | kLineIn, 1, true, kRise, 0},
        {"Cardbus, falling edge (value 1): the pulse's end", Card::Cardbus, TriggerControl, kLineIn, 1, true, kFall,
         kPulseUs},
        {"Cardbus, falling edge of a low pulse: its start", Card::Cardbus, TriggerControl, kLineIn, 1, false, kFall, 0},
        {"Cardbus, input not enabled", Card::Cardbus, TriggerControl, kUp, 1, true, kNone, 0},
        {"Cardbus, edge and enable one bit too high: falling edge", Card::Cardbus, TriggerControl, (kUp | kLineIn) << 1,
         1, true, kFall, kPulseUs},
        {"Cardbus, no second line", Card::Cardbus, TriggerControl, kUp | kLineIn, 2, true, kNone, 0},
        {"USB, rising edge of a low pulse: its end", Card::Usb, TriggerControl, kUp | kLineIn, 1, false, kRise,
         kPulseUs},
        {"PMC line 1, rising edge", Card::Pmc, TriggerLine1, kInput | kPolarity, 1, true, kRise, 0},
        {"PMC line 2, falling edge", Card::Pmc, TriggerLine2, kInput, 2, true, kFall, kPulseUs},
        {"PMC before firmware 0x103: a clear polarity bit is the rising edge", Card::PmcOldFirmware, TriggerLine2,
         kInput, 2, true, kRise, 0},
        {"PMC, the pulse on the other line", Card::Pmc, TriggerLine1, kInput | kPolarity, 2, true, kNone, 0},
        {"PMC, a line set as an output", Card::Pmc, TriggerLine1, TriggerLineBits::OutOnCycleStart, 1, true, kNone, 0},
        {"PMC, the Cardbus control register is no trigger register", Card::Pmc, TriggerControl, kUp | kLineIn, 1, true,
         kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new card for each case keeps registers and records of one case out of the next.
        CardFixture f(describe(c.card));
        f.wr(C, c.reg, c.value);
        // The reference is read after the command is written and directly before the pulse.
        // Anything that let time pass between this line and the pulse would move all expected
        // times.
        const uint32_t fromUs = f.rd(C, TimeStamp);
        f.card->pulseTriggerInput(c.line, c.level);
        // Twice the pulse length takes in the trailing edge and leaves time for a surplus record
        // to show.
        f.run(2 * kTriggerInputPulseNs);
        std::vector<Seen> expected;
        const bool pmc = c.card == Card::Pmc || c.card == Card::PmcOldFirmware;
        // Without an expected edge the list stays empty, and the comparison then demands that no
        // record came at all.
        if (c.edge != kNone)
            expected.push_back({pmc ? Trigger::ConditionLineInWithLine : Trigger::ConditionLineIn, uint32_t(c.edge),
                                pmc ? c.line : 0, c.atUs});
        EXPECT_EQ(triggerRecords(f, fromUs), expected);
    }
}

// Hardware and software triggers share one counter: input, software and input again must give 1, 2
// and 3 in word 2 of the body.
TEST(TriggerInputs, RecordsAreCountedWithTheSoftwareTriggers)
{
    CardFixture f(CardFixture::quietCardbus());
    f.wr(C, TriggerControl, Trigger::RisingEdge | Trigger::LineIn);
    f.card->pulseTriggerInput(1, true);
    // The edge and input bits are written again with the software pulse, so that the input stays
    // enabled for the third record. No time has passed yet, so the first pulse is still under way.
    f.wr(C, TriggerControl, Trigger::RisingEdge | Trigger::LineIn | Trigger::SoftwarePulse);
    // This ends the first pulse, so that the next one brings a new rising edge. The falling edge
    // in between gives no record and must not advance the count.
    f.run(2 * kTriggerInputPulseNs);
    f.card->pulseTriggerInput(1, true);
    const auto records = f.records.ofKind(9);
    // The loop and the last check index the records, so a wrong number has to end the test here.
    ASSERT_EQ(records.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(body(records[i], RecordLayout::PciV1)[2], i + 1) << "counter SC";
    EXPECT_EQ(body(records[1], RecordLayout::PciV1)[0], Trigger::ConditionSoftware);
}

// ---- outputs ---------------------------------------------------------------------------------

// The card's first controller joins a cluster kept running by other nodes.
void joinCluster(CardFixture& f, uint32_t succ1 = kBothChannels, uint32_t block = 0)
{
    // The other nodes are made present before the controller starts, as it joins their cluster
    // rather than starting one.
    f.card->setPartnerPresent(true);
    // The block offset must be the same in all three steps, or one controller would be configured
    // and another started.
    f.wr(R, block + BoschERay::SUCC1, succ1);
    f.configureCluster(block);
    f.startController(false, block);
}

// A driven output as the tests compare it: the cycle it fell in and where in that cycle.
struct Driven {
    uint32_t line = 0, condition = 0, controller = 0;
    // The cycle is counted from 0 to 63, as on the bus.
    uint32_t cycle = 0;
    uint64_t offsetNs = 0;
    bool operator==(const Driven&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Driven& d)
{
    return os << "{line " << d.line << ", condition 0x" << std::hex << d.condition << std::dec << ", controller "
              << d.controller << ", cycle " << d.cycle << ", +" << d.offsetNs << " ns}";
}

// Cycle n of a cluster starts n cycles after the card's power-on (t0).
std::vector<Driven> driven(const CardFixture& f, uint64_t t0)
{
    std::vector<Driven> out;
    // Time since t0 is split into whole cycles and a rest. An output 66 cycles and 450 µs after t0
    // becomes cycle 2 with an offset of 450000 ns.
    for (const TriggerOutput& o : f.card->triggerOutputs())
        out.push_back(
            {o.line, o.condition, o.controller, uint32_t((o.timeNs - t0) / kCycle % 64), (o.timeNs - t0) % kCycle});
    return out;
}

// Each case watches 64 cycles, so that a condition on one cycle shows once and a condition met in
// each cycle shows 64 times.
TEST(TriggerOutputs, CycleAndSlotConditionsDriveTheOutputWhereTheBusMeetsThem)
{
    // Cycle numbers run from 0 to 63, which leaves -1 free as the mark for each cycle.
    constexpr int kEvery = -1;
    constexpr uint32_t kNothing = 0;
    struct Case {
        const char* what;
        Card card;
        uint32_t succ1, control, config;
        uint32_t condition; // of the outputs, or kNothing
        int cycle;          // the outputs fall in, or kEvery: one in each cycle
        uint64_t offsetNs;  // of the outputs in their cycle
    };
    using namespace Trigger;
    using namespace TriggerConfigBits;
    constexpr uint32_t kBoth = kBothChannels;
    // Slot numbers go on from the static into the dynamic segment, where a slot takes at least one
    // minislot. The slot counter therefore cannot pass this sum, and a condition on the next
    // number is not met.
    constexpr uint32_t kLastSlot = kStandardFlexRayCluster.staticSlots + kStandardFlexRayCluster.minislots;
    // Slot n starts after n - 1 slots: slot 10 at 9 * 50 µs = 450 µs, slot 7 at 300 µs. The raw
    // value 5 in the cycle case lies one bit below its field and selects 5 >> 1 = 2.
    const Case cases[] = {
        {"every cycle start", Card::Cardbus, kBoth, OutOnEveryCycle, 0, OutOnEveryCycle, kEvery, 0},
        {"USB, every cycle start", Card::Usb, kBoth, OutOnEveryCycle, 0, OutOnEveryCycle, kEvery, 0},
        {"the start of cycle 5", Card::Cardbus, kBoth, OutOnCycle, fieldBits(Cycle, 5), OutOnCycle, 5, 0},
        {"the cycle in bits 0-5: cycle 2 instead of 5", Card::Cardbus, kBoth, OutOnCycle, 5, OutOnCycle, 2, 0},
        {"slot 10 on channel A", Card::Cardbus, kBoth, OutOnSlotA, fieldBits(SlotA, 10), OutOnSlotA, kEvery,
         9 * kSlotNs},
        {"slot 20 on channel B", Card::Cardbus, kBoth, OutOnSlotB, fieldBits(SlotB, 20), OutOnSlotB, kEvery,
         19 * kSlotNs},
        {"slot 20 on channel B, the controller on A only", Card::Cardbus, kChannelAOnly, OutOnSlotB,
         fieldBits(SlotB, 20), kNothing, kEvery, 0},
        {"slot A in the slot B field", Card::Cardbus, kBoth, OutOnSlotA, fieldBits(SlotB, 10), kNothing, kEvery, 0},
        {"slot 7 on channel A in cycle 3", Card::Cardbus, kBoth, OutOnCycleSlotA,
         fieldBits(Cycle, 3) | fieldBits(SlotA, 7), OutOnCycleSlotA, 3, 6 * kSlotNs},
        {"USB, slot 30 on channel B in cycle 62", Card::Usb, kBoth, OutOnCycleSlotB,
         fieldBits(Cycle, 62) | fieldBits(SlotB, 30), OutOnCycleSlotB, 62, 29 * kSlotNs},
        {"the start of the dynamic segment", Card::Cardbus, kBoth, OutOnDynamicStart, 0, OutOnDynamicStart, kEvery,
         kStandardFlexRayCluster.staticSlots * kSlotNs},
        {"a slot past the last minislot", Card::Cardbus, kBoth, OutOnSlotA, fieldBits(SlotA, kLastSlot + 1), kNothing,
         kEvery, 0},
        {"PMC: not its register", Card::Pmc, kBoth, OutOnEveryCycle, 0, kNothing, kEvery, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardFixture f(describe(c.card));
        // This has to be read before anything runs on the new card, because cycles are counted
        // from power-on.
        const uint64_t t0 = f.card->now();
        // The slot and cycle numbers are in place before the next write selects the condition that
        // uses them.
        f.wr(C, TriggerConfig, c.config);
        f.wr(C, TriggerControl, c.control);
        joinCluster(f, c.succ1);
        // Outputs driven while the controller was joining do not belong to the case.
        f.card->clearTriggerOutputs();
        // All 64 cycles, from a cycle start on.
        f.run(kCycle - (f.card->now() - t0) % kCycle + 64 * kCycle - 1);

        std::vector<Driven> expected;
        for (uint32_t cycle = 0; cycle < 64 && c.condition != kNothing; ++cycle)
            if (c.cycle == kEvery || uint32_t(c.cycle) == cycle)
                expected.push_back({1, c.condition, 0, cycle, c.offsetNs});
        std::vector<Driven> seen = driven(f, t0);
        // The 64 cycles of the run begin where the cycle count stands: compare them in cycle order.
        std::sort(seen.begin(), seen.end(), [](const Driven& a, const Driven& b) { return a.cycle < b.cycle; });
        EXPECT_EQ(seen, expected);
    }
}

// Startup and error conditions are events rather than points in the cycle, so these cases compare
// which outputs came and in which order, without their times.
TEST(TriggerOutputs, StartupCompletedAndErrorsDriveTheirOutputs)
{
    using namespace TriggerLineBits;
    constexpr uint32_t kBlock1 = FrBlock::kBlockSize;
    // Both error bits are placed relative to OutOnFirstError. The collision is on channel A, and
    // the case that selects both expects an output for kEda alone.
    constexpr uint32_t kEda = Trigger::OutOnFirstError << 5, kEdb = Trigger::OutOnFirstError << 8;
    struct Case {
        const char* what;
        Card card;
        uint32_t reg, value;
        uint32_t block; // of the controller that joins the cluster
        bool collide;   // two senders in slot 9 on channel A
        uint32_t line, controller;
        uint32_t conditions; // one output for each bit, in this order
    };
    // On a PMC card the register selects the line, and its Controller field selects the
    // controller. A 1 outside that field leaves controller 0 selected, which does not join in that
    // case, so nothing is driven. The last case sets a bit that has another meaning in a PMC line
    // register: the collision stays without effect, and the startup drives the output.
    const Case cases[] = {
        {"Cardbus, startup completed", Card::Cardbus, TriggerControl, Trigger::OutOnStartupCompleted, 0, false, 1, 0,
         Trigger::OutOnStartupCompleted},
        {"Cardbus, any error and EDA, not EDB", Card::Cardbus, TriggerControl, Trigger::OutOnAnyError | kEda | kEdb, 0,
         true, 1, 0, Trigger::OutOnAnyError | kEda},
        {"Cardbus, no collision, no error", Card::Cardbus, TriggerControl, Trigger::OutOnAnyError, 0, false, 1, 0, 0},
        {"PMC line 2, startup completed of controller 0", Card::Pmc, TriggerLine2, OutOnStartupCompleted, 0, false, 2,
         0, OutOnStartupCompleted},
        {"PMC line 1, startup completed of controller 1", Card::Pmc, TriggerLine1,
         OutOnStartupCompleted | fieldBits(Controller, 1), kBlock1, false, 1, 1, OutOnStartupCompleted},
        {"PMC, the controller index in bits 0-1: controller 0, which stays out", Card::Pmc, TriggerLine1,
         OutOnStartupCompleted | 1, kBlock1, false, 1, 0, 0},
        {"PMC line 1, error detected", Card::Pmc, TriggerLine1, OutOnErrorDetected, 0, true, 1, 0, OutOnErrorDetected},
        {"PMC, the Cardbus error bit: startup completed on a PMC line", Card::Pmc, TriggerLine1, Trigger::OutOnAnyError,
         0, true, 1, 0, OutOnStartupCompleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardFixture f(describe(c.card));
        // The command must be in place before the controller joins, because the startup output is
        // driven while it does. For the same reason the outputs are not cleared afterwards.
        f.wr(C, c.reg, c.value);
        joinCluster(f, kBothChannels, c.block);
        if (c.collide) {
            FlexRayFrame frame;
            frame.id = 9;
            // A static slot carries the cluster's fixed payload length, so the frames themselves
            // are regular and the collision is what remains to be detected.
            frame.lengthWords = kStandardFlexRayCluster.payloadLengthStatic;
            f.card->injectFlexRayFrame(0, frame, 1);
            f.card->injectFlexRayFrame(0, frame, 1);
            // One cycle from any point contains slot 9 once, so the two waiting frames meet in it.
            f.run(kCycle);
        }
        std::vector<TriggerOutput> expected;
        // Each round takes the lowest set bit and then clears it: 0b10100 gives 0b00100, then
        // 0b10000. Outputs of one event are thus expected from the lowest condition bit upwards,
        // and 0 expects none.
        for (uint32_t bits = c.conditions; bits; bits &= bits - 1)
            expected.push_back({0, c.line, 1u << std::countr_zero(bits), c.controller});
        std::vector<TriggerOutput> seen = f.card->triggerOutputs();
        for (TriggerOutput& o : seen)
            o.timeNs = 0; // not compared
        EXPECT_EQ(seen, expected);
    }
}

// Two software pulses are sent, the first with the output selected and the second without: one
// output but two records must result.
TEST(TriggerOutputs, TheSoftwarePulseOutputRepeatsEachPulse)
{
    CardFixture f(CardFixture::quietCardbus());
    f.wr(C, TriggerControl, Trigger::OutOnSoftwarePulse | Trigger::SoftwarePulse);
    // A register write takes no simulated time, so the time read after it is that of the pulse.
    const uint64_t at = f.card->now();
    f.wr(C, TriggerControl, Trigger::SoftwarePulse); // the output no longer selected
    EXPECT_EQ(f.card->triggerOutputs(), (std::vector<TriggerOutput>{{at, 1, Trigger::OutOnSoftwarePulse, 0}}));
    EXPECT_EQ(f.records.ofKind(9).size(), 2u);
}

} // namespace
} // namespace sim
