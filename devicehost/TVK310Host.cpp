// The driver host: the TVK310 driver, the kernel services it runs on and the simulated PCI cards
// of the hardware description, in one shared library that platform::Device loads at run time.
// One host per process, built at the first open and shut down at process exit.

#include "driver/Driver.h"
#include "platform/DeviceBackend.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/PciBus.h"
#include "driver/kernel/Registry.h"
#include "driver/kernel/Runtime.h"
#include "sim/card/HardwareDescription.h"
#include "sim/pci/PciCardProfile.h"
#include "devicehost/SimPciDevice.h"
#include "protocol/DriverMessages.h"
#include "platform/Event.h"
#include "platform/FileVersion.h"
#include "platform/LoadedDrivers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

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

bool isEventFd(int fd)
{
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::string_view(target, size_t(n)) == "anon_inode:[eventfd]";
}

// Event handles crossing the card API are eventfd descriptors of the calling process.
tvk::Status resolveEventFd(uint64_t handle, tvk::UserEventRef& out)
{
    out.reset();
    if (handle > uint64_t(INT32_MAX) || !isEventFd(int(handle)))
        return tvk::Status::InvalidHandle;
    const int fd = ::fcntl(int(handle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return tvk::Status::InsufficientResources;
    out = std::make_shared<EventFdUserEvent>(fd);
    return tvk::Status::Success;
}

class DriverHost {
public:
    DriverHost()
    {
        tvk::setUserEventResolver(resolveEventFd);
        if (auto why = runtime_.registry().loadFromEnvironment())
            std::fprintf(stderr, "TVK310 host: settings not loaded: %s\n", why->c_str());
        if (tvdDriverEntry(driver_, tvk::Registry::serviceKey("TVK310")) != tvk::Status::Success)
            return;
        loaded_ = true;
        bus_ = std::make_unique<tvk::PciBus>(io_);

        const auto hardware = sim::HardwareDescription::load();
        if (!hardware) {
            std::fprintf(stderr, "TVK310 host: no simulated hardware: %s\n", hardware.error().reason().c_str());
            return;
        }
        sim::pci::SimPciCard::Options options;
        options.stateDirectory = sim::simulationStateFolder();
        for (const sim::CardDescription& card : hardware->cards) {
            sim::pci::PciCardProfile profile;
            if (!sim::pci::profileFor(card, profile))
                continue; // not a PCI-family card
            cards_.push_back(std::make_unique<sim::pci::SimPciDevice>(profile, platform::systemClock(), options));
            size_t slot = 0;
            bus_->plugIn(*cards_.back(), driver_, slot);
        }
    }

    ~DriverHost()
    {
        std::set<std::shared_ptr<tvk::OpenFile>> open;
        {
            std::lock_guard lock(mutex_);
            open.swap(handles_);
        }
        for (tvk::Handle h : open)
            io_.close(h);
        if (bus_) {
            for (size_t i = 0; i < bus_->slotCount(); ++i)
                if (bus_->physicalDevice(i) != nullptr)
                    bus_->remove(i);
            bus_.reset();
        }
        if (loaded_)
            tvdDriverUnload(driver_);
        cards_.clear();
    }

    uint32_t open(const char* name, uint32_t processId, void** handle)
    {
        *handle = nullptr;
        if (!loaded_)
            return callerError(tvk::Status::ObjectNameNotFound);
        tvk::Handle h;
        const tvk::Status status = io_.open(name, h, processId);
        if (!tvk::isSuccess(status) || !h)
            return callerError(status == tvk::Status::Success ? tvk::Status::ObjectNameNotFound : status);
        std::lock_guard lock(mutex_);
        handles_.insert(h);
        *handle = h.get();
        return 0;
    }

    uint32_t control(void* handle, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t* bytesReturned)
    {
        if (bytesReturned)
            *bytesReturned = 0;
        const tvk::Handle h = find(handle);
        if (!h)
            return callerError(tvk::Status::InvalidHandle);
        if ((in == nullptr && inLength != 0) || (out == nullptr && outLength != 0))
            return callerError(tvk::Status::InvalidUserBuffer);
        const tvk::IoResult r = io_.deviceControl(h, code, in, inLength, out, outLength);
        if (bytesReturned && tvk::isSuccess(r.status))
            *bytesReturned = uint32_t(r.bytesReturned);
        return callerError(r.status);
    }

    void close(void* handle)
    {
        tvk::Handle h;
        {
            std::lock_guard lock(mutex_);
            for (auto it = handles_.begin(); it != handles_.end(); ++it)
                if (it->get() == handle) {
                    h = *it;
                    handles_.erase(it);
                    break;
                }
        }
        if (h)
            io_.close(h);
    }

    uint32_t simulate(uint32_t cardSlot, std::string_view action)
    {
        if (!bus_)
            return callerError(tvk::Status::ObjectNameNotFound);
        std::lock_guard lock(simulateMutex_); // one system event at a time, as a PnP manager does
        if (action == "sleep")
            return callerError(bus_->sleep());
        if (action == "wake")
            return callerError(bus_->wake());
        size_t busSlot = SIZE_MAX;
        for (size_t i = 0; i < bus_->slotCount(); ++i) {
            tvk::DeviceObject* pdo = bus_->physicalDevice(i);
            if (pdo && pdo->attachedDevice && tvdExtension(*pdo->attachedDevice)->ulSlot == cardSlot)
                busSlot = i;
        }
        if (busSlot == SIZE_MAX)
            return callerError(tvk::Status::ObjectNameNotFound);
        using Op = tvk::Status (tvk::PciBus::*)(size_t);
        static const std::pair<std::string_view, Op> kActions[] = {
            {"surprise-remove", &tvk::PciBus::surpriseRemove}, {"query-remove", &tvk::PciBus::queryRemove},
            {"cancel-remove", &tvk::PciBus::cancelRemove},     {"remove", &tvk::PciBus::remove},
            {"query-stop", &tvk::PciBus::queryStop},           {"cancel-stop", &tvk::PciBus::cancelStop},
            {"stop", &tvk::PciBus::stop},                      {"start", &tvk::PciBus::start},
        };
        for (const auto& [name, op] : kActions)
            if (name == action)
                return callerError((bus_.get()->*op)(busSlot));
        return callerError(tvk::Status::ObjectNameNotFound);
    }

private:
    tvk::Handle find(void* handle)
    {
        std::lock_guard lock(mutex_);
        for (const tvk::Handle& h : handles_)
            if (h.get() == handle)
                return h;
        return nullptr;
    }

    tvk::Runtime runtime_; // threaded, on the monotonic clock
    tvk::IoManager io_;
    std::vector<std::unique_ptr<sim::pci::SimPciDevice>> cards_;
    tvk::DriverObject driver_{u"\\Driver\\TVK310"};
    std::unique_ptr<tvk::PciBus> bus_;
    bool loaded_ = false;
    std::mutex mutex_;
    std::mutex simulateMutex_;
    std::set<std::shared_ptr<tvk::OpenFile>> handles_;
};

std::mutex gHostMutex;
DriverHost* gHost = nullptr;

void shutDownHost()
{
    std::lock_guard lock(gHostMutex);
    delete gHost; // joins the runtime's threads before the process ends
    gHost = nullptr;
}

DriverHost* host()
{
    std::lock_guard lock(gHostMutex);
    if (gHost == nullptr) {
        gHost = new DriverHost;
        std::atexit(shutDownHost);
    }
    return gHost;
}

TvDriverImage driverImage()
{
    const auto messages = tvd::driverMessages<platform::MessageEntry>();
    return TvDriverImage{platform::kDriverImageAbiVersion, "\\SystemRoot\\system32\\drivers\\TVK310.sys", {0, 0, 0, 0},
                         messages.data(), messages.size()};
}

} // namespace

// While this module is loaded the process sees the driver among its loaded drivers, with the
// version below and the message table that gives its statuses their texts.
TV_EMBED_FILE_VERSION(TV_VERSION_MAJOR, TV_VERSION_MINOR, TV_VERSION_PATCH, TV_VERSION_TWEAK);
extern "C" __attribute__((visibility("default"))) const TvDriverImage tvDriverImage = driverImage();

namespace {

uint32_t hostOpen(const char* name, uint32_t processId, void** handle)
{
    if (name == nullptr || handle == nullptr)
        return callerError(tvk::Status::InvalidParameter);
    return host()->open(name, processId, handle);
}

uint32_t hostControl(void* handle, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t* bytesReturned)
{
    return host()->control(handle, code, in, inLength, out, outLength, bytesReturned);
}

void hostClose(void* handle)
{
    host()->close(handle);
}

uint32_t hostSimulate(uint32_t cardSlot, const char* action)
{
    if (action == nullptr)
        return callerError(tvk::Status::InvalidParameter);
    return host()->simulate(cardSlot, action);
}

constexpr platform::DeviceBackend kBackend{platform::kDeviceBackendAbiVersion, hostOpen, hostControl, hostClose,
                                           hostSimulate};

} // namespace

extern "C" __attribute__((visibility("default"))) const platform::DeviceBackend* tvDeviceBackend(void)
{
    return &kBackend;
}
