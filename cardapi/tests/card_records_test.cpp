// The card-information records handed to callers: the older forms made from the newest one, and
// their release through the memory kinds (LeakSanitizer sees anything left behind).

#include "cardapi/api/Common.h"

#include <gtest/gtest.h>

namespace tvb {
namespace {

// Builds records by hand on the heap, converts them to the two older forms and gives everything
// back through FreeMemory. The helpers fill fields with distinct numbers, so an expected value
// shows which node it came from. Freeing a list head must also free its later records and their
// controller nodes.
tvCcInfo* Node(uint32_t bus, uint32_t index, uint32_t kind, tvCcInfo* next)
{
    auto* node = new tvCcInfo{};
    node->BusType = bus;
    node->Index = index;
    node->Kind = kind;
    node->CcVersion[0] = 10 + kind;
    node->ProtocolVersion[0] = 20 + index;
    node->Next = next;
    return node;
}

tvCardInfo* Record(uint64_t serial, tvCardInfo* next)
{
    auto* info = new tvCardInfo{};
    info->CardId = 7;
    info->SerialNumber = serial;
    info->CardType = 9;
    info->LibraryVersion[0] = 2;
    info->FirmwareVersion[0] = 4;
    info->Flags = 1;
    info->CcInfo = Node(1, 0, 3, Node(0, 0, 2, Node(0, 1, 2, nullptr)));
    info->Next = next;
    return info;
}

TEST(CardRecords, OlderFormsCopyTheFieldsAndTheFirstFlexRayNode)
{
    tvCardInfo* source = Record(1234567890, nullptr);
    auto* v2 = new tvCardInfoV2{};
    auto* v3 = new tvCardInfoV3{};
    Common::MakeCardInfoV2(v2, source);
    Common::MakeCardInfoV3(v3, source);
    // The V2 serial number is taken modulo 10^9: 1234567890 becomes 234567890.
    EXPECT_EQ(v2->SerialNumber, 234567890u);
    EXPECT_EQ(v2->CardId, 7u);
    EXPECT_EQ(v2->CardType, 9u);
    EXPECT_EQ(v2->LibraryVersion[0], 2u);
    EXPECT_EQ(v2->FirmwareVersion[0], 4u);
    // The source list starts with a bus 1 node, so these values come from the second node, the
    // first on bus 0: kind 2, version 10 + 2 = 12, protocol 20 + 0 = 20.
    EXPECT_EQ(v2->FlexRayKind, 2u);
    EXPECT_EQ(v2->FlexRayCcVersion[0], 12u);
    EXPECT_EQ(v2->FlexRayProtocolVersion[0], 20u);
    ASSERT_NE(v2->CcInfo, nullptr);
    // The nodes are copied, which lets the source and the older record be freed separately below.
    EXPECT_NE(v2->CcInfo, source->CcInfo);
    EXPECT_EQ(v2->CcInfo->Next->Next->Index, 1u);
    EXPECT_EQ(v3->Flags, 1u);
    Common::MakeCardInfoV2(nullptr, source);
    Common::MakeCardInfoV3(v3, nullptr);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoV2List, v2), 0u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoV3List, v3), 0u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, source), 0u);
}

TEST(CardRecords, FreeMemoryKinds)
{
    EXPECT_EQ(FreeMemory(tvMemoryBlock, nullptr), 0u);
    for (int32_t kind : {0, 1, 3, 4, 7, -1})
        EXPECT_EQ(tv::ErrorCode(FreeMemory(kind, nullptr)), 101u) << kind;
    char* block = tv::AllocateBlock(16);
    // A refused kind must leave the block allocated, as the next line frees the same one.
    EXPECT_EQ(tv::ErrorCode(FreeMemory(7, block)), 102u);
    EXPECT_EQ(FreeMemory(tvMemoryBlockArray, block), 0u);
    EXPECT_EQ(FreeMemory(tvMemoryBlock, tv::AllocateBlock(8)), 0u);
    // Three records, each with three controller nodes.
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, Record(1, Record(2, Record(3, nullptr)))), 0u);
}

} // namespace
} // namespace tvb
