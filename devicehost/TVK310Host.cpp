// The in-process device backend: the C surface platform::Device loads at run time (libTVK310Host.so),
// over one DeviceHost per process, built at the first open and shut down when this library's
// objects end at process exit; a program that still calls afterwards finds no device and never a
// second host. Event handles that callers pass reach the driver as their eventfd descriptors.

#include "devicehost/DaemonClient.h"
#include "devicehost/DeviceHost.h"
#include "devicehost/EventHandleField.h"
#include "devicehost/SimClockHooks.h"
#include "driver/kernel/Status.h"
#include "driver/kernel/Sync.h"
#include "platform/DeviceBackend.h"
#include "platform/Event.h"
#include "platform/FileVersion.h"
#include "platform/LoadedDrivers.h"
#include "protocol/DriverMessages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// What the caller reads after a request: 0 for success, else the error value of the status.
uint32_t callerError(tvk::Status status)
{
    return tvk::isSuccess(status) ? 0u : tvk::toLastError(status);
}

// A caller's event as the driver holds it: the caller's eventfd, duplicated so that the reference
// stays valid whatever the caller does with its own descriptor.
class EventFdUserEvent final : public tvk::UserEvent {
public:
    explicit EventFdUserEvent(int fd) : fd_(fd) {}
    ~EventFdUserEvent() override { ::close(fd_); }
    void signal() override { platform::signalEventDescriptor(fd_); }

private:
    int fd_;
};

// Event handles crossing the card API are eventfd descriptors of the calling process.
tvk::Status resolveEventFd(uint64_t handle, tvk::UserEventRef& out)
{
    out.reset();
    if (handle > uint64_t(INT32_MAX) || !devicehost::daemon::isEventDescriptor(int(handle)))
        return tvk::Status::InvalidHandle;
    const int fd = ::fcntl(int(handle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return tvk::Status::InsufficientResources;
    out = std::make_shared<EventFdUserEvent>(fd);
    return tvk::Status::Success;
}

std::mutex gHostMutex; // gHost, gHostShutDown, gVirtualClock
std::shared_ptr<devicehost::DeviceHost> gHost;
bool gHostShutDown = false;
platform::VirtualClock* gVirtualClock = nullptr; // chosen before the host is built; kept to the end

// Ends the host at process exit, joining the runtime's threads. Made when a user first asks for
// the backend, after this library's own objects and before the user's (the card table loads the
// library before it is made): so it ends after the card table has closed the cards still open,
// and before the driver's objects. A call in flight keeps the host until it returns.
struct HostLifetime {
    ~HostLifetime()
    {
        std::shared_ptr<devicehost::DeviceHost> last;
        std::lock_guard lock(gHostMutex);
        gHostShutDown = true;
        last.swap(gHost);
    }
};

// The host, built at the first call; null once it has shut down.
std::shared_ptr<devicehost::DeviceHost> host()
{
    std::lock_guard lock(gHostMutex);
    if (gHost == nullptr && !gHostShutDown) {
        tvk::setUserEventResolver(resolveEventFd);
        devicehost::DeviceHost::Options options;
        options.clock = gVirtualClock;
        options.threadedOnClock = true;
        gHost = std::make_shared<devicehost::DeviceHost>(std::move(options));
    }
    return gHost;
}

TvDriverImage driverImage()
{
    const auto messages = tvd::driverMessages<platform::MessageEntry>();
    return TvDriverImage{platform::kDriverImageAbiVersion,
                         "\\SystemRoot\\system32\\drivers\\TVK310.sys",
                         {0, 0, 0, 0},
                         messages.data(),
                         messages.size()};
}

} // namespace

// While this module is loaded the process sees the driver among its loaded drivers, with the
// version below and the message table that gives its statuses their texts.
TV_EMBED_FILE_VERSION(TV_VERSION_MAJOR, TV_VERSION_MINOR, TV_VERSION_PATCH, TV_VERSION_TWEAK);
extern "C" __attribute__((visibility("default"))) const TvDriverImage tvDriverImage = driverImage();

namespace {

// What every call answers once the host has shut down.
constexpr tvk::Status kHostGone = tvk::Status::DeviceNotConnected;

uint32_t hostOpen(const char* name, uint32_t processId, void** handle)
{
    if (name == nullptr || handle == nullptr)
        return callerError(tvk::Status::InvalidParameter);
    const auto h = host();
    return callerError(h ? h->open(name, processId, *handle) : kHostGone);
}

uint32_t hostControl(void* handle, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t* bytesReturned)
{
    if (bytesReturned)
        *bytesReturned = 0;
    const auto h = host();
    const tvk::IoResult r = h ? h->control(handle, code, in, inLength, out, outLength) : tvk::IoResult{kHostGone, 0};
    if (bytesReturned && tvk::isSuccess(r.status))
        *bytesReturned = uint32_t(r.bytesReturned);
    return callerError(r.status);
}

void hostClose(void* handle)
{
    if (const auto h = host())
        h->close(handle);
}

uint32_t hostSimulate(uint32_t cardSlot, const char* action)
{
    if (action == nullptr)
        return callerError(tvk::Status::InvalidParameter);
    const auto h = host();
    return callerError(h ? h->simulate(cardSlot, action) : kHostGone);
}

void hostCancel(void* handle)
{
    if (const auto h = host())
        h->cancel(handle);
}

uint32_t hostUnreachableReason(char* buffer, uint32_t size)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0'; // problems of the host show in its opens and on standard error
    return 0;
}

constexpr platform::DeviceBackend kBackend{platform::kDeviceBackendAbiVersion,
                                           hostOpen,
                                           hostControl,
                                           hostClose,
                                           hostSimulate,
                                           hostCancel,
                                           hostUnreachableReason,
                                           nullptr};

} // namespace

extern "C" __attribute__((visibility("default"))) const platform::DeviceBackend* tvDeviceBackend(void)
{
    static HostLifetime lifetime;
    return &kBackend;
}

// The same library in a program that reaches the driver through the daemon: only the client runs
// here; the host above stays unbuilt, and the driver's identity stays visible to the program.
extern "C" __attribute__((visibility("default"))) const platform::DeviceBackend* tvDaemonBackend(void)
{
    return &devicehost::daemon::clientBackend();
}

extern "C" __attribute__((visibility("default"))) int tvSimPciUseVirtualClock(uint64_t startNs)
{
    std::lock_guard lock(gHostMutex);
    if (gHost != nullptr)
        return 0;
    if (gVirtualClock == nullptr)
        gVirtualClock = new platform::VirtualClock(startNs); // outlives the host, which ends at exit
    else
        gVirtualClock->advanceTo(startNs);
    return 1;
}

extern "C" __attribute__((visibility("default"))) void tvSimPciAdvanceClock(uint64_t ns)
{
    if (const auto h = host())
        h->runtime().advance(ns);
}

extern "C" __attribute__((visibility("default"))) uint64_t tvSimPciNow()
{
    const auto h = host();
    return h ? h->runtime().nowNs() : 0;
}

extern "C" __attribute__((visibility("default"))) int tvSimPciRecordCounts(uint32_t card, uint64_t* accepted,
                                                                           uint64_t* dropped)
{
    devicehost::SimPciSlots* cards = host()->cards();
    if (cards == nullptr || card >= cards->count())
        return 0;
    sim::pci::SimPciCard& simulated = cards->device(card).card();
    std::lock_guard lock(simulated.model().mutex());
    *accepted = simulated.dma().acceptedRecords();
    *dropped = simulated.dma().droppedRecords();
    return 1;
}

extern "C" __attribute__((visibility("default"))) int tvSimPciLag(uint32_t card, uint64_t* worstNs, uint64_t* skippedNs)
{
    devicehost::SimPciSlots* cards = host()->cards();
    if (cards == nullptr || card >= cards->count())
        return 0;
    const sim::SimCard::Lag lag = cards->device(card).card().model().lagSinceLastLook();
    *worstNs = lag.worstNs;
    *skippedNs = lag.skippedNs;
    return 1;
}
