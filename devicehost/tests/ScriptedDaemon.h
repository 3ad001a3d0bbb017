#pragma once

// A driver-host daemon played by a test, on the daemon's end of one connection: it answers the
// program's hello as a daemon of the program's build, answers pings or not, and holds requests until
// the test lets them end. Over a socket pair (clientFd is the program's end), or on a connection a
// program made to a socket the test listens at (ListeningDaemon).

#include "devicehost/DaemonFrames.h"
#include "devicehost/DaemonSocket.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace devicehost::daemon::test {

using namespace std::chrono_literals;

// How the scripted daemon treats what arrives.
enum class Daemon {
    AnswersPingsOnly, // alive, its workers busy: requests wait for release()
    Hangs,            // reads everything, answers nothing
    ReadsNothing,     // its socket fills up
};

class ScriptedDaemon {
public:
    explicit ScriptedDaemon(Daemon behaviour) : behaviour_(behaviour)
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        clientFd = pair[0];
        start(pair[1]);
    }
    // On the daemon's end of a connection a program made.
    ScriptedDaemon(Daemon behaviour, int fd) : behaviour_(behaviour) { start(fd); }
    ~ScriptedDaemon()
    {
        end();
        if (reader_.joinable())
            reader_.join();
    }
    ScriptedDaemon(const ScriptedDaemon&) = delete;
    ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

    // Answers the held requests: an open with that handle id, anything else with an empty reply.
    void release(uint64_t handleId = 42)
    {
        std::lock_guard lock(mutex_);
        for (const Request& request : held_) {
            FrameWriter reply(request.type | kReplyBit, request.id);
            if (request.type == uint16_t(FrameType::Open))
                reply.u32(0).u64(handleId);
            channel_->send(reply.finish());
        }
        held_.clear();
    }
    // From now on every request is answered at once, the held ones too: an open with `openError`
    // (a device that is not there, say), anything else with an empty reply.
    void answerFromNowOn(uint32_t openError)
    {
        std::lock_guard lock(mutex_);
        openError_ = openError;
        for (const Request& request : held_)
            answer(request);
        held_.clear();
    }
    // The daemon's end: its side of the socket closes.
    void end() { channel_->shutDown(); }

    size_t pings()
    {
        std::lock_guard lock(mutex_);
        return pings_;
    }
    // How many opens arrived.
    size_t opens()
    {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    bool waitForRequest()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, tvtest::guard(), [&] { return !held_.empty() || requests_ > 0; });
    }
    // Until a request waits for release().
    bool waitForHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, tvtest::guard(), [&] { return !held_.empty(); });
    }
    bool waitForPings(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, tvtest::guard(), [&] { return pings_ >= count; });
    }
    // The handle ids of the closes that arrived, once `count` have.
    std::vector<uint64_t> waitForCloses(size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, tvtest::guard(), [&] { return closes_.size() >= count; });
        return closes_;
    }

    int clientFd = -1;

private:
    struct Request {
        uint64_t id;
        uint16_t type;
    };

    void start(int fd)
    {
        channel_ = std::make_unique<Channel>(fd);
        if (behaviour_ != Daemon::ReadsNothing)
            reader_ = std::thread([this] { serve(); });
    }

    // Under mutex_.
    void answer(const Request& request)
    {
        FrameWriter reply(request.type | kReplyBit, request.id);
        if (request.type == uint16_t(FrameType::Open))
            reply.u32(*openError_).u64(0);
        channel_->send(reply.finish());
    }

    void serve()
    {
        while (auto frame = channel_->receive()) {
            if (frame->descriptor >= 0)
                ::close(frame->descriptor);
            std::lock_guard lock(mutex_);
            const uint16_t type = frame->header.type;
            if (type == uint16_t(FrameType::Hello)) {
                // A daemon of the program's build, whatever it is.
                const auto hello = decodeHelloRequest(frame->payload);
                channel_->send(FrameWriter(uint16_t(FrameType::Hello) | kReplyBit, kHelloRequestId)
                                   .u32(uint32_t(HelloAnswer::SameBuild))
                                   .text(hello ? hello->identity : std::string())
                                   .finish());
            } else if (type == uint16_t(FrameType::Ping)) {
                ++pings_;
                if (behaviour_ == Daemon::AnswersPingsOnly)
                    channel_->send(
                        FrameWriter(uint16_t(FrameType::Ping) | kReplyBit, frame->header.requestId).finish());
            } else {
                ++requests_;
                opens_ += type == uint16_t(FrameType::Open);
                if (type == uint16_t(FrameType::Close))
                    if (const auto close = decodeHandleRequest(frame->payload))
                        closes_.push_back(close->handleId);
                const Request request{frame->header.requestId, type};
                if (openError_)
                    answer(request);
                else if (behaviour_ == Daemon::AnswersPingsOnly)
                    held_.push_back(request);
            }
            changed_.notify_all();
        }
    }

    const Daemon behaviour_;
    std::unique_ptr<Channel> channel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> held_;
    std::vector<uint64_t> closes_;
    std::optional<uint32_t> openError_; // set: every request is answered at once
    size_t pings_ = 0;
    size_t requests_ = 0;
    size_t opens_ = 0;
    std::thread reader_;
};

// A scripted daemon that listens where programs look for the user's daemon (daemonFolder()), and
// plays one behaviour on every connection made to it.
class ListeningDaemon {
public:
    explicit ListeningDaemon(Daemon behaviour) : behaviour_(behaviour)
    {
        const auto folder = daemonFolder();
        EXPECT_TRUE(folder) << (folder ? "" : folder.error().text());
        if (!folder)
            return;
        auto listener = Listener::at(*folder + "/" + kSocketName);
        EXPECT_TRUE(listener) << (listener ? "" : listener.error().text());
        if (!listener)
            return;
        listener_.emplace(std::move(*listener));
        int stop[2];
        EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        stopRead_ = stop[0];
        stopWrite_ = stop[1];
        acceptor_ = std::thread([this] { accept(); });
    }
    ~ListeningDaemon()
    {
        if (acceptor_.joinable()) {
            ::close(stopWrite_);
            acceptor_.join();
            ::close(stopRead_);
        }
        listener_.reset();
    }
    ListeningDaemon(const ListeningDaemon&) = delete;
    ListeningDaemon& operator=(const ListeningDaemon&) = delete;

    // The daemon's side of the program's connections so far.
    std::vector<ScriptedDaemon*> connections()
    {
        std::lock_guard lock(mutex_);
        std::vector<ScriptedDaemon*> all;
        for (const auto& connection : connections_)
            all.push_back(connection.get());
        return all;
    }

private:
    void accept()
    {
        for (;;) {
            pollfd wait[2] = {{listener_->descriptor(), POLLIN, 0}, {stopRead_, POLLIN, 0}};
            if (::poll(wait, 2, -1) < 0)
                continue;
            if (wait[1].revents != 0)
                return;
            const int fd = ::accept4(listener_->descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(mutex_);
            connections_.push_back(std::make_unique<ScriptedDaemon>(behaviour_, fd));
        }
    }

    const Daemon behaviour_;
    std::optional<Listener> listener_;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    std::mutex mutex_;
    std::vector<std::unique_ptr<ScriptedDaemon>> connections_;
    std::thread acceptor_;
};

} // namespace devicehost::daemon::test
