#pragma once

#include "platform/Clock.h"
#include "protocol/D2xx.h"
#include "sim/card/HardwareDescription.h"
#include "sim/usb/ChannelLock.h"
#include "sim/usb/SimUsbCard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim::usb {

using tv::ftd::Handle;
using tv::ftd::Status;

// The one clock of the stand-in and its cards: the monotonic clock in programs, a virtual clock in
// tests, where a read that times out moves it on by its time-out.
class StandInClock final : public platform::Clock {
public:
    uint64_t nowNs() const override
    {
        return virtual_.load(std::memory_order_acquire) ? virtualClock_.nowNs() : platform::systemClock().nowNs();
    }
    bool isVirtual() const { return virtual_.load(std::memory_order_acquire); }
    void useVirtual(uint64_t startNs)
    {
        virtualClock_.advanceTo(startNs);
        virtual_.store(true, std::memory_order_release);
    }
    void useSystem() { virtual_.store(false, std::memory_order_release); }
    void advanceTo(uint64_t t) { virtualClock_.advanceTo(t); }
    void advance(uint64_t ns) { virtualClock_.advance(ns); }

private:
    std::atomic<bool> virtual_{false};
    platform::VirtualClock virtualClock_;
};

// What the D2XX stand-in library does behind its entry points: the simulated USB cards of the
// hardware description, each listed as two devices (channels "A" and "B"), the channels a process
// holds, and the host side of each open channel (receive queue, time-outs, event, receive task).
//
// A card's model is made when the first of its channels opens (its flash, image selection and user
// card id are loaded then) and put away when the last one closes. A channel is held by one process
// at a time (ChannelLock) and within it by one handle. Thread-safe; one lock over the device table
// and the handles, one per card over its channels and its model, always taken in that order.
class FtdStandIn {
public:
    // The process's stand-in, made on first use and never destroyed, so that calls that come
    // during the process's exit still find it.
    static FtdStandIn& instance();

    FtdStandIn();
    ~FtdStandIn();
    FtdStandIn(const FtdStandIn&) = delete;
    FtdStandIn& operator=(const FtdStandIn&) = delete;

    // ---- the entry points the card library calls ----
    Status createDeviceInfoList(uint32_t* count);
    Status getDeviceInfoList(tv::ftd::DeviceListNode* nodes, uint32_t* count);
    Status open(const void* argument, uint32_t flags, Handle* handle);
    Status close(Handle handle);
    Status read(Handle handle, void* buffer, uint32_t length, uint32_t* bytesRead);
    Status write(Handle handle, const void* buffer, uint32_t length, uint32_t* bytesWritten);
    Status setTimeouts(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
    Status setFlowControl(Handle handle, uint16_t flowControl, uint8_t xon, uint8_t xoff);
    Status setUsbParameters(Handle handle, uint32_t inTransferSize, uint32_t outTransferSize);
    Status purge(Handle handle, uint32_t mask);
    Status stopInTask(Handle handle);
    Status restartInTask(Handle handle);
    Status getQueueStatus(Handle handle, uint32_t* rxBytes);
    Status setEventNotification(Handle handle, uint32_t mask, void* parameter);

    // ---- set-up and faults for tests; a card is named by its serial text or its 14-character
    // prefix; false when no card has that name ----
    // Replaces the cards (without a description: TARVIC_SIM_HARDWARE or the built-in one); false
    // while any channel is open.
    bool setHardware(const HardwareDescription& hardware, bool persist, std::string stateFolder = {});
    bool useVirtualClock(uint64_t startNs);
    bool useSystemClock();
    // Moves the virtual clock on and runs every open card up to it.
    void advanceClock(uint64_t ns);
    // Whether the entry points run a card's model up to the clock (the default); without, only
    // advanceClock does, so a benchmark can tell the card's work from the host's.
    void setCardsRunOnCalls(bool run) { cardsRunOnCalls_.store(run, std::memory_order_relaxed); }
    uint64_t now() const { return clock_.nowNs(); }
    // Unplug: the card leaves the device list, its handles fail every call and their reads end at
    // once; the handles stay until closed. Replug lists it again.
    bool setPlugged(std::string_view card, bool plugged);
    bool setDataChannelPresent(std::string_view card, bool present);
    // Whether the card is attached at USB 2.0 high speed (the default) or at USB 1.1 full speed,
    // as its device list nodes tell.
    bool setHighSpeed(std::string_view card, bool highSpeed);
    // Runs fn on the card's model under the card's lock; false when no channel of the card is open.
    bool withCard(std::string_view card, const std::function<void(SimUsbCard&)>& fn);
    // Calls of FT_SetEventNotification on the card's data channel, and a wait until there were
    // `count` of them (each round of a receive thread makes one).
    uint64_t notifications(std::string_view card);
    bool waitNotifications(std::string_view card, uint64_t count, std::chrono::milliseconds timeout);
    size_t hostQueueBytes(std::string_view card, int channel);
    // Runs hook on the reading thread at the start of every read of the card's configuration
    // channel, before any lock of the stand-in is taken: a test holds a read there to order one
    // thread's transfer against another's. An empty hook takes it away; taking it away or replacing
    // it waits until no read is inside the old one. False when no card has that name.
    bool setReadHook(std::string_view card, std::function<void()> hook);

private:
    struct Device;
    struct Channel;
    class DeviceLock;

    void ensureDevices();
    void addDevices(const HardwareDescription& hardware);
    Device* findDevice(std::string_view card); // under mutex_
    Device* lookup(std::string_view card);
    bool setDeviceFlag(std::string_view card, bool Device::*flag, bool value);
    std::shared_ptr<Channel> find(Handle handle);
    template <typename Op>
    Status withChannel(Handle handle, Op op);
    template <typename Op>
    Status withChannel(const std::shared_ptr<Channel>& ch, Op op);
    void runReadHook(Device& device);
    void pumpAll();
    // Runs the card up to now (or only delivers what is due) as the entry points do.
    void serve(SimUsbCard& card) const;

    StandInClock clock_;
    std::atomic<bool> cardsRunOnCalls_{true};
    mutable std::mutex mutex_; // devices_, handles_, snapshot_, options
    std::vector<std::shared_ptr<Device>> devices_;
    bool devicesLoaded_ = false;
    std::map<uintptr_t, std::shared_ptr<Channel>> handles_;
    uintptr_t nextHandle_ = 0x10000;
    std::vector<std::pair<Device*, int>> snapshot_; // the device list as last counted
    SimCardOptions cardOptions_;
    std::string lockProblem_; // said last on standard error, so a lasting one is said once
};

} // namespace sim::usb
