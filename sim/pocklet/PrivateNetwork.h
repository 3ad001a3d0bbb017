#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sim::pocklet {

// Moves the calling process into a user and network namespace of its own, mapped to root there,
// with the loopback interface up: ports below 1024 can be bound without privilege, and the
// device's fixed ports (TCP 1500, TFTP 69 and 79) meet no other test's. Only a process with one
// thread can do this. Empty on success, else why not.
std::string enterPrivateNetwork();

// In a private network only: the ports the system gives to sockets bound to port 0 become
// first..last, so that a test meets what few ports to choose from bring about. Empty on success,
// else why not.
std::string setLocalPortRange(uint16_t first, uint16_t last);

struct ChildRun {
    bool namespaced = false; // the body ran in a private network
    int exitCode = -1;       // the body's result; -1 when it did not end in time
    std::string output;      // what the body reported, or why there was no namespace
};

// Runs body in a child process inside a private network and waits at most `limit` for it. The
// body returns its exit code and may write a report. When no namespace can be had the body does
// not run and the reason is in output.
ChildRun runInPrivateNetwork(const std::function<int(std::string& report)>& body, std::chrono::milliseconds limit);

} // namespace sim::pocklet
