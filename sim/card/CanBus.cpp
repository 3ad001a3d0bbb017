#include "sim/card/CanBus.h"

namespace sim {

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

uint64_t CanBus::frameDurationNs(const CanFrame& frame) const
{
    return uint64_t(frame.wireBits()) * 1'000'000'000ull / bitrate();
}

void CanBus::start()
{
    if (started_)
        return;
    started_ = true;
    for (size_t i = 0; i < nodes_.size(); ++i)
        scheduleNode(i, scheduler_.now() + nodes_[i].remote.offsetNs);
}

void CanBus::stop()
{
    started_ = false;
    for (Node& node : nodes_) {
        scheduler_.cancel(node.event);
        node.event = 0;
    }
}

void CanBus::scheduleNode(size_t index, uint64_t due)
{
    nodes_[index].event = scheduler_.at(due, [this, index](uint64_t t) {
        Node& node = nodes_[index];
        CanFrame frame = node.remote.frame;
        node.remote.pattern.fill(frame.data.data(), frame.dataBytes(), node.sequence++);
        // A node that cannot keep up with its period on a full bus does not queue up without end.
        if (ready_.size() < 64)
            ready_.push_back(frame);
        const uint64_t period = node.remote.periodNs == 0 ? frameDurationNs(frame) : node.remote.periodNs;
        scheduleNode(index, t + period);
        kick();
    });
}

void CanBus::inject(const CanFrame& frame)
{
    ready_.push_back(frame);
    kick();
}

void CanBus::kick()
{
    if (busy_ || arbitration_ != 0)
        return;
    arbitration_ = scheduler_.at(std::max(scheduler_.now(), busyUntil_), [this](uint64_t t) {
        arbitration_ = 0;
        arbitrate(t);
    });
}

void CanBus::arbitrate(uint64_t t)
{
    if (!own_ && controller_)
        own_ = controller_->takeTransmission();
    CanBusEvent event;
    // Arbitration by identifier between the controller's frame and the first waiting remote frame.
    if (own_ && (ready_.empty() || own_->frame.id <= ready_.front().id)) {
        event.frame = own_->frame;
        event.transmitted = true;
        event.acknowledge = own_->acknowledge;
        sending_ = own_;
        own_.reset();
    } else if (!ready_.empty()) {
        event.frame = ready_.front();
        ready_.pop_front();
    } else {
        return;
    }
    event.endNs = t + frameDurationNs(event.frame);
    busy_ = true;
    busyUntil_ = event.endNs;
    scheduler_.at(event.endNs, [this, event](uint64_t) { complete(event); });
}

void CanBus::complete(const CanBusEvent& sent)
{
    busy_ = false;
    CanBusEvent event = sent;
    if (event.transmitted && sending_ && controller_)
        controller_->transmissionComplete(*sending_);
    sending_.reset();
    if (!event.transmitted && controller_)
        controller_->receive(event.frame, &event.messageLost);
    if (observer_)
        observer_(event);
    if (own_ || !ready_.empty() || (controller_ && controller_->hasPendingTransmission()))
        kick();
}

} // namespace sim
