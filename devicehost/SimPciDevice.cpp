#include "devicehost/SimPciDevice.h"

#include "driver/kernel/Dma.h"
#include "driver/kernel/Runtime.h"

#include <algorithm>
#include <cstring>

namespace devicehost {

bool SimPciDevice::HostMemory::writeBus(uint64_t busAddress, std::span<const uint8_t> bytes)
{
    std::lock_guard lock(mutex);
    if (host && host->dmaWrite(busAddress, bytes.data(), bytes.size()))
        return true;
    // The bus also refuses a card it has cut off (pulled without the card knowing). Its writes
    // then go nowhere, as on a dead bus; only a write the host memory itself refuses is a fault.
    std::vector<uint8_t> probe(bytes.size());
    return tvk::BusAddressMap::instance().read(busAddress, probe.data(), probe.size());
}

void SimPciDevice::HostLine::setLevel(bool asserted)
{
    std::lock_guard lock(mutex);
    if (host)
        host->setInterruptLine(asserted);
}

SimPciDevice::SimPciDevice(sim::pci::PciCardProfile profile, platform::Clock& clock,
                           sim::pci::SimPciCard::Options options)
    : card_(std::move(profile), clock, memory_, std::move(options))
{
    card_.connectInterrupt(&line_);
    tvk::initializeTimer(wake_);
    tvk::initializeDpc(wakeDpc_, &SimPciDevice::wakeRoutine, this);
}

SimPciDevice::~SimPciDevice()
{
    if (auto* runtime = tvk::Runtime::currentOrNull()) {
        tvk::cancelTimer(wake_);
        tvk::removeQueuedDpc(wakeDpc_);
        // A wake-up the worker has already started may not have reached the card's lock yet.
        if (runtime->mode() == tvk::Runtime::Mode::Threaded)
            tvk::flushQueuedDpcs();
    }
}

void SimPciDevice::attach(tvk::DeviceHost* host)
{
    {
        std::lock_guard memoryLock(memory_.mutex);
        memory_.host = host;
    }
    {
        std::lock_guard lineLock(line_.mutex);
        line_.host = host;
    }
    std::lock_guard lock(card_.model().mutex());
    attached_ = host != nullptr;
    if (!host) {
        card_.surpriseRemove();
        if (tvk::Runtime::currentOrNull())
            tvk::cancelTimer(wake_);
        armedFor_ = 0;
        return;
    }
    // Firmware enumeration leaves memory decoding and bus mastering on.
    if (card_.configRead(sim::pci::PciConfigSpace::RegCommand) == 0)
        card_.configWrite(sim::pci::PciConfigSpace::RegCommand,
                          sim::pci::PciConfigSpace::Command::Memory | sim::pci::PciConfigSpace::Command::BusMaster);
    catchUp();
}

std::vector<uint64_t> SimPciDevice::barSizes() const
{
    const auto& sizes = card_.profile().barSizes;
    return {sizes.begin(), sizes.end()};
}

void SimPciDevice::catchUp()
{
    card_.service();
    arm();
}

void SimPciDevice::arm()
{
    tvk::Runtime* const rt = tvk::Runtime::currentOrNull();
    if (!attached_ || !rt)
        return;
    uint64_t next = card_.nextDueNs();
    // Threaded, the card wakes on a grid of wake-up quanta rather than for each of its events
    // (every few microseconds under full bus load): it then runs every event due by then, with
    // its own time, in one go. Pump mode keeps every event's exact moment.
    if (next != UINT64_MAX && rt->mode() == tvk::Runtime::Mode::Threaded)
        next = std::min<uint64_t>(UINT64_MAX - 1, (next + kWakeQuantumNs - 1) / kWakeQuantumNs * kWakeQuantumNs);
    if (next == armedFor_)
        return;
    armedFor_ = next;
    if (next == UINT64_MAX) {
        tvk::cancelTimer(wake_);
        return;
    }
    // The card's time runs behind the clock by what it skipped.
    const uint64_t now = card_.model().clockNow();
    tvk::setTimer(wake_, next > now ? next - now : 0, &wakeDpc_);
}

void SimPciDevice::wakeRoutine(tvk::Dpc&, void* context, void*, void*)
{
    auto& self = *static_cast<SimPciDevice*>(context);
    std::lock_guard lock(self.card_.model().mutex());
    self.armedFor_ = 0; // the timer has fired
    self.catchUp();
}

void SimPciDevice::service()
{
    std::lock_guard lock(card_.model().mutex());
    catchUp();
}

tvk::Status SimPciDevice::unplug(tvk::PciBus& bus, size_t slot)
{
    {
        std::lock_guard lock(card_.model().mutex());
        card_.surpriseRemove();
    }
    // A Cardbus bridge reports the removal before the slot goes dark: give the host's interrupt
    // routine the chance to see it (and acknowledge the bridge) before the bus cuts the line.
    if (card_.interruptAsserted())
        if (tvk::Runtime* rt = tvk::Runtime::currentOrNull())
            rt->pumpUntil([this] { return !card_.interruptAsserted(); }, uint64_t(1'000'000));
    return bus.surpriseRemove(slot);
}

uint32_t SimPciDevice::readDword(unsigned bar, uint64_t offset)
{
    return card_.readRegister(static_cast<int>(bar), static_cast<uint32_t>(offset));
}

void SimPciDevice::chargeAccess(uint64_t ns) const
{
    // The card's own model time stands still while the host charges none (see SimPciCard's
    // options); the monotonic clock moves by itself.
    if (ns)
        if (tvk::Runtime* rt = tvk::Runtime::currentOrNull(); rt && rt->onVirtualClock())
            rt->stall(ns);
}

uint64_t SimPciDevice::readRegister(unsigned bar, uint64_t offset, tvk::AccessWidth width)
{
    chargeAccess(readCostNs_.load());
    std::lock_guard lock(card_.model().mutex());
    catchUp();
    uint64_t value;
    switch (width) {
    case tvk::AccessWidth::Qword:
        value = readDword(bar, offset) | uint64_t(readDword(bar, offset + 4)) << 32;
        break;
    case tvk::AccessWidth::Dword:
        value = readDword(bar, offset);
        break;
    default: {
        // Narrow reads see their bytes of the dword.
        const uint32_t dword = readDword(bar, offset & ~uint64_t(3));
        const unsigned shift = static_cast<unsigned>(offset & 3) * 8;
        const uint32_t mask = width == tvk::AccessWidth::Byte ? 0xFF : 0xFFFF;
        value = (dword >> shift) & mask;
        break;
    }
    }
    arm();
    return value;
}

void SimPciDevice::writeRegister(unsigned bar, uint64_t offset, tvk::AccessWidth width, uint64_t value)
{
    chargeAccess(writeCostNs_.load());
    std::lock_guard lock(card_.model().mutex());
    catchUp();
    const int b = static_cast<int>(bar);
    switch (width) {
    case tvk::AccessWidth::Qword:
        card_.writeRegister(b, static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
        card_.writeRegister(b, static_cast<uint32_t>(offset + 4), static_cast<uint32_t>(value >> 32));
        break;
    case tvk::AccessWidth::Dword:
        card_.writeRegister(b, static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
        break;
    default: {
        // The card decodes whole dwords: a narrow write merges into what the dword reads.
        const uint32_t aligned = static_cast<uint32_t>(offset & ~uint64_t(3));
        const unsigned shift = static_cast<unsigned>(offset & 3) * 8;
        const uint32_t mask = (width == tvk::AccessWidth::Byte ? 0xFFu : 0xFFFFu) << shift;
        const uint32_t old = card_.readRegister(b, aligned);
        card_.writeRegister(b, aligned, (old & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask));
        break;
    }
    }
    // A write may have started something that falls due later (a timer, a transmission).
    arm();
}

uint32_t SimPciDevice::readConfig(uint32_t offset, void* buffer, uint32_t length)
{
    std::lock_guard lock(card_.model().mutex());
    if (offset >= sim::pci::PciConfigSpace::kSize)
        return 0;
    length = std::min(length, sim::pci::PciConfigSpace::kSize - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length;) {
        const uint32_t at = offset + i;
        const uint32_t dword = card_.configRead(at & ~3u);
        const uint32_t n = std::min(4 - (at & 3), length - i);
        for (uint32_t k = 0; k < n; ++k)
            out[i + k] = static_cast<uint8_t>(dword >> (8 * ((at & 3) + k)));
        i += n;
    }
    return length;
}

uint32_t SimPciDevice::writeConfig(uint32_t offset, const void* buffer, uint32_t length)
{
    std::lock_guard lock(card_.model().mutex());
    if (offset >= sim::pci::PciConfigSpace::kSize)
        return 0;
    length = std::min(length, sim::pci::PciConfigSpace::kSize - offset);
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < length;) {
        const uint32_t at = offset + i;
        const uint32_t n = std::min(4 - (at & 3), length - i);
        uint32_t value = 0, enables = 0;
        for (uint32_t k = 0; k < n; ++k) {
            value |= uint32_t(in[i + k]) << (8 * ((at & 3) + k));
            enables |= 1u << ((at & 3) + k);
        }
        card_.configWrite(at & ~3u, value, enables);
        i += n;
    }
    arm();
    return length;
}

void SimPciDevice::setPowerState(tvk::DevicePowerState state)
{
    std::lock_guard lock(card_.model().mutex());
    switch (state) {
    case tvk::DevicePowerState::D0:
        card_.setPowerState(sim::pci::PowerState::D0);
        break;
    case tvk::DevicePowerState::D1:
        card_.setPowerState(sim::pci::PowerState::D1);
        break;
    case tvk::DevicePowerState::D2:
        card_.setPowerState(sim::pci::PowerState::D2);
        break;
    case tvk::DevicePowerState::D3:
        card_.setPowerState(sim::pci::PowerState::D3);
        break;
    case tvk::DevicePowerState::Unspecified:
        break;
    }
    catchUp();
}

} // namespace devicehost
