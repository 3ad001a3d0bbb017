#pragma once

#include "sim/card/CardParts.h"
#include "sim/card/CardRegisterFile.h"
#include "sim/card/FaultInjector.h"
#include "sim/card/HardwareDescription.h"
#include "sim/card/RecordEncoder.h"
#include "sim/card/Scheduler.h"

#include <cstdint>
#include <functional>
#include <span>

namespace sim {

// The records a card produces: frames, transmit acknowledges and network management vectors from
// its buses, cycle information, protocol state changes, FlexRay and CAN errors, software and timer
// triggers and driver notifications. Encoded in the layout the card registers choose and handed to
// the sink while the card is present and its registers have reception on.
class RecordProducer {
public:
    RecordProducer(const CardDescription& description, Scheduler& scheduler, const CardRegisterFile& registers,
                   const FaultInjector& faults, const CardParts& parts);

    void setSink(RecordSink* sink) { sink_ = sink; }
    // Called at every timer packet (the card raises its cause for it).
    std::function<void()> onTimerPacket;
    // Power-on: counters restart, nothing is scheduled, the layout follows the registers.
    void reset();
    void layoutChanged() { encoder_.setLayout(registers_.recordLayout()); }

    // Bus side.
    void flexRayEvent(uint32_t controller, const FlexRayBusEvent& event);
    void cycleStarted(uint32_t controller, uint32_t cycle);
    void pocChanged(uint32_t controller, Poc from, Poc to);
    void canEvent(uint32_t controller, const CanBusEvent& event);

    // Card side.
    void softwareTrigger(uint32_t condition);
    // A trigger record; the card numbers them (counter "SC") in the order it makes them.
    void trigger(TriggerRecord r);
    // Follow the registers' timer packet and notification settings.
    void scheduleTimerPackets();
    void scheduleNotification();

    // Injected by tests.
    void raw(std::span<const uint32_t> words) { emit(words); }
    void flexRayError(uint32_t controller, const ErrorRecord& record);
    void canErrorState(uint32_t controller, uint32_t tec, uint32_t rec, uint32_t stateBits, uint32_t errorType);

private:
    void emit(std::span<const uint32_t> words);
    // An error record of a slot and channel (the record's first detail), once however many frames
    // were garbled in it.
    void slotErrorRecord(const ErrorRecord& record, uint64_t timeNs, uint32_t id);
    bool producing() const { return sink_ && faults_.present(); }
    bool frReceptionEnabled(uint32_t controller) const;
    bool canReceptionEnabled(uint32_t controller) const;
    // The controller word of a FlexRay record: a USB card has one E-Ray.
    uint32_t flexRayIndex(uint32_t controller) const;
    // Microseconds from the card's time stamp base to a bus time.
    uint32_t timestampAt(uint64_t timeNs) const;

    const CardDescription& description_;
    Scheduler& scheduler_;
    const CardRegisterFile& registers_;
    const FaultInjector& faults_;
    const CardParts& parts_;
    RecordEncoder encoder_;
    RecordSink* sink_ = nullptr;
    struct SlotKey {
        uint64_t timeNs = UINT64_MAX;
        uint32_t id = 0, channel = 0;
        bool operator==(const SlotKey&) const = default;
    };
    SlotKey lastSlotError_;
    uint32_t triggerCounter_ = 0, notificationCounter_ = 0;
    Scheduler::EventId notificationEvent_ = 0, timerPacketEvent_ = 0;
};

} // namespace sim
