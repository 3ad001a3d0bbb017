#pragma once

// A program's connection to the driver-host daemon, shared by every handle the program opened
// through it: requests out, replies matched to their callers, and the end of the daemon noticed.
//
// No caller waits on the daemon without a deadline. A request whose reply has not come after
// kReplyDeadline of silence from the daemon asks whether it is there at all (a ping, which the
// daemon's reader answers at once however busy its workers are); a daemon that answers neither
// within as long again, or does not take a request within kReplyDeadline, is taken as gone. Its
// connection is then ended, and every caller waiting on it and every later one gets no reply at
// once, as when the daemon ends. A request may run long while the daemon lives: erasing a flash
// slot takes the driver many seconds.
//
// Both bounds judge the daemon's silence, not this program's: a program that could not run for a
// while (stopped, or its pages swapped out on a loaded machine) finds the daemon's answer waiting in
// its socket when it runs again, however late that is. Before a caller gives up (at a ping's
// deadline or at its ceiling), it first lets the reader take in everything the daemon had sent by
// then (bytes in the socket, a frame the reader holds), and decides on what came.
//
// Besides, each request has a ceiling of its own (DaemonClient picks it by the kind of request): a
// daemon whose reader answers pings while a worker never ends the request would otherwise keep its
// caller for ever. At its ceiling the call gets no reply, as from a daemon that has gone; the
// connection stays for the other callers, and a reply that comes later is dropped (the handle of a
// late open is closed again, so that no card stays held for nobody). Until the daemon answers a
// request again the connection counts as stalled, so that a caller with more requests to make (an
// enumeration probing slot after slot) gives up rather than wait out every ceiling in turn.

#include "devicehost/DaemonSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace devicehost::daemon {

inline constexpr std::chrono::milliseconds kReplyDeadline{3000};
// The ceiling of a request whose caller names none.
inline constexpr std::chrono::milliseconds kDefaultRequestCeiling{5000};

class ClientConnection {
public:
    explicit ClientConnection(int fd, std::chrono::milliseconds deadline = kReplyDeadline);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    bool alive();
    // Whether this program ended the connection (end()), rather than the daemon or a deadline.
    bool endedHere();
    // Whether a request has reached its ceiling and no reply to any request has come since.
    bool stalled();

    // Called each time a request has gone out to the daemon, before its caller waits for the reply:
    // a seam for tests, which learn so that a request waits on the daemon. Set before the
    // connection is shared.
    void onRequestSent(std::function<void()> sent) { sent_ = std::move(sent); }
    // Seams for tests, set before the connection is shared. `arrived` runs on the reader with each
    // frame it has read, before it hands the frame over: a test holds it there, as a program that
    // does not get to run holds what arrived. `catchingUp` runs when a caller, at a deadline or its
    // ceiling, waits for the reader to take in what the daemon has sent before it decides.
    void onFrameArrived(std::function<void()> arrived) { arrived_ = std::move(arrived); }
    void onCatchingUp(std::function<void()> catchingUp) { catchingUp_ = std::move(catchingUp); }

    // Sends a request and waits for its reply; nullopt once the daemon is gone or taken as gone, or
    // when the reply has not come within `ceiling` of the call.
    std::optional<Channel::Frame> call(FrameType type, const std::function<void(FrameWriter&)>& fill,
                                       int descriptor = -1,
                                       std::chrono::milliseconds ceiling = kDefaultRequestCeiling);

    // Ends the connection now, as the daemon's end would: every caller waiting gets no reply at
    // once, and so does every later one.
    void end();

    // Keeps a duplicate of the caller's surprise-removal event of a handle, to signal when the
    // daemon goes away; -1 forgets it.
    void keepRemovalEvent(uint64_t handleId, int fd);

private:
    using Clock = std::chrono::steady_clock;
    struct Waiter {
        bool done = false;
        std::optional<Channel::Frame> reply;
    };

    void read();
    // Waits for the waiter's reply while the daemon shows it is there, until `ceiling` at the
    // latest; false when it is gone or the ceiling has passed.
    bool awaitReply(std::unique_lock<std::mutex>& lock, Waiter& waiter, Clock::time_point sent,
                    Clock::time_point ceiling);
    // Whether the reader has taken in everything the daemon sent so far: nothing waits in the
    // socket and the reader holds no frame it has not handed over.
    bool caughtUp() const;
    // A reply nobody waits for any more: an open's handle goes back to the daemon.
    void dropLateReply(const Channel::Frame& frame);
    // Ends the connection: the reader sees its end and fails every waiting caller.
    void giveUp();

    const std::chrono::milliseconds deadline_;
    std::function<void()> sent_;
    std::function<void()> arrived_;
    std::function<void()> catchingUp_;
    std::atomic<bool> taking_{false}; // the reader has begun a frame and not yet handed it over
    Channel channel_;
    std::mutex mutex_; // everything below
    std::condition_variable replied_;
    std::map<uint64_t, Waiter*> waiters_;
    uint64_t nextId_ = 1;
    bool dead_ = false;
    bool endedHere_ = false;
    bool stalled_ = false;
    bool leaving_ = false;
    Clock::time_point heard_;             // when the daemon last sent anything
    std::optional<Clock::time_point> ping_; // when the ping not yet answered went out
    std::map<uint64_t, int> removalEvents_;
    std::thread reader_; // last: starts once the rest exists
};

} // namespace devicehost::daemon
