/*
 * Plays one card controller's FlexRay cluster on model time. An event at the end of each cycle
 * gathers that cycle's frames from the attached block's E-Rays, the remote nodes and the injected
 * queue, puts them in slot order, marks garbled slots, then hands each frame per channel to the
 * controller and the observer. The event schedules the next one while the bus is started. The
 * cycle counter moves on even without enough coldstart nodes, but then no frame is sent.
 */
#include "sim/card/FlexRayBus.h"

#include <algorithm>

namespace sim {

FlexRayBus::FlexRayBus(Scheduler& scheduler, const FlexRayTiming& cluster) : scheduler_(scheduler), cluster_(cluster) {}

FlexRayBus::~FlexRayBus()
{
    // The scheduled callback holds a pointer to this bus, so it must be cancelled before the
    // object goes.
    stop();
}

void FlexRayBus::addNode(const RemoteFlexRayFrame& node)
{
    // The header CRC is computed once over the length cut to 127 words, the same cut runCycle
    // makes, so CRC and sent frame agree.
    nodes_.push_back(Node{node, 0,
                          flexRayHeaderCrc(node.sync, node.startup, node.id, std::min<uint32_t>(node.lengthWords, 127))});
    // Frames of a cycle go out in slot order.
    std::stable_sort(nodes_.begin(), nodes_.end(),
                     [](const Node& a, const Node& b) { return a.remote.id < b.remote.id; });
}

uint32_t FlexRayBus::remoteColdstartNodes() const
{
    return static_cast<uint32_t>(
        std::count_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.remote.startup && n.remote.sync; }));
}

void FlexRayBus::attach(FlexRayControllerBlock* block)
{
    block_ = block;
    // The controller asks the bus each time, so it sees the answer change as coldstart nodes come
    // and go.
    if (block_)
        block_->eray().clusterRunning = [this] { return running(); };
}

uint32_t FlexRayBus::coldstartNodes() const
{
    const ERay* eray = block_ ? &block_->eray() : nullptr;
    const ERay* unit = block_ ? block_->selfSync() : nullptr;
    // The card's own units count only when configured for this cluster: one remote startup node
    // plus a configured self-synchronisation unit makes 2, enough for running().
    return remoteColdstartNodes() + partners_ + (unit && unit->selfSyncConfigured(cluster_) ? 1 : 0)
         + (eray && eray->sendsStartupFrames(cluster_) ? 1 : 0);
}

bool FlexRayBus::running() const
{
    return started_ && coldstartNodes() >= 2;
}

void FlexRayBus::start()
{
    if (started_)
        return;
    // cycle_ is not reset, so a bus stopped and started again goes on from the cycle number it had
    // reached.
    started_ = true;
    scheduleCycleEnd(scheduler_.now());
}

void FlexRayBus::stop()
{
    started_ = false;
    scheduler_.cancel(event_);
    event_ = 0;
}

void FlexRayBus::inject(const FlexRayFrame& frame, uint32_t channels)
{
    Pending p;
    p.frame = frame;
    p.channels = channels;
    injected_.push_back(p);
}

void FlexRayBus::scheduleCycleEnd(uint64_t startNs)
{
    event_ = scheduler_.at(startNs + cluster_.cycleNs, [this, startNs](uint64_t t) {
        // This event has fired, so its id is dropped before runCycle, where an observer may call
        // stop(). started_ is therefore read again afterwards, and the next cycle begins at this
        // one's end.
        event_ = 0;
        runCycle(startNs, t);
        if (started_)
            scheduleCycleEnd(t);
    });
}

void FlexRayBus::collectOwn(uint32_t cycle)
{
    ERay& eray = block_->eray();
    for (ERay* sender : {&eray, block_->selfSync()}) {
        if (!sender)
            continue;
        const bool selfSync = sender != &eray;
        transmissions_.clear();
        sender->collectTransmissions(cycle, cluster_, transmissions_, selfSync);
        for (ERayTransmission& tx : transmissions_) {
            // Each channel is checked against the block list by itself: a buffer sending on both
            // (3) with B blocked goes out on A (1), and one with both blocked is left out.
            uint32_t channels = 0;
            for (uint32_t ch : {1u, 2u})
                if ((tx.channels & ch) && !block_->transmitBlocked(tx.frame.id, ch))
                    channels |= ch;
            if (channels)
                frames_.push_back(Pending{tx.frame, channels, true, tx.buffer, tx.acknowledge, selfSync});
        }
    }
}

// Marks what the receivers see of each slot: a second sender on a channel garbles both frames.
void FlexRayBus::judgeSlots()
{
    // Works on runs of equal ids, so frames_ must be sorted by slot. Senders on A (1) and on B (2)
    // do not clash; 1 and 3 share A, and then both frames are marked as a whole, the second on B
    // too.
    for (size_t i = 0; i < frames_.size();) {
        size_t end = i + 1;
        while (end < frames_.size() && frames_[end].frame.id == frames_[i].frame.id)
            ++end;
        for (size_t a = i; a < end; ++a) {
            Pending& p = frames_[a];
            for (size_t b = i; b < end; ++b)
                if (a != b && (frames_[b].channels & p.channels))
                    p.collision = true;
            p.contentError = cluster_.isStatic(p.frame.id) && p.frame.lengthWords != cluster_.payloadLengthStatic;
        }
        i = end;
    }
}

void FlexRayBus::runCycle(uint64_t startNs, uint64_t endNs)
{
    const FlexRayTiming& t = cluster_;
    // The counter runs 0 to 63 and advances before the work, so cycle() asked from an observer
    // already gives the next cycle.
    const uint32_t cycle = cycle_;
    cycle_ = (cycle_ + 1) % 64;
    frames_.clear();

    ERay* eray = block_ ? &block_->eray() : nullptr;
    if (!running()) {
        // No cluster, no slots: nobody sends, not even an outside node.
        injected_.clear();
        if (eray)
            eray->cycleEnded(cycle, false, eray->timing().sameCluster(t));
        // Returning here also skips both observers: they hear of running cycles only.
        return;
    }

    if (eray) {
        eray->cycleStarted(cycle);
        collectOwn(cycle);
    }
    for (Node& node : nodes_) {
        const RemoteFlexRayFrame& r = node.remote;
        // With base 4 and offset 1 the node sends in cycles 1, 5, 9 and so on. Base 0 never sends,
        // and testing it first avoids a division by zero.
        if (r.base == 0 || cycle % r.base != r.offset % r.base)
            continue;
        Pending& p = frames_.emplace_back();
        p.channels = r.channels;
        FlexRayFrame& f = p.frame;
        f.id = r.id;
        f.cycle = cycle;
        f.lengthWords = std::min<uint32_t>(r.lengthWords, 127);
        f.sync = r.sync;
        f.startup = r.startup;
        f.headerCrc = node.headerCrc;
        // The sequence number counts frames sent, not cycles, so a pattern does not skip steps
        // when base is above 1.
        r.pattern.fill(f.payload.data(), 2 * f.lengthWords, node.sequence++);
    }
    while (!injected_.empty()) {
        Pending p = injected_.front();
        injected_.pop_front();
        p.frame.cycle = cycle;
        frames_.push_back(p);
    }
    // Usually in slot order already (the remote nodes are kept so): a sort would only copy the
    // frames through a buffer of its own every cycle.
    const auto bySlot = [](const Pending& a, const Pending& b) { return a.frame.id < b.frame.id; };
    if (!std::is_sorted(frames_.begin(), frames_.end(), bySlot))
        std::stable_sort(frames_.begin(), frames_.end(), bySlot);
    judgeSlots();
    // Monitor mode takes no part in the cluster and so compares none of its timing, but a
    // controller at another bit rate still decodes none of its frames.
    const bool undecodable = eray && eray->receiving() && !eray->decodes(t);

    for (const Pending& p : frames_) {
        // A slot whose offset lies past the cycle is given the cycle's end as its time.
        const uint64_t at = std::min(startNs + t.slotOffsetNs(p.frame.id), endNs);
        for (uint32_t ch : {1u, 2u}) {
            if (!(p.channels & ch))
                continue;
            if (undecodable) {
                eray->codingError(ch);
            } else if (eray && (p.collision || p.contentError)) {
                // Only the main E-Ray's own frames name a buffer; the number of a
                // self-synchronisation buffer belongs to the other E-Ray.
                const bool own = p.transmitted && !p.selfSync;
                eray->slotError(p.frame.id, ch, own ? std::optional<uint32_t>(p.buffer) : std::nullopt);
            } else if (eray && !p.transmitted) {
                eray->receive(p.frame, ch);
            }
            // The event points into frames_, which the next cycle clears, so an observer must copy
            // what it wants to keep.
            if (observer_)
                observer_(FlexRayBusEvent{&p.frame, ch, at, p.transmitted, p.buffer, p.acknowledge, p.selfSync,
                                          p.collision, p.contentError, undecodable});
        }
    }
    // Timer 0 fires within the cycle; the cycle is produced at its end, so it fires now.
    if (eray && eray->timer0Due(cycle))
        eray->fireTimer0();
    if (cycleObserver_)
        cycleObserver_(cycle, startNs);
    if (eray)
        eray->cycleEnded(cycle, true, eray->timing().sameCluster(t));
}

} // namespace sim
