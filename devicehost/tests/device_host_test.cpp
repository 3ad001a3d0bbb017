// The driver host as a device backend drives it: the driver on the kernel stand-in with the cards
// of a hardware description, reached by device name, and the system events of the cards.
#include "devicehost/DeviceHost.h"
#include "driver/kernel/Irp.h"
#include "platform/ProcessInfo.h"
#include "protocol/TVK310Protocol.h"
#include "sim/pci/tests/FakeHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using devicehost::DeviceHost;
using sim::pci::DmaEngine;
using tvk::Status;

namespace {

// What the card looked like when the surprise removal reached the driver.
struct RemovalSeen {
    sim::pci::SimPciCard* card = nullptr;
    tvk::DispatchRoutine driverPnp = nullptr;
    int removals = 0;
    bool cardPresent = true;
    uint32_t writePos = 0;
};
RemovalSeen gSeen;

Status watchingPnp(tvk::DeviceObject& device, tvk::Irp& irp)
{
    if (tvk::PnpMinor(irp.minor) == tvk::PnpMinor::SurpriseRemoval) {
        ++gSeen.removals;
        gSeen.cardPresent = gSeen.card->present();
        gSeen.writePos = gSeen.card->dma().read(DmaEngine::RegWritePos);
    }
    return gSeen.driverPnp(device, irp);
}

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
        o.cards = sim::pci::SimPciCard::Options{{}, faults.handler(), {}, {}};
        return o;
    }
    std::string name(uint32_t cardSlot) const
    {
        return std::string(tvd::kUserNamePrefix) + std::to_string(cardSlot) + "\\" + std::to_string(pid);
    }
    sim::pci::SimPciCard& card() { return host.cards()->device(0).card(); }
    // The card produces a record and moves it into the ring, as a burst the driver starts in the
    // card's manual DMA mode would.
    bool produceRecord()
    {
        const std::vector<uint32_t> record{4, 0, 0, 1, 2, 3, 4, 5, 6, 7};
        const bool accepted = card().submitRecord(record);
        const uint32_t bytes = uint32_t(record.size() * 4);
        card().writeRegister(0, DmaEngine::RegManualBurst, bytes);
        card().writeRegister(0, DmaEngine::RegManualBurst, bytes | DmaEngine::ManualBurst::Start);
        host.runtime().pump();
        return accepted;
    }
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
    EXPECT_EQ(
        host.control(handle, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).status,
        Status::Success);
    EXPECT_EQ(host.control(handle, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, nullptr, 12, nullptr, 0).status,
              Status::InvalidUserBuffer);
    host.close(handle);
    EXPECT_EQ(
        host.control(handle, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).status,
        Status::InvalidHandle);

    EXPECT_EQ(host.open(name(1), pid, handle), Status::ObjectNameNotFound);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(host.simulate(1, "stop"), Status::ObjectNameNotFound);
    EXPECT_EQ(host.simulate(0, "unplug"), Status::ObjectNameNotFound);
}

// The card stops before the driver hears of the removal: by then it is out of its slot, its
// receive DMA has ended, and nothing it would still produce reaches the host's memory.
TEST_F(DeviceHostTest, SurpriseRemovalPullsTheCardBeforeTheDriverLearnsOfIt)
{
    void* handle = nullptr;
    ASSERT_EQ(host.open(name(0), pid, handle), Status::Success);
    ASSERT_TRUE(produceRecord());
    const uint32_t written = card().dma().read(DmaEngine::RegWritePos);
    ASSERT_EQ(written, 40u) << "the open starts the receive DMA";

    gSeen = RemovalSeen{&card(), host.driver().majorFunction[size_t(tvk::Major::Pnp)]};
    host.driver().majorFunction[size_t(tvk::Major::Pnp)] = watchingPnp;
    EXPECT_EQ(host.simulate(0, "surprise-remove"), Status::Success);
    EXPECT_EQ(gSeen.removals, 1);
    EXPECT_FALSE(gSeen.cardPresent) << "the driver heard of the removal while the card still ran";
    EXPECT_EQ(gSeen.writePos, written);

    EXPECT_FALSE(produceRecord());
    host.runtime().advance(10'000'000);
    EXPECT_EQ(card().dma().read(DmaEngine::RegWritePos), written) << "a DMA write after the removal";

    tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
    EXPECT_EQ(
        host.control(handle, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).status,
        Status::DeviceNotConnected);
    host.close(handle);
    EXPECT_EQ(host.simulate(0, "remove"), Status::Success);
    host.driver().majorFunction[size_t(tvk::Major::Pnp)] = gSeen.driverPnp;
}


// Threaded on a virtual clock: requests are served as in threaded mode, while the card's time
// stands until the clock is moved, and then runs on in the mover's thread.
TEST(DeviceHostThreadedOnClock, ServesRequestsAndRunsTheCardOnlyAsTheClockMoves)
{
    platform::VirtualClock clock{1'000'000'000};
    sim::pci::testing::FaultLog faults;
    DeviceHost::Options o;
    o.clock = &clock;
    o.threadedOnClock = true;
    o.hardware = sim::HardwareDescription::builtIn();
    o.cards = sim::pci::SimPciCard::Options{{}, faults.handler(), {}, {}};
    DeviceHost host{std::move(o)};
    ASSERT_TRUE(host.driverLoaded());
    EXPECT_EQ(host.runtime().mode(), tvk::Runtime::Mode::Threaded);
    EXPECT_TRUE(host.runtime().onVirtualClock());

    const uint32_t pid = platform::currentProcessId();
    void* handle = nullptr;
    ASSERT_EQ(host.open(std::string(tvd::kUserNamePrefix) + "0\\" + std::to_string(pid), pid, handle),
              Status::Success);
    tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
    EXPECT_EQ(
        host.control(handle, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).status,
        Status::Success);

    sim::SimCard& model = host.cards()->device(0).card().model();
    const uint64_t start = clock.nowNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(clock.nowNs(), start) << "the clock moved by itself";
    host.runtime().advance(10'000'000);
    EXPECT_EQ(clock.nowNs(), start + 10'000'000);
    // The card's traffic keeps its wake-up armed: it woke within the last quantum.
    EXPECT_GE(model.now() + devicehost::SimPciDevice::kWakeQuantumNs, start + 10'000'000);
    host.close(handle);
    EXPECT_TRUE(faults.faults.empty()) << faults.faults.front();
}

} // namespace
