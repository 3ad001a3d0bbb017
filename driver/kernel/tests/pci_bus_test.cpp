/*
 * Plugs a fake card into the simulated PCI bus and checks what passes between the card, the bus
 * and a small function driver: registers, interrupts, DMA, removal and power. Plugging in starts
 * the driver with its windows and interrupt. From then on register accesses reach the model, and a
 * raised line runs the interrupt routine, which requests the deferred one. With the virtual clock,
 * interrupts wait for a pump; in the threaded tests a worker delivers them. The order of
 * declarations matters throughout, because the bus removes its devices when it is destroyed and
 * needs the model and the runtime for that.
 */
#include "driver/kernel/Dma.h"
#include "driver/kernel/Interrupt.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/PciBus.h"
#include "driver/kernel/PowerManager.h"
#include "driver/kernel/RegisterSpace.h"
#include "driver/kernel/Runtime.h"
#include "driver/kernel/Sync.h"
#include "driver/kernel/tests/FakeDeviceModel.h"
#include "driver/kernel/tests/MiniFunctionDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using tvk::Irp;
using tvk::Status;
using tvk::testing::FakeDeviceModel;

// Offset in window 0, shared by the driver's interrupt routine and the model's write hook, which
// together play the two sides of the register.
constexpr uint64_t kCause = 0x114;

// A device of the mini function driver with one cause register (write one to clear): the
// interrupt routine acknowledges what it finds and the deferred routine counts its runs.
struct MiniDevice : tvk::testing::MiniExtension {
    // These members have no initial values here, while the tests expect the counters to start at
    // 0, so the extension must be zeroed when it is created.
    uint32_t latched;
    uint32_t isrCalls, dpcCalls;

    static bool interrupt(MiniDevice& e)
    {
        ++e.isrCalls;
        const uint32_t cause = tvk::readRegisterUlong(e.bar[0] + kCause);
        // Zero means that another device on a shared line raised the interrupt, and all ones is
        // what a pulled card reads as. Both are left unclaimed and no deferred routine is
        // requested.
        if (cause == 0 || cause == 0xFFFFFFFF)
            return false;
        // The cause is kept before the next write clears it in the register. It replaces the
        // previous value and does not add to it.
        tvk::interlockedExchange(e.latched, cause);
        tvk::writeRegisterUlong(e.bar[0] + kCause, cause); // write one to clear: the line drops
        tvk::IoManager::current().requestDpc(*e.self, nullptr, &e);
        return true;
    }
    static void deferred(MiniDevice& e) { ++e.dpcCalls; }
};
using Mini = tvk::testing::MiniFunctionDriver<MiniDevice>;

struct BusFixture : ::testing::Test {
    platform::VirtualClock clock;
    tvk::Runtime rt{clock};
    tvk::IoManager io;
    tvk::DriverObject driver{u"\\Driver\\Mini"};
    // Window sizes by index: 4 KB, 64 KB, none and 1 MB. The gap at index 2 shows that later
    // windows keep their own index.
    FakeDeviceModel model{{4096, 0x10000, 0, 0x100000}};
    tvk::PciBus bus{io}; // after the model: removes the device before the model goes
    // Starts with a value that does not look like a real slot; plugIn stores the actual one.
    size_t slot = 99;

    void SetUp() override
    {
        // The driver's routines must be in place before plugIn, which starts the device through
        // them.
        Mini::install(driver);
        ASSERT_EQ(bus.plugIn(model, driver, slot), Status::Success);
        model.onWrite = [this](unsigned bar, uint64_t offset, uint64_t value) {
            if (bar == 0 && offset == kCause) { // write one to clear, and the line follows
                // A written one clears its bit and a zero keeps it: with 0x30 pending, writing
                // 0x10 leaves 0x20 and the line stays up. The line drops only when no bit is left.
                const uint32_t left = uint32_t(model.readRegister(0, kCause, tvk::AccessWidth::Dword) & ~value);
                model.poke(0, kCause, tvk::AccessWidth::Dword, left);
                model.raiseInterrupt(left != 0);
                return true;
            }
            return false;
        };
    }
    // Looks the device up anew and does not check for null, so it may be called only while the
    // device is plugged in.
    MiniDevice& mini() { return *Mini::find(io); }
};

using ArrivalTest = BusFixture;

TEST_F(ArrivalTest, StartHandsTheWindowsAndTheLineAndRegistersReachTheModel)
{
    auto& e = mini();
    ASSERT_TRUE(e.started);
    EXPECT_EQ(e.barSize[0], 4096u);
    EXPECT_EQ(e.barSize[1], 0x10000u);
    // Configuration space holds the window addresses the bus assigned.
    EXPECT_EQ(model.config32(0x10), uint32_t(bus.barAddress(slot, 0)));
    // Window registers take four bytes each from 0x10 on, so window 3 is at 0x10 + 3 * 4 = 0x1C.
    EXPECT_EQ(model.config32(0x1C), uint32_t(bus.barAddress(slot, 3)));
    // A PCI window is aligned to its own size, here 1 MB.
    EXPECT_EQ(bus.barAddress(slot, 3) % 0x100000, 0u);

    model.poke(1, 0x4004, tvk::AccessWidth::Dword, 0xCAFEF00D);
    EXPECT_EQ(tvk::readRegisterUlong(e.bar[1] + 0x4004), 0xCAFEF00Du);
    tvk::writeRegisterUshort(e.bar[0] + 0x22, 0xBEEF);
    // Stops the test here if nothing was logged, since back() on an empty log is undefined.
    ASSERT_FALSE(model.log.empty());
    const auto& last = model.log.back();
    EXPECT_TRUE(last.write);
    EXPECT_EQ(last.bar, 0u);
    EXPECT_EQ(last.offset, 0x22u);
    // The 16-bit write must arrive as one 16-bit access and not be widened.
    EXPECT_EQ(last.width, tvk::AccessWidth::Word);
    EXPECT_EQ(last.value, 0xBEEFu);
}

TEST_F(ArrivalTest, BusInterfaceReadsAndWritesConfigurationSpace)
{
    tvk::BusInterface bi{};
    // The lambda fills in the request before it is sent. The answer is written into bi, which
    // therefore has to stay alive until the wait is over.
    const Status status = io.sendAndWait(tvk::IoManager::topOfStack(*bus.physicalDevice(slot)), [&](Irp& irp) {
        irp.major = tvk::Major::Pnp;
        irp.minor = uint8_t(tvk::PnpMinor::QueryInterface);
        irp.interfaceType = tvk::kBusInterfaceStandard;
        irp.interfaceSize = 64;
        irp.interfaceVersion = 1;
        irp.busInterface = &bi;
    });
    ASSERT_EQ(status, Status::Success);
    uint32_t ids = 0;
    // Both functions return the number of bytes moved. The first four bytes hold the vendor id in
    // the low half and the device id in the high half, hence the shift by 16.
    EXPECT_EQ(bi.getBusData(bi.context, tvk::kPciConfigurationSpace, &ids, 0, 4), 4u);
    EXPECT_EQ(ids >> 16, 9u); // device id
    const uint8_t line = 0x2B;
    EXPECT_EQ(bi.setBusData(bi.context, tvk::kPciConfigurationSpace, &line, 0x3C, 1), 1u);
    EXPECT_EQ(model.config32(0x3C) & 0xFF, 0x2Bu);
    // Gives back the reference that came with the queried interface.
    bi.dereference(bi.context);
}

using InterruptTest = BusFixture;

TEST_F(InterruptTest, AssertedLineRunsTheRoutineOnPumpAndItsDpcAfterIt)
{
    auto& e = mini();
    // The cause is set before the line goes up; otherwise the interrupt routine would read zero
    // and not claim the interrupt.
    model.poke(0, kCause, tvk::AccessWidth::Dword, 0x20000000);
    model.raiseInterrupt();
    EXPECT_EQ(e.isrCalls, 0u); // nothing runs behind the test's back
    // One pump runs the whole chain: the routine reads the cause and writes it back, the hook
    // clears the register and drops the line, and then the deferred routine runs.
    rt.pump();
    EXPECT_EQ(e.isrCalls, 1u); // acknowledged: the line dropped, no second delivery
    EXPECT_EQ(e.latched, 0x20000000u);
    EXPECT_EQ(e.dpcCalls, 1u);
    EXPECT_EQ(e.irq->claimed(), 1u);
}

TEST_F(InterruptTest, UnclaimedSharedInterruptIsNotDeliveredAgainUntilTheNextEdge)
{
    auto& e = mini();
    model.raiseInterrupt(); // cause register reads 0: not this device's
    // The line is still up when the routine declines. The pump must nevertheless return after one
    // call instead of delivering the same interrupt without end.
    rt.pump();
    EXPECT_EQ(e.isrCalls, 1u);
    EXPECT_EQ(e.irq->unclaimed(), 1u);
    EXPECT_EQ(e.dpcCalls, 0u);
    // Lowering the line and raising it again makes the new edge. This time a cause is set in
    // between, so the second call claims it.
    model.raiseInterrupt(false);
    model.poke(0, kCause, tvk::AccessWidth::Dword, 0x10000000);
    model.raiseInterrupt();
    rt.pump();
    EXPECT_EQ(e.isrCalls, 2u);
    EXPECT_EQ(e.dpcCalls, 1u);
}

TEST_F(InterruptTest, SynchronizedWritesHoldTheInterruptLock)
{
    auto& e = mini();
    bool heldInside = false;
    // Runs the lambda with the interrupt lock held, which keeps the interrupt routine out while it
    // writes to the register.
    e.irq->synchronize([&] {
        heldInside = e.irq->lockHeldByCurrentThread();
        tvk::writeRegisterUlong(e.bar[0] + 0x100, 0x40000000);
    });
    EXPECT_TRUE(heldInside);
    EXPECT_FALSE(e.irq->lockHeldByCurrentThread());
    // Taking the lock again on the same thread ends the process. The death test runs this in a
    // child process, so the lock in this one is not affected.
    EXPECT_DEATH(e.irq->synchronize([&] { e.irq->synchronize([] {}); }), "taken twice");
}

using DmaTest = BusFixture;

TEST_F(DmaTest, DeviceWritesLandInTheCommonBufferAndNowhereElse)
{
    auto& e = mini();
    // Set before the adapter is requested, because that call reports the number back.
    bus.dmaSettings(slot).mapRegisters = 32;
    tvk::DmaDescription description;
    description.maximumLength = 0x200000;
    uint32_t mapRegisters = 0;
    tvk::DmaAdapter* adapter = tvk::getDmaAdapter(*e.pdo, description, mapRegisters);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(mapRegisters, 32u);

    // The limit also applies to an adapter obtained earlier: 1 MB is refused, while 0x80000 bytes,
    // exactly the limit, are granted.
    bus.dmaSettings(slot).largestCommonBuffer = 0x80000;
    uint64_t busAddress = 0;
    EXPECT_EQ(tvk::allocateCommonBuffer(adapter, 0x100000, busAddress, true), nullptr);
    auto* ring = static_cast<uint8_t*>(tvk::allocateCommonBuffer(adapter, 0x80000, busAddress, true));
    ASSERT_NE(ring, nullptr);
    EXPECT_LT(busAddress + 0x80000, 0x100000000ull);

    const uint32_t word = 0x11223344;
    // The last four bytes of the buffer: 0x7FFFC + 4 = 0x80000. Starting two bytes later, as the
    // failing write below does, would end at 0x80002.
    EXPECT_TRUE(model.dmaWrite(busAddress + 0x7FFFC, &word, 4));
    EXPECT_EQ(std::memcmp(ring + 0x7FFFC, &word, 4), 0);
    // The map is shared by the whole process, so the test compares with the count so far and does
    // not expect a count from zero.
    const uint64_t faults = tvk::BusAddressMap::instance().faults();
    EXPECT_FALSE(model.dmaWrite(busAddress + 0x7FFFE, &word, 4)); // runs past the end
    EXPECT_FALSE(model.dmaWrite(0x1000, &word, 4));
    EXPECT_EQ(tvk::BusAddressMap::instance().faults(), faults + 2);

    tvk::freeCommonBuffer(adapter, 0x80000, busAddress, ring, true);
    EXPECT_FALSE(model.dmaWrite(busAddress, &word, 4)); // gone with the buffer
    tvk::putDmaAdapter(adapter);
    EXPECT_EQ(rt.pool().leakReport(), "");
}

TEST_F(DmaTest, LeakCheckCatchesACommonBufferNotFreed)
{
    auto& e = mini();
    tvk::DmaDescription description;
    uint32_t mapRegisters = 0;
    tvk::DmaAdapter* adapter = tvk::getDmaAdapter(*e.pdo, description, mapRegisters);
    uint64_t busAddress = 0;
    void* ring = tvk::allocateCommonBuffer(adapter, 4096, busAddress, true);
    tvk::putDmaAdapter(adapter);
    EXPECT_EQ(rt.pool().leakReport(), "TvkC: 4096 bytes\n");
    // The adapter is already gone, so the buffer is freed without one. This keeps the deliberate
    // leak from lasting beyond the test.
    tvk::freeCommonBuffer(nullptr, 4096, busAddress, ring, true);
}

using RemovalTest = BusFixture;

TEST_F(RemovalTest, PulledCardReadsAllOnesThenRemoveTakesTheDeviceAway)
{
    auto& e = mini();
    tvk::Handle h;
    // Opened before the card is pulled and kept through the removal, to show that it can still be
    // closed afterwards.
    ASSERT_EQ(io.open("\\\\.\\MINI_D0", h), Status::Success);
    EXPECT_EQ(bus.surpriseRemove(slot), Status::Success);
    EXPECT_EQ(e.surpriseCount, 1u);
    EXPECT_EQ(tvk::readRegisterUlong(e.bar[0] + 0x04), 0xFFFFFFFFu);
    // The log length before the write. An unchanged length proves that the write did not reach the
    // model.
    const size_t logged = model.log.size();
    tvk::writeRegisterUlong(e.bar[0] + 0x04, 1);
    EXPECT_EQ(model.log.size(), logged); // the write went nowhere
    uint32_t word = 1;
    EXPECT_FALSE(model.dmaWrite(0x10000000, &word, 4));

    // After this call e refers to a device that is gone and must not be used any more.
    EXPECT_EQ(bus.remove(slot), Status::Success);
    EXPECT_EQ(Mini::find(io), nullptr);
    EXPECT_FALSE(io.linkExists(u"\\??\\MINI_D0"));
    EXPECT_EQ(io.close(h), Status::Success); // the handle outlived the device object
    EXPECT_EQ(tvk::RegisterSpace::instance().mappingCount(), 0u);
}

TEST_F(RemovalTest, QueriesReachTheDriverAndStopThenStartMapsTheWindowsAgain)
{
    auto& e = mini();
    // minorsSeen has one bit for each minor code, so this tells whether the driver was asked but
    // not how often or in which order.
    auto seen = [&](tvk::PnpMinor m) { return (e.minorsSeen >> unsigned(m)) & 1u; };
    EXPECT_EQ(bus.queryRemove(slot), Status::Success);
    // Takes back the removal query before the stop query is sent, so that the device is not left
    // waiting for a removal.
    EXPECT_EQ(bus.cancelRemove(slot), Status::Success);
    EXPECT_EQ(bus.queryStop(slot), Status::Success);
    EXPECT_TRUE(seen(tvk::PnpMinor::QueryRemoveDevice));
    EXPECT_TRUE(seen(tvk::PnpMinor::CancelRemoveDevice));
    EXPECT_TRUE(seen(tvk::PnpMinor::QueryStopDevice));

    EXPECT_EQ(bus.stop(slot), Status::Success);
    EXPECT_FALSE(e.started);
    // Stopping disconnects the interrupt but keeps the extension, so e is still valid and start
    // fills it again.
    EXPECT_EQ(e.irq, nullptr);
    EXPECT_EQ(bus.start(slot), Status::Success);
    ASSERT_TRUE(e.started);
    model.poke(0, 0x04, tvk::AccessWidth::Dword, 0x60201);
    // Reads through the address stored by the second start; an address saved before the stop must
    // not be used.
    EXPECT_EQ(tvk::readRegisterUlong(e.bar[0] + 0x04), 0x60201u);
    model.poke(0, kCause, tvk::AccessWidth::Dword, 0x1);
    model.raiseInterrupt();
    rt.pump();
    EXPECT_EQ(e.dpcCalls, 1u); // the new connection delivers
}

using PowerTest = BusFixture;

TEST_F(PowerTest, SleepTakesTheDeviceToD3AndWakeBackToD0)
{
    model.losesConfigInD3 = true;
    EXPECT_EQ(bus.sleep(), Status::Success);
    EXPECT_EQ(model.powerState, tvk::DevicePowerState::D3);
    // The state is checked on both sides: the model shows what the card was told, and the device
    // object what the driver stack recorded.
    EXPECT_EQ(io.findDevice(u"\\Device\\MINI_D0")->powerState, tvk::DevicePowerState::D3);
    EXPECT_EQ(model.config32(0x10), 0u); // the configuration was lost, as some cards do
    EXPECT_EQ(bus.wake(), Status::Success);
    EXPECT_EQ(model.powerState, tvk::DevicePowerState::D0);
    EXPECT_EQ(io.findDevice(u"\\Device\\MINI_D0")->powerState, tvk::DevicePowerState::D0);
}

TEST_F(PowerTest, RefusedQueryVetoesSleep)
{
    // The driver refuses the query that comes before the power change. Its status is returned from
    // sleep unchanged, and the card never leaves D0.
    mini().vetoSleep = true;
    EXPECT_EQ(bus.sleep(), Status::DeviceDoorOpen);
    EXPECT_EQ(model.powerState, tvk::DevicePowerState::D0);
}

} // namespace

namespace {

TEST(BusFaults, InjectedCreationFailureHitsTheFunctionDriverNotTheBus)
{
    platform::VirtualClock clock;
    tvk::Runtime rt{clock};
    tvk::IoManager io;
    tvk::DriverObject driver{u"\\Driver\\Mini"};
    Mini::install(driver);
    FakeDeviceModel model{{4096}};
    tvk::PciBus bus{io};
    // Armed just before plugIn, which creates the bus's own device as well as the driver's. The
    // checks below show that the first exists and that nothing is attached to it, so the failure
    // hit the second.
    io.failNextCreateDevice(Status::InsufficientResources);
    size_t slot = 99;
    EXPECT_EQ(bus.plugIn(model, driver, slot), Status::InsufficientResources);
    ASSERT_NE(bus.physicalDevice(slot), nullptr);
    EXPECT_EQ(bus.physicalDevice(slot)->attachedDevice, nullptr);
}

} // namespace

namespace {

struct ThreadedIsr {
    // A notification event stays set, so the wait succeeds even if the worker delivers the
    // interrupt before the test begins to wait.
    tvk::Event delivered{tvk::Event::Type::Notification};
    FakeDeviceModel* model = nullptr;
    std::atomic<int> calls{0};
};

bool threadedIsr(tvk::Interrupt&, void* context)
{
    auto& t = *static_cast<ThreadedIsr*>(context);
    ++t.calls;
    // The line is dropped before the event is set, so it is already down when the waiting test
    // goes on to disconnect.
    t.model->raiseInterrupt(false); // acknowledged
    t.delivered.set();
    return true;
}

TEST(ThreadedInterrupt, TheWorkerDeliversAnAssertedLine)
{
    ThreadedIsr state;
    tvk::IoManager io;
    tvk::DriverObject driver{u"\\Driver\\Mini"};
    Mini::install(driver);
    FakeDeviceModel model{{4096}};
    state.model = &model;
    tvk::Runtime rt; // threaded; stops before the objects above go
    tvk::PciBus bus{io};
    size_t slot = 0;
    ASSERT_EQ(bus.plugIn(model, driver, slot), Status::Success);
    auto& e = *Mini::find(io);
    // Take over the line with a routine that only records the delivery.
    tvk::disconnectInterrupt(std::exchange(e.irq, nullptr));
    // This connection belongs to the test and is closed before the removal. The driver's own
    // pointer was set to null above, so the removal does not disconnect that one a second time.
    tvk::Interrupt* irq = nullptr;
    ASSERT_EQ(tvk::connectInterrupt(irq, threadedIsr, &state, bus.interruptLine(slot)), Status::Success);
    model.raiseInterrupt();
    EXPECT_EQ(state.delivered.wait(), Status::Success);
    // At least one call is required rather than exactly one, since the test is about the worker
    // delivering the line at all.
    EXPECT_GE(state.calls.load(), 1);
    tvk::disconnectInterrupt(irq);
    EXPECT_EQ(bus.remove(slot), Status::Success);
}

struct PowerOutcome {
    tvk::Event done{tvk::Event::Type::Notification};
    std::atomic<Status> status{Status::Success};
};

void powerRequestDone(tvk::DeviceObject&, tvk::PowerMinor, tvk::DevicePowerState, void* context, Status status)
{
    auto& outcome = *static_cast<PowerOutcome*>(context);
    // Stored before the event is set, so that the waiting thread reads the final status.
    outcome.status = status;
    outcome.done.set();
}

// A power request the driver asked for may still wait for the worker when the system removes the
// device: it then reaches neither the deleted device objects nor the driver, and its requester
// hears that the device is gone.
TEST(ThreadedPower, ARequestStillQueuedAtTheRemovalNeverReachesTheRemovedDevice)
{
    tvk::IoManager io;
    tvk::DriverObject driver{u"\\Driver\\Mini"};
    Mini::install(driver);
    FakeDeviceModel model{{4096}};
    // Starts as Success, so finding DeviceNotConnected at the end proves that the callback ran. It
    // is declared before the runtime because the worker writes to it.
    PowerOutcome outcome;
    tvk::Event workerHeld, releaseWorker;
    tvk::Runtime rt; // threaded; stops before the objects above go
    tvk::PciBus bus{io};
    size_t slot = 0;
    ASSERT_EQ(bus.plugIn(model, driver, slot), Status::Success);
    // The worker is busy elsewhere until the removal is over, so the request waits behind this.
    rt.queueWork([&] {
        workerHeld.set();
        releaseWorker.wait();
    });
    // Once this returns, the worker is inside the work item and cannot take anything else, so the
    // power request is certain to stay queued.
    ASSERT_EQ(workerHeld.wait(), Status::Success);
    EXPECT_EQ(tvk::requestPowerIrp(*bus.physicalDevice(slot), tvk::PowerMinor::SetPower, tvk::DevicePowerState::D3,
                                   powerRequestDone, &outcome),
              Status::Pending);
    // Runs on this thread while the worker is blocked, so the removal must not depend on the
    // worker to finish.
    EXPECT_EQ(bus.remove(slot), Status::Success);
    EXPECT_EQ(bus.physicalDevice(slot), nullptr);
    // Now the worker gets to the queued request, whose target no longer exists, and calls
    // powerRequestDone.
    releaseWorker.set();
    ASSERT_EQ(outcome.done.wait(), Status::Success);
    EXPECT_EQ(outcome.status.load(), Status::DeviceNotConnected);
}

} // namespace

namespace {

TEST(BusAddresses, RangesNeverOverlapAndStayBelowFourGigabytes)
{
    auto& map = tvk::BusAddressMap::instance();
    std::vector<std::vector<uint8_t>> memory;
    std::vector<uint64_t> addresses;
    for (size_t size : {4096u, 100u, 0x200000u, 8192u}) {
        // Growing the outer vector moves the inner ones, which keep their storage, so the
        // addresses handed to the map stay valid.
        memory.emplace_back(size);
        addresses.push_back(map.add(memory.back().data(), size));
    }
    map.remove(addresses[1]); // a hole that a later, larger range must not be squeezed into
    memory.emplace_back(0x10000);
    addresses.push_back(map.add(memory.back().data(), 0x10000));
    // Same order as addresses. The zero marks the range removed above, which the checks have to
    // skip because its addresses may be in use again.
    const size_t sizes[] = {4096, 0, 0x200000, 8192, 0x10000};
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (!sizes[i])
            continue;
        EXPECT_NE(addresses[i], 0u);
        // A range may end exactly at 4 GB, since the end is the first address past it.
        EXPECT_LE(addresses[i] + sizes[i], 0x100000000ull);
        for (size_t j = 0; j < addresses.size(); ++j) {
            if (i != j && sizes[j]) {
                // Two ranges are apart if either ends at or before the start of the other;
                // touching ends are allowed.
                EXPECT_TRUE(addresses[i] + sizes[i] <= addresses[j] || addresses[j] + sizes[j] <= addresses[i]);
            }
        }
    }
    uint8_t byte = 7;
    // The last byte of the 0x10000 range, written through the map and then looked up in the memory
    // behind it.
    EXPECT_TRUE(map.write(addresses[4] + 0xFFFF, &byte, 1));
    EXPECT_EQ(memory[4][0xFFFF], 7);
    // Index 1 is left out because it was removed earlier. The rest must go before the vectors are
    // freed, as the map outlives this test.
    for (size_t i : {0u, 2u, 3u, 4u})
        map.remove(addresses[i]);
}

} // namespace
