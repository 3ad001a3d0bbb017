#pragma once

// The Unix stream socket between the driver-host daemon and its clients: where it lives, and
// whole frames in and out of it, with an event descriptor riding beside a frame where one must.

#include "devicehost/DaemonFrames.h"
#include "platform/Expected.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devicehost::daemon {

// The daemon's private folder in the user's runtime folder ("<runtime>/tarvic", made 0700 when
// missing), and what lives in it. AccessDenied when there is no private runtime folder or the
// folder is open to others.
platform::Expected<std::string> daemonFolder();
inline constexpr const char* kSocketName = "tvk310d.sock";
inline constexpr const char* kStartLockName = "tvk310d.lock";
// What a starting daemon writes to its starter's ready descriptor once it listens; a daemon that
// cannot serve writes the reason as text instead.
inline constexpr char kReadyByte = 1;

// The daemon's log file in the user's state folder (see platform::stateDirectory()).
std::string daemonLogPath();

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
    // connection is gone, or when the peer has not taken the whole frame within `timeoutMs` (-1:
    // no limit); the stream then no longer ends on a frame boundary and must be shut down.
    bool send(std::span<const std::byte> frame, int descriptor = -1, int timeoutMs = -1);

    struct Frame {
        FrameHeader header;
        std::vector<std::byte> payload;
        int descriptor = -1; // received beside the frame; the caller owns it
    };
    // The next frame; nullopt at the end of the connection or on a header that breaks it. The
    // payload's memory grows as its bytes arrive, never ahead of them by more than they are (or a
    // first step of kPayloadStep): a header alone costs nothing. `begun` runs once the frame's
    // header has arrived, before its payload is read.
    std::optional<Frame> receive(const std::function<void()>& begun = {});
    static constexpr size_t kPayloadStep = 64 * 1024;

    // Ends the connection both ways; a reader blocked in receive() returns.
    void shutDown();
    // Gives the descriptor up: it stays open, and this channel is done.
    int release() { return std::exchange(fd_, -1); }

private:
    bool readExactly(std::byte* data, size_t length, int* descriptor);

    int fd_;
    std::mutex sendMutex_;
};

// Connects to the socket at `path` (of any length); the error says why not.
platform::Expected<int> connectTo(const std::string& path);

// A listening socket bound at a path, and the socket file it made there.
class Listener {
public:
    // Binds and listens at `path` (of any length), the socket file private to the user. A socket
    // file that nobody answers on is left over from a daemon that died and is replaced;
    // AlreadyExists when a daemon answers there.
    static platform::Expected<Listener> at(const std::string& path);

    ~Listener(); // close()
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) = delete;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }
    // Removes the socket file while it is still the one made here (a daemon started since may
    // have put its own there), so that programs no longer find this listener.
    void withdraw();
    // withdraw(), then closes the socket: connections still waiting to be accepted end.
    void close();

private:
    Listener(int fd, std::string path, dev_t device, ino_t inode);

    int fd_;
    std::string path_;
    dev_t device_;
    ino_t inode_;
};

// The connected peer's process, user and group; nullopt when the system does not say.
std::optional<ucred> peerCredentials(int fd);

// The process of the daemon that answers at the user's socket now (daemonFolder()); 0 when none
// does. For tests and tools that stop or end the daemon.
pid_t servingDaemon();

// Only the daemon's own user may use it.
inline bool peerAllowed(const ucred& peer, uid_t daemonUser)
{
    return peer.uid == daemonUser && peer.pid > 0;
}

} // namespace devicehost::daemon
