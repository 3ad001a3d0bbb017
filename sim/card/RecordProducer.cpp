/*
 * Turns events on the simulated buses, software triggers and two periodic timers into card records
 * for a sink. A caller reports an event, the gates check sink, card presence and reception, a
 * record struct is filled, the encoder makes words of it and emit() delivers them before the call
 * returns. Frames and bus errors carry the bus time of their event; cycle, state and trigger
 * records carry the registers' current timestamp. Notifications and timer packets are scheduler
 * events that arm themselves again after each run, so switching them on takes a call to their
 * schedule function.
 */
#include "sim/card/RecordProducer.h"

#include "sim/card/BitField.h"

#include <algorithm>

namespace sim {

using namespace CardReg;

namespace {
constexpr uint32_t kStatusPocChange = 1; // status record type of a protocol state change
} // namespace

RecordProducer::RecordProducer(const CardDescription& description, Scheduler& scheduler,
                               const CardRegisterFile& registers, const FaultInjector& faults, const CardParts& parts)
    : description_(description), scheduler_(scheduler), registers_(registers), faults_(faults), parts_(parts)
{
}

void RecordProducer::reset()
{
    // Both counters are incremented before use, so the first trigger and the first notification
    // after a reset carry 1.
    triggerCounter_ = notificationCounter_ = 0;
    // cancel() ignores id 0, so this also works when neither event is armed.
    scheduler_.cancel(notificationEvent_);
    scheduler_.cancel(timerPacketEvent_);
    notificationEvent_ = timerPacketEvent_ = 0;
    // Takes the layout from the registers, so those have to be reset first, as
    // SimCard::powerCycle() does.
    layoutChanged();
}

void RecordProducer::emit(std::span<const uint32_t> words)
{
    // Last gate for every record, raw words included: without a sink or with the card absent the
    // record is dropped, not queued. Encoded words lie in the encoder's buffer, which the next
    // encode call reuses, so a sink has to copy what it wants to keep before it returns.
    if (producing())
        sink_->onRecord(words);
}

bool RecordProducer::frReceptionEnabled(uint32_t controller) const
{
    // Passive listening does not get round this switch: with reception off in the registers
    // nothing is captured.
    if (!registers_.flexrayReceptionOn(controller))
        return false;
    // The card captures while the controller takes part in the cluster (integrated or in monitor
    // mode), or listens passively whatever the controller does.
    return parts_.flexray[controller]->eray().receiving() || registers_.passive(controller);
}

bool RecordProducer::canReceptionEnabled(uint32_t controller) const
{
    // The register switch covers the CAN controllers together, while running() is asked of the one
    // in question.
    return registers_.canReceptionOn() && parts_.can[controller]->running();
}

uint32_t RecordProducer::flexRayIndex(uint32_t controller) const
{
    return description_.family == CardFamily::Usb ? 0 : controller;
}

uint32_t RecordProducer::timestampAt(uint64_t timeNs) const
{
    // A time before the base gives 0 instead of wrapping below zero. With the base at 5,000,000
    // ns, a time of 7,500,999 ns gives 2500: the rest below a microsecond is cut off. The result
    // wraps at 32 bits, after about 71 minutes.
    return static_cast<uint32_t>((timeNs - std::min(timeNs, registers_.timestampBaseNs())) / 1000);
}

// One bus event can give several records, in the order error, frame, network management vector,
// acknowledge. An error rules out the vector, which needs a valid frame.
void RecordProducer::flexRayEvent(uint32_t controller, const FlexRayBusEvent& e)
{
    if (!producing() || !frReceptionEnabled(controller))
        return;
    const FlexRayControllerBlock& block = *parts_.flexray[controller];
    // Through the controller the card sees only the channels the controller is connected to.
    if (!registers_.passive(controller) && !(block.eray().channels() & e.channel))
        return;
    const FlexRayFrame& f = *e.frame;
    const uint32_t ts = timestampAt(e.timeNs);
    // The null frame bit has the sense it has on the FlexRay bus: set for a frame with data, clear
    // for a null frame.
    const uint32_t flags = (f.startup ? cw::FrameHeader::StartupFrame : 0) | (f.sync ? cw::FrameHeader::SyncFrame : 0)
                         | (f.nullFrame ? 0 : cw::FrameHeader::NullFrame)
                         | (f.preamble ? cw::FrameHeader::PayloadPreamble : 0);
    // Length 0 for a null frame empties the payload span and also rules out a network management
    // vector further down. Lengths count 16-bit words, so a length of 8 gives 16 bytes.
    const uint32_t length = f.nullFrame ? 0 : f.lengthWords;
    const std::span<const uint8_t> payload(f.payload.data(), 2 * length);
    const uint32_t index = flexRayIndex(controller);

    ErrorRecord err;
    err.timestampUs = ts;
    // The channel has to be in detail1 before slotErrorRecord() is called, which takes it from
    // there for its key.
    err.detail1 = e.channel;
    err.controller = index;
    if (e.undecodable && !registers_.passive(controller)) {
        // The controller at another bit rate sees each frame as a run of coding errors, in no
        // slot and no cycle it could name.
        err.type = FlexRayErrorType::Syntax;
        // The frame id goes into the key that tells repeats apart, not into the record.
        slotErrorRecord(err, e.timeNs, f.id);
        return;
    }
    if (e.collision || e.contentError) {
        // One error record per garbled slot and channel, however many sent in it.
        err.type = e.collision ? FlexRayErrorType::Syntax : FlexRayErrorType::Content;
        err.cycle = f.cycle;
        err.detail2 = 1; // slots
        slotErrorRecord(err, e.timeNs, f.id);
    }
    // This filter decides on the frame record and the vector alone. The acknowledge below does not
    // depend on it, so a sent frame that the block does not accept can still be acknowledged.
    if (block.accepts(f.id, e.channel)) {
        FlexRayFrameRecord r;
        // The id goes in unshifted and unmasked, so it must not reach into the flag or field bits.
        r.header = f.id | flags | fieldBits(cw::FrameHeader::PayloadLength, length)
                 | fieldBits(cw::FrameHeader::CycleCount, f.cycle);
        r.headerCrc = f.headerCrc;
        r.channel = e.channel;
        // A collision sets the syntax and content error bits together. ValidFrame stands for
        // neither error, and the vector check below relies on that.
        r.slotStatus = e.collision    ? cw::SlotStatus::SyntaxError | cw::SlotStatus::ContentError
                     : e.contentError ? cw::SlotStatus::ContentError
                                      : cw::SlotStatus::ValidFrame;
        r.timestampUs = ts;
        r.controller = index;
        r.payload = payload;
        emit(encoder_.encode(r));
        // A static frame with the preamble indicator carries the network management vector.
        const uint32_t nmBytes = std::min<uint32_t>(getField(block.eray().peek(BoschERay::NEMC), ERayField::Nemc::Nml),
                                                    cw::MaxNMVectorBytes);
        // With nmBytes at 12, a payload of 5 words (10 bytes) gives no vector and one of 6 words
        // does. Slots above staticSlots are left out because in the dynamic segment the preamble
        // bit announces a message id, not a vector.
        if (r.slotStatus == cw::SlotStatus::ValidFrame && f.preamble && nmBytes > 0 && length * 2 >= nmBytes
            && f.id <= parts_.flexrayBuses[controller]->timing().staticSlots) {
            NMVectorRecord nm;
            nm.timestampUs = ts;
            nm.cycle = f.cycle;
            nm.length = nmBytes;
            std::copy(f.payload.begin(), f.payload.begin() + nmBytes, nm.vector.begin());
            nm.controller = index;
            emit(encoder_.encode(nm));
        }
    }
    if (e.transmitted) {
        // The buffer's descriptor decides on the acknowledge: it must be nonzero and name the
        // channel the frame went out on.
        const uint32_t descriptor = e.selfSync ? block.selfSyncDescriptor(e.buffer) : block.descriptor(e.buffer);
        const uint32_t channels = getField(descriptor, FrBlock::DescriptorWord::Channels);
        // A null frame is acknowledged only where the descriptor asks for null frames.
        const bool shown = !f.nullFrame || (descriptor & FrBlock::DescriptorWord::ShowNullFrames);
        if (descriptor != 0 && (channels & e.channel) && shown) {
            const bool showPayload = descriptor & FrBlock::DescriptorWord::ShowPayload;
            const uint32_t slot = e.collision    ? cw::TxAckHeader::SyntaxError | cw::TxAckHeader::ContentError
                                : e.contentError ? cw::TxAckHeader::ContentError
                                                 : cw::TxAckHeader::ValidFrame;
            TxAcknowledgeRecord a;
            a.bufferNumber = e.buffer;
            a.timestampUs = ts;
            a.cycle = f.cycle;
            // Without ShowPayload the length field is 0, in step with the empty payload span set
            // below.
            a.header = f.id | flags | slot | fieldBits(cw::TxAckHeader::PayloadLength, showPayload ? length : 0);
            a.headerCrc = f.headerCrc;
            a.channel = e.channel;
            // A self-synchronisation buffer is marked by controller word 1 (such cards have one E-Ray).
            a.controller = e.selfSync                             ? uint32_t(cw::TxAckSelfSyncBuffer)
                         : description_.family == CardFamily::Usb ? uint32_t(cw::TxAckRegularBuffer)
                                                                  : controller;
            a.payload = showPayload ? payload : std::span<const uint8_t>{};
            emit(encoder_.encode(a));
        }
    }
}

void RecordProducer::slotErrorRecord(const ErrorRecord& record, uint64_t timeNs, uint32_t id)
{
    // Two frames garbled in slot 7 at the same time on one channel give equal keys, so the second
    // makes no record. The same slot on the other channel gives a different key and its own
    // record.
    const SlotKey key{timeNs, id, record.detail1};
    if (key == lastSlotError_)
        return;
    lastSlotError_ = key;
    emit(encoder_.encode(record));
}

void RecordProducer::cycleStarted(uint32_t controller, uint32_t cycle)
{
    if (!producing() || !frReceptionEnabled(controller))
        return;
    InfoRecord r;
    r.cycle = cycle;
    r.timestampUs = registers_.timestampUs();
    r.controller = flexRayIndex(controller);
    emit(encoder_.encode(r));
}

void RecordProducer::pocChanged(uint32_t controller, Poc from, Poc to)
{
    // Asks for the register switch alone and not frReceptionEnabled(), so that state changes are
    // also reported while the controller is not receiving.
    if (!producing() || !registers_.flexrayReceptionOn(controller))
        return;
    StatusRecord r;
    r.type = kStatusPocChange;
    r.timestampUs = registers_.timestampUs();
    r.cycle = parts_.flexrayBuses[controller]->cycle();
    r.detail1 = static_cast<uint32_t>(to);
    r.controller = flexRayIndex(controller);
    r.detail2 = static_cast<uint32_t>(from);
    emit(encoder_.encode(r));
}

// An event gives at most one record: a nonzero error code takes the first branch, which returns
// before the frame path.
void RecordProducer::canEvent(uint32_t controller, const CanBusEvent& e)
{
    if (e.error) {
        // A failed frame is no frame; the card reports the error and the counters it moved (also
        // the one that took the controller off the bus). Another node's failed frame reaches the
        // record only through a controller that was on the bus to see it.
        const DCanController& can = *parts_.can[controller];
        if (!producing() || !registers_.canReceptionOn() || (!e.transmitted && !can.running()))
            return;
        // Indexed by the low three bits of the error code, so the index stays inside the table: 4
        // gives the bit 1 error, and 12 would be taken as 4 too.
        const uint32_t types[8] = {cw::CANErrorNone, cw::CANErrorStuff, cw::CANErrorForm, cw::CANErrorAcknowledge,
                                   cw::CANErrorBit1, cw::CANErrorBit0,  cw::CANErrorCRC,  cw::CANErrorNone};
        CanErrorRecord r;
        r.type = types[e.error & 7];
        const uint32_t errc = can.errorStatusWord();
        // Tested from the most to the least severe, because a controller that is off the bus can
        // have the passive and warning bits set as well.
        r.state = (errc & DCan::Errc::BOff)  ? cw::CANStateBusOff
                : (errc & DCan::Errc::EPass) ? cw::CANStatePassive
                : (errc & DCan::Errc::EWarn) ? cw::CANStateWarning
                                             : cw::CANStateActive;
        r.timestampUs = timestampAt(e.endNs);
        r.receiveErrors = can.receiveErrors();
        r.transmitErrors = can.transmitErrors();
        r.controller = controller;
        emit(encoder_.encode(r));
        return;
    }
    if (!producing() || !canReceptionEnabled(controller))
        return;
    // An own frame that no node acknowledged did not get through, so it makes no frame record.
    if (e.transmitted && !e.acknowledge)
        return;
    CanFrameRecord r;
    // Without the extended flag the id is cut to the 11 bits of a standard frame: 0x812 becomes
    // 0x012.
    r.idWord = (e.frame.extended ? (e.frame.id & cw::CANIdentifier::Identifier) | cw::CANIdentifier::Extended
                                 : e.frame.id & 0x7FF);
    r.timestampUs = timestampAt(e.endNs);
    r.flags = fieldBits(cw::CANFlags::DataLengthCode, e.frame.dlc) | (e.transmitted ? cw::CANFlags::Transmitted : 0)
            | (e.frame.remote ? cw::CANFlags::Remote : 0) | (e.messageLost ? cw::CANFlags::MessageLost : 0);
    r.controller = controller;
    // A remote frame has a length code but no data bytes. For other frames dataBytes() gives the
    // count to copy, not the raw length code.
    if (!e.frame.remote)
        std::copy(e.frame.data.begin(), e.frame.data.begin() + e.frame.dataBytes(), r.data.begin());
    emit(encoder_.encode(r));
}

void RecordProducer::softwareTrigger(uint32_t condition)
{
    TriggerRecord r;
    r.condition = condition;
    r.value = registers_.hostTime();
    trigger(r);
}

void RecordProducer::trigger(TriggerRecord r)
{
    // Timestamp and counter are set here whatever the caller put in. The counter also moves when
    // emit() drops the record, so a sink attached late can see its first trigger with a number
    // above 1.
    r.timestampUs = registers_.timestampUs();
    r.counter = ++triggerCounter_;
    emit(encoder_.encode(r));
}

void RecordProducer::scheduleNotification()
{
    // Cancelling first keeps at most one notification armed, however often this is called.
    scheduler_.cancel(notificationEvent_);
    notificationEvent_ = 0;
    const uint32_t notification = registers_.notification();
    const uint32_t period = notification & NotificationBits::PeriodMask;
    // A period of 0 must not be armed: the event would be due at once and arm itself again without
    // end inside a single advanceTo().
    if (!(notification & NotificationBits::Enable) || period == 0)
        return;
    notificationEvent_ = scheduler_.after(period * kNotificationUnitNs, [this](uint64_t) {
        // This event has left the queue. Its id must be cleared before scheduleNotification() runs
        // below, because cancel() cannot tell a finished event from a waiting one and would keep
        // the id in its list.
        notificationEvent_ = 0;
        NotificationRecord r;
        r.timestampUs = registers_.timestampUs();
        r.cycle = parts_.flexrayBuses.empty() ? 0 : parts_.flexrayBuses[0]->cycle();
        r.cardWord = ++notificationCounter_;
        emit(encoder_.encode(r));
        // Reads the registers again, so a new period or a cleared enable bit takes effect here.
        // The next run counts from the due time of this one, so the period does not drift.
        scheduleNotification();
    });
}

void RecordProducer::scheduleTimerPackets()
{
    scheduler_.cancel(timerPacketEvent_);
    timerPacketEvent_ = 0;
    const uint32_t period = registers_.timerPeriod();
    // Besides 0, a period equal to TimerPeriodBits::Period also leaves the timer off.
    if (!(registers_.enable() & EnableBits::TimerPackets) || period == 0 || period == TimerPeriodBits::Period)
        return;
    timerPacketEvent_ = scheduler_.after(period * kTimerPacketUnitNs, [this](uint64_t) {
        timerPacketEvent_ = 0;
        // The trigger record reaches the sink before onTimerPacket() raises the interrupt cause,
        // so the data is there when the driver is told.
        softwareTrigger(Trigger::ConditionTimer);
        if (onTimerPacket)
            onTimerPacket();
        scheduleTimerPackets();
    });
}

void RecordProducer::flexRayError(uint32_t controller, const ErrorRecord& record)
{
    // A timestamp of 0 means that none was given and is replaced by the present one. Reception is
    // not checked, so an injected error appears even with reception off.
    ErrorRecord r = record;
    r.controller = flexRayIndex(controller);
    if (r.timestampUs == 0)
        r.timestampUs = registers_.timestampUs();
    emit(encoder_.encode(r));
}

void RecordProducer::canErrorState(uint32_t controller, uint32_t tec, uint32_t rec, uint32_t stateBits,
                                   uint32_t errorType)
{
    const DCanController& can = *parts_.can[controller];
    CanErrorRecord r;
    r.type = errorType;
    r.state = !can.running()                  ? cw::CANStateConfiguration
            : (stateBits & DCan::Errc::BOff)  ? cw::CANStateBusOff
            : (stateBits & DCan::Errc::EPass) ? cw::CANStatePassive
            : (stateBits & DCan::Errc::EWarn) ? cw::CANStateWarning
                                              : cw::CANStateActive;
    r.timestampUs = registers_.timestampUs();
    r.receiveErrors = rec;
    r.transmitErrors = tec;
    r.controller = controller;
    if (canReceptionEnabled(controller))
        emit(encoder_.encode(r));
}

} // namespace sim
