#include "devicehost/DaemonServer.h"

#include "devicehost/EventHandleField.h"
#include "platform/SystemError.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace devicehost::daemon {

using platform::SystemError;
using platform::toValue;

struct Server::Connection {
    Connection(int fd, pid_t peer) : channel(fd), pid(peer) {}

    Channel channel;
    const pid_t pid;

    std::mutex mutex; // everything below
    std::map<uint64_t, void*> handles;
    uint64_t nextId = 1;
    bool ended = false; // handles opened from now on are closed at once

    // Requests waiting for a worker, and the workers: one more starts whenever none is free, so a
    // request never waits behind another one's long command.
    std::deque<Channel::Frame> queue;
    std::vector<std::thread> workers;
    size_t freeWorkers = 0; // workers waiting for a request
    size_t busy = 0; // requests queued or being answered
    bool closing = false;
    std::condition_variable work;
    std::condition_variable idle;

    void* find(uint64_t id)
    {
        std::lock_guard lock(mutex);
        const auto it = handles.find(id);
        return it == handles.end() ? nullptr : it->second;
    }
};

Server::Server(const platform::DeviceBackend& backend, int listenFd, Options options)
    : backend_(backend), listenFd_(listenFd), options_(options)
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
        bool idle;
        {
            std::lock_guard lock(mutex_);
            idle = connections_ == 0;
        }
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {connectionEnded_.descriptor(), POLLIN, 0}};
        const int timeout = idle ? int(options_.idleExit.count()) : -1;
        const int n = ::poll(fds, 2, timeout);
        if (n == 0)
            break; // idle for the whole time: nobody needs the driver any more
        if (n < 0)
            continue;
        if (fds[1].revents & POLLIN)
            connectionEnded_.wait(std::chrono::milliseconds(0));
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const auto peer = peerCredentials(fd);
        if (!peer || !peerAllowed(*peer, options_.user)) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>(fd, peer->pid);
        std::lock_guard lock(mutex_);
        ++connections_;
        std::erase_if(readers_, [](Reader& r) {
            if (!r.done->load())
                return false;
            r.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        readers_.push_back(Reader{std::thread([this, connection, done] {
                                      serve(connection);
                                      done->store(true);
                                  }),
                                  done});
    }
}

void Server::serve(const std::shared_ptr<Connection>& connection)
{
    Connection& c = *connection;
    while (auto frame = c.channel.receive()) {
        if ((frame->header.type & kReplyBit) != 0) {
            if (frame->descriptor >= 0)
                ::close(frame->descriptor);
            break; // a client sends requests only
        }
        std::lock_guard lock(c.mutex);
        c.queue.push_back(std::move(*frame));
        ++c.busy;
        if (c.freeWorkers >= c.queue.size())
            c.work.notify_one();
        else
            c.workers.emplace_back([this, &c] { workOn(c); });
    }
    endConnection(c);
    {
        std::lock_guard lock(mutex_);
        --connections_;
    }
    connectionEnded_.set();
}

void Server::workOn(Connection& c)
{
    std::unique_lock lock(c.mutex);
    for (;;) {
        ++c.freeWorkers;
        c.work.wait(lock, [&] { return !c.queue.empty() || c.closing; });
        --c.freeWorkers;
        if (c.queue.empty())
            return;
        Channel::Frame frame = std::move(c.queue.front());
        c.queue.pop_front();
        lock.unlock();
        answer(c, std::move(frame));
        lock.lock();
        if (--c.busy == 0)
            c.idle.notify_all();
    }
}

void Server::endConnection(Connection& connection)
{
    connection.channel.shutDown();
    std::map<uint64_t, void*> handles;
    {
        std::lock_guard lock(connection.mutex);
        connection.ended = true;
        handles.swap(connection.handles);
    }
    // As at a process exit: what the program left queued or running is cancelled; each close
    // then waits for its handle's requests and runs the driver's clean-up.
    for (const auto& [id, handle] : handles)
        backend_.cancel(handle);
    for (const auto& [id, handle] : handles)
        backend_.close(handle);
    std::vector<std::thread> workers;
    {
        std::unique_lock lock(connection.mutex);
        connection.idle.wait(lock, [&] { return connection.busy == 0; });
        connection.closing = true;
        connection.work.notify_all();
        workers.swap(connection.workers);
    }
    for (std::thread& worker : workers)
        worker.join();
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
    connection.channel.send(reply.finish());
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
    connection.channel.send(FrameWriter(uint16_t(FrameType::Close) | kReplyBit, frame.header.requestId).finish());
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
