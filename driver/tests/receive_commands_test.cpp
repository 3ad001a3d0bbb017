// The receive commands on a simulated card: fill level and manual bursts, the hold of the card
// during a walk, the read position, the overflow resume, and the request in both layouts.

#include "driver/tests/CommandFixture.h"
#include "driver/tests/PacketList.h"

#include "sim/card/RecordEncoder.h"

namespace tvdtest {
namespace {

using Words = std::vector<uint32_t>;

class ReceiveCommands : public CommandTest {
protected:
    sim::RecordEncoder encoder{sim::RecordLayout::PciV2};

    void openCard(bool automatic, sim::pci::PciCardProfile profile = sim::pci::pmcIIProfile(310004, 2, 4),
                  uint32_t version = 2)
    {
        runtime.registry().setDword(parametersKey(), "AutoDmaMode", automatic ? 1 : 0);
        plugAndOpen(std::move(profile));
        ASSERT_EQ(init(version), Status::Success);
        encoder.setLayout(version == 2 ? sim::RecordLayout::PciV2 : sim::RecordLayout::PciV1);
        ASSERT_EQ(tvdManualDmaMode(e), !automatic);
    }
    template <class R>
    Words record(const R& r)
    {
        const auto s = encoder.encode(r);
        return Words(s.begin(), s.end());
    }
    // What the card produces, as if from its buses.
    void produce(const Words& words) { ASSERT_TRUE(card(slot).submitRecord(words)); }
    Words can(uint32_t id) { return record(sim::CanFrameRecord{id, 50, 8u << 8, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}}); }

    tvk::IoResult level(tvd::ReceiveLevelReply& reply)
    {
        return ask(tvd::IOCTL_TVD_RECEIVE_LEVEL, tvd::OwnerOnlyRequest{pid}, reply);
    }
    // One receive into a buffer of `size` bytes, with the buffer's own address in the request.
    tvk::IoResult receive(std::vector<uint8_t>& buffer, uint32_t owner = 0)
    {
        const uint32_t who = owner ? owner : pid;
        if (e->ulInterfaceVersion == 2) {
            const tvd::ReceiveRequestV2 request{who, 0, reinterpret_cast<uintptr_t>(buffer.data())};
            return io.deviceControl(holder, tvd::IOCTL_TVD_RECEIVE, &request, sizeof request, buffer.data(),
                                    buffer.size());
        }
        // A 32-bit caller's address: the list's pointers are this plus offsets.
        const tvd::ReceiveRequestV1 request{who, kAddress32};
        return io.deviceControl(holder, tvd::IOCTL_TVD_RECEIVE, &request, sizeof request, buffer.data(), buffer.size());
    }
    static constexpr uint32_t kAddress32 = 0x00A40000;
    // The library's receive: the level sizes the buffer, the driver fills it.
    std::vector<Node> receiveAll(Status* status = nullptr)
    {
        tvd::ReceiveLevelReply fill{};
        EXPECT_EQ(level(fill).status, Status::Success);
        if (fill.available == 0)
            return {};
        std::vector<uint8_t> buffer(fill.available);
        const tvk::IoResult r = receive(buffer);
        if (status)
            *status = r.status;
        const bool wide = e->ulInterfaceVersion == 2;
        return readList(buffer, uint32_t(r.bytesReturned),
                        wide ? reinterpret_cast<uintptr_t>(buffer.data()) : kAddress32, wide);
    }
    size_t writesTo(uint32_t offset)
    {
        size_t n = 0;
        for (const sim::RegisterAccess& a : writes(sim::Space::Card))
            n += a.offset == offset;
        return n;
    }
};

TEST_F(ReceiveCommands, AnEmptyRing)
{
    openCard(false);
    tvd::ReceiveLevelReply fill{1, 1, 1};
    const tvk::IoResult r = level(fill);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytesReturned, 12u);
    EXPECT_EQ(fill.available, 0u);
    std::vector<uint8_t> buffer(64);
    const tvk::IoResult got = receive(buffer);
    EXPECT_EQ(got.status, Status::Success);
    EXPECT_EQ(got.bytesReturned, 0u);
}

// Manual bursts: the level moves what the card holds into the ring, as far as the ring has room.
TEST_F(ReceiveCommands, TheLevelStartsAManualBurst)
{
    openCard(false);
    const Words a = can(1), b = can(2);
    produce(a);
    produce(b);
    EXPECT_EQ(reg(slot, REG_RING_WRITE_POS), 0u) << "the card keeps records until a burst";
    tvd::ReceiveLevelReply fill{};
    ASSERT_EQ(level(fill).status, Status::Success);
    EXPECT_EQ(fill.available, uint32_t((a.size() + b.size()) * 4));
    EXPECT_EQ(fill.writePosition, 0u) << "the positions as they were before the burst";
    EXPECT_EQ(e->ulDmaRequested, fill.available);
    EXPECT_EQ(reg(slot, REG_RING_WRITE_POS), fill.available);

    std::vector<uint8_t> buffer(fill.available);
    const tvk::IoResult r = receive(buffer);
    ASSERT_EQ(r.status, Status::Success);
    const std::vector<Node> nodes =
        readList(buffer, uint32_t(r.bytesReturned), reinterpret_cast<uintptr_t>(buffer.data()), true);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].word(0), 2u);
    EXPECT_EQ(reg(slot, REG_RING_READ_POS), fill.available);
}

// The ring keeps 4 bytes free: a burst takes what fits, the rest follows once the caller read.
TEST_F(ReceiveCommands, ABurstStopsShortOfAFullRing)
{
    openCard(false);
    const uint32_t ring = uint32_t(e->ulCommonBufferSize);
    const Words record = can(7);
    const uint32_t recordBytes = uint32_t(record.size() * 4);
    const uint32_t records = ring / recordBytes + 3;
    card(slot).dma().setFifoCapacity(2 * ring); // the card holds more than the ring
    for (uint32_t i = 0; i < records; ++i)
        produce(record);
    tvd::ReceiveLevelReply fill{};
    ASSERT_EQ(level(fill).status, Status::Success);
    EXPECT_EQ(fill.available, (ring - 4) & ~3u);
    uint32_t received = 0;
    for (int round = 0; round < 4 && received < records; ++round)
        received += uint32_t(receiveAll().size());
    EXPECT_EQ(received, records) << "every record reached the caller, the one split by the burst too";
}

// A burst that still runs is not followed by a second one, and a receive waits for it at most
// 10000 polls.
TEST_F(ReceiveCommands, NoBurstWhileThePreviousOneRuns)
{
    openCard(false);
    produce(can(1));
    card(slot).dma().injectBurstStuck(true);
    tvd::ReceiveLevelReply fill{};
    ASSERT_EQ(level(fill).status, Status::Success);
    const uint32_t requested = e->ulDmaRequested;
    EXPECT_GT(requested, 0u);
    produce(can(2));
    ASSERT_EQ(level(fill).status, Status::Success) << "a second burst now would be a fault of the driver";
    EXPECT_EQ(e->ulDmaRequested, requested);

    std::vector<uint8_t> buffer(256);
    const uint64_t before = clock.nowNs();
    EXPECT_EQ(receive(buffer).status, tvdStatus(TVD_MSG_TIMEOUT));
    EXPECT_GE(clock.nowNs() - before, 9999u * 25'000u);
    card(slot).dma().injectBurstStuck(false);
    EXPECT_EQ(receiveAll().size(), 2u);
}

TEST_F(ReceiveCommands, AutomaticModeHoldsTheCardDuringTheWalk)
{
    openCard(true);
    produce(can(1));
    EXPECT_NE(reg(slot, REG_RING_WRITE_POS), 0u) << "automatic mode writes at once";
    model().enableAccessLog(true);
    EXPECT_EQ(receiveAll().size(), 1u);
    std::vector<uint32_t> control;
    for (const sim::RegisterAccess& a : writes(sim::Space::Card))
        if (a.offset == REG_DMA_CONTROL)
            control.push_back(a.value & DMA_CONTROL_HOLD_REQUEST);
    EXPECT_EQ(control, (std::vector<uint32_t>{DMA_CONTROL_HOLD_REQUEST, 0}));

    card(slot).dma().injectNeverHeld(true);
    produce(can(2));
    std::vector<uint8_t> buffer(256);
    EXPECT_EQ(receive(buffer).status, tvdStatus(TVD_MSG_TIMEOUT));
    EXPECT_EQ(reg(slot, REG_DMA_CONTROL) & DMA_CONTROL_HOLD_REQUEST, 0u) << "the hold request is taken back";
    card(slot).dma().injectNeverHeld(false);
    EXPECT_EQ(receiveAll().size(), 1u);
}

TEST_F(ReceiveCommands, OwnerAndPositionsTheCardCannotHave)
{
    openCard(true);
    produce(can(1));
    std::vector<uint8_t> buffer(256);
    EXPECT_EQ(receive(buffer, pid + 1).status, tvdStatus(TVD_MSG_ACCESS_DENIED));
    model().scriptReads(sim::Space::Card, REG_RING_WRITE_POS, {0x1002});
    EXPECT_EQ(receive(buffer).status, tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID));
    model().scriptReads(sim::Space::Card, REG_RING_READ_POS, {uint32_t(e->ulCommonBufferSize)});
    tvd::ReceiveLevelReply fill{};
    EXPECT_EQ(level(fill).status, tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID));
    EXPECT_EQ(reg(slot, REG_RING_READ_POS), 0u) << "nothing consumed";
    EXPECT_EQ(receiveAll().size(), 1u);
}

// The overflow is acknowledged by the first receive that succeeds, not by one that fails.
TEST_F(ReceiveCommands, OverflowResumeOnlyOnSuccess)
{
    openCard(true);
    model().enableAccessLog(true);
    e->bOverflowPending.store(1);
    Words bad = can(1);
    bad[0] = 12; // no such kind
    produce(bad);
    Status status{};
    EXPECT_TRUE(receiveAll(&status).empty());
    EXPECT_EQ(status, tvdStatus(TVD_MSG_UNKNOWN_PACKET));
    EXPECT_EQ(writesTo(REG_OVERFLOW_RESUME), 0u);
    EXPECT_EQ(e->bOverflowPending, 1);
    // Reception starts again: the ring is reset, the bad record gone.
    ASSERT_EQ(init(2), Status::Success);
    ASSERT_EQ(tvdResetBuffers(e), Status::Success);
    produce(can(2));
    EXPECT_EQ(receiveAll(&status).size(), 1u);
    EXPECT_EQ(status, Status::Success);
    EXPECT_EQ(writesTo(REG_OVERFLOW_RESUME), 1u);
    EXPECT_EQ(e->bOverflowPending, 0);
}

TEST_F(ReceiveCommands, InterfaceVersion1ListsFor32BitCallers)
{
    openCard(true, sim::pci::pmcIIProfile(310004, 2, 4), 1);
    produce(can(5));
    produce(record(sim::NotificationRecord{1, 2, 3}));
    const std::vector<Node> nodes = receiveAll();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].type, uint32_t(tvPacketTypeCAN));
    EXPECT_EQ(nodes[0].payload.size(), 28u);
    EXPECT_EQ(nodes[1].type, uint32_t(tvPacketTypeNotification));
    EXPECT_EQ(nodes[1].payload.size(), 12u);
}

struct RelabelCase {
    uint32_t type;
    bool selfSyncUnit; // the card's count register names one FlexRay controller with the unit
    uint32_t expected;
};

class Relabel : public ReceiveCommands, public ::testing::WithParamInterface<RelabelCase> {};

// Controller word 1 names a self-synchronisation buffer on Cardbus cards, and on PMC cards only
// when they have the unit; otherwise it names controller 1.
TEST_P(Relabel, ControllerWordOneByCardType)
{
    const RelabelCase c = GetParam();
    sim::pci::PciCardProfile p = cardProfile(c.type, sim::pci::kCurrentFirmware, c.selfSyncUnit ? 1 : 2, 0);
    openCard(true, p);
    ASSERT_EQ(e->bSelfSyncAvailable != 0, c.selfSyncUnit);
    e->SelfSyncShadow[1].ulUserBufferId = 0x5501;
    e->FrMsgBufShadow[1][1].ulUserBufferId = 0x1001;
    sim::TxAcknowledgeRecord ack;
    ack.bufferNumber = 1;
    ack.controller = 1;
    produce(record(ack));
    const std::vector<Node> nodes = receiveAll();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].word(0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(CardTypes, Relabel,
                         ::testing::Values(RelabelCase{5, true, 0x5501}, RelabelCase{8, true, 0x5501},
                                           RelabelCase{7, true, 0x5501}, RelabelCase{7, false, 0x1001},
                                           RelabelCase{9, true, 0x5501}, RelabelCase{9, false, 0x1001}));

// The trigger mode of the trigger commands decides the form of trigger records.
TEST_F(ReceiveCommands, TriggerFormFollowsTheLastTriggerCommand)
{
    openCard(true);
    sim::TriggerRecord t;
    t.condition = 8;
    std::vector<uint8_t> trigger(68);
    std::memcpy(trigger.data(), &pid, 4);
    io.deviceControl(holder, tvd::IOCTL_TVD_SET_TRIGGER, trigger.data(), trigger.size(), nullptr, 0);
    produce(record(t));
    std::vector<Node> nodes = receiveAll();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].type, uint32_t(tvPacketTypeTrigger));

    std::vector<uint8_t> command(20);
    std::memcpy(command.data(), &pid, 4);
    io.deviceControl(holder, tvd::IOCTL_TVD_TRIGGER, command.data(), command.size(), nullptr, 0);
    produce(record(t));
    t.condition = 4;
    produce(record(t));
    nodes = receiveAll();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].type, uint32_t(tvPacketTypeTriggerLegacy));
    EXPECT_EQ(nodes[0].word(0), 2u);
    EXPECT_EQ(nodes[0].word(4), 4u);
    EXPECT_TRUE(receiveAll().empty()) << "condition 4 gave nothing";
}

} // namespace
} // namespace tvdtest
