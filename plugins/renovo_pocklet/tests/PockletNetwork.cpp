/*
 * Gives each simulated device a loopback address, fills it with fixed answers and starts it; a
 * step that fails is recorded as a test failure and yields null.
 */
#include "plugins/renovo_pocklet/tests/PockletNetwork.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace pocklettest {

bool& namespaced()
{
    static bool inNamespace = false;
    return inNamespace;
}

QString deviceAddress(int n)
{
    if (namespaced())
        return QString("127.0.0.%1").arg(n + 1);
    const int pid = int(::getpid());
    // Process id 4321 gives 16 + 121 = 137 as second octet and 1 + 21 = 22 as third. The octets
    // stay within 16 to 215 and 1 to 250, and the pair repeats only for ids that differ by a
    // multiple of 50000.
    return QString("127.%1.%2.%3").arg(16 + pid % 200).arg(1 + pid / 200 % 250).arg(10 + n);
}

void knownValues(sim::pocklet::PockletState& s)
{
    s.version = {2, 1, 0, 7};
    s.serial = 31234567890123ull;
    s.hardwareVersion = {1, 2, 3, 4};
    s.moduleConfig = {0, 1, 7, 13};
    s.mac = {0x00, 0x0a, 0xab, 0xcd, 0xef, 0xff};
}

std::unique_ptr<sim::pocklet::PockletServer> startDevice(const QString& address,
                                                         const std::function<void(sim::pocklet::PockletState&)>& values)
{
    sim::pocklet::PockletOptions options;
    options.address = address.toStdString();
    options.firmwarePort = 0;
    options.fpgaPort = 0;
    auto device = std::make_unique<sim::pocklet::PockletServer>(options);
    if (!device->ok()) {
        ADD_FAILURE() << device->error();
        return nullptr;
    }
    device->withState(values);
    if (!device->start()) {
        ADD_FAILURE() << "the device at " << options.address << " did not start";
        return nullptr;
    }
    return device;
}

} // namespace pocklettest
