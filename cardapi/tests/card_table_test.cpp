// The card table and its call frame with fake cards: handles, released handles and their texts,
// the firmware check, the controller check, open and close.

#include "cardapi/api/Common.h"
#include "cardapi/tests/FakeCard.h"
#include "cardapi/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace tvb {
namespace {

using test::FakeCard;
using test::FakeMonitoring;

// Drives one Common table with fake cards through open, call, release and close, and checks the
// error code and, where one is attached, the detail text. The fixture enters candidates under the
// global lock; Open then has the factory build a FakeCard, and RunFrame looks the handle up before
// it runs the operation. Results, counters and the call log of the fakes are static and shared by
// the tests, so they are reset or compared as differences. An error's text comes as a block the
// reader must free, after copying it.
std::string TextOf(tvErrorValue value)
{
    char* text = nullptr;
    if (tv::Error::Instance().GetText(value, &text) != 0)
        return {};
    std::string copy = text;
    tv::FreeBlock(text);
    return copy;
}

CardDescriptor Descriptor(uint8_t type, uint8_t flexRay, uint8_t can)
{
    CardDescriptor descriptor{};
    descriptor.firmwareVersion = 0x04000000;
    descriptor.cardType = type;
    descriptor.numFlexRay = flexRay;
    descriptor.numCan = can;
    return descriptor;
}

class CardTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fakes' answers are static, so a failure set by an earlier test would otherwise still
        // apply here.
        FakeCard::AnswerSuccess();
        common.SetCardFactory([this](const CardDescriptor& descriptor) {
            auto card = std::make_unique<FakeCard>(descriptor);
            card->AddControllers();
            // The table owns the card; this borrowed pointer is good until the card is closed or
            // released, and the next open overwrites it.
            last = card.get();
            return card;
        });
        AddCard(7, Descriptor(kCardTypeVorudar, 0, 2), "/dev/card7");
        AddCard(8, Descriptor(kCardTypePMC, 0, 1), "/dev/card8");
    }

    void AddCard(uint32_t id, CardDescriptor descriptor, const char* path)
    {
        CommonHelper entry;
        entry.DevicePath = path;
        entry.Descriptor = descriptor;
        tvThreading::ScopedLock global(common.GlobalLock());
        // ASSERT leaves this helper only, so the calling test runs on after a failed insertion.
        ASSERT_TRUE(common.AddCandidate(id, entry));
    }

    tvHandle OpenCard(uint32_t id)
    {
        tvHandle handle = nullptr;
        EXPECT_EQ(common.Open(&handle, id), 0u);
        return handle;
    }

    // A card operation that works without completed initialisation and answers 0.
    tvErrorValue Call(tvHandle handle, Common::Firmware firmware = Common::Firmware::Required)
    {
        // The operation answers 0, so a code other than 0 comes from the frame's own checks.
        return common.RunFrame("Test", handle, firmware, [](CardBase&, CommonHelper&) { return tvErrorValue(0); });
    }

    Common common{nullptr};
    FakeCard* last = nullptr;
};

TEST_F(CardTable, HandleNeverIssuedAnswersPlain104)
{
    OpenCard(7);
    // Card 7 is open, so the lookup has a live entry these values must not match. Unlike a
    // released handle, they get 104 without a detail text.
    for (uintptr_t value : {uintptr_t(0), uintptr_t(1), uintptr_t(0x7A000000), uintptr_t(-1)}) {
        const tvErrorValue result = Call(reinterpret_cast<tvHandle>(value));
        EXPECT_EQ(tv::ErrorCode(result), 104u);
        EXPECT_FALSE(tv::HasDetailedMessage(result)) << value;
    }
}

TEST_F(CardTable, ReleasedHandleAnswers104WithItsReasonText)
{
    // Reason 9 has no text of its own and falls back to the general sentence.
    const struct {
        uint32_t reason;
        const char* text;
    } cases[] = {
        {1, "Invalid Tarvic handle: Error in USB Rx-Thread for device occurred."},
        {2, "Invalid Tarvic handle: Surprise removal for device occurred."},
        {3, "Invalid Tarvic handle: Stand by for device occurred."},
        {9, "Invalid Tarvic handle."},
    };
    for (const auto& c : cases) {
        const tvHandle handle = OpenCard(7);
        last->TakeAway(c.reason);
        // The release must be finished before the handle is used, or the call could still find the
        // card.
        common.WaitForReleases();
        const tvErrorValue result = Call(handle);
        EXPECT_EQ(tv::ErrorCode(result), 104u);
        EXPECT_EQ(TextOf(result), c.text);
        // The reason is not used up by the first answer: Close gives the same text after Call did.
        EXPECT_EQ(TextOf(common.Close(handle, 0)), c.text);
    }
    EXPECT_EQ(FakeCard::Alive, 0);
}

TEST_F(CardTable, ReopenForgetsTheReleaseAndOldHandlesStayInvalid)
{
    const tvHandle first = OpenCard(7);
    last->TakeAway(kReleaseSurpriseRemoval);
    common.WaitForReleases();
    const tvHandle second = OpenCard(7);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(Call(second), 0u);
    const tvErrorValue stale = Call(first);
    EXPECT_EQ(tv::ErrorCode(stale), 104u);
    // Opening the card again drops the recorded reason, so the first handle is now treated like
    // one that was never issued.
    EXPECT_FALSE(tv::HasDetailedMessage(stale));
}

TEST_F(CardTable, ReleaseOfAClosedCardChangesNothing)
{
    const tvHandle handle = OpenCard(7);
    FakeCard* card = last;
    EXPECT_EQ(common.Close(handle, 0), 0u);
    // Close has already taken the handle out of the table. The late release answers 1 and records
    // no standby reason, so the call below gets 104 without a text.
    EXPECT_EQ(common.cleanUpSpecificCommonHelper(handle, kReleaseStandby), 1);
    const tvErrorValue result = Call(handle);
    EXPECT_EQ(tv::ErrorCode(result), 104u);
    EXPECT_FALSE(tv::HasDetailedMessage(result));
    (void)card;
}

TEST_F(CardTable, CardClosedWhileTheCallerWaitedForItsLockAnswers104)
{
    const tvHandle handle = OpenCard(7);
    int closes = 0;
    // The hook runs between the lookup of the handle and the operation, which is where another
    // caller could close the card. The call must notice this and not run on a deleted card.
    common.SetAfterLookup([&] {
        if (closes++ == 0) {
            EXPECT_EQ(common.Close(handle, 0), 0u);
        }
    });
    EXPECT_EQ(tv::ErrorCode(Call(handle)), 104u);
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    common.SetAfterLookup({});
    // The count of 1 shows that the hook ran for Call alone and not for the Close inside it.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(FakeCard::Alive, 0);
}

TEST_F(CardTable, CloseRacingAReleaseEndsClean)
{
    for (int round = 0; round < 50; ++round) {
        const tvHandle handle = OpenCard(7);
        // Fetched before the race starts, because the card behind last may be deleted as soon as
        // Close runs.
        CardRelease* release = last->GetRelease();
        std::thread watch([release] { release->cleanUpSpecificCommonHelper(nullptr, kReleaseSurpriseRemoval); });
        const tvErrorValue closed = common.Close(handle, 0);
        // Join first, so that the release has been requested by the time the table waits for it;
        // only then is the count of living cards final.
        watch.join();
        common.WaitForReleases();
        // Both orders are valid: 0 when Close came first, 104 when the release did. The card must
        // be deleted once either way.
        EXPECT_TRUE(closed == 0 || tv::ErrorCode(closed) == 104u) << closed;
        EXPECT_EQ(FakeCard::Alive, 0);
    }
}

TEST_F(CardTable, CardNotInitialisedAnswers126UnlessTheOperationWorksWithout)
{
    // Code 126 from initialisation does not fail the open: the card stays in the table with a
    // valid handle, and the frame refuses it later unless the operation is marked NotRequired.
    FakeCard::InitResult = tv::MakeError(126);
    const tvHandle handle = OpenCard(7);
    ASSERT_NE(handle, nullptr);
    const tvErrorValue result = Call(handle);
    EXPECT_EQ(tv::ErrorCode(result), 126u);
    EXPECT_EQ(TextOf(result), kFirmwareText);
    EXPECT_EQ(Call(handle, Common::Firmware::NotRequired), 0u);
}

TEST_F(CardTable, CheckCard)
{
    FakeCard flexRayCard(Descriptor(kCardTypeVorudar, 2, 3));
    FakeCard badType(Descriptor(3, 2, 3));
    // Bus 0 is checked against the FlexRay count of 2 and bus 1 against the CAN count of 3, so
    // index 2 gives 129 on bus 0 but passes on bus 1. Another bus gives 142, an unknown card type
    // 99 and no card 101.
    const struct {
        CardBase* card;
        uint32_t bus;
        uint32_t cc;
        uint32_t code;
    } cases[] = {
        {&flexRayCard, 0, 0, 0},   {&flexRayCard, 0, 1, 0},   {&flexRayCard, 0, 2, 129}, {&flexRayCard, 1, 2, 0},
        {&flexRayCard, 1, 3, 129}, {&flexRayCard, 2, 0, 142}, {&badType, 0, 0, 99},      {nullptr, 0, 0, 101},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tv::ErrorCode(common.checkCard(c.card, c.bus, c.cc)), c.code) << c.bus << " " << c.cc;
}

TEST_F(CardTable, OpenTwiceAnswers110AndCloseMakesTheCardOpenableAgain)
{
    const tvHandle handle = OpenCard(7);
    EXPECT_EQ(last->OpenedPath, "/dev/card7");
    tvHandle again = nullptr;
    EXPECT_EQ(tv::ErrorCode(common.Open(&again, 7)), 110u);
    // A refused open leaves the caller's handle as it was.
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(common.Close(handle, 0), 0u);
    EXPECT_EQ(tv::ErrorCode(common.Close(handle, 0)), 104u);
    EXPECT_NE(OpenCard(7), nullptr);
}

TEST_F(CardTable, OpenChecksItsArgumentsAndTheTable)
{
    tvHandle handle = nullptr;
    EXPECT_EQ(tv::ErrorCode(common.Open(nullptr, 7)), 101u);
    EXPECT_EQ(tv::ErrorCode(common.Open(&handle, 99)), 111u);
    EXPECT_EQ(tv::ErrorCode(common.OpenInternal(nullptr, 7, 0)), 101u);
    // Flags of 0 and of 0x0FFFFFFF are both refused, although card 7 could be opened.
    EXPECT_EQ(tv::ErrorCode(common.OpenInternal(&handle, 7, 0)), 102u);
    EXPECT_EQ(tv::ErrorCode(common.OpenInternal(&handle, 7, 0x0FFFFFFF)), 102u);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(CardTable, FailedOpenLeavesTheEntryClosed)
{
    // The open fails at two stages in turn, first in the card's open and then in its
    // initialisation. Each time the new card must be deleted and the entry left free, which the
    // last open proves.
    FakeCard::OpenResult = tv::MakeError(107);
    tvHandle handle = nullptr;
    EXPECT_EQ(tv::ErrorCode(common.Open(&handle, 7)), 107u);
    EXPECT_EQ(FakeCard::Alive, 0);
    FakeCard::OpenResult = 0;
    FakeCard::InitResult = tv::MakeError(99);
    EXPECT_EQ(tv::ErrorCode(common.Open(&handle, 7)), 99u);
    EXPECT_EQ(FakeCard::Alive, 0);
    FakeCard::InitResult = 0;
    EXPECT_NE(OpenCard(7), nullptr);
}

TEST_F(CardTable, OpenInternalKeepsACardHeldElsewhereUninitialised)
{
    FakeCard::OpenResult = tv::MakeError(89);
    tvHandle handle = nullptr;
    // The same failure of the card's open has two outcomes. With kOpenFlash it becomes 110 and the
    // card is deleted; with kOpenMemory the open succeeds, but the card stays uninitialised and
    // ordinary calls get 126.
    EXPECT_EQ(tv::ErrorCode(common.OpenInternal(&handle, 7, kOpenFlash)), 110u);
    EXPECT_EQ(FakeCard::Alive, 0);
    ASSERT_EQ(common.OpenInternal(&handle, 7, kOpenMemory), 0u);
    EXPECT_TRUE(last->KeptIfInUse);
    EXPECT_EQ(last->GetOpenFlags(), kOpenMemory);
    EXPECT_FALSE(last->IsCompletelyOpened());
    EXPECT_EQ(tv::ErrorCode(Call(handle)), 126u);
}

TEST_F(CardTable, CloseAnswersTheCardsCloseFailureAndStillDeletesIt)
{
    const tvHandle handle = OpenCard(8);
    FakeCard::CloseResult = tv::MakeError(107);
    // The caller gets the card's error, yet the handle's card is gone all the same.
    EXPECT_EQ(tv::ErrorCode(common.Close(handle, 0)), 107u);
    EXPECT_EQ(FakeCard::Alive, 0);
}

TEST_F(CardTable, CloseStopsEveryRunningControllerThoughOneStopFails)
{
    AddCard(9, Descriptor(kCardTypePMC2, 2, 3), "/dev/card9");
    const tvHandle handle = OpenCard(9);
    FakeMonitoring& flexRay = last->FlexRayController().monitoring;
    FakeMonitoring& can = last->CanController().monitoring;
    flexRay.running = {{0, true}, {1, true}};
    flexRay.stopResult[0] = tv::MakeError(107);
    // CAN 3 lies beyond the card's three CAN controllers.
    can.running = {{0, false}, {1, true}, {2, true}, {3, true}};
    // Empties the log, so that only the calls made by Close are compared.
    test::CallLog::Take();
    tvtest::TraceCapture log(GetCommonTracer(), tv::LevelError);
    EXPECT_EQ(common.Close(handle, 0), 0u);
    // Controllers are stopped before the card closes, FlexRay first. CAN 0 is missing because it
    // is not running, and CAN 3 because the card has only indexes 0 to 2.
    const std::vector<std::string> calls = {"FlexRay stop 0", "FlexRay stop 1", "CAN stop 1", "CAN stop 2",
                                            "card close"};
    EXPECT_EQ(test::CallLog::Take(), calls);
    ASSERT_EQ(log.Lines().size(), 1u);
    // The failed stop is only traced and Close still answers 0. The message counts controllers
    // from 1, so index 0 appears as tvCC1.
    EXPECT_EQ(log.Lines()[0].message,
              tv::FormatString("[Common::Close] Stop monitoring for FlexRay tvCC1 failed 0x%.8X", tv::MakeError(107)));
    EXPECT_EQ(FakeCard::Alive, 0);
}

TEST_F(CardTable, CloseOfACardNotInitialisedStopsNothing)
{
    FakeCard::InitResult = tv::MakeError(126);
    AddCard(9, Descriptor(kCardTypePMC2, 2, 3), "/dev/card9");
    const tvHandle handle = OpenCard(9);
    // Both controllers claim to run, so only the missing initialisation can explain that no stop
    // is logged.
    last->FlexRayController().monitoring.running[0] = true;
    last->CanController().monitoring.running[0] = true;
    test::CallLog::Take();
    EXPECT_EQ(common.Close(handle, 0), 0u);
    EXPECT_EQ(test::CallLog::Take(), std::vector<std::string>{"card close"});
}

TEST_F(CardTable, TwoCardsHaveTheirOwnLocks)
{
    const tvHandle a = OpenCard(7);
    const tvHandle b = OpenCard(8);
    // While a call on card 7 runs, a call on card 8 from another thread gets through.
    tvErrorValue inner = 1;
    EXPECT_EQ(common.RunFrame("Test", a, Common::Firmware::Required,
                              [&](CardBase&, CommonHelper&) {
                                  // If the cards shared a lock, or the table's lock were held
                                  // during an operation, join would wait for ever and the test
                                  // would hang instead of failing.
                                  std::thread other([&] { inner = Call(b); });
                                  other.join();
                                  return tvErrorValue(0);
                              }),
              0u);
    EXPECT_EQ(inner, 0u);
}

// This test does without the fixture because the table must be destroyed inside the test body,
// before the counters are read.
TEST(CardTableEnd, DestroyingTheTableClosesOpenCards)
{
    FakeCard::AnswerSuccess();
    // The counter runs on across tests, so only its increase is checked.
    const int closedBefore = FakeCard::Closed;
    {
        Common common(nullptr);
        common.SetCardFactory([](const CardDescriptor& d) { return std::make_unique<FakeCard>(d); });
        CommonHelper entry;
        entry.Descriptor = Descriptor(kCardTypeVorudar, 0, 1);
        {
            tvThreading::ScopedLock global(common.GlobalLock());
            common.AddCandidate(3, entry);
        }
        tvHandle handle = nullptr;
        ASSERT_EQ(common.Open(&handle, 3), 0u);
    }
    EXPECT_EQ(FakeCard::Closed, closedBefore + 1);
    EXPECT_EQ(FakeCard::Alive, 0);
}

} // namespace
} // namespace tvb
