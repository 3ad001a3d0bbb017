#pragma once

#include "devicehost/DaemonSocket.h"
#include "platform/DeviceBackend.h"
#include "platform/Event.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace devicehost::daemon {

// The daemon's service: accepts connections of the user's programs on a listening socket and
// answers their frames through a device backend (the in-process host of this process), so every
// program reaches the one driver and the one set of cards.
//
// Each connection has a reader thread and workers that answer its requests; a request that finds
// no worker free gets a new one, so a request answered at once never waits behind another
// thread's long command. Opens run as the
// peer's process (its pid from the socket's credentials), so the driver binds owners as it does
// for a program that hosts it. A connection that ends is cleaned up as a process exit would be:
// its requests are cancelled, its handles closed once they have finished.
class Server {
public:
    struct Options {
        // How long the service stays up once its last connection has closed.
        std::chrono::milliseconds idleExit{3000};
        // The user whose programs may connect.
        uid_t user = 0;
    };

    Server(const platform::DeviceBackend& backend, int listenFd, Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until no connection has been open for the idle time, then returns once every
    // connection's clean-up has finished.
    void run();

private:
    struct Connection;
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void serveUntilIdle();
    void serve(const std::shared_ptr<Connection>& connection);
    void workOn(Connection& connection);
    void answer(Connection& connection, Channel::Frame frame);
    void open(Connection& connection, const Channel::Frame& frame);
    void control(Connection& connection, Channel::Frame& frame);
    void closeHandle(Connection& connection, const Channel::Frame& frame);
    void cancel(Connection& connection, const Channel::Frame& frame);
    void simulate(Connection& connection, const Channel::Frame& frame);
    void endConnection(Connection& connection);

    const platform::DeviceBackend& backend_;
    int listenFd_;
    Options options_;

    std::mutex mutex_; // connections_, readers_
    size_t connections_ = 0;
    std::vector<Reader> readers_;
    platform::Event connectionEnded_;
};

} // namespace devicehost::daemon
