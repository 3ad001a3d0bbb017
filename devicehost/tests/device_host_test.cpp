// The driver host as a device backend drives it: the driver on the kernel stand-in with the cards
// of a hardware description, reached by device name, and the system events of the cards.
#include "devicehost/DeviceHost.h"
#include "platform/ProcessInfo.h"
#include "protocol/TVK310Protocol.h"
#include "sim/pci/tests/FakeHost.h"

#include <gtest/gtest.h>

#include <string>

using devicehost::DeviceHost;
using tvk::Status;

namespace {

class DeviceHostTest : public ::testing::Test {
protected:
    platform::VirtualClock clock{1'000'000'000};
    sim::pci::testing::FaultLog faults;
    DeviceHost host{options()};
    const uint32_t pid = platform::currentProcessId();

    DeviceHost::Options options()
    {
        DeviceHost::Options o;
        o.clock = &clock;
        o.hardware = sim::HardwareDescription::builtIn(); // a PCI-family card and a USB card
        o.cards = sim::pci::SimPciCard::Options{{}, faults.handler()};
        return o;
    }
    std::string name(uint32_t cardSlot) const
    {
        return std::string(tvd::kUserNamePrefix) + std::to_string(cardSlot) + "\\" + std::to_string(pid);
    }
    sim::pci::SimPciCard& card() { return host.cards()->device(0).card(); }
    void TearDown() override { EXPECT_TRUE(faults.faults.empty()) << faults.faults.front(); }
};

TEST_F(DeviceHostTest, AssemblesTheDriverWithThePciCardsOfTheDescription)
{
    ASSERT_TRUE(host.driverLoaded());
    ASSERT_NE(host.bus(), nullptr);
    ASSERT_NE(host.cards(), nullptr);
    EXPECT_EQ(host.cards()->count(), 1u) << "the USB card is not on the PCI bus";
    EXPECT_EQ(host.runtime().mode(), tvk::Runtime::Mode::Pump);

    void* handle = nullptr;
    ASSERT_EQ(host.open(name(0), pid, handle), Status::Success);
    ASSERT_NE(handle, nullptr);
    tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
    EXPECT_EQ(host.control(handle, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).status,
              Status::Success);
    EXPECT_EQ(host.control(handle, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, nullptr, 12, nullptr, 0).status,
              Status::InvalidUserBuffer);
    host.close(handle);
    EXPECT_EQ(host.control(handle, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).status,
              Status::InvalidHandle);

    EXPECT_EQ(host.open(name(1), pid, handle), Status::ObjectNameNotFound);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(host.simulate(1, "stop"), Status::ObjectNameNotFound);
    EXPECT_EQ(host.simulate(0, "unplug"), Status::ObjectNameNotFound);
}

} // namespace
