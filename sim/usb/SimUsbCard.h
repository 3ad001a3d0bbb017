#pragma once

#include "platform/Clock.h"
#include "sim/card/OverflowMark.h"
#include "sim/card/SimCard.h"
#include "sim/usb/ByteQueue.h"
#include "sim/usb/UsbRequestParser.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace sim::usb {

// The host's end of one open channel: its receive queue and whether the host takes data in.
struct HostChannel {
    // At least 4 MiB: a second of a fully loaded card's stream fits while the receiver is busy.
    static constexpr size_t kQueueBytes = 4u << 20;

    explicit HostChannel(size_t capacity = kQueueBytes) : queue(capacity) {}

    ByteQueue queue;
    bool inTaskRunning = true;
    std::function<void()> arrived; // called after bytes were queued
};

// How the card spoils the replies of the next requests (test faults).
enum class ReplyFault : uint32_t {
    None = 0,
    Lost,            // the request is carried out, its reply never comes
    Short,           // only the reply's first byte comes
    Stalled,         // the reply comes late; the card answers later requests after it
    FramingLost,     // the card answers 0x00018000 and carries nothing out
    StatusNone,      // status 0: nothing done
    StatusFirstWord, // status 2: only the first word is done
    WrongCommand,    // the reply carries another reply's command
    Split,           // the reply's first 12 bytes come at once, the rest after the stall time
    Truncated,       // the reply's last 4 bytes never come
};

// The firmware side of a simulated USB card around the card model: the register protocol of the
// configuration channel, and the record stream of the data channel.
//
// Channel A: each request is answered by one reply (status 1, the header echoed, the words read).
// Replies leave in request order, each when due. Unaligned addresses are carried out at the word
// below and remembered for tests.
//
// Channel B: the card collects the records in its own buffer and sends them to the host in
// transfers of 4096 bytes while the stream runs; 'F' sends the partly filled transfer too, 'I'
// stops sending, 'R' starts again, and the firmware reset bit of GIDX empties the buffer. Sending
// waits while the host's queue lacks room, so a full card buffer drops whole records (counted),
// and the first record it takes again follows the gap's overflow record (sim::OverflowMark).
//
// Not locked: the stand-in calls it under its device lock.
class SimUsbCard final : private RecordSink {
public:
    static constexpr size_t kCardBufferBytes = 64 * 1024;

    SimUsbCard(const CardDescription& description, const platform::Clock& clock, SimCardOptions options);
    ~SimUsbCard() override;
    SimUsbCard(const SimUsbCard&) = delete;
    SimUsbCard& operator=(const SimUsbCard&) = delete;

    SimCard& model() { return *model_; }

    // channel 0 = A, 1 = B; null disconnects.
    void connect(int channel, HostChannel* host);
    // Bytes the host wrote to a channel; the model first runs up to the clock's time unless told not to.
    void receive(int channel, std::span<const uint8_t> bytes, bool runModel = true);
    // Runs the card model up to the clock's time and hands the host what is due.
    void pump();
    // Hands the host what is due without running the model.
    void deliver();
    // When the next reply that is not yet due falls due, or UINT64_MAX.
    uint64_t nextReplyDue() const;

    // Test faults and observations.
    void injectReplyFault(ReplyFault fault, uint32_t count, uint64_t stallNs);
    void injectStreamBytes(std::span<const uint8_t> bytes);
    // The next request is answered with these bytes and not carried out; replies queue in order.
    void scriptReply(std::span<const uint8_t> bytes) { scripted_.emplace_back(bytes.begin(), bytes.end()); }
    void clearScript() { scripted_.clear(); }
    uint64_t droppedRecords() const { return droppedRecords_; }
    // Records dropped since the last record taken (the gap the next overflow record marks).
    uint32_t gapRecords() const { return gap_.lost(); }
    uint64_t requests() const { return requests_; }
    // The first unaligned addresses asked for (at most kUnalignedKept), and how many there were.
    static constexpr size_t kUnalignedKept = 1024;
    const std::vector<uint32_t>& unalignedAddresses() const { return unaligned_; }
    uint64_t unalignedCount() const { return unalignedCount_; }
    bool streamRunning() const { return running_; }

private:
    struct Reply {
        uint64_t dueNs;
        std::vector<uint8_t> bytes;
    };

    void onRecord(std::span<const uint32_t> words) override;
    void execute(const ParsedRequest& parsed);
    void queueReply(std::vector<uint8_t> bytes, uint64_t delayNs);
    void deliverReplies();
    void sendStream();
    void streamReset();

    const platform::Clock& clock_;
    std::unique_ptr<SimCard> model_;
    HostChannel* hosts_[2] = {nullptr, nullptr};

    UsbRequestParser parser_;
    std::deque<Reply> replies_;
    uint64_t lastDueNs_ = 0;
    ReplyFault fault_ = ReplyFault::None;
    uint32_t faultCount_ = 0;
    uint64_t stallNs_ = 0;
    std::deque<std::vector<uint8_t>> scripted_;
    uint64_t requests_ = 0;
    std::vector<uint32_t> unaligned_;
    uint64_t unalignedCount_ = 0;

    ByteQueue stream_{kCardBufferBytes};
    bool running_ = true;
    bool flushRequested_ = false;
    uint64_t droppedRecords_ = 0;
    OverflowMark gap_;
};

} // namespace sim::usb
