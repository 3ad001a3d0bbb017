/*
 * Carries requests from a caller through driver dispatch routines and back, and keeps the device
 * list, symbolic links and device stacks they travel over. Each request is an Irp inside an
 * IoRequestState that is put in pending_ before callDriver; completeRequest unwinds the completion
 * routines and finishUserRequest publishes the result. pending_ owns the state while drivers hold
 * bare Irp pointers. Names and stack changes go under mutex_, requests in flight under
 * pendingMutex_, and device queues and cancellation under the cancel lock.
 */
#include "driver/kernel/IoManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "driver/kernel/Registry.h"
#include "driver/kernel/Runtime.h"
#include "platform/ProcessInfo.h"

namespace tvk {
namespace {

std::atomic<IoManager*> gCurrent{nullptr};
constexpr std::string_view kUserPrefix = "\\\\.\\";

// Folds A to Z only; other characters compare exactly. Device and link names are matched through
// this.
std::u16string lower(std::u16string_view s)
{
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return out;
}

[[noreturn]] void fatal(const char* what)
{
    std::fprintf(stderr, "tvk: %s\n", what);
    std::abort();
}

} // namespace

std::u16string toU16(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string toAscii(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// ---- DeviceObject -----------------------------------------------------------------------------

DeviceObject::DeviceObject(DriverObject& driver, size_t extensionSize, std::u16string name, uint32_t deviceType)
    : driver_(&driver),
      extension_(::operator new(extensionSize ? extensionSize : 1, std::align_val_t(16))),
      extensionSize_(extensionSize),
      name_(std::move(name)),
      deviceType_(deviceType)
{
    // The driver finds its extension zeroed. A size of 0 still allocates one byte, so the pointer
    // is valid, and nothing is cleared here.
    std::memset(extension_, 0, extensionSize_);
}

DeviceObject::~DeviceObject()
{
    ::operator delete(extension_, std::align_val_t(16));
}

// ---- IoRequest --------------------------------------------------------------------------------

bool IoRequest::finished() const
{
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

IoResult IoRequest::result() const
{
    std::lock_guard lock(state_->mutex);
    return state_->result;
}

void IoRequest::cancel()
{
    if (!finished())
        IoManager::current().cancelIrp(state_->irp);
}

IoResult IoRequest::wait()
{
    Runtime& rt = Runtime::current();
    // On the virtual clock this thread has to drive the runtime itself, since blocking would stop
    // the work it waits for. A pump that gives up before the request finishes means a certain
    // hang, so it aborts.
    if (rt.onVirtualClock()) {
        if (!rt.pumpUntil([this] { return finished(); }, std::nullopt))
            fatal("a request waits for a completion that nothing will ever deliver");
        return result();
    }
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [this] { return state_->finished; });
    return state_->result;
}

// ---- IoManager: devices and names -------------------------------------------------------------

IoManager::IoManager()
{
    // Managers nest: the newest is current and its destructor puts the previous one back, so they
    // must be destroyed in reverse order of construction.
    previous_ = gCurrent.exchange(this);
}

IoManager::~IoManager()
{
    gCurrent.store(previous_);
}

IoManager& IoManager::current()
{
    IoManager* io = gCurrent.load();
    if (!io)
        fatal("no I/O manager is running");
    return *io;
}

Status IoManager::loadDriver(DriverObject& driver, DriverEntryRoutine entry, std::string_view serviceName)
{
    if (driver.name.empty())
        driver.name = u"\\Driver\\" + toU16(serviceName);
    return entry(driver, toU16(Registry::serviceKey(serviceName)));
}

void IoManager::unloadDriver(DriverObject& driver)
{
    if (driver.unload)
        driver.unload(driver);
}

Status IoManager::createDevice(DriverObject& driver, size_t extensionSize, std::u16string_view name,
                               uint32_t deviceType, DeviceObject*& out)
{
    out = nullptr;
    // A preset failure is used once: the exchange returns it and resets it, so the next call
    // creates a device normally.
    if (failCreateDevice_ != Status::Success)
        return std::exchange(failCreateDevice_, Status::Success);
    return createDeviceObject(driver, extensionSize, name, deviceType, out);
}

Status IoManager::createDeviceObject(DriverObject& driver, size_t extensionSize, std::u16string_view name,
                                     uint32_t deviceType, DeviceObject*& out)
{
    out = nullptr;
    std::lock_guard lock(mutex_);
    // Unnamed devices skip the collision test, so any number of them can exist side by side.
    if (!name.empty())
        for (auto& d : devices_)
            if (lower(d->name()) == lower(name))
                return Status::ObjectNameCollision;
    auto device = std::make_shared<DeviceObject>(driver, extensionSize, std::u16string(name), deviceType);
    devices_.push_back(device);
    out = device.get();
    return Status::Success;
}

void IoManager::deleteDevice(DeviceObject* device)
{
    if (!device)
        return;
    std::lock_guard lock(mutex_);
    // Marked while the list still holds a reference, because the erase may free the object. An
    // open handle can keep the device alive beyond this point and sees the mark.
    device->deleted_ = true;
    devices_.erase(std::remove_if(devices_.begin(), devices_.end(), [&](auto& d) { return d.get() == device; }),
                   devices_.end());
}

Status IoManager::createSymbolicLink(std::u16string_view link, std::u16string_view deviceName)
{
    if (failSymbolicLink_ != Status::Success)
        return std::exchange(failSymbolicLink_, Status::Success);
    std::lock_guard lock(mutex_);
    // The key is stored folded and the target as given. The target need not exist yet, because
    // open() looks it up each time.
    auto [it, inserted] = links_.emplace(lower(link), std::u16string(deviceName));
    return inserted ? Status::Success : Status::ObjectNameCollision;
}

Status IoManager::deleteSymbolicLink(std::u16string_view link)
{
    std::lock_guard lock(mutex_);
    return links_.erase(lower(link)) ? Status::Success : Status::ObjectNameNotFound;
}

DeviceObject* IoManager::attachDeviceToDeviceStack(DeviceObject& source, DeviceObject& target)
{
    std::lock_guard lock(mutex_);
    // The source goes on top of the whole stack, not directly on the target. With B already over
    // A, attaching C to A links C above B and returns B, the device C must forward to.
    DeviceObject* top = &target;
    while (top->attachedDevice)
        top = top->attachedDevice;
    top->attachedDevice = &source;
    source.lowerDevice = top;
    return top;
}

void IoManager::detachDevice(DeviceObject& lowerDevice)
{
    std::lock_guard lock(mutex_);
    // Cuts both directions of the link together. Devices stacked above the upper one stay attached
    // to it.
    if (DeviceObject* upper = lowerDevice.attachedDevice) {
        upper->lowerDevice = nullptr;
        lowerDevice.attachedDevice = nullptr;
    }
}

DeviceObject* IoManager::findDevice(std::u16string_view name) const
{
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
        if (lower(d->name()) == lower(name))
            return d.get();
    return nullptr;
}

bool IoManager::linkExists(std::u16string_view link) const
{
    std::lock_guard lock(mutex_);
    return links_.count(lower(link)) != 0;
}

size_t IoManager::deviceCount() const
{
    std::lock_guard lock(mutex_);
    return devices_.size();
}

std::shared_ptr<DeviceObject> IoManager::ownerOfLocked(const DeviceObject* device) const
{
    // The caller holds mutex_. A bare pointer becomes an owning reference only while the list
    // still has the device; after deletion the result is null.
    for (auto& d : devices_)
        if (d.get() == device)
            return d;
    return nullptr;
}

std::shared_ptr<DeviceObject> IoManager::referenceDevice(DeviceObject& device) const
{
    std::lock_guard lock(mutex_);
    return ownerOfLocked(&device);
}

std::shared_ptr<DeviceObject> IoManager::attachedDeviceReference(DeviceObject& device) const
{
    // Under the lock that attach, detach and delete take: a removal on another thread either has
    // not begun to take the stack apart or has already taken the device away.
    std::lock_guard lock(mutex_);
    if (device.deleted())
        return nullptr;
    return ownerOfLocked(&topOfStack(device));
}

// ---- IoManager: dispatch and completion -------------------------------------------------------

Status IoManager::callDriver(DeviceObject& device, Irp& irp)
{
    // Recorded before dispatch because cancelIrp passes this device to the cancel routine.
    irp.currentDevice = &device;
    DispatchRoutine routine = device.driver().majorFunction[size_t(irp.major)];
    if (!routine) {
        irp.status = Status::InvalidDeviceRequest;
        irp.information = 0;
        // The request must still be completed here, or a caller waiting for it would hang; the
        // returned status matches the one stored.
        completeRequest(irp);
        return Status::InvalidDeviceRequest;
    }
    return routine(device, irp);
}

void IoManager::setCompletionRoutine(Irp& irp, CompletionRoutine routine, void* context, DeviceObject* device)
{
    irp.completions.push_back(Irp::Completion{routine, context, device});
}

void IoManager::completeRequest(Irp& irp)
{
    while (!irp.completions.empty()) {
        Irp::Completion c = irp.completions.back();
        // Routines run last registered first. Each is removed before its call, so a later
        // completeRequest goes on where this one stopped: with A and then B registered, B may
        // return MoreProcessingRequired, and the next call starts at A.
        irp.completions.pop_back();
        if (c.routine(c.device, irp, c.context) == Status::MoreProcessingRequired)
            return; // the routine's driver owns the request again and completes it later
    }
    // Checked after the loop, since calling completeRequest again is legal while completion
    // routines hold the request back.
    if (irp.completed)
        fatal("a request was completed twice");
    irp.completed = true;
    if (irp.owner)
        finishUserRequest(*irp.owner);
}

void IoManager::finishUserRequest(IoRequestState& state)
{
    IoResult result{state.irp.status, 0};
    if (!isError(state.irp.status)) {
        // Trims the driver's count to the caller's buffer: information 100 with room for 64 copies
        // and reports 64. An error status copies nothing and reports 0 bytes. The buffered system
        // buffer is at least as long as the caller's output, so the copy stays inside it.
        const size_t n = std::min<uint64_t>(state.irp.information, state.callerOutputLength);
        if (state.method == TransferMethod::Buffered && n > 0)
            std::memcpy(state.callerOutput, state.systemBuffer.data(), n);
        result.bytesReturned = n;
    }
    Handle handle = state.handle;
    // Runs before the request is marked finished, so a waiter that wakes up can rely on what the
    // callback did.
    if (state.onComplete)
        state.onComplete(state.irp);
    {
        // Result and flag change under one lock, so nobody sees a finished request with an old
        // result.
        std::lock_guard lock(state.mutex);
        state.result = result;
        state.finished = true;
    }
    state.done.notify_all();
    if (handle) {
        std::lock_guard lock(handle->mutex);
        // Counted down after the result is visible, so close() cannot go on while a request of its
        // handle is still unfinished.
        --handle->inFlight;
        handle->idle.notify_all();
    }
    if (Runtime* rt = Runtime::currentOrNull())
        rt->notifyProgress();
    // Takes the reference out of the map so that the state, if this is its last owner, is
    // destroyed after pendingMutex_ is released. The Irp lives inside the state, so a driver must
    // not touch it once completeRequest has finished it.
    std::shared_ptr<IoRequestState> last;
    {
        std::lock_guard lock(pendingMutex_);
        if (auto it = pending_.find(&state); it != pending_.end()) {
            last = std::move(it->second);
            pending_.erase(it);
        }
    }
}

void IoManager::track(const std::shared_ptr<IoRequestState>& state)
{
    // Has to come before callDriver: a driver may complete the request inside that call, and the
    // entry is removed on completion. Added afterwards, it would stay in the map for good.
    std::lock_guard lock(pendingMutex_);
    pending_[state.get()] = state;
}

// ---- IoManager: device queue and cancel -------------------------------------------------------

void IoManager::acquireCancelLock()
{
    // The owner check turns a self-deadlock into an abort with a message. The owner is stored
    // after locking and cleared before unlocking, so it never names a thread that has already let
    // go.
    if (cancelLockHeld())
        fatal("cancel lock taken twice on one thread");
    cancelMutex_.lock();
    cancelOwner_.store(std::this_thread::get_id());
}

void IoManager::releaseCancelLock()
{
    if (!cancelLockHeld())
        fatal("cancel lock released by a thread that does not hold it");
    cancelOwner_.store(std::thread::id{});
    cancelMutex_.unlock();
}

CancelRoutine IoManager::setCancelRoutine(Irp& irp, CancelRoutine routine)
{
    // The exchange decides who handles the request. A driver that clears the routine and gets null
    // back, after setting one, knows that a cancel has taken it.
    return irp.cancelRoutine.exchange(routine);
}

bool IoManager::cancelIrp(Irp& irp)
{
    acquireCancelLock();
    // Set even when no cancel routine is present: startPacket looks at the flag later and ends the
    // request there. False means just that no routine was called.
    irp.cancel = true;
    CancelRoutine routine = irp.cancelRoutine.exchange(nullptr);
    if (!routine) {
        releaseCancelLock();
        return false;
    }
    routine(*irp.currentDevice, irp); // releases the cancel lock
    if (cancelLockHeld())
        fatal("a cancel routine returned without releasing the cancel lock");
    return true;
}

void IoManager::cancelRequests(const Handle& handle)
{
    // Matches are collected first and cancelled with pendingMutex_ free, because a cancel routine
    // may complete its request and finishUserRequest takes that mutex. The copied references keep
    // the states alive meanwhile.
    std::vector<std::shared_ptr<IoRequestState>> ofHandle;
    {
        std::lock_guard lock(pendingMutex_);
        for (const auto& [raw, state] : pending_)
            if (state->handle == handle)
                ofHandle.push_back(state);
    }
    for (const auto& state : ofHandle) {
        bool finished;
        {
            std::lock_guard lock(state->mutex);
            finished = state->finished;
        }
        if (!finished)
            cancelIrp(state->irp);
    }
}

bool IoManager::removeFromDeviceQueue(DeviceObject& device, Irp& irp)
{
    if (!cancelLockHeld())
        fatal("device queue changed without the cancel lock");
    auto it = std::find(device.queue.begin(), device.queue.end(), &irp);
    // Not in the queue, for instance because it has already become the current request; the caller
    // can use this to tell whether start-I/O may own it.
    if (it == device.queue.end())
        return false;
    device.queue.erase(it);
    return true;
}

void IoManager::startPacket(DeviceObject& device, Irp& irp, CancelRoutine cancel)
{
    // The cancel flag is tested and the routine installed under the lock cancelIrp takes, so a
    // cancel is either noticed here or finds the routine. Without a cancel routine the flag is
    // ignored and the request starts normally.
    acquireCancelLock();
    irp.currentDevice = &device;
    if (cancel) {
        if (irp.cancel) {
            // Cancelled before it could be queued: it never reaches start-I/O.
            releaseCancelLock();
            irp.status = Status::Cancelled;
            irp.information = 0;
            completeRequest(irp);
            return;
        }
        irp.cancelRoutine = cancel;
    }
    if (device.busy) {
        device.queue.push_back(&irp);
        releaseCancelLock();
        return;
    }
    // Claimed before the lock is released, so a second startPacket on another thread queues its
    // request instead of starting it too.
    device.busy = true;
    device.currentIrp = &irp;
    releaseCancelLock();
    runStartIo(device);
}

void IoManager::startNextPacket(DeviceObject& device, bool /*cancelable*/)
{
    acquireCancelLock();
    if (device.queue.empty()) {
        // With nothing queued the device becomes idle and the next startPacket starts its request
        // directly. Otherwise busy stays true while the head of the queue becomes current.
        device.busy = false;
        device.currentIrp = nullptr;
        releaseCancelLock();
        return;
    }
    device.currentIrp = device.queue.front();
    device.queue.pop_front();
    releaseCancelLock();
    runStartIo(device);
}

// Start-I/O runs one request at a time. A start-next from inside start-I/O (the usual case: the
// routine completes its request and starts the next) is carried out when the routine returns,
// so a long queue never nests start-I/O calls.
void IoManager::runStartIo(DeviceObject& device)
{
    acquireCancelLock();
    // If start-I/O for A calls startNextPacket with B queued, B becomes currentIrp, the flag is
    // set and this call returns. The outer loop then sees the flag and runs B. A start from
    // another thread is handed over the same way.
    if (device.inStartIo) {
        device.startNextDeferred = true;
        releaseCancelLock();
        return;
    }
    device.inStartIo = true;
    for (;;) {
        Irp* irp = device.currentIrp;
        // Start-I/O runs without the cancel lock, because it may call startNextPacket or change
        // the cancel routine under that lock, and taking it twice aborts.
        releaseCancelLock();
        if (irp && device.driver().startIo)
            device.driver().startIo(device, *irp);
        acquireCancelLock();
        if (!device.startNextDeferred)
            break;
        device.startNextDeferred = false;
    }
    device.inStartIo = false;
    releaseCancelLock();
}

void IoManager::initializeDpcRequest(DeviceObject& device, DeferredRoutine routine)
{
    device.deferredRoutine = routine;
    initializeDpc(
        device.dpc,
        [](Dpc& dpc, void* context, void* arg1, void* arg2) {
            auto* dev = static_cast<DeviceObject*>(context);
            dev->deferredRoutine(dpc, *dev, static_cast<Irp*>(arg1), arg2);
        },
        &device);
}

bool IoManager::requestDpc(DeviceObject& device, Irp* irp, void* context)
{
    // The DPC holds one pair of arguments. If it is already queued this returns false, and this
    // irp and context are not delivered.
    return queueDpc(device.dpc, irp, context);
}

// ---- IoManager: caller side -------------------------------------------------------------------

Status IoManager::open(std::string_view userName, Handle& out)
{
    return open(userName, out, platform::currentProcessId());
}

Status IoManager::open(std::string_view userName, Handle& out, uint32_t requestorProcessId)
{
    out.reset();
    if (userName.substr(0, kUserPrefix.size()) != kUserPrefix)
        return Status::ObjectNameNotFound;
    std::string_view rest = userName.substr(kUserPrefix.size());
    const size_t slash = rest.find('\\');
    const std::string_view linkName = rest.substr(0, slash);
    const std::string_view tail = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    std::shared_ptr<DeviceObject> device;
    {
        std::lock_guard lock(mutex_);
        auto link = links_.find(lower(u"\\??\\" + toU16(linkName)));
        if (link == links_.end())
            return Status::ObjectNameNotFound;
        for (auto& d : devices_)
            if (lower(d->name()) == lower(link->second))
                device = d;
    }
    if (!device)
        return Status::ObjectNameNotFound;

    auto handle = std::make_shared<OpenFile>();
    // This reference keeps the device object in memory while the file is open, even if the driver
    // deletes the device.
    handle->device = device;
    handle->file.fileName = toU16(tail);
    handle->file.device = device.get();

    auto state = std::make_shared<IoRequestState>();
    state->irp.major = Major::Create;
    state->irp.requestorProcessId = requestorProcessId;
    state->irp.fileObject = &handle->file;
    state->irp.owner = state.get();
    track(state);
    callDriver(*device, state->irp);
    const IoResult result = IoRequest(state).wait();
    // The caller receives a handle only if the driver accepted the create. Otherwise out stays
    // null and the open file is dropped with its device reference.
    if (result.status == Status::Success || isSuccess(result.status))
        out = handle;
    return result.status;
}

IoRequest IoManager::submitDeviceControl(const Handle& handle, uint32_t code, const void* in, size_t inLength,
                                         void* out, size_t outLength)
{
    auto state = std::make_shared<IoRequestState>();
    IoRequest request(state);
    Irp& irp = state->irp;
    irp.major = Major::DeviceControl;
    irp.ioControlCode = code;
    irp.inputLength = inLength;
    irp.outputLength = outLength;
    irp.owner = state.get();
    state->method = transferMethod(code);
    state->callerOutput = out;
    state->callerOutputLength = outLength;

    // Ends a request before any driver sees it. The state is not in pending_ yet and no other
    // thread knows it, so it is filled in without the lock, and wait() returns at once.
    auto failNow = [&](Status s) {
        state->result = IoResult{s, 0};
        state->finished = true;
        return request;
    };
    if (!handle)
        return failNow(Status::InvalidHandle);
    if (handle->device->deleted())
        return failNow(Status::DeviceNotConnected);
    if ((inLength && !in) || (state->method == TransferMethod::Buffered && outLength && !out))
        return failNow(Status::InvalidUserBuffer);

    switch (state->method) {
    case TransferMethod::Buffered:
        // Input and output share one buffer of the larger size: 16 bytes in and 64 out give 64
        // zeroed bytes with the input in the first 16. A driver must read its input before writing
        // output over it.
        state->systemBuffer.assign(std::max(inLength, outLength), 0);
        if (inLength)
            std::memcpy(state->systemBuffer.data(), in, inLength);
        irp.systemBuffer = state->systemBuffer.empty() ? nullptr : state->systemBuffer.data();
        break;
    case TransferMethod::InDirect:
    case TransferMethod::OutDirect:
        if (!out && outLength)
            return failNow(Status::InvalidUserBuffer);
        // Only the input is copied. The output is described by an Mdl on the caller's own memory,
        // which must stay valid until completion, and nothing is copied back then.
        state->systemBuffer.assign(in ? static_cast<const uint8_t*>(in) : nullptr,
                                   in ? static_cast<const uint8_t*>(in) + inLength : nullptr);
        irp.systemBuffer = state->systemBuffer.empty() ? nullptr : state->systemBuffer.data();
        if (outLength) {
            state->mdl = Mdl{out, outLength};
            irp.mdl = &state->mdl;
        }
        break;
    case TransferMethod::Neither:
        // The driver gets the caller's pointers as they are, so both buffers must outlive the
        // request.
        irp.userInput = in;
        irp.userBuffer = out;
        break;
    }

    irp.fileObject = &handle->file;
    {
        // Checked and counted in one step: a close on another thread either waits for this
        // request or has already refused it.
        std::lock_guard lock(handle->mutex);
        if (handle->closed)
            return failNow(Status::InvalidHandle);
        ++handle->inFlight;
    }
    // Set only after the request was counted, because finishUserRequest counts down for each state
    // that has a handle. It also lets cancelRequests find the request.
    state->handle = handle;
    track(state);
    DeviceObject* top = handle->device.get();
    while (top->attachedDevice)
        top = top->attachedDevice;
    const Status status = callDriver(*top, irp);
    // A pending request may finish at any time, but any other status promises that completion has
    // already happened. Without this check a later wait could hang.
    if (status != Status::Pending && !request.finished())
        fatal("a dispatch routine returned a final status without completing its request");
    return request;
}

DeviceObject& IoManager::topOfStack(DeviceObject& device)
{
    DeviceObject* top = &device;
    while (top->attachedDevice)
        top = top->attachedDevice;
    return *top;
}

void IoManager::send(DeviceObject& target, const std::function<void(Irp&)>& setup, std::function<void(Irp&)> onComplete)
{
    auto state = std::make_shared<IoRequestState>();
    state->irp.fromUserMode = false;
    state->irp.status = Status::NotSupported; // what a request nobody handles ends with
    state->irp.owner = state.get();
    // Stored in the state because it can run after send() has returned, on whichever thread
    // completes the request. The setup callback runs before dispatch and may refer to the caller's
    // locals.
    state->onComplete = std::move(onComplete);
    setup(state->irp);
    track(state);
    callDriver(target, state->irp);
}

Status IoManager::sendAndWait(DeviceObject& target, const std::function<void(Irp&)>& setup)
{
    auto state = std::make_shared<IoRequestState>();
    state->irp.fromUserMode = false;
    state->irp.status = Status::NotSupported;
    state->irp.owner = state.get();
    // Runs after the defaults are in place, so the callback can override them, the initial status
    // included.
    setup(state->irp);
    track(state);
    callDriver(target, state->irp);
    return IoRequest(state).wait().status;
}

IoResult IoManager::deviceControl(const Handle& handle, uint32_t code, const void* in, size_t inLength, void* out,
                                  size_t outLength)
{
    return submitDeviceControl(handle, code, in, inLength, out, outLength).wait();
}

Status IoManager::close(Handle& handle)
{
    if (!handle)
        return Status::InvalidHandle;
    {
        // From here on no new request starts on this handle; those in flight are waited for.
        std::lock_guard lock(handle->mutex);
        if (handle->closed)
            return Status::InvalidHandle;
        handle->closed = true;
    }
    Runtime& rt = Runtime::current();
    // Locks the handle's mutex itself, so it serves the pump and must not be called with that
    // mutex held. The condition-variable wait below already holds it and tests the count directly.
    auto idle = [&] {
        std::lock_guard lock(handle->mutex);
        return handle->inFlight == 0;
    };
    if (rt.onVirtualClock()) {
        if (!rt.pumpUntil(idle, std::nullopt))
            fatal("close waits for a request that nothing will ever complete");
    } else {
        std::unique_lock lock(handle->mutex);
        handle->idle.wait(lock, [&] { return handle->inFlight == 0; });
    }
    Status status = Status::Success;
    // A deleted device receives no cleanup or close request, and closing its handle reports
    // success.
    if (!handle->device->deleted()) {
        for (Major major : {Major::Cleanup, Major::Close}) {
            // Cleanup is optional: callDriver would fail it for lack of a routine. Close is always
            // sent, and its status is the one returned, as it overwrites the status of cleanup.
            if (major == Major::Cleanup && !handle->device->driver().majorFunction[size_t(major)])
                continue;
            auto state = std::make_shared<IoRequestState>();
            state->irp.major = major;
            state->irp.fileObject = &handle->file;
            // The state gets no handle, so these requests are not counted in inFlight, which has
            // already drained to 0.
            state->irp.owner = state.get();
            track(state);
            callDriver(*handle->device, state->irp);
            status = IoRequest(state).wait().status;
        }
    }
    // Clears the caller's copy only. Other copies still point to the open file, but its closed
    // flag makes new requests and a second close fail with InvalidHandle.
    handle.reset();
    return status;
}

} // namespace tvk
