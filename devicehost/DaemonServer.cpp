#include "devicehost/DaemonServer.h"

#include "devicehost/EventHandleField.h"
#include "platform/SystemError.h"
#include "protocol/TVK310Protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace devicehost::daemon {

using platform::SystemError;
using platform::toValue;

namespace {

// What a request holds while it waits and while it is answered: its frame, and the room of its
// reply, which a control request names.
size_t heldBy(const Channel::Frame& frame)
{
    size_t bytes = kHeaderSize + frame.payload.size();
    if (frame.header.type == uint16_t(FrameType::Control))
        if (const auto request = decodeControlRequest(frame.payload))
            bytes += request->outLength;
    return bytes;
}

// What a request does to a handle's work on the card's flash.
//
// The daemon sees no open flags: the card library opens a card for reconfiguration
// (tvbOpenInternal with 0x20000000) on its side, and the device open that reaches the daemon
// carries the name only. What it sees are the requests that change the flash, the same for the
// firmware writer and for an image activation: the erase that starts a reconfiguration
// (RECONFIGURE_START, _V2), the writes (RECONFIGURE_WRITE, _V2) and the choice of the image the
// card starts from (FW_SELECT_IMAGE); the read-back check between them changes nothing, and the
// library ends each sequence with RECONFIGURE_STOP. So a handle has a reconfiguration open from
// its first such request (counted once the request is taken, answered or not: an erase under way
// is work on the flash) until its stop has been answered or the handle is closed; a writer that
// fails does not send the stop, and its program closes the handle then.
enum class FlashStep { None, Changes, Ends };

FlashStep flashStep(uint32_t code)
{
    switch (code) {
    case tvd::IOCTL_TVD_RECONFIGURE_START:
    case tvd::IOCTL_TVD_RECONFIGURE_START_V2:
    case tvd::IOCTL_TVD_RECONFIGURE_WRITE:
    case tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2:
    case tvd::IOCTL_TVD_FW_SELECT_IMAGE:
        return FlashStep::Changes;
    case tvd::IOCTL_TVD_RECONFIGURE_STOP:
        return FlashStep::Ends;
    default:
        return FlashStep::None;
    }
}

std::string seconds(std::chrono::steady_clock::duration time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(time).count());
    return text;
}

void sendHelloReply(Channel& channel, HelloAnswer answer, const std::string& identity)
{
    channel.send(FrameWriter(uint16_t(FrameType::Hello) | kReplyBit, kHelloRequestId)
                     .u32(uint32_t(answer))
                     .text(identity)
                     .finish());
}

} // namespace

struct Server::Connection {
    Connection(int fd, pid_t peer) : channel(fd), pid(peer) {}

    Channel channel;
    const pid_t pid;
    bool client = false; // greeted as a program of this build; only its reader touches it

    enum class Hello { Awaited, Heard, Dropped };
    Hello hello = Hello::Awaited; // under the server's mutex

    struct Request {
        Channel::Frame frame;
        size_t held;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex mutex; // everything below
    std::map<uint64_t, void*> handles;
    std::set<uint64_t> reconfiguring; // handles with a reconfiguration of the flash open (flashStep)
    // Answers that end a handle's flash work (its stop's, its close's), recorded as ended and not yet
    // sent: a stop waits for them as for the work itself.
    size_t flashEndsUnanswered = 0;
    uint64_t nextId = 1;
    bool ended = false; // handles opened from now on are closed at once

    std::deque<Request> queue; // requests waiting for a worker
    size_t held = 0;           // bytes held by requests queued or being answered
    size_t busy = 0;           // requests queued or being answered
    std::vector<Worker> workers;
    size_t freeWorkers = 0; // workers waiting for a request
    bool closing = false;
    std::condition_variable work; // a request queued, or closing
    std::condition_variable room; // a request answered
    platform::Event roomFreed;    // the same, for a reader that also watches its socket

    void* find(uint64_t id)
    {
        std::lock_guard lock(mutex);
        const auto it = handles.find(id);
        return it == handles.end() ? nullptr : it->second;
    }
};

Server::Server(const platform::DeviceBackend& backend, Listener listener, Options options)
    : backend_(backend), options_(std::move(options)), listener_(std::move(listener))
{
}

Server::~Server() = default;

void Server::run()
{
    serveUntilIdle();
    std::vector<Reader> readers;
    {
        std::lock_guard lock(mutex_);
        readers.swap(readers_);
    }
    for (Reader& r : readers)
        r.thread.join();
}

void Server::serveUntilIdle()
{
    for (;;) {
        bool idle, ending;
        int listening;
        std::optional<std::chrono::milliseconds> nextHello, flashLeft;
        {
            std::lock_guard lock(mutex_);
            nextHello = dropUnheardLocked();
            if (flashWait_)
                flashLeft = endFlashWaitLocked();
            idle = connections_ == 0;
            ending = retiring_ || stopping_;
            // Connections still waiting to be accepted end with the socket, and their programs
            // start a daemon of their own.
            if (ending)
                listener_.close();
            listening = listener_.descriptor();
        }
        if (ending && idle)
            break;
        pollfd fds[3] = {{listening, POLLIN, 0},
                         {changed_.descriptor(), POLLIN, 0},
                         {stopping_ ? -1 : options_.stopDescriptor, POLLIN, 0}};
        std::optional<std::chrono::milliseconds> due = nextHello;
        if (flashLeft && (!due || *flashLeft < *due))
            due = flashLeft;
        const int timeout = idle ? int(options_.idleExit.count()) : due ? int(due->count()) : -1;
        const int n = ::poll(fds, 3, timeout);
        if (n == 0 && idle)
            break; // idle for the whole time: nobody needs the driver any more
        if (n <= 0)
            continue; // a hello is due
        if (fds[2].revents != 0) {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            beginStopLocked();
            continue;
        }
        if (fds[1].revents & POLLIN)
            changed_.wait(std::chrono::milliseconds(0));
        if (fds[0].revents & POLLIN)
            accept();
    }
    // Gone first, so that a program starting now starts a new daemon rather than reaching this one.
    std::lock_guard lock(mutex_);
    listener_.close();
}

void Server::endAllLocked()
{
    // Each reader then ends its connection as for a program that has gone; an answer still being
    // sent to it fails.
    for (const Reader& reader : readers_)
        if (const auto connection = reader.connection.lock())
            connection->channel.shutDown();
}

void Server::beginStopLocked()
{
    FlashWait wait;
    std::vector<std::shared_ptr<Connection>> others;
    for (const Reader& reader : readers_) {
        const auto connection = reader.connection.lock();
        if (!connection)
            continue;
        bool working;
        {
            // An answer that ends the work, not yet sent, is waited for as the work is: a program
            // that reads nothing holds it until the bound.
            std::lock_guard lock(connection->mutex);
            working =
                !connection->ended && (!connection->reconfiguring.empty() || connection->flashEndsUnanswered != 0);
        }
        (working ? wait.connections : others).push_back(connection);
    }
    // The start lock is held before the socket goes: a program that finds no socket then waits for
    // this daemon's end rather than start another over the same cards.
    if (!wait.connections.empty() && options_.flashWaitBegins)
        options_.flashWaitBegins();
    // Connections still waiting to be accepted end with the socket, and their programs start a
    // daemon of their own.
    listener_.close();
    for (const auto& connection : others)
        connection->channel.shutDown(); // its reader ends it as for a program that has gone
    if (wait.connections.empty()) {
        log("asked to end; no program works on a card's flash: the daemon ends now");
        return;
    }
    wait.since = std::chrono::steady_clock::now();
    wait.deadline = wait.since + options_.flashWorkBound;
    std::string programs;
    for (const auto& connection : wait.connections)
        programs += (programs.empty() ? "process " : ", process ") + std::to_string(connection->pid);
    log("asked to end; waits for " + programs + " to finish its work on a card's flash (erase, write, check or "
        "image selection), at most "
        + seconds(options_.flashWorkBound) + "; takes no new program and no new flash work meanwhile");
    flashWait_ = std::move(wait);
}

std::optional<std::chrono::milliseconds> Server::endFlashWaitLocked()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> outcomes;
    bool working = false;
    for (const auto& connection : flashWait_->connections) {
        std::lock_guard lock(connection->mutex);
        const std::string who = "process " + std::to_string(connection->pid);
        if (connection->ended) {
            outcomes.push_back(who + " has gone");
        } else if (!connection->reconfiguring.empty()) {
            outcomes.push_back(who + " still works on the flash");
            working = true;
        } else if (connection->flashEndsUnanswered != 0) {
            outcomes.push_back(who + " has not taken the answer that ends its work on the flash");
            working = true;
        } else {
            outcomes.push_back(who + " has finished its work on the flash");
        }
    }
    if (working && now < flashWait_->deadline)
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(flashWait_->deadline - now),
                        std::chrono::milliseconds(1));
    std::string said;
    for (const std::string& outcome : outcomes)
        said += (said.empty() ? "" : "; ") + outcome;
    log(said + " after " + seconds(now - flashWait_->since)
        + (working ? ": the bound of " + seconds(options_.flashWorkBound) + " has passed; the daemon ends without "
                     "waiting longer"
                   : "; the daemon ends now"));
    flashWait_.reset();
    endAllLocked();
    return std::nullopt;
}

uint32_t Server::admitReconfiguration(Connection& connection, uint64_t handleId)
{
    std::lock_guard lock(mutex_);
    std::lock_guard own(connection.mutex);
    if (connection.reconfiguring.contains(handleId))
        return 0; // work under way goes on, also once the service is to end
    if (!connection.handles.contains(handleId))
        return toValue(SystemError::InvalidHandle); // closed meanwhile
    // Once the service is to end, the flash is left as it is: the driver host goes away, as for a
    // card that is no longer there.
    if (stopping_)
        return toValue(SystemError::DeviceNotConnected);
    connection.reconfiguring.insert(handleId);
    return 0;
}

bool Server::endReconfiguration(Connection& connection, uint64_t handleId)
{
    {
        std::lock_guard lock(connection.mutex);
        if (connection.reconfiguring.erase(handleId) == 0)
            return false;
        ++connection.flashEndsUnanswered;
    }
    changed_.set(); // a stop may wait for it
    return true;
}

void Server::answerFlashEnd(Connection& connection, std::span<const std::byte> answer, bool ended)
{
    // Sent, or failed once the connection has ended (a stop ends it at its bound).
    connection.channel.send(answer);
    if (!ended)
        return;
    {
        std::lock_guard lock(connection.mutex);
        --connection.flashEndsUnanswered;
    }
    changed_.set(); // a stop may wait for it
    if (options_.flashEndAnswered)
        options_.flashEndAnswered();
}

void Server::log(const std::string& line) const
{
    if (options_.log)
        options_.log(line);
}

void Server::accept()
{
    const int fd = ::accept4(listener_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const auto peer = peerCredentials(fd);
    if (!peer || !peerAllowed(*peer, options_.user)) {
        ::close(fd);
        return;
    }
    std::lock_guard lock(mutex_);
    ++connections_;
    std::erase_if(readers_, [](Reader& r) {
        if (!r.done->load())
            return false;
        r.thread.join();
        return true;
    });
    auto connection = std::make_shared<Connection>(fd, peer->pid);
    unheard_.push_back({connection, std::chrono::steady_clock::now() + options_.helloDeadline});
    ++unheardCount_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    readers_.push_back(Reader{std::thread([this, connection, done] {
                                  serve(connection);
                                  done->store(true);
                              }),
                              done, connection});
}

std::optional<std::chrono::milliseconds> Server::dropUnheardLocked()
{
    const auto now = std::chrono::steady_clock::now();
    auto awaited = [](const Unheard& entry) {
        const auto connection = entry.connection.lock();
        return connection && connection->hello == Connection::Hello::Awaited ? connection : nullptr;
    };
    while (!unheard_.empty()) {
        const auto connection = awaited(unheard_.front());
        if (connection && unheard_.front().deadline > now && unheardCount_ <= kMaxUnheardConnections)
            break;
        if (connection) {
            // Its reader ends, and the connection with it, as if the peer had closed it.
            connection->hello = Connection::Hello::Dropped;
            --unheardCount_;
            connection->channel.shutDown();
        }
        unheard_.pop_front();
    }
    if (unheard_.empty())
        return std::nullopt;
    const auto due = std::chrono::ceil<std::chrono::milliseconds>(unheard_.front().deadline - now);
    return std::max(due, std::chrono::milliseconds(0));
}

bool Server::hear(Connection& connection)
{
    std::lock_guard lock(mutex_);
    if (connection.hello == Connection::Hello::Dropped)
        return false;
    connection.hello = Connection::Hello::Heard;
    --unheardCount_;
    return true;
}

void Server::serve(const std::shared_ptr<Connection>& connection)
{
    Connection& c = *connection;
    auto frame = c.channel.receive();
    if (!hear(c) && frame) {
        if (frame->descriptor >= 0)
            ::close(frame->descriptor);
        frame.reset(); // came after the deadline: the connection is ended already
    }
    if (frame && greet(c, *frame)) {
        while ((frame = c.channel.receive())) {
            const uint16_t type = frame->header.type;
            if ((type & kReplyBit) != 0 || type == uint16_t(FrameType::Hello)) {
                if (frame->descriptor >= 0)
                    ::close(frame->descriptor);
                break; // a client sends requests only, and says hello once
            }
            // Answered at once: a cancel is what lets requests that hold the workers end, and a
            // ping asks whether the daemon is there at all while a request of the program runs long.
            if (type == uint16_t(FrameType::Cancel) || type == uint16_t(FrameType::Ping))
                answer(c, std::move(*frame));
            else if (!queue(c, std::move(*frame)))
                break;
        }
    } else if (frame && frame->descriptor >= 0) {
        ::close(frame->descriptor);
    }
    endConnection(c);
    {
        std::lock_guard lock(mutex_);
        --connections_;
        if (c.client)
            --clients_;
    }
    changed_.set();
}

bool Server::greet(Connection& connection, const Channel::Frame& frame)
{
    const auto hello =
        frame.header.type == uint16_t(FrameType::Hello) ? decodeHelloRequest(frame.payload) : std::nullopt;
    if (!hello)
        return false; // a program of an older build, or no program at all
    HelloAnswer answer;
    {
        std::lock_guard lock(mutex_);
        if (hello->identity == options_.identity && !retiring_ && clients_ >= kMaxConnections) {
            answer = HelloAnswer::Full; // the program learns why, and the bound holds
        } else if (hello->identity == options_.identity && !retiring_) {
            answer = HelloAnswer::SameBuild;
            connection.client = true;
            ++clients_;
        } else if (hello->identity == options_.identity || clients_ == 0) {
            // Nobody needs this build any more: make way for the program's own daemon.
            answer = HelloAnswer::Retiring;
            retiring_ = true;
            listener_.withdraw();
        } else {
            answer = HelloAnswer::OtherBuildInUse;
        }
    }
    changed_.set();
    sendHelloReply(connection.channel, answer, options_.identity);
    return answer == HelloAnswer::SameBuild;
}

bool Server::queue(Connection& c, Channel::Frame frame)
{
    const size_t held = heldBy(frame);
    std::unique_lock lock(c.mutex);
    // Beyond the bounds the reader waits, and the program's further requests wait in the socket;
    // a program that ends meanwhile ends the wait.
    while (c.queue.size() >= kMaxQueuedFrames || (c.held != 0 && c.held + held > kMaxHeldBytes)) {
        lock.unlock();
        pollfd fds[2] = {{c.channel.descriptor(), POLLRDHUP, 0}, {c.roomFreed.descriptor(), POLLIN, 0}};
        if (::poll(fds, 2, -1) > 0 && (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            if (frame.descriptor >= 0)
                ::close(frame.descriptor);
            return false;
        }
        c.roomFreed.wait(std::chrono::milliseconds(0));
        lock.lock();
    }
    c.queue.push_back({std::move(frame), held});
    c.held += held;
    ++c.busy;
    if (c.freeWorkers >= c.queue.size()) {
        c.work.notify_one();
        return true;
    }
    if (c.workers.size() >= kMaxWorkersPerConnection) {
        std::erase_if(c.workers, [](Connection::Worker& w) {
            if (!w.done->load())
                return false;
            w.thread.join();
            return true;
        });
        if (c.workers.size() >= kMaxWorkersPerConnection)
            return true; // the next worker that finishes takes it
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    c.workers.push_back({std::thread([this, &c, done] { workOn(c, done); }), done});
    return true;
}

void Server::workOn(Connection& c, const std::shared_ptr<std::atomic<bool>>& done)
{
    std::unique_lock lock(c.mutex);
    for (;;) {
        ++c.freeWorkers;
        const bool woken = c.work.wait_for(lock, kWorkerLinger, [&] { return !c.queue.empty() || c.closing; });
        --c.freeWorkers;
        if (!woken || c.queue.empty())
            break;
        Connection::Request request = std::move(c.queue.front());
        c.queue.pop_front();
        lock.unlock();
        answer(c, std::move(request.frame));
        lock.lock();
        c.held -= request.held;
        --c.busy;
        c.room.notify_all();
        c.roomFreed.set();
    }
    // Marked under the lock: a reader that still sees this worker counted also sees it take work.
    done->store(true);
}

void Server::endConnection(Connection& connection)
{
    connection.channel.shutDown();
    std::map<uint64_t, void*> handles;
    {
        std::lock_guard lock(connection.mutex);
        connection.ended = true;
        handles.swap(connection.handles);
        connection.reconfiguring.clear();
        // What the program left queued is not run: its program is gone, and its handles are
        // closed below as at a process exit.
        for (Connection::Request& request : connection.queue) {
            if (request.frame.descriptor >= 0)
                ::close(request.frame.descriptor);
            connection.held -= request.held;
            --connection.busy;
        }
        connection.queue.clear();
    }
    changed_.set(); // a stop that waits for its work on the flash ends its wait
    // As at a process exit: what the program left running is cancelled; each close then waits for
    // its handle's requests and runs the driver's clean-up.
    for (const auto& [id, handle] : handles)
        backend_.cancel(handle);
    for (const auto& [id, handle] : handles)
        backend_.close(handle);
    std::vector<Connection::Worker> workers;
    {
        std::unique_lock lock(connection.mutex);
        connection.room.wait(lock, [&] { return connection.busy == 0; });
        connection.closing = true;
        connection.work.notify_all();
        workers.swap(connection.workers);
    }
    for (Connection::Worker& worker : workers)
        worker.thread.join();
}

void Server::answer(Connection& connection, Channel::Frame frame)
{
    switch (FrameType(frame.header.type)) {
    case FrameType::Open:
        open(connection, frame);
        break;
    case FrameType::Control:
        control(connection, frame);
        break;
    case FrameType::Close:
        closeHandle(connection, frame);
        break;
    case FrameType::Cancel:
        cancel(connection, frame);
        break;
    case FrameType::Simulate:
        simulate(connection, frame);
        break;
    case FrameType::Ping:
        connection.channel.send(FrameWriter(uint16_t(FrameType::Ping) | kReplyBit, frame.header.requestId).finish());
        break;
    case FrameType::Hello:
        break; // the reader's
    }
    if (frame.descriptor >= 0)
        ::close(frame.descriptor); // the driver keeps a duplicate of what it holds on to
}

void Server::open(Connection& connection, const Channel::Frame& frame)
{
    const auto request = decodeOpenRequest(frame.payload);
    if (!request) {
        connection.channel.shutDown();
        return;
    }
    if (options_.firstOpenDelay.count() > 0) {
        std::unique_lock lock(mutex_);
        if (!std::exchange(openedOnce_, true)) {
            lock.unlock();
            std::this_thread::sleep_for(options_.firstOpenDelay);
        }
    }
    void* handle = nullptr;
    uint32_t error = backend_.open(request->name.c_str(), uint32_t(connection.pid), &handle);
    uint64_t id = 0;
    if (error == 0 && handle != nullptr) {
        std::unique_lock lock(connection.mutex);
        if (connection.ended) {
            lock.unlock();
            backend_.close(handle); // its program is gone already
            return;
        }
        id = connection.nextId++;
        connection.handles[id] = handle;
    } else if (error == 0) {
        error = toValue(SystemError::FileNotFound);
    }
    FrameWriter reply(uint16_t(FrameType::Open) | kReplyBit, frame.header.requestId);
    connection.channel.send(reply.u32(error).u64(id).finish());
}

void Server::control(Connection& connection, Channel::Frame& frame)
{
    const auto request = decodeControlRequest(frame.payload);
    if (!request) {
        connection.channel.shutDown();
        return;
    }
    FrameWriter reply(uint16_t(FrameType::Control) | kReplyBit, frame.header.requestId);
    void* handle = connection.find(request->handleId);
    if (handle == nullptr) {
        connection.channel.send(reply.u32(toValue(SystemError::InvalidHandle)).u32(0).finish());
        return;
    }
    const FlashStep step = flashStep(request->code);
    if (step == FlashStep::Changes) {
        if (const uint32_t refused = admitReconfiguration(connection, request->handleId); refused != 0) {
            connection.channel.send(reply.u32(refused).u32(0).finish());
            return;
        }
    }
    std::vector<std::byte> input(request->input.begin(), request->input.end());
    // The caller's event travels as a descriptor; the field then names this process's copy. A
    // number without a descriptor names nothing here, so the driver is made to refuse it.
    if (const auto field = eventHandleField(request->code, input.size()); field && readField(input, *field) != 0)
        writeField(input, *field, frame.descriptor >= 0 ? uint64_t(frame.descriptor) : invalidHandleValue(*field));

    // The driver writes its output straight into the reply (error and length go in front of it),
    // which then ends behind what the driver returned.
    reply.u32(0).u32(0);
    const std::span<std::byte> output = reply.room(request->outLength);
    uint32_t returned = 0;
    const uint32_t error = backend_.control(handle, request->code, input.data(), uint32_t(input.size()),
                                            request->outLength ? output.data() : nullptr, request->outLength,
                                            &returned);
    if (error != 0 || returned > request->outLength)
        returned = 0;
    reply.setU32(0, error).setU32(4, returned).truncate(8 + size_t(returned));
    // The work on the flash ends before its stop is answered, so that a stop of the service that
    // follows the answer finds none under way.
    const bool ended = step == FlashStep::Ends && endReconfiguration(connection, request->handleId);
    answerFlashEnd(connection, reply.finish(), ended);
}

void Server::closeHandle(Connection& connection, const Channel::Frame& frame)
{
    const auto request = decodeHandleRequest(frame.payload);
    if (!request) {
        connection.channel.shutDown();
        return;
    }
    void* handle = nullptr;
    {
        std::lock_guard lock(connection.mutex);
        if (auto it = connection.handles.find(request->handleId); it != connection.handles.end()) {
            handle = it->second;
            connection.handles.erase(it);
        }
    }
    if (handle != nullptr)
        backend_.close(handle);
    // As for a stop: the handle's work on the flash is over before the close is answered.
    const bool ended = endReconfiguration(connection, request->handleId);
    answerFlashEnd(connection,
                   FrameWriter(uint16_t(FrameType::Close) | kReplyBit, frame.header.requestId).finish(), ended);
}

void Server::cancel(Connection& connection, const Channel::Frame& frame)
{
    const auto request = decodeHandleRequest(frame.payload);
    if (!request) {
        connection.channel.shutDown();
        return;
    }
    void* handle = connection.find(request->handleId);
    if (handle != nullptr)
        backend_.cancel(handle);
    const uint32_t error = handle != nullptr ? 0 : toValue(SystemError::InvalidHandle);
    connection.channel.send(
        FrameWriter(uint16_t(FrameType::Cancel) | kReplyBit, frame.header.requestId).u32(error).finish());
}

void Server::simulate(Connection& connection, const Channel::Frame& frame)
{
    const auto request = decodeSimulateRequest(frame.payload);
    if (!request) {
        connection.channel.shutDown();
        return;
    }
    const uint32_t error = backend_.simulate(request->cardSlot, request->action.c_str());
    connection.channel.send(
        FrameWriter(uint16_t(FrameType::Simulate) | kReplyBit, frame.header.requestId).u32(error).finish());
}

} // namespace devicehost::daemon
