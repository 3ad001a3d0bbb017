#pragma once

#include "driver/kernel/DeviceModel.h"
#include "driver/kernel/Dpc.h"
#include "driver/kernel/PciBus.h"
#include "sim/card/Scheduler.h"
#include "sim/pci/SimPciCard.h"

#include <memory>
#include <mutex>

namespace sim::pci {

// A simulated PCI-family card plugged into the kernel stand-in's PCI bus: register windows,
// configuration space and power reach the card; its DMA and interrupt line go through the bus.
//
// The card and the card model behind it (its scheduler) run on model time. They catch up with the
// clock at every access, and a kernel timer wakes them when their next event is due, so records
// and interrupts appear on time also while nobody touches the card.
class SimPciDevice final : public tvk::DeviceModel {
public:
    SimPciDevice(PciCardProfile profile, platform::Clock& clock, SimPciCard::Options options = {});
    ~SimPciDevice() override;
    SimPciDevice(const SimPciDevice&) = delete;
    SimPciDevice& operator=(const SimPciDevice&) = delete;

    SimPciCard& card() { return card_; }
    // The card model's event scheduler, advanced together with the card (optional).
    void setScheduler(sim::Scheduler* scheduler);
    // Brings card and card model up to the clock and re-arms the wake-up.
    void service();
    // Pulls the card out of its slot: the card stops first (so that its DMA ends quietly), then
    // the bus cuts it off and sends the surprise removal.
    tvk::Status unplug(tvk::PciBus& bus, size_t slot);

    // tvk::DeviceModel
    void attach(tvk::DeviceHost* host) override;
    std::vector<uint64_t> barSizes() const override;
    uint64_t readRegister(unsigned bar, uint64_t offset, tvk::AccessWidth width) override;
    void writeRegister(unsigned bar, uint64_t offset, tvk::AccessWidth width, uint64_t value) override;
    uint32_t readConfig(uint32_t offset, void* buffer, uint32_t length) override;
    uint32_t writeConfig(uint32_t offset, const void* buffer, uint32_t length) override;
    void setPowerState(tvk::DevicePowerState state) override;

private:
    class HostMemory final : public BusMemory {
    public:
        bool writeBus(uint64_t busAddress, std::span<const uint8_t> bytes) override;
        std::mutex mutex;
        tvk::DeviceHost* host = nullptr;
    };
    class HostLine final : public InterruptLine {
    public:
        void setLevel(bool asserted) override;
        std::mutex mutex;
        tvk::DeviceHost* host = nullptr;
    };

    void catchUp();
    void arm();
    static void wakeRoutine(tvk::Dpc& dpc, void* context, void*, void*);
    uint32_t readDword(unsigned bar, uint64_t offset);

    platform::Clock& clock_;
    HostMemory memory_;
    HostLine line_;
    SimPciCard card_;

    std::mutex timeMutex_;
    sim::Scheduler* scheduler_ = nullptr;
    bool attached_ = false;
    tvk::Timer wake_;
    tvk::Dpc wakeDpc_;
    uint64_t armedFor_ = 0;
};

} // namespace sim::pci
