#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/kernel/DeviceObject.h"
#include "driver/kernel/Irp.h"

namespace tvk {

// Outcome of a device request as the caller sees it: the completion status and the number of
// bytes returned (0 unless the status is success, informational or warning).
struct IoResult {
    Status status = Status::Success;
    size_t bytesReturned = 0;
};

struct OpenFile;
using Handle = std::shared_ptr<OpenFile>;

// Internal state of a request submitted from the caller's side.
struct IoRequestState {
    Irp irp;
    Handle handle;
    std::vector<uint8_t> systemBuffer;
    Mdl mdl;
    void* callerOutput = nullptr;
    size_t callerOutputLength = 0;
    TransferMethod method = TransferMethod::Buffered;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    IoResult result;
    std::function<void(Irp&)> onComplete; // requests the kernel itself sends
};

// A request in flight, for tests that need to see requests queue, pend and get cancelled.
class IoRequest {
public:
    explicit IoRequest(std::shared_ptr<IoRequestState> state) : state_(std::move(state)) {}
    bool finished() const;
    IoResult result() const; // valid once finished
    // Cancels the request (the driver's cancel routine decides what that means).
    void cancel();
    // Waits for completion (pump mode: pumps; aborts when nothing could ever complete it).
    IoResult wait();
    Irp& irp() { return state_->irp; }

private:
    std::shared_ptr<IoRequestState> state_;
};

// The I/O manager: device objects, names and links, device stacks, request dispatch and
// completion, the device queue with start-I/O serialisation, and cancel.
class IoManager {
public:
    IoManager();
    ~IoManager();

    static IoManager& current();

    // ---- driver load -----------------------------------------------------------------------
    // Runs the driver's entry with the registry path of its service key, e.g.
    // "\Registry\Machine\System\CurrentControlSet\Services\TVK310", and unloads it.
    Status loadDriver(DriverObject& driver, DriverEntryRoutine entry, std::string_view serviceName);
    void unloadDriver(DriverObject& driver);

    // ---- driver side -----------------------------------------------------------------------
    Status createDevice(DriverObject& driver, size_t extensionSize, std::u16string_view name, uint32_t deviceType,
                        DeviceObject*& out);
    void deleteDevice(DeviceObject* device);
    Status createSymbolicLink(std::u16string_view link, std::u16string_view deviceName);
    Status deleteSymbolicLink(std::u16string_view link);
    // Attaches source on top of target's stack; returns the device it now sits on.
    DeviceObject* attachDeviceToDeviceStack(DeviceObject& source, DeviceObject& target);
    void detachDevice(DeviceObject& lower);
    // References keep a device object, and the extension in it, in memory after its deletion until
    // the last one goes, as the object manager's do. Null for a device already deleted.
    std::shared_ptr<DeviceObject> referenceDevice(DeviceObject& device) const;
    // The top of device's stack, referenced; null once device or the top was deleted.
    std::shared_ptr<DeviceObject> attachedDeviceReference(DeviceObject& device) const;

    Status callDriver(DeviceObject& device, Irp& irp);
    void completeRequest(Irp& irp);
    void markPending(Irp& irp) { irp.pendingReturned = true; }
    void setCompletionRoutine(Irp& irp, CompletionRoutine routine, void* context, DeviceObject* device = nullptr);

    void startPacket(DeviceObject& device, Irp& irp, CancelRoutine cancel);
    void startNextPacket(DeviceObject& device, bool cancelable);

    // The cancel lock guards cancel routines and device queues. A cancel routine is called with
    // it held and must release it.
    void acquireCancelLock();
    void releaseCancelLock();
    bool cancelLockHeld() const { return cancelOwner_.load() == std::this_thread::get_id(); }
    CancelRoutine setCancelRoutine(Irp& irp, CancelRoutine routine);
    bool cancelIrp(Irp& irp);
    // With the cancel lock held: takes irp out of the device queue; false when it is not there.
    bool removeFromDeviceQueue(DeviceObject& device, Irp& irp);

    void initializeDpcRequest(DeviceObject& device, DeferredRoutine routine);
    bool requestDpc(DeviceObject& device, Irp* irp, void* context);

    // Fault injection for the driver's failure paths.
    void failNextCreateDevice(Status s) { failCreateDevice_ = s; }
    void failNextSymbolicLink(Status s) { failSymbolicLink_ = s; }

    // ---- caller side -----------------------------------------------------------------------
    // Opens "\\.\NAME" or "\\.\NAME\tail"; NAME is looked up among the links without regard to
    // case and the driver sees "\tail" as the file name. The create request names the requesting
    // process: this one, or the one a host opens for (a caller it serves, a process a test plays).
    Status open(std::string_view userName, Handle& out);
    Status open(std::string_view userName, Handle& out, uint32_t requestorProcessId);
    IoResult deviceControl(const Handle& handle, uint32_t code, const void* in, size_t inLength, void* out,
                           size_t outLength);
    IoRequest submitDeviceControl(const Handle& handle, uint32_t code, const void* in, size_t inLength, void* out,
                                  size_t outLength);
    // Waits for the handle's requests in flight, then sends the close request.
    Status close(Handle& handle);
    // Cancels the handle's requests that are queued or running, as the system does when the
    // process that made them ends.
    void cancelRequests(const Handle& handle);

    // Requests the kernel sends itself (PnP, power): setup fills the request, onComplete sees it
    // completed. sendAndWait pumps (pump mode) or blocks until completion.
    void send(DeviceObject& target, const std::function<void(Irp&)>& setup, std::function<void(Irp&)> onComplete);
    Status sendAndWait(DeviceObject& target, const std::function<void(Irp&)>& setup);
    static DeviceObject& topOfStack(DeviceObject& device);

    // Inspection for tests.
    DeviceObject* findDevice(std::u16string_view name) const;
    bool linkExists(std::u16string_view link) const;
    size_t deviceCount() const;

private:
    friend class PciBus;
    // Without fault injection: the bus's own physical devices are not what a test makes fail.
    Status createDeviceObject(DriverObject& driver, size_t extensionSize, std::u16string_view name, uint32_t deviceType,
                              DeviceObject*& out);
    void runStartIo(DeviceObject& device);
    std::shared_ptr<DeviceObject> ownerOfLocked(const DeviceObject* device) const; // with mutex_ held
    void finishUserRequest(IoRequestState& state);
    // Keeps a request alive until it is finished, whichever thread finishes it: its waiter may
    // return and drop its reference while the finishing thread still signals it.
    void track(const std::shared_ptr<IoRequestState>& state);

    mutable std::mutex mutex_; // devices and links
    std::vector<std::shared_ptr<DeviceObject>> devices_;
    std::map<std::u16string, std::u16string> links_; // lower-case link -> device name

    std::mutex cancelMutex_;
    std::atomic<std::thread::id> cancelOwner_{};

    // Requests in flight stay alive here until completed, whatever their submitter does.
    std::mutex pendingMutex_;
    std::map<IoRequestState*, std::shared_ptr<IoRequestState>> pending_;

    Status failCreateDevice_ = Status::Success;
    Status failSymbolicLink_ = Status::Success;
    IoManager* previous_ = nullptr;
};

// One open handle: keeps its device object alive and counts its requests in flight.
struct OpenFile {
    std::shared_ptr<DeviceObject> device;
    FileObject file;
    std::mutex mutex;
    std::condition_variable idle;
    size_t inFlight = 0;
    bool closed = false;
};

std::u16string toU16(std::string_view ascii);
std::string toAscii(std::u16string_view text);

} // namespace tvk
