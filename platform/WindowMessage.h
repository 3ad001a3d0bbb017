#pragma once

#include "platform/Expected.h"
#include "platform/Timeout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

// A small message posted to a window found by its title. A "window" here is a Unix datagram
// socket named after the title in the user's runtime directory ($XDG_RUNTIME_DIR): a program that
// wants to be found opens a WindowMessageReceiver under its title, and a sender that finds no
// listener finds no window. The runtime folder is the user's own (see RuntimeDirectory.h), so only
// the user's programs reach the window; the receiver checks every sender's user id as well.
struct WindowMessage {
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};

// The socket path for a title, empty when the title cannot name a window (empty, ".", "..",
// containing '/' or NUL, too long for a socket's name) or the runtime folder is unusable. The
// runtime folder may be of any depth (see SocketAddress.h).
std::string windowSocketPath(std::string_view title);

// Posts the message to the window with that title without waiting for it. False when there is no
// such window or it cannot take the message now (its queue is full); neither is an error for a
// sender, which goes on as before.
bool postWindowMessage(std::string_view title, const WindowMessage& message);

// The receiving end: the window of one title. Messages queue in the socket until the program
// takes them; fd() becomes readable while one is waiting, so a program can watch it in its event
// loop (poll, a socket notifier).
class WindowMessageReceiver {
public:
    // Opens the window, or says why it cannot. A socket file left behind by a program that died is
    // replaced; a title that a running program holds is refused (SystemError::InUse).
    static Expected<WindowMessageReceiver> open(std::string_view title);

    ~WindowMessageReceiver();
    WindowMessageReceiver(WindowMessageReceiver&& other) noexcept;
    WindowMessageReceiver& operator=(WindowMessageReceiver&& other) noexcept;
    WindowMessageReceiver(const WindowMessageReceiver&) = delete;
    WindowMessageReceiver& operator=(const WindowMessageReceiver&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // The next message waiting, without blocking. Datagrams from another user or of the wrong
    // shape are dropped unseen.
    std::optional<WindowMessage> tryReceive();

    // Waits up to the time-out for the next message.
    std::optional<WindowMessage> receive(Timeout timeout);

private:
    WindowMessageReceiver(int fd, std::string path, dev_t dev, ino_t ino);
    void close();

    int fd_; // -1 once moved from
    std::string path_;
    dev_t dev_;
    ino_t ino_;
};

} // namespace platform
