#pragma once

// How a program reaches the driver-host daemon of its own build.

#include "devicehost/DaemonFrames.h"
#include "platform/Expected.h"

#include <functional>
#include <optional>
#include <string>

namespace devicehost::daemon {

// How long a daemon may take to answer a hello.
inline constexpr int kHelloWaitMs = 10000;
// How long a program waits for the start lock that another program holds while it starts a daemon
// (the daemon's start, then a hello before and after it).
inline constexpr int kStartLockWaitMs = 30000;

// Says hello on a fresh connection: the daemon's answer, or the error when it gives none (a
// daemon of an older build drops the connection instead).
platform::Expected<HelloReply> greet(int fd, const std::string& identity);

// Starts a daemon of this build and returns once it listens; the error when it does not.
using DaemonStarter = std::function<std::optional<platform::Error>()>;

// A connection, greeted, to the daemon of build `identity` in `folder`. Joins the daemon that
// listens there; when none does, or the one that does is of another build and serves no program,
// it starts one (`start`) under the folder's start lock, so that first callers (threads or
// processes) start one daemon between them. A daemon of another build that serves programs stays
// and is reported as the error, as is one at its bound of programs. While a daemon that ends holds
// the start lock, it fails at once (holdStartLockToTheEnd).
platform::Expected<int> connectToDaemon(const std::string& folder, const std::string& identity,
                                        const DaemonStarter& start);

// Takes the start lock of `folder` when nobody holds it, for as long as the descriptor returned
// stays open; -1 when another program holds it or it cannot be opened.
int holdStartLock(const std::string& folder);

// The same for a daemon that ends while it still serves a program's work on a card's flash, and
// holds the lock to its exit: no program starts a second daemon over the same cards before this
// one has kept their state. The lock's file says so ("ending PID"): a program that finds no socket
// meanwhile does not wait for the lock, and its call fails at once with a reason that says the
// driver host is ending ("driver host ending: ..."). Its next call after the daemon's exit starts
// a daemon as ever.
int holdStartLockToTheEnd(const std::string& folder);

} // namespace devicehost::daemon
