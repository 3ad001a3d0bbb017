/*
 * Drives the flash and image commands against a simulated card and checks both sides: the status
 * the driver returns, and the register accesses and flash contents held by the card model. The
 * base fixture plugs a card of a chosen type and firmware, sends the requests, and turns the
 * access log into lists of commands started and sectors erased. The log accumulates, so a test
 * clears it before the step it wants to judge. Time-outs are measured on the fixture's clock.
 */
#include "driver/tests/CommandFixture.h"

#include "sim/card/Flash.h"
#include "sim/card/StateFile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace tvdtest {
namespace {

using tv::card::kPmc;
using tv::card::kPmcII;
using tv::card::kVorudarII;
using tv::card::kVorudarIISE;

// Times in these tests are nanoseconds; this is one millisecond.
constexpr uint64_t kMs = 1'000'000;
// A busy time no command outlasts (about 11 days).
constexpr uint64_t kForever = 1'000'000'000'000'000;
// A slot is 0x380000 / 0x20000 = 28 sectors long, which is the number of erases expected from a
// full slot start.
constexpr uint32_t kSlotBytes = 0x380000;
constexpr uint32_t kSector = 0x20000;
// Control registers of the two register forms. A write starts a command and a read polls for its
// end, so the helpers below tell the two apart by the access direction.
constexpr uint32_t kFirstControl = 0x168, kSecondControl = 0x908;

Status msg(tvd::MessageId id)
{
    return tvdStatus(id);
}

// Slots follow one another above the first 0x20000 bytes: slot 0 begins at 0x20000, slot 1 at
// 0x3A0000 and slot 3 at 0xAA0000.
uint32_t slotBase(uint32_t slot)
{
    return slot * kSlotBytes + 0x20000;
}

// The two ranges hold the registers of the first and the second form; both ends are included.
// Accesses outside them are ignored by the checks on flash activity.
bool isFlashRegister(uint32_t offset)
{
    return (offset >= 0x160 && offset <= 0x16C) || (offset >= 0x900 && offset <= 0x98C);
}

using Block = std::array<uint32_t, 16>;

// The same record type serves as request and reply, so the fields the caller does not fill are
// zeroed first.
tvd::ImageInfoRecord imageRequest(uint32_t slot)
{
    tvd::ImageInfoRecord request{};
    request.ownerId = platform::currentProcessId();
    request.imageIndex = slot;
    return request;
}

// Gives 16 words that differ from one another, so a swapped or repeated word is noticed. With seed
// 0xA5A50000, word 0 is the seed and word 1 is 0xA4A40101.
Block pattern(uint32_t seed)
{
    Block b{};
    for (uint32_t i = 0; i < b.size(); ++i)
        b[i] = seed ^ (i * 0x01010101u);
    return b;
}

class FlashCommands : public CommandTest {
protected:
    // The byte count is kept beside the value, so a test can tell a reply of the right length from
    // a value that merely happens to match.
    struct Word {
        Status status;
        uint32_t value;
        uint32_t bytes;
    };
    struct BlockReply {
        Status status;
        Block words;
        uint32_t bytes;
    };

    void SetUp() override
    {
        CommandTest::SetUp();
        // In pump mode a stop runs inside the command's own wait, so its drain cannot see the
        // command end: it does not wait for it here.
        tvdSetStopDrainLimit(0);
    }
    // The drain limit is set without naming a device, so it would carry over into later tests if
    // it were not put back here.
    void TearDown() override
    {
        tvdSetStopDrainLimit(kTvdStopDrainLimitNs);
        CommandTest::TearDown();
    }

    // Plugs and opens one card. The access log is switched on afterwards, so it holds the test's
    // commands and not the accesses made while the card was starting.
    void plugCard(uint32_t type, uint32_t firmware = sim::pci::kCurrentFirmware,
                  std::vector<sim::ImageDescription> images = {}, uint32_t bootSlot = 0)
    {
        sim::pci::PciCardProfile profile = cardProfile(type, firmware);
        profile.description.images = std::move(images);
        profile.description.bootSlot = bootSlot;
        plugAndOpen(profile);
        model().enableAccessLog(true);
    }
    // Closes the handle before removing the card and then empties it, so a test can plug several
    // cards in turn without keeping a handle to one that is gone.
    void unplugCard()
    {
        io.close(holder);
        holder = {};
        bus.remove(slot);
    }
    sim::Flash& flash() { return model().flash(); }

    Status start() { return send(tvd::IOCTL_TVD_RECONFIGURE_START, tvd::ReconfigureRequest{pid, 0, 0}); }
    Status startSlot(uint32_t slot)
    {
        return send(tvd::IOCTL_TVD_RECONFIGURE_START_V2, tvd::ReconfigureSlotRequest{pid, 0, 0, slot});
    }
    // The value starts at 0, so a refused read reports 0 unless the driver wrote to the reply
    // buffer; callers should look at the status first.
    Word readWord(uint32_t address)
    {
        uint32_t value = 0;
        const tvk::IoResult r = ask(tvd::IOCTL_TVD_RECONFIGURE_READ, tvd::ReconfigureRequest{pid, address, 0}, value);
        return {r.status, value, uint32_t(r.bytesReturned)};
    }
    Word readSlotWord(uint32_t address, uint32_t slot)
    {
        uint32_t value = 0;
        const tvk::IoResult r =
            ask(tvd::IOCTL_TVD_RECONFIGURE_READ_V2, tvd::ReconfigureSlotRequest{pid, address, 0, slot}, value);
        return {r.status, value, uint32_t(r.bytesReturned)};
    }
    BlockReply readBlock(uint32_t address, uint32_t slot)
    {
        Block words{};
        const tvk::IoResult r =
            ask(tvd::IOCTL_TVD_RECONFIGURE_READ_V3, tvd::ReconfigureSlotRequest{pid, address, 0, slot}, words);
        return {r.status, words, uint32_t(r.bytesReturned)};
    }
    Status writeWord(uint32_t address, uint32_t value)
    {
        return send(tvd::IOCTL_TVD_RECONFIGURE_WRITE, tvd::ReconfigureRequest{pid, address, value});
    }
    // The block travels inside the request itself. The copy takes its size from request.data, so
    // that array must not be larger than the 64 bytes of a Block.
    Status writeBlock(uint32_t address, uint32_t slot, const Block& words)
    {
        tvd::ReconfigureWriteV2Request request{pid, address, {}, slot};
        std::memcpy(request.data, words.data(), sizeof request.data);
        return send(tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2, request);
    }

    // Keeps the order of the log, which the pulse, erase and end-of-command checks rely on. With
    // writesOnly the polls of the control registers drop out.
    std::vector<sim::RegisterAccess> flashAccesses(bool writesOnly = false)
    {
        std::vector<sim::RegisterAccess> out;
        for (const sim::RegisterAccess& a : model().accessLog())
            if (a.space == sim::Space::Card && isFlashRegister(a.offset) && (a.write || !writesOnly))
                out.push_back(a);
        return out;
    }
    // The flash commands started, by control register and value (resets and their release left out).
    std::vector<std::pair<uint32_t, uint32_t>> commands()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // The low three bits start a command: 1 reads, 2 writes and 4 erases. The reset value
        // 0x8000 and its release 0 have none of them set, while the block write 0xF0000002 has and
        // is listed.
        for (const sim::RegisterAccess& a : flashAccesses(true))
            if ((a.offset == kFirstControl || a.offset == kSecondControl) && (a.value & 0x7) != 0)
                out.emplace_back(a.offset, a.value);
        return out;
    }
    // Sector addresses erased, in order.
    std::vector<uint32_t> erasedSectors()
    {
        std::vector<uint32_t> out;
        // Holds the last address written through each form, index 0 for the first and 1 for the
        // second, because an erase names its sector in an earlier write. For example, 0x20000
        // written to 0x900 and then 0x4 to 0x908 adds 0x20000 to the list.
        uint32_t address[2] = {};
        for (const sim::RegisterAccess& a : flashAccesses(true)) {
            if (a.offset == 0x160 || a.offset == 0x900)
                address[a.offset == 0x900] = a.value;
            else if ((a.offset == kFirstControl || a.offset == kSecondControl) && a.value == 0x4)
                out.push_back(address[a.offset == kSecondControl]);
        }
        return out;
    }
    // The card model records misuse of its registers on its own, so a test can get the right
    // status and data and still fail here.
    void expectNoViolations()
    {
        for (const sim::Violation& v : model().violations())
            ADD_FAILURE() << "card: " << v.what;
    }
};

// ---- the register forms ---------------------------------------------------------------------

struct CardCase {
    const char* name;
    uint32_t type, firmware;
    // Tells which form the slot commands must use on this card; the older word commands ignore it.
    bool secondForm;
};

// Firmware 0x0005FFFF and 0x00060000 lie directly on either side of the change from the first form
// to the second, so a comparison that is off by one fails on one of these cards.
const CardCase kCards[] = {
    {"VorudarII_S5", kVorudarII, 0x00050000, false},
    {"PMC_S5", kPmc, 0x0005FFFF, false},
    {"VorudarII", kVorudarII, sim::pci::kCurrentFirmware, true},
    {"VorudarIISE_S6V0", kVorudarIISE, 0x00060000, true},
    {"PMC", kPmc, sim::pci::kCurrentFirmware, true},
    {"PMCII", kPmcII, sim::pci::kCurrentFirmware, true},
};

// Runs each test once for each row of kCards, with the row's card already plugged and open when
// the body starts.
class FlashByCard : public FlashCommands, public ::testing::WithParamInterface<CardCase> {
protected:
    void SetUp() override
    {
        FlashCommands::SetUp();
        plugCard(GetParam().type, GetParam().firmware);
    }
    bool pmcII() const { return GetParam().type == kPmcII; }
    // Flash address of a slot command's offset.
    uint32_t at(uint32_t address, uint32_t slot = 0) const { return pmcII() ? slotBase(slot) + address : address; }
};

// The slot commands use the form of the card and its firmware; the older word commands always use
// the first; addresses are offsets above the boot sector on PMC II cards (a word at 0 is 0x20000).
TEST_P(FlashByCard, FormAndAddressTranslation)
{
    // The register form and the slot vary separately: cards other than the PMC II can use the
    // second form too, but their addresses are not moved by a slot.
    const uint32_t slotControl = GetParam().secondForm ? kSecondControl : kFirstControl;
    const uint32_t slot = pmcII() ? 3 : 0;
    // These words are put into the model's flash directly, so the reads are checked without
    // depending on the driver's write commands.
    flash().programWord(at(0x10, slot), 0x12345678);
    flash().programWord(at(0), 0xCAFEF00D);

    const Word word = readSlotWord(0x10, slot);
    EXPECT_EQ(word.status, Status::Success);
    EXPECT_EQ(word.bytes, 4u);
    EXPECT_EQ(word.value, 0x12345678u);
    EXPECT_EQ(commands(), (std::vector<std::pair<uint32_t, uint32_t>>{{slotControl, 0x1}}));

    model().clearAccessLog();
    const Word older = readWord(0);
    EXPECT_EQ(older.status, Status::Success);
    EXPECT_EQ(older.value, 0xCAFEF00Du);
    EXPECT_EQ(commands(), (std::vector<std::pair<uint32_t, uint32_t>>{{kFirstControl, 0x1}}));

    model().clearAccessLog();
    const Block data = pattern(0xA5A50000);
    ASSERT_EQ(writeBlock(0x40, slot, data), Status::Success);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(flash().readWord(at(0x40, slot) + 4 * i), data[i]) << i;
    using Commands = std::vector<std::pair<uint32_t, uint32_t>>;
    // The second form takes the whole block with one command, where the first needs 16, one for
    // each word. Either way the flash contents were compared above.
    if (GetParam().secondForm) {
        EXPECT_EQ(commands(), (Commands{{kSecondControl, 0xF0000002}}));
    } else {
        EXPECT_EQ(commands(), Commands(16, {kFirstControl, 0x2})) << "one word at a time through the first form";
    }

    model().clearAccessLog();
    ASSERT_EQ(writeWord(0x80, 0x0F0F0F0F), Status::Success);
    EXPECT_EQ(flash().readWord(at(0x80)), 0x0F0F0F0Fu);
    EXPECT_EQ(commands(), (std::vector<std::pair<uint32_t, uint32_t>>{{kFirstControl, 0x2}}));

    const BlockReply block = readBlock(0x40, slot);
    // Block reads depend on the firmware level and not on the form: a card can write a block
    // through the second form and still refuse to read one back.
    if (GetParam().firmware >= tv::firmware::kTimestampSource) {
        EXPECT_EQ(block.status, Status::Success);
        EXPECT_EQ(block.bytes, 64u);
        EXPECT_EQ(block.words, data);
    } else {
        EXPECT_EQ(block.status, msg(tvd::TVD_MSG_FIRMWARE_LT_S6V2));
    }
    expectNoViolations();
}

// Each bound at its edge: the last word or block of the slot (PMC II) or of the 4 MB passes, the
// next is refused with TVD_MSG_INVALID_PARAMETER and the flash is not touched.
TEST_P(FlashByCard, BoundsAtTheirEdges)
{
    // On a PMC II addresses are judged against the length of one slot, and slot 8 is the highest
    // accepted; on the other cards they are judged against 0x400000 bytes with slot 0.
    const uint32_t end = pmcII() ? kSlotBytes : 0x400000;
    const uint32_t slot = pmcII() ? 8 : 0;
    enum Command { Read, Write, ReadSlot, ReadBlock, WriteBlock };
    struct Case {
        const char* what;
        Command command;
        uint32_t address, slot;
        bool accepted;
    };
    // The far addresses catch a bound check that overflows. 0xFFFFFFFC + 4 wraps to 0 and
    // 0xFFFFFFF0 + 64 wraps to 0x30, both of which look as if they were below the end. A block at
    // end - 60 starts inside but runs 4 bytes over.
    std::vector<Case> cases = {
        {"last word", Read, end - 4, 0, true},
        {"word at the end", Read, end, 0, false},
        {"word astride the end", Read, end - 2, 0, false},
        {"word far out", Read, 0xFFFFFFFC, 0, false},
        {"last word written", Write, end - 4, 0, true},
        {"word written at the end", Write, end, 0, false},
        {"last word of the slot", ReadSlot, end - 4, slot, true},
        {"slot word at the end", ReadSlot, end, slot, false},
        {"slot word far out", ReadSlot, 0xFFFFFFFC, slot, false},
        {"last block written", WriteBlock, end - 64, slot, true},
        {"block written over the end", WriteBlock, end - 60, slot, false},
        {"block written at the end", WriteBlock, end, slot, false},
        {"block written that wraps", WriteBlock, 0xFFFFFFF0, slot, false},
    };
    // Older firmware would refuse these with its own message before the bound matters. The block
    // read refuses slot 9 on the cards without slots as well, so that case is not limited to the
    // PMC II.
    if (GetParam().firmware >= tv::firmware::kTimestampSource) {
        cases.push_back({"block read in slot 9", ReadBlock, 0, 9, false});
        cases.push_back({"last block read", ReadBlock, end - 64, slot, true});
        cases.push_back({"block read over the end", ReadBlock, end - 60, slot, false});
    }
    if (pmcII()) {
        cases.push_back({"word of slot 9", ReadSlot, 0, 9, false});
        cases.push_back({"block written to slot 9", WriteBlock, 0, 9, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the empty-log check after a refusal sees this command
        // alone.
        model().clearAccessLog();
        Status status = Status::Success;
        switch (c.command) {
        case Read:
            status = readWord(c.address).status;
            break;
        case Write:
            // Zeros are written because erased flash reads as all ones, which makes an accepted
            // write visible afterwards.
            status = writeWord(c.address, 0);
            break;
        case ReadSlot:
            status = readSlotWord(c.address, c.slot).status;
            break;
        case ReadBlock:
            status = readBlock(c.address, c.slot).status;
            break;
        case WriteBlock:
            status = writeBlock(c.address, c.slot, Block{});
            break;
        }
        if (c.accepted) {
            EXPECT_EQ(status, Status::Success);
        } else {
            EXPECT_EQ(status, msg(tvd::TVD_MSG_INVALID_PARAMETER));
            EXPECT_TRUE(flashAccesses().empty());
        }
    }
    // What the accepted writes reached: the top of the slot or of the 4 MB, nothing beyond.
    EXPECT_EQ(flash().readWord(at(end - 4, slot)), 0u);
    // The first word past slot 8 is at 0x1C20000 + 0x380000 = 0x1FA0000. It must still read as
    // erased, or an accepted write ran over the end of the slot.
    if (pmcII()) {
        EXPECT_EQ(flash().readWord(at(0, slot) + kSlotBytes), 0xFFFFFFFFu);
    }
    expectNoViolations();
}

// START erases sector 0 on the older card types; both starts reset the interface first.
TEST_P(FlashByCard, StartErasesTheFlashOfItsCard)
{
    // Zeros mark the places to watch, since an erase turns them into 0xFFFFFFFF. On a PMC II
    // 0x3FFFFC lies inside slot 1, which starts at 0x3A0000, so the older start must leave it
    // alone there too.
    flash().programWord(at(0x100), 0);
    flash().programWord(0x3FFFFC, 0);
    if (pmcII())
        flash().programWord(slotBase(1), 0);
    ASSERT_EQ(start(), Status::Success);
    EXPECT_EQ(flash().readWord(at(0x100)), 0xFFFFFFFFu);
    if (pmcII()) {
        std::vector<uint32_t> slot0;
        // 28 sectors in rising order, from 0x20000 to 0x380000. The boot sector at 0 must not be
        // among them.
        for (uint32_t i = 0; i < kSlotBytes / kSector; ++i)
            slot0.push_back(0x20000 + i * kSector);
        EXPECT_EQ(erasedSectors(), slot0) << "slot 0 only";
        EXPECT_EQ(flash().readWord(slotBase(1)), 0u) << "slot 1 survives the older START";
        EXPECT_EQ(flash().readWord(0x3FFFFC), 0u);
    } else {
        EXPECT_EQ(erasedSectors(), std::vector<uint32_t>{0});
        EXPECT_EQ(flash().readWord(0x3FFFFC), 0u);
    }
    const std::vector<sim::RegisterAccess> resets = [&] {
        std::vector<sim::RegisterAccess> out;
        for (const sim::RegisterAccess& a : flashAccesses(true))
            if (a.offset == kFirstControl && (a.value == 0x8000 || a.value == 0))
                out.push_back(a);
        return out;
    }();
    // Fatal on a mismatch, because the next check indexes both entries: the write of 0x8000 and
    // the release by 0, at least 1000 ns apart.
    ASSERT_EQ(resets.size(), 2u) << "the reset pulse through the first form";
    EXPECT_GE(resets[1].timeNs - resets[0].timeNs, 1'000u);

    model().clearAccessLog();
    // The cards without slots are given slot 7 on purpose: they accept it and erase sector 0 just
    // as they would for any other number.
    ASSERT_EQ(startSlot(pmcII() ? 4 : 7), Status::Success);
    if (pmcII()) {
        std::vector<uint32_t> slot4;
        for (uint32_t i = 0; i < kSlotBytes / kSector; ++i)
            slot4.push_back(slotBase(4) + i * kSector);
        EXPECT_EQ(erasedSectors(), slot4);
    } else {
        EXPECT_EQ(erasedSectors(), std::vector<uint32_t>{0}) << "the slot is not used";
    }
    // The log was cleared before the slot start, so the erases it lists must have gone through the
    // slot form; the older start above may use the first form on the same card.
    const uint32_t slotControl = GetParam().secondForm ? kSecondControl : kFirstControl;
    for (const auto& [control, value] : commands())
        EXPECT_EQ(control, slotControl);
    expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Cards, FlashByCard, ::testing::ValuesIn(kCards),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- erase, busy and time-outs --------------------------------------------------------------

// An erase that never ends gives TVD_MSG_TIMEOUT after 5001 polls, 100 ms apart; the slot start
// reports it as TVD_MSG_INVALID_PARAMETER.
TEST_F(FlashCommands, AnEraseThatNeverEndsTimesOut)
{
    for (const bool slotStart : {false, true}) {
        SCOPED_TRACE(slotStart ? "START_V2" : "START");
        // A new card for each start, as the erase begun by the first round would still be running
        // on the old one.
        plugCard(kPmcII);
        // The first time is for a sector erase and the second for programming a word; here only
        // the erase is made endless.
        flash().setTiming({kForever, sim::kWordProgramNs, sim::kFlashReadNs});
        const uint64_t t0 = clock.nowNs();
        const Status status = slotStart ? startSlot(2) : start();
        const uint64_t elapsed = clock.nowNs() - t0;
        EXPECT_EQ(status, slotStart ? msg(tvd::TVD_MSG_INVALID_PARAMETER) : msg(tvd::TVD_MSG_TIMEOUT));
        EXPECT_EQ(erasedSectors().size(), 1u) << "the first failure ends the start";
        size_t polls = 0;
        // A poll is a read of either control register, so the same count holds for the older start
        // and the slot start.
        for (const sim::RegisterAccess& a : flashAccesses())
            polls += !a.write && (a.offset == kFirstControl || a.offset == kSecondControl);
        EXPECT_EQ(polls, 1u + 5001u) << "the busy check after the reset, then the erase polls";
        // 5001 waits of 100 ms are 500.1 s on the test clock; the upper bound of 500.2 s leaves
        // less than one more wait.
        EXPECT_GE(elapsed, 5001 * 100 * kMs);
        EXPECT_LT(elapsed, 5002 * 100 * kMs);
        unplugCard();
    }
}

// A busy interface: the reset leaves it busy (TVD_MSG_TIMEOUT, nothing erased), word and block
// commands refuse to start, and a read or write that never ends times out after its polls.
TEST_F(FlashCommands, BusyInterfaceTimesOut)
{
    plugCard(kPmc);
    // The interface reports busy whatever is done to it, including a reset, so both starts give up
    // before erasing and the other commands before starting.
    flash().setStuckBusy(true);
    EXPECT_EQ(start(), msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_EQ(startSlot(0), msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_TRUE(erasedSectors().empty());
    EXPECT_EQ(readWord(0).status, msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_EQ(readSlotWord(0, 0).status, msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_EQ(readBlock(0, 0).status, msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_EQ(writeWord(0, 0), msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_EQ(writeBlock(0, 0, Block{}), msg(tvd::TVD_MSG_TIMEOUT)) << "a block the card would ignore";
    // The starts did write their reset pulses, but commands() leaves those out, so an empty list
    // means that no read, write or erase was begun.
    EXPECT_TRUE(commands().empty()) << "nothing started on a busy interface";
    flash().setStuckBusy(false);

    // Stuck once started: the write's own bit never clears.
    flash().setTiming({sim::kSectorEraseNs, kForever, sim::kFlashReadNs});
    model().clearAccessLog();
    EXPECT_EQ(writeBlock(0, 0, Block{}), msg(tvd::TVD_MSG_TIMEOUT));
    size_t polls = 0;
    for (const sim::RegisterAccess& a : flashAccesses())
        polls += !a.write && a.offset == kSecondControl;
    EXPECT_EQ(polls, 1u + 1001u) << "the busy check before the block, then the write's polls";
}

// ---- STOP --------------------------------------------------------------------------------------

TEST_F(FlashCommands, StopMarksTheCardReconfiguredAndOlderSystemsThenRefuseSleep)
{
    struct Case {
        uint8_t major, minor;
        bool refused;
    };
    // Versions 1.10 to 1.30 must keep a reconfigured card from sleeping, while 6.0 lets it sleep.
    // The minor number is compared and printed in hexadecimal.
    for (const Case& c : {Case{1, 0x10, true}, Case{1, 0x20, true}, Case{1, 0x30, true}, Case{6, 0x00, false}}) {
        SCOPED_TRACE(::testing::Message() << "WDM " << int(c.major) << "." << std::hex << int(c.minor));
        runtime.setWdmVersion(c.major, c.minor);
        plugCard(kPmcII);
        EXPECT_EQ(e->bReconfigured, 0u);
        ASSERT_EQ(send(tvd::IOCTL_TVD_RECONFIGURE_STOP, tvd::ReconfigureRequest{pid, 0, 0}), Status::Success);
        EXPECT_EQ(e->bReconfigured, 1u);
        io.close(holder);
        holder = {};
        EXPECT_EQ(bus.sleep(), c.refused ? Status::DeviceDoorOpen : Status::Success);
        runtime.pump();
        // Read after runtime.pump(), so that work the sleep request left pending has run. A
        // refused sleep must leave the card in D0, not partly powered down.
        EXPECT_EQ(e->ulPowerState, c.refused ? TVD_D0 : TVD_D3);
        // A card that did go to sleep is woken before it is removed, so both outcomes end with a
        // powered card.
        if (!c.refused) {
            EXPECT_EQ(bus.wake(), Status::Success);
            runtime.pump();
        }
        bus.remove(slot);
    }
    // Puts the version back to the one that allows sleep, so the last case does not decide what
    // the next test starts with.
    runtime.setWdmVersion(6, 0);
}

// ---- image table ---------------------------------------------------------------------------

TEST_F(FlashCommands, ImageInformationAndTheActiveImage)
{
    // A row is the slot, a header byte and the version. The byte is reported as two halves: 0x29
    // gives field 0 = 0x9 and field 1 = 0x2. Version 0x00060310 gives 0x06, 0x03 and 0x10 in bytes
    // 0, 1 and 3, with byte 2 left at 0.
    const std::vector<sim::ImageDescription> images = {{0, 0x29, 0x00060310}, {2, 0x5A, 0x00060410}};
    struct Info {
        Status status;
        tvd::ImageInfoRecord record;
        uint32_t bytes;
    };
    auto info = [&](uint32_t slot) {
        tvd::ImageInfoRecord record{};
        // Filled with 0xEE so that a byte the driver leaves unwritten shows up in the comparison
        // of the whole record.
        std::memset(&record, 0xEE, sizeof record);
        const tvk::IoResult r = ask(tvd::IOCTL_TVD_FW_GET_IMAGE_INFO, imageRequest(slot), record);
        return Info{r.status, record, uint32_t(r.bytesReturned)};
    };

    plugCard(kPmcII, sim::pci::kCurrentFirmware, images, 0);
    Info i0 = info(0);
    ASSERT_EQ(i0.status, Status::Success);
    EXPECT_EQ(i0.bytes, 48u);
    tvd::ImageInfoRecord expected{};
    expected.headerField0 = 0x9;
    expected.headerField1 = 0x2;
    expected.version[0] = 0x06;
    expected.version[1] = 0x03;
    expected.version[3] = 0x10;
    expected.flags = 1;
    EXPECT_EQ(std::memcmp(&i0.record, &expected, sizeof expected), 0) << "the reply is zeroed around its fields";
    EXPECT_EQ(info(2).record.flags, 0u);
    // A slot without an image is not an error. Its erased flash is all ones, so the header half
    // reads 0xF and the version bytes 0xFF.
    const Info erased = info(5);
    EXPECT_EQ(erased.record.headerField0, 0xF);
    EXPECT_EQ(erased.record.version[0], 0xFFu);
    EXPECT_EQ(erased.record.version[3], 0xFFu);

    // Selection: the slot number alone into the selection register, effective at the next start.
    model().clearAccessLog();
    ASSERT_EQ(send(tvd::IOCTL_TVD_FW_SELECT_IMAGE, tvd::OwnerWordRequest{pid, 2}), Status::Success);
    EXPECT_EQ(model().imageTable().selectedSlot(), 2u);
    unplugCard();

    // Plugged again with slot 2 as the boot slot, which stands for the start that follows the
    // selection. The active flag must move with it, from slot 0 to slot 2.
    plugCard(kPmcII, sim::pci::kCurrentFirmware, images, 2);
    const Info i2 = info(2);
    ASSERT_EQ(i2.status, Status::Success);
    EXPECT_EQ(i2.record.headerField0, 0xA);
    EXPECT_EQ(i2.record.headerField1, 0x5);
    EXPECT_EQ(i2.record.version[1], 0x04u);
    EXPECT_EQ(i2.record.flags, 1u) << "an application image runs";
    EXPECT_EQ(info(0).record.flags, 0u);
    EXPECT_EQ(info(1).record.flags, 0u);
    expectNoViolations();
}

TEST_F(FlashCommands, ImageCommandsNeedAPmcIIWithTheTableAndASlotUpTo8)
{
    struct Case {
        const char* what;
        uint32_t type, firmware, slot;
        Status status;
    };
    // The bounds are tested from both sides: the firmware one below kImageTable against
    // kImageTable itself, and slot 9 against slot 8.
    const Case cases[] = {
        {"PMC", kPmc, sim::pci::kCurrentFirmware, 1, msg(tvd::TVD_MSG_PMC2_ONLY)},
        {"Vorudar II", kVorudarII, sim::pci::kCurrentFirmware, 1, msg(tvd::TVD_MSG_PMC2_ONLY)},
        {"firmware before the table", kPmcII, tv::firmware::kImageTable - 1, 1, msg(tvd::TVD_MSG_FIRMWARE_LT_S6V1)},
        {"slot 9", kPmcII, sim::pci::kCurrentFirmware, 9, msg(tvd::TVD_MSG_INVALID_PARAMETER)},
        {"first firmware with the table, slot 8", kPmcII, tv::firmware::kImageTable, 8, Status::Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugCard(c.type, c.firmware);
        tvd::ImageInfoRecord reply{};
        EXPECT_EQ(ask(tvd::IOCTL_TVD_FW_GET_IMAGE_INFO, imageRequest(c.slot), reply).status, c.status);
        EXPECT_EQ(send(tvd::IOCTL_TVD_FW_SELECT_IMAGE, tvd::OwnerWordRequest{pid, c.slot}), c.status);
        if (c.status != Status::Success) {
            // A refusal must come before the first access to the table: a card of another type or
            // with older firmware may not have these registers, 0xA00 to 0xBFF.
            for (const sim::RegisterAccess& a : model().accessLog())
                EXPECT_FALSE(a.space == sim::Space::Card && a.offset >= 0xA00 && a.offset < 0xC00)
                    << "table touched at " << std::hex << a.offset;
        } else {
            EXPECT_EQ(model().imageTable().selectedSlot(), c.slot);
        }
        unplugCard();
    }
}

// ---- a disk without room for the card's flash ---------------------------------------------------

// While `diskFull` is set, every write and every allocation of the card's state files fails as on a
// disk without room (the seams of sim/card/StateFile.h).
std::atomic<bool> diskFull{false};

class FlashOnAFullDisk : public FlashCommands {
protected:
    void SetUp() override
    {
        FlashCommands::SetUp();
        // The process id in the name keeps test runs at the same time apart, and the folder is
        // emptied first so that no flash contents from an earlier run are loaded. It is set before
        // a test plugs its card.
        cardStateFolder = ::testing::TempDir() + "/flash_full_disk_" + std::to_string(::getpid());
        std::filesystem::remove_all(cardStateFolder);
        sim::statefile::setWriteHook([](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
            // The comma sets errno and then yields -1, the way a failed system call reports
            // itself. A negative offset means a plain write at the file's current position.
            if (diskFull)
                return errno = ENOSPC, -1;
            return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
        });
        sim::statefile::setReserveHook([](int, off_t, off_t) { return diskFull ? (errno = ENOSPC, -1) : 0; });
    }
    void TearDown() override
    {
        // Room is given back first, so that the base teardown can still write the card's files.
        // The hooks go next and the folder last, once the card no longer needs it.
        diskFull = false;
        FlashCommands::TearDown();
        sim::statefile::setWriteHook(nullptr);
        sim::statefile::setReserveHook(nullptr);
        std::filesystem::remove_all(cardStateFolder);
    }
    // Counts reads of the second control register alone, which is the form slot writes use on the
    // PMC II plugged in this test.
    size_t writePolls()
    {
        size_t polls = 0;
        for (const sim::RegisterAccess& a : flashAccesses())
            polls += !a.write && a.offset == kSecondControl;
        return polls;
    }
};

// A slot start on a disk without room fails at its reset, before the slot's first erase, and a
// write after it meets the busy interface: the slot keeps its image. With room again the next
// start erases the slot and the blocks go in, until one whose record does not fit: its polls end
// with TVD_MSG_TIMEOUT, and the next block is refused at once.
TEST_F(FlashOnAFullDisk, TheStartFailsAtOnceAndAWriteWhoseRecordDoesNotFitTimesOut)
{
    plugCard(kPmcII);
    ASSERT_EQ(writeBlock(0, 2, pattern(1)), Status::Success);
    diskFull = true;
    const uint64_t t0 = clock.nowNs();
    EXPECT_EQ(startSlot(2), msg(tvd::TVD_MSG_TIMEOUT));
    // Erase polls are 100 ms apart, so a shorter time shows that the start gave up at its reset
    // and did not wait for an erase.
    EXPECT_LT(clock.nowNs() - t0, 100 * kMs) << "no erase polled";
    EXPECT_TRUE(erasedSectors().empty());
    EXPECT_EQ(writeBlock(0, 2, pattern(2)), msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_EQ(flash().readWord(slotBase(2)), pattern(1)[0]) << "the slot keeps its image";

    diskFull = false;
    // The card is not plugged again: with room restored, this start's own reset is enough to make
    // the busy interface usable.
    ASSERT_EQ(startSlot(2), Status::Success);
    EXPECT_EQ(erasedSectors().size(), kSlotBytes / kSector);
    ASSERT_EQ(writeBlock(0, 2, pattern(3)), Status::Success);
    diskFull = true;
    model().clearAccessLog();
    // This block does begin, unlike the one refused earlier, because the interface was free when
    // it was sent; it is the saving of its record that fails, and the polls run out.
    EXPECT_EQ(writeBlock(64, 2, pattern(4)), msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_EQ(writePolls(), 1u + 1001u) << "the busy check before the block, then the write's polls";
    model().clearAccessLog();
    // The interface is still busy from the block before, so this one ends at its first check
    // without starting a command.
    EXPECT_EQ(writeBlock(128, 2, pattern(5)), msg(tvd::TVD_MSG_TIMEOUT));
    EXPECT_TRUE(commands().empty()) << "nothing started on the busy interface";
    expectNoViolations();
}

// ---- an erase ended at once --------------------------------------------------------------------

class FlashEraseEnds : public FlashCommands, public ::testing::WithParamInterface<CommandEnd> {};

// A slot erase of about 14 s ends at once on a stop, a surprise removal or a cancel of the
// request; the command touches the flash no more.
TEST_P(FlashEraseEnds, AtOnce)
{
    plugCard(kPmcII);
    uint64_t endedAt = 0;
    // Arranged before the start is sent, because the start blocks until it ends. After 250 ms the
    // first sector is still being erased: 14 s over 28 sectors is about 500 ms each.
    endRunningCommandAfter(250 * kMs, GetParam(), &endedAt);
    const uint64_t t0 = clock.nowNs();
    EXPECT_EQ(startSlot(1), Status::Cancelled);
    // The end falls between two polls 100 ms apart, so a command that slept out its wait would
    // return later than 251 ms and fail here.
    EXPECT_LT(clock.nowNs() - t0, 251 * kMs);
    // Shows that the end really took place; with endedAt left at 0 the comparison of times below
    // would mean nothing.
    ASSERT_NE(endedAt, 0u);
    EXPECT_EQ(erasedSectors().size(), 1u);
    for (const sim::RegisterAccess& a : flashAccesses())
        EXPECT_LT(a.timeNs, endedAt) << "flash register " << std::hex << a.offset << " touched after the end";
}

INSTANTIATE_TEST_SUITE_P(Ends, FlashEraseEnds,
                         ::testing::Values(CommandEnd::Stop, CommandEnd::SurpriseRemoval, CommandEnd::Cancel));

} // namespace
} // namespace tvdtest
