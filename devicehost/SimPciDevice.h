#pragma once

#include "driver/kernel/DeviceModel.h"
#include "driver/kernel/Dpc.h"
#include "driver/kernel/PciBus.h"
#include "sim/pci/SimPciCard.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace devicehost {

// A simulated PCI-family card plugged into the kernel stand-in's PCI bus: register windows,
// configuration space and power reach the card; its DMA and interrupt line go through the bus.
//
// The card model runs on model time. It catches up with the clock at every access, and a kernel
// timer wakes it when its next event is due (threaded: at the end of the wake-up quantum it falls
// in), so records and interrupts appear on time also while nobody touches the card.
class SimPciDevice final : public tvk::DeviceModel {
public:
    // Threaded runtime: the wake-up timer's grid. Whatever falls due within one quantum runs
    // together at its end (records, interrupts, answers: at most this late).
    static constexpr uint64_t kWakeQuantumNs = 250'000;

    SimPciDevice(sim::pci::PciCardProfile profile, platform::Clock& clock, sim::pci::SimPciCard::Options options = {});
    ~SimPciDevice() override;
    SimPciDevice(const SimPciDevice&) = delete;
    SimPciDevice& operator=(const SimPciDevice&) = delete;

    sim::pci::SimPciCard& card() { return card_; }
    // Brings the card up to the clock and re-arms the wake-up (after a test changed the model).
    void service();
    // Pulls the card out of its slot: the card stops first (so that its DMA ends quietly), then
    // the bus cuts it off and sends the surprise removal.
    tvk::Status unplug(tvk::PciBus& bus, size_t slot);
    // Virtual time each register access takes on a virtual clock (a PCI access's by default; {} for
    // none): the card's busy bits and state changes end while the driver polls without a stall,
    // as they do on the bus.
    void setAccessCost(sim::RegisterAccessCost cost)
    {
        readCostNs_ = cost.readNs;
        writeCostNs_ = cost.writeNs;
    }

    // tvk::DeviceModel
    void attach(tvk::DeviceHost* host) override;
    std::vector<uint64_t> barSizes() const override;
    uint64_t readRegister(unsigned bar, uint64_t offset, tvk::AccessWidth width) override;
    void writeRegister(unsigned bar, uint64_t offset, tvk::AccessWidth width, uint64_t value) override;
    uint32_t readConfig(uint32_t offset, void* buffer, uint32_t length) override;
    uint32_t writeConfig(uint32_t offset, const void* buffer, uint32_t length) override;
    void setPowerState(tvk::DevicePowerState state) override;

private:
    class HostMemory final : public sim::pci::BusMemory {
    public:
        bool writeBus(uint64_t busAddress, std::span<const uint8_t> bytes) override;
        std::mutex mutex;
        tvk::DeviceHost* host = nullptr;
    };
    class HostLine final : public sim::pci::InterruptLine {
    public:
        void setLevel(bool asserted) override;
        std::mutex mutex;
        tvk::DeviceHost* host = nullptr;
    };

    void catchUp();
    void arm();
    static void wakeRoutine(tvk::Dpc& dpc, void* context, void*, void*);
    uint32_t readDword(unsigned bar, uint64_t offset);

    HostMemory memory_;
    HostLine line_;
    sim::pci::SimPciCard card_;

    bool attached_ = false;
    tvk::Timer wake_;
    tvk::Dpc wakeDpc_;
    uint64_t armedFor_ = 0;
    void chargeAccess(uint64_t ns) const;

    std::atomic<uint64_t> readCostNs_{sim::kPciRegisterAccess.readNs};
    std::atomic<uint64_t> writeCostNs_{sim::kPciRegisterAccess.writeNs};
};

} // namespace devicehost
