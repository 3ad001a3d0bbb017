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
    uint64_t endNs = 0;       // end of frame
    bool transmitted = false; // sent by the card's own controller
    bool acknowledge = true;  // own transmission to be reported
    bool messageLost = false; // it overwrote a frame its receive object held unread
    uint32_t storedIn = 0;    // the controller's receive object that stored it (0: none)
    uint32_t error = 0;       // the controller's last error code (DCan::Lec) when the frame failed
};

// The arbitration field as the bus compares it, most significant bit first (a lower value is
// dominant and wins): base identifier, RTR or SRR, IDE, identifier extension, RTR. A standard
// frame beats an extended one with the same base identifier, a data frame a remote frame.
uint32_t canArbitrationKey(const CanFrame& frame);

// One CAN bus with the card's controller and simulated remote nodes. Frames go on the wire one at
// a time, the lowest arbitration field first; a frame's duration follows the bit rate (the
// controller's once it runs). The controller's frame is acknowledged only when another node is on
// the bus (a remote sender or a silent node); otherwise it fails with an acknowledge error.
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
    // Nodes that send nothing but acknowledge what they receive.
    void setSilentNodes(uint32_t count) { silentNodes_ = count; }
    bool acknowledged() const { return !nodes_.empty() || silentNodes_ > 0; }
    // Test hook: every frame of the controller meets a bit error (a shorted bus), so its error
    // count climbs to bus off.
    void setBitErrors(bool on) { bitErrors_ = on; }
    const std::vector<RemoteCanFrame> nodes() const;

    // Starts the remote nodes' schedules at the current model time.
    void start();
    void stop();
    bool started() const { return started_; }

    // A frame from an outside node, sent as soon as the bus is free. With an error (DCan::Lec:
    // stuff, form or CRC) the frame fails on the wire: every receiver counts it as a receive error.
    void inject(const CanFrame& frame, uint32_t error = 0);

    uint32_t bitrate() const;
    uint64_t frameDurationNs(const CanFrame& frame) const;

    void transmissionRequested() override { kick(); }

private:
    struct Node {
        RemoteCanFrame remote;
        uint32_t sequence;
        Scheduler::EventId event;
    };
    // A remote node's frame waiting for the bus, and the error it will meet there.
    struct Ready {
        CanFrame frame;
        uint32_t error = 0;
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
    std::deque<Ready> ready_;
    uint32_t silentNodes_ = 0;
    bool bitErrors_ = false;
    bool started_ = false;
    bool busy_ = false;
    CanBusEvent onWire_; // the frame on the wire while busy_
    Scheduler::EventId arbitration_ = 0;
    uint64_t busyUntil_ = 0;
};

} // namespace sim
