#pragma once

// A simulated card with the test between it and the bus: the register writes it gets go to a hook
// too, and its interrupt line can be held back. What the test does there happens while the driver
// is in the middle of its work, as another processor or a late interrupt would make it happen.

#include "devicehost/SimPciDevice.h"
#include "driver/kernel/DeviceModel.h"

#include <functional>
#include <mutex>

namespace tvdtest {

class InterposedDevice final : public tvk::DeviceModel, private tvk::DeviceHost {
public:
    InterposedDevice(sim::pci::PciCardProfile profile, platform::Clock& clock,
                     sim::pci::SimPciCard::Options options = {})
        : inner_(std::move(profile), clock, std::move(options))
    {
    }
    std::function<void(unsigned bar, uint64_t offset, uint64_t value)> onWrite;
    devicehost::SimPciDevice& device() { return inner_; }
    sim::pci::SimPciCard& card() { return inner_.card(); }

    // While held, the card's interrupt line does not reach the processor: its interrupt routine
    // does not run, whatever the card asserts. The release hands the line on as it is then.
    void holdInterrupt(bool hold)
    {
        std::lock_guard lock(mutex_);
        held_ = hold;
        if (!held_ && host_)
            host_->setInterruptLine(asserted_);
    }

    void attach(tvk::DeviceHost* host) override
    {
        {
            std::lock_guard lock(mutex_);
            host_ = host;
        }
        inner_.attach(host ? this : nullptr);
    }
    std::vector<uint64_t> barSizes() const override { return inner_.barSizes(); }
    uint64_t readRegister(unsigned bar, uint64_t offset, tvk::AccessWidth width) override
    {
        return inner_.readRegister(bar, offset, width);
    }
    void writeRegister(unsigned bar, uint64_t offset, tvk::AccessWidth width, uint64_t value) override
    {
        inner_.writeRegister(bar, offset, width, value);
        if (onWrite)
            onWrite(bar, offset, value);
    }
    uint32_t readConfig(uint32_t offset, void* buffer, uint32_t length) override
    {
        return inner_.readConfig(offset, buffer, length);
    }
    uint32_t writeConfig(uint32_t offset, const void* buffer, uint32_t length) override
    {
        return inner_.writeConfig(offset, buffer, length);
    }
    void setPowerState(tvk::DevicePowerState state) override { inner_.setPowerState(state); }

private:
    // tvk::DeviceHost, as the card sees the bus
    void setInterruptLine(bool asserted) override
    {
        std::lock_guard lock(mutex_);
        asserted_ = asserted;
        if (!held_ && host_)
            host_->setInterruptLine(asserted);
    }
    bool dmaWrite(uint64_t busAddress, const void* data, size_t length) override
    {
        std::lock_guard lock(mutex_);
        return host_ && host_->dmaWrite(busAddress, data, length);
    }
    bool dmaRead(uint64_t busAddress, void* data, size_t length) override
    {
        std::lock_guard lock(mutex_);
        return host_ && host_->dmaRead(busAddress, data, length);
    }

    std::mutex mutex_;
    tvk::DeviceHost* host_ = nullptr;
    bool held_ = false;
    bool asserted_ = false;
    devicehost::SimPciDevice inner_; // last: it is gone before what it reaches through this
};

} // namespace tvdtest
