#include "sim/card/FlexRayBus.h"

#include <algorithm>

namespace sim {

FlexRayBus::FlexRayBus(Scheduler& scheduler, uint64_t defaultCycleNs)
    : scheduler_(scheduler), defaultCycleNs_(defaultCycleNs == 0 ? 5'000'000 : defaultCycleNs)
{
}

FlexRayBus::~FlexRayBus() { stop(); }

void FlexRayBus::addNode(const RemoteFlexRayFrame& node)
{
    nodes_.push_back(Node{node, 0});
    // Frames of a cycle go out in slot order.
    std::stable_sort(nodes_.begin(), nodes_.end(), [](const Node& a, const Node& b) { return a.remote.id < b.remote.id; });
}

bool FlexRayBus::hasSyncNodes() const
{
    return std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.remote.sync; });
}

FlexRayTiming FlexRayBus::timing() const
{
    if (block_) {
        const FlexRayTiming t = block_->eray().timing();
        if (t.plausible())
            return t;
    }
    // Without a usable configuration: 1 µs macroticks, static slots of 50 macroticks filling 60 %.
    FlexRayTiming t;
    t.cycleNs = defaultCycleNs_;
    t.macroticks = static_cast<uint32_t>(defaultCycleNs_ / 1000);
    t.staticSlotMt = 50;
    t.staticSlots = std::max<uint32_t>(1, t.macroticks * 6 / 10 / t.staticSlotMt);
    t.minislotMt = 5;
    t.minislots = std::max<uint32_t>(1, (t.macroticks - t.staticSlots * t.staticSlotMt) / t.minislotMt);
    return t;
}

void FlexRayBus::start()
{
    if (started_)
        return;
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
    const uint64_t endNs = startNs + timing().cycleNs;
    event_ = scheduler_.at(endNs, [this, startNs](uint64_t t) {
        event_ = 0;
        runCycle(startNs, t);
        if (started_)
            scheduleCycleEnd(t);
    });
}

void FlexRayBus::runCycle(uint64_t startNs, uint64_t endNs)
{
    const FlexRayTiming t = timing();
    const uint32_t cycle = cycle_;
    cycle_ = (cycle_ + 1) % 64;
    frames_.clear();

    ERay* eray = block_ ? &block_->eray() : nullptr;
    if (eray) {
        eray->cycleStarted(cycle);
        for (ERay* sender : {eray, block_->selfSync()}) {
            if (!sender)
                continue;
            const bool selfSync = sender != eray;
            transmissions_.clear();
            sender->collectTransmissions(cycle, transmissions_, selfSync);
            for (ERayTransmission& tx : transmissions_) {
                uint32_t channels = 0;
                for (uint32_t ch : {1u, 2u})
                    if ((tx.channels & ch) && !block_->transmitBlocked(tx.frame.id, ch))
                        channels |= ch;
                if (channels)
                    frames_.push_back(Pending{tx.frame, channels, true, tx.buffer, tx.acknowledge, selfSync});
            }
        }
    }
    for (Node& node : nodes_) {
        const RemoteFlexRayFrame& r = node.remote;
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
        f.headerCrc = flexRayHeaderCrc(f.sync, f.startup, f.id, f.lengthWords);
        r.pattern.fill(f.payload.data(), 2 * f.lengthWords, node.sequence++);
    }
    while (!injected_.empty()) {
        Pending p = injected_.front();
        injected_.pop_front();
        p.frame.cycle = cycle;
        frames_.push_back(p);
    }
    std::stable_sort(frames_.begin(), frames_.end(),
                     [](const Pending& a, const Pending& b) { return a.frame.id < b.frame.id; });

    for (const Pending& p : frames_) {
        const uint64_t at = std::min(startNs + t.slotOffsetNs(p.frame.id), endNs);
        for (uint32_t ch : {1u, 2u}) {
            if (!(p.channels & ch))
                continue;
            if (eray && !p.transmitted)
                eray->receive(p.frame, ch);
            if (observer_)
                observer_(FlexRayBusEvent{&p.frame, ch, at, p.transmitted, p.buffer, p.acknowledge, p.selfSync});
        }
    }
    // Timer 0 fires within the cycle; the cycle is produced at its end, so it fires now.
    if (eray && eray->timer0Due(cycle))
        eray->fireTimer0();
    if (cycleObserver_)
        cycleObserver_(cycle, startNs);
}

} // namespace sim
