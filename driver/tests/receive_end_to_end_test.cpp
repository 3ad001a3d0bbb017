// From the bus to the caller's buffer in pump mode, through the kernel layer's device-control
// path: the simulated card records its bus traffic, moves it into the DMA ring, raises the level
// interrupt, the deferred routine signals the kind-15 event, and the caller fetches the list as
// the card library does (fill level, a buffer of that size, the walk).

#include "driver/tests/CommandFixture.h"
#include "driver/tests/PacketList.h"

#include "sim/card/HardwareDescription.h"

#include <algorithm>
#include <map>
#include <set>

namespace tvdtest {
namespace {

struct CountingEvent : tvk::UserEvent {
    int signals = 0;
    void signal() override { ++signals; }
};

// The card's overflow record as the caller finds it in the list: an error packet of type 1
// (TarvicOverflow) with the records lost and the card times of the first and the last of them.
struct Gap {
    size_t at; // packets of the numbered kind before it
    uint32_t lost, firstUs, lastUs;
};

bool isOverflow(const Node& n)
{
    return n.type == tvPacketTypeError && n.word(0) == 1;
}

Gap gapOf(const Node& n, size_t at)
{
    EXPECT_EQ(n.word(8), 0u) << "cycle";
    EXPECT_EQ(n.word(20), 0u) << "controller";
    EXPECT_EQ(n.word(24), 0u);
    return {at, n.word(12), n.word(4), n.word(16)};
}

// Numbered records (a counter the card raises for each, also for those it drops, and their time
// stamps) with the overflow records among them: each jump of the counter is one overflow record at
// its place, counting the records skipped, timed between its neighbours; nothing else.
void expectGapsMarked(const std::vector<uint32_t>& counters, const std::vector<uint32_t>& stamps,
                      const std::vector<Gap>& gaps, uint64_t dropped)
{
    uint64_t lost = 0;
    size_t next = 0;
    for (size_t i = 1; i < counters.size(); ++i) {
        if (counters[i] == counters[i - 1] + 1) {
            EXPECT_TRUE(next == gaps.size() || gaps[next].at != i) << "an overflow record where nothing was lost";
            continue;
        }
        ASSERT_LT(next, gaps.size()) << "records lost before " << i << " and no overflow record";
        const Gap& g = gaps[next++];
        EXPECT_EQ(g.at, i) << "the overflow record where the records were lost";
        EXPECT_EQ(g.lost, counters[i] - counters[i - 1] - 1) << "at " << i;
        EXPECT_LT(stamps[i - 1], g.firstUs);
        EXPECT_LE(g.firstUs, g.lastUs);
        EXPECT_LT(g.lastUs, stamps[i]);
        lost += g.lost;
    }
    EXPECT_EQ(next, gaps.size()) << "overflow records behind the last numbered record";
    EXPECT_EQ(lost, dropped);
}

std::shared_ptr<CountingEvent> gLevelEvent;
constexpr uint64_t kLevelHandle = 15;

tvk::Status resolveLevelEvent(uint64_t handle, tvk::UserEventRef& out)
{
    if (handle != kLevelHandle)
        return tvk::Status::InvalidHandle;
    out = gLevelEvent;
    return tvk::Status::Success;
}

class ReceiveEndToEnd : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        gLevelEvent = std::make_shared<CountingEvent>();
        tvk::setUserEventResolver(resolveLevelEvent);
    }
    void TearDown() override
    {
        CommandTest::TearDown();
        tvk::setUserEventResolver(nullptr);
        gLevelEvent.reset();
    }

    // The built-in card: two FlexRay clusters with steady traffic.
    static sim::pci::PciCardProfile builtInCard()
    {
        sim::pci::PciCardProfile p;
        EXPECT_TRUE(sim::pci::profileFor(sim::HardwareDescription::builtIn().cards.at(0), p));
        p.description.images.clear(); // the firmware of the description, whatever the flash holds
        p.description.slots = sim::SlotLayout{0, 0, 0};
        return p;
    }

    void listenForTheLevel(uint32_t percent)
    {
        ASSERT_EQ(send(tvd::IOCTL_TVD_SET_EVENT_HANDLE, tvd::EventHandleRequestV2{pid, 0, 15, 0, kLevelHandle}),
                  Status::Success);
        ASSERT_EQ(send(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, tvd::SwitchWithValueRequest{pid, 1, {}, percent}),
                  Status::Success);
    }

    // The library's receive call.
    std::vector<Node> receive(Status* status = nullptr, std::vector<uint8_t>* keep = nullptr)
    {
        tvd::ReceiveLevelReply fill{};
        const Status level = ask(tvd::IOCTL_TVD_RECEIVE_LEVEL, tvd::OwnerOnlyRequest{pid}, fill).status;
        if (status)
            *status = level;
        else
            EXPECT_EQ(level, Status::Success);
        if (level != Status::Success || fill.available == 0)
            return {};
        std::vector<uint8_t> local;
        std::vector<uint8_t>& buffer = keep ? *keep : local;
        buffer.assign(fill.available, 0);
        const uint64_t address = reinterpret_cast<uintptr_t>(buffer.data());
        const tvd::ReceiveRequestV2 request{pid, 0, address};
        const tvk::IoResult r =
            io.deviceControl(holder, tvd::IOCTL_TVD_RECEIVE, &request, sizeof request, buffer.data(), buffer.size());
        if (status)
            *status = r.status;
        return readList(buffer, uint32_t(r.bytesReturned), address, true);
    }
};

TEST_F(ReceiveEndToEnd, BusTrafficReachesTheCallerThroughTheLevelEvent)
{
    plugAndOpen(builtInCard());
    ASSERT_EQ(init(2), Status::Success);
    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_MONITORING_START, tvd::FrMonitoringStartRequest{pid, 0, 3, 1, 1, 0, 0, 1}),
              Status::Success);
    // After the start: the first start of reception programs the DMA interrupts afresh.
    listenForTheLevel(1); // 1 % of 2 MiB: about twenty cycles of the cluster
    ASSERT_TRUE(runtime.pumpUntil([] { return gLevelEvent->signals > 0; }, 5'000'000'000ull))
        << "no level event within 5 s of bus time";

    std::vector<uint8_t> buffer;
    const std::vector<Node> nodes = receive(nullptr, &buffer);
    ASSERT_FALSE(nodes.empty());
    // The remote nodes of cluster 0 send frames 1, 2, 10, 13, ... 37 and 70; every cycle starts with
    // an info record and its frames come in slot order.
    std::map<uint32_t, size_t> byType;
    std::set<uint32_t> ids;
    uint32_t lastId = 0;
    size_t cycles = 0;
    for (const Node& n : nodes) {
        ++byType[n.type];
        if (n.type == tvPacketTypeInfo) {
            ++cycles;
            lastId = 0;
            EXPECT_EQ(n.word(offsetof(tvInfoPacket, controllerIndex)), 0u);
        } else if (n.type == tvPacketTypeFlexRay) {
            const uint32_t id = n.word(0) & cw::FrameHeader::FrameId;
            EXPECT_GE(id, lastId) << "slot order within a cycle";
            lastId = id;
            ids.insert(id);
            EXPECT_EQ(n.word(offsetof(tvFlexRayFrame, controllerIndex)), 0u);
            EXPECT_EQ(n.data.size(), cw::DataBytes(cw::PayloadLengthWords(n.word(0)), cw::Layout::Bits64));
        }
    }
    EXPECT_GE(cycles, 10u);
    EXPECT_TRUE(ids.count(1) && ids.count(2) && ids.count(10) && ids.count(37)) << ids.size() << " ids";
    EXPECT_GT(byType[tvPacketTypeFlexRay], 10 * cycles);

    // The software filter of the controller's channel A leaves frames 2 and 13 on A, B untouched.
    const uint32_t onA[] = {2, 13};
    std::vector<uint8_t> filter(sizeof(tvd::FrFilterHeader) + sizeof onA);
    const tvd::FrFilterHeader h{pid, 0, 1, 1, 2};
    std::memcpy(filter.data(), &h, sizeof h);
    std::memcpy(filter.data() + sizeof h, onA, sizeof onA);
    ASSERT_EQ(sendBytes(tvd::IOCTL_TVD_FR_FILTER, filter), Status::Success);
    receive(); // what the ring held before the filter
    runtime.advance(50'000'000);
    for (const Node& n : receive()) {
        if (n.type != tvPacketTypeFlexRay || !(n.word(offsetof(tvFlexRayFrame, channel)) & 1))
            continue;
        const uint32_t id = n.word(0) & cw::FrameHeader::FrameId;
        EXPECT_TRUE(id == 2 || id == 13) << id;
    }
    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_MONITORING_STOP, tvd::CcIndexRequest{pid, 0}), Status::Success);
}

// The card's timer packets carry a counter that grows by one per packet, also for those it drops:
// across overflows every packet that entered the ring reaches the caller once, in order, and the
// card's drop count accounts for the others.
TEST_F(ReceiveEndToEnd, AcrossOverflowsEveryRecordArrivesOnceInOrder)
{
    plugAndOpen();
    ASSERT_EQ(init(2), Status::Success);
    card(slot).dma().setFifoCapacity(8 * 1024);
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 1, {}, 20}), Status::Success);

    std::vector<uint32_t> counters, stamps;
    std::vector<Gap> gaps;
    uint32_t unexpected = 0;
    auto take = [&] {
        for (const Node& n : receive()) {
            if (n.type == tvPacketTypeTriggerLegacy) {
                counters.push_back(n.word(12)); // trigger word 2: the card's counter
                stamps.push_back(n.word(8));
            } else if (isOverflow(n)) {
                gaps.push_back(gapOf(n, counters.size()));
            } else {
                ++unexpected;
            }
        }
    };
    for (int round = 0; round < 40; ++round) {
        // Every fourth round the caller is slow: the card's memory overflows meanwhile.
        runtime.advance(round % 4 == 3 ? 10'000'000 : 1'000'000);
        take();
    }
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 0, {}, 0}), Status::Success);
    runtime.pump();
    take();
    take(); // after the last resume
    // One more timer packet after everything, into an empty ring: its counter is the number the
    // card made in all.
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 1, {}, 20}), Status::Success);
    const size_t before = counters.size();
    while (counters.size() == before) {
        runtime.advance(20'000);
        take();
    }
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 0, {}, 0}), Status::Success);
    runtime.pump();
    take();

    ASSERT_FALSE(counters.empty());
    EXPECT_EQ(unexpected, 0u);
    for (size_t i = 1; i < counters.size(); ++i)
        ASSERT_LT(counters[i - 1], counters[i]) << "in order, each once, at " << i;
    const uint64_t dropped = card(slot).recordsDropped();
    EXPECT_GT(dropped, 0u) << "the card overflowed";
    EXPECT_EQ(counters.size() + dropped, counters.back());
    expectGapsMarked(counters, stamps, gaps, dropped);
}

// The card's notice of an overflow may reach the processor late, its interrupt routine and the
// deferred routine after it running only once a receive has emptied the card (the processor busy
// elsewhere, say). The card, stopped at the overflow, then holds nothing, and the card library
// asks for no receive while the fill level is 0: the overflow is acknowledged all the same.
TEST_F(ReceiveEndToEnd, AnOverflowNotedAfterTheCardWasEmptiedIsStillAcknowledged)
{
    plugAndOpen(sim::pci::pmcIIProfile(310004, 2, 4), Between::Test);
    ASSERT_EQ(init(2), Status::Success);
    ASSERT_TRUE(tvdManualDmaMode(e));
    card(slot).dma().setFifoCapacity(8 * 1024);
    interposed(slot).holdInterrupt(true);
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 1, {}, 20}), Status::Success);
    runtime.advance(10'000'000);
    ASSERT_TRUE(card(slot).dma().paused()) << "the card's memory overflowed";

    size_t before = 0;
    for (int round = 0; round < 10; ++round)
        before += receive().size();
    EXPECT_GT(before, 0u);
    EXPECT_EQ(int(e->bOverflowPending.load()), 0) << "not noticed yet";
    interposed(slot).holdInterrupt(false);
    runtime.pump();
    ASSERT_EQ(int(e->bOverflowPending.load()), 1);

    std::vector<Node> after;
    for (int round = 0; round < 10 && after.empty(); ++round) {
        runtime.advance(1'000'000);
        after = receive();
    }
    ASSERT_FALSE(after.empty()) << "the card never wrote again";
    EXPECT_TRUE(isOverflow(after.front())) << "the first thing the card wrote after the resume";
    EXPECT_EQ(after.front().word(12), card(slot).recordsDropped());
    EXPECT_GT(after.size(), 1u);
    EXPECT_FALSE(card(slot).dma().paused());
    EXPECT_EQ(int(e->bOverflowPending.load()), 0);
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_TIMER, tvd::SwitchWithValueRequest{pid, 0, {}, 0}), Status::Success);
}

// A reader that stops for a long time (20 s of bus time, the built-in card's traffic on both
// FlexRay controllers): the card's ring and memory fill, it drops records, and without
// continue-on-overflow stops until a receive acknowledges the overflow. Every receive after it
// succeeds; the list holds what the card took before the gap, its overflow record counting what
// it dropped since, and what it took after the resume. In both DMA modes (the parameter: automatic).
class ReceiveEndToEndModes : public ReceiveEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(ReceiveEndToEndModes, AReaderThatStopsLongFindsTheGapMarkedAndReadsOn)
{
    runtime.registry().setDword(parametersKey(), "AutoDmaMode", GetParam() ? 1 : 0);
    plugAndOpen(builtInCard());
    ASSERT_EQ(tvdManualDmaMode(e), !GetParam());
    ASSERT_EQ(init(2), Status::Success);
    for (uint32_t cc = 0; cc < 2; ++cc)
        ASSERT_EQ(send(tvd::IOCTL_TVD_FR_MONITORING_START, tvd::FrMonitoringStartRequest{pid, cc, 3, 1, 1, 0, 0, 1}),
                  Status::Success);
    std::vector<Gap> gaps;
    size_t packets = 0;
    const auto readFor = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            runtime.advance(10'000'000);
            Status status = Status::Success;
            for (const Node& n : receive(&status)) {
                if (isOverflow(n))
                    gaps.push_back(gapOf(n, packets));
                else
                    ++packets;
            }
            ASSERT_EQ(status, Status::Success) << "round " << i;
        }
    };
    readFor(100);
    ASSERT_TRUE(gaps.empty());
    ASSERT_EQ(card(slot).recordsDropped(), 0u);
    const size_t before = packets;

    runtime.advance(20'000'000'000ull); // the reader stops
    EXPECT_TRUE(card(slot).dma().paused()) << "stopped at the overflow";
    const uint64_t dropped = card(slot).recordsDropped();
    EXPECT_GT(dropped, 50'000u);

    readFor(100);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_GT(gaps[0].at, before) << "what the card took before the gap comes first";
    EXPECT_LT(gaps[0].at, packets) << "the card writes again after it";
    EXPECT_EQ(gaps[0].lost, card(slot).recordsDropped()) << "every record dropped, counted once";
    EXPECT_GE(gaps[0].lost, dropped);
    EXPECT_GE(gaps[0].lastUs - gaps[0].firstUs, 10'000'000u) << "most of the 20 s";
    EXPECT_FALSE(card(slot).dma().paused());
}

INSTANTIATE_TEST_SUITE_P(DmaModes, ReceiveEndToEndModes, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Automatic" : "Manual"); });

} // namespace
} // namespace tvdtest
