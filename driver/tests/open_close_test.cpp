#include "driver/tests/DriverFixture.h"

#include <latch>
#include <map>
#include <thread>

namespace tvdtest {
namespace {

using OpenClose = DriverTest;

constexpr uint32_t kOther = 4711; // a process other than this one

TEST_F(OpenClose, FirstOpenRecordsOwnerAndSetsUpDmaReception)
{
    const size_t s = plug();
    tvk::Handle h = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(s);
    EXPECT_EQ(e->ulOwnerId, pid);
    EXPECT_EQ(e->lOpenCount, 1);
    EXPECT_FALSE(e->evNoOpenHandle.readState());
    EXPECT_EQ(e->ulFirmwareVersion, sim::pci::kCurrentFirmware);
    ASSERT_TRUE(e->bCommonBufferValid);
    EXPECT_EQ(e->ulCommonBufferSize, 0x200000u) << "16 map registers allow the full ring";
    // The card got the ring: bus address, size, and manual burst mode on current firmware.
    EXPECT_EQ(reg(s, REG_DMA_ADDRESS_LOW), uint32_t(e->CommonBufferPhysical));
    EXPECT_EQ(reg(s, REG_DMA_SIZE), 0x200000u);
    EXPECT_EQ(reg(s, REG_DMA_CONTROL) & DMA_CONTROL_ENABLE, DMA_CONTROL_MANUAL);
    EXPECT_EQ(reg(s, REG_DMA_INT_CONFIG) & (DMA_INT_GLOBAL | DMA_INT_OVERFLOW), DMA_INT_GLOBAL | DMA_INT_OVERFLOW);
    EXPECT_EQ(reg(s, REG_RING_WRITE_POS), 0u);
    EXPECT_EQ(reg(s, REG_RING_READ_POS), 0u);
    io.close(h);
}

// Register file standing in for a controller block; remembers what was written.
struct RecordingBlock : sim::pci::RegisterBlock {
    std::map<uint32_t, uint32_t> regs;
    uint32_t read(uint32_t offset) override { return regs[offset]; }
    void write(uint32_t offset, uint32_t value) override { regs[offset] = value; }
};

TEST_F(OpenClose, LastCloseStopsTheCardAndReleasesEverything)
{
    const size_t s = plug();
    RecordingBlock can[4];
    for (int i = 0; i < 4; ++i)
        card(s).attachCan(i, &can[i]);
    tvk::Handle a = openOk(0, pid);
    tvk::Handle b = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(s);
    e->FrCc[1].bMonitoringStarted = 1;
    e->CanCc[3].bMonitoringStarted = 1;
    struct Probe : tvk::UserEvent {
        void signal() override {}
    };
    e->evKind15 = std::make_shared<Probe>();
    std::weak_ptr<tvk::UserEvent> registered = e->evKind15;

    io.close(a);
    EXPECT_TRUE(e->bCommonBufferValid) << "one handle is still open";
    io.close(b);

    EXPECT_EQ(e->lOpenCount, 0);
    EXPECT_EQ(e->ulOwnerId, 0u);
    EXPECT_TRUE(e->evNoOpenHandle.readState());
    EXPECT_FALSE(e->bCommonBufferValid);
    EXPECT_EQ(e->pDmaAdapter, nullptr);
    EXPECT_EQ(e->FrCc[1].bMonitoringStarted, 0);
    EXPECT_EQ(e->CanCc[3].bMonitoringStarted, 0);
    EXPECT_TRUE(registered.expired()) << "user events are released";
    EXPECT_EQ(reg(s, REG_DMA_CONTROL) & DMA_CONTROL_ENABLE, 0u);
    EXPECT_EQ(reg(s, REG_DMA_INT_CONFIG), 0u);
    for (uint32_t r : {REG_DMA_ADDRESS_LOW, REG_DMA_ADDRESS_HIGH, REG_DMA_SIZE})
        EXPECT_EQ(reg(s, r), 0u) << std::hex << r;
    ASSERT_EQ(e->ucNumCanCc, 4);
    for (const RecordingBlock& b : can)
        EXPECT_EQ(b.regs.at(CAN_CTL), CAN_CTL_INIT) << "every CAN controller is put into init";

    // A new first open takes a new owner and a new buffer.
    tvk::Handle c = openOk(0, pid);
    EXPECT_TRUE(e->bCommonBufferValid);
    EXPECT_FALSE(e->evNoOpenHandle.readState());
    io.close(c);
    bus.remove(s); // before the controller blocks go
}

// Who may open an already open card, and whose commands then pass the owner check.
TEST_F(OpenClose, SecondOpenMatrix)
{
    struct Case {
        const char* what;
        std::optional<uint32_t> holderTail;
        std::optional<uint32_t> debug; // registry "Debug"
        std::optional<uint32_t> secondTail;
        Status secondOpen;
    };
    const Case cases[] = {
        {"explicit holder, explicit second", pid, std::nullopt, pid, Status::Success},
        {"explicit holder, second without id", pid, std::nullopt, std::nullopt, Status::Success},
        {"default holder, no Debug", std::nullopt, std::nullopt, pid, tvdStatus(TVD_MSG_ALREADY_OPEN)},
        {"default holder, Debug 0", std::nullopt, 0u, pid, tvdStatus(TVD_MSG_ALREADY_OPEN)},
        {"default holder, Debug 1", std::nullopt, 1u, pid, Status::Success},
        {"default holder, Debug 2", std::nullopt, 2u, std::nullopt, tvdStatus(TVD_MSG_ALREADY_OPEN)},
    };
    const size_t s = plug();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.debug)
            runtime.registry().setDword(parametersKey(), "Debug", *c.debug);
        else
            runtime.registry().deleteValue(parametersKey(), "Debug");
        tvk::Handle holder, second;
        ASSERT_EQ(open(0, c.holderTail, holder), Status::Success);
        const uint32_t holderId = ext(s)->ulOwnerId;
        EXPECT_EQ(holderId, c.holderTail.value_or(TVD_DEFAULT_OWNER));
        EXPECT_EQ(open(0, c.secondTail, second), c.secondOpen);
        EXPECT_EQ(ext(s)->ulOwnerId, holderId) << "a further open never changes the owner";
        if (second)
            io.close(second);
        io.close(holder);
        EXPECT_EQ(ext(s)->lOpenCount, 0);
    }
}

// An owner id is the opener's process id: nobody may open under another process's id, and a
// request must carry the id its handle was opened with.
TEST_F(OpenClose, OwnerIdIsBoundToTheOpeningProcess)
{
    const size_t s = plug();
    tvk::Handle h;
    EXPECT_EQ(open(0, kOther, h, pid), tvdStatus(TVD_MSG_ACCESS_DENIED)) << "tail names another process";
    EXPECT_EQ(ext(s)->lOpenCount, 0);

    // Process 4711 holds the card; this process opens too (allowed: the holder named an id).
    tvk::Handle holder, intruder;
    ASSERT_EQ(open(0, kOther, holder, kOther), Status::Success);
    ASSERT_EQ(open(0, pid, intruder), Status::Success);

    tvd::SwitchWithValueRequest level{kOther, 1, {}, 50};
    EXPECT_EQ(control(holder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status, Status::Success);
    EXPECT_EQ(control(intruder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status,
              tvdStatus(TVD_MSG_ACCESS_DENIED))
        << "the holder's id written into a foreign handle's request";
    level.ownerId = pid;
    EXPECT_EQ(control(intruder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status,
              tvdStatus(TVD_MSG_ACCESS_DENIED));
    io.close(intruder);
    io.close(holder);

    // The binding can be switched off (owner ids from another pid namespace).
    tvdSetOwnerBinding(false);
    EXPECT_EQ(open(0, kOther, h, pid), Status::Success);
    tvdSetOwnerBinding(true);
    io.close(h);
}

// A card that takes no commands answers every open alike: an opener learns it is not there
// before it learns whether the owner id it named is its own.
TEST_F(OpenClose, AnOpenOfACardThatTakesNoCommandsIsNotConnectedWhateverOwnerItNames)
{
    const size_t s = plug();
    auto expectNotConnected = [&](const char* state) {
        SCOPED_TRACE(state);
        tvk::Handle h;
        EXPECT_EQ(open(0, kOther, h, pid), Status::DeviceNotConnected) << "another process's id";
        EXPECT_EQ(open(0, pid, h), Status::DeviceNotConnected) << "its own id";
        EXPECT_EQ(ext(s)->lOpenCount, 0);
    };
    ASSERT_EQ(bus.queryRemove(s), Status::Success);
    expectNotConnected("removal queried");
    ASSERT_EQ(bus.cancelRemove(s), Status::Success);
    ASSERT_EQ(bus.stop(s), Status::Success);
    expectNotConnected("stopped");
    ASSERT_EQ(bus.start(s), Status::Success);
    ASSERT_EQ(bus.surpriseRemove(s), Status::Success);
    expectNotConnected("removed");
}

TEST_F(OpenClose, OwnerIdFromTheOpenedName)
{
    struct Case {
        std::u16string tail;
        uint32_t owner;
    };
    const Case cases[] = {
        {u"", TVD_DEFAULT_OWNER},
        {u"\\1234", 1234},
        {u"\\x4D2", 1234},
        {u"\\o2322", 1234},
        {u"\\b101", 5},
        {u"\\0", 0},
        {u"\\4294967295", 0xFFFFFFFF},
        {u"\\4294967296", TVD_DEFAULT_OWNER},
        {u"\\12a", TVD_DEFAULT_OWNER},
        {u"\\", TVD_DEFAULT_OWNER},
        {u"\\x", TVD_DEFAULT_OWNER},
        {u"\\-1", TVD_DEFAULT_OWNER},
        {u"\\\u00e9", TVD_DEFAULT_OWNER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tvdOwnerIdFromFileName(c.tail), c.owner) << std::string(c.tail.begin(), c.tail.end());
}

TEST_F(OpenClose, OldFirmwareOpensWithoutDmaReception)
{
    const size_t s = plug(sim::pci::oldFirmwareProfile());
    ASSERT_EQ(lastPlugStatus, Status::Success);
    tvk::Handle h = openOk(0, pid);
    EXPECT_EQ(ext(s)->ulFirmwareVersion, 0x40200u);
    EXPECT_FALSE(ext(s)->bCommonBufferValid);
    EXPECT_EQ(ext(s)->pDmaAdapter, nullptr);
    io.close(h);
}

// The ring size follows the map registers; a failed first open leaves nothing behind.
TEST_F(OpenClose, CommonBufferSizeAndFailedFirstOpen)
{
    struct Case {
        const char* what;
        uint32_t mapRegisters;
        size_t largest;
        bool adapter;
        uint64_t ring; // 0: the open fails
    };
    const Case cases[] = {
        {"512 map registers", 512, SIZE_MAX, true, 0x200000},
        {"64 map registers, 256 KB is the largest", 64, 0x40000, true, 0x40000},
        {"64 map registers, below 256 KB only", 64, 0x20000, true, 0},
        {"1024 map registers", 1024, SIZE_MAX, true, 0},
        {"no adapter", 16, SIZE_MAX, false, 0},
    };
    const size_t s = plug();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvk::DmaSettings& dma = bus.dmaSettings(s);
        dma.mapRegisters = c.mapRegisters;
        dma.largestCommonBuffer = c.largest;
        dma.adapterAvailable = c.adapter;
        runtime.debugOutput(); // (kept for the failure message below)
        tvk::Handle h;
        const Status st = open(0, pid, h);
        if (c.ring) {
            ASSERT_EQ(st, Status::Success);
            EXPECT_EQ(ext(s)->ulCommonBufferSize, c.ring);
            io.close(h);
        } else {
            EXPECT_EQ(st, tvdStatus(TVD_MSG_COMMBUF_INVALID));
            EXPECT_EQ(ext(s)->lOpenCount, 0);
            EXPECT_EQ(ext(s)->ulOwnerId, 0u);
            EXPECT_EQ(ext(s)->pDmaAdapter, nullptr);
            EXPECT_EQ(runtime.pool().outstanding().size(), 0u) << runtime.pool().leakReport();
        }
    }
}

TEST_F(OpenClose, AutoDmaModeFromTheRegistry)
{
    const size_t s = plug();
    runtime.registry().setDword(parametersKey(), "AutoDmaMode", 1);
    tvk::Handle h = openOk(0, pid);
    EXPECT_EQ(ext(s)->bAutoDmaMode, 1);
    EXPECT_EQ(reg(s, REG_DMA_CONTROL) & DMA_CONTROL_ENABLE, DMA_CONTROL_AUTO);
    io.close(h);
    EXPECT_EQ(ext(s)->bAutoDmaMode, 0);
}

// The time-stamp timer ends with the last close, also when one of its rounds was under way then.
TEST_F(OpenClose, LastCloseEndsTheTimeStampTimer)
{
    const size_t s = plug();
    tvk::Handle h = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(s);
    e->ullTimerPeriodMs = 5;
    tvk::setTimer100ns(e->Timer, 50000, &e->TimerDpc);
    io.close(h);
    tvk::queueDpc(e->TimerDpc); // the round under way
    runtime.pump();
    EXPECT_FALSE(tvk::cancelTimer(e->Timer)) << "the timer was set again after the last close";
}

// A query-remove waiting for the holder goes on only once the last close has released the card:
// the system may remove the card right after.
TEST_F(OpenClose, AWaitingQueryGoesOnOnlyOnceTheLastCloseReleasedTheCard)
{
    const size_t s = plug();
    tvk::Handle h = openOk(0, pid);
    TVD_DEVICE_EXTENSION* e = ext(s);
    // Released by the last close; notes whether a waiting query was already let go by then.
    struct Witness : tvk::UserEvent {
        Witness(TVD_DEVICE_EXTENSION* e, bool* letGo) : ext(e), letGoWhileReleasing(letGo) {}
        ~Witness() override { *letGoWhileReleasing = ext->evNoOpenHandle.readState(); }
        void signal() override {}
        TVD_DEVICE_EXTENSION* ext;
        bool* letGoWhileReleasing;
    };
    bool letGoWhileReleasing = true;
    e->evKind2 = std::make_shared<Witness>(e, &letGoWhileReleasing);
    io.close(h);
    EXPECT_FALSE(letGoWhileReleasing);
    EXPECT_TRUE(e->evNoOpenHandle.readState());
    EXPECT_FALSE(e->bCommonBufferValid);
}

} // namespace
} // namespace tvdtest

namespace tvdtest {
namespace {

using OpenCloseThreaded = ThreadedDriverTest;

// Real threads: two first opens racing must set the card up once.
TEST_F(OpenCloseThreaded, ConcurrentFirstOpensSetUpTheCardOnce)
{
    const size_t slot = plug(sim::pci::pmcIIProfile(310010, 2, 4));
    ASSERT_EQ(lastPlugStatus, Status::Success);
    const std::string name = userName(0, pid);
    for (int round = 0; round < 20; ++round) {
        tvk::Handle a, b;
        Status sa = Status::Unsuccessful, sb = Status::Unsuccessful;
        std::latch go(2);
        std::thread ta([&] {
            go.arrive_and_wait();
            sa = io.open(name, a);
        });
        std::thread tb([&] {
            go.arrive_and_wait();
            sb = io.open(name, b);
        });
        ta.join();
        tb.join();
        ASSERT_EQ(sa, Status::Success);
        ASSERT_EQ(sb, Status::Success);
        size_t buffers = 0;
        for (const auto& allocation : runtime.pool().outstanding())
            buffers += tvk::poolTagText(allocation.tag) == "TvkC";
        EXPECT_EQ(buffers, 1u) << "round " << round;
        EXPECT_EQ(ext(slot)->lOpenCount, 2);
        io.close(a);
        io.close(b);
    }
}

// A caller's event that holds the deferred routine inside its signal until the test lets it go.
struct HeldSignal : tvk::UserEvent {
    HeldSignal(tvk::Event& entered, tvk::Event& release, tvk::Event& finished)
        : entered(entered), release(release), finished(finished)
    {
    }
    void signal() override
    {
        entered.set();
        release.wait();
        ++signals; // the event must still be there
        finished.set();
    }
    tvk::Event& entered;
    tvk::Event& release;
    tvk::Event& finished;
    int signals = 0;
};

// Real threads: the holder closes while the deferred routine signals one of its events.
TEST_F(OpenCloseThreaded, LastCloseWhileTheDeferredRoutineSignalsAnEvent)
{
    tvk::Handle h;
    const size_t slot = plugAndOpen(310012, h);
    ASSERT_TRUE(h);
    TVD_DEVICE_EXTENSION* e = ext(slot);
    tvk::Event entered, release, finished;
    e->evKind2 = std::make_shared<HeldSignal>(entered, release, finished); // the driver's only
    card(slot).raiseCause1(1u << 28); // the worker takes the interrupt; its DPC signals kind 2
    ASSERT_EQ(entered.wait(), Status::Success);
    io.close(h); // releases the event while its signal runs
    EXPECT_EQ(e->evKind2, nullptr);
    release.set();
    ASSERT_EQ(finished.wait(), Status::Success);
}

} // namespace
} // namespace tvdtest
