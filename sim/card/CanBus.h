#pragma once

#include "sim/card/CanFrame.h"
#include "sim/card/DCanController.h"
#include "sim/card/PayloadPattern.h"
#include "sim/card/Scheduler.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace sim {

// A frame that a simulated remote node sends periodically.
struct RemoteCanFrame {
    CanFrame frame;
    uint64_t periodNs = 10'000'000;
    uint64_t offsetNs = 0;
    PayloadPattern pattern;
};

// What happened on the bus, as the card's monitor sees it.
struct CanBusEvent {
    CanFrame frame;
    uint64_t endNs = 0;        // end of frame
    bool transmitted = false;  // sent by the card's own controller
    bool acknowledge = true;   // own transmission to be reported
    bool messageLost = false;  // a receive object was overwritten
};

// One CAN bus with the card's controller and simulated remote nodes. Frames go on the wire one at
// a time; a frame's duration follows the bit rate (the controller's once it runs).
class CanBus final : public DCanListener {
public:
    using Observer = std::function<void(const CanBusEvent&)>;

    CanBus(Scheduler& scheduler, uint32_t defaultBitrate);
    ~CanBus() override;
    CanBus(const CanBus&) = delete;
    CanBus& operator=(const CanBus&) = delete;

    void attach(DCanController* controller);
    void setObserver(Observer observer) { observer_ = std::move(observer); }
    void addNode(const RemoteCanFrame& node) { nodes_.push_back(Node{node, 0, 0}); }
    const std::vector<RemoteCanFrame> nodes() const;

    // Starts the remote nodes' schedules at the current model time.
    void start();
    void stop();
    bool started() const { return started_; }

    // A frame from an outside node, sent as soon as the bus is free.
    void inject(const CanFrame& frame);

    uint32_t bitrate() const;
    uint64_t frameDurationNs(const CanFrame& frame) const;

    void transmissionRequested() override { kick(); }

private:
    struct Node {
        RemoteCanFrame remote;
        uint32_t sequence;
        Scheduler::EventId event;
    };

    void scheduleNode(size_t index, uint64_t due);
    void kick();
    void arbitrate(uint64_t t);
    void complete(const CanBusEvent& event);

    Scheduler& scheduler_;
    uint32_t defaultBitrate_;
    DCanController* controller_ = nullptr;
    std::optional<DCanTransmission> own_;     // taken from the controller, waiting for the bus
    std::optional<DCanTransmission> sending_; // the controller's frame on the wire
    Observer observer_;
    std::vector<Node> nodes_;
    std::deque<CanFrame> ready_;
    bool started_ = false;
    bool busy_ = false;
    Scheduler::EventId arbitration_ = 0;
    uint64_t busyUntil_ = 0;
};

} // namespace sim
