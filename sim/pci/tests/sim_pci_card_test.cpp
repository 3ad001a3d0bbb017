/*
 * Runs the simulated PCI card as a host driver would, through configuration space, register
 * windows, the DMA ring and the interrupt line, with fakes on the host's side. The fixture's
 * make() builds a card from a profile, wires the line and assigns addresses; startRing() then
 * programs the ring for tests that need records. Time moves when a test advances the virtual
 * clock, and tests that wait on it call service() afterwards. CardRecordsTest goes a step further
 * and reads back the records that the card's own model puts in the ring.
 */
#include "sim/pci/SimPciCard.h"
#include "sim/pci/tests/FakeHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

using namespace sim::pci;
using namespace sim::pci::testing;

namespace {

// Bus address of the ring in the fake host memory. It fits in 32 bits, so startRing can write zero
// to the high half.
constexpr uint64_t kBus = 0x8000'0000;
// Ring size in bytes. The write and read positions are byte offsets below this value and wrap to 0
// on reaching it.
constexpr uint32_t kRing = 4096;

// A controller block that remembers what was written.
class FakeBlock : public RegisterBlock {
public:
    uint32_t read(uint32_t offset) override
    {
        reads.push_back(offset);
        // Looks the offset up before indexing, because operator[] on the map would insert an entry
        // for an offset that was never written.
        return regs.count(offset) ? regs[offset] : 0;
    }
    void write(uint32_t offset, uint32_t value) override
    {
        writes.emplace_back(offset, value);
        regs[offset] = value;
    }

    std::map<uint32_t, uint32_t> regs;
    std::vector<uint32_t> reads;
    // Keeps order and repeats, unlike regs, which holds the last value per offset. The offsets are
    // those the card passes on, already relative to the block.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
};

// Holds what a card is wired to. Cards are made inside the test bodies or in a derived fixture, so
// they are destroyed before the line whose address they were given.
class SimPciCardTest : public ::testing::Test {
protected:
    platform::VirtualClock clock{1'000'000'000};
    FakeHostMemory host{kBus, kRing};
    FaultLog faults;
    RecordingLine line;

    // Returns a card that already has its four window addresses and interrupt 11, as if the host
    // had enumerated it. An empty stateDir is the default; the persistence test passes a real one.
    std::unique_ptr<SimPciCard> make(PciCardProfile profile, std::string stateDir = {})
    {
        SimPciCard::Options options;
        options.stateDirectory = std::move(stateDir);
        options.onFault = faults.handler();
        auto card = std::make_unique<SimPciCard>(std::move(profile), clock, host, std::move(options));
        card->connectInterrupt(&line);
        card->assignResources({0xF000'0000, 0xF010'0000, 0xF100'0000, 0xF200'0000}, 11);
        return card;
    }
    static void startRing(SimPciCard& card, uint32_t control)
    {
        card.writeRegister(0, DmaEngine::RegBufferLow, static_cast<uint32_t>(kBus));
        card.writeRegister(0, DmaEngine::RegBufferHigh, 0);
        card.writeRegister(0, DmaEngine::RegBufferSize, kRing);
        card.writeRegister(0, DmaEngine::RegWritePos, 0);
        card.writeRegister(0, DmaEngine::RegReadPos, 0);
        // Control comes last, so the engine is switched on with its address, size and positions in
        // place. Equal positions mean an empty ring.
        card.writeRegister(0, DmaEngine::RegDmaControl, control);
    }
};

TEST_F(SimPciCardTest, ProfilesShowTheirIdentityInConfigurationSpaceAndCardRegisters)
{
    struct Case {
        PciCardProfile profile;
        uint32_t bar0, bar1;
        uint32_t frCount, canCount;
    };
    const Case cases[] = {
        {vorudarIIProfile(11), 4096, 0x10000, 1, 0}, {vorudarIISEProfile(12), 4096, 0x10000, 1, 2},
        {pmcProfile(13), 4096, 0x10000, 1, 2},       {pmcIIProfile(14), 4096, 0x10000, 2, 4},
        {oldFirmwareProfile(15), 1024, 4096, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.name);
        auto card = make(c.profile);
        // The shift binds tighter than the bitwise or, so the card type lands in the upper 16 bits
        // and the vendor in the lower 16.
        EXPECT_EQ(card->configRead(PciConfigSpace::RegId), uint32_t(c.profile.cardType()) << 16 | c.profile.vendorId());
        // Window sizing: all ones written, the size mask read back.
        card->configWrite(PciConfigSpace::RegBar1, 0xFFFFFFFF);
        // A window of 0x10000 bytes reads back as 0xFFFF0000 and one of 4096 as 0xFFFFF000. The
        // low four bits are masked out because in a memory BAR they hold flags, not address bits.
        EXPECT_EQ(card->configRead(PciConfigSpace::RegBar1), ~(c.bar1 - 1) & ~0xFu);
        // Sizing overwrote the base address, so it is put back before the registers are used.
        card->configWrite(PciConfigSpace::RegBar1, 0xF010'0000);
        EXPECT_EQ(card->readRegister(0, SimPciCard::RegFirmware), c.profile.firmwareVersion());
        // With a 4096 byte window this is offset 4092, and the next check at 4096 is the first one
        // outside.
        EXPECT_EQ(card->readRegister(0, c.bar0 - 4), 0u) << "last word of the window";
        EXPECT_EQ(card->readRegister(0, c.bar0), SimPciCard::kAllOnes) << "beyond the window";
        // Firmware from 0x40201 on has separate count and serial registers; the older profile
        // reports its FlexRay count in RegOldCounts.
        if (c.profile.firmwareVersion() >= 0x40201) {
            EXPECT_EQ(card->readRegister(0, SimPciCard::RegCounts) & 0xF, c.frCount);
            // The shift is done before the mask, so this takes bits 4 to 7.
            EXPECT_EQ(card->readRegister(0, SimPciCard::RegCounts2) >> 4 & 0xF, c.canCount);
            EXPECT_EQ(card->readRegister(0, SimPciCard::RegSerialLow), static_cast<uint32_t>(c.profile.serialNumber()));
        } else {
            EXPECT_EQ(card->readRegister(0, SimPciCard::RegOldCounts) & 0xF, c.frCount);
        }
    }
}

TEST(PciCardProfileTest, WindowsFollowTypeAndFirmwareGeneration)
{
    struct Case {
        uint32_t type, firmware;
        std::array<uint32_t, 4> windows;
    };
    // Type 5 appears on both sides of the firmware change: 0x50000 gives 4096 and 0x10000 for the
    // first two windows, 0x40200 gives 1024 and 4096. Type 7 with the same old firmware keeps a
    // 4096 byte first window and has a third one twice as large.
    const Case cases[] = {
        {9, 0x00060310, {4096, 0x10000, 0x100000, 2048}},
        {5, 0x00050000, {4096, 0x10000, 0x100000, 2048}},
        {5, 0x00040200, {1024, 4096, 0x100000, 2048}},
        {7, 0x00040200, {4096, 4096, 0x200000, 2048}},
    };
    for (const Case& c : cases) {
        sim::CardDescription d;
        d.type = c.type;
        d.firmwareVersion = c.firmware;
        EXPECT_EQ(windowSizes(d), c.windows) << "type " << c.type << " firmware " << std::hex << c.firmware;
    }
    PciCardProfile p;
    sim::CardDescription usb;
    usb.family = sim::CardFamily::Usb;
    usb.type = 14;
    // The family decides here: a USB description is refused and gets no PCI profile.
    EXPECT_FALSE(profileFor(usb, p));
    EXPECT_TRUE(profileFor(pmcProfile(40).description, p));
    EXPECT_EQ(p.cardType(), 7u);
}

TEST_F(SimPciCardTest, ReadOnlyRegistersIgnoreWritesAndPlainOnesKeepThem)
{
    auto card = make(pmcIIProfile(20));
    card->writeRegister(0, SimPciCard::RegFirmware, 0);
    EXPECT_EQ(card->readRegister(0, SimPciCard::RegFirmware), kCurrentFirmware);
    card->writeRegister(0, SimPciCard::RegPassive, 0x5);
    EXPECT_EQ(card->readRegister(0, SimPciCard::RegPassive), 0x5u);
    // Window 2 keeps a plain word at this offset with no controller attached.
    card->writeRegister(2, 0x10, 0xABCD);
    EXPECT_EQ(card->readRegister(2, 0x10), 0xABCDu);
    card->writeRegister(0, 0x1000, 1); // beyond the window: dropped
    EXPECT_EQ(card->readRegister(0, 0x1000), SimPciCard::kAllOnes);
}

// In window 1 the FlexRay blocks lie 0x4000 apart from offset 0, and the CAN blocks 0x2000 apart
// from 0x8000. The card subtracts the block's start before passing an access on, so 0xA00C arrives
// at CAN 1 as 0x0C.
TEST_F(SimPciCardTest, ControllerWindowRoutesToFlexRayAndCanBlocks)
{
    auto card = make(pmcIIProfile(21, 2, 2));
    FakeBlock fr0, fr1, can0, can1;
    card->attachFlexRay(0, &fr0);
    card->attachFlexRay(1, &fr1);
    card->attachCan(0, &can0);
    card->attachCan(1, &can1);
    card->writeRegister(1, 0x0080, 1);
    card->writeRegister(1, 0x4000 + 0x1000, 2);        // descriptor word 0 of FlexRay 1
    card->writeRegister(1, 0x8000 + 0x2000 + 0x0C, 3); // CAN 1 bit timing
    card->writeRegister(1, 0x8000 + 0x100, 4);
    EXPECT_EQ(fr0.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x80, 1}}));
    EXPECT_EQ(fr1.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1000, 2}}));
    EXPECT_EQ(can1.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x0C, 3}}));
    EXPECT_EQ(can0.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x100, 4}}));
    EXPECT_EQ(card->readRegister(1, 0x8000 + 0x2000 + 0x0C), 3u);
    // 0xC000 would be the start of a third CAN block, 0x8000 + 2 * 0x2000. An empty slot inside
    // the window reads 0, whereas an access beyond the window reads all ones.
    EXPECT_EQ(card->readRegister(1, 0xC000), 0u) << "no controller there";
}

TEST_F(SimPciCardTest, CauseOneLatchesUntilWrittenBackAndDrivesTheLine)
{
    auto card = make(pmcIIProfile(22));
    card->raiseCause1(1u << 29);
    EXPECT_TRUE(line.level);
    EXPECT_EQ(card->readRegister(0, SimPciCard::RegCause1), 1u << 29);
    // Writing ones back clears the latched cause. The extra bit 0x2 was not pending; it is there
    // to show that the acknowledge log keeps the written word whole.
    card->writeRegister(0, SimPciCard::RegCause1, (1u << 29) | 0x2);
    EXPECT_FALSE(line.level);
    EXPECT_EQ(card->cause1Acknowledges(), std::vector<uint32_t>{(1u << 29) | 0x2});

    card->raiseCause1(0x4); // a low bit the host does not handle
    EXPECT_FALSE(line.level);
    // Two entries prove that the low bit did not even pulse the line, which the level check alone
    // would miss.
    EXPECT_EQ(line.changes, (std::vector<bool>{true, false}));
}

TEST_F(SimPciCardTest, ControllerTimerInterruptOfTheModelDrivesTheLine)
{
    auto card = make(pmcIIProfile(23));
    // The timer flag is set in the controller while the card's enable is off. It stays pending
    // there, so turning the enable on later is enough to raise the line.
    card->model().flexray(1).eray().raiseTimer0();
    card->service();
    EXPECT_FALSE(line.level) << "timer enable of controller 1 is off";

    card->writeRegister(0, SimPciCard::RegEnable, sim::CardReg::EnableBits::FlexRayTimer[1]);
    EXPECT_EQ(card->readRegister(0, SimPciCard::RegCause1), 1u << 3);
    EXPECT_TRUE(line.level);
    // This cause follows the controller's flag: clearing the flag at its source drops the line,
    // with no write to RegCause1. 0x4000 + 0x24 is offset 0x24 in controller 1.
    card->writeRegister(1, 0x4000 + 0x24, 0x100); // what the interrupt routine does: clear TI0 in SIR
    EXPECT_FALSE(line.level);
}

// On a CardBus card an interrupt passes two stages. The bridge latches it even while its own
// enable is off, and the latch outlives the card's cause, so the host has to acknowledge the card
// first and then the bridge.
TEST_F(SimPciCardTest, CardbusInterruptNeedsTheBridgeEnableAndLatchesTheAcknowledge)
{
    auto card = make(vorudarIIProfile(24));
    card->raiseCause1(1u << 28);
    EXPECT_FALSE(line.level);
    EXPECT_EQ(card->configRead(PciConfigSpace::RegBridgeAck), PciConfigSpace::Bridge::Interrupt);
    card->configWrite(PciConfigSpace::RegBridgeEnable, PciConfigSpace::Bridge::Interrupt);
    EXPECT_TRUE(line.level);
    card->writeRegister(0, SimPciCard::RegCause1, 1u << 28);
    EXPECT_FALSE(line.level);
    EXPECT_EQ(card->configRead(PciConfigSpace::RegBridgeAck), PciConfigSpace::Bridge::Interrupt) << "latched";
    card->configWrite(PciConfigSpace::RegBridgeAck, PciConfigSpace::Bridge::Interrupt);
    EXPECT_EQ(card->configRead(PciConfigSpace::RegBridgeAck), 0u);
}

TEST_F(SimPciCardTest, RecordsReachTheRingAndRaiseTheLevelCause)
{
    auto card = make(pmcIIProfile(25));
    startRing(*card, DmaEngine::DmaControl::Enable);
    // The record below is 40 bytes, above this threshold, so a single submit raises the level
    // cause.
    card->writeRegister(0, DmaEngine::RegThreshold, 16);
    card->writeRegister(0, DmaEngine::RegIrqConfig, DmaEngine::IrqConfig::Global | DmaEngine::IrqConfig::Level);
    const std::vector<uint32_t> record{4, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(card->submitRecord(record));
    // Ten words of four bytes each.
    EXPECT_EQ(card->readRegister(0, DmaEngine::RegWritePos), 40u);
    // Byte offset 12 is the fourth word, the first one after the three word header.
    EXPECT_EQ(host.word(12), 1u);
    EXPECT_TRUE(line.level);
    // The acknowledge alone drops the line; the read position has not moved and the record is
    // still in the ring.
    card->writeRegister(0, DmaEngine::RegCause2, DmaEngine::Cause2::Level);
    EXPECT_FALSE(line.level);
}

// Follows a card into D3 and back with its configuration wiped. Register writes made in D3 are
// lost, but a record and a cause raised there are held and come out once the host has restored the
// configuration space.
TEST_F(SimPciCardTest, PowerStatesAndConfigurationLoss)
{
    auto card = make(pmcIIProfile(26));
    startRing(*card, DmaEngine::DmaControl::Enable);
    card->setPowerState(PowerState::D3);
    EXPECT_EQ(card->readRegister(0, SimPciCard::RegFirmware), SimPciCard::kAllOnes);
    card->writeRegister(0, SimPciCard::RegUserCardId, 77);
    const std::vector<uint32_t> record{8, 0, 0, 1, 2, 3};
    card->submitRecord(record);
    EXPECT_EQ(host.writes, 0) << "no bus mastering in D3";
    card->raiseCause1(1u << 28);
    EXPECT_FALSE(line.level) << "no interrupt in D3";

    card->injectConfigLossOnWake(true);
    card->setPowerState(PowerState::D0);
    // Being in D0 again is not enough: with the base address and command register cleared, the
    // card neither decodes memory nor masters the bus.
    EXPECT_EQ(card->configRead(PciConfigSpace::RegBar0), 0u);
    EXPECT_EQ(card->configRead(PciConfigSpace::RegCommand) & 0xFFFF, 0u);
    EXPECT_EQ(card->readRegister(0, SimPciCard::RegFirmware), SimPciCard::kAllOnes) << "memory decode is off";
    EXPECT_EQ(host.writes, 0);

    // What the host restores on wake.
    card->configWrite(PciConfigSpace::RegBar0, 0xF000'0000);
    card->configWrite(PciConfigSpace::RegInterrupt, 11, 0x1);
    // Sets I/O decode, memory decode and bus mastering. The held record moves on this write
    // without another startRing, so the ring's registers outlast the configuration loss.
    card->configWrite(PciConfigSpace::RegCommand, 7);
    EXPECT_EQ(card->readRegister(0, SimPciCard::RegFirmware), kCurrentFirmware);
    EXPECT_NE(card->readRegister(0, SimPciCard::RegUserCardId), 77u) << "the write in D3 was dropped";
    EXPECT_EQ(host.writes, 1) << "the record held in the card moves once bus mastering is back";
    EXPECT_TRUE(line.level);
}

TEST_F(SimPciCardTest, SurpriseRemovalReadsAllOnesAndTheCardbusBridgeReportsIt)
{
    for (PciCardProfile profile : {vorudarIIProfile(27), pmcProfile(28)}) {
        SCOPED_TRACE(profile.name);
        // Both passes share the fixture's line, so the changes of the first card must be dropped
        // before the second is checked.
        line.changes.clear();
        auto card = make(profile);
        startRing(*card, DmaEngine::DmaControl::Enable);
        card->surpriseRemove();
        EXPECT_EQ(card->configRead(PciConfigSpace::RegId), SimPciCard::kAllOnes);
        EXPECT_EQ(card->readRegister(0, SimPciCard::RegFirmware), SimPciCard::kAllOnes);
        EXPECT_EQ(card->readRegister(1, 0x80), SimPciCard::kAllOnes);
        const std::vector<uint32_t> record{8, 0, 0, 1, 2, 3};
        EXPECT_FALSE(card->submitRecord(record));
        EXPECT_EQ(host.writes, 0);
        // A CardBus bridge signals the removal with an interrupt; the PMC card has no such bridge
        // and its line stays low.
        EXPECT_EQ(line.level, profile.cardbus());
        // Releases the line on the CardBus card and changes nothing on the PMC card, which lets
        // both run the same steps.
        card->configWrite(PciConfigSpace::RegBridgeAck, PciConfigSpace::Bridge::Interrupt);
        EXPECT_FALSE(line.level);
        EXPECT_EQ(line.changes, profile.cardbus() ? (std::vector<bool>{true, false}) : std::vector<bool>{});
    }
}

// The card model's own records reach the ring through the bridge, in the layout the host chose.
class CardRecordsTest : public SimPciCardTest {
protected:
    // Initialised after the base fixture's members and destroyed before them, so the clock, host
    // and line exist for the card's whole life.
    std::unique_ptr<SimPciCard> card = make(vorudarIISEProfile(30));
    uint32_t readPos = 0;

    void SetUp() override { startRing(*card, DmaEngine::DmaControl::Enable); }
    // Takes the records the card wrote since the last call, as {kind, payload...} lists.
    std::vector<std::vector<uint32_t>> take(size_t header, size_t payload)
    {
        std::vector<std::vector<uint32_t>> out;
        const uint32_t w = card->readRegister(0, DmaEngine::RegWritePos);
        // Ends when readPos lands exactly on the write position, so header + payload must be the
        // true record length in words: 3 + 12 steps 60 bytes, 6 + 12 steps 72.
        while (readPos != w) {
            // The first word of the header is the kind, so payload word n ends up at index n + 1.
            // Payload offsets wrap one by one, since a record may cross the end of the ring: the
            // word after offset 4092 is at 0.
            std::vector<uint32_t> r{host.word(readPos)};
            for (size_t i = 0; i < payload; ++i)
                r.push_back(host.word((readPos + 4 * (header + i)) % kRing));
            out.push_back(r);
            readPos = (readPos + 4 * (header + payload)) % kRing;
        }
        // Hands the space back to the card and makes the next call start at the first new record.
        card->writeRegister(0, DmaEngine::RegReadPos, readPos);
        return out;
    }
};

TEST_F(CardRecordsTest, SoftwareTriggerStrobeWritesATriggerRecordWithHostTime)
{
    card->writeRegister(0, sim::CardReg::HostTimeLow, 0x1111);
    card->writeRegister(0, sim::CardReg::HostTimeHigh, 0x22);
    // The strobe takes the host time as it stands, so both halves have to be written first. They
    // come back as payload words 4 and 5.
    card->writeRegister(0, sim::CardReg::TriggerControl, sim::CardReg::Trigger::SoftwarePulse);
    const auto records = take(3, 12);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], 9u);
    EXPECT_EQ(records[0][1], 8u) << "software condition";
    EXPECT_EQ(records[0][5], 0x1111u);
    EXPECT_EQ(records[0][6], 0x22u);
}

TEST_F(CardRecordsTest, APulsedTriggerInputReachesTheRingOnItsConfiguredEdge)
{
    // The trigger command's line in on the falling edge (value 1): bit 1 without bit 0.
    card->writeRegister(0, sim::CardReg::TriggerControl, sim::CardReg::Trigger::LineIn);
    card->model().pulseTriggerInput(1, true);
    EXPECT_TRUE(take(3, 12).empty()) << "the pulse starts with its rising edge";
    // Twice the pulse length puts the clock well past the falling edge, which the card picks up in
    // service().
    clock.advance(2 * sim::kTriggerInputPulseNs);
    card->service();
    const auto records = take(3, 12);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][1], sim::CardReg::Trigger::ConditionLineIn);
    EXPECT_EQ(records[0][7], sim::CardReg::Trigger::EdgeFalling) << "edge word";
}

TEST_F(CardRecordsTest, TimerPacketsFollowTheClockInTheSixWordHeaderLayout)
{
    // Chosen before the timer is enabled, so that the packets are written with six header words
    // and take(6, 12) steps correctly.
    card->writeRegister(0, DmaEngine::RegRxControl, DmaEngine::RxControl::Version2);
    card->writeRegister(0, sim::CardReg::TimerPeriod, 1000); // microseconds
    card->writeRegister(0, SimPciCard::RegEnable, sim::CardReg::EnableBits::TimerPackets);
    // 3.5 ms at a period of 1 ms gives three packets; the half period left over keeps the count
    // away from a boundary.
    clock.advance(3'500'000);
    card->service();
    const auto records = take(6, 12);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0][1], 16u);
    EXPECT_EQ(records[1][2] - records[0][2], 1000u) << "time stamps one period apart";
    EXPECT_EQ(card->readRegister(0, DmaEngine::RegRxControl), DmaEngine::RxControl::Version2);
}

TEST_F(SimPciCardTest, UserCardIdPersistsPerSerialNumber)
{
    // The process id keeps parallel runs apart, and the removal below clears what an aborted run
    // with the same id may have left.
    const std::string dir = ::testing::TempDir() + "simpci-" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    {
        // The inner scope destroys the first card before the second one with the same serial
        // number is made, so the value has to come from the directory.
        auto card = make(pmcProfile(31), dir);
        card->writeRegister(0, SimPciCard::RegUserCardId, 0xC0FFEE);
    }
    auto again = make(pmcProfile(31), dir);
    EXPECT_EQ(again->readRegister(0, SimPciCard::RegUserCardId), 0xC0FFEEu);
    auto other = make(pmcProfile(32), dir);
    EXPECT_EQ(other->readRegister(0, SimPciCard::RegUserCardId), 0u);
    std::filesystem::remove_all(dir);
}

TEST_F(SimPciCardTest, StuckTerminationBitsIgnoreWrites)
{
    auto card = make(pmcProfile(33));
    // The first argument selects the stuck bits and the second gives their value: writing 0x7 with
    // bit 2 stuck at 0 reads back as 0x3.
    card->injectStuckTermination(0x4, 0);
    card->writeRegister(0, SimPciCard::RegTermination, 0x7);
    EXPECT_EQ(card->readRegister(0, SimPciCard::RegTermination), 0x3u);
}

} // namespace
