#pragma once

#include "platform/Expected.h"

#include <string>

#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

// The address of a Unix socket named by a path of any length. The address holds at most 107
// bytes of path, which a runtime folder inside a deep checkout or home folder easily passes; a
// longer path is reached through its folder, held open while the address lives and named by its
// descriptor ("/proc/self/fd/<n>/<name>"). Only the socket's own name must fit the address then.
// Binding and connecting through either form reach the same socket file.
class SocketAddress {
public:
    // InvalidParameter when the path has no name part or the name alone is too long; the error of
    // opening the folder when it cannot be opened.
    static Expected<SocketAddress> of(const std::string& path);

    ~SocketAddress();
    SocketAddress(SocketAddress&& other) noexcept;
    SocketAddress& operator=(SocketAddress&& other) noexcept;
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t length() const { return length_; }

private:
    SocketAddress() = default;

    sockaddr_un address_{};
    socklen_t length_ = 0;
    int folder_ = -1; // held open for the short form of a long path
};

} // namespace platform
