// Enumeration, open, close and release through the card table on the simulated PCI-family cards
// of tests/data/card_table_cards.json, reached through the driver.

#include "cardapi/api/Common.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/tests/PciTestSupport.h"
#include "cardapi/tests/TestSupport.h"
#include "platform/SocketAddress.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvb {
namespace {

using tvtest::SimulatedPciCards;

// Driver slots 0 to 4: a PMC II card, a Vorudar II card, a PMC card with firmware 5, a Vorudar II
// card with firmware 2, and a Vorudar II card for the one surprise removal of the program.
const auto* const gCards =
    ::testing::AddGlobalTestEnvironment(new SimulatedPciCards("card_table_cards.json"));

// The tests find their card by serial number, because its card id is only known from an
// enumeration. These values must match the cards in the JSON file named above.
constexpr uint64_t kSerialPmc2 = 910001;
constexpr uint64_t kSerialVorudar = 510001;
constexpr uint64_t kSerialOldPmc = 710001;
constexpr uint64_t kSerialOldVorudar = 520001;
constexpr uint64_t kSerialSpare = 530001;
constexpr uint32_t kSlotSpare = 4;

// The pointers lead into the list itself and become invalid once FreeMemory takes it; what is
// needed later must be copied out first.
std::vector<const tvCardInfo*> Records(const tvCardInfo* list)
{
    std::vector<const tvCardInfo*> records;
    for (; list != nullptr; list = list->Next)
        records.push_back(list);
    return records;
}

class CardEnumeration : public ::testing::Test {
protected:
    // The card id of the card with this serial number; 0 when it is not listed.
    uint32_t IdOf(uint64_t serial)
    {
        // Enumerating also enters the cards in this fixture's table, which is what lets Open find
        // the returned id afterwards. A card that is gone gives 0, as does the empty record of a
        // list without cards, whose id is 0.
        tvCardInfo* list = nullptr;
        EXPECT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
        uint32_t id = 0;
        for (const tvCardInfo* record : Records(list))
            if (record->SerialNumber == serial)
                id = record->CardId;
        EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
        return id;
    }
    CardDescriptor DescriptorOf(uint32_t cardId)
    {
        // The entry belongs to the table and is looked up under the global lock, so a copy is
        // returned and no pointer leaves the lock. An id without an entry gives a default
        // descriptor.
        tvThreading::ScopedLock global(common.GlobalLock());
        const CommonHelper* entry = common.FindById(cardId);
        return entry != nullptr ? entry->Descriptor : CardDescriptor{};
    }
    // An operation that needs a card whose Init completed.
    tvErrorValue Call(tvHandle handle)
    {
        // The body does nothing, so the result is that of the frame's own checks: 0 for a usable
        // card, 104 for a removed one, 126 for firmware that is too old.
        return common.RunFrame("Test", handle, Common::Firmware::Required,
                               [](CardBase&, CommonHelper&) { return tvErrorValue(0); });
    }

    Common common{nullptr};
};

TEST_F(CardEnumeration, ListsThePciCardsAndMarksTheOnesInUse)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    tvCardInfo* list = nullptr;
    ASSERT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
    const auto records = Records(list);
    ASSERT_GE(records.size(), 3u);
    for (const tvCardInfo* record : records) {
        EXPECT_NE(record->CardId, 0u);
        EXPECT_EQ(record->Flags & 1u, 0u);
        EXPECT_NE(record->LibraryVersion[0] + record->LibraryVersion[1], 0u);
    }
    const uint32_t openedId = records[1]->CardId;
    const size_t total = records.size();
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);

    tvHandle handle = nullptr;
    ASSERT_EQ(common.Open(&handle, openedId), 0u);
    tvHandle again = nullptr;
    // The card is already open through this table, so a second open is refused with 110 instead of
    // sharing it.
    EXPECT_EQ(tv::ErrorCode(common.Open(&again, openedId)), 110u);

    // This list keeps the open card and sets bit 0 of its Flags, while GetEnumTarvics further down
    // leaves it out, so that list is one record shorter.
    tvCardInfoV3* withInUse = nullptr;
    ASSERT_EQ(common.GetEnumTarvicsV2(&withInUse), 0u);
    size_t listed = 0;
    for (const tvCardInfoV3* record = withInUse; record != nullptr; record = record->Next, ++listed)
        EXPECT_EQ(record->Flags & 1u, record->CardId == openedId ? 1u : 0u) << record->CardId;
    EXPECT_EQ(listed, total);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoV3List, withInUse), 0u);

    tvCardInfoV2* withoutInUse = nullptr;
    ASSERT_EQ(common.GetEnumTarvics(&withoutInUse), 0u);
    listed = 0;
    for (const tvCardInfoV2* record = withoutInUse; record != nullptr; record = record->Next, ++listed)
        EXPECT_NE(record->CardId, openedId);
    EXPECT_EQ(listed, total - 1);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoV2List, withoutInUse), 0u);

    EXPECT_EQ(common.Close(handle, 0), 0u);
    // Opening again shows that Close gave the card back; otherwise this would answer 110.
    ASSERT_EQ(common.Open(&handle, openedId), 0u);
    EXPECT_EQ(common.Close(handle, 0), 0u);
}

// A probe of an enumeration that waits on the driver (a driver host started anew answers slowly)
// holds up neither the calls on the cards this program has open nor their receive.
std::atomic<std::thread::id> gStalledThread;
// The observer is a plain function without a context argument, so its state has to be global. The
// mutex guards both flags; each change is made under it and followed by a notification.
std::mutex gStallMutex;
std::condition_variable gStallChanged;
// Neither flag is set back, so the stall serves one test in a process; after the release later
// probes pass straight through.
bool gStalled = false, gReleased = false;

// Runs on the thread that sends the request, which the comparison of thread ids relies on.
// Requests of other threads return at once; only the enumeration's thread is held until the test
// releases it.
void StallProbes(uint32_t, const void*, uint32_t, uint32_t, const RequestResult&)
{
    if (std::this_thread::get_id() != gStalledThread.load())
        return;
    std::unique_lock lock(gStallMutex);
    gStalled = true;
    gStallChanged.notify_all();
    gStallChanged.wait(lock, [] { return gReleased; });
}

TEST_F(CardEnumeration, ACardInUseAnswersWhileAProbeWaitsOnTheDriver)
{
    tvHandle handle = nullptr;
    ASSERT_EQ(common.Open(&handle, IdOf(kSerialPmc2)), 0u);
    SetRequestObserver(&StallProbes);
    std::thread enumeration([this] {
        // Stored by the thread itself before it sends anything. Until then the value is the
        // default id, which equals no running thread.
        gStalledThread = std::this_thread::get_id();
        tvCardInfo* list = nullptr;
        EXPECT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
        EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
    });
    {
        std::unique_lock lock(gStallMutex);
        // Past this point a probe is certainly held in the observer; without the wait the calls
        // below might run before the enumeration started and prove nothing.
        ASSERT_TRUE(gStallChanged.wait_for(lock, tvtest::guard(), [] { return gStalled; }));
    }
    // Run on another thread, so a call that blocks behind the probe shows up as a timeout while
    // the probe can still be released.
    auto answered = std::async(std::launch::async, [&] {
        tvPacket* packets = nullptr;
        common.Receive(handle, &packets);
        if (packets != nullptr)
            FreeMemory(tvMemoryBlockArray, packets);
        return Call(handle);
    });
    // Checked while the probe is still held. It is an EXPECT, so even after a failure the release
    // below still happens and both threads can end.
    EXPECT_EQ(answered.wait_for(tvtest::guard()), std::future_status::ready);
    {
        std::lock_guard lock(gStallMutex);
        gReleased = true;
        gStallChanged.notify_all();
    }
    enumeration.join();
    SetRequestObserver(nullptr);
    EXPECT_EQ(answered.get(), 0u);
    EXPECT_EQ(common.Close(handle, 0), 0u);
}

TEST_F(CardEnumeration, WithoutCardsOneEmptyRecordCarriesTheLibraryVersion)
{
    // Cards the driver cannot open are not listed, so a driver without open support shows none.
    tvCardInfo* list = nullptr;
    ASSERT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
    ASSERT_NE(list, nullptr);
    if (list->CardId == 0) {
        EXPECT_EQ(list->Next, nullptr);
        EXPECT_EQ(list->CardType, 0u);
        EXPECT_NE(list->LibraryVersion[0] + list->LibraryVersion[1], 0u);
    }
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
}

TEST_F(CardEnumeration, NullListPointersAnswer101)
{
    EXPECT_EQ(tv::ErrorCode(common.GetEnumTarvicsV3(nullptr, true)), 101u);
    EXPECT_EQ(tv::ErrorCode(common.GetEnumTarvics(nullptr)), 101u);
    EXPECT_EQ(tv::ErrorCode(common.GetEnumTarvicsV2(nullptr)), 101u);
}

TEST_F(CardEnumeration, CandidatesAreEightPciSlotsAndSixUsbSlots)
{
    const auto candidates = Common::BuildCandidates();
    ASSERT_EQ(candidates.size(), 14u);
    // The PCI slots come first, one device path per slot. The six USB candidates follow at index 8
    // and already carry card ids 1 to 6: index 13 gives 13 - 7 = 6.
    EXPECT_EQ(candidates[0].DevicePath, tvtest::DevicePath(0));
    EXPECT_EQ(candidates[7].DevicePath, tvtest::DevicePath(7));
    EXPECT_EQ(candidates[8].SerialNumber, "39876543219990A");
    EXPECT_EQ(candidates[8].CardId, 1u);
    EXPECT_EQ(candidates[13].SerialNumber, "39876543219995A");
    EXPECT_EQ(candidates[13].CardId, 6u);
}

TEST_F(CardEnumeration, SelfSynchronisationNeedsFirmwareMajor3OnPciCards)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    tvCardInfo* list = nullptr;
    ASSERT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
    size_t checked = 0;
    for (const tvCardInfo* record : Records(list)) {
        if (record->SerialNumber != kSerialVorudar && record->SerialNumber != kSerialOldVorudar)
            continue;
        ++checked;
        // Both records qualify by their controller counts; only the firmware tells them apart.
        EXPECT_GE(record->NumFlexRayCard, 1u);
        EXPECT_EQ(record->NumFlexRay, 1u);
        const CardDescriptor descriptor = DescriptorOf(record->CardId);
        EXPECT_EQ(descriptor.cardType, kCardTypeVorudar);
        // The top byte of the descriptor's firmware word is the major number, so major 2 reads as
        // 0x02 in bits 24 to 31.
        EXPECT_EQ(descriptor.firmwareVersion >> 24, record->FirmwareVersion[0]);
        EXPECT_EQ(descriptor.selfSync, record->SerialNumber == kSerialVorudar ? 1u : 0u) << record->SerialNumber;
    }
    // Without this count the test would pass with neither card listed.
    EXPECT_EQ(checked, 2u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
}

TEST_F(CardEnumeration, AnEntryOfAnotherCardTypeUnderTheIdFailsTheSearchWithoutLeaks)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    uint32_t vorudar = 0;
    {
        // A separate table finds out which id the card gets. The fixture's table gives the same
        // card the same id, so the stale entry below will be in its way.
        Common first(nullptr);
        tvCardInfo* list = nullptr;
        ASSERT_EQ(first.GetEnumTarvicsV3(&list, true), 0u);
        for (const tvCardInfo* record : Records(list))
            if (record->SerialNumber == kSerialVorudar)
                vorudar = record->CardId;
        EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
    }
    ASSERT_NE(vorudar, 0u);
    CommonHelper stale;
    stale.SerialNumber = "00000000000001";
    // A USB type under the id of a PCI card is the contradiction the enumeration must notice when
    // it reaches that card.
    stale.Descriptor.cardType = kCardTypeUSB;
    {
        tvThreading::ScopedLock global(common.GlobalLock());
        ASSERT_TRUE(common.AddCandidate(vorudar, stale));
    }
    tvCardInfo* list = nullptr;
    testing::internal::CaptureStdout();
    const tvErrorValue result = common.GetEnumTarvicsV3(&list, true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tv::ErrorCode(result), 99u);
    EXPECT_EQ(tvtest::DetailText(result), "An instance of tvBase.dll loses control, please reload all applications.");
    // Nothing is handed over on failure, so there is no list to free here.
    EXPECT_EQ(list, nullptr);
}

TEST_F(CardEnumeration, OldFirmwareOpensRefusesMonitoringAndLetsFlashThrough)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    const uint32_t id = IdOf(kSerialOldPmc);
    ASSERT_NE(id, 0u);
    tvHandle handle = nullptr;
    // Open succeeds with old firmware; the refusal comes later, from the frames that need newer
    // firmware.
    ASSERT_EQ(common.Open(&handle, id), 0u);
    const tvErrorValue monitoring = common.RunControllerFrame("FRMonitoringStart", handle, 0, 0,
                                                              [](CardBase&, CommonHelper&) { return tvErrorValue(0); });
    EXPECT_EQ(tv::ErrorCode(monitoring), 126u);
    EXPECT_EQ(tvtest::DetailText(monitoring), kFirmwareText);
    // Opened by tvbOpen the card may not reconfigure its flash and sends nothing.
    auto reconfigure = [&](tvHandle h) {
        // NotRequired takes the frame past its firmware check, so the result comes from
        // ReconfigureStart and the flags the card was opened with.
        return common.RunFrame("ReconfigureStart", h, Common::Firmware::NotRequired,
                               [](CardBase& card, CommonHelper&) { return card.ReconfigureStart(); });
    };
    {
        tvtest::RequestRecorder recorder;
        EXPECT_NE(reconfigure(handle), 0u);
        EXPECT_TRUE(recorder.Sent().empty());
    }
    EXPECT_EQ(common.Close(handle, 0), 0u);

    ASSERT_EQ(common.OpenInternal(&handle, id, kOpenFlashAndMemory), 0u);
    EXPECT_EQ(tv::ErrorCode(Call(handle)), 126u);
    tvtest::RequestRecorder recorder;
    const tvErrorValue started = reconfigure(handle);
    const auto sent = recorder.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, tvd::IOCTL_TVD_RECONFIGURE_START);
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(common.RunFrame("ReconfigureStop", handle, Common::Firmware::NotRequired,
                              [](CardBase& card, CommonHelper&) { return card.ReconfigureStop(); }),
              0u);
    EXPECT_EQ(common.Close(handle, 0), 0u);
}

// The library's card table as a program's static object: the program ends while a card it opened
// still monitors its bus.
void ExitWithAMonitoringCardOpen()
{
    // It must be static: std::exit runs the destructors of static objects but not those of locals,
    // and the test is about the table's destructor.
    static Common table(nullptr);
    tvCardInfo* list = nullptr;
    // The exit codes tell the stage that failed: 2 listing, 3 finding or opening the card, 4
    // starting the monitoring or finding it running.
    if (table.GetEnumTarvicsV3(&list, true) != 0)
        std::exit(2);
    uint32_t id = 0;
    for (const tvCardInfo* record = list; record != nullptr; record = record->Next)
        if (record->SerialNumber == kSerialPmc2)
            id = record->CardId;
    FreeMemory(tvMemoryCardInfoList, list);
    tvHandle handle = nullptr;
    if (id == 0 || table.Open(&handle, id) != 0)
        std::exit(3);
    const tvErrorValue started =
        table.RunControllerFrame("CANMonitoringStart", handle, 1, 0, [](CardBase& card, CommonHelper&) {
            return card.GetCANController()->MonitoringStart(0, false, 0);
        });
    const tvErrorValue running =
        table.RunFrame("Test", handle, Common::Firmware::Required, [](CardBase& card, CommonHelper&) {
            return card.GetCANController()->IsMonitoringStarted(0) ? tvErrorValue(0) : tv::MakeError(99);
        });
    if (started != 0 || running != 0)
        std::exit(4);
    // Reached with the handle still open and monitoring running, so the table's destructor has to
    // cope with both. The process ends with 0 only if that passes without a crash.
    std::exit(0);
}

TEST_F(CardEnumeration, AProgramExitingWithAMonitoringCardOpenEndsCleanly)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    // The threadsafe style starts the test program anew for the child instead of only forking,
    // since a fork carries over the calling thread alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithAMonitoringCardOpen(), ::testing::ExitedWithCode(0), "");
}

// Last: the spare card stays removed for the rest of the process.
TEST_F(CardEnumeration, SurpriseRemovalReleasesTheCardAndItsHandleTellsWhy)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    const char* text = "Invalid Tarvic handle: Surprise removal for device occurred.";
    const uint32_t id = IdOf(kSerialSpare);
    ASSERT_NE(id, 0u);
    // Created before Open so that the signal cannot be missed. The removal has to wait until the
    // card's watch is waiting, or it could come before anything listens for it.
    tvtest::WatchWaiting waiting;
    tvHandle handle = nullptr;
    ASSERT_EQ(common.Open(&handle, id), 0u);
    ASSERT_TRUE(waiting.Wait());
    {
        // Also set up before its cause. The handle is only tested once the release has been seen,
        // because its answer depends on it.
        tvtest::CardReleased released;
        ASSERT_EQ(platform::Device::simulate(kSlotSpare, "surprise-remove"), 0u);
        ASSERT_TRUE(released.Wait());
    }
    const tvErrorValue call = Call(handle);
    EXPECT_EQ(tv::ErrorCode(call), 104u);
    EXPECT_EQ(tvtest::DetailText(call), text);
    const tvErrorValue close = common.Close(handle, 0);
    EXPECT_EQ(tv::ErrorCode(close), 104u);
    EXPECT_EQ(tvtest::DetailText(close), text);
    // The entry stays; the card is gone, so it is no longer listed and does not open.
    EXPECT_EQ(IdOf(kSerialSpare), 0u);
    tvHandle again = nullptr;
    EXPECT_NE(common.Open(&again, id), 0u);
    EXPECT_EQ(again, nullptr);
    // The release text stays with the old handle.
    EXPECT_EQ(tvtest::DetailText(Call(handle)), text);
}

// The process of the driver-host daemon that serves this program, read off its socket.
pid_t DaemonPid(const std::string& runtime)
{
    // Reached however deep the runtime folder is, as the library reaches it.
    const auto address = platform::SocketAddress::of(runtime + "/tarvic/tvk310d.sock");
    if (!address)
        return 0;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer{};
    socklen_t length = sizeof peer;
    // For a connected Unix stream socket SO_PEERCRED names the process listening at the other end.
    // It is asked only once connect has succeeded.
    const bool known = ::connect(fd, address->get(), address->length()) == 0
                    && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    ::close(fd);
    // 0 stands for no daemon; the caller must check for it, because kill with pid 0 signals the
    // caller's whole process group.
    return known ? peer.pid : 0;
}

// Through the driver-host daemon: a driver host that cannot be reached is named in one ERROR line
// for the outage, however often the cards are listed meanwhile; once it answers, the cards are back.
TEST_F(CardEnumeration, NamesADriverHostThatCannotBeReached)
{
    const char* backend = std::getenv("TVK310_BACKEND");
    if (backend == nullptr || std::string(backend) != "daemon")
        GTEST_SKIP() << "runs with the driver-host daemon";
    ASSERT_NE(IdOf(kSerialPmc2), 0u);
    // Copied into a string, since the later setenv may invalidate what getenv returned.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const pid_t daemon = DaemonPid(runtime);
    ASSERT_GT(daemon, 0);
    // Its daemon gone, the program finds the daemon's folder open to others: no daemon is used.
    const std::string elsewhere = runtime + "/unreachable";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((elsewhere + "/tarvic").c_str(), 0700), 0);
    // The mode given to mkdir is cut by the umask (0777 under 022 becomes 0755), so the open
    // permissions are set with chmod.
    ASSERT_EQ(::chmod((elsewhere + "/tarvic").c_str(), 0777), 0);
    ::setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);
    // The variable already points to the other folder when the daemon dies; the other way round a
    // reconnect could get a new daemon in the old folder and there would be no outage.
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    {
        tvtest::TraceCapture trace(GetCommonTracer(), tv::LevelError);
        for (int round = 0; round < 2; ++round) {
            tvCardInfo* list = nullptr;
            // An unreachable driver host is no error for the caller: the call still answers 0 with
            // a list.
            EXPECT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
            for (const tvCardInfo* record : Records(list))
                EXPECT_EQ(record->SerialNumber, 0u) << "no PCI-family card without the driver host";
            EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
        }
        size_t named = 0;
        for (const tvtest::TraceLine& line : trace.Lines())
            named += line.level == "ERROR"
                  && line.message.find("[Common::EnumeratePCIDevs] PCI-family cards cannot be reached: " + elsewhere
                                       + "/tarvic is not a private folder")
                         != std::string::npos;
        EXPECT_EQ(named, 1u);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_NE(IdOf(kSerialPmc2), 0u) << "a new daemon serves";
}

} // namespace
} // namespace tvb
