// The card table with simulated USB cards behind the D2XX stand-in: the USB search of
// enumeration (slots by serial number, card ids, the descriptor bytes, cards in use), open and
// close of the USB card, and the release after its receive thread failed.

#include "cardapi/api/Common.h"
#include "cardapi/cards/CardBaseUSB.h"
#include "cardapi/tests/TestSupport.h"
#include "cardapi/tests/UsbTestSupport.h"
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace tvb {
namespace {

// The rest of a card's description: the card runs its application image, as a card in the field.
constexpr const char* kRunningImage = R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}]})";
// Expected both as the detail text of the error and at the start of the printed line.
constexpr const char* kLostControl = "An instance of tvBase.dll loses control, please reload all applications.";

// The slot fills the top four bits and the low 24 bits of the serial number the bottom, so slot 1
// with serial 5 gives 0x10000005. Serial numbers that differ only above bit 23 share the lower
// part. The slot must be below 16.
constexpr uint32_t UsbCardId(uint32_t slot, uint64_t serial)
{
    return (slot << 28) | uint32_t(serial & 0xFFFFFF);
}

// Pads with zeros to 14 characters, so "17" becomes twelve zeros and 17. The text must not be
// longer than 14 characters, as the unsigned subtraction would wrap.
std::string Prefix(const std::string& serial)
{
    return std::string(14 - serial.size(), '0') + serial;
}

// Stands in for the card's poll wait: simulated time moves on and nothing sleeps. The value is
// widened before it is turned into nanoseconds, since 32 bits would overflow from 4295 ms on.
void AdvanceMs(uint32_t ms)
{
    tvSimUsbAdvanceClock(uint64_t(ms) * 1'000'000);
}

// Another process holding both channels of a card, as a program that opened it does.
class HeldByAnotherProcess {
public:
    // A real second process is needed because fcntl locks belong to a process and do not conflict
    // within one. The child locks both channel files, reports with one byte and holds the locks
    // until the destructor lets it go. The paths are built before the fork, since allocating
    // memory in the child of a threaded program could deadlock.
    explicit HeldByAnotherProcess(const std::string& serial)
    {
        std::vector<std::string> paths;
        for (char channel : {'A', 'B'}) {
            auto path = platform::runtimeObjectPath("tvftd-" + Prefix(serial) + channel + ".lock");
            EXPECT_TRUE(bool(path));
            if (path)
                paths.push_back(*path);
        }
        // The first pipe tells the parent that the locks are held; the second tells the child to
        // end.
        int locked[2], release[2];
        EXPECT_EQ(::pipe(locked), 0);
        EXPECT_EQ(::pipe(release), 0);
        child_ = ::fork();
        if (child_ == 0) {
            // Only calls that are safe in the child of a threaded program.
            ::close(locked[0]);
            ::close(release[1]);
            char done = 0;
            for (const std::string& path : paths) {
                // The descriptor stays open on purpose: closing it would drop the process's lock
                // on that file.
                const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                // F_SETLK does not wait, so a file locked elsewhere ends the child at once with
                // status 1.
                if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0)
                    ::_exit(1);
            }
            done = 1;
            if (::write(locked[1], &done, 1) != 1)
                ::_exit(2);
            // The read blocks until the parent closes its end, then returns 0 and ends the loop.
            // Only an error, such as an interrupting signal, makes it try again.
            while (::read(release[0], &done, 1) < 0) {
            }
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        char done = 0;
        // Waits until both locks are held. If the child ended early, the read gives 0 instead of
        // 1, because the parent has closed its own copy of the write end.
        EXPECT_EQ(::read(locked[0], &done, 1), 1);
        ::close(locked[0]);
        release_ = release[1];
    }
    ~HeldByAnotherProcess()
    {
        ::close(release_);
        int status = 0;
        ::waitpid(child_, &status, 0);
        // Once waitpid has returned, the child is gone and so are its locks, so a test can search
        // again straight after the object's scope. Status 0 also confirms that both locks had been
        // taken.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
};

// The USB records of a list; the PCI-family cards the driver host of this program simulates
// come before them.
template <class Record>
std::vector<const Record*> UsbRecords(const Record* list)
{
    // The pointers refer into the caller's list and must not be used after it has been freed.
    std::vector<const Record*> records;
    for (; list != nullptr; list = list->Next)
        if (list->CardType == kCardTypeUSB)
            records.push_back(list);
    return records;
}

class UsbCardTable : public ::testing::Test {
protected:
    // The wait function is static and applies to all USB cards, so the destructor has to put it
    // back for later tests.
    UsbCardTable() { CardBaseUSB::SetPollWait(&AdvanceMs); }
    ~UsbCardTable() override
    {
        common.reset(); // closes what a test left open while the clock still moves
        CardBaseUSB::SetPollWait(nullptr);
    }

    // rest: the end of each card's description.
    void UseCards(const std::vector<std::string>& serials, const char* rest = kRunningImage)
    {
        std::string json = R"({"cards":[)";
        // The text in rest begins with the quote that closes the serial number and ends with the
        // card's closing brace. A rest of just those two describes a card without a boot slot or
        // images.
        for (size_t i = 0; i < serials.size(); ++i)
            json += (i ? "," : "") + std::string(R"({"family":"usb","serial":")") + serials[i] + rest;
        json += "]}";
        ASSERT_TRUE(tvSimUsbSetHardware(json.c_str(), 0));
        ASSERT_TRUE(tvSimUsbUseVirtualClock(1'000'000'000));
    }

    // The card ids a V3 enumeration lists, with the in-use bit of each.
    std::vector<std::pair<uint32_t, uint32_t>> Enumerate(bool includeInUse)
    {
        tvCardInfo* list = nullptr;
        EXPECT_EQ(common->GetEnumTarvicsV3(&list, includeInUse), 0u);
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        for (const tvCardInfo* record : UsbRecords(list))
            ids.emplace_back(record->CardId, record->Flags & 1u);
        // The ids and flags have been copied out by now, so the list can go. If the enumeration
        // failed, the list is still null and the result is empty.
        EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
        return ids;
    }

    CommonHelper Entry(uint32_t cardId)
    {
        // The entry belongs to the table and is read only under its lock, so the caller gets a
        // copy. An unknown id gives a default entry, which the expectations on the card type then
        // catch.
        tvThreading::ScopedLock global(common->GlobalLock());
        const CommonHelper* entry = common->FindById(cardId);
        CommonHelper copy;
        if (entry != nullptr) {
            copy.CardId = entry->CardId;
            copy.SerialNumber = entry->SerialNumber;
            copy.Descriptor = entry->Descriptor;
        }
        return copy;
    }

    tvErrorValue Call(tvHandle handle)
    {
        return common->RunFrame("Test", handle, Common::Firmware::Required, [](CardBase& card, CommonHelper&) {
            // Answers 99 if the handle leads to a card of another type, so 0 also proves that the
            // USB card was reached.
            return card.GetDescriptor().cardType == kCardTypeUSB ? tvErrorValue(0) : tv::MakeError(99);
        });
    }

    std::unique_ptr<Common> common = std::make_unique<Common>(nullptr);
};

TEST_F(UsbCardTable, CardsTakeTheUsbSlotsInOrderOfTheirSerialNumbers)
{
    // A serial text without leading digits is no card of ours.
    UseCards({"17", "5", "X9"});
    // The order is numeric: 5 takes slot 1 and 17 slot 2, although "17" sorts before "5" as text.
    // "X9" takes no slot.
    const uint32_t id17 = UsbCardId(2, 17), id5 = UsbCardId(1, 5);
    tvCardInfo* list = nullptr;
    ASSERT_EQ(common->GetEnumTarvicsV3(&list, true), 0u);
    const auto records = UsbRecords(list);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->CardId, id5);
    EXPECT_EQ(records[1]->CardId, id17);
    for (const tvCardInfo* record : records) {
        EXPECT_EQ(record->CardType, kCardTypeUSB);
        EXPECT_EQ(record->Flags & 1u, 0u);
        EXPECT_NE(record->LibraryVersion[0] + record->LibraryVersion[1], 0u);
    }
    EXPECT_EQ(records[1]->SerialNumber, 17u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);

    const CommonHelper entry = Entry(id17);
    EXPECT_EQ(entry.CardId, id17);
    // The table keeps the serial number as the padded text, while the record above carries it as a
    // number.
    EXPECT_EQ(entry.SerialNumber, Prefix("17"));
    EXPECT_TRUE(entry.DevicePath.empty());
    EXPECT_EQ(entry.Descriptor.cardType, kCardTypeUSB);
    EXPECT_EQ(entry.Descriptor.numFlexRay, 1u);
    EXPECT_EQ(entry.Descriptor.numCan, 3u);
    // A USB card needs no firmware major 3 for self-synchronisation.
    EXPECT_EQ(entry.Descriptor.selfSync, 1u);
    EXPECT_EQ(entry.Descriptor.usbFullSpeed, 0u);
    EXPECT_EQ(entry.Descriptor.firmwareVersion >> 24, 6u);
}

TEST_F(UsbCardTable, ASeventhCardIsNotListed)
{
    UseCards({"610007", "610003", "610001", "610006", "610002", "610005", "610004"});
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    // The cards are given out of order, yet slot 3 must hold 610003, with the id 0x30094ED3. The
    // highest serial number, 610007, is the one left without a slot.
    for (uint32_t slot = 1; slot <= 6; ++slot)
        expected.emplace_back(UsbCardId(slot, 610000 + slot), 0u);
    EXPECT_EQ(Enumerate(true), expected);
}

TEST_F(UsbCardTable, TheOldestRecordCarriesTheSerialNumberModuloTenToTheNinth)
{
    UseCards({"12345678901234"});
    tvCardInfoV2* list = nullptr;
    ASSERT_EQ(common->GetEnumTarvics(&list), 0u);
    const auto records = UsbRecords(list);
    ASSERT_EQ(records.size(), 1u);
    // The id is made from the full serial number, whose low 24 bits are 0xCE2FF2, and so becomes
    // 0x10CE2FF2. The record's own field keeps just the last nine digits, 678901234.
    EXPECT_EQ(records[0]->CardId, UsbCardId(1, 12345678901234ull));
    EXPECT_EQ(records[0]->SerialNumber, 678901234u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoV2List, list), 0u);
}

TEST_F(UsbCardTable, CardsInUseAreListedOnlyWhenThisProcessHoldsThem)
{
    UseCards({"620001", "620002"});
    const uint32_t ours = UsbCardId(1, 620001), theirs = UsbCardId(2, 620002);
    // The search has to come before Open, which only knows ids that are already in the table.
    ASSERT_EQ(Enumerate(true).size(), 2u);
    tvHandle handle = nullptr;
    ASSERT_EQ(common->Open(&handle, ours), 0u);
    {
        HeldByAnotherProcess other("620002");
        const std::vector<std::pair<uint32_t, uint32_t>> inUse = {{ours, 1u}};
        // With cards in use included, the card open here appears with its flag set, but the one
        // held by the other process does not. Without them, neither is listed.
        EXPECT_EQ(Enumerate(true), inUse);
        EXPECT_TRUE(Enumerate(false).empty());

        // The record of the card open here comes from the open card object.
        tvCardInfoV3* list = nullptr;
        ASSERT_EQ(common->GetEnumTarvicsV2(&list), 0u);
        const auto records = UsbRecords(list);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->CardId, ours);
        EXPECT_EQ(records[0]->Flags, 1u);
        EXPECT_EQ(records[0]->SerialNumber, 620001u);
        EXPECT_NE(records[0]->CcInfo, nullptr);
        EXPECT_EQ(FreeMemory(tvMemoryCardInfoV3List, list), 0u);
    }
    EXPECT_EQ(common->Close(handle, 0), 0u);
    const std::vector<std::pair<uint32_t, uint32_t>> free = {{ours, 0u}, {theirs, 0u}};
    // Both cards are free again and come back under the same ids, each with its flag clear.
    EXPECT_EQ(Enumerate(false), free);
}

TEST_F(UsbCardTable, OpenCloseAndOpenAgain)
{
    UseCards({"630001"});
    const uint32_t id = UsbCardId(1, 630001);
    ASSERT_EQ(Enumerate(true).size(), 1u);
    tvHandle handle = nullptr;
    ASSERT_EQ(common->Open(&handle, id), 0u);
    EXPECT_EQ(Call(handle), 0u);
    tvHandle again = nullptr;
    EXPECT_EQ(tv::ErrorCode(common->Open(&again, id)), 110u);
    EXPECT_EQ(common->Close(handle, 0), 0u);
    EXPECT_EQ(tv::ErrorCode(Call(handle)), 104u);
    ASSERT_EQ(common->Open(&again, id), 0u);
    // The same card gets a new handle with each open, so the closed handle cannot reach the newly
    // opened card.
    EXPECT_NE(again, handle);
    EXPECT_EQ(Call(again), 0u);
    EXPECT_EQ(common->Close(again, 0), 0u);
}

TEST_F(UsbCardTable, ACardAtUsb11SpeedDoesNotOpen)
{
    UseCards({"640001"});
    // Set after the hardware exists and before the search, because the search is what records the
    // speed in the descriptor that the next lines check.
    ASSERT_TRUE(tvSimUsbSetHighSpeed("640001", 0));
    const uint32_t id = UsbCardId(1, 640001);
    ASSERT_EQ(Enumerate(true).size(), 1u);
    EXPECT_EQ(Entry(id).Descriptor.usbFullSpeed, 1u);
    tvHandle handle = nullptr;
    EXPECT_EQ(tv::ErrorCode(common->Open(&handle, id)), 148u);
    EXPECT_EQ(handle, nullptr);
    // Nothing of the card stayed open: the next search probes it again.
    EXPECT_EQ(Enumerate(false).size(), 1u);
}

TEST_F(UsbCardTable, ACardInItsBootImageOpensRefusesMonitoringAndReconfiguresItsFlash)
{
    UseCards({"670001"}, R"("})");
    const uint32_t id = UsbCardId(1, 670001);
    ASSERT_EQ(Enumerate(true).size(), 1u);
    // Runs with NotRequired because the card in its boot image is not initialised; with Required
    // the frame would answer 126, as it does for monitoring below.
    auto flash = [&](tvHandle handle, auto operation) {
        return common->RunFrame("Reconfigure", handle, Common::Firmware::NotRequired,
                                [&](CardBase& card, CommonHelper&) { return operation(card); });
    };
    tvHandle handle = nullptr;
    ASSERT_EQ(common->Open(&handle, id), 0u);
    const tvErrorValue monitoring = common->RunControllerFrame(
        "FRMonitoringStart", handle, 0, 0, [](CardBase&, CommonHelper&) { return tvErrorValue(0); });
    EXPECT_EQ(tv::ErrorCode(monitoring), 126u);
    EXPECT_EQ(tvtest::DetailText(monitoring), kFirmwareText);
    // tvbOpen gives no flash access.
    EXPECT_NE(flash(handle, [](CardBase& card) { return card.ReconfigureStartV2(1); }), 0u);
    // The card must be closed first, since a second open of an open card is refused with 110.
    EXPECT_EQ(common->Close(handle, 0), 0u);

    ASSERT_EQ(common->OpenInternal(&handle, id, kOpenFlashAndMemory), 0u);
    uint8_t block[64];
    // The 64 bytes run from 0xA0 to 0xDF, all different, so a wrong offset or byte order would
    // show in the word read back.
    for (uint8_t i = 0; i < sizeof block; ++i)
        block[i] = uint8_t(0xA0 + i);
    EXPECT_EQ(flash(handle, [](CardBase& card) { return card.ReconfigureStartV2(1); }), 0u);
    EXPECT_EQ(flash(handle, [&](CardBase& card) { return card.ReconfigureWriteV2(0x40, block, 1); }), 0u);
    uint32_t word = 0;
    EXPECT_EQ(flash(handle, [&](CardBase& card) { return card.ReconfigureReadV2(0x40, &word, 1); }), 0u);
    // The first four bytes, A0 A1 A2 A3, are read as one little-endian word.
    EXPECT_EQ(word, 0xA3A2A1A0u);
    EXPECT_EQ(flash(handle, [](CardBase& card) { return card.ReconfigureStop(); }), 0u);
    EXPECT_EQ(common->Close(handle, 0), 0u);
}

TEST_F(UsbCardTable, ReceiveThreadFailureReleasesTheCardUntilItIsOpenedAgain)
{
    const char* text = "Invalid Tarvic handle: Error in USB Rx-Thread for device occurred.";
    UseCards({"650001"});
    const uint32_t id = UsbCardId(1, 650001);
    ASSERT_EQ(Enumerate(true).size(), 1u);
    tvHandle handle = nullptr;
    ASSERT_EQ(common->Open(&handle, id), 0u);
    {
        // Created before the card is unplugged, so that the release cannot happen unnoticed; the
        // handle is used only after Wait has seen it.
        tvtest::CardReleased released;
        ASSERT_TRUE(tvSimUsbUnplug("650001"));
        ASSERT_TRUE(released.Wait());
    }
    const tvErrorValue call = Call(handle);
    EXPECT_EQ(tv::ErrorCode(call), 104u);
    EXPECT_EQ(tvtest::DetailText(call), text);
    const tvErrorValue close = common->Close(handle, 0);
    EXPECT_EQ(tv::ErrorCode(close), 104u);
    EXPECT_EQ(tvtest::DetailText(close), text);
    // A card pulled out keeps its entry; its open fails until it is back.
    EXPECT_TRUE(Enumerate(true).empty());
    tvHandle again = nullptr;
    EXPECT_NE(common->Open(&again, id), 0u);

    ASSERT_TRUE(tvSimUsbReplug("650001"));
    ASSERT_EQ(Enumerate(true).size(), 1u);
    ASSERT_EQ(common->Open(&again, id), 0u);
    EXPECT_EQ(Call(again), 0u);
    // The new open has dropped the recorded reason, so the old handle now gets 104 without a text.
    const tvErrorValue stale = Call(handle);
    EXPECT_EQ(tv::ErrorCode(stale), 104u);
    EXPECT_FALSE(tv::HasDetailedMessage(stale));
    EXPECT_EQ(common->Close(again, 0), 0u);
}

TEST_F(UsbCardTable, AnEntryOfAnotherCardTypeUnderTheIdFailsTheSearchWithoutLeaks)
{
    UseCards({"660001", "660002"});
    CommonHelper stale;
    stale.DevicePath = "somewhere";
    stale.Descriptor.cardType = kCardTypePMC2;
    {
        tvThreading::ScopedLock global(common->GlobalLock());
        // The planted entry uses the id that the second card will get, but with a PCI-family type.
        // The search therefore enters the first card and then fails on the second.
        ASSERT_TRUE(common->AddCandidate(UsbCardId(2, 660002), stale));
    }
    tvCardInfo* list = nullptr;
    // The message also goes to standard output, so that is captured around this one call.
    testing::internal::CaptureStdout();
    const tvErrorValue result = common->GetEnumTarvicsV3(&list, true);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tv::ErrorCode(result), 99u);
    EXPECT_EQ(tvtest::DetailText(result), kLostControl);
    // The ending is the C library's text for EDEADLK, so this comparison depends on the library's
    // wording.
    EXPECT_EQ(printed, std::string(kLostControl) + ": Resource deadlock avoided\n");
    // The caller gets no partial list, so the records already built must be freed inside the call.
    EXPECT_EQ(list, nullptr);
    // The card found before the mismatch is in the table all the same.
    EXPECT_EQ(Entry(UsbCardId(1, 660001)).Descriptor.cardType, kCardTypeUSB);
}

} // namespace
} // namespace tvb
