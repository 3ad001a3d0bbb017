#pragma once

// The Unix stream socket between the driver-host daemon and its clients: where it lives, and
// whole frames in and out of it, with an event descriptor riding beside a frame where one must.

#include "devicehost/DaemonFrames.h"
#include "platform/Expected.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devicehost::daemon {

// The daemon's private folder in the user's runtime folder ("<runtime>/tarvic", made 0700 when
// missing), and what lives in it. AccessDenied when there is no private runtime folder or the
// folder is open to others.
platform::Expected<std::string> daemonFolder();
inline constexpr const char* kSocketName = "tvk310d.sock";
inline constexpr const char* kStartLockName = "tvk310d.lock";

// One end of a connection. Sends are whole frames and may come from several threads; receives come
// from one reader thread.
class Channel {
public:
    explicit Channel(int fd) : fd_(fd) {}
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int descriptor() const { return fd_; }

    // Sends a frame, with `descriptor` (when not -1) passed to the peer beside it. false once the
    // connection is gone.
    bool send(std::span<const std::byte> frame, int descriptor = -1);

    struct Frame {
        FrameHeader header;
        std::vector<std::byte> payload;
        int descriptor = -1; // received beside the frame; the caller owns it
    };
    // The next frame; nullopt at the end of the connection or on a header that breaks it.
    std::optional<Frame> receive();

    // Ends the connection both ways; a reader blocked in receive() returns.
    void shutDown();

private:
    bool readExactly(std::byte* data, size_t length, int* descriptor);

    int fd_;
    std::mutex sendMutex_;
};

// Connects to the socket at `path`; the error says why not.
platform::Expected<int> connectTo(const std::string& path);

// The connected peer's process, user and group; nullopt when the system does not say.
std::optional<ucred> peerCredentials(int fd);

// Only the daemon's own user may use it.
inline bool peerAllowed(const ucred& peer, uid_t daemonUser)
{
    return peer.uid == daemonUser && peer.pid > 0;
}

} // namespace devicehost::daemon
