#include "driver/kernel/Runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "driver/kernel/Interrupt.h"

namespace tvk {
namespace {

std::atomic<Runtime*> gCurrent{nullptr};
// The driver host library is loaded at run time, where a thread-local variable is by default found
// through __tls_get_addr at every use. In the static TLS room the C library keeps for such
// libraries (two ints fit it many times over) it is reached as directly as in a program; and
// ThreadSanitizer's handling of a block handed out by __tls_get_addr (GCC 12's) now and then reads
// bytes before the block as its size and ends the process (the driver-host daemon, mid-request).
[[gnu::tls_model("initial-exec")]] thread_local int tDpcDepth = 0; // deferred routines running on this thread
// Items being run by this thread (the worker, or a thread pumping): what it makes ready it runs
// itself before it stops, so nobody else need be woken for it.
[[gnu::tls_model("initial-exec")]] thread_local int tProcessorDepth = 0;

struct ProcessorScope {
    ProcessorScope() { ++tProcessorDepth; }
    ~ProcessorScope() { --tProcessorDepth; }
};

[[noreturn]] void fatal(const char* what)
{
    std::fprintf(stderr, "tvk: %s\n", what);
    std::abort();
}

// The end of a flush in the DPC queue: everything queued before it has run once it runs.
struct FlushMark {
    Dpc dpc;
    std::atomic<bool> ran{false};
};

} // namespace

Runtime::Runtime() : mode_(Mode::Threaded), clock_(&platform::systemClock())
{
    previous_ = gCurrent.exchange(this);
    worker_ = std::thread([this] { workerLoop(); });
}

Runtime::Runtime(platform::VirtualClock& clock) : Runtime(clock, Mode::Pump) {}

Runtime::Runtime(platform::VirtualClock& clock, Mode mode) : mode_(mode), clock_(&clock), virtualClock_(&clock)
{
    previous_ = gCurrent.exchange(this);
    if (mode_ == Mode::Threaded)
        worker_ = std::thread([this] { workerLoop(); });
}

Runtime::~Runtime()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    progress_.notify_all();
    if (worker_.joinable())
        worker_.join();
    gCurrent.store(previous_);
}

Runtime& Runtime::current()
{
    Runtime* rt = gCurrent.load();
    if (!rt) {
        std::fprintf(stderr, "tvk: no kernel runtime is running\n");
        std::abort();
    }
    return *rt;
}

Runtime* Runtime::currentOrNull()
{
    return gCurrent.load();
}

// ---- scheduling -------------------------------------------------------------------------------

std::optional<uint64_t> Runtime::nextTimerDue() const
{
    std::optional<uint64_t> due;
    for (const Timer* t : timers_)
        if (!due || t->dueNs < *due)
            due = t->dueNs;
    for (const auto& d : delayed_)
        if (!due || d.dueNs < *due)
            due = d.dueNs;
    return due;
}

// Runs the most urgent ready item, as a processor would: interrupts, then DPCs, then expired
// timers, then passive-level work. Called with the lock held; runs the item without it.
bool Runtime::runOne(std::unique_lock<std::mutex>& lock)
{
    for (auto* irq : interrupts_) {
        if (irq->wantsDelivery()) {
            auto keep = irq->shared_from_this();
            lock.unlock();
            keep->deliver();
            lock.lock();
            return true;
        }
    }
    if (!dpcs_.empty()) {
        runFrontDpc(lock);
        return true;
    }
    const uint64_t now = clock_->nowNs();
    auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer* a, const Timer* b) {
        return a->dueNs != b->dueNs ? a->dueNs < b->dueNs : a->sequence < b->sequence;
    });
    if (due != timers_.end() && (*due)->dueNs <= now) {
        Timer* t = *due;
        t->signalled = true;
        if (t->periodNs) {
            t->dueNs += t->periodNs;
        } else {
            t->armed = false;
            timers_.erase(due);
        }
        if (t->dpc && !t->dpc->queued) {
            t->dpc->queued = true;
            t->dpc->arg1 = t->dpc->arg2 = nullptr;
            dpcs_.push_back(t->dpc);
        }
        return true;
    }
    auto delayed = std::min_element(delayed_.begin(), delayed_.end(), [](const auto& a, const auto& b) {
        return a.dueNs != b.dueNs ? a.dueNs < b.dueNs : a.sequence < b.sequence;
    });
    if (delayed != delayed_.end() && delayed->dueNs <= now) {
        work_.push_back(std::move(delayed->work));
        delayed_.erase(delayed);
        return true;
    }
    if (!work_.empty()) {
        auto work = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        work();
        lock.lock();
        return true;
    }
    return false;
}

void Runtime::runFrontDpc(std::unique_lock<std::mutex>& lock)
{
    Dpc* dpc = dpcs_.front();
    dpcs_.pop_front();
    dpc->queued = false;
    const DpcRoutine routine = dpc->routine;
    void* const context = dpc->context;
    void* const a1 = dpc->arg1;
    void* const a2 = dpc->arg2;
    lock.unlock();
    ++tDpcDepth;
    routine(*dpc, context, a1, a2);
    --tDpcDepth;
    lock.lock();
}

size_t Runtime::pump()
{
    size_t ran = 0;
    std::unique_lock processor(processor_);
    ProcessorScope scope;
    std::unique_lock lock(mutex_);
    while (runOne(lock))
        ++ran;
    return ran;
}

void Runtime::advanceTo(uint64_t timeNs)
{
    if (!virtualClock_)
        return;
    pump();
    for (;;) {
        std::optional<uint64_t> due;
        {
            std::lock_guard lock(mutex_);
            due = nextTimerDue();
        }
        if (!due || *due > timeNs)
            break;
        virtualClock_->advanceTo(*due);
        pump();
    }
    virtualClock_->advanceTo(timeNs);
    pump();
}

void Runtime::advance(uint64_t ns)
{
    advanceTo(nowNs() + ns);
}

bool Runtime::pumpUntil(const std::function<bool()>& done, std::optional<uint64_t> timeoutNs)
{
    const std::optional<uint64_t> deadline = timeoutNs ? std::optional(nowNs() + *timeoutNs) : std::nullopt;
    if (virtualClock_) {
        for (;;) {
            pump();
            if (done())
                return true;
            std::optional<uint64_t> due;
            {
                std::lock_guard lock(mutex_);
                due = nextTimerDue();
            }
            if (due && (!deadline || *due <= *deadline)) {
                virtualClock_->advanceTo(*due);
                continue;
            }
            if (mode_ == Mode::Threaded && !deadline) {
                // Only another thread can still bring it about (a request it is carrying out).
                std::unique_lock lock(mutex_);
                progress_.wait_for(lock, std::chrono::milliseconds(1));
                continue;
            }
            // Nothing can change any more before the deadline: time runs out (or, without a
            // deadline, the wait could never end, which the caller learns from the result).
            if (deadline)
                virtualClock_->advanceTo(*deadline);
            pump();
            return done();
        }
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        if (done())
            return true;
        lock.lock();
        auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        if (deadline) {
            const uint64_t now = nowNs();
            if (now >= *deadline) {
                lock.unlock();
                return done();
            }
            slice = std::min(slice, std::chrono::steady_clock::now() + std::chrono::nanoseconds(*deadline - now));
        }
        progress_.wait_until(lock, slice);
    }
}

void Runtime::stall(uint64_t ns)
{
    if (virtualClock_) {
        virtualClock_->advance(ns);
        return;
    }
    const uint64_t end = nowNs() + ns;
    while (nowNs() < end)
        std::this_thread::yield();
}

void Runtime::delay(uint64_t ns)
{
    if (virtualClock_) {
        pumpUntil([] { return false; }, ns);
        return;
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

void Runtime::wakeWorker()
{
    if (tProcessorDepth == 0)
        wake_.notify_all();
}

void Runtime::queueWork(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wakeWorker();
}

void Runtime::queueWorkAfter(uint64_t delayNs, std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        delayed_.push_back(DelayedWork{nowNs() + delayNs, ++timerSequence_, std::move(work)});
    }
    wakeWorker();
}

void Runtime::notifyProgress()
{
    progress_.notify_all();
}

void Runtime::workerLoop()
{
    for (;;) {
        std::unique_lock processor(processor_);
        std::unique_lock lock(mutex_);
        if (stop_)
            return;
        bool ran;
        {
            ProcessorScope scope;
            ran = runOne(lock);
        }
        if (ran) {
            lock.unlock();
            processor.unlock();
            progress_.notify_all();
            continue;
        }
        processor.unlock();
        // On a virtual clock a timer falls due only when a thread moves the clock, and that
        // thread runs it.
        auto due = virtualClock_ ? std::nullopt : nextTimerDue();
        if (due) {
            const uint64_t now = nowNs();
            wake_.wait_for(lock, std::chrono::nanoseconds(*due > now ? *due - now : 0));
        } else {
            wake_.wait(lock);
        }
    }
}

bool Runtime::queueDpc(Dpc& dpc, void* arg1, void* arg2)
{
    {
        std::lock_guard lock(mutex_);
        if (dpc.queued)
            return false;
        dpc.queued = true;
        dpc.arg1 = arg1;
        dpc.arg2 = arg2;
        dpcs_.push_back(&dpc);
    }
    wakeWorker();
    return true;
}

bool Runtime::removeQueuedDpc(Dpc& dpc)
{
    std::lock_guard lock(mutex_);
    if (!dpc.queued)
        return false;
    dpcs_.erase(std::remove(dpcs_.begin(), dpcs_.end(), &dpc), dpcs_.end());
    dpc.queued = false;
    return true;
}

void Runtime::flushDpcs()
{
    if (tDpcDepth > 0)
        fatal("a deferred routine flushes the DPCs, waiting for itself");
    FlushMark mark;
    initializeDpc(
        mark.dpc, [](Dpc&, void* context, void*, void*) { static_cast<FlushMark*>(context)->ran = true; }, &mark);
    std::unique_lock lock(mutex_);
    mark.dpc.queued = true;
    dpcs_.push_back(&mark.dpc);
    if (mode_ == Mode::Pump || tProcessorDepth > 0) {
        // Items run one at a time: one calling this has no DPC running beside it.
        while (!mark.ran)
            runFrontDpc(lock);
        return;
    }
    wake_.notify_all();
    // The worker runs DPCs one after another: once the mark ran, so did all before it. It tells
    // waiters after every item, with the lock taken again, so the wake-up cannot be missed.
    progress_.wait(lock, [&] { return mark.ran.load() || stop_; });
    if (!mark.ran)
        fatal("the runtime stopped during a flush of its DPCs");
}

size_t Runtime::queuedDpcCount() const
{
    std::lock_guard lock(mutex_);
    return dpcs_.size();
}

bool Runtime::setTimer(Timer& timer, uint64_t relativeNs, Dpc* dpc, uint64_t periodNs)
{
    bool wasArmed;
    {
        std::lock_guard lock(mutex_);
        wasArmed = timer.armed;
        if (!wasArmed)
            timers_.push_back(&timer);
        timer.armed = true;
        timer.signalled = false;
        timer.dueNs = nowNs() + relativeNs;
        timer.periodNs = periodNs;
        timer.dpc = dpc;
        timer.sequence = ++timerSequence_;
    }
    wakeWorker();
    return wasArmed;
}

bool Runtime::cancelTimer(Timer& timer)
{
    std::lock_guard lock(mutex_);
    if (!timer.armed)
        return false;
    timers_.erase(std::remove(timers_.begin(), timers_.end(), &timer), timers_.end());
    timer.armed = false;
    return true;
}

bool Runtime::timerSignalled(const Timer& timer) const
{
    std::lock_guard lock(mutex_);
    return timer.signalled;
}

void Runtime::attachInterrupt(Interrupt& irq)
{
    std::lock_guard lock(mutex_);
    interrupts_.push_back(&irq);
    keepInterrupts_.push_back(irq.shared_from_this());
}

void Runtime::detachInterrupt(Interrupt& irq)
{
    std::shared_ptr<Interrupt> last;
    std::lock_guard lock(mutex_);
    interrupts_.erase(std::remove(interrupts_.begin(), interrupts_.end(), &irq), interrupts_.end());
    auto it = std::find_if(keepInterrupts_.begin(), keepInterrupts_.end(), [&](auto& p) { return p.get() == &irq; });
    if (it != keepInterrupts_.end()) {
        last = std::move(*it);
        keepInterrupts_.erase(it);
    }
}

void Runtime::interruptLineChanged()
{
    // The line changed outside the lock; passing through it means the worker is either before
    // its check of the lines or already waiting, so the wake-up is not lost in between.
    {
        std::lock_guard lock(mutex_);
    }
    wakeWorker();
}

// ---- sinks ------------------------------------------------------------------------------------

void Runtime::writeEventLog(const void* ioObject, std::vector<uint8_t> entry)
{
    std::lock_guard lock(logMutex_);
    eventLog_.push_back(EventLogRecord{ioObject, std::move(entry)});
}

std::vector<EventLogRecord> Runtime::eventLog() const
{
    std::lock_guard lock(logMutex_);
    return eventLog_;
}

void Runtime::clearEventLog()
{
    std::lock_guard lock(logMutex_);
    eventLog_.clear();
}

bool Runtime::takeEventLogAllocationFailure()
{
    std::lock_guard lock(logMutex_);
    if (failEventLog_ == 0)
        return false;
    --failEventLog_;
    return true;
}

void Runtime::debugPrint(std::string text)
{
    std::lock_guard lock(logMutex_);
    debugOutput_.push_back(std::move(text));
}

std::vector<std::string> Runtime::debugOutput() const
{
    std::lock_guard lock(logMutex_);
    return debugOutput_;
}

void Runtime::setWdmVersion(uint8_t major, uint8_t minor)
{
    wdmVersion_ = uint16_t(major << 8 | minor);
}

bool Runtime::isWdmVersionAvailable(uint8_t major, uint8_t minor) const
{
    return uint16_t(major << 8 | minor) <= wdmVersion_;
}

// ---- free functions ---------------------------------------------------------------------------

void initializeDpc(Dpc& dpc, DpcRoutine routine, void* context)
{
    new (&dpc) Dpc();
    dpc.routine = routine;
    dpc.context = context;
}

bool queueDpc(Dpc& dpc, void* arg1, void* arg2)
{
    return Runtime::current().queueDpc(dpc, arg1, arg2);
}

bool removeQueuedDpc(Dpc& dpc)
{
    return Runtime::current().removeQueuedDpc(dpc);
}

void flushQueuedDpcs()
{
    Runtime::current().flushDpcs();
}

void initializeTimer(Timer& timer)
{
    new (&timer) Timer();
}

bool setTimer(Timer& timer, uint64_t relativeNs, Dpc* dpc, uint64_t periodNs)
{
    return Runtime::current().setTimer(timer, relativeNs, dpc, periodNs);
}

bool cancelTimer(Timer& timer)
{
    return Runtime::current().cancelTimer(timer);
}

bool readTimerState(const Timer& timer)
{
    return Runtime::current().timerSignalled(timer);
}

void* allocatePool(size_t size, uint32_t tag)
{
    return Runtime::current().pool().allocate(size, tag);
}

void freePool(void* p)
{
    Runtime::current().pool().free(p);
}

void debugPrint(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Runtime::current().debugPrint(buffer);
}

void stallExecution(uint64_t microseconds)
{
    Runtime::current().stall(microseconds * 1000);
}

void delayExecution(uint64_t ns)
{
    Runtime::current().delay(ns);
}

uint64_t queryPerformanceCounter(uint64_t* frequency)
{
    if (frequency)
        *frequency = 10'000'000; // 100-ns ticks
    return Runtime::current().nowNs() / 100;
}

bool isWdmVersionAvailable(uint8_t major, uint8_t minor)
{
    return Runtime::current().isWdmVersionAvailable(major, minor);
}

std::optional<uint32_t> queryRegistryDword(std::u16string_view keyPath, std::u16string_view valueName)
{
    auto narrow = [](std::u16string_view w) {
        std::string s;
        for (char16_t c : w)
            s += c < 0x80 ? char(c) : '?';
        return s;
    };
    return Runtime::current().registry().queryDword(narrow(keyPath), narrow(valueName));
}

} // namespace tvk
