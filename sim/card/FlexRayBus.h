#pragma once

#include "sim/card/ERay.h"
#include "sim/card/FlexRayControllerBlock.h"
#include "sim/card/PayloadPattern.h"
#include "sim/card/Scheduler.h"

#include <deque>
#include <functional>
#include <vector>

namespace sim {

// A frame that a simulated remote node sends in its slot.
struct RemoteFlexRayFrame {
    uint32_t id = 1;
    uint32_t channels = 3; // bit 0 A, bit 1 B
    uint32_t base = 1;     // sent when cycle % base == offset
    uint32_t offset = 0;
    uint32_t lengthWords = kStandardFlexRayCluster.payloadLengthStatic;
    bool sync = false;
    bool startup = false;
    PayloadPattern pattern;
};

// One frame on one channel, as the card's monitor sees it.
struct FlexRayBusEvent {
    const FlexRayFrame* frame = nullptr;
    uint32_t channel = 0; // 1 A, 2 B
    uint64_t timeNs = 0;
    bool transmitted = false; // sent by the card's own controller
    uint32_t buffer = 0;      // message buffer that sent it
    bool acknowledge = false;
    bool selfSync = false; // sent by the self-synchronisation unit
    // What the receivers made of the slot: two senders garble each other (syntax and content
    // error); a static frame of another length than the cluster's is a content error.
    bool collision = false;
    bool contentError = false;
    // The card's controller listens at another bit rate than the cluster's: through it the frame
    // is nothing but coding errors.
    bool undecodable = false;
};

// Error types of the error records a slot produces.
namespace FlexRayErrorType {
inline constexpr uint32_t Syntax = 11, Content = 12;
}

// The FlexRay cluster of one card controller. The cluster owns its timing: the controller takes
// part only when configured with it (bit rate, cycle, static and dynamic segment); in monitor mode
// it takes no part but decodes frames only at the cluster's bit rate. The cluster runs while at
// least two coldstart nodes keep it going (remote nodes sending startup frames, the card's
// self-synchronisation unit with a static buffer, the controller itself as a coldstart node); then
// remote nodes send in their slots and the controller's transmit buffers send while it is in
// NORMAL_ACTIVE. A slot with two senders on a channel is a collision. The frames of a cycle are
// produced when the cycle ends, each with the time of its slot.
class FlexRayBus {
public:
    using Observer = std::function<void(const FlexRayBusEvent&)>;
    using CycleObserver = std::function<void(uint32_t cycle, uint64_t startNs)>;

    FlexRayBus(Scheduler& scheduler, const FlexRayTiming& cluster);
    ~FlexRayBus();
    FlexRayBus(const FlexRayBus&) = delete;
    FlexRayBus& operator=(const FlexRayBus&) = delete;

    void attach(FlexRayControllerBlock* block);
    void addNode(const RemoteFlexRayFrame& node);
    void setObserver(Observer observer) { observer_ = std::move(observer); }
    void setCycleObserver(CycleObserver observer) { cycleObserver_ = std::move(observer); }

    void start();
    void stop();
    bool started() const { return started_; }
    // Remote nodes that send startup frames.
    uint32_t remoteColdstartNodes() const;
    // Test hook: other nodes (no frames of their own) keep the cluster running.
    void setPartnerPresent(bool present) { partners_ = present ? 2 : 0; }
    // The cluster runs: at least two coldstart nodes keep it going.
    bool running() const;

    // A frame from an outside node, sent in its slot of the next cycle on the given channels.
    void inject(const FlexRayFrame& frame, uint32_t channels);

    const FlexRayTiming& timing() const { return cluster_; }
    uint32_t cycle() const { return cycle_; }

private:
    struct Node {
        RemoteFlexRayFrame remote;
        uint32_t sequence = 0;
        uint32_t headerCrc = 0; // of its header, the same in every cycle
    };
    struct Pending {
        FlexRayFrame frame;
        uint32_t channels = 0;
        bool transmitted = false;
        uint32_t buffer = 0;
        bool acknowledge = false;
        bool selfSync = false;
        bool collision = false;
        bool contentError = false;
    };

    void scheduleCycleEnd(uint64_t startNs);
    void runCycle(uint64_t startNs, uint64_t endNs);
    void collectOwn(uint32_t cycle);
    void judgeSlots();

    Scheduler& scheduler_;
    FlexRayTiming cluster_;
    uint32_t partners_ = 0;
    uint32_t coldstartNodes() const;
    FlexRayControllerBlock* block_ = nullptr;
    std::vector<Node> nodes_;
    std::deque<Pending> injected_;
    Observer observer_;
    CycleObserver cycleObserver_;
    bool started_ = false;
    uint32_t cycle_ = 0;
    Scheduler::EventId event_ = 0;
    std::vector<Pending> frames_; // reused every cycle
    std::vector<ERayTransmission> transmissions_;
};

} // namespace sim
