#include "sim/card/Flash.h"
#include "sim/card/ImageTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace sim {
namespace {

using namespace FlashReg;

class FlashTest : public ::testing::Test {
protected:
    static std::filesystem::path tempFile(const char* name)
    {
        const char* base = std::getenv("XDG_STATE_HOME");
        auto dir = std::filesystem::path(base ? base : "/tmp") / ("simcard-flash-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return dir / name;
    }
    bool busy(Flash& flash, uint32_t control) { return flash.readRegister(control) & Control::BusyMask; }
    // A command and the wait for its end, as the driver polls the busy bits.
    void command(Flash& flash, uint32_t control, uint32_t value)
    {
        flash.writeRegister(control, value);
        scheduler.advanceTo(scheduler.now() + 1'000'000);
        ASSERT_FALSE(busy(flash, control));
    }

    Scheduler scheduler;
};

TEST_F(FlashTest, EraseWriteReadBackThroughTheBlockInterface)
{
    Flash flash(scheduler, 0x400000);
    flash.setTiming({1'000'000'000, 10'000, 0});
    const uint32_t address = 0x60000;

    flash.writeRegister(Address2, address);
    flash.writeRegister(Control2, Control::Erase);
    EXPECT_EQ(flash.readRegister(Control2), Control::Erase);
    scheduler.advanceTo(999'999'999);
    EXPECT_TRUE(busy(flash, Control2));
    scheduler.advanceTo(1'000'000'000);
    EXPECT_FALSE(busy(flash, Control2));

    for (uint32_t i = 0; i < kBlockWords; ++i)
        flash.writeRegister(WriteBlock2 + 4 * i, 0xA5000000 | i);
    flash.writeRegister(Address2, address);
    flash.writeRegister(Control2, Control::BlockMode | Control::Write);
    EXPECT_TRUE(busy(flash, Control2));
    scheduler.advanceTo(scheduler.now() + 16 * 10'000);
    EXPECT_FALSE(busy(flash, Control2));

    flash.writeRegister(Address2, address);
    flash.writeRegister(Control2, Control::BlockMode | Control::Read);
    for (uint32_t i = 0; i < kBlockWords; ++i)
        EXPECT_EQ(flash.readRegister(ReadBlock2 + 4 * i), 0xA5000000 | i);
    flash.writeRegister(Address2, address + 4);
    flash.writeRegister(Control2, Control::Read);
    EXPECT_EQ(flash.readRegister(ReadData2), 0xA5000001u);
}

// A block addressed at the very top of the address range must not wrap to the start of the flash.
TEST_F(FlashTest, BlockAtTheTopOfTheAddressRangeDoesNotWrap)
{
    Flash flash(scheduler, 0x400000);
    for (uint32_t i = 0; i < kBlockWords; ++i)
        flash.writeRegister(WriteBlock2 + 4 * i, 0);
    flash.writeRegister(Address2, 0xFFFFFFF0);
    command(flash, Control2, Control::BlockMode | Control::Write);
    EXPECT_TRUE(flash.sectorErased(0));

    flash.programWord(0, 0x12345678);
    flash.writeRegister(Address2, 0xFFFFFFF0);
    command(flash, Control2, Control::BlockMode | Control::Read);
    for (uint32_t i = 0; i < kBlockWords; ++i)
        EXPECT_EQ(flash.readRegister(ReadBlock2 + 4 * i), 0xFFFFFFFFu) << i;
}

TEST_F(FlashTest, WordInterfaceProgramsLikeNorAndReportsItsSize)
{
    Flash flash(scheduler, 0x2000000);
    flash.writeRegister(Address1, kSizeQuery);
    EXPECT_EQ(flash.readRegister(Address1), 0x2000000u);

    flash.writeRegister(Address1, 0x100);
    flash.writeRegister(WriteData1, 0xF0F0F0F0);
    command(flash, Control1, Control::Write);
    flash.writeRegister(WriteData1, 0xFF00FF00); // without an erase, bits only clear
    command(flash, Control1, Control::Write);
    command(flash, Control1, Control::Read);
    EXPECT_EQ(flash.readRegister(ReadData1), 0xF000F000u);
    EXPECT_EQ(flash.readWord(0x2000000), 0xFFFFFFFFu); // outside the array
}

TEST_F(FlashTest, CommandsDuringAnEraseAreIgnoredAndListed)
{
    Violations violations;
    Flash flash(scheduler, 0x400000);
    flash.setViolations(&violations);
    flash.programWord(0x20000, 0x12345678);
    flash.writeRegister(Address2, 0x20000);
    flash.writeRegister(Control2, Control::Erase);
    flash.writeRegister(Control2, Control::Read); // the driver forgot to wait
    EXPECT_EQ(flash.readRegister(Control2), Control::Erase) << "still the erase, no read started";
    ASSERT_EQ(violations.list().size(), 1u);
    scheduler.advanceTo(scheduler.now() + kSectorEraseNs);
    EXPECT_FALSE(busy(flash, Control2));
    command(flash, Control2, Control::Read);
    EXPECT_EQ(flash.readRegister(ReadData2), 0xFFFFFFFFu);
}

TEST_F(FlashTest, StuckBusyAndInterfaceReset)
{
    Flash flash(scheduler, 0x400000);
    flash.setStuckBusy(true);
    flash.writeRegister(Control1, Control::Erase);
    scheduler.advanceTo(10'000'000'000);
    EXPECT_TRUE(busy(flash, Control1));
    flash.setStuckBusy(false);
    flash.writeRegister(Control1, Control::Reset);
    EXPECT_FALSE(busy(flash, Control1));
}

// The reset bit holds the interface in reset for a pulse of at least a microsecond; interfaces the
// running firmware lacks do nothing. Each misuse is listed.
TEST_F(FlashTest, ResetPulseAndTheInterfacesOfTheFirmware)
{
    Violations violations;
    Flash flash(scheduler, 0x400000);
    flash.setViolations(&violations);
    flash.programWord(0x100, 0);

    flash.writeRegister(Control1, Control::Reset);
    scheduler.advanceTo(scheduler.now() + kFlashResetPulseNs - 1);
    flash.writeRegister(Control1, 0);
    ASSERT_EQ(violations.list().size(), 1u) << "a pulse too short";
    flash.writeRegister(Control1, Control::Reset);
    scheduler.advanceTo(scheduler.now() + kFlashResetPulseNs);
    flash.writeRegister(Control1, 0);
    EXPECT_EQ(violations.list().size(), 1u);

    flash.setInterfaces(true, false);
    flash.writeRegister(Address2, 0x100);
    flash.writeRegister(Control2, Control::BlockMode | Control::Read);
    EXPECT_EQ(violations.list().size(), 2u) << "a block read before the firmware has them";
    EXPECT_FALSE(busy(flash, Control2));

    flash.setInterfaces(false, false);
    flash.writeRegister(Address2, 0x100);
    flash.writeRegister(Control2, Control::Erase);
    EXPECT_EQ(violations.list().size(), 4u) << "the second form on firmware without it";
    EXPECT_EQ(flash.readRegister(Control2), 0u);
    EXPECT_EQ(flash.readWord(0x100), 0u) << "nothing erased";
    command(flash, Control1, Control::Read); // the first form stays
    EXPECT_EQ(violations.list().size(), 4u);
}

TEST_F(FlashTest, ContentsPersistAcrossInstances)
{
    const auto file = tempFile("persist.flash");
    std::filesystem::remove(file);
    {
        Flash flash(scheduler, 0x400000, file);
        flash.programWord(0x20004, 0x12345678);
        flash.programWord(0x3FFFFC, 0);
    }
    Flash again(scheduler, 0x400000, file);
    EXPECT_EQ(again.readWord(0x20004), 0x12345678u);
    EXPECT_EQ(again.readWord(0x3FFFFC), 0u);
    EXPECT_EQ(again.readWord(0x20000), 0xFFFFFFFFu);
    EXPECT_TRUE(again.sectorErased(0x40000));
    again.eraseSector(0x20000);
    again.flush();
    Flash third(scheduler, 0x400000, file);
    EXPECT_EQ(third.readWord(0x20004), 0xFFFFFFFFu);
}

TEST_F(FlashTest, ImageTableShowsSlotsAndKeepsSelectionForTheNextStart)
{
    Flash flash(scheduler, 0x2000000);
    const SlotLayout layout{0x20000, 0x380000, 9};
    flash.programWord(layout.base(2) + kImageTypeOffset, 0x19);
    flash.programWord(layout.base(2) + kImageVersionOffset, 0x00060400);
    ImageTable table(flash, layout, 1, 1);

    EXPECT_EQ(table.read(ImageReg::Mode), 1u);
    EXPECT_EQ(table.read(ImageReg::Current), 1u);
    EXPECT_EQ(table.read(ImageReg::VersionBase + 2 * ImageReg::kStride), 0x00060400u);
    EXPECT_EQ(table.read(ImageReg::TypeBase + 3 * ImageReg::kStride), 0xFFFFFFFFu); // erased slot

    table.write(ImageReg::Select, 2);
    EXPECT_EQ(table.selectedSlot(), 2u);
    table.write(ImageReg::Latch, 1);
    EXPECT_EQ(table.read(ImageReg::Current), 1u); // still running the old one
    table.write(ImageReg::Select, 9);             // no such slot
    EXPECT_EQ(table.selectedSlot(), 2u);

    // The snapshot takes a microsecond; a read before it settled is listed.
    Violations violations;
    table.setTiming(&scheduler, &violations);
    table.write(ImageReg::Latch, 1);
    (void)table.read(ImageReg::Current);
    EXPECT_EQ(violations.list().size(), 1u);
    scheduler.advanceTo(scheduler.now() + kImageLatchNs);
    (void)table.read(ImageReg::Current);
    EXPECT_EQ(violations.list().size(), 1u);

    // A version written after the last snapshot shows once the table is latched again.
    flash.programWord(layout.base(3) + kImageVersionOffset, 0x00060500);
    EXPECT_EQ(table.read(ImageReg::VersionBase + 3 * ImageReg::kStride), 0xFFFFFFFFu);
    table.write(ImageReg::Latch, 1);
    scheduler.advanceTo(scheduler.now() + kImageLatchNs);
    EXPECT_EQ(table.read(ImageReg::VersionBase + 3 * ImageReg::kStride), 0x00060500u);
}

} // namespace
} // namespace sim
