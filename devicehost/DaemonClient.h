#pragma once

// The client of the driver-host daemon: the device backend programs use by default. It connects
// to the user's daemon (starting one when none runs), and forwards opens, requests and closes. A
// caller's event travels to the daemon as a descriptor; a receive list is copied back to where the
// caller's request said it would be. When the daemon goes away, or stays silent past the deadline of
// its connection (DaemonConnection.h), every request still waiting and every later one on its
// handles fails as for a removed device, and the surprise-removal events the caller registered are
// signalled so that its removal watch lets the card go. The next open starts a new daemon.
//
// A request that reaches its ceiling while the daemon answers its pings fails as well, and until the
// daemon answers a request again its reason (unreachableReason) says the daemon is stalled, as it
// says a daemon has gone: a caller that looks for cards stops at the first that does not answer.
// endWaits ends the program's calls to the daemon for good: the calls waiting fail at once, and no
// later call connects or starts a daemon; the cut takes no lock that a start under way holds.

#include "platform/DeviceBackend.h"

#include <chrono>

namespace devicehost::daemon {

const platform::DeviceBackend& clientBackend();

// The most each kind of request may take. The driver's own budgets end every command of a card
// that answers within milliseconds, but for the flash erase that starts a reconfiguration: a PMC II
// slot is 28 sectors of half a second each, and the driver lets a sector take minutes. A program's
// open reaches a daemon that may be busy with another's; the rest are short.
inline constexpr std::chrono::milliseconds kOpenCeiling{5000};
inline constexpr std::chrono::milliseconds kCommandCeiling{5000};
inline constexpr std::chrono::milliseconds kFlashEraseCeiling{300'000};
inline constexpr std::chrono::milliseconds kCloseCeiling{5000};
// A system event of the simulated card (a removal, sleep) waits for the card's requests in flight.
inline constexpr std::chrono::milliseconds kSimulateCeiling{10'000};

// How long a starting daemon may take to listen.
inline constexpr int kStartWaitMs = 10000;
// The daemon program, beside the programs (bin/), found from the library's folder (lib/tarvic/).
inline constexpr const char* kDaemonProgram = "tvk310d";

} // namespace devicehost::daemon
