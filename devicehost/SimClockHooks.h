#pragma once

// Simulation hooks of the in-process driver host (libTVK310Host.so): the clock its kernel layer
// and simulated PCI cards run on. Exported as C functions beside the device backend; a program
// that wants them looks them up in the loaded library (dlsym) by these names.

#include <cstdint>

extern "C" {

// Before the host is built (the first open in this process): run it threaded on a virtual clock
// starting at startNs instead of the monotonic clock. 1 when taken, 0 once the host exists.
__attribute__((visibility("default"))) int tvSimPciUseVirtualClock(uint64_t startNs);
// Moves the virtual clock on, running the cards and the driver's timers, interrupts and deferred
// routines as they fall due, in the calling thread. Nothing on the monotonic clock.
__attribute__((visibility("default"))) void tvSimPciAdvanceClock(uint64_t ns);
// The host's clock now.
__attribute__((visibility("default"))) uint64_t tvSimPciNow();
// The records the card at `card` (in the order of the hardware description) produced since the
// host was built: taken by its DMA engine, and dropped because its memory was full. 0 for no such
// card, 1 otherwise.
__attribute__((visibility("default"))) int tvSimPciRecordCounts(uint32_t card, uint64_t* accepted, uint64_t* dropped);
// How far the card at `card` fell behind the host's clock since the last look: the largest backlog
// one catch-up of its model met, and the time it skipped because the backlog exceeded what a card
// replays at once on the real clock (a host that gave it no time: the machine could not run the
// simulation in real time). A look resets both. 0 for no such card, 1 otherwise.
__attribute__((visibility("default"))) int tvSimPciLag(uint32_t card, uint64_t* worstNs, uint64_t* skippedNs);
}

namespace devicehost {
using SimPciUseVirtualClockFn = int (*)(uint64_t);
using SimPciAdvanceClockFn = void (*)(uint64_t);
using SimPciNowFn = uint64_t (*)();
using SimPciRecordCountsFn = int (*)(uint32_t, uint64_t*, uint64_t*);
using SimPciLagFn = int (*)(uint32_t, uint64_t*, uint64_t*);
} // namespace devicehost
