#pragma once

// The driver on the kernel stand-in with simulated PCI cards on its bus. DriverTest runs it in
// pump mode: nothing runs behind a test's back, interrupts, DPCs and timers run when the test
// pumps or the virtual clock moves, and waits with a time-out move the clock. ThreadedDriverTest
// runs it in threaded mode on the real clock, for what only real threads can show.

#include "driver/Driver.h"
#include "protocol/TVK310Protocol.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/PciBus.h"
#include "driver/kernel/Registry.h"
#include "driver/kernel/Runtime.h"
#include "platform/ProcessInfo.h"
#include "devicehost/SimPciDevice.h"
#include "driver/tests/InterposedDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tvdtest {

using tvk::Status;

inline std::string userName(uint32_t cardSlot, std::optional<uint32_t> owner)
{
    std::string name = std::string(tvd::kUserNamePrefix) + std::to_string(cardSlot);
    if (owner)
        name += "\\" + std::to_string(*owner);
    return name;
}

inline std::string parametersKey()
{
    return tvk::Registry::parametersKey("TVK310");
}

class DriverTest : public ::testing::Test {
protected:
    DriverTest() : DriverTest(tvk::Runtime::Mode::Pump) {}
    explicit DriverTest(tvk::Runtime::Mode mode)
        : runtime(mode == tvk::Runtime::Mode::Pump ? runtimeStore.emplace(clock) : runtimeStore.emplace()),
          cardClock(mode == tvk::Runtime::Mode::Pump ? static_cast<platform::Clock&>(clock) : platform::systemClock())
    {
    }

    platform::VirtualClock clock{1'000'000'000}; // pump mode's
    std::optional<tvk::Runtime> runtimeStore;
    tvk::Runtime& runtime;
    platform::Clock& cardClock;
    tvk::IoManager io;
    std::mutex faultMutex; // before the cards, which report to it until they are gone
    std::vector<std::string> faults;
    std::vector<std::unique_ptr<tvk::DeviceModel>> cards;
    tvk::DriverObject driver{u"\\Driver\\TVK310"};
    tvk::PciBus bus{io};
    const uint32_t pid = platform::currentProcessId();

    void SetUp() override { startDriver(); }

    void startDriver() { ASSERT_EQ(tvdDriverEntry(driver, tvk::Registry::serviceKey("TVK310")), Status::Success); }

    void TearDown() override
    {
        for (size_t i = 0; i < bus.slotCount(); ++i)
            if (bus.physicalDevice(i) != nullptr && bus.physicalDevice(i)->attachedDevice != nullptr)
                bus.remove(i);
        tvdDriverUnload(driver);
        tvdSetHandlerOverride(nullptr);
        if (runtime.mode() == tvk::Runtime::Mode::Pump)
            runtime.pump();
        EXPECT_EQ(runtime.pool().leakReport(), "");
        EXPECT_EQ(cardFaults(), std::vector<std::string>{}) << "misuse the simulated cards reported";
        // What a real card would have ignored (a request while a busy bit is set, say): the
        // driver's sequences leave nothing of the kind unless a test provokes it and says so.
        for (const std::unique_ptr<tvk::DeviceModel>& model : cards)
            if (sim::SimCard* card = simCard(*model))
                for (const sim::Violation& v : card->violations())
                    ADD_FAILURE() << "the card ignored a request: " << v.what;
    }
    static sim::SimCard* simCard(tvk::DeviceModel& model)
    {
        if (auto* between = dynamic_cast<InterposedDevice*>(&model))
            return &between->device().card().model();
        if (auto* device = dynamic_cast<devicehost::SimPciDevice*>(&model))
            return &device->card().model();
        return nullptr;
    }

    // Plugs a simulated card in (add-device and start); returns its bus slot. An interposed card
    // has the test between it and the bus (interposed()).
    enum class Between { Nothing, Test };
    size_t plug(sim::pci::PciCardProfile profile = sim::pci::pmcIIProfile(310004, 2, 4),
                Between between = Between::Nothing)
    {
        sim::pci::SimPciCard::Options options;
        options.stateDirectory = cardStateFolder;
        // Recorded rather than aborting, so that a test names the step that misused a card.
        options.onFault = [this](const std::string& what) {
            std::lock_guard lock(faultMutex);
            faults.push_back(what);
        };
        if (between == Between::Test)
            cards.push_back(std::make_unique<InterposedDevice>(profile, cardClock, std::move(options)));
        else
            cards.push_back(std::make_unique<devicehost::SimPciDevice>(profile, cardClock, std::move(options)));
        size_t slot = 0;
        lastPlugStatus = bus.plugIn(*cards.back(), driver, slot);
        return slot;
    }
    Status lastPlugStatus = Status::Success;
    // Where the cards plugged next keep their flash, image selection and user card id; empty: in
    // memory only.
    std::string cardStateFolder;

    // What the cards reported as misuse a correct driver never commits (a DMA write outside a
    // live common buffer, say).
    std::vector<std::string> cardFaults()
    {
        std::lock_guard lock(faultMutex);
        return faults;
    }

    devicehost::SimPciDevice& device(size_t busSlot)
    {
        tvk::DeviceModel* model = cards.at(busSlot).get();
        if (auto* between = dynamic_cast<InterposedDevice*>(model))
            return between->device();
        return *static_cast<devicehost::SimPciDevice*>(model);
    }
    InterposedDevice& interposed(size_t busSlot) { return dynamic_cast<InterposedDevice&>(*cards.at(busSlot)); }
    sim::pci::SimPciCard& card(size_t busSlot) { return device(busSlot).card(); }
    TVD_DEVICE_EXTENSION* ext(size_t busSlot)
    {
        tvk::DeviceObject* fdo = bus.physicalDevice(busSlot)->attachedDevice;
        return fdo ? tvdExtension(*fdo) : nullptr;
    }
    uint32_t reg(size_t busSlot, uint32_t offset) { return card(busSlot).readRegister(0, offset); }

    // Opens as process `asPid` (default: this process) with the given owner tail.
    Status open(uint32_t cardSlot, std::optional<uint32_t> owner, tvk::Handle& handle,
                std::optional<uint32_t> asPid = std::nullopt)
    {
        return io.open(userName(cardSlot, owner), handle, asPid.value_or(owner.value_or(pid)));
    }
    tvk::Handle openOk(uint32_t cardSlot = 0, std::optional<uint32_t> owner = std::nullopt)
    {
        tvk::Handle h;
        const Status s = open(cardSlot, owner.value_or(pid), h);
        EXPECT_EQ(s, Status::Success);
        return h;
    }

    template <class Request>
    tvk::IoResult control(const tvk::Handle& h, uint32_t code, const Request& request,
                          std::vector<uint8_t>* out = nullptr, size_t outLength = 0)
    {
        std::vector<uint8_t> local(outLength);
        std::vector<uint8_t>& buffer = out ? *out : local;
        buffer.resize(outLength);
        return io.deviceControl(h, code, &request, sizeof request, buffer.data(), outLength);
    }
    tvk::IoResult raw(const tvk::Handle& h, uint32_t code, size_t inLength, size_t outLength, uint32_t ownerWord)
    {
        std::vector<uint8_t> in(std::max<size_t>(inLength, 4)), out(std::max<size_t>(outLength, 1));
        std::memcpy(in.data(), &ownerWord, 4);
        return io.deviceControl(h, code, inLength ? in.data() : nullptr, inLength, outLength ? out.data() : nullptr,
                                outLength);
    }
};

class ThreadedDriverTest : public DriverTest {
protected:
    ThreadedDriverTest() : DriverTest(tvk::Runtime::Mode::Threaded) {}

    // Plugs a PMC II card with this serial number in and opens it as this process; its bus slot.
    size_t plugAndOpen(uint32_t serial, tvk::Handle& h)
    {
        const size_t slot = plug(sim::pci::pmcIIProfile(serial, 2, 4));
        EXPECT_EQ(lastPlugStatus, Status::Success);
        if (TVD_DEVICE_EXTENSION* e = ext(slot)) {
            EXPECT_EQ(io.open(userName(e->ulSlot, pid), h, pid), Status::Success);
        }
        return slot;
    }
};

} // namespace tvdtest
