#pragma once

#include "relayo/TftpPorts.h"
#include "relayo/tests/support/VirtualStreamClock.h"
#include "sim/pocklet/PockletServer.h"
#include "sim/pocklet/PrivateNetwork.h"
#include "testsupport/TestTime.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

namespace relayo::test {

// The device at the TFTP ports the library downloads to, or on free ports (tcpPort 0 and
// tftpPorts false); time from clock, the monotonic clock when null.
inline sim::pocklet::PockletOptions deviceOptions(const platform::Clock* clock, uint16_t tcpPort = 0,
                                                  bool tftpPorts = false)
{
    sim::pocklet::PockletOptions options;
    options.tcpPort = tcpPort;
    options.firmwarePort = tftpPorts ? FirmwareTftpPortInUse() : 0;
    options.fpgaPort = tftpPorts ? FpgaTftpPortInUse() : 0;
    options.clock = clock;
    return options;
}

// Every wait of the library on this clock lets the device work and jumps to its next due moment.
inline void driveWith(VirtualStreamClock& clock, sim::pocklet::PockletServer& device)
{
    clock.pump = [&device] { return device.pump(); };
    clock.nextDue = [&device] { return device.nextDueNs(); };
}

struct DevicePortsRun {
    bool namespaced = false;
    int result = -1;
    std::string report;
};

// Runs body where the device's fixed ports (TCP 1500, TFTP 69 and 79) can be bound: in a child
// process in a private user and network namespace, else here with the TFTP ports moved up by a
// test port base from firstBase (restored afterwards). TARVIC_TEST_NO_NAMESPACE forces the latter.
inline DevicePortsRun runAtDevicePorts(const std::function<int(bool namespaced, std::string& report)>& body,
                                       unsigned short firstBase)
{
    sim::pocklet::ChildRun run;
    if (std::getenv("TARVIC_TEST_NO_NAMESPACE"))
        run.output = "TARVIC_TEST_NO_NAMESPACE is set";
    else
        run = sim::pocklet::runInPrivateNetwork([&body](std::string& report) { return body(true, report); },
                                                tvtest::guard());
    if (run.namespaced) {
        std::printf("ran in a private user and network namespace: %s\n", run.output.c_str());
        return {true, run.exitCode, run.output};
    }
    const auto base = static_cast<unsigned short>(firstBase + getpid() % 3000 * 10);
    std::printf("no private network namespace (%s): ran with the test port base %u\n", run.output.c_str(), base);
    SetTftpPortBaseForTests(base);
    DevicePortsRun here;
    here.result = body(false, here.report);
    SetTftpPortBaseForTests(0);
    return here;
}

} // namespace relayo::test
