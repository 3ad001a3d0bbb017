#pragma once

// Test hooks of the driver-host daemon's client in the driver host library (libTVK310Host.so).
// Exported as C functions beside the device backends in a build with tests only (TV_TESTS); a test
// looks them up in the loaded library (dlsym) by these names. The programs' own build has neither.

extern "C" {

// Signals the eventfd `eventDescriptor` each time a request of this process has gone out to the
// daemon and its caller is about to wait for the reply; -1 stops it. A test learns so that a request
// waits on the daemon.
__attribute__((visibility("default"))) void tvDaemonClientSignalSent(int eventDescriptor);
// Lifts the end that the backend's endWaits put to the process's calls to the daemon, for tests
// that run a program's start and quit more than once in one process: each run then reaches the
// daemon as a new process of the program would.
__attribute__((visibility("default"))) void tvDaemonClientResume();
}

namespace devicehost {
using DaemonClientSignalSentFn = void (*)(int);
using DaemonClientResumeFn = void (*)();
} // namespace devicehost
