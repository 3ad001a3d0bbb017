#pragma once

#include <cstdint>

namespace tvk {

struct Dpc;
using DpcRoutine = void (*)(Dpc& dpc, void* context, void* arg1, void* arg2);

// A deferred procedure call: queued at most once at a time, run by the runtime after interrupt
// delivery (pump mode: when the test pumps; threaded mode: on the runtime's worker thread).
struct Dpc {
    DpcRoutine routine = nullptr;
    void* context = nullptr;
    void* arg1 = nullptr;
    void* arg2 = nullptr;
    bool queued = false; // guarded by the runtime
};

void initializeDpc(Dpc& dpc, DpcRoutine routine, void* context);
// False when the DPC is already queued (it then runs once, with the first arguments).
bool queueDpc(Dpc& dpc, void* arg1 = nullptr, void* arg2 = nullptr);
// True when the DPC was queued and has been taken out before it ran.
bool removeQueuedDpc(Dpc& dpc);
// Waits until every DPC queued now has run and a DPC running now has returned: what code that
// is about to free the objects deferred routines touch calls, after it stopped new queuing.
// Not from a deferred routine.
void flushQueuedDpcs();

// A kernel timer: once or periodic; when it expires its DPC (if any) is queued and, being a
// notification timer, it stays signalled until set again.
struct Timer {
    uint64_t dueNs = 0;
    uint64_t periodNs = 0;
    Dpc* dpc = nullptr;
    bool armed = false;     // guarded by the runtime
    bool signalled = false; // guarded by the runtime
    uint64_t sequence = 0;  // orders timers with the same due time by the order they were set
};

void initializeTimer(Timer& timer);
// Arms the timer relative to now; true when it was already armed (the old setting is replaced).
bool setTimer(Timer& timer, uint64_t relativeNs, Dpc* dpc = nullptr, uint64_t periodNs = 0);
// Relative due time in the platform's 100-ns units, as the driver's timer code computes it.
inline bool setTimer100ns(Timer& timer, uint64_t units, Dpc* dpc)
{
    return setTimer(timer, units * 100, dpc);
}
// True when the timer was armed and has been disarmed before it expired.
bool cancelTimer(Timer& timer);
bool readTimerState(const Timer& timer);

} // namespace tvk
