#pragma once

// The client of the driver-host daemon: the device backend programs use by default. It connects
// to the user's daemon (starting one when none runs), and forwards opens, requests and closes. A
// caller's event travels to the daemon as a descriptor; a receive list is copied back to where the
// caller's request said it would be. When the daemon goes away, or stays silent past the deadline of
// its connection (DaemonConnection.h), every request still waiting and every later one on its
// handles fails as for a removed device, and the surprise-removal events the caller registered are
// signalled so that its removal watch lets the card go. The next open starts a new daemon.

#include "platform/DeviceBackend.h"

namespace devicehost::daemon {

const platform::DeviceBackend& clientBackend();

// How long a starting daemon may take to listen.
inline constexpr int kStartWaitMs = 10000;
// The daemon program, beside the programs (bin/), found from the library's folder (lib/tarvic/).
inline constexpr const char* kDaemonProgram = "tvk310d";

} // namespace devicehost::daemon
