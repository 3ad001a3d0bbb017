#pragma once

#include "devicehost/DaemonSocket.h"
#include "platform/DeviceBackend.h"
#include "platform/Event.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace devicehost::daemon {

// What one daemon gives the programs of its user. Every peer is the user's own program, but a
// program gone wrong (or a script) must not take the daemon's memory or threads from the others.

// Programs served at once. Each holds one connection however many cards it opens, and costs a
// reader thread and at most the bounds below; a user runs a handful of programs on the cards.
inline constexpr size_t kMaxConnections = 64;
// Requests of one connection answered at once. The driver runs the requests of one card one after
// the other anyway; a few workers let a short request pass a long one (a flash erase) of another
// card or handle.
inline constexpr size_t kMaxWorkersPerConnection = 8;
// Requests of one connection waiting for a worker. Beyond, the daemon reads no more of that
// connection, so the program's further requests wait in its socket.
inline constexpr size_t kMaxQueuedFrames = 64;
// Bytes of one connection's requests queued or being answered, the room of their replies
// included: eight of the largest replies (a receive list of 2 MiB). A request larger than the
// bound is taken when the connection holds nothing else.
inline constexpr size_t kMaxHeldBytes = 16u << 20;
// A worker idle this long ends; the next request starts one again.
inline constexpr std::chrono::seconds kWorkerLinger{10};
// A program says hello as soon as it has connected. A connection silent this long is no program of
// ours (or one that hangs) and is ended: only greeted programs count against kMaxConnections, and
// a silent connection must not keep the daemon from its idle end either.
inline constexpr std::chrono::seconds kHelloDeadline{5};
// Connections not yet heard from at once; each costs a reader thread meanwhile. Beyond, the oldest
// of them is ended: a program says hello at once, so the oldest silent one is the least likely
// to be one.
inline constexpr size_t kMaxUnheardConnections = 64;
// How long an ending daemon keeps serving a program that works on a card's flash. A shutdown or a
// logout signals every process at once, and the program, told to end, lets its write finish; cut
// off by the daemon, the slot would stay erased or hold part of an image. A whole PMC II slot
// (erase, write, read-back) takes about 25 s; a shutdown kills what still runs after some tens of
// seconds (90 s by default). 60 s lets a write begun just before the signal finish and leaves the
// daemon the time to keep the cards' state before the kill; a program that hangs holds it no
// longer.
inline constexpr std::chrono::seconds kFlashWorkBound{60};

// The daemon's service: accepts connections of the user's programs on a listening socket and
// answers their frames through a device backend (the in-process host of this process), so every
// program reaches the one driver and the one set of cards.
//
// Each connection has a reader thread and up to kMaxWorkersPerConnection workers that answer its
// requests; a request that finds no worker free starts one while the bound allows, so a request
// answered at once rarely waits behind another thread's long command. Opens run as the peer's
// process (its pid from the socket's credentials), so the driver binds owners as it does for a
// program that hosts it. A connection that ends is cleaned up as a process exit would be: what it
// still had queued is dropped, its running requests are cancelled, its handles closed once they
// have finished.
//
// The first frame of a connection says the program's build, and must come within the hello
// deadline; a connection counts against the bound of programs only once it has said it. A program of another build is served
// nothing: when no program of this build is connected, the service stops listening (so that the
// program can start a daemon of its own build) and ends with that connection; otherwise the
// program is told that another build serves.
class Server {
public:
    struct Options {
        // How long the service stays up once its last connection has closed.
        std::chrono::milliseconds idleExit{3000};
        // How long a connection may take to say hello.
        std::chrono::milliseconds helloDeadline{kHelloDeadline};
        // The user whose programs may connect.
        uid_t user = 0;
        // The build identity of the backend served (moduleIdentity()).
        std::string identity;
        // Tests: how long the first open waits before it is served, as on a machine too busy to
        // give a daemon that has just started any time.
        std::chrono::milliseconds firstOpenDelay{0};
        // Readable once the service is to end (the daemon's signalfd of SIGTERM, SIGINT, SIGHUP);
        // -1 for none.
        int stopDescriptor = -1;
        // How long a stop waits for the programs that work on a card's flash (tests shorten it).
        std::chrono::milliseconds flashWorkBound{kFlashWorkBound};
        // Where the service says what its end waits for, one line at a time (the daemon's log).
        std::function<void(const std::string&)> log;
        // Called once a stop keeps serving a program's work on the flash, before the wait.
        std::function<void()> flashWaitBegins;
        // Tests: called once the answer that ends a handle's work on the flash (its stop's, its
        // close's) has been sent (or has failed), and a stop no longer waits for it.
        std::function<void()> flashEndAnswered;
    };

    Server(const platform::DeviceBackend& backend, Listener listener, Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until no connection has been open for the idle time (or, once it has turned to
    // another build's program, until no connection is open), then returns once every connection's
    // clean-up has finished. The socket file is removed before the last connections end. A stop
    // (the stop descriptor readable) ends it in the same order: the socket goes at once, and every
    // connection ends as if its program had gone (its requests cancelled, its handles closed),
    // but for a program that works on a card's flash at that moment: it is served on until that
    // work has ended, it has gone, or the flash work bound has passed. No reconfiguration starts
    // after the stop.
    void run();

private:
    struct Connection;
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::weak_ptr<Connection> connection;
    };
    // A connection accepted and not yet heard from, and when its hello is due.
    struct Unheard {
        std::weak_ptr<Connection> connection;
        std::chrono::steady_clock::time_point deadline;
    };
    // A stop waits for these programs' work on the flash before it ends their connections.
    struct FlashWait {
        std::vector<std::shared_ptr<Connection>> connections;
        std::chrono::steady_clock::time_point since, deadline;
    };
    void serveUntilIdle();
    void accept();
    // Ends every connection, as if its program had gone. Under mutex_.
    void endAllLocked();
    // At a stop: closes the socket, ends the connections of programs that do not work on a card's
    // flash, and waits for the others. Under mutex_.
    void beginStopLocked();
    // Once the programs waited for are done with the flash and have been sent the answers that end
    // it (or are gone), or the bound has passed, ends their connections too, whatever answer is
    // still being sent to them; otherwise the time left. Under mutex_.
    std::optional<std::chrono::milliseconds> endFlashWaitLocked();
    // Whether the connection's handle may begin (or go on with) a reconfiguration now, and marks
    // it; otherwise the error to answer.
    uint32_t admitReconfiguration(Connection& connection, uint64_t handleId);
    // The handle's reconfiguration is over (its stop is to be answered, or the handle is closed):
    // recorded before the answer goes out, so that a stop of the service that follows the answer
    // never finds it under way. True when the handle had one; its answer is then owed to the
    // connection, and a stop waits for answerFlashEnd to have sent it as it waits for the work,
    // no longer than the bound: a program that reads nothing holds the send.
    bool endReconfiguration(Connection& connection, uint64_t handleId);
    // Sends the answer of a stop or a close; `ended`: it ends the handle's work on the flash.
    void answerFlashEnd(Connection& connection, std::span<const std::byte> answer, bool ended);
    void log(const std::string& line) const;
    // Ends the connections whose hello is overdue, and the oldest unheard ones beyond the bound;
    // the time until the next deadline, if any. Under mutex_.
    std::optional<std::chrono::milliseconds> dropUnheardLocked();
    // Marks the connection as heard from (its first frame came, or it ended first); false when the
    // daemon had already ended it for its silence.
    bool hear(Connection& connection);
    void serve(const std::shared_ptr<Connection>& connection);
    bool greet(Connection& connection, const Channel::Frame& frame);
    bool queue(Connection& connection, Channel::Frame frame); // false: the program is gone
    void workOn(Connection& connection, const std::shared_ptr<std::atomic<bool>>& done);
    void answer(Connection& connection, Channel::Frame frame);
    void open(Connection& connection, const Channel::Frame& frame);
    void control(Connection& connection, Channel::Frame& frame);
    void closeHandle(Connection& connection, const Channel::Frame& frame);
    void cancel(Connection& connection, const Channel::Frame& frame);
    void simulate(Connection& connection, const Channel::Frame& frame);
    void endConnection(Connection& connection);

    const platform::DeviceBackend& backend_;
    Options options_;

    std::mutex mutex_; // everything below
    Listener listener_;
    size_t connections_ = 0;
    size_t clients_ = 0; // connections of this build
    bool openedOnce_ = false;
    std::deque<Unheard> unheard_; // oldest first; entries of connections heard from since are dropped lazily
    size_t unheardCount_ = 0;     // connections not yet heard from
    bool retiring_ = false;
    bool stopping_ = false;
    std::optional<FlashWait> flashWait_;
    std::vector<Reader> readers_;
    platform::Event changed_; // a connection ended, the service turned to retire, or a reconfiguration ended
};

} // namespace devicehost::daemon
