#pragma once

#include "sim/card/CardParts.h"
#include "sim/card/Scheduler.h"

#include <cstdint>
#include <deque>

namespace sim {

// The card firmware's service of its CAN receive objects. A receive object that stores a frame
// holds it with NewDat set until the firmware has read it out (through the controller's second
// interface register set, NewDat and IntPnd cleared, the MsgLst it reports cleared with them). The
// firmware reads one object at a time, for all the card's controllers, in the order they stored,
// each `readoutNs` after the one before and no sooner than `readoutNs` after its frame ended. A
// frame that reaches an object before the firmware read the previous one out sets MsgLst: that
// previous frame was never read.
class CanReadout {
public:
    // A readout's time (our choice; the cards' descriptions give none): the shortest CAN frame
    // lasts 47 µs at 1 Mbit/s, so the firmware keeps up with eight controllers that all receive
    // back to back.
    static constexpr uint64_t kReadoutNs = 5'000;

    CanReadout(Scheduler& scheduler, const CardParts& parts);
    ~CanReadout();
    CanReadout(const CanReadout&) = delete;
    CanReadout& operator=(const CanReadout&) = delete;

    // Receive object `object` (1..128) of CAN controller `controller` stored a frame just now.
    void stored(uint32_t controller, uint32_t object);
    // The controllers of `canMask` were reset: their objects are empty, nothing is left to read.
    void forget(uint32_t canMask);
    // Power-on: nothing pending.
    void reset();

    // Test hook: a slower (or faster) firmware.
    void setReadoutNs(uint64_t ns) { readoutNs_ = ns; }
    uint64_t readoutNs() const { return readoutNs_; }

private:
    struct Pending {
        uint32_t controller, object;
    };
    void schedule();
    void readNext();

    Scheduler& scheduler_;
    const CardParts& parts_;
    uint64_t readoutNs_ = kReadoutNs;
    std::deque<Pending> pending_;
    Scheduler::EventId event_ = 0;
};

} // namespace sim
