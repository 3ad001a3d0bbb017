// The firmware writer and the firmware operations on a fake card API with flash per slot in memory,
// failure injection and a call log: what each run reports, calls and answers.
#include "plugins/mantlet/FirmwareWriter.h"
#include "plugins/mantlet/tests/FakeCardApiSupport.h"
#include "plugins/mantlet/tests/FirmwareTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using fakeapi::fakeFolder;
using fakeapi::scriptOf;
using fakeapi::wrapperOn;
using firmwaretest::imageOf;
using firmwaretest::Recorder;
using firmwaretest::StdoutCapture;
using Strings = std::vector<std::string>;

// The answer that sends the writer to an older call where the card type has one. Its low byte 0x7F
// is the 127 in the scenario names.
constexpr tvErrorValue kNotSupported = 0x2C00007F;
// An ordinary error, which leads to no older call. Messages print it as 0x2c000063.
constexpr tvErrorValue kFailure = 0x2C000063;

// The texts below are compared whole and in order, so a changed word or line break in the writer
// fails the scenarios that use it.
const std::string kBegin = "beschreiben.";
const std::string kStep1 = "Step 1 of 3: Reset firmware - This operation could take a few minutes.";
const std::string kStep2 = "Step 2 of 3: Write firmware - This operation could take a few minutes.";
const std::string kStep3 = "Step 3 of 3: Check firmware - This operation could take a few minutes.";
const std::string kShutdown = "Changes will take effect after a system shutdown. (A restart is not sufficient.)";
// Added for type 9 after a write as well as after a delete.
const std::string kPmcIIFurther =
    "\n\nWriting/deleting/activating further target slots on the Tarvic PMC II is possible without a computer shut "
    "down, but the changes will only take effect after a complete computer shutdown. (A restart is not sufficient.)";
const std::string kUsbFurther =
    "\n\nWriting/deleting/activating further target slots on the Tarvic USB is possible without reinserting the "
    "Tarvic USB, but the changes will only take effect after reinserting the Tarvic USB.";
// Follows a written image on cards with slots only; a delete or a card without slots does not get
// it.
const std::string kActivate =
    "\n\nIf you want to use this image, you need to activate it in the tab 'Firmware Image List'.";
// The text for types 5 and 8, which have no slots and are not shut down but reinserted. Type 7
// gets kPmcWritten.
const std::string kOtherWritten =
    "Firmware update successfully completed. Changes will take effect\nafter reinserting the Tarvic.";
const std::string kOtherDeleted =
    "Firmware slot deletion completed. Changes will take effect\nafter reinserting the Tarvic.";
const std::string kPmcWritten = "Firmware update successfully completed.\n\n" + kShutdown;
const std::string kNotVerified = "Check of firmware not possible. Update completed but not verified!";

// Takes the slot really erased, not the one asked for: on a card without slots that is 0.
std::string deleting(int slot)
{
    return "Deleting firmware slot " + std::to_string(slot) + " - This operation could take a few minutes.";
}

std::string pmcIIWritten(int slot)
{
    return "Firmware update of slot " + std::to_string(slot) + " successfully completed." + kPmcIIFurther + kActivate;
}

std::string hex8(uint32_t value)
{
    // Eight digits and the terminating zero. The value is padded and has no 0x, as in the writer's
    // text for a difference: 0x2a becomes 0000002a.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

uint32_t wordOf(const QByteArray& image, qsizetype offset)
{
    // Copied because the offset need not be aligned for a 32-bit read. The word has the host's
    // byte order, and offset + 4 must not pass the image's end.
    uint32_t word = 0;
    std::memcpy(&word, image.constData() + offset, 4);
    return word;
}

// The flash calls of a run, in order.
Strings flashCalls(const fakeapi::Script& script)
{
    Strings calls;
    // rfind with position 0 tests for a prefix. Opening, closing and error text calls drop out, so
    // the scenarios list only what touches the flash.
    std::copy_if(script.calls.begin(), script.calls.end(), std::back_inserter(calls),
                 [](const std::string& call) { return call.rfind("tvbReconfigure", 0) == 0; });
    return calls;
}

// Shared by all the writer's tests. The library and its script outlive a single test, so SetUp
// clears the script in place; tests with several runs call SetUp again between them. run() drives
// a writer directly on the fake's handle, while the later tests go through wrapper_ and its
// opening and closing of the card.
class FirmwareRun : public ::testing::Test {
protected:
    // One wrapper for all runs: each load of a library costs more than a run.
    static void SetUpTestSuite() { wrapper_ = wrapperOn(fakeFolder("full")).release(); }
    // SetUpTestSuite released the pointer from its owner, so it is deleted here. The derived
    // fixtures share this static member, and each of their suites loads the library anew.
    static void TearDownTestSuite()
    {
        delete wrapper_;
        wrapper_ = nullptr;
    }
    void SetUp() override
    {
        // Without a settle time the check follows the write at once.
        FirmwareWriter::setCheckSettle(0ms);
        script_ = &scriptOf(*wrapper_);
        *script_ = fakeapi::Script{};
    }
    void TearDown() override { FirmwareWriter::setCheckSettle(FirmwareWriter::kCheckSettle); }

    // Runs a writer to its end on the fake's handle.
    int run(int type, uint32_t slot, bool erase, const QByteArray* image,
            const std::function<void(FirmwareWriter&)>& prepare = {})
    {
        // The writer lives only for this call; what it reported stays in recorder_, and what it
        // called in the script.
        FirmwareWriter writer(wrapper_);
        // Connected before the start, so that the first message is not missed. Each run replaces
        // the recorder of the run before.
        recorder_ = std::make_unique<Recorder>(writer);
        if (prepare)
            prepare(writer);
        // The handle is the fake's constant and no card is opened, so the log of such a run holds
        // no open and no close.
        writer.startUpdate(image, slot, erase, fakeapi::kHandle, DeviceId(type));
        // Once the thread has ended, the test can read the script and the result without a lock.
        writer.wait();
        return writer.getResult();
    }

    // The texts alone, without the word "message" that starts them in the recorder's events.
    Strings messages() const { return recorder_->only("message"); }

    static Mantlet* wrapper_;
    // Points into the loaded library, so it is valid only as long as wrapper_ lives.
    fakeapi::Script* script_ = nullptr;
    std::unique_ptr<Recorder> recorder_;
};

Mantlet* FirmwareRun::wrapper_ = nullptr;

// ---------------------------------------------------------------------------------------------
// Scenario -> result, texts in order, flash calls

struct Scenario {
    const char* name;
    // Types 9 and 14 have slots, the PMC II nine and the USB card three. Types 5, 7 and 8 are
    // handled as cards without slots.
    int type;
    // The slot asked for. The expected calls show the one used, which is 0 on a card without
    // slots.
    uint32_t slot;
    bool erase;
    // A null array stands for no image and reaches the writer as a null pointer.
    QByteArray image;
    // Changes the cleared script before the run. Left empty, every call succeeds.
    std::function<void(fakeapi::Script&)> arrange;
    int result;
    Strings messages;
    // Flash calls only, in order, so a call too many fails the scenario just as a missing one
    // does.
    Strings calls;
};

class WriterScenarios : public FirmwareRun, public ::testing::WithParamInterface<Scenario> {};

TEST_P(WriterScenarios, ResultTextsAndCalls)
{
    const Scenario& s = GetParam();
    if (s.arrange)
        s.arrange(*script_);
    // isNull and not isEmpty: a delete hands over no image at all, which is different from an
    // image of no bytes.
    EXPECT_EQ(run(s.type, s.slot, s.erase, s.image.isNull() ? nullptr : &s.image), s.result);
    EXPECT_EQ(messages(), s.messages);
    EXPECT_EQ(flashCalls(*script_), s.calls);
}

// Four blocks of 64 bytes, at 0, 64, 128 and 192. They are written in the order 64, 128, 192, 0.
const QByteArray kImage256 = imageOf(256);
// Words of 0 and 8, the one between erased.
const QByteArray kWordsImage = QByteArray::fromHex("11223344ffffffff55667788");

// The log shows pointers as ptr and numbers in decimal. So "tvbReconfigureWriteV2 ptr 64 ptr 3" is
// the handle, address 64, the data and slot 3, while "tvbReconfigureWrite ptr 8 3" is the handle,
// address 8 and the word 3. Every check starts with one tvbReconfigureReadV3 at 0 as a probe,
// which is why that call appears twice where blocks can be read.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterScenarios,
    ::testing::Values(
        Scenario{"delete_pmc2_slot4",
                 9,
                 4,
                 true,
                 QByteArray(),
                 {},
                 FirmwareOk,
                 {kBegin, deleting(4),
                  "Firmware deletion of slot 4 completed." + kPmcIIFurther},
                 {"tvbReconfigureStartV2 ptr 4", "tvbReconfigureStop ptr"}},
        Scenario{"delete_type5_slot3_becomes_slot0",
                 5,
                 3,
                 true,
                 QByteArray(),
                 {},
                 FirmwareOk,
                 {kBegin, deleting(0), kOtherDeleted},
                 {"tvbReconfigureStartV2 ptr 0", "tvbReconfigureStop ptr"}},
        Scenario{"delete_usb_slot2",
                 14,
                 2,
                 true,
                 QByteArray(),
                 {},
                 FirmwareOk,
                 {kBegin, deleting(2), "Firmware deletion of slot 2 completed." + kUsbFurther},
                 {"tvbReconfigureStartV2 ptr 2", "tvbReconfigureStop ptr"}},
        Scenario{"delete_pmc_with_the_older_start",
                 7,
                 6,
                 true,
                 QByteArray(),
                 [](fakeapi::Script& s) { s.results["tvbReconfigureStartV2"] = kNotSupported; },
                 FirmwareOk,
                 {kBegin, deleting(0), "Firmware slot deletion completed.\n\n" + kShutdown},
                 {"tvbReconfigureStartV2 ptr 0", "tvbReconfigureStart ptr", "tvbReconfigureStop ptr"}},
        // Without the slot form the image goes word by word, and without the block read it is
        // read back word by word too.
        Scenario{"pmc_127_writes_and_checks_words",
                 7,
                 5,
                 false,
                 kWordsImage,
                 [](fakeapi::Script& s) {
                     // The log holds each word as a little-endian number: bytes 55 66 77 88 at
                     // address 8 are 0x88776655, which is 2289526357, and 11 22 33 44 at 0 are
                     // 1144201745. The erased word at 4 is not written, but it is read back.
                     s.results["tvbReconfigureStartV2"] = kNotSupported;
                     // The probe meets this answer and the check goes on with tvbReconfigureRead,
                     // which has no slot argument.
                     s.results["tvbReconfigureReadV3"] = kNotSupported;
                 },
                 FirmwareOk,
                 {kBegin, kStep1, kStep2, kStep3, kPmcWritten},
                 {"tvbReconfigureStartV2 ptr 0", "tvbReconfigureStart ptr", "tvbReconfigureWrite ptr 8 2289526357",
                  "tvbReconfigureWrite ptr 0 1144201745", "tvbReconfigureReadV3 ptr 0 ptr 0",
                  "tvbReconfigureRead ptr 0 ptr", "tvbReconfigureRead ptr 4 ptr", "tvbReconfigureRead ptr 8 ptr",
                  "tvbReconfigureStop ptr"}},
        Scenario{"pmc2_127_is_a_reset_failure",
                 9,
                 2,
                 false,
                 kImage256,
                 [](fakeapi::Script& s) { s.results["tvbReconfigureStartV2"] = kNotSupported; },
                 FirmwareResetFailed,
                 {kBegin, kStep1, "Reset firmware failed."},
                 {"tvbReconfigureStartV2 ptr 2"}},
        Scenario{"usb_127_is_a_deletion_failure",
                 14,
                 1,
                 true,
                 QByteArray(),
                 [](fakeapi::Script& s) { s.results["tvbReconfigureStartV2"] = kNotSupported; },
                 FirmwareResetFailed,
                 {kBegin, deleting(1), "Firmware slot deletion failed."},
                 {"tvbReconfigureStartV2 ptr 1"}},
        Scenario{"older_start_fails",
                 7,
                 0,
                 false,
                 kImage256,
                 [](fakeapi::Script& s) {
                     // This answer leads to the older start, and the failure of that one ends the
                     // run. Both calls are therefore in the list, and no write follows.
                     s.results["tvbReconfigureStartV2"] = kNotSupported;
                     s.results["tvbReconfigureStart"] = kFailure;
                 },
                 FirmwareResetFailed,
                 {kBegin, kStep1, "Reset firmware failed."},
                 {"tvbReconfigureStartV2 ptr 0", "tvbReconfigureStart ptr"}},
        Scenario{"another_start_error_tries_no_older_start",
                 5,
                 0,
                 false,
                 kImage256,
                 [](fakeapi::Script& s) { s.results["tvbReconfigureStartV2"] = 0x2C000066; },
                 FirmwareResetFailed,
                 {kBegin, kStep1, "Reset firmware failed."},
                 {"tvbReconfigureStartV2 ptr 0"}},
        Scenario{"write_fails_at_an_offset",
                 9,
                 3,
                 false,
                 kImage256,
                 [](fakeapi::Script& s) { s.resultsAt["tvbReconfigureWriteV2"][128] = kFailure; },
                 FirmwareWriteFailed,
                 {kBegin, kStep1, kStep2, "Error during write firmware at 0x80 : 0x2c000063"},
                 {"tvbReconfigureStartV2 ptr 3", "tvbReconfigureWriteV2 ptr 64 ptr 3",
                  "tvbReconfigureWriteV2 ptr 128 ptr 3"}},
        // The third word of block 2 reads back with its low byte cleared.
        Scenario{"difference_in_block_2",
                 9,
                 3,
                 false,
                 kImage256,
                 [](fakeapi::Script& s) { s.stuckBytes[128 + 8] = 0x00; },
                 FirmwareCheckFailed,
                 {kBegin, kStep1, kStep2, kStep3,
                  "Firmware error detected. " + hex8(wordOf(kImage256, 136) & ~0xFFu) + " != "
                      + hex8(wordOf(kImage256, 136))},
                 {"tvbReconfigureStartV2 ptr 3", "tvbReconfigureWriteV2 ptr 64 ptr 3", "tvbReconfigureWriteV2 ptr 128 ptr 3",
                  "tvbReconfigureWriteV2 ptr 192 ptr 3", "tvbReconfigureWriteV2 ptr 0 ptr 3",
                  "tvbReconfigureReadV3 ptr 0 ptr 3", "tvbReconfigureReadV3 ptr 0 ptr 3",
                  "tvbReconfigureReadV3 ptr 64 ptr 3", "tvbReconfigureReadV3 ptr 128 ptr 3"}},
        Scenario{"difference_in_a_word",
                 9,
                 3,
                 false,
                 imageOf(12),
                 [](fakeapi::Script& s) {
                     // The start with a slot worked, so the 12 bytes still go out as one padded
                     // block. Only the check falls back, to tvbReconfigureReadV2, which reads
                     // words of a slot.
                     s.results["tvbReconfigureReadV3"] = kNotSupported;
                     // Byte 5 is the second byte of the word at 4, bits 8 to 15, hence the mask
                     // 0xFF00 in the expected text. The word at 0 matches, so the check ends with
                     // its second read.
                     s.stuckBytes[5] = 0x00;
                 },
                 FirmwareCheckFailed,
                 {kBegin, kStep1, kStep2, kStep3,
                  "Firmware error detected. " + hex8(wordOf(imageOf(12), 4) & ~0xFF00u) + " != "
                      + hex8(wordOf(imageOf(12), 4)) + "\n..."},
                 {"tvbReconfigureStartV2 ptr 3", "tvbReconfigureWriteV2 ptr 0 ptr 3", "tvbReconfigureReadV3 ptr 0 ptr 3",
                  "tvbReconfigureReadV2 ptr 0 ptr 3", "tvbReconfigureReadV2 ptr 4 ptr 3"}},
        // The probe reads, the first block of the check does not.
        Scenario{"first_block_read_fails",
                 9,
                 3,
                 false,
                 imageOf(128),
                 [](fakeapi::Script& s) { s.resultsOnCall["tvbReconfigureReadV3"][2] = kFailure; },
                 FirmwareCheckFailed,
                 {kBegin, kStep1, kStep2, kStep3, kNotVerified},
                 {"tvbReconfigureStartV2 ptr 3", "tvbReconfigureWriteV2 ptr 64 ptr 3", "tvbReconfigureWriteV2 ptr 0 ptr 3",
                  "tvbReconfigureReadV3 ptr 0 ptr 3", "tvbReconfigureReadV3 ptr 0 ptr 3"}},
        Scenario{"first_word_read_fails",
                 14,
                 1,
                 false,
                 imageOf(8),
                 [](fakeapi::Script& s) {
                     // Block reads are missing and the first word read fails too, so nothing could
                     // be compared. The run then reports an update that is not verified, not a
                     // read error.
                     s.results["tvbReconfigureReadV3"] = kNotSupported;
                     s.results["tvbReconfigureReadV2"] = kFailure;
                 },
                 FirmwareCheckFailed,
                 {kBegin, kStep1, kStep2, kStep3, kNotVerified},
                 {"tvbReconfigureStartV2 ptr 1", "tvbReconfigureWriteV2 ptr 0 ptr 1", "tvbReconfigureReadV3 ptr 0 ptr 1",
                  "tvbReconfigureReadV2 ptr 0 ptr 1"}},
        Scenario{"later_block_read_fails",
                 9,
                 8,
                 false,
                 imageOf(128),
                 [](fakeapi::Script& s) { s.resultsAt["tvbReconfigureReadV3"][64] = kFailure; },
                 FirmwareCheckFailed,
                 {kBegin, kStep1, kStep2, kStep3, "Error while reading firmware. Error: 0x2c000063 - scripted text"},
                 {"tvbReconfigureStartV2 ptr 8", "tvbReconfigureWriteV2 ptr 64 ptr 8", "tvbReconfigureWriteV2 ptr 0 ptr 8",
                  "tvbReconfigureReadV3 ptr 0 ptr 8", "tvbReconfigureReadV3 ptr 0 ptr 8",
                  "tvbReconfigureReadV3 ptr 64 ptr 8"}},
        Scenario{"later_word_read_fails",
                 9,
                 8,
                 false,
                 imageOf(12),
                 [](fakeapi::Script& s) {
                     s.results["tvbReconfigureReadV3"] = kNotSupported;
                     // The word at 0 is read and matches before this one fails. After a successful
                     // read, a failure is reported with its error value and text, unlike a failure
                     // of the very first read.
                     s.resultsAt["tvbReconfigureReadV2"][4] = kFailure;
                 },
                 FirmwareCheckFailed,
                 {kBegin, kStep1, kStep2, kStep3, "Error on read firmware 0x2c000063:scripted text"},
                 {"tvbReconfigureStartV2 ptr 8", "tvbReconfigureWriteV2 ptr 0 ptr 8", "tvbReconfigureReadV3 ptr 0 ptr 8",
                  "tvbReconfigureReadV2 ptr 0 ptr 8", "tvbReconfigureReadV2 ptr 4 ptr 8"}},
        // Erased flash needs no writing; every block is compared all the same.
        Scenario{"all_erased_image",
                 9,
                 1,
                 false,
                 QByteArray(128, char(0xFF)),
                 {},
                 FirmwareOk,
                 {kBegin, kStep1, kStep2, kStep3, pmcIIWritten(1)},
                 {"tvbReconfigureStartV2 ptr 1", "tvbReconfigureReadV3 ptr 0 ptr 1", "tvbReconfigureReadV3 ptr 0 ptr 1",
                  "tvbReconfigureReadV3 ptr 64 ptr 1", "tvbReconfigureStop ptr"}},
        // The first block, which starts with the image's type and version words, goes after every
        // other; the probe and the check read from the start.
        Scenario{"header_block_last",
                 9,
                 2,
                 false,
                 imageOf(64 * 3),
                 {},
                 FirmwareOk,
                 {kBegin, kStep1, kStep2, kStep3, pmcIIWritten(2)},
                 {"tvbReconfigureStartV2 ptr 2", "tvbReconfigureWriteV2 ptr 64 ptr 2", "tvbReconfigureWriteV2 ptr 128 ptr 2",
                  "tvbReconfigureWriteV2 ptr 0 ptr 2", "tvbReconfigureReadV3 ptr 0 ptr 2",
                  "tvbReconfigureReadV3 ptr 0 ptr 2", "tvbReconfigureReadV3 ptr 64 ptr 2",
                  "tvbReconfigureReadV3 ptr 128 ptr 2", "tvbReconfigureStop ptr"}},
        // Word by word: the first block's words last, its type word and then its version word at
        // their end.
        Scenario{"header_words_last",
                 7,
                 0,
                 false,
                 QByteArray::fromHex("01000000020000000300000004000000" "05000000"),
                 [](fakeapi::Script& s) {
                     // The image is the words 1 to 5 at addresses 0 to 16. Those at 8, 12 and 16
                     // go first, then the type word at 0, then the version word at 4, so a run cut
                     // short leaves no version in the slot.
                     s.results["tvbReconfigureStartV2"] = kNotSupported;
                     s.results["tvbReconfigureReadV3"] = kNotSupported;
                 },
                 FirmwareOk,
                 {kBegin, kStep1, kStep2, kStep3, kPmcWritten},
                 {"tvbReconfigureStartV2 ptr 0", "tvbReconfigureStart ptr", "tvbReconfigureWrite ptr 8 3",
                  "tvbReconfigureWrite ptr 12 4", "tvbReconfigureWrite ptr 16 5", "tvbReconfigureWrite ptr 0 1",
                  "tvbReconfigureWrite ptr 4 2", "tvbReconfigureReadV3 ptr 0 ptr 0", "tvbReconfigureRead ptr 0 ptr",
                  "tvbReconfigureRead ptr 4 ptr", "tvbReconfigureRead ptr 8 ptr", "tvbReconfigureRead ptr 12 ptr",
                  "tvbReconfigureRead ptr 16 ptr", "tvbReconfigureStop ptr"}},
        Scenario{"usb_write",
                 14,
                 2,
                 false,
                 imageOf(64),
                 {},
                 FirmwareOk,
                 {kBegin, kStep1, kStep2, kStep3,
                  "Firmware update of slot 2 successfully completed." + kUsbFurther + kActivate},
                 {"tvbReconfigureStartV2 ptr 2", "tvbReconfigureWriteV2 ptr 0 ptr 2", "tvbReconfigureReadV3 ptr 0 ptr 2",
                  "tvbReconfigureReadV3 ptr 0 ptr 2", "tvbReconfigureStop ptr"}},
        Scenario{"other_card_write",
                 8,
                 4,
                 false,
                 imageOf(64),
                 {},
                 FirmwareOk,
                 {kBegin, kStep1, kStep2, kStep3, kOtherWritten},
                 {"tvbReconfigureStartV2 ptr 0", "tvbReconfigureWriteV2 ptr 0 ptr 0", "tvbReconfigureReadV3 ptr 0 ptr 0",
                  "tvbReconfigureReadV3 ptr 0 ptr 0", "tvbReconfigureStop ptr"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Signals of whole runs

TEST_F(FirmwareRun, ADeleteReportsBusyThenDoneWithItsBalloon)
{
    EXPECT_EQ(run(9, 4, true, nullptr), FirmwareOk);
    // Busy covers the erase alone. The completion comes before the final text, and the balloon is
    // last. The number that ends a tray event matches QSystemTrayIcon's values: 1 for information,
    // 2 for a warning, 3 for a critical error.
    EXPECT_EQ(recorder_->events,
              (Strings{"message " + kBegin, "busy 1", "message " + deleting(4), "busy 0", "progress 100",
                       "completed 1", "message Firmware deletion of slot 4 completed." + kPmcIIFurther,
                       "tray Firmware slot deletion completed | " + kShutdown + " | 1"}));
}

TEST_F(FirmwareRun, FailuresReportWithTheirOwnOrderOfSignals)
{
    script_->results["tvbReconfigureStartV2"] = kFailure;
    EXPECT_EQ(run(9, 4, false, &kImage256), FirmwareResetFailed);
    // When the start fails, busy ends last of all, after the completion.
    EXPECT_EQ(recorder_->events,
              (Strings{"message " + kBegin, "busy 1", "message " + kStep1, "message Reset firmware failed.",
                       "tray Firmware update Error | Reset firmware failed. | 3", "completed 0", "busy 0"}));

    // Called by hand to clear the script; otherwise the failing start would also answer the next
    // run.
    SetUp();
    // Call 1 is the probe and call 2 the first block of the check.
    script_->resultsOnCall["tvbReconfigureReadV3"][2] = kFailure;
    EXPECT_EQ(run(9, 4, false, &kImage256), FirmwareCheckFailed);
    const Strings tail(recorder_->events.end() - 3, recorder_->events.end());
    // A check that could not read counts as completed, with a warning, although the result is
    // FirmwareCheckFailed.
    EXPECT_EQ(tail, (Strings{"completed 1", "message " + kNotVerified,
                             "tray Firmware update Warning | " + kNotVerified + " | 2"}));

    SetUp();
    // Byte 0 lies in the first word compared, so the check fails in its first block.
    script_->stuckBytes[0] = 0;
    EXPECT_EQ(run(9, 4, false, &kImage256), FirmwareCheckFailed);
    const Strings last(recorder_->events.end() - 3, recorder_->events.end());
    EXPECT_EQ(last[1], "completed 0");
    // Only the start is compared, since the rest of the text names the two words that differ.
    EXPECT_EQ(last[2].rfind("tray Firmware update Error | Firmware error detected.", 0), 0u) << last[2];

    SetUp();
    // Address 0 belongs to the block written last, so the blocks at 64, 128 and 192 are written
    // before this failure.
    script_->resultsAt["tvbReconfigureWriteV2"][0] = kFailure;
    EXPECT_EQ(run(9, 4, false, &kImage256), FirmwareWriteFailed);
    const Strings written(recorder_->events.end() - 3, recorder_->events.end());
    // Here the completion follows the balloon, while after a failed check the balloon is last.
    EXPECT_EQ(written, (Strings{"message Error during write firmware at 0x0 : 0x2c000063",
                                "tray Firmware update Error | Error during write firmware at 0x0 : 0x2c000063 | 3",
                                "completed 0"}));
}

// Stopped from a sink in the writer's own thread at the second block: no further write, the check
// ends before its first item, the flash is given back and the run counts as aborted.
TEST_F(FirmwareRun, AbortWhileWriting)
{
    const QByteArray image = imageOf(64 * 5);
    // Filled in by the prepare function before the writer starts, so it is set when the first call
    // is logged.
    FirmwareWriter* running = nullptr;
    // The hook runs in the writer's thread, inside the call it was told about. The block at 128 is
    // therefore still written, and the writer sees the stop before it turns to 192.
    script_->onCall = [&](const std::string& call) {
        if (call == "tvbReconfigureWriteV2 ptr 128 ptr 3")
            running->abort();
    };
    EXPECT_EQ(run(9, 3, false, &image, [&](FirmwareWriter& writer) { running = &writer; }), FirmwareAborted);
    EXPECT_EQ(flashCalls(*script_),
              (Strings{"tvbReconfigureStartV2 ptr 3", "tvbReconfigureWriteV2 ptr 64 ptr 3",
                       "tvbReconfigureWriteV2 ptr 128 ptr 3", "tvbReconfigureReadV3 ptr 0 ptr 3",
                       "tvbReconfigureStop ptr"}));
    // The abort shows in the result alone: the texts and the completion are those of a run to the
    // end.
    EXPECT_EQ(messages(), (Strings{kBegin, kStep1, kStep2, kStep3, pmcIIWritten(3)}));
    EXPECT_EQ(recorder_->only("completed"), Strings{"1"});
}

// Stopped before its erase (the user's confirmed Cancel, or the writer's end, as the run starts): the
// slot is left as it is, not erased with nothing written after it.
TEST_F(FirmwareRun, AbortBeforeTheEraseLeavesTheSlot)
{
    for (const bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "delete" : "write");
        const QByteArray image = imageOf(64 * 5);
        const auto stopAtTheStart = [](FirmwareWriter& writer) {
            // busyState(true) comes before the start call that erases. The connection must be
            // direct so that abort() runs in the writer's thread at that moment; a queued one
            // would wait for the test's thread, which is blocked in wait().
            QObject::connect(
                &writer, &FirmwareWriter::busyState, &writer, [&writer](bool busy) {
                    if (busy)
                        writer.abort();
                },
                Qt::DirectConnection);
        };
        EXPECT_EQ(run(9, 3, erase, erase ? nullptr : &image, stopAtTheStart), FirmwareAborted);
        // Not even tvbReconfigureStop is called, since no start came before it.
        EXPECT_EQ(flashCalls(*script_), Strings{}) << "the slot is not touched";
        EXPECT_EQ(recorder_->only("completed"), Strings{"0"});
        *script_ = fakeapi::Script{};
    }
}

// A write that ends after any of its calls, by a stop asked at that call or by the failure of the
// next, leaves the slot without the image's version word, so that it lists as empty (and the card
// does not start from it); only the last call, the version word's, makes it the whole image.
struct Cut {
    const char* name;
    bool words; // the card lacks the slot form and the block read
    bool stop;  // a stop at the k-th write; otherwise the k-th write fails
};

// Cuts one run at each of its writes in turn, by blocks or by words, and then looks at the flash
// the fake kept.
class CutWrites : public FirmwareRun, public ::testing::WithParamInterface<Cut> {};

TEST_P(CutWrites, LeaveTheSlotWithoutAVersionUntilTheLastWrite)
{
    const auto [name, words, stop] = GetParam();
    // Past the first block, and some of its pieces erased flash, which are not written.
    QByteArray image = imageOf(words ? 96 : 64 * 6);
    // One piece away from the first block becomes erased flash: the word at 40, or the block at
    // 192.
    image.replace(words ? 40 : 192, words ? 4 : 64, QByteArray(words ? 4 : 64, char(0xFF)));
    // Where this is compared with a log line a space is added, because tvbReconfigureWrite is also
    // the start of tvbReconfigureWriteV2.
    const char* write = words ? "tvbReconfigureWrite" : "tvbReconfigureWriteV2";
    const uint32_t slot = words ? 0 : 5;
    // The pieces of the image less the erased one: 96 / 4 - 1 = 23 words, or 6 - 1 = 5 blocks.
    const qsizetype writes = words ? 96 / 4 - 1 : 6 - 1;
    for (qsizetype k = 1; k <= writes; ++k) {
        SCOPED_TRACE("cut at write " + std::to_string(k));
        // Each cut needs an empty flash and its own call counts. What an earlier cut wrote would
        // hide what this one leaves out.
        SetUp();
        if (words) {
            script_->results["tvbReconfigureStartV2"] = kNotSupported;
            script_->results["tvbReconfigureReadV3"] = kNotSupported;
        }
        FirmwareWriter* running = nullptr;
        qsizetype seen = 0;
        if (stop) {
            script_->onCall = [&](const std::string& call) {
                // The counter moves only for write calls, because the prefix is tested first. The
                // k-th write still goes through, as the stop is only noticed after it.
                if (call.rfind(std::string(write) + " ", 0) == 0 && ++seen == k)
                    running->abort();
            };
        } else {
            // Calls are counted from 1, like k. In this case the k-th write does not reach the
            // flash.
            script_->resultsOnCall[write][uint32_t(k)] = kFailure;
        }
        const int result = run(words ? 7 : 9, slot, false, &image, [&](FirmwareWriter& writer) { running = &writer; });
        // The hook refers to variables of this pass of the loop, so it must not outlive them.
        script_->onCall = nullptr;
        EXPECT_EQ(result, stop ? FirmwareAborted : FirmwareWriteFailed);

        std::vector<uint8_t> flash = script_->flash[slot];
        // Cuts the copy to the image's length. Were the slot not in the map, its empty vector
        // would be filled as erased flash.
        flash.resize(size_t(image.size()), 0xFF);
        // A stop at the last write comes too late to keep anything back: the result is
        // FirmwareAborted, yet the slot holds the whole image. A failure of that write leaves the
        // version out and is checked below.
        if (stop && k == writes) {
            EXPECT_EQ(flash, std::vector<uint8_t>(image.begin(), image.end())) << "the whole image";
            continue;
        }
        uint32_t version = 0;
        // The version word is at offset 4, after the type word.
        std::memcpy(&version, flash.data() + 4, 4);
        EXPECT_EQ(version, 0xFFFFFFFFu) << "no version: the slot lists as empty";
        // With k = 1 a failure leaves nothing written, so only later cuts must show data.
        if (k > 1) {
            EXPECT_NE(flash, std::vector<uint8_t>(flash.size(), 0xFF)) << "what came before the cut is written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutWrites,
                         ::testing::Values(Cut{"stop_blocks", false, true}, Cut{"failure_blocks", false, false},
                                           Cut{"stop_words", true, true}, Cut{"failure_words", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user closes the dialog with Ok as soon as the run announces its completion: the dialog then
// asks the writer to stop, which must not turn the finished run into an aborted one.
TEST_F(FirmwareRun, OkPressedAtCompletionKeepsTheResult)
{
    const QByteArray image = imageOf(64 * 3);
    const auto stopAtCompletion = [](FirmwareWriter& writer) {
        // The direct connection makes abort() run inside the completion signal, while the writer's
        // thread is still in its run. That is the earliest moment at which Ok can be pressed.
        QObject::connect(
            &writer, &FirmwareWriter::completed, &writer, [&writer] { writer.abort(); }, Qt::DirectConnection);
    };
    EXPECT_EQ(run(9, 3, false, &image, stopAtCompletion), FirmwareOk);
    EXPECT_EQ(recorder_->only("completed"), Strings{"1"});
}

// ---------------------------------------------------------------------------------------------
// Images of every length: the last piece written padded with erased flash, compared on the
// image's bytes only; progress never divides by zero.

struct Length {
    qsizetype bytes;
    bool words; // the card lacks the slot form and the block read
};

// No length in the table is a multiple of its unit, so the last piece always holds padding.
class ImageLengths : public FirmwareRun, public ::testing::WithParamInterface<Length> {};

TEST_P(ImageLengths, WrittenPaddedAndCheckedOnTheImagesBytes)
{
    const auto [bytes, words] = GetParam();
    const qsizetype unit = words ? 4 : 64;
    // Rounded up: 65 bytes make (65 + 63) / 64 = 2 blocks, and 399 bytes make (399 + 3) / 4 = 100
    // words.
    const qsizetype pieces = (bytes + unit - 1) / unit;
    if (words) {
        script_->results["tvbReconfigureStartV2"] = kNotSupported;
        script_->results["tvbReconfigureReadV3"] = kNotSupported;
    }
    // A cell past the image's end that does not program goes unnoticed.
    script_->stuckBytes[uint32_t(bytes)] = 0x00;
    const QByteArray image = imageOf(bytes);
    // Slot 2 is asked for in both cases. Type 7 has no slots and uses 0, so the flash is looked up
    // there further down.
    const int type = words ? 7 : 9;
    ASSERT_EQ(run(type, 2, false, &image), FirmwareOk) << testing::PrintToString(messages());

    const Strings calls = flashCalls(*script_);
    // The prefixes end with a space so that the word calls do not count the V2 and V3 calls as
    // well.
    const auto counted = [&](const char* prefix) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(counted(words ? "tvbReconfigureWrite " : "tvbReconfigureWriteV2 "), pieces);
    // Block mode leaves an image shorter than one block unchecked: the probe only.
    const qsizetype reads = words ? pieces : bytes < 64 ? 0 : pieces;
    // The probe is a tvbReconfigureReadV3 call, so it adds one in block mode and none to the count
    // of word reads. For 65 bytes that makes 2 + 1 = 3 reads, for a single byte in block mode 0 +
    // 1.
    EXPECT_EQ(counted(words ? "tvbReconfigureRead " : "tvbReconfigureReadV3 "), reads + (words ? 0 : 1));
    // One progress step per item written below a hundred items.
    const Strings progress = recorder_->only("progress");
    EXPECT_EQ(progress.front(), "1");
    // The write phase comes first in the list, so the step at index pieces - 1 is its last. For
    // 399 bytes in blocks this is the seventh, with the value 7.
    EXPECT_EQ(progress.at(size_t(pieces) - 1), std::to_string(pieces));
    if (!words && bytes >= 64) {
        EXPECT_EQ(progress.back(), "100") << "the block check ends at 100";
    }

    const std::vector<uint8_t>& flash = script_->flash[words ? 0 : 2];
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // This range includes the stuck cell. Such a cell changes only what is read back, so the
    // stored flash still shows the padding as it was written.
    EXPECT_TRUE(std::all_of(flash.begin() + bytes, flash.begin() + pieces * unit, [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ImageLengths,
                         ::testing::Values(Length{1, false}, Length{63, false}, Length{65, false}, Length{100, false},
                                           Length{399, false}, Length{1, true}, Length{399, true}),
                         [](const auto& info) {
                             // The unit is part of the name because 1 and 399 bytes appear in both
                             // modes, and test names must be unique.
                             return std::to_string(info.param.bytes) + (info.param.words ? "_words" : "_blocks");
                         });

TEST_F(FirmwareRun, ProgressPacing)
{
    // 250 blocks: one step per two written, then every percent of the check once.
    const QByteArray blocks = imageOf(64 * 250);
    ASSERT_EQ(run(9, 1, false, &blocks), FirmwareOk);
    // The write phase counts steps and not percent: 250 blocks at one step per two give 125. The 0
    // between the phases starts the bar again for the check.
    Strings expected;
    for (int i = 1; i <= 125; ++i)
        expected.push_back(std::to_string(i));
    expected.push_back("0");
    for (int i = 1; i <= 100; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(recorder_->only("progress"), expected);

    // 1000 words: a step per ten written; the check counts on from there, a step per ten read.
    SetUp();
    script_->results["tvbReconfigureStartV2"] = kNotSupported;
    script_->results["tvbReconfigureReadV3"] = kNotSupported;
    // 4000 bytes are 1000 words, and one step per ten gives 100 steps in each phase.
    const QByteArray words = imageOf(4000);
    ASSERT_EQ(run(7, 0, false, &words), FirmwareOk);
    expected.clear();
    for (int i = 1; i <= 100; ++i)
        expected.push_back(std::to_string(i));
    expected.push_back("0");
    for (int i = 1; i <= 100; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(recorder_->only("progress"), expected);
}

// ---------------------------------------------------------------------------------------------
// updateFirmware: the card opened for reconfiguration, closed on every path after an open

struct Update {
    const char* name;
    // A pointer, so that the table can tell no image from an image of no bytes.
    const QByteArray* image;
    bool erase;
    std::function<void(fakeapi::Script&)> arrange;
    int result;
    // False when the run ends before the card is open. No flash call and no close may then appear
    // in the log.
    bool opened;
};

class UpdateFirmware : public FirmwareRun, public ::testing::WithParamInterface<Update> {};

const QByteArray kEmpty;

TEST_P(UpdateFirmware, OpensForReconfigurationAndClosesAfterTheRun)
{
    const Update& u = GetParam();
    // The id matches the one passed to updateFirmware, which learns the card's type from this
    // record.
    tvCardInfo card{};
    card.CardId = 4;
    card.CardType = 9;
    script_->fullRecords = {card};
    // After the record is set, because the row for the unknown card removes it again.
    if (u.arrange)
        u.arrange(*script_);
    // With no parent widget the progress goes to standard output, where it would mix with the
    // test's own.
    StdoutCapture console;
    EXPECT_EQ(wrapper_->updateFirmware(u.image, 3, u.erase, 4, nullptr), u.result);
    const Strings& calls = script_->calls;
    if (!u.opened) {
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& c) { return c.rfind("tvbReconfigure", 0) == 0; }),
                  0);
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "tvbClose ptr"), calls.end());
        return;
    }
    ASSERT_FALSE(calls.empty());
    // The enumeration comes first, since the card's type decides the slot and the texts of the
    // run.
    EXPECT_EQ(calls.front(), "tvbGetEnumTarvicsV3 ptr 1");
    // 536870912 is 0x20000000, the flag the card is opened with for reconfiguration.
    const auto open = std::find(calls.begin(), calls.end(), "tvbOpenInternal ptr 4 536870912");
    ASSERT_NE(open, calls.end());
    EXPECT_LT(open, std::find_if(calls.begin(), calls.end(),
                                 [](const std::string& c) { return c.rfind("tvbReconfigure", 0) == 0; }));
    EXPECT_EQ(calls.back(), "tvbClose ptr");
    // One close and no more, as the last call, whether the run succeeded or failed at its start,
    // write or check.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "tvbClose ptr"), 1);
}

// The first six rows open the card and so must close it, whatever their result. The last four end
// earlier: the open answers an error, where "not supported" has a result of its own, or there is
// no image to write.
INSTANTIATE_TEST_SUITE_P(
    Paths, UpdateFirmware,
    ::testing::Values(
        Update{"written", &kImage256, false, {}, FirmwareOk, true},
        Update{"deleted", nullptr, true, {}, FirmwareOk, true},
        Update{"reset_fails", &kImage256, false,
               [](fakeapi::Script& s) { s.results["tvbReconfigureStartV2"] = kFailure; }, FirmwareResetFailed, true},
        Update{"write_fails", &kImage256, false,
               [](fakeapi::Script& s) { s.results["tvbReconfigureWriteV2"] = kFailure; }, FirmwareWriteFailed, true},
        Update{"check_fails", &kImage256, false, [](fakeapi::Script& s) { s.stuckBytes[7] = 0; },
               FirmwareCheckFailed, true},
        // An unknown card is written as a card without slots.
        Update{"unknown_card", &kImage256, false, [](fakeapi::Script& s) { s.fullRecords.clear(); }, FirmwareOk,
               true},
        Update{"open_fails", &kImage256, false,
               [](fakeapi::Script& s) { s.results["tvbOpenInternal"] = 0x2C00006F; }, FirmwareOpenFailed, false},
        Update{"open_not_supported", &kImage256, false,
               [](fakeapi::Script& s) { s.results["tvbOpenInternal"] = kNotSupported; }, FirmwareNotSupported,
               false},
        // Writing nothing would erase the slot and report success.
        Update{"null_image", nullptr, false, {}, FirmwareFileInvalid, false},
        Update{"empty_image", &kEmpty, false, {}, FirmwareFileInvalid, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareRun, NullAndEmptyImagesAreRefusedBeforeAnyCall)
{
    EXPECT_EQ(wrapper_->updateFirmware(nullptr, 1, false, 4, nullptr), FirmwareFileInvalid);
    EXPECT_EQ(wrapper_->updateFirmware(&kEmpty, 1, false, 4, nullptr), FirmwareFileInvalid);
    // Not even the enumeration was called, so the image is looked at before the card.
    EXPECT_TRUE(script_->calls.empty());
}

TEST_F(FirmwareRun, UnknownCardWritesSlot0)
{
    StdoutCapture console;
    // SetUp left the list of cards empty, so card 4 has no known type. It is written like a card
    // without slots, at 0 instead of the 3 asked for.
    EXPECT_EQ(wrapper_->updateFirmware(&kImage256, 3, false, 4, nullptr), FirmwareOk);
    EXPECT_EQ(flashCalls(*script_).front(), "tvbReconfigureStartV2 ptr 0");
}

TEST(UpdateFirmwareWithoutLibrary, IsNotSupported)
{
    auto wrapper = wrapperOn(QString());
    EXPECT_EQ(wrapper->updateFirmware(&kImage256, 1, false, 1, nullptr), FirmwareNotSupported);
    FirmwareSlotList list;
    // The top byte differs from that of kNotSupported: with no library loaded, the value comes
    // from the wrapper itself.
    EXPECT_EQ(wrapper->getImageInfo(1, list), 0x4C00007Fu);
    EXPECT_EQ(wrapper->activateImage(1, 1), 0x4C00007Fu);
}

// ---------------------------------------------------------------------------------------------
// getImageInfo and activateImage

tvFWImageInfo slotInfo(uint32_t major, uint32_t minor, uint32_t update, uint32_t build, bool active = false)
{
    tvFWImageInfo info{};
    info.Version[0] = major;
    info.Version[1] = minor;
    info.Version[2] = update;
    info.Version[3] = build;
    // Bit 0 of the flags marks the active image.
    info.Flags = active ? 1 : 0;
    return info;
}

struct ImageInfoCase {
    int type;
    // The number of slots that are read, which depends only on the type: nine for type 9, three
    // for type 14 and one for types 7 and 5.
    int slotCount;
};

class ImageInfo : public FirmwareRun, public ::testing::WithParamInterface<ImageInfoCase> {};

TEST_P(ImageInfo, OneRecordPerSlotOfTheDevice)
{
    const auto [type, slotCount] = GetParam();
    tvCardInfo card{};
    card.CardId = 2;
    card.CardType = uint32_t(type);
    script_->fullRecords = {card};
    script_->images[0] = slotInfo(6, 3, 0, 1, true);
    // A slot counts as empty when major, minor and build are all 255; the update part is not
    // looked at.
    script_->images[1] = slotInfo(255, 255, 0, 255); // empty, whatever the update part says
    // A build of 7 is enough to make the slot occupied, although the other three parts are 255.
    script_->images[2] = slotInfo(255, 255, 255, 7);
    // One entry is already in the list, so slot n of the card is found at index n + 1 below.
    FirmwareSlotList list;
    list.images.append(slotInfo(1, 1, 1, 1));
    list.occupied.append(true);
    EXPECT_EQ(wrapper_->getImageInfo(2, list), 0u);
    // Appended to what the lists held.
    ASSERT_EQ(list.images.size(), slotCount + 1);
    ASSERT_EQ(list.occupied.size(), slotCount + 1);
    EXPECT_TRUE(list.occupied[1]);
    EXPECT_EQ(list.images[1].Flags, 1u);
    // On a card with a single slot the records scripted for slots 1 and 2 are never asked for.
    if (slotCount > 1) {
        EXPECT_FALSE(list.occupied[2]);
        EXPECT_TRUE(list.occupied[3]);
    }
    // The enumerated list is released before the card is opened, and the card is closed after its
    // last slot. The exact log also shows that no slot past the device's count is read.
    Strings expected{"tvbGetEnumTarvicsV3 ptr 1", "tvFreeMemory 4 ptr", "tvbCheckCardFamilies",
                     "tvbOpenInternal ptr 2 536870912"};
    for (int slot = 0; slot < slotCount; ++slot)
        expected.push_back("tvbFWGetImageInfo ptr " + std::to_string(slot) + " ptr");
    expected.push_back("tvbClose ptr");
    EXPECT_EQ(script_->calls, expected);
}

INSTANTIATE_TEST_SUITE_P(Devices, ImageInfo,
                         ::testing::Values(ImageInfoCase{9, 9}, ImageInfoCase{14, 3}, ImageInfoCase{7, 1},
                                           ImageInfoCase{5, 1}));

TEST_F(FirmwareRun, ImageInfoFailures)
{
    tvCardInfo card{};
    card.CardId = 2;
    card.CardType = 9;
    script_->fullRecords = {card};
    FirmwareSlotList list;
    // Card 3 is not in the list. The answer 111 comes without an open, as the log checked next
    // shows.
    EXPECT_EQ(wrapper_->getImageInfo(3, list), 111u);
    EXPECT_EQ(script_->calls, (Strings{"tvbGetEnumTarvicsV3 ptr 1", "tvFreeMemory 4 ptr", "tvbCheckCardFamilies"}));

    script_->results["tvbOpenInternal"] = 0x2C00006E;
    // The error of a failed open is passed on unchanged, and nothing is added to the list.
    EXPECT_EQ(wrapper_->getImageInfo(2, list), 0x2C00006Eu);
    script_->results.clear();

    // A slot that fails ends the reading; what was read stays, the card is closed.
    script_->calls.clear();
    script_->resultsAt["tvbFWGetImageInfo"][3] = 0x2C000066;
    EXPECT_EQ(wrapper_->getImageInfo(2, list), 0x2C000066u);
    // Slots 0, 1 and 2 were read before slot 3 failed. The two failures before had left the list
    // empty.
    EXPECT_EQ(list.images.size(), 3);
    EXPECT_EQ(script_->calls.back(), "tvbClose ptr");

    script_->resultsAt.clear();
    script_->results["tvbClose"] = 0x2C000068;
    // getImageInfo appends, so the three records from before have to go for the count below to be
    // nine.
    list = {};
    // An error of the close alone is still returned, although all nine slots were read.
    EXPECT_EQ(wrapper_->getImageInfo(2, list), 0x2C000068u);
    EXPECT_EQ(list.images.size(), 9);
}

struct Activation {
    // What the three calls are scripted to answer, and then the value activateImage must return.
    tvErrorValue open, select, close, result;
};

class ActivateImage : public FirmwareRun, public ::testing::WithParamInterface<Activation> {};

TEST_P(ActivateImage, TheSelectionsErrorBeforeTheClosesOne)
{
    const Activation& a = GetParam();
    // A scripted 0 is the same as an entry left out, so each row can set all three calls.
    script_->results = {{"tvbOpenInternal", a.open}, {"tvbFWSelectImage", a.select}, {"tvbClose", a.close}};
    EXPECT_EQ(wrapper_->activateImage(5, 2), a.result);
    if (a.open != 0) {
        EXPECT_EQ(script_->calls, Strings{"tvbOpenInternal ptr 5 536870912"});
        return;
    }
    // The reconfiguration is stopped and the card closed even when the selection failed.
    EXPECT_EQ(script_->calls, (Strings{"tvbOpenInternal ptr 5 536870912", "tvbFWSelectImage ptr 2",
                                       "tvbReconfigureStop ptr", "tvbClose ptr"}));
}

// In the third row selection and close both fail, and the selection's 0x2C000066 is returned. In
// the fourth only the close fails, so its own error comes through.
INSTANTIATE_TEST_SUITE_P(Results, ActivateImage,
                         ::testing::Values(Activation{0, 0, 0, 0}, Activation{0x2C00006F, 0, 0, 0x2C00006F},
                                           Activation{0, 0x2C000066, 0x2C000068, 0x2C000066},
                                           Activation{0, 0, 0x2C000068, 0x2C000068}));

} // namespace
