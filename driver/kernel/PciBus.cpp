/*
 * Simulates a PCI bus: a model plugged in gets a slot with memory windows, an interrupt line and a
 * DMA path, and a function driver is stacked on the slot's physical device. PnP and power requests
 * enter at the top of that stack, and those passed down end in the static dispatch functions,
 * which find the slot through busContext. The present flag links both sides: once cleared, line
 * changes, DMA and configuration access no longer get through. Slots stay in the vector after
 * removal, so slot numbers keep their meaning.
 */
#include "driver/kernel/PciBus.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "driver/kernel/IoManager.h"
#include "driver/kernel/RegisterSpace.h"
#include "driver/kernel/Runtime.h"

namespace tvk {
namespace {

constexpr uint64_t kWindowBase = 0xE0000000;
constexpr uint64_t kSlotSpan = 0x01000000;
constexpr uint32_t kConfigBar0 = 0x10;
constexpr uint32_t kConfigCommand = 0x04;
constexpr uint32_t kConfigInterruptLine = 0x3C;
constexpr uint16_t kCommandMemoryIoMaster = 0x7;

} // namespace

// Raw pointers to a slot are held by the device object, the model and any bus interface handed
// out, so its address must not change. The slot is therefore heap-allocated and owned through
// unique_ptr, which lets the vector grow without moving it.
struct PciBus::Slot final : DeviceHost {
    size_t index = 0;
    DeviceModel* model = nullptr;
    DeviceObject* pdo = nullptr;
    DmaSettings dma;
    InterruptLine line;
    std::vector<uint64_t> bars; // bus addresses of the windows, 0 = unused
    std::vector<uint64_t> barSizes;
    std::atomic<bool> present{false}; // false once pulled or removed
    std::mutex lineMutex;             // a model raising its line cannot undo a pull in between
    int interfaceReferences = 0;

    void setInterruptLine(bool asserted) override
    {
        std::lock_guard lock(lineMutex);
        if (present)
            line.set(asserted);
    }
    bool dmaWrite(uint64_t bus, const void* data, size_t length) override
    {
        return present && BusAddressMap::instance().write(bus, data, length);
    }
    bool dmaRead(uint64_t bus, void* data, size_t length) override
    {
        return present && BusAddressMap::instance().read(bus, data, length);
    }

    // Bus interface: configuration space of the device; a pulled card reads all ones.
    static void reference(void* c) { ++static_cast<Slot*>(c)->interfaceReferences; }
    static void dereference(void* c) { --static_cast<Slot*>(c)->interfaceReferences; }
    // Returns the number of bytes read, 0 for another data type or an offset outside the 256-byte
    // space. A read across the end is shortened: offset 250 with length 16 yields 6 bytes.
    static uint32_t getBusData(void* c, uint32_t type, void* buffer, uint32_t offset, uint32_t length)
    {
        auto* s = static_cast<Slot*>(c);
        if (type != kPciConfigurationSpace || offset >= 256)
            return 0;
        length = std::min<uint32_t>(length, 256 - offset);
        // Tested before the model is touched, because remove() leaves the model pointer null once
        // the card is gone.
        if (!s->present) {
            std::memset(buffer, 0xFF, length);
            return length;
        }
        return s->model->readConfig(offset, buffer, length);
    }
    // Clamps like getBusData, but a write to an absent card reports 0 bytes, whereas a read still
    // reports its full length.
    static uint32_t setBusData(void* c, uint32_t type, const void* buffer, uint32_t offset, uint32_t length)
    {
        auto* s = static_cast<Slot*>(c);
        if (type != kPciConfigurationSpace || offset >= 256 || !s->present)
            return 0;
        return s->model->writeConfig(offset, buffer, std::min<uint32_t>(length, 256 - offset));
    }
};

PciBus::PciBus(IoManager& io) : io_(io), busDriver_(u"\\Driver\\PCI")
{
    busDriver_.majorFunction[size_t(Major::Pnp)] = dispatchPnp;
    busDriver_.majorFunction[size_t(Major::Power)] = dispatchPower;
    busDriver_.majorFunction[size_t(Major::SystemControl)] = dispatchOther;
}

PciBus::~PciBus()
{
    // Devices still present go away as at shutdown: their drivers see the remove request.
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i]->pdo)
            remove(i);
}

// Throws std::out_of_range for a slot number that was never assigned.
PciBus::Slot& PciBus::at(size_t slot) const
{
    return *slots_.at(slot);
}

// Cuts the card off the bus. The model keeps its host until the device is removed, so a model
// busy on its own thread when the card is pulled only sees its line and DMA refused.
void PciBus::unplug(Slot& s)
{
    {
        // Clearing the flag and lowering the line happen under one lock, so a model waiting in
        // setInterruptLine finds the card absent and cannot raise the line again.
        std::lock_guard lock(s.lineMutex);
        s.present = false;
        s.line.set(false);
    }
    for (uint64_t bar : s.bars)
        if (bar)
            RegisterSpace::instance().removeWindow(bar);
    // Emptying the list makes a second unplug harmless, as when remove() follows surpriseRemove(),
    // and makes barAddress() return 0 from here on.
    s.bars.clear();
}

Status PciBus::plugIn(DeviceModel& model, DriverObject& functionDriver, size_t& slot)
{
    auto s = std::make_unique<Slot>();
    s->index = slots_.size();
    s->model = &model;
    s->present = true;
    slot = s->index;

    DeviceObject* pdo = nullptr;
    Status status = io_.createDeviceObject(busDriver_, 0, u"", 0x22, pdo);
    if (status != Status::Success)
        return status;
    // The dispatch functions recover the slot from busContext, so it must be set before any
    // request can reach this device.
    pdo->busContext = s.get();
    pdo->dmaSettings = &s->dma;
    pdo->flags &= ~DeviceObject::Initializing;
    s->pdo = pdo;

    // Windows are placed at bus addresses aligned to their size, one region per slot.
    uint64_t next = kWindowBase + s->index * kSlotSpan;
    s->barSizes = model.barSizes();
    for (size_t i = 0; i < s->barSizes.size(); ++i) {
        const uint64_t size = s->barSizes[i];
        if (!size) {
            // The placeholder keeps bars and barSizes in step, so an index still equals the BAR
            // number when some BARs are unused.
            s->bars.push_back(0);
            continue;
        }
        // Rounds up to a multiple of the window's size. In slot 1, sizes 0x1000 and 0x10000 give
        // 0xE1000000 and then 0xE1010000, since 0xE1001000 is not a multiple of 0x10000.
        next = (next + size - 1) / size * size;
        const uint64_t base = next;
        next += size;
        s->bars.push_back(base);
        const unsigned bar = unsigned(i);
        // The window callbacks capture the model pointer itself, so the model must outlive its
        // windows, which unplug() removes.
        DeviceModel* m = &model;
        RegisterSpace::instance().addWindow(
            base, size, [m, bar](uint64_t off, AccessWidth w) { return m->readRegister(bar, off, w); },
            [m, bar](uint64_t off, AccessWidth w, uint64_t v) { m->writeRegister(bar, off, w, v); });
        const uint32_t low = uint32_t(base);
        model.writeConfig(kConfigBar0 + 4 * bar, &low, 4);
    }
    const uint8_t line = uint8_t(10 + s->index % 6);
    model.writeConfig(kConfigInterruptLine, &line, 1);
    // Written after the BARs, so the addresses are in place before the device is enabled to
    // respond to them.
    model.writeConfig(kConfigCommand, &kCommandMemoryIoMaster, 2);
    model.attach(s.get());
    // The unique_ptr is empty after the move, so the code below reaches the slot through this
    // pointer. The slot must be in the vector before start(), which looks it up by number.
    Slot* raw = s.get();
    slots_.push_back(std::move(s));

    if (!functionDriver.addDevice)
        return Status::Unsuccessful;
    status = functionDriver.addDevice(functionDriver, *pdo);
    // A driver may succeed without attaching to the physical device; there is then nothing to
    // start, and its success status is returned as it is.
    if (!isSuccess(status) || !raw->pdo->attachedDevice)
        return status;
    return start(slot);
}

// Sends one PnP request to the top of the slot's stack and waits for its final status. A removed
// slot has no physical device and answers DeviceNotConnected without sending anything.
Status PciBus::sendPnp(size_t slot, PnpMinor minor)
{
    Slot& s = at(slot);
    if (!s.pdo)
        return Status::DeviceNotConnected;
    std::vector<Resource> resources;
    // Only a start request carries resources: one memory entry per used BAR, in BAR order,
    // followed by the interrupt. Bus addresses need no translation here, so both lists are equal.
    if (minor == PnpMinor::StartDevice) {
        for (size_t i = 0; i < s.bars.size(); ++i)
            if (s.bars[i])
                resources.push_back(Resource{Resource::Kind::Memory, s.bars[i], s.barSizes[i]});
        Resource irq;
        irq.kind = Resource::Kind::Interrupt;
        irq.level = irq.vector = uint32_t(10 + slot % 6);
        irq.affinity = 1;
        irq.levelSensitive = true;
        irq.line = &s.line;
        resources.push_back(irq);
    }
    const Status status = io_.sendAndWait(IoManager::topOfStack(*s.pdo), [&](Irp& irp) {
        irp.major = Major::Pnp;
        irp.minor = uint8_t(minor);
        irp.allocatedResources = resources;
        irp.translatedResources = resources;
    });
    // In pump mode, work the request left queued runs before the caller looks at the outcome.
    if (Runtime::current().mode() == Runtime::Mode::Pump)
        Runtime::current().pump();
    return status;
}

Status PciBus::start(size_t slot)
{
    return sendPnp(slot, PnpMinor::StartDevice);
}
Status PciBus::queryRemove(size_t slot)
{
    return sendPnp(slot, PnpMinor::QueryRemoveDevice);
}
Status PciBus::cancelRemove(size_t slot)
{
    return sendPnp(slot, PnpMinor::CancelRemoveDevice);
}
Status PciBus::queryStop(size_t slot)
{
    return sendPnp(slot, PnpMinor::QueryStopDevice);
}
Status PciBus::cancelStop(size_t slot)
{
    return sendPnp(slot, PnpMinor::CancelStopDevice);
}
Status PciBus::stop(size_t slot)
{
    return sendPnp(slot, PnpMinor::StopDevice);
}

// The request goes out before the card is cut off, so the driver can still reach its registers
// while shutting down. The teardown then proceeds whatever status the driver returned. Calling it
// again on the same slot finds the pointers null and only returns DeviceNotConnected.
Status PciBus::remove(size_t slot)
{
    Slot& s = at(slot);
    const Status status = sendPnp(slot, PnpMinor::RemoveDevice);
    unplug(s);
    if (s.model) {
        // Detaching the host comes after unplug(), so until then the model can still call its host
        // and is merely refused.
        s.model->attach(nullptr);
        s.model = nullptr;
    }
    if (s.pdo) {
        io_.deleteDevice(s.pdo);
        s.pdo = nullptr;
    }
    return status;
}

// The reverse order of remove(): the hardware vanishes first and the driver learns of it
// afterwards. The physical device and the model stay until remove().
Status PciBus::surpriseRemove(size_t slot)
{
    unplug(at(slot));
    return sendPnp(slot, PnpMinor::SurpriseRemoval);
}

// Queries all devices before setting any, so a veto returns while no device has yet been told to
// sleep. The results of the set requests are not examined.
Status PciBus::sleep(SystemPowerState state)
{
    auto send = [&](Slot& s, PowerMinor minor) {
        return io_.sendAndWait(IoManager::topOfStack(*s.pdo), [&](Irp& irp) {
            irp.major = Major::Power;
            irp.minor = uint8_t(minor);
            irp.powerType = PowerType::System;
            irp.systemState = state;
        });
    };
    for (auto& s : slots_) {
        if (!s->pdo)
            continue;
        const Status status = send(*s, PowerMinor::QueryPower);
        if (!isSuccess(status))
            return status;
    }
    for (auto& s : slots_)
        if (s->pdo)
            send(*s, PowerMinor::SetPower);
    if (Runtime::current().mode() == Runtime::Mode::Pump)
        Runtime::current().pump();
    return Status::Success;
}

Status PciBus::wake()
{
    for (auto& s : slots_) {
        if (!s->pdo)
            continue;
        io_.sendAndWait(IoManager::topOfStack(*s->pdo), [](Irp& irp) {
            irp.major = Major::Power;
            irp.minor = uint8_t(PowerMinor::SetPower);
            irp.powerType = PowerType::System;
            irp.systemState = SystemPowerState::Working;
        });
    }
    if (Runtime::current().mode() == Runtime::Mode::Pump)
        Runtime::current().pump();
    return Status::Success;
}

DeviceObject* PciBus::physicalDevice(size_t slot) const
{
    return at(slot).pdo;
}
DeviceModel* PciBus::model(size_t slot) const
{
    return at(slot).model;
}
DmaSettings& PciBus::dmaSettings(size_t slot)
{
    return at(slot).dma;
}
InterruptLine& PciBus::interruptLine(size_t slot)
{
    return at(slot).line;
}

// Returns 0 for an unused BAR, a BAR number out of range and a card that has been unplugged.
uint64_t PciBus::barAddress(size_t slot, unsigned bar) const
{
    const Slot& s = at(slot);
    return bar < s.bars.size() ? s.bars[bar] : 0;
}

// ---- the bus driver's own dispatch ------------------------------------------------------------

Status PciBus::dispatchPnp(DeviceObject& device, Irp& irp)
{
    auto* s = static_cast<Slot*>(device.busContext);
    // Starts from the status already in the request, so a request not handled here completes with
    // whatever the drivers above left in it.
    Status status = irp.status;
    switch (PnpMinor(irp.minor)) {
    case PnpMinor::StartDevice:
        // A device is powered when it starts, also one that was stopped while it slept.
        if (s->present)
            s->model->setPowerState(DevicePowerState::D0);
        status = s->present ? Status::Success : Status::DeviceNotConnected;
        break;
    case PnpMinor::QueryInterface:
        if (irp.interfaceType == kBusInterfaceStandard && irp.busInterface && s->present) {
            BusInterface& bi = *irp.busInterface;
            bi.size = irp.interfaceSize;
            bi.version = irp.interfaceVersion;
            bi.context = s;
            bi.reference = Slot::reference;
            bi.dereference = Slot::dereference;
            bi.getBusData = Slot::getBusData;
            bi.setBusData = Slot::setBusData;
            // The reference is taken for the requester, who must give it back through the
            // dereference pointer.
            Slot::reference(s);
            status = Status::Success;
        }
        break;
    case PnpMinor::QueryCapabilities:
        if (irp.capabilities) {
            // The bus knows only the working state and shutdown; the function driver fills the rest.
            irp.capabilities->deviceState[size_t(SystemPowerState::Working)] = DevicePowerState::D0;
            irp.capabilities->deviceState[size_t(SystemPowerState::Shutdown)] = DevicePowerState::D3;
            irp.capabilities->removable = true;
            status = Status::Success;
        }
        break;
    case PnpMinor::QueryRemoveDevice:
    case PnpMinor::CancelRemoveDevice:
    case PnpMinor::QueryStopDevice:
    case PnpMinor::CancelStopDevice:
    case PnpMinor::StopDevice:
    case PnpMinor::RemoveDevice:
    case PnpMinor::SurpriseRemoval:
    case PnpMinor::QueryResources:
    case PnpMinor::QueryResourceRequirements:
        status = Status::Success;
        break;
    case PnpMinor::Other:
        break;
    }
    // The outcome is stored before completion and returned from the local copy, because the
    // request belongs to its sender again once completed.
    irp.status = status;
    IoManager::current().completeRequest(irp);
    return status;
}

// Only a device-state set request changes the model. The system-state requests from sleep() and
// wake() merely succeed here; changing the device's own state takes a separate device request from
// above.
Status PciBus::dispatchPower(DeviceObject& device, Irp& irp)
{
    auto* s = static_cast<Slot*>(device.busContext);
    if (PowerMinor(irp.minor) == PowerMinor::SetPower && irp.powerType == PowerType::Device && s->present)
        s->model->setPowerState(irp.deviceState);
    irp.status = Status::Success;
    IoManager::current().completeRequest(irp);
    return Status::Success;
}

Status PciBus::dispatchOther(DeviceObject&, Irp& irp)
{
    // Copied first, since the request must not be read after completeRequest().
    const Status status = irp.status;
    IoManager::current().completeRequest(irp);
    return status;
}

} // namespace tvk
