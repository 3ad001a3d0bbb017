#include "devicehost/DaemonConnection.h"

#include "platform/Event.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace devicehost::daemon {

ClientConnection::ClientConnection(int fd, std::chrono::milliseconds deadline)
    : deadline_(deadline), channel_(fd), heard_(Clock::now()), reader_([this] { read(); })
{
}

ClientConnection::~ClientConnection()
{
    {
        std::lock_guard lock(mutex_);
        leaving_ = true;
    }
    channel_.shutDown();
    reader_.join();
    for (const auto& [id, fd] : removalEvents_)
        ::close(fd);
}

bool ClientConnection::alive()
{
    std::lock_guard lock(mutex_);
    return !dead_;
}

std::optional<Channel::Frame> ClientConnection::call(FrameType type, const std::function<void(FrameWriter&)>& fill,
                                                     int descriptor, std::chrono::milliseconds ceiling)
{
    Waiter waiter;
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        if (dead_)
            return std::nullopt;
        id = nextId_++;
        waiters_[id] = &waiter;
    }
    FrameWriter frame(uint16_t(type), id);
    fill(frame);
    const Clock::time_point sent = Clock::now();
    // A daemon that does not even take the request is as good as gone.
    if (!channel_.send(frame.finish(), descriptor, int(std::min(deadline_, ceiling).count())))
        giveUp();
    else if (sent_)
        sent_();
    std::unique_lock lock(mutex_);
    awaitReply(lock, waiter, sent, sent + ceiling);
    // Not done: the ceiling has passed while the daemon lives (its end marks every waiter done).
    if (!waiter.done)
        stalled_ = true;
    waiters_.erase(id);
    if (waiter.reply && waiter.reply->header.type != (uint16_t(type) | kReplyBit))
        return std::nullopt;
    return std::move(waiter.reply);
}

bool ClientConnection::caughtUp() const
{
    if (taking_.load())
        return false;
    int unread = 0;
    return ::ioctl(channel_.descriptor(), FIONREAD, &unread) != 0 || unread == 0;
}

bool ClientConnection::awaitReply(std::unique_lock<std::mutex>& lock, Waiter& waiter, Clock::time_point sent,
                                  Clock::time_point ceiling)
{
    // Set once this caller, at a bound, found the daemon's words not yet taken in: this program had
    // no time to read them, which is no silence of the daemon. The reader gets a deadline to take
    // them in (it needs moments), then the caller decides on what came.
    std::optional<Clock::time_point> catchingUp;
    const auto mayGiveUp = [&](Clock::time_point now) {
        if (caughtUp()) {
            catchingUp.reset();
            return true;
        }
        if (!catchingUp) {
            catchingUp = now;
            if (catchingUp_)
                catchingUp_();
        }
        if (now >= *catchingUp + deadline_)
            return true;
        replied_.wait_until(lock, *catchingUp + deadline_);
        return false;
    };
    while (!waiter.done) {
        const Clock::time_point now = Clock::now();
        if (now >= ceiling) {
            if (mayGiveUp(now))
                return false;
            continue;
        }
        if (ping_) {
            if (now < *ping_ + deadline_) {
                catchingUp.reset();
                replied_.wait_until(lock, std::min(*ping_ + deadline_, ceiling));
                continue;
            }
            if (!mayGiveUp(now))
                continue;
            // Not even the ping was answered: the daemon hangs, or the machine has left it no time.
            lock.unlock();
            giveUp();
            lock.lock();
            replied_.wait(lock, [&] { return waiter.done; });
            break;
        }
        catchingUp.reset();
        const Clock::time_point quietUntil = std::max(heard_, sent) + deadline_;
        if (now < quietUntil) {
            replied_.wait_until(lock, std::min(quietUntil, ceiling));
            continue;
        }
        // Silent for a whole deadline while this request waits: a long request, or no daemon?
        ping_ = now;
        const uint64_t pingId = nextId_++;
        lock.unlock();
        const bool sentPing = channel_.send(FrameWriter(uint16_t(FrameType::Ping), pingId).finish(), -1,
                                            int(deadline_.count()));
        if (!sentPing)
            giveUp();
        lock.lock();
    }
    return waiter.reply.has_value();
}

bool ClientConnection::endedHere()
{
    std::lock_guard lock(mutex_);
    return endedHere_;
}

bool ClientConnection::stalled()
{
    std::lock_guard lock(mutex_);
    return stalled_;
}

void ClientConnection::end()
{
    {
        std::lock_guard lock(mutex_);
        endedHere_ = true;
    }
    giveUp();
    std::unique_lock lock(mutex_);
    // The reader fails every waiting caller once it has seen the end; nothing here waits longer.
    replied_.wait_for(lock, deadline_, [this] { return dead_; });
}

void ClientConnection::giveUp()
{
    channel_.shutDown();
}

void ClientConnection::dropLateReply(const Channel::Frame& frame)
{
    if (frame.header.type != (uint16_t(FrameType::Open) | kReplyBit))
        return;
    const auto opened = decodeOpenReply(frame.payload);
    if (!opened || opened->error != 0)
        return;
    // Its caller gave up at the ceiling: the card would stay held by this program for nobody. The
    // close's own reply finds no waiter either. The daemon reads its socket at all times, so the
    // frame goes at once or the daemon is as good as gone.
    uint64_t closeId;
    {
        std::lock_guard lock(mutex_);
        closeId = nextId_++;
    }
    if (!channel_.send(FrameWriter(uint16_t(FrameType::Close), closeId).u64(opened->handleId).finish(), -1,
                       int(deadline_.count())))
        channel_.shutDown();
}

void ClientConnection::keepRemovalEvent(uint64_t handleId, int fd)
{
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    std::lock_guard lock(mutex_);
    if (auto it = removalEvents_.find(handleId); it != removalEvents_.end()) {
        ::close(it->second);
        removalEvents_.erase(it);
    }
    if (copy >= 0)
        removalEvents_[handleId] = copy;
}

void ClientConnection::read()
{
    while (auto frame = channel_.receive([this] { taking_.store(true); })) {
        if (frame->descriptor >= 0)
            ::close(frame->descriptor); // the daemon sends none
        if (arrived_)
            arrived_();
        bool late = false;
        {
            std::lock_guard lock(mutex_);
            taking_.store(false);
            heard_ = Clock::now();
            if (frame->header.type == (uint16_t(FrameType::Ping) | kReplyBit)) {
                ping_.reset();
                replied_.notify_all();
                continue;
            }
            // A reply, late ones too: the daemon's workers serve again.
            stalled_ = false;
            const auto it = waiters_.find(frame->header.requestId);
            late = it == waiters_.end();
            if (!late && !it->second->done) {
                it->second->reply = std::move(*frame);
                it->second->done = true;
            }
            replied_.notify_all(); // a caller catching up looks again
        }
        if (late)
            dropLateReply(*frame);
    }
    std::map<uint64_t, int> removalEvents;
    {
        std::lock_guard lock(mutex_);
        taking_.store(false);
        dead_ = true;
        for (auto& [id, waiter] : waiters_)
            waiter->done = true;
        replied_.notify_all();
        if (!leaving_)
            removalEvents.swap(removalEvents_);
    }
    // The daemon took the driver and the cards with it: to the caller, its card was pulled.
    for (const auto& [id, fd] : removalEvents) {
        platform::signalEventDescriptor(fd);
        ::close(fd);
    }
}

} // namespace devicehost::daemon
