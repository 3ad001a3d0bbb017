// Enumeration and open and close through the card table on the simulated PCI-family cards of
// tests/data/pci_cards.json, reached through the driver in this process.

#include "cardapi/api/Common.h"
#include "cardapi/tests/PciTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvb {
namespace {

using tvtest::SimulatedPciCards;

const auto* const gCards = ::testing::AddGlobalTestEnvironment(new SimulatedPciCards);

std::vector<const tvCardInfo*> Records(const tvCardInfo* list)
{
    std::vector<const tvCardInfo*> records;
    for (; list != nullptr; list = list->Next)
        records.push_back(list);
    return records;
}

class CardEnumeration : public ::testing::Test {
protected:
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
    EXPECT_EQ(tv::ErrorCode(common.Open(&again, openedId)), 110u);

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
    ASSERT_EQ(common.Open(&handle, openedId), 0u);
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
    EXPECT_EQ(candidates[0].DevicePath, tvtest::DevicePath(0));
    EXPECT_EQ(candidates[7].DevicePath, tvtest::DevicePath(7));
    EXPECT_EQ(candidates[8].SerialNumber, "39876543219990A");
    EXPECT_EQ(candidates[8].CardId, 1u);
    EXPECT_EQ(candidates[13].SerialNumber, "39876543219995A");
    EXPECT_EQ(candidates[13].CardId, 6u);
}

} // namespace
} // namespace tvb
