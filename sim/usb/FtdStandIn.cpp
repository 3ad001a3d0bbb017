/*
 * Answers D2XX-style library calls from simulated USB cards that live in the calling process. A
 * handle is looked up in the handle table under the table's lock, and the call then works under
 * the lock of that one card. Written bytes go straight into the card's model; its replies arrive
 * in the channel's host queue, from which reads take them. Arriving data wakes waiting reads and
 * marks the channel's event, which is signalled once the card's lock is free. The functions for
 * tests change the same state under the same locks: clock, plugging, device flags and hooks.
 */
#include "sim/usb/FtdStandIn.h"

#include "platform/Event.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sim::usb {

using namespace tv::ftd;

namespace {

// Our own duplicate of a caller's eventfd, closed when the last user lets go: the caller closing
// its event never leaves us signalling a descriptor number that something else reuses, and a
// signal sent after the device lock is released still reaches a live descriptor.
struct OwnedEvent {
    // Takes the descriptor over, so it must be given a duplicate and not the caller's own. Copying
    // is deleted because two owners would close the same number twice.
    explicit OwnedEvent(int descriptor) : fd(descriptor) {}
    ~OwnedEvent() { ::close(fd); }
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    const int fd;
};

} // namespace

// One opening of one channel, guarded by the device's mutex. The handle table and the device's
// slot share it; after an unplug only the table's share is left, so the old handle still finds the
// flags that tell why it fails.
struct FtdStandIn::Channel {
    Channel(Device* d, int i) : device(d), index(i) {}

    // A plain pointer is enough while a handle is in the table, because setHardware refuses to
    // replace the devices until the table is empty.
    Device* const device;
    const int index; // 0 = A, 1 = B
    HostChannel host;
    uint32_t readTimeoutMs = 0; // 0: a read takes what has arrived and returns at once
    uint32_t writeTimeoutMs = 0;
    uint16_t flowControl = 0;
    uint32_t inTransferSize = 4096, outTransferSize = 4096;
    uint32_t eventMask = 0;
    std::shared_ptr<OwnedEvent> event;
    bool eventSignalled = false; // since the event was registered: signalling it again changes nothing
    bool signalDue = false;      // to be signalled once the device lock is released
    bool open = true;
    bool unplugged = false;
    // A count and not a flag: each read compares it with the value at its own start, so one purge
    // ends every read that was waiting and none that begins later.
    uint64_t purges = 0;

    // A signal still marked as due is forgotten with the event. One already collected by
    // ~DeviceLock has its own reference, which keeps the descriptor open until it is sent.
    void dropEvent()
    {
        event.reset();
        eventMask = 0;
        eventSignalled = signalDue = false;
    }
};

// One simulated card with its two channel slots, index 0 for A and 1 for B. The model exists only
// while a slot is filled; the flags, the notification count and the hook outlast it.
struct FtdStandIn::Device {
    CardDescription description;
    std::string prefix; // the serial left-padded with '0' to 14 characters
    std::mutex mutex;
    // Waits of readers (data arrived, a read must end) and of tests (a receive round began); each
    // is notified only while someone waits, so a busy stream costs no wake-ups.
    std::condition_variable readable, rounds;
    int readersWaiting = 0, roundWaiters = 0;
    std::unique_ptr<SimUsbCard> card;
    std::shared_ptr<Channel> channels[2];
    std::unique_ptr<ChannelLock> locks[2];
    bool unplugged = false;
    bool dataChannelPresent = true;
    bool highSpeed = true;
    uint64_t notifications = 0;
    // The test's hook at the start of configuration channel reads, and the reads inside it.
    std::function<void()> readHook;
    int readsInHook = 0;
    std::condition_variable hookLeft;

    // A card with serial "1234" has ten zeros put before it, so channel 0 is "00000000001234A" and
    // channel 1 ends in B instead.
    std::string serial(int channel) const { return prefix + (channel == 0 ? ConfigurationChannel : DataChannel); }

    // Takes a channel off the card: the card stops sending to it, the process lets go of it, and
    // the card is put away when no channel is left.
    void detach(Channel& ch)
    {
        // The caller holds the device's mutex. A read waiting on this channel finds open false
        // after the wake-up below and returns.
        ch.open = false;
        ch.dropEvent();
        if (card)
            card->connect(ch.index, nullptr);
        // ch.index is still used after this, so somebody else must hold the channel: close has a
        // local reference, and during an unplug the handle table or a close under way has one. The
        // card was disconnected first because it was given the address of ch.host.
        channels[ch.index].reset();
        locks[ch.index]->release();
        if (!channels[0] && !channels[1])
            card.reset();
        wakeReaders();
    }

    // Call it with the device's mutex held. Readers raise their count under that mutex before they
    // wait, so the check cannot miss one.
    void wakeReaders()
    {
        if (readersWaiting > 0)
            readable.notify_all();
    }
};

// The device's lock, which signals the events of arrived data only after it is released: the
// woken receive thread then finds the lock free instead of waiting for the card that still runs.
class FtdStandIn::DeviceLock {
public:
    explicit DeviceLock(Device& device) : device_(device), lock_(device.mutex) {}
    // Collects the due events while the lock still guards the channels, as references of its own,
    // so another thread may replace or drop an event between the unlock and the signal.
    ~DeviceLock()
    {
        std::shared_ptr<OwnedEvent> due[2];
        for (int i = 0; i < 2; ++i) {
            Channel* ch = device_.channels[i].get();
            if (ch && ch->signalDue) {
                due[i] = ch->event;
                ch->signalDue = false;
            }
        }
        // unlock throws when the lock is not held, so an operation that lets it go through lock()
        // must hold it again before it returns, as a condition variable's wait does.
        lock_.unlock();
        for (const auto& event : due)
            if (event)
                platform::signalEventDescriptor(event->fd);
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    std::unique_lock<std::mutex>& lock() { return lock_; }

private:
    Device& device_;
    std::unique_lock<std::mutex> lock_;
};

FtdStandIn& FtdStandIn::instance()
{
    static FtdStandIn* const standIn = new FtdStandIn;
    return *standIn;
}

FtdStandIn::FtdStandIn() = default;
FtdStandIn::~FtdStandIn() = default;

// ---- device table ---------------------------------------------------------------------------

void FtdStandIn::ensureDevices()
{
    if (devicesLoaded_)
        return;
    // Set before loading, so a description that fails to load is reported once and leaves an empty
    // table instead of being tried at every call. The caller holds mutex_.
    devicesLoaded_ = true;
    auto hardware = HardwareDescription::load();
    if (!hardware) {
        std::fprintf(stderr, "tvFtd: no simulated USB cards: %s\n", hardware.error().reason().c_str());
        return;
    }
    addDevices(*hardware);
}

void FtdStandIn::addDevices(const HardwareDescription& hardware)
{
    for (const CardDescription& card : hardware.cards) {
        // The serial of a channel is the prefix and a letter, in a field of 16 characters.
        if (card.family != CardFamily::Usb || card.serial.size() > SerialPrefixLength)
            continue;
        auto device = std::make_shared<Device>();
        device->description = card;
        // The size check above keeps this unsigned subtraction from wrapping; a serial of the full
        // length gets no zeros.
        device->prefix = std::string(SerialPrefixLength - card.serial.size(), '0') + card.serial;
        for (int i = 0; i < 2; ++i)
            device->locks[i] = std::make_unique<ChannelLock>("tvftd-" + device->serial(i) + ".lock");
        devices_.push_back(std::move(device));
    }
}

bool FtdStandIn::setHardware(const HardwareDescription& hardware, bool persist, std::string stateFolder)
{
    std::lock_guard lock(mutex_);
    // The snapshot and the channels point to devices without owning them, so devices are replaced
    // only when no handle is left, and the snapshot is emptied with them. Handles of unplugged
    // cards count too until they are closed.
    if (!handles_.empty())
        return false;
    devices_.clear();
    snapshot_.clear();
    // Keeps ensureDevices from adding the cards of the default description to the ones given here.
    devicesLoaded_ = true;
    cardOptions_.persist = persist;
    cardOptions_.stateFolder = std::move(stateFolder);
    addDevices(hardware);
    return true;
}

FtdStandIn::Device* FtdStandIn::findDevice(std::string_view card)
{
    ensureDevices();
    for (auto& device : devices_)
        if (device->description.serial == card || device->prefix == card)
            return device.get();
    return nullptr;
}

FtdStandIn::Device* FtdStandIn::lookup(std::string_view card)
{
    // The pointer is used after mutex_ is released; it is valid until setHardware replaces the
    // devices.
    std::lock_guard lock(mutex_);
    return findDevice(card);
}

std::shared_ptr<FtdStandIn::Channel> FtdStandIn::find(Handle handle)
{
    // The handle is only a key and is never dereferenced, so any value may be passed. The shared
    // result keeps the channel alive if another thread closes the handle during the call.
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
    return it == handles_.end() ? nullptr : it->second;
}

// Runs op(channel, device lock) on an open channel of a plugged card.
template <typename Op>
Status FtdStandIn::withChannel(Handle handle, Op op)
{
    return withChannel(find(handle), op);
}

template <typename Op>
Status FtdStandIn::withChannel(const std::shared_ptr<Channel>& ch, Op op)
{
    if (!ch)
        return InvalidHandle;
    DeviceLock lock(*ch->device);
    // Tested before open because an unplug clears open as well: a lost card must give IoError, a
    // closed handle InvalidHandle.
    if (ch->unplugged)
        return IoError;
    if (!ch->open)
        return InvalidHandle;
    return op(*ch, lock.lock());
}

// ---- device list ----------------------------------------------------------------------------

Status FtdStandIn::createDeviceInfoList(uint32_t* count)
{
    if (!count)
        return InvalidParameter;
    std::lock_guard lock(mutex_);
    ensureDevices();
    // The new list holds A and then B for each plugged card. Two cards, the second without its
    // data channel, give A, B, A and a count of 3.
    snapshot_.clear();
    for (auto& device : devices_) {
        DeviceLock deviceLock(*device);
        if (device->unplugged)
            continue;
        snapshot_.emplace_back(device.get(), 0);
        if (device->dataChannelPresent)
            snapshot_.emplace_back(device.get(), 1);
    }
    *count = static_cast<uint32_t>(snapshot_.size());
    return Ok;
}

Status FtdStandIn::getDeviceInfoList(DeviceListNode* nodes, uint32_t* count)
{
    if (!nodes || !count)
        return InvalidParameter;
    std::lock_guard lock(mutex_);
    // Never more nodes than the last count told the caller to make room for.
    for (size_t i = 0; i < snapshot_.size(); ++i) {
        auto [device, channel] = snapshot_[i];
        DeviceListNode& node = nodes[i];
        std::memset(&node, 0, sizeof node);
        DeviceLock deviceLock(*device);
        const bool ours = device->channels[channel] != nullptr;
        // The other processes are asked about only when this process does not hold the channel
        // itself.
        const bool held = ours || device->locks[channel]->heldByOtherProcess();
        node.flags = (device->highSpeed ? DeviceFlag::HighSpeed : 0) | (held ? DeviceFlag::Opened : 0);
        node.type = DeviceKindDualHighSpeed;
        node.id = UsbIdTarvicCard;
        // Follows the position in the list, not the card: the third node, i = 2, gets 0x1020.
        node.locationId = uint32_t(0x1000 + 0x10 * i);
        const std::string serial = device->serial(channel);
        // At most one byte less than the field is copied, so the zero left by the memset always
        // ends the text.
        std::memcpy(node.serialNumber, serial.c_str(), std::min(serial.size(), sizeof node.serialNumber - 1));
        std::snprintf(node.description, sizeof node.description, "Tarvic USB card %c",
                      channel == 0 ? ConfigurationChannel : DataChannel);
        // The table is keyed by handle, so the handle of a channel is found by going through it. A
        // channel held by another process keeps a zero handle here.
        if (ours)
            for (const auto& [id, ch] : handles_)
                if (ch == device->channels[channel])
                    node.handle = reinterpret_cast<Handle>(id);
    }
    *count = static_cast<uint32_t>(snapshot_.size());
    return Ok;
}

// ---- open and close -------------------------------------------------------------------------

Status FtdStandIn::open(const void* argument, uint32_t flags, Handle* handle)
{
    if (!handle)
        return InvalidParameter;
    *handle = nullptr;
    if (flags != OpenBySerialNumber)
        return NotSupported;
    if (!argument)
        return InvalidParameter;
    const char* text = static_cast<const char*>(argument);
    // Looks at no more than 64 bytes for the terminator. The whole padded serial with its letter
    // has to match, so "1234A" finds nothing where "00000000001234A" does.
    const std::string serial(text, strnlen(text, 64));

    std::lock_guard lock(mutex_);
    ensureDevices();
    Device* device = nullptr;
    int index = -1;
    for (auto& candidate : devices_)
        for (int i = 0; i < 2; ++i)
            if (candidate->serial(i) == serial) {
                device = candidate.get();
                index = i;
            }
    if (!device)
        return DeviceNotFound;
    DeviceLock deviceLock(*device);
    if (device->unplugged || (index == 1 && !device->dataChannelPresent))
        return DeviceNotFound;
    // Covers this process; the channel lock below covers the others.
    if (device->channels[index])
        return DeviceInUse;
    switch (device->locks[index]->acquire()) {
    case ChannelLock::Result::Acquired:
        break;
    case ChannelLock::Result::HeldElsewhere:
        return DeviceInUse;
    case ChannelLock::Result::Unusable:
        // The card library only sees the status; the cause is ours to tell.
        if (device->locks[index]->problem() != lockProblem_) {
            lockProblem_ = device->locks[index]->problem();
            std::fprintf(stderr, "tvFtd: USB channel %s cannot be claimed: %s\n", serial.c_str(),
                         lockProblem_.c_str());
        }
        return InsufficientResources;
    }
    auto ch = std::make_shared<Channel>(device, index);
    Channel* raw = ch.get();
    // Captures plain pointers because the callback is stored inside the channel: a shared pointer
    // to it would form a cycle that never frees it. It changes channel state, so the card may run
    // only under the device's lock.
    ch->host.arrived = [device, raw] {
        // One registration gives at most one signal: after three arrivals the event has been
        // signalled once, and it stays quiet until setEventNotification is called again.
        if (raw->event && (raw->eventMask & EventRxChar) && !raw->eventSignalled)
            raw->eventSignalled = raw->signalDue = true;
        device->wakeReaders();
    };
    if (!device->card)
        device->card = std::make_unique<SimUsbCard>(device->description, clock_, cardOptions_);
    device->channels[index] = ch;
    device->card->connect(index, &ch->host);
    // Handles count up, 0x10000, 0x10010 and so on, and are not given out again after a close, so
    // a stale one is refused and does not reach a newer channel.
    const uintptr_t id = nextHandle_;
    nextHandle_ += 0x10;
    handles_.emplace(id, std::move(ch));
    *handle = reinterpret_cast<Handle>(id);
    return Ok;
}

Status FtdStandIn::close(Handle handle)
{
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == handles_.end())
            return InvalidHandle;
        ch = std::move(it->second);
        // Erasing under the table's lock lets only one of two simultaneous closes go on; the other
        // gets InvalidHandle.
        handles_.erase(it);
    }
    std::lock_guard deviceLock(ch->device->mutex);
    // An unplug has already detached the channel. If the card was plugged in and opened again
    // since, the slot belongs to a new channel, and a second detach would empty that slot and
    // release its lock.
    if (ch->open)
        ch->device->detach(*ch);
    return Ok;
}

// ---- data ----------------------------------------------------------------------------------

void FtdStandIn::runReadHook(Device& device)
{
    std::unique_lock lock(device.mutex);
    if (!device.readHook)
        return;
    // A copy is run with the lock released, so the hook may block or use the card. readsInHook
    // tells setReadHook that the old hook is still running.
    const std::function<void()> hook = device.readHook;
    ++device.readsInHook;
    lock.unlock();
    hook();
    lock.lock();
    if (--device.readsInHook == 0)
        device.hookLeft.notify_all();
}

Status FtdStandIn::read(Handle handle, void* buffer, uint32_t length, uint32_t* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    // Looked up once, before the hook. If the handle is closed while the hook runs, the read still
    // has its channel, sees it closed and returns InvalidHandle.
    const auto found = find(handle);
    if (found && found->index == 0)
        runReadHook(*found->device);
    return withChannel(found, [&](Channel& ch, std::unique_lock<std::mutex>& lock) -> Status {
        if (!buffer || !bytesRead)
            return InvalidParameter;
        Device& device = *ch.device;
        auto* out = static_cast<uint8_t*>(buffer);
        // Widened before multiplying, as 5000 ms is 5,000,000,000 ns and would overflow 32 bits.
        // With a time-out of 0 the deadline is now, so the loop makes one pass and does not wait.
        const uint64_t deadline = clock_.nowNs() + uint64_t(ch.readTimeoutMs) * 1'000'000;
        const uint64_t purges = ch.purges;
        uint32_t got = 0;
        Status status = Ok;
        while (true) {
            if (device.card)
                serve(*device.card);
            // Taken before the reasons to stop are looked at, so bytes that arrived are handed
            // over even when the read then ends by time-out or error. A length of 0 ends here with
            // Ok.
            got += static_cast<uint32_t>(ch.host.queue.pop(out + got, length - got));
            // Close, purge and unplug end a read at once.
            if (got == length || ch.purges != purges)
                break;
            if (ch.unplugged || !ch.open) {
                status = ch.unplugged ? IoError : InvalidHandle;
                break;
            }
            const uint64_t now = clock_.nowNs();
            if (now >= deadline)
                break;
            uint64_t next = deadline;
            // A reply on the configuration channel may fall due without any other call to run the
            // card, so the wait ends then: with 250 ms left and a reply due in 2 ms it lasts 2 ms,
            // and the next pass fetches the reply.
            if (ch.index == 0 && device.card)
                next = std::min(next, device.card->nextReplyDue());
            // Without this, a time already past would end the wait at once, or leave the virtual
            // clock where it is, and the loop would spin.
            if (next <= now)
                next = deadline; // what is due cannot be delivered yet (host queue full or stopped)
            if (clock_.isVirtual()) {
                // No real waiting happens here, and the device's lock stays held while time moves
                // on.
                clock_.advanceTo(next);
            } else {
                ++device.readersWaiting;
                // Reads the clock's nanoseconds as steady_clock time, so both must count from the
                // same origin. An early or spurious wake-up only causes another pass.
                device.readable.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
                --device.readersWaiting;
            }
        }
        *bytesRead = got;
        return status;
    });
}

Status FtdStandIn::write(Handle handle, const void* buffer, uint32_t length, uint32_t* bytesWritten)
{
    if (bytesWritten)
        *bytesWritten = 0;
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        // A null buffer is accepted with length 0. The count pointer is required, and a bad handle
        // is reported before a bad argument.
        if ((!buffer && length > 0) || !bytesWritten)
            return InvalidParameter;
        if (ch.device->card)
            ch.device->card->receive(ch.index, {static_cast<const uint8_t*>(buffer), length},
                                     cardsRunOnCalls_.load(std::memory_order_relaxed));
        *bytesWritten = length;
        return Ok;
    });
}

Status FtdStandIn::getQueueStatus(Handle handle, uint32_t* rxBytes)
{
    if (rxBytes)
        *rxBytes = 0;
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        if (!rxBytes)
            return InvalidParameter;
        // Runs the card first, so a caller that only polls the count still sees replies that have
        // fallen due.
        if (ch.device->card)
            serve(*ch.device->card);
        *rxBytes = static_cast<uint32_t>(ch.host.queue.size());
        return Ok;
    });
}

Status FtdStandIn::purge(Handle handle, uint32_t mask)
{
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        if (mask & ~(PurgeRx | PurgeTx))
            return InvalidParameter;
        // Writes reach the card at once, so the transmit queue is always empty.
        if (mask & PurgeRx) {
            ch.host.queue.clear();
            // The wake-up alone would send a waiting read back to sleep; the changed count makes
            // it return Ok with the bytes it already had.
            ++ch.purges;
            ch.device->wakeReaders();
        }
        return Ok;
    });
}

Status FtdStandIn::stopInTask(Handle handle)
{
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        ch.host.inTaskRunning = false;
        return Ok;
    });
}

Status FtdStandIn::restartInTask(Handle handle)
{
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        ch.host.inTaskRunning = true;
        // Hands over what was held back while the task stood still, without waiting for the next
        // read or poll.
        if (ch.device->card)
            serve(*ch.device->card);
        return Ok;
    });
}

// ---- settings ------------------------------------------------------------------------------

Status FtdStandIn::setTimeouts(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs)
{
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        // A read under way keeps the deadline it worked out at its start; later reads use the new
        // value.
        ch.readTimeoutMs = readTimeoutMs;
        ch.writeTimeoutMs = writeTimeoutMs;
        return Ok;
    });
}

Status FtdStandIn::setFlowControl(Handle handle, uint16_t flowControl, uint8_t, uint8_t)
{
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        ch.flowControl = flowControl;
        return Ok;
    });
}

Status FtdStandIn::setUsbParameters(Handle handle, uint32_t inTransferSize, uint32_t outTransferSize)
{
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        ch.inTransferSize = inTransferSize;
        ch.outTransferSize = outTransferSize;
        return Ok;
    });
}

Status FtdStandIn::setEventNotification(Handle handle, uint32_t mask, void* parameter)
{
    return withChannel(handle, [&](Channel& ch, std::unique_lock<std::mutex>&) -> Status {
        // The old event goes in every case, so a mask of 0 or a negative descriptor simply
        // unregisters, and a failed duplication leaves no event.
        ch.dropEvent();
        const int fd = EventDescriptor(parameter);
        if (mask != 0 && fd >= 0) {
            // The duplicate is closed on exec, so programs the process starts do not inherit it.
            const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (own < 0)
                return InvalidParameter;
            ch.event = std::make_shared<OwnedEvent>(own);
            ch.eventMask = mask;
        }
        // Calls that unregister are counted too; one whose descriptor could not be duplicated has
        // already returned.
        if (ch.index == 1) {
            ++ch.device->notifications;
            if (ch.device->roundWaiters > 0)
                ch.device->rounds.notify_all();
        }
        return Ok;
    });
}

// ---- test set-up and faults ------------------------------------------------------------------

bool FtdStandIn::useVirtualClock(uint64_t startNs)
{
    std::lock_guard lock(mutex_);
    // Deadlines and card models depend on this clock, so the time base changes only while no
    // handle exists.
    if (!handles_.empty())
        return false;
    clock_.useVirtual(startNs);
    return true;
}

bool FtdStandIn::useSystemClock()
{
    std::lock_guard lock(mutex_);
    if (!handles_.empty())
        return false;
    clock_.useSystem();
    return true;
}

void FtdStandIn::serve(SimUsbCard& card) const
{
    if (cardsRunOnCalls_.load(std::memory_order_relaxed))
        card.pump();
    else
        card.deliver();
}

void FtdStandIn::pumpAll()
{
    // Without the table's lock while the cards run, so the handles stay reachable meanwhile.
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(mutex_);
        // The copied references keep the devices alive even if setHardware empties the table
        // during the loop.
        devices = devices_;
    }
    for (auto& device : devices) {
        DeviceLock deviceLock(*device);
        if (device->card) {
            device->card->pump();
            device->wakeReaders();
        }
    }
}

void FtdStandIn::advanceClock(uint64_t ns)
{
    // On the system clock the step is left out, but the open cards still run up to now.
    if (clock_.isVirtual())
        clock_.advance(ns);
    pumpAll();
}

bool FtdStandIn::setPlugged(std::string_view card, bool plugged)
{
    std::lock_guard lock(mutex_);
    Device* device = findDevice(card);
    if (!device)
        return false;
    DeviceLock deviceLock(*device);
    device->unplugged = !plugged;
    if (!plugged) {
        for (auto& ch : device->channels) {
            if (ch) {
                // This mark stays after a replug, which clears only the device's flag, so old
                // handles go on returning IoError and the channel has to be opened again.
                ch->unplugged = true;
                device->detach(*ch);
            }
        }
    }
    return true;
}

bool FtdStandIn::setDeviceFlag(std::string_view card, bool Device::*flag, bool value)
{
    std::lock_guard lock(mutex_);
    Device* device = findDevice(card);
    if (!device)
        return false;
    DeviceLock deviceLock(*device);
    device->*flag = value;
    return true;
}

bool FtdStandIn::setDataChannelPresent(std::string_view card, bool present)
{
    // Affects later counts and opens; a data channel that is already open goes on working.
    return setDeviceFlag(card, &Device::dataChannelPresent, present);
}

bool FtdStandIn::setHighSpeed(std::string_view card, bool highSpeed)
{
    return setDeviceFlag(card, &Device::highSpeed, highSpeed);
}

bool FtdStandIn::withCard(std::string_view card, const std::function<void(SimUsbCard&)>& fn)
{
    Device* device = lookup(card);
    if (!device)
        return false;
    DeviceLock deviceLock(*device);
    if (!device->card)
        return false;
    // fn runs with the card's lock held, so calling an entry point for the same card from it would
    // deadlock.
    fn(*device->card);
    // Runs the card whatever setCardsRunOnCalls says, so the effect of fn is worked out up to the
    // present time before returning.
    device->card->pump();
    device->wakeReaders();
    return true;
}

uint64_t FtdStandIn::notifications(std::string_view card)
{
    Device* device = lookup(card);
    if (!device)
        return 0;
    DeviceLock deviceLock(*device);
    return device->notifications;
}

bool FtdStandIn::waitNotifications(std::string_view card, uint64_t count, std::chrono::milliseconds timeout)
{
    Device* device = lookup(card);
    if (!device)
        return false;
    std::unique_lock deviceLock(device->mutex);
    ++device->roundWaiters;
    // The count is a total since the device was made: read notifications() first, and after 7 wait
    // for 8. The time-out is real time even when the clock is virtual.
    const bool reached = device->rounds.wait_for(deviceLock, timeout, [&] { return device->notifications >= count; });
    --device->roundWaiters;
    return reached;
}

bool FtdStandIn::setReadHook(std::string_view card, std::function<void()> hook)
{
    Device* device = lookup(card);
    if (!device)
        return false;
    std::unique_lock lock(device->mutex);
    // Must not be called from inside the card's own hook, as that read would keep the count above
    // 0 and the wait would never end.
    device->hookLeft.wait(lock, [&] { return device->readsInHook == 0; });
    device->readHook = std::move(hook);
    return true;
}

size_t FtdStandIn::hostQueueBytes(std::string_view card, int channel)
{
    Device* device = lookup(card);
    if (!device || channel < 0 || channel > 1)
        return 0;
    DeviceLock deviceLock(*device);
    // Does not run the card, unlike getQueueStatus, so replies not yet delivered are left out. A
    // closed channel counts as 0.
    return device->channels[channel] ? device->channels[channel]->host.queue.size() : 0;
}

} // namespace sim::usb
