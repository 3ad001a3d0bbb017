/*
 * Models the trigger lines of a simulated card: edges on an input become trigger records, and bus
 * cycles, errors, startup and software triggers become entries in a bounded list of outputs. Each
 * path first asks which register model the card has. With a trigger control register there is one
 * line, and bus events count for controller 0 only; otherwise two lines each have a register that
 * makes them an input or ties them to a controller. The registers are read anew at each event, so
 * a change takes effect from the next one.
 */
#include "sim/card/TriggerUnit.h"

#include "sim/card/BitField.h"

#include <algorithm>

namespace sim {

using namespace CardReg;

namespace {

// Compares the state with its low four bits cleared, so the states that share the upper half of
// the Startup value count too.
bool isStartupState(Poc poc)
{
    return (static_cast<uint32_t>(poc) & 0xF0) == static_cast<uint32_t>(Poc::Startup);
}

// What a cycle of the bus can drive through the control register of a Cardbus or USB card.
constexpr uint32_t kCycleOutputs = Trigger::OutOnCycle | Trigger::OutOnSlotA | Trigger::OutOnSlotB
                                 | Trigger::OutOnCycleSlotA | Trigger::OutOnCycleSlotB | Trigger::OutOnEveryCycle
                                 | Trigger::OutOnDynamicStart;
constexpr uint32_t kChannelA = 1, kChannelB = 2, kEitherChannel = kChannelA | kChannelB;

constexpr uint32_t kLineOutputs =
    TriggerLineBits::OutOnErrorDetected | TriggerLineBits::OutOnStartupCompleted | TriggerLineBits::OutOnCycleStart;

} // namespace

TriggerUnit::TriggerUnit(Scheduler& scheduler, const CardRegisterFile& registers, const CardParts& parts,
                         RecordProducer& records)
    : scheduler_(scheduler), registers_(registers), parts_(parts), records_(records)
{
}

// A new generation turns the closing edge of a pulse still waiting in the scheduler into a no-op,
// so a pulse begun before the reset leaves no record after it.
void TriggerUnit::reset()
{
    ++generation_;
    outputs_.clear();
}

uint32_t TriggerUnit::lineCount() const
{
    return registers_.hasTriggerControl() ? 1 : 2;
}

void TriggerUnit::pulseInput(uint32_t line, bool level)
{
    if (line < 1 || line > lineCount())
        return;
    // A pulse is two opposite edges, and the line's polarity selects one of them. With level true
    // on a line set to falling edges, the record comes kTriggerInputPulseNs later, at the closing
    // edge.
    edge(line, level);
    scheduler_.after(kTriggerInputPulseNs, [this, line, level, generation = generation_](uint64_t) {
        if (generation == generation_)
            edge(line, !level);
    });
}

void TriggerUnit::edge(uint32_t line, bool rising)
{
    TriggerRecord r;
    if (registers_.hasTriggerControl()) {
        const uint32_t control = registers_.triggerControl();
        if (!(control & Trigger::LineIn) || rising != ((control & Trigger::RisingEdge) != 0))
            return;
        r.condition = Trigger::ConditionLineIn;
    } else {
        const uint32_t reg = registers_.triggerLine(line);
        if (!(reg & TriggerLineBits::Input))
            return;
        const bool set = (reg & TriggerLineBits::Polarity) != 0;
        // Compares bits 8 to 23 of the firmware version: 0x00010203 gives 0x0102. Firmware below
        // the limit reads the polarity bit the other way round, so there a set bit selects the
        // falling edge.
        const bool risingWhenSet =
            ((registers_.firmwareVersion() >> 8) & 0xFFFF) >= TriggerLineBits::kRisingWhenSetFrom;
        if (rising != (risingWhenSet ? set : !set))
            return;
        r.condition = Trigger::ConditionLineInWithLine;
        r.line = line;
    }
    r.edge = rising ? Trigger::EdgeRising : Trigger::EdgeFalling;
    records_.trigger(r);
}

void TriggerUnit::drive(uint32_t line, uint32_t condition, uint32_t controller, uint64_t timeNs)
{
    outputs_.push_back(TriggerOutput{timeNs, line, condition, controller});
    if (outputs_.size() > kTriggerOutputsKept)
        outputs_.pop_front();
}

// The bounds check comes first because the controller number indexes the buses as well. On a
// running bus a passive controller follows whatever the channels; otherwise the controller must be
// receiving on at least one of the channels asked for.
bool TriggerUnit::follows(uint32_t controller, uint32_t channels) const
{
    if (controller >= parts_.flexray.size() || !parts_.flexrayBuses[controller]->running())
        return false;
    if (registers_.passive(controller))
        return true;
    const ERay& eray = parts_.flexray[controller]->eray();
    return eray.receiving() && (eray.channels() & channels) != 0;
}

// Answers the output conditions enabled on this line for this controller, or 0 when the line is an
// input or belongs to another controller.
uint32_t TriggerUnit::lineOutput(uint32_t line, uint32_t controller) const
{
    const uint32_t reg = registers_.triggerLine(line);
    if ((reg & TriggerLineBits::Input) || getField(reg, TriggerLineBits::Controller) != controller)
        return 0;
    return reg & kLineOutputs;
}

void TriggerUnit::softwareTriggered(uint32_t condition)
{
    records_.softwareTrigger(condition);
    if (registers_.triggerControl() & Trigger::OutOnSoftwarePulse)
        drive(1, Trigger::OutOnSoftwarePulse, 0, scheduler_.now());
}

// Called with the start time of a cycle, it works out all outputs of that cycle at once, so an
// entry can carry a time later than startNs.
void TriggerUnit::cycleRan(uint32_t controller, uint32_t cycle, uint64_t startNs)
{
    if (!registers_.hasTriggerControl()) {
        for (uint32_t line = 1; line <= 2; ++line)
            if ((lineOutput(line, controller) & TriggerLineBits::OutOnCycleStart)
                && follows(controller, kEitherChannel))
                drive(line, TriggerLineBits::OutOnCycleStart, controller, startNs);
        return;
    }
    const uint32_t control = registers_.triggerControl();
    if (controller != 0 || !(control & kCycleOutputs))
        return;
    const FlexRayTiming& t = parts_.flexrayBuses[controller]->timing();
    const uint32_t config = registers_.triggerConfig();
    const bool configuredCycle = cycle == getField(config, TriggerConfigBits::Cycle);
    std::vector<TriggerOutput> due;
    if (follows(0, kEitherChannel)) {
        if (control & Trigger::OutOnEveryCycle)
            due.push_back({startNs, 1, Trigger::OutOnEveryCycle, 0});
        if ((control & Trigger::OutOnCycle) && configuredCycle)
            due.push_back({startNs, 1, Trigger::OutOnCycle, 0});
        // The dynamic part begins at the slot after the last static one: with 60 static slots that
        // is slot 61. Without minislots there is no such start.
        if ((control & Trigger::OutOnDynamicStart) && t.minislots)
            due.push_back({startNs + t.slotOffsetNs(t.staticSlots + 1), 1, Trigger::OutOnDynamicStart, 0});
    }
    struct SlotCondition {
        uint32_t bit, field, channel;
        bool everyCycle;
    };
    // The slot-only conditions apply in each cycle, the cycle-and-slot ones only in the configured
    // cycle. Both kinds share one slot field per channel.
    const SlotCondition slots[] = {{Trigger::OutOnSlotA, TriggerConfigBits::SlotA, kChannelA, true},
                                   {Trigger::OutOnSlotB, TriggerConfigBits::SlotB, kChannelB, true},
                                   {Trigger::OutOnCycleSlotA, TriggerConfigBits::SlotA, kChannelA, false},
                                   {Trigger::OutOnCycleSlotB, TriggerConfigBits::SlotB, kChannelB, false}};
    for (const SlotCondition& s : slots) {
        // Slot 0 selects nothing. With 60 static slots and 40 minislots, slot 100 is the last one
        // accepted and 101 is skipped.
        const uint32_t slot = getField(config, s.field);
        // A slot beyond the static slots and the minislots never comes in a cycle.
        if (!(control & s.bit) || !(s.everyCycle || configuredCycle) || slot == 0 || slot > t.staticSlots + t.minislots
            || !follows(0, s.channel))
            continue;
        due.push_back({startNs + t.slotOffsetNs(slot), 1, s.bit, 0});
    }
    // The entries were gathered by condition, not by time: slot A at 5 is added before slot B at
    // 2. Sorting keeps the cycle's outputs oldest first, and a stable sort leaves conditions due
    // at the same time in the order they were added.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.timeNs < b.timeNs; });
    for (const TriggerOutput& o : due)
        drive(o.line, o.condition, o.controller, o.timeNs);
}

void TriggerUnit::errorRaised(uint32_t controller, uint32_t eirBits)
{
    const uint64_t now = scheduler_.now();
    if (!registers_.hasTriggerControl()) {
        for (uint32_t line = 1; line <= 2; ++line)
            if ((lineOutput(line, controller) & TriggerLineBits::OutOnErrorDetected)
                && (eirBits & Trigger::kBusErrorFlags))
                drive(line, TriggerLineBits::OutOnErrorDetected, controller, now);
        return;
    }
    const uint32_t control = registers_.triggerControl();
    if (controller != 0)
        return;
    if ((control & Trigger::OutOnAnyError) && (eirBits & Trigger::kBusErrorFlags))
        drive(1, Trigger::OutOnAnyError, 0, now);
    // Bit i above OutOnFirstError belongs to entry i of kErrorFlagOf. Each match drives its own
    // output, so two flags raised together can give two entries, besides the one for any error.
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t bit = Trigger::OutOnFirstError << i;
        if ((control & bit) && (eirBits & Trigger::kErrorFlagOf[i]))
            drive(1, bit, 0, now);
    }
}

// Only the step from a startup state straight to NormalActive completes a startup; reaching
// NormalActive from another state drives nothing.
void TriggerUnit::pocChanged(uint32_t controller, Poc from, Poc to)
{
    if (to != Poc::NormalActive || !isStartupState(from))
        return;
    const uint64_t now = scheduler_.now();
    if (!registers_.hasTriggerControl()) {
        for (uint32_t line = 1; line <= 2; ++line)
            if (lineOutput(line, controller) & TriggerLineBits::OutOnStartupCompleted)
                drive(line, TriggerLineBits::OutOnStartupCompleted, controller, now);
        return;
    }
    if (controller == 0 && (registers_.triggerControl() & Trigger::OutOnStartupCompleted))
        drive(1, Trigger::OutOnStartupCompleted, 0, now);
}

} // namespace sim
