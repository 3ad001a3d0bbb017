#include "sim/card/Flash.h"
#include "sim/card/ImageTable.h"
#include "sim/card/StateFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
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
    std::filesystem::remove(Flash::journalOf(file));
    {
        Flash flash(scheduler, 0x400000, file);
        flash.programWord(0x20004, 0x12345678);
        flash.programWord(0x3FFFFC, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(Flash::journalOf(file))) << "folded into the file at the end";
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

// ---------------------------------------------------------------------------------------------
// What the file holds when the flash's host ends without a word: each case runs in a child process
// that ends at once (as a kill or a crash ends a host), never destroying its flash.

class FlashFileTest : public FlashTest {
protected:
    void SetUp() override
    {
        file = tempFile("crash.flash");
        std::filesystem::remove(file);
        std::filesystem::remove(Flash::journalOf(file));
    }
    void TearDown() override { statefile::setWriteHook(nullptr); }

    // A block through the second interface, as the driver writes one.
    void programBlock(Flash& flash, uint32_t address, uint32_t first)
    {
        for (uint32_t i = 0; i < kBlockWords; ++i)
            flash.writeRegister(WriteBlock2 + 4 * i, first + i);
        flash.writeRegister(Address2, address);
        command(flash, Control2, Control::BlockMode | Control::Write);
    }
    void expectBlock(const Flash& flash, uint32_t address, uint32_t first)
    {
        for (uint32_t i = 0; i < kBlockWords; ++i)
            EXPECT_EQ(flash.readWord(address + 4 * i), first + i) << std::hex << address + 4 * i;
    }
    void expectErased(const Flash& flash, uint32_t address)
    {
        for (uint32_t i = 0; i < kBlockWords; ++i)
            EXPECT_EQ(flash.readWord(address + 4 * i), 0xFFFFFFFFu) << std::hex << address + 4 * i;
    }

    // A write that stops halfway through and ends the process, as a host killed inside it.
    static ssize_t dieHalfway(int fd, const void* data, size_t size, off_t offset)
    {
        const size_t half = std::max<size_t>(1, size / 2);
        (void)(offset < 0 ? ::write(fd, data, half) : ::pwrite(fd, data, half, offset));
        std::_Exit(3);
    }

    std::filesystem::path file;
};

TEST_F(FlashFileTest, EachEraseAndWriteIsInTheFileOnceTheFlashHasTakenIt)
{
    {
        Flash before(scheduler, 0x400000, file);
        before.programWord(0x40000, 0x11111111);
    }
    EXPECT_EXIT(
        {
            Flash flash(scheduler, 0x400000, file);
            flash.setTiming({500'000, kWordProgramNs, kFlashReadNs}); // an erase within one command's wait
            flash.writeRegister(Address2, 0x40000);
            command(flash, Control2, Control::Erase);
            programBlock(flash, 0x40040, 0xA0000000);
            flash.writeRegister(Address1, 0x60000);
            flash.writeRegister(WriteData1, 0x5A5A5A5A);
            command(flash, Control1, Control::Write);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    Flash after(scheduler, 0x400000, file);
    EXPECT_EQ(after.readWord(0x40000), 0xFFFFFFFFu) << "erased";
    expectBlock(after, 0x40040, 0xA0000000);
    EXPECT_EQ(after.readWord(0x60000), 0x5A5A5A5Au);
}

// A host that dies inside the write of an operation's record: the operations before it are kept,
// the one it wrote is not there at all, not a part of it.
TEST_F(FlashFileTest, AnOperationCutOffInItsWriteIsLostWholeAndTheOnesBeforeAreKept)
{
    EXPECT_EXIT(
        {
            Flash flash(scheduler, 0x400000, file);
            programBlock(flash, 0x80000, 0xB0000000);
            statefile::setWriteHook(&dieHalfway);
            programBlock(flash, 0x80040, 0xC0000000);
        },
        ::testing::ExitedWithCode(3), "");
    Flash after(scheduler, 0x400000, file);
    expectBlock(after, 0x80000, 0xB0000000);
    expectErased(after, 0x80040);
    programBlock(after, 0x800C0, 0xD0000000);
    after.flush();
    Flash third(scheduler, 0x400000, file);
    expectBlock(third, 0x800C0, 0xD0000000);
}

// A host that dies while it writes the new file of a fold: the old file and the journal are still
// there, and give the flash as it was.
TEST_F(FlashFileTest, AFoldCutOffInItsWriteKeepsTheOldFileAndTheJournal)
{
    EXPECT_EXIT(
        {
            Flash flash(scheduler, 0x400000, file);
            programBlock(flash, 0xA0000, 0xE0000000);
            flash.flush();
            programBlock(flash, 0xC0000, 0xF0000000);
            statefile::setWriteHook(&dieHalfway);
            flash.flush();
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(std::filesystem::exists(Flash::journalOf(file)));
    Flash after(scheduler, 0x400000, file);
    expectBlock(after, 0xA0000, 0xE0000000);
    expectBlock(after, 0xC0000, 0xF0000000);
}

// A host that dies after a fold renamed its new file but before it removed the journal: the
// journal replayed onto the file that holds it already changes nothing.
TEST_F(FlashFileTest, AJournalReplayedOntoTheFileItWasFoldedIntoChangesNothing)
{
    const auto kept = tempFile("crash.flash.kept");
    {
        Flash flash(scheduler, 0x400000, file);
        flash.programWord(0x20000, 0x0F0F0F0F); // a program, an erase, programs after it
        flash.programWord(0x40000, 0x00FF00FF);
        flash.eraseSector(0x40000);
        flash.programWord(0x40000, 0x12345678);
        flash.programWord(0x20000, 0xFFFF0000); // twice on one word without an erase
        std::filesystem::copy_file(Flash::journalOf(file), kept, std::filesystem::copy_options::overwrite_existing);
    }
    ASSERT_FALSE(std::filesystem::exists(Flash::journalOf(file)));
    std::filesystem::rename(kept, Flash::journalOf(file));
    Flash after(scheduler, 0x400000, file);
    EXPECT_EQ(after.readWord(0x20000), 0x0F0F0000u);
    EXPECT_EQ(after.readWord(0x40000), 0x12345678u);
    EXPECT_EQ(after.readWord(0x40004), 0xFFFFFFFFu);
}

// Keeping each write costs about the bytes written, not the whole file per write: a PMC II image
// slot written block by block writes its journal once (20 bytes a block besides the block's own
// 64) and no fold of the 32 MiB file; the journal is folded only past its bound.
TEST_F(FlashFileTest, WritingAnImageSlotCostsAboutItsOwnBytes)
{
    static std::atomic<uint64_t> written{0};
    written = 0;
    statefile::setWriteHook([](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        written += size;
        return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    });
    constexpr uint32_t kSlotBytes = 0x380000, kBlockBytes = 64;
    Flash flash(scheduler, 0x2000000, file);
    for (uint32_t address = 0x20000; address < 0x20000 + kSlotBytes; address += kBlockBytes)
        programBlock(flash, address, address);
    const uint64_t blocks = kSlotBytes / kBlockBytes;
    EXPECT_EQ(written.load(), blocks * (kBlockBytes + 20));
    EXPECT_EQ(std::filesystem::file_size(Flash::journalOf(file)), blocks * (kBlockBytes + 20));

    // A second slot: the journal passes its bound and is folded once, into a file of the sectors
    // that hold data.
    written = 0;
    for (uint32_t address = 0x3A0000; address < 0x3A0000 + kSlotBytes; address += kBlockBytes)
        programBlock(flash, address, address);
    EXPECT_LT(std::filesystem::file_size(Flash::journalOf(file)), kFlashJournalFoldBytes);
    EXPECT_LE(written.load(), blocks * (kBlockBytes + 20) + 2 * kSlotBytes);
    statefile::setWriteHook(nullptr);
    Flash again(scheduler, 0x2000000, file);
    expectBlock(again, 0x20000 + kSlotBytes - kBlockBytes, 0x20000 + kSlotBytes - kBlockBytes);
    expectBlock(again, 0x3A0000 + kSlotBytes - kBlockBytes, 0x3A0000 + kSlotBytes - kBlockBytes);
}

// ---------------------------------------------------------------------------------------------
// A disk without room (the seams of StateFile.h): writes and allocations fail while `full` is set.

std::atomic<bool> full{false};

ssize_t writeUnlessFull(int fd, const void* data, size_t size, off_t offset)
{
    if (full) {
        errno = ENOSPC;
        return -1;
    }
    return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
}

int reserveUnlessFull(int, off_t, off_t)
{
    if (full) {
        errno = ENOSPC;
        return -1;
    }
    return 0;
}

class FlashFullDiskTest : public FlashFileTest {
protected:
    void SetUp() override
    {
        FlashFileTest::SetUp();
        full = false;
        statefile::setWriteHook(&writeUnlessFull);
        statefile::setReserveHook(&reserveUnlessFull);
    }
    void TearDown() override
    {
        full = false;
        statefile::setReserveHook(nullptr);
        FlashFileTest::TearDown();
    }

    // The reset pulse that begins each reconfiguration of the driver.
    void reset(Flash& flash)
    {
        flash.writeRegister(Control2, Control::Reset);
        scheduler.advanceTo(scheduler.now() + kFlashResetPulseNs);
        flash.writeRegister(Control2, 0);
    }
    void waitOut() { scheduler.advanceTo(scheduler.now() + 2 * kSectorEraseNs); }
    uint32_t erase(Flash& flash, uint32_t address)
    {
        flash.writeRegister(Address2, address);
        flash.writeRegister(Control2, Control::Erase);
        waitOut();
        return flash.readRegister(Control2) & Control::BusyMask;
    }
    // Blocks of A over the sector, kept in the file itself beside another image: a fold writes
    // sectors.
    void writeA(Flash& flash)
    {
        programBlock(flash, kOtherImage, 0);
        for (uint32_t b = 0; b < kSectorBlocks; ++b)
            programBlock(flash, kSector + 64 * b, kA + 16 * b);
        flash.flush();
    }
    // What the sector holds, block by block: 'A', 'B' (each word as written), 'e' (erased), 'x' (anything else).
    static std::string blocks(const Flash& flash)
    {
        std::string out;
        for (uint32_t b = 0; b < kSectorBlocks; ++b) {
            char kind = 0;
            for (uint32_t i = 0; i < kBlockWords; ++i) {
                const uint32_t word = flash.readWord(kSector + 64 * b + 4 * i);
                const char k = word == 0xFFFFFFFFu     ? 'e'
                             : word == kA + 16 * b + i ? 'A'
                             : word == kB + 16 * b + i ? 'B'
                                                       : 'x';
                kind = kind == 0 || kind == k ? k : 'x';
            }
            out += kind;
        }
        return out;
    }

    static constexpr uint32_t kSector = 0x40000, kSectorBlocks = 8, kOtherImage = 0x80000;
    static constexpr uint32_t kA = 0xA0000000, kB = 0x0B000000;
};

// An erase whose record cannot be written (the disk full) fails as a NOR part shows a failed
// erase: its busy bit stays set, and a reset leaves the interface busy while the disk has no room
// for what is owed, or for the journal's reserve. A reset that finds room writes what is owed and
// frees the interface. The array itself changed all along.
TEST_F(FlashFullDiskTest, AnOperationThatCannotBeKeptStaysBusyUntilAResetFindsRoom)
{
    Flash flash(scheduler, 0x400000, file);
    writeA(flash);
    full = true;
    EXPECT_EQ(erase(flash, kSector), Control::Erase) << "the failed erase stays busy";
    EXPECT_EQ(blocks(flash), "eeeeeeee") << "the chip erased";
    reset(flash);
    EXPECT_NE(flash.readRegister(Control2) & Control::BusyMask, 0u) << "no room yet: busy after the reset";

    full = false;
    statefile::setReserveHook([](int, off_t, off_t) { return errno = ENOSPC, -1; });
    reset(flash);
    EXPECT_NE(flash.readRegister(Control2) & Control::BusyMask, 0u) << "no room for the reserve";
    statefile::setReserveHook([](int, off_t, off_t) { return errno = EOPNOTSUPP, -1; });
    reset(flash);
    EXPECT_EQ(flash.readRegister(Control2) & Control::BusyMask, 0u) << "a file system without reserves";
    statefile::setReserveHook(&reserveUnlessFull);
    reset(flash);
    EXPECT_EQ(flash.readRegister(Control2) & Control::BusyMask, 0u);

    full = true;
    flash.writeRegister(Address2, kSector);
    flash.writeRegister(Control2, Control::BlockMode | Control::Write);
    waitOut();
    EXPECT_EQ(flash.readRegister(Control2) & Control::BusyMask, Control::Write) << "a failed program stays busy";
    EXPECT_FALSE(flash.programWord(kSector + 64, 0)) << "and so does every operation after it";
    EXPECT_FALSE(flash.eraseSector(kSector));
}

// A record that fails, then records that are written, then the host killed: the file and journal
// give the flash after a prefix of its operations, never operations after a lost one without it.
// The sector holds A in the file; its erase meets a full disk; then room again or not, the reset
// of the driver's next start or not, and B written over the sector's first half as the driver
// writes, a block only to an interface that is not busy.
struct KillCase {
    const char* what;
    bool room, reset, writeB;
    const char* expected;
};

TEST_F(FlashFullDiskTest, TheFilesGiveAPrefixOfTheOperationsHoweverTheHostEnds)
{
    const KillCase cases[] = {
        {"the disk still full at the start", false, true, true, "AAAAAAAA"},
        {"room again", true, false, false, "AAAAAAAA"},
        {"room again, B without a new start", true, false, true, "AAAAAAAA"},
        {"room again, a new start", true, true, false, "eeeeeeee"},
        {"room again, a new start, B", true, true, true, "BBBBeeee"},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        std::filesystem::remove(Flash::journalOf(file));
        {
            Flash flash(scheduler, 0x400000, file);
            writeA(flash);
        }
        EXPECT_EXIT(
            {
                Flash flash(scheduler, 0x400000, file);
                full = true;
                (void)erase(flash, kSector);
                full = !c.room;
                if (c.reset)
                    reset(flash);
                for (uint32_t b = 0; c.writeB && b < kSectorBlocks / 2; ++b)
                    if (!(flash.readRegister(Control2) & Control::BusyMask))
                        programBlock(flash, kSector + 64 * b, kB + 16 * b);
                std::_Exit(0); // killed
            },
            ::testing::ExitedWithCode(0), "");
        full = false;
        Flash after(scheduler, 0x400000, file);
        EXPECT_EQ(blocks(after), c.expected);
    }
}

// A start whose fold fails (the disk full) after a host died inside a record's write: the journal
// is cut back to its whole records, and what comes after them is kept behind them: a record that
// is written, or one that fails, which loses neither the records before it nor its own place.
struct FoldCase {
    const char* what;
    bool roomAfterTheStart;
    const char* expected; // the first block, the block after the torn one
};

TEST_F(FlashFullDiskTest, AFailedFoldAtStartKeepsTheRecordsAfterTheJournalsWholeOnes)
{
    const FoldCase cases[] = {
        {"room after the start", true, "AeeB"},
        {"the disk still full", false, "Aeee"},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        std::filesystem::remove(Flash::journalOf(file));
        EXPECT_EXIT(
            {
                Flash flash(scheduler, 0x400000, file);
                programBlock(flash, kSector, kA);
                statefile::setWriteHook(&dieHalfway);
                programBlock(flash, kSector + 64, kA + 16);
            },
            ::testing::ExitedWithCode(3), "");
        EXPECT_EXIT(
            {
                full = true;
                Flash flash(scheduler, 0x400000, file);
                full = !c.roomAfterTheStart;
                flash.writeRegister(Address2, kSector + 3 * 64);
                for (uint32_t i = 0; i < kBlockWords; ++i)
                    flash.writeRegister(WriteBlock2 + 4 * i, kB + 3 * 16 + i);
                flash.writeRegister(Control2, Control::BlockMode | Control::Write);
                std::_Exit(0); // killed
            },
            ::testing::ExitedWithCode(0), "");
        full = false;
        Flash after(scheduler, 0x400000, file);
        EXPECT_EQ(blocks(after).substr(0, 4), c.expected);
    }
}

// A disk with room for the journal's records but not for a fold's new file: every write to the
// new file fails while `noRoomForAFold` is set. A fold that fails stops at its first write, so
// those failures count the folds tried.
std::atomic<bool> noRoomForAFold{false};
std::atomic<int> failedFolds{0};

ssize_t writeUnlessAFold(int fd, const void* data, size_t size, off_t offset)
{
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (noRoomForAFold && target.extension() == ".new") {
        ++failedFolds;
        errno = ENOSPC;
        return -1;
    }
    return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
}

// Past the journal's bound on such a disk the fold is not tried again at every record (each try
// writes as much as the disk has free before it fails) but once the journal has grown by its
// margin, and flush() tries at once; each kind of failure is one line on standard error. Once the
// disk has room again, the next try folds.
TEST_F(FlashFullDiskTest, AFoldThatFailedIsTriedAgainOnlyAfterTheJournalGrew)
{
    constexpr uint64_t kRecordBytes = 64 + 20;
    failedFolds = 0;
    statefile::setWriteHook(&writeUnlessAFold);
    Flash flash(scheduler, 0x2000000, file);
    uint64_t journal = 0; // blocks of a slot, each one record
    const auto writeUpTo = [&](uint64_t journalBytes) {
        for (; journal + kRecordBytes <= journalBytes; journal += kRecordBytes) {
            const uint32_t address = 0x20000 + uint32_t(journal / kRecordBytes * 64);
            programBlock(flash, address, address);
        }
    };

    noRoomForAFold = true;
    ::testing::internal::CaptureStderr();
    writeUpTo(kFlashJournalFoldBytes + 1000 * kRecordBytes);
    EXPECT_EQ(failedFolds.load(), 1) << "a thousand records past the bound";
    flash.flush();
    EXPECT_EQ(failedFolds.load(), 2) << "a flush tries at once";
    const uint64_t flushedAt = journal;
    writeUpTo(flushedAt + kFlashJournalFoldRetryBytes - 1);
    EXPECT_EQ(failedFolds.load(), 2) << "not before the journal grew by the margin";
    const std::string told = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = told.find("not folded"); at != std::string::npos; at = told.find("not folded", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "one kind of failure, told once:\n" << told.substr(0, 400);
    const auto journalBytes = [&] {
        std::error_code none;
        const auto bytes = std::filesystem::file_size(Flash::journalOf(file), none);
        return none ? 0 : bytes;
    };
    EXPECT_EQ(journalBytes(), journal);

    noRoomForAFold = false;
    writeUpTo(flushedAt + kFlashJournalFoldRetryBytes + kRecordBytes);
    EXPECT_EQ(failedFolds.load(), 2);
    EXPECT_LE(journalBytes(), kRecordBytes) << "folded at the margin";
    statefile::setWriteHook(nullptr);
    Flash again(scheduler, 0x2000000, file);
    expectBlock(again, 0x20000, 0x20000);
    const uint32_t last = 0x20000 + uint32_t(journal / kRecordBytes * 64) - 64;
    expectBlock(again, last, last);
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
