#pragma once

#include "relayo/RelayoInterface.h"
#include "relayo/tests/support/VirtualStreamClock.h"
#include "sim/pocklet/PockletServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace relayo::test {

// The simulated device on free loopback ports and a connection object to it, both on one virtual
// clock driven from the test's thread: every wait of the library lets the device work.
class DeviceConnection : public ::testing::Test {
protected:
    DeviceConnection()
    {
        sim::pocklet::PockletOptions options;
        options.tcpPort = 0;
        options.firmwarePort = 0;
        options.fpgaPort = 0;
        options.clock = &time;
        device = std::make_unique<sim::pocklet::PockletServer>(options);
        clock.pump = [this] { return device->pump(); };
        clock.nextDue = [this] { return device->nextDueNs(); };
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
