#pragma once

#include "relayo/RelayoInterface.h"
#include "relayo/tests/support/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <memory>

namespace relayo::test {

// The simulated device on free loopback ports and a connection object to it, both on one virtual
// clock driven from the test's thread: every wait of the library lets the device work.
class DeviceConnection : public ::testing::Test {
protected:
    DeviceConnection()
    {
        device = std::make_unique<sim::pocklet::PockletServer>(deviceOptions(&time));
        driveWith(clock, *device);
        relayo = std::make_unique<TcpRelayoInterface>("127.0.0.1", device->tcpPort(), clock);
    }

    // The last request the device took in.
    sim::pocklet::RecordedRequest last() const
    {
        const auto all = device->requests();
        return all.empty() ? sim::pocklet::RecordedRequest{} : all.back();
    }
    std::chrono::milliseconds elapsedSince(uint64_t startNs) const
    {
        return std::chrono::milliseconds((time.nowNs() - startNs) / 1'000'000);
    }

    platform::VirtualClock time;
    VirtualStreamClock clock{time};
    std::unique_ptr<sim::pocklet::PockletServer> device;
    std::unique_ptr<TcpRelayoInterface> relayo;
};

} // namespace relayo::test
