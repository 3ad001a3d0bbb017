/*
 * Plugs simulated cards into a simulated bus and checks what the driver makes of them: load and
 * event log, slots and names, refused cards, and access to registers through the mapped windows.
 * plug() takes a card through add-device and start; the tests then read the outcome from
 * lastPlugStatus, the device extension, tvdGlobals and the event log. The driver is already loaded
 * when a test begins, so a test that changes start conditions unloads it first and ends with it
 * started again. The last test needs no card and calls the bit-field helpers directly.
 */
#include "driver/tests/DriverFixture.h"

#include "driver/kernel/EventLogSink.h"
#include "driver/kernel/tests/FakeDeviceModel.h"

#include <map>

namespace tvdtest {
namespace {

std::vector<uint32_t> loggedIds(const tvk::Runtime& runtime)
{
    std::vector<uint32_t> ids;
    for (const auto& record : runtime.eventLog()) {
        tvk::EventLogPacket packet{};
        // Copies no more than the record holds, so a short record leaves the rest of the packet
        // zero and a long one is cut at the packet's end.
        std::memcpy(&packet, record.bytes.data(), std::min(sizeof packet, record.bytes.size()));
        ids.push_back(packet.errorCode);
    }
    return ids;
}

tvk::EventLogPacket lastEntry(const tvk::Runtime& runtime)
{
    // An empty log gives a packet of zeros instead of reading past the log's end.
    tvk::EventLogPacket packet{};
    const auto log = runtime.eventLog();
    if (!log.empty())
        std::memcpy(&packet, log.back().bytes.data(), std::min(sizeof packet, log.back().bytes.size()));
    return packet;
}

using Slots = DriverTest;

TEST_F(Slots, EventLogLevelDecidesWhetherAnythingIsLogged)
{
    // The level is changed only while the driver is unloaded, so that the next start takes it up.
    // At level 0, loading, plugging, removing and unloading all leave the log empty.
    tvdDriverUnload(driver);
    runtime.clearEventLog();
    runtime.registry().setDword(parametersKey(), "EventLogLevel", 0);
    startDriver();
    plug();
    EXPECT_TRUE(runtime.eventLog().empty());
    bus.remove(0);
    tvdDriverUnload(driver);
    EXPECT_TRUE(runtime.eventLog().empty());

    // Without the registry value the level is 2. The log was empty up to here, so the loaded
    // message is its one entry.
    runtime.registry().deleteValue(parametersKey(), "EventLogLevel");
    startDriver();
    EXPECT_EQ(tvdGlobals.ulEventLogLevel, 2u);
    EXPECT_EQ(loggedIds(runtime), std::vector<uint32_t>{TVD_MSG_DRIVER_LOADED});
}

TEST_F(Slots, OldSystemsDoNotLoadTheDriver)
{
    tvdDriverUnload(driver);
    runtime.clearEventLog();
    runtime.setWdmVersion(1, 0x05);
    // The refused entry gets a driver object of its own, which leaves the fixture's object free
    // for the regular start below.
    tvk::DriverObject other{u"\\Driver\\TVK310"};
    EXPECT_EQ(tvdDriverEntry(other, tvk::Registry::serviceKey("TVK310")), Status::Unsuccessful);
    EXPECT_EQ(loggedIds(runtime), std::vector<uint32_t>{TVD_MSG_OS_UNSUPPORTED});
    // The version has to be raised again first, or startDriver would be refused in the same way.
    runtime.setWdmVersion(6, 0);
    startDriver();
}

TEST_F(Slots, EightCardsGetSlotsZeroToSevenAndTheNinthNone)
{
    for (uint32_t i = 0; i < 8; ++i) {
        const size_t s = plug();
        ASSERT_EQ(lastPlugStatus, Status::Success);
        EXPECT_EQ(ext(s)->ulSlot, i);
        // The top byte of the card id is the slot plus one, so slot 0 gives 1 and a top byte of 0
        // belongs to no slot.
        EXPECT_EQ(ext(s)->ulCardId >> 24, i + 1);
        EXPECT_TRUE(io.linkExists(tvk::toU16("\\??\\TARVICK31_ERAY_D" + std::to_string(i))));
        EXPECT_NE(io.findDevice(tvk::toU16("\\Device\\TARVICK31_D" + std::to_string(i))), nullptr);
    }
    runtime.clearEventLog();
    const size_t ninth = plug();
    EXPECT_EQ(lastPlugStatus, Status::Unsuccessful);
    // The refused card stays on the bus, but the driver has attached no device to it.
    EXPECT_EQ(bus.physicalDevice(ninth)->attachedDevice, nullptr);
    EXPECT_EQ(lastEntry(runtime).errorCode, TVD_MSG_MAX_CARDS);
    EXPECT_EQ(lastEntry(runtime).uniqueValue, 3u);

    // A card removed from slot 3 frees slot 3 for the next one.
    bus.remove(3);
    EXPECT_FALSE(io.linkExists(u"\\??\\TARVICK31_ERAY_D3"));
    // The new card's index on the bus is not its slot, so the slot is read through ext(next).
    const size_t next = plug();
    ASSERT_EQ(lastPlugStatus, Status::Success);
    EXPECT_EQ(ext(next)->ulSlot, 3u);
}

TEST_F(Slots, FailedDeviceOrLinkCreationLeavesNoDevice)
{
    struct Case {
        const char* what;
        bool link;
        uint32_t message;
    };
    for (const Case& c :
         {Case{"device", false, TVD_MSG_CREATE_DEVICE_FAILED}, Case{"link", true, TVD_MSG_SYMLINK_FAILED}}) {
        SCOPED_TRACE(c.what);
        // Injected inside add-device, so that the bus's own device object is not the one refused.
        driver.addDevice = c.link ? +[](tvk::DriverObject& d, tvk::DeviceObject& pdo) {
            // The unary plus turns each lambda into a plain function pointer, which gives both
            // branches one type and fits the hook. Such a lambda can't capture anything, so it
            // reaches the I/O manager through current().
            tvk::IoManager::current().failNextSymbolicLink(Status::ObjectNameCollision);
            return tvdPnpAddDevice(d, pdo);
        }
                                  : +[](tvk::DriverObject& d, tvk::DeviceObject& pdo) {
                                        tvk::IoManager::current().failNextCreateDevice(Status::InsufficientResources);
                                        return tvdPnpAddDevice(d, pdo);
                                    };
        // Counted anew in each round, because the refused card of the round before leaves its bus
        // device behind.
        const size_t before = io.deviceCount();
        const size_t s = plug();
        EXPECT_NE(lastPlugStatus, Status::Success);
        EXPECT_EQ(bus.physicalDevice(s)->attachedDevice, nullptr) << "detached before deletion";
        EXPECT_EQ(io.deviceCount(), before + 1) << "only the bus's own device";
        EXPECT_EQ(lastEntry(runtime).errorCode, c.message);
        EXPECT_EQ(lastEntry(runtime).finalStatus,
                  tvk::toU32(c.link ? Status::ObjectNameCollision : Status::InsufficientResources));
        EXPECT_EQ(tvdGlobals.Slots[0], 0) << "the slot stays free";
    }
    // With the real routine back in place, the next card gets slot 0, which proves that neither
    // failure used it up.
    driver.addDevice = tvdPnpAddDevice;
    const size_t good = plug();
    ASSERT_EQ(lastPlugStatus, Status::Success);
    EXPECT_EQ(ext(good)->ulSlot, 0u);
}

// A card that fails its start stays added but takes nothing.
TEST_F(Slots, ACardThatDidNotStartAnswersDeviceNotConnected)
{
    sim::pci::PciCardProfile profile = sim::pci::pmcProfile();
    // Type 7 with firmware 0x10400 needs a fourth window, and this profile has three; the table in
    // CardLayoutTable holds the same case.
    profile.description.type = 7;
    profile.description.firmwareVersion = 0x10400;
    profile.barSizes = {4096, 4096, 0x200000, 0};
    runtime.clearEventLog();
    const size_t s = plug(profile);
    EXPECT_EQ(lastPlugStatus, Status::DeviceConfigurationError);
    EXPECT_EQ(loggedIds(runtime).back(), TVD_MSG_RESOURCES_INVALID);
    ASSERT_NE(ext(s), nullptr);
    // The extension outlives the failed start, and this flag in it goes with the refusal of open
    // below.
    EXPECT_EQ(ext(s)->bUnavailable, 1);
    tvk::Handle h;
    EXPECT_EQ(open(0, pid, h), Status::DeviceNotConnected);
}

TEST_F(Slots, CardLayoutTable)
{
    struct Case {
        uint32_t type;
        std::array<uint64_t, 4> bars;
        uint32_t count;
        uint32_t firmware;
        bool ok;
    };
    // Several rows come in pairs around a limit: type 5 with a first window of 512 bytes is
    // accepted up to firmware 0x103FF and refused from 0x10400. For type 7 the window count
    // matters too, since 0x10400 is refused with three windows and accepted with four.
    const Case cases[] = {
        {5, {512, 2048, 0x200000, 0}, 3, 0x103FF, true},         {5, {512, 2048, 0x200000, 0}, 3, 0x10400, false},
        {8, {1024, 2048, 0x200000, 0}, 3, 0x203FF, true},        {5, {1024, 4096, 0x100000, 0}, 3, 0x300FF, true},
        {5, {1024, 4096, 0x100000, 0}, 3, 0x30100, false},       {5, {1024, 4096, 0x100000, 2048}, 4, 0x402FF, true},
        {7, {4096, 4096, 0x200000, 0}, 3, 0x103FF, true},        {7, {4096, 4096, 0x200000, 0}, 3, 0x10400, false},
        {7, {4096, 4096, 0x200000, 2048}, 4, 0x10400, true},     {9, {4096, 0x10000, 0x100000, 2048}, 4, 0x50000, true},
        {9, {4096, 0x10000, 0x100000, 2048}, 4, 0x4FFFF, false}, {9, {4096, 4096, 0x200000, 2048}, 4, 0x10000, false},
        {6, {4096, 0x10000, 0x100000, 2048}, 4, 0x60000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tvdCheckCardLayout(c.type, c.bars.data(), c.count, c.firmware), c.ok)
            << "type " << c.type << " bar0 " << c.bars[0] << " fw " << std::hex << c.firmware;
}

// Counts the card reports beyond what the driver's arrays hold are not taken.
TEST_F(Slots, ControllerCountsAboveTheArraysAreRefused)
{
    auto fake = std::make_unique<tvk::testing::FakeDeviceModel>(std::vector<uint64_t>{4096, 0x10000, 0x100000, 2048},
                                                                0x2042, 9);
    // The registers are set before the model is moved into cards, as fake is empty after that.
    fake->poke(0, REG_FIRMWARE_VERSION, tvk::AccessWidth::Dword, 0x60310);
    fake->poke(0, REG_COUNTS_1, tvk::AccessWidth::Dword, 0x0FF);
    fake->poke(0, REG_COUNTS_2, tvk::AccessWidth::Dword, 0x0FF);
    cards.push_back(std::move(fake));
    size_t s = 0;
    ASSERT_EQ(bus.plugIn(*cards.back(), driver, s), Status::Success);
    // A count that is too large becomes 0 and is not cut to the array size; the card still starts,
    // but without controllers.
    EXPECT_EQ(ext(s)->ucNumFrCc, 0);
    EXPECT_EQ(ext(s)->ucNumCanCc, 0);
}

// Stands in for a controller and keeps what was written. An offset never written reads 0x5A5A5A5A,
// which can't be mistaken for the all ones of a refused read, and reading adds no entry, so
// regs.count tells whether a write arrived.
struct RecordingBlock : sim::pci::RegisterBlock {
    std::map<uint32_t, uint32_t> regs;
    uint32_t read(uint32_t offset) override { return regs.count(offset) ? regs[offset] : 0x5A5A5A5A; }
    void write(uint32_t offset, uint32_t value) override { regs[offset] = value; }
};

TEST_F(Slots, RegisterAddressingAndBounds)
{
    const size_t s = plug(sim::pci::pmcIIProfile(310004, 2, 4));
    RecordingBlock can1;
    card(s).attachCan(1, &can1);
    TVD_DEVICE_EXTENSION* e = ext(s);
    EXPECT_EQ(e->ulCanBaseOffset, 0x8000u);
    tvdWriteCcRegister(e, 0x0C, 0x1234, TVD_CC_CAN, 1);
    EXPECT_EQ(can1.regs[0x0C], 0x1234u) << "0x8000 + 0x2000 + 0x0C";
    EXPECT_EQ(tvdReadRegister(e, 0x0C, TVD_REGION_CONTROLLER, TVD_CC_CAN, 1), 0x1234u);
    EXPECT_EQ(tvdReadRegister(e, 0x0C, TVD_REGION_CONTROLLER, 7, 1), 0xFFFFFFFFu) << "unknown controller kind";

    // Beyond the window: reads give all ones, writes vanish; offsets near 4 GB do not wrap.
    for (uint32_t offset : {0xFFDu, 0x1000u, 0xFFFFFFFCu})
        EXPECT_EQ(tvdReadRegister(e, offset, TVD_REGION_CARD, TVD_CC_NONE, 0), 0xFFFFFFFFu) << offset;
    // Added in 32 bits, 0xFFFFFFFC plus the CAN base 0x8000 plus three steps of 0x2000 would come
    // out as 0xDFFC, a small offset that looks usable. The read must give all ones instead.
    EXPECT_EQ(tvdReadRegister(e, 0xFFFFFFFC, TVD_REGION_CONTROLLER, TVD_CC_CAN, 3), 0xFFFFFFFFu);
    tvdWriteCcRegister(e, 0xFFFFFFF0, 1, TVD_CC_FLEXRAY, 3);
    tvdWriteCardRegister(e, 0x1000, 1);
    tvdWriteCardRegister(e, REG_USER_CARD_ID, 0xCAFE);
    EXPECT_EQ(reg(s, REG_USER_CARD_ID), 0xCAFEu);
    // A controller write is bounded by the smaller of the derived window and the mapping.
    e->ulCcWindow = 0x9000;
    // The address is 0x8000 + 0x2000 + 0x1000 = 0xB000, beyond the window of 0x9000 just set, so
    // the block never sees the write.
    tvdWriteCcRegister(e, 0x1000, 0x77, TVD_CC_CAN, 1);
    EXPECT_EQ(can1.regs.count(0x1000), 0u);
    // The card was given the address of the local can1, so it leaves the bus while that block
    // still exists.
    bus.remove(s);
}

TEST(RegisterFields, InsertAndLowestBit)
{
    // The arguments are the old word, the value and the field's mask. The value is moved up to the
    // mask's lowest bit and cut to the mask: 0x1F for the mask 0xF00 becomes 0x1F00, then 0xF00.
    // Bits outside the mask keep their old state.
    EXPECT_EQ(tvdInsertFieldValue(0xFFFFFFFF, 0x12345678, 0xFFFFFFFF), 0x12345678u);
    EXPECT_EQ(tvdInsertFieldValue(0xFFFFFFFF, 0x0, 0x00000F00), 0xFFFFF0FFu);
    EXPECT_EQ(tvdInsertFieldValue(0, 0x1F, 0x00000F00), 0x00000F00u) << "value cut to the field";
    EXPECT_EQ(tvdInsertFieldValue(0x1, 1, 0x80000000), 0x80000001u);
    // Zero has no set bit and gives 32, one more than the highest bit number, which is no valid
    // shift count for a 32-bit word.
    EXPECT_EQ(tvdLowestSetBit(0), 32u);
    EXPECT_EQ(tvdLowestSetBit(0x40000000), 30u);
}

} // namespace
} // namespace tvdtest
