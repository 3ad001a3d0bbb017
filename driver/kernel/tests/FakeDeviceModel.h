#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "driver/kernel/DeviceModel.h"

namespace tvk::testing {

// A device model for tests of the kernel layer and of drivers: plain register files per window,
// a 256-byte configuration space, an access log, and hooks to raise the interrupt line, to move
// data by DMA and to lose the configuration space in D3.
class FakeDeviceModel : public DeviceModel {
public:
    struct Access {
        bool write;
        unsigned bar;
        uint64_t offset;
        AccessWidth width;
        uint64_t value;
    };

    explicit FakeDeviceModel(std::vector<uint64_t> sizes, uint16_t vendorId = 0x10B5, uint16_t deviceId = 9)
        : sizes_(std::move(sizes))
    {
        std::memcpy(&config_[0], &vendorId, 2);
        std::memcpy(&config_[2], &deviceId, 2);
    }

    void attach(DeviceHost* host) override { host_ = host; }
    std::vector<uint64_t> barSizes() const override { return sizes_; }

    uint64_t readRegister(unsigned bar, uint64_t offset, AccessWidth width) override
    {
        uint64_t v = 0;
        auto& file = registers_[bar];
        for (unsigned i = 0; i < unsigned(width); ++i)
            v |= uint64_t(file[offset + i]) << (8 * i);
        log.push_back({false, bar, offset, width, v});
        return v;
    }
    void writeRegister(unsigned bar, uint64_t offset, AccessWidth width, uint64_t value) override
    {
        log.push_back({true, bar, offset, width, value});
        if (onWrite && onWrite(bar, offset, value))
            return;
        poke(bar, offset, width, value);
    }
    uint32_t readConfig(uint32_t offset, void* buffer, uint32_t length) override
    {
        std::memcpy(buffer, &config_[offset], length);
        return length;
    }
    uint32_t writeConfig(uint32_t offset, const void* buffer, uint32_t length) override
    {
        std::memcpy(&config_[offset], buffer, length);
        return length;
    }
    void setPowerState(DevicePowerState state) override
    {
        powerState = state;
        if (state == DevicePowerState::D3 && losesConfigInD3)
            std::memset(&config_[4], 0, sizeof config_ - 4); // ids survive, the rest is gone
    }

    // Test side.
    void poke(unsigned bar, uint64_t offset, AccessWidth width, uint64_t value)
    {
        auto& file = registers_[bar];
        for (unsigned i = 0; i < unsigned(width); ++i)
            file[offset + i] = uint8_t(value >> (8 * i));
    }
    uint32_t config32(uint32_t offset) const
    {
        uint32_t v;
        std::memcpy(&v, &config_[offset], 4);
        return v;
    }
    void raiseInterrupt(bool asserted = true) { host_->setInterruptLine(asserted); }
    bool dmaWrite(uint64_t bus, const void* data, size_t length) { return host_->dmaWrite(bus, data, length); }
    DeviceHost* host() const { return host_; }

    std::vector<Access> log;
    // Return true to swallow the write (the hook handled it, e.g. write-one-to-clear).
    std::function<bool(unsigned bar, uint64_t offset, uint64_t value)> onWrite;
    bool losesConfigInD3 = false;
    DevicePowerState powerState = DevicePowerState::D0;

private:
    std::vector<uint64_t> sizes_;
    std::map<unsigned, std::map<uint64_t, uint8_t>> registers_;
    uint8_t config_[256] = {};
    DeviceHost* host_ = nullptr;
};

} // namespace tvk::testing
