/*
 * Simulates the traffic on one CAN bus between a controller and a set of periodic nodes. Node
 * events and inject() put frames into ready_, and kick() books an arbitration that picks the frame
 * with the lowest key among these and the controller's own. The winner occupies the bus until its
 * end time, when complete() reports to the controller, then to the observer, and kicks again if
 * more is waiting. Everything runs as scheduler events, and busy_ and arbitration_ make sure that
 * one frame at a time is under way.
 */
#include "sim/card/CanBus.h"

namespace sim {

// A rate of 0 is replaced, because frame times are divided by it while no controller is running.
CanBus::CanBus(Scheduler& scheduler, uint32_t defaultBitrate)
    : scheduler_(scheduler), defaultBitrate_(defaultBitrate == 0 ? 500000 : defaultBitrate)
{
}

CanBus::~CanBus()
{
    stop();
    if (controller_)
        controller_->setListener(nullptr);
}

void CanBus::attach(DCanController* controller)
{
    controller_ = controller;
    if (controller_)
        controller_->setListener(this);
}

const std::vector<RemoteCanFrame> CanBus::nodes() const
{
    std::vector<RemoteCanFrame> out;
    for (const Node& node : nodes_)
        out.push_back(node.remote);
    return out;
}

uint32_t CanBus::bitrate() const
{
    if (controller_ && controller_->running())
        return controller_->bitrate();
    return defaultBitrate_;
}

// 130 bits at 500000 bit/s take 260000 ns. The product is formed in 64 bits, as 130 * 10^9 would
// overflow 32.
uint64_t CanBus::frameDurationNs(const CanFrame& frame) const
{
    return uint64_t(frame.wireBits()) * 1'000'000'000ull / bitrate();
}

void CanBus::start()
{
    // A second start would give each node another chain of events and double its traffic.
    if (started_)
        return;
    started_ = true;
    for (size_t i = 0; i < nodes_.size(); ++i)
        scheduleNode(i, scheduler_.now() + nodes_[i].remote.offsetNs);
}

// Frames already in ready_ stay and still go out. The sequence numbers stay too, so a later start
// continues the payload pattern.
void CanBus::stop()
{
    started_ = false;
    for (Node& node : nodes_) {
        scheduler_.cancel(node.event);
        node.event = 0;
    }
}

// Each event books the next one from its own due time t, so the period does not drift. The id is
// stored so that stop() can break the chain.
void CanBus::scheduleNode(size_t index, uint64_t due)
{
    nodes_[index].event = scheduler_.at(due, [this, index](uint64_t t) {
        Node& node = nodes_[index];
        CanFrame frame = node.remote.frame;
        // The sequence advances even when the frame is then dropped for a full queue, so the loss
        // shows as a gap in the payloads.
        node.remote.pattern.fill(frame.data.data(), frame.dataBytes(), node.sequence++);
        // A node that cannot keep up with its period on a full bus does not queue up without end.
        if (ready_.size() < 64)
            ready_.push_back(Ready{frame, 0});
        // Period 0 means back to back: the next frame is due when this one could have ended.
        const uint64_t period = node.remote.periodNs == 0 ? frameDurationNs(frame) : node.remote.periodNs;
        scheduleNode(index, t + period);
        kick();
    });
}

// The limit of 64 does not apply here. A nonzero error makes the frame fail once it has won the
// bus.
void CanBus::inject(const CanFrame& frame, uint32_t error)
{
    ready_.push_back(Ready{frame, error});
    kick();
}

// Can be called at any time: while a frame is on the wire or an arbitration is booked it does
// nothing, since complete() or that event will look at the queue.
void CanBus::kick()
{
    if (busy_ || arbitration_ != 0)
        return;
    arbitration_ = scheduler_.at(std::max(scheduler_.now(), busyUntil_), [this](uint64_t t) {
        // Cleared first, because an arbitration that finds no frame would otherwise block every
        // later kick().
        arbitration_ = 0;
        arbitrate(t);
    });
}

// The lowest key wins, as a dominant 0 does on the wire. For base 0x123 a standard data frame
// gives 0x24600000, a standard remote frame 0x24700000 and an extended frame at least 0x24780000,
// so they win in that order.
uint32_t canArbitrationKey(const CanFrame& frame)
{
    constexpr uint32_t kExtensionBits = 18;
    const uint32_t base = frame.extended ? (frame.id >> kExtensionBits) & 0x7FF : frame.id & 0x7FF;
    const uint32_t extension = frame.extended ? frame.id & ((1u << kExtensionBits) - 1) : 0;
    // 11 + 1 + 1 + 18 + 1 = 32 bits; a standard frame ends at its IDE bit, which decides.
    const uint32_t rtrOrSrr = frame.extended ? 1 : uint32_t(frame.remote);
    return (base << 21) | (rtrOrSrr << 20) | (uint32_t(frame.extended) << 19) | (extension << 1)
         | (frame.extended ? uint32_t(frame.remote) : 0);
}

void CanBus::arbitrate(uint64_t t)
{
    if (own_ && controller_ && !controller_->running())
        own_.reset(); // the controller left the bus (bus off, Init) before its frame got the bus
    if (!own_ && controller_)
        own_ = controller_->takeTransmission();
    auto winner = ready_.end();
    // Strictly less, so of equal keys the one queued first wins and frames of one node keep their
    // order.
    for (auto it = ready_.begin(); it != ready_.end(); ++it)
        if (winner == ready_.end() || canArbitrationKey(it->frame) < canArbitrationKey(winner->frame))
            winner = it;
    CanBusEvent event;
    // On a tie the queued frame goes first. A losing own_ is kept and competes again in the next
    // round.
    if (own_ && (winner == ready_.end() || canArbitrationKey(own_->frame) < canArbitrationKey(winner->frame))) {
        event.frame = own_->frame;
        event.transmitted = true;
        event.acknowledge = own_->acknowledge;
        if (bitErrors_)
            event.error = DCan::Lec::Bit0;
        else if (!acknowledged())
            event.error = DCan::Lec::Ack;
        sending_ = own_;
        own_.reset();
    } else if (winner != ready_.end()) {
        event.frame = winner->frame;
        event.error = winner->error;
        ready_.erase(winner);
    } else {
        return;
    }
    // A failed frame is followed by an error frame (6 dominant bits and the 8-bit delimiter).
    constexpr uint32_t kErrorFrameBits = 14;
    // At 500000 bit/s the error frame adds 28000 ns.
    event.endNs = t + frameDurationNs(event.frame) + (event.error ? kErrorFrameBits * 1'000'000'000ull / bitrate() : 0);
    busy_ = true;
    busyUntil_ = event.endNs;
    onWire_ = event; // one frame at a time: kept here rather than in the event's own copy
    scheduler_.at(event.endNs, [this](uint64_t) { complete(onWire_); });
}

void CanBus::complete(const CanBusEvent& sent)
{
    // Released before the callbacks, so that a kick() during them is not ignored.
    busy_ = false;
    CanBusEvent event = sent;
    if (event.transmitted && sending_ && controller_) {
        if (event.error)
            controller_->transmissionFailed(*sending_, event.error);
        else
            controller_->transmissionComplete(*sending_);
    }
    sending_.reset();
    // The controller receives only the frames of others, not its own.
    if (!event.transmitted && controller_) {
        if (event.error)
            controller_->receptionFailed(event.error);
        else
            event.storedIn = controller_->receive(event.frame, &event.messageLost);
    }
    // Called after the controller, so the event already says where the frame was stored and
    // whether a message was lost.
    if (observer_)
        observer_(event);
    if (own_ || !ready_.empty() || (controller_ && controller_->hasPendingTransmission()))
        kick();
}

} // namespace sim
