#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/kernel/Dpc.h"
#include "driver/kernel/Pool.h"
#include "driver/kernel/Registry.h"
#include "platform/Clock.h"

namespace tvk {

class Interrupt;

// One entry handed to the event log: the object it was written for and its bytes.
struct EventLogRecord {
    const void* ioObject;
    std::vector<uint8_t> bytes;
};

// The kernel stand-in's scheduler and global services for one driver host.
//
// Threaded mode (programs): a worker thread delivers interrupts, runs DPCs, expiring timers and
// work items on the monotonic clock.
// Pump mode (unit tests): nothing runs behind the test's back. Interrupts, DPCs, timers and work
// items run when the test calls pump() or advance(), and waits with a time-out move the virtual
// clock forward to the next timer or the deadline. Pump mode is single-threaded by contract.
//
// Threaded on a virtual clock (benchmarks, simulation as fast as it goes): the worker runs what
// becomes ready as in threaded mode, but time only moves when a thread moves it: advance() and the
// waits move it as in pump mode, running what falls due on the way in the moving thread, one item
// at a time with the worker (one processor).
//
// Exactly one runtime is current at a time; the free functions of this layer use it.
class Runtime {
public:
    enum class Mode { Threaded, Pump };

    Runtime();                                       // threaded, monotonic clock
    explicit Runtime(platform::VirtualClock& clock); // pump mode on a shared virtual clock
    Runtime(platform::VirtualClock& clock, Mode mode);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    static Runtime& current();
    static Runtime* currentOrNull();

    Mode mode() const { return mode_; }
    // The clock the simulated hardware shares with this runtime.
    platform::Clock& clock() const { return *clock_; }
    uint64_t nowNs() const { return clock_->nowNs(); }
    // Pump mode, or threaded on a virtual clock: time passes only when a thread moves it, so a
    // wait moves it (to the next timer or its deadline) instead of sleeping.
    bool onVirtualClock() const { return virtualClock_ != nullptr; }

    // Pump mode (or threaded on a virtual clock, in the calling thread): runs interrupts, DPCs,
    // due timers and work items until none is ready; returns how many ran.
    size_t pump();
    // On a virtual clock: moves the clock forward, firing every timer at its due time, in order.
    void advance(uint64_t ns);
    void advanceTo(uint64_t timeNs);
    // Runs work (pump mode) or sleeps on the worker's progress (threaded) until done() holds or
    // the time-out passes; returns done().
    bool pumpUntil(const std::function<bool()>& done, std::optional<uint64_t> timeoutNs);
    // A busy wait of the calling code: pump mode moves the clock without running anything.
    void stall(uint64_t ns);
    // A blocking delay at passive level: like a wait that only times out.
    void delay(uint64_t ns);

    // Passive-level work (power requests the driver asks for, deferred PnP steps).
    void queueWork(std::function<void()> work);
    // The same, once `delayNs` have passed: how a test scripts what a user or the system does
    // while the driver waits (a close during a query-remove, a wake during a poll).
    void queueWorkAfter(uint64_t delayNs, std::function<void()> work);

    Pool& pool() { return pool_; }
    Registry& registry() { return registry_; }

    // Event log sink.
    void writeEventLog(const void* ioObject, std::vector<uint8_t> entry);
    std::vector<EventLogRecord> eventLog() const;
    void clearEventLog();
    // Fault injection: the next n event-log entry allocations fail.
    void failEventLogAllocations(size_t n) { failEventLog_ = n; }
    bool takeEventLogAllocationFailure();

    // Kernel debugger output, captured line by line.
    void debugPrint(std::string text);
    std::vector<std::string> debugOutput() const;

    // The WDM version the simulated system offers (default 6.0).
    void setWdmVersion(uint8_t major, uint8_t minor);
    bool isWdmVersionAvailable(uint8_t major, uint8_t minor) const;

    // Used by Dpc, Timer and Interrupt.
    bool queueDpc(Dpc& dpc, void* arg1, void* arg2);
    bool removeQueuedDpc(Dpc& dpc);
    // Returns once every DPC queued at the call has run and the one running has returned. Pump
    // mode, or a work item on the worker: nothing else runs DPCs, so they run here, in order.
    // Aborts when called from a deferred routine, which would wait for itself.
    void flushDpcs();
    // Inspection for tests: DPCs waiting to run.
    size_t queuedDpcCount() const;
    bool setTimer(Timer& timer, uint64_t relativeNs, Dpc* dpc, uint64_t periodNs);
    bool cancelTimer(Timer& timer);
    bool timerSignalled(const Timer& timer) const;
    void attachInterrupt(Interrupt& irq);
    void detachInterrupt(Interrupt& irq);
    void interruptLineChanged();
    // Wakes waiters of pumpUntil in threaded mode after state they may test has changed.
    void notifyProgress();

private:
    bool runOne(std::unique_lock<std::mutex>& lock);
    void runFrontDpc(std::unique_lock<std::mutex>& lock);
    std::optional<uint64_t> nextTimerDue() const;
    void workerLoop();
    // Tells the worker there is something to look at, unless the calling thread is running items
    // itself and so looks again before it stops.
    void wakeWorker();

    Mode mode_;
    platform::Clock* clock_;
    platform::VirtualClock* virtualClock_ = nullptr;

    mutable std::mutex mutex_;
    // Held by whoever runs an item (the worker, or a thread pumping): items run one at a time.
    // Taken before mutex_; recursive for a wait inside an item that runs further items.
    std::recursive_mutex processor_;
    std::condition_variable wake_;     // the worker
    std::condition_variable progress_; // waiters in threaded mode
    std::deque<Dpc*> dpcs_;
    std::vector<Timer*> timers_;
    std::vector<Interrupt*> interrupts_;
    std::vector<std::shared_ptr<Interrupt>> keepInterrupts_;
    std::deque<std::function<void()>> work_;
    struct DelayedWork {
        uint64_t dueNs;
        uint64_t sequence;
        std::function<void()> work;
    };
    std::vector<DelayedWork> delayed_;
    uint64_t timerSequence_ = 0;
    bool stop_ = false;
    std::thread worker_;

    Pool pool_;
    Registry registry_;
    mutable std::mutex logMutex_;
    std::vector<EventLogRecord> eventLog_;
    std::vector<std::string> debugOutput_;
    size_t failEventLog_ = 0;
    uint16_t wdmVersion_ = 0x0600;
    Runtime* previous_ = nullptr;
};

// Free functions over the current runtime, as the driver calls them.
void* allocatePool(size_t size, uint32_t tag);
void freePool(void* p);
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void stallExecution(uint64_t microseconds);
void delayExecution(uint64_t ns);
uint64_t queryPerformanceCounter(uint64_t* frequency = nullptr);
bool isWdmVersionAvailable(uint8_t major, uint8_t minor);
// A 32-bit value of the current runtime's registry; the key path comes as the driver holds it.
std::optional<uint32_t> queryRegistryDword(std::u16string_view keyPath, std::u16string_view valueName);

} // namespace tvk
