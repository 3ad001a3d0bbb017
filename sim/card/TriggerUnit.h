#pragma once

#include "sim/card/CardParts.h"
#include "sim/card/CardRegisterFile.h"
#include "sim/card/ERay.h"
#include "sim/card/RecordProducer.h"
#include "sim/card/Scheduler.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

// A test pulse on a trigger input holds its level this long before the line returns.
inline constexpr uint64_t kTriggerInputPulseNs = 10'000;
// Driven outputs the card keeps for tests (the oldest go first): an output raised every cycle
// must not grow without bound in a long run.
inline constexpr size_t kTriggerOutputsKept = 4096;

// One pulse the card drove on a trigger output.
struct TriggerOutput {
    uint64_t timeNs = 0;
    uint32_t line = 0;       // 1 or 2
    uint32_t condition = 0;  // the register bit that drove it
    uint32_t controller = 0; // FlexRay controller of a bus condition
    bool operator==(const TriggerOutput&) const = default;
};

// The card's trigger lines as their registers set them: inputs give trigger records on their
// configured edge, output conditions drive the output when the bus or the card meets them. Cardbus
// and USB cards have one line, set by the control and configuration registers and served by their
// single FlexRay controller; PMC cards have two lines, each an input or an output of the controller
// its register names.
class TriggerUnit {
public:
    TriggerUnit(Scheduler& scheduler, const CardRegisterFile& registers, const CardParts& parts,
                RecordProducer& records);

    // Power-on: pending pulses are dropped, the output log emptied.
    void reset();

    // A pulse to `level` on input `line` (1-based): the edge to the level now, the edge back
    // kTriggerInputPulseNs later.
    void pulseInput(uint32_t line, bool level);

    // What the card and its buses do.
    void softwareTriggered(uint32_t condition);
    void cycleRan(uint32_t controller, uint32_t cycle, uint64_t startNs);
    void errorRaised(uint32_t controller, uint32_t eirBits);
    void pocChanged(uint32_t controller, Poc from, Poc to);

    std::vector<TriggerOutput> outputs() const { return {outputs_.begin(), outputs_.end()}; }
    void clearOutputs() { outputs_.clear(); }

private:
    uint32_t lineCount() const;
    void edge(uint32_t line, bool rising);
    void drive(uint32_t line, uint32_t condition, uint32_t controller, uint64_t timeNs);
    // Whether the card follows the cluster's schedule through the controller on the channels (1 A, 2 B).
    bool follows(uint32_t controller, uint32_t channels) const;
    // The output condition of a PMC line register for the controller, or 0.
    uint32_t lineOutput(uint32_t line, uint32_t controller) const;

    Scheduler& scheduler_;
    const CardRegisterFile& registers_;
    const CardParts& parts_;
    RecordProducer& records_;
    std::deque<TriggerOutput> outputs_;
    uint64_t generation_ = 0; // pulses of an earlier power-on end without an edge
};

} // namespace sim
