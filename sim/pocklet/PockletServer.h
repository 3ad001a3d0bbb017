#pragma once

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "sim/pocklet/Commands.h"
#include "sim/pocklet/FrameCodec.h"
#include "sim/pocklet/PockletState.h"
#include "sim/pocklet/StreamFrames.h"
#include "sim/pocklet/TftpTarget.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::pocklet {

struct PockletOptions {
    std::string address = "127.0.0.1";
    // The device's ports; 0 takes any free port (tests read the one taken).
    uint16_t tcpPort = 1500;
    uint16_t firmwarePort = 69;
    uint16_t fpgaPort = 79;
    // The address stream frames come from under the ForeignAddress fault (any loopback address
    // other than the device's).
    std::string foreignAddress = "127.0.0.2";
    // Time of delays and of the stream interval; the monotonic clock when null.
    const platform::Clock* clock = nullptr;
};

enum class StatusForm { Long, Short }; // 12 bytes with the status word, or 10 bytes without

// The sequence byte the device puts into its replies: the request's, or (a device that does not
// echo it) always one value, or the request's shifted by a value.
struct ReplySequence {
    enum class Kind { Echo, Fixed, Shifted } kind = Kind::Echo;
    uint8_t value = 0;
    uint8_t of(uint8_t request) const
    {
        switch (kind) {
        case Kind::Fixed:
            return value;
        case Kind::Shifted:
            return uint8_t(request + value);
        case Kind::Echo:
            break;
        }
        return request;
    }
};

// What goes wrong with the reply to one command. Several may be combined.
struct ReplyFault {
    std::optional<uint16_t> status;       // a status reply with this word in place of the reply
    std::optional<StatusForm> statusForm; // the form of that status reply (default: the device's)
    std::chrono::milliseconds delay{0};   // the reply waits this long
    enum class Drop { None, NoReply, Close, Reset } drop = Drop::None;
    size_t fragmentSize = 0;                    // the reply goes out in pieces of this size ...
    std::chrono::milliseconds fragmentPause{0}; // ... with this pause between them
    std::vector<uint8_t> garbageBefore;         // bytes that are no frame, ahead of the reply
    bool unrelatedFrameBefore = false;          // a complete reply to another command ahead of it
    std::optional<size_t> payloadLimit;         // the reply payload cut to this many bytes
    bool overlongLength = false;                // a length field above 4096
    bool missingEndMarker = false;
    bool late = false; // held back past the host's deadline; goes out ahead of the reply on the next connection
};

enum class TftpEndpoint { Firmware, Fpga };

enum class StreamFault { ShortFrames, ForeignAddress };

struct RecordedRequest {
    uint64_t connection = 0;
    uint8_t group = 0;
    uint8_t code = 0;
    uint8_t sequence = 0;
    std::vector<uint8_t> payload;
};

struct StartedStream {
    uint32_t hostAddress = 0; // host byte order
    uint16_t port = 0;        // device TCP port + stream number
    uint64_t framesSent = 0;
};

// The Quadrel Pocklet on loopback: the TCP request/response server, the UDP stream sender and the
// two TFTP endpoints, in one poll loop. Runs on its own thread (start/stop), or is driven step by
// step from the test's thread (pump), where time is the clock the options name.
// Every public operation may be called from any thread.
class PockletServer {
public:
    explicit PockletServer(PockletOptions options = {});
    ~PockletServer();
    PockletServer(const PockletServer&) = delete;
    PockletServer& operator=(const PockletServer&) = delete;

    // Whether every socket opened; else why not.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    uint16_t tcpPort() const { return tcpPort_; }
    uint16_t tftpPort(TftpEndpoint endpoint) const;
    const std::string& address() const { return options_.address; }

    // The poll loop on a thread of its own; stop() ends it at once and joins it.
    bool start();
    void stop();
    // Handles what is ready now and what is due on the clock; true when anything happened.
    bool pump();
    // When the next delayed output is due (clock nanoseconds), if any.
    std::optional<uint64_t> nextDueNs() const;

    // The device's values; change them under lock through this.
    template <typename F>
    void withState(F&& change)
    {
        std::lock_guard lock(mutex_);
        change(state_);
    }
    PockletState state() const;
    void setStatusForm(StatusForm form);
    void setReplySequence(ReplySequence sequence);

    // Faults on the reply to a command (group, command code).
    void setFault(uint8_t group, uint8_t code, ReplyFault fault, Repeat repeat);
    void clearFaults();
    // While set, nothing listens on the TCP port: connections are refused.
    void refuseConnections(bool refuse);

    void setTftpFault(TftpEndpoint endpoint, TftpFault fault, uint16_t block, Repeat repeat);
    std::vector<uint8_t> tftpImage(TftpEndpoint endpoint) const;
    void setTftpImage(TftpEndpoint endpoint, std::vector<uint8_t> bytes);
    uint64_t tftpWritesCompleted(TftpEndpoint endpoint) const;
    std::vector<TftpPacketLog> tftpLog(TftpEndpoint endpoint) const;
    std::vector<std::string> tftpRefusals(TftpEndpoint endpoint) const;
    // Error 5 packets the device got on its foreign socket (answers to ForeignAnswer).
    uint64_t foreignErrorsReceived() const;
    // Datagrams of strangers the transfer sockets answered with error 5 "Unknown transfer ID".
    uint64_t strangersAnswered() const;

    void setStreamRecords(std::vector<StreamRecordSpec> records);
    // Sends count frames of a started stream at once (a flood when count is large); the number
    // sent, 0 when the stream is not started.
    int sendStreamFrames(uint16_t stream, int count);
    void setStreamFault(StreamFault fault, Repeat repeat);
    void clearStreamFaults();
    // Sends one frame of every started stream per interval (0: only on request).
    void setStreamInterval(std::chrono::milliseconds interval);
    std::map<uint16_t, StartedStream> startedStreams() const;

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // Connections closed without a byte: the library's address probe.
    uint64_t probeConnections() const;
    uint64_t connectionsAccepted() const;
    // Replies whose connection had gone when they were due (late replies lost).
    uint64_t repliesLost() const;
    uint64_t skippedBytes() const;
    // Waits on the device's thread until that many requests are recorded.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit);

private:
    struct Output {
        uint64_t dueNs = 0;
        std::vector<uint8_t> bytes;
        ReplyFault::Drop action = ReplyFault::Drop::None; // Close or Reset end the connection
    };
    struct Connection {
        int fd = -1;
        uint64_t id = 0;
        bool gotData = false;
        FrameReader reader;
        std::deque<Output> out;
    };
    struct FaultEntry {
        uint8_t group, code;
        ReplyFault fault;
        Repeat repeat;
    };
    struct Endpoint {
        int fd = -1;                // the well-known port
        int transfer = -1;          // the port of the running transfer
        uint32_t clientAddress = 0; // network order
        uint16_t clientPort = 0;    // network order
        uint64_t lastHeardNs = 0;   // when the client last sent a packet of the transfer
        TftpTarget target;
        uint16_t port = 0;
    };

    uint64_t now() const { return clock_->nowNs(); }
    template <typename F>
    auto locked(F read) const
    {
        std::lock_guard lock(mutex_);
        return read();
    }
    bool openListener();
    bool stepLocked();
    void acceptLocked();
    bool readConnectionLocked(Connection& c);
    void handleFrameLocked(Connection& c, const Frame& frame);
    bool flushLocked(Connection& c);
    void closeConnectionLocked(Connection& c, bool reset);
    bool serveEndpointLocked(Endpoint& e);
    bool serveTransferLocked(Endpoint& e);
    void sendTftpLocked(Endpoint& e, const std::vector<TftpOutgoing>& out);
    bool drainForeignLocked();
    void streamLocked(StreamRequest request);
    int sendStreamFramesLocked(uint16_t stream, int count);
    bool streamTickLocked();
    std::optional<uint64_t> nextDueLocked() const;
    Endpoint& endpoint(TftpEndpoint which) { return which == TftpEndpoint::Firmware ? firmware_ : fpga_; }
    const Endpoint& endpoint(TftpEndpoint which) const { return which == TftpEndpoint::Firmware ? firmware_ : fpga_; }
    void loop(platform::StopSignal& stop);

    PockletOptions options_;
    const platform::Clock* clock_;
    std::string error_;
    mutable std::mutex mutex_;
    std::condition_variable recorded_;
    PockletState state_;
    StatusForm statusForm_ = StatusForm::Long;
    ReplySequence replySequence_;
    int listener_ = -1;
    uint16_t tcpPort_ = 0;
    bool refusing_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    uint64_t nextConnectionId_ = 1;
    std::vector<FaultEntry> faults_;
    std::vector<uint8_t> heldLate_;
    Endpoint firmware_, fpga_;
    int foreign_ = -1; // answers of no transfer come from here
    int streamSocket_ = -1;
    int foreignStreamSocket_ = -1;
    std::map<uint16_t, StartedStream> streams_;
    std::vector<StreamRecordSpec> streamRecords_;
    size_t nextRecord_ = 0;
    uint8_t streamSequence_ = 0;
    std::vector<std::pair<StreamFault, Repeat>> streamFaults_;
    uint64_t streamIntervalNs_ = 0;
    uint64_t nextStreamTickNs_ = 0;
    std::vector<RecordedRequest> requests_;
    uint64_t probes_ = 0, accepted_ = 0, repliesLost_ = 0, skipped_ = 0;
    uint64_t foreignErrors_ = 0, strangers_ = 0;
    platform::Event wake_{platform::Event::Reset::Auto};
    platform::Thread thread_;
};

} // namespace sim::pocklet
