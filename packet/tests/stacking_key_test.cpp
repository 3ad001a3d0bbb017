// The stacking key: which packets a trace view stacks as repetitions of one thing.
#include "packet/TarvicPacket.h"
#include "packet/tests/RecordImage.h"

#include <gtest/gtest.h>

// Payload records are written with designated initializers; the fields left out are zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using recordtest::Image;

// The payload is borrowed, not copied, so it must outlive the node. Nothing checks that it is the
// struct the type number calls for.
tvPacket Node(uint32_t type, const void* payload)
{
    tvPacket node{};
    node.type = tvPacketType(type);
    node.payload = const_cast<void*>(payload);
    return node;
}

template <typename Payload>
uint64_t KeyOf(uint32_t type, const Payload& payload)
{
    const tvPacket node = Node(type, &payload);
    // The record is a temporary, so the key is copied out by value before it ends.
    return *TarvicPacket(&node).key();
}

// Packs the frame id from bit 0, the payload flag at bit 13, the words from bit 16 and the cycle
// from bit 23. Nothing is masked, so words above 127 would spill into the cycle. FrameHeader(5, 4,
// 3, true) gives 0x1842005.
uint32_t FrameHeader(uint32_t frameId, uint32_t words, uint32_t cycle, bool payload)
{
    return frameId | (payload ? 0x2000u : 0u) | (words << 16) | (cycle << 23);
}

TEST(StackingKey, ExamplesOfEachField)
{
    uint8_t data[8] = {};
    const tvFlexRayFrame valid{.header = FrameHeader(5, 4, 3, true), .data = data, .channel = 1, .slotStatus = 1};
    const tvFlexRayFrame nullFrame{.header = FrameHeader(5, 0, 3, false), .channel = 1, .slotStatus = 0};
    const tvStatusPacket status{.statusType = 1, .controllerIndex = 1};
    const tvCANPacket can{.identifier = 0x123, .controllerIndex = 0};

    // Id 5 shifted by 18 is 0x140000, channel 1 shifted by 16 is 0x10000 and the type code is
    // 0x3000. The valid frame adds bit 47, the null frame bit 48 instead.
    EXPECT_EQ(KeyOf(2, valid), 0x800000153000u);
    EXPECT_EQ(KeyOf(2, nullFrame), 0x1000000153000u);
    // The status type takes the place of the frame id: 0x40000, beside type code 0x9000 and
    // controller 1 shifted by 4.
    EXPECT_EQ(KeyOf(4, status), 0x49010u);
    EXPECT_EQ(KeyOf(10, can), 0x48C6001u);
}

TEST(StackingKey, TypeCodeControllerAndIdentifierByPacketType)
{
    const tvInfoPacket info{.controllerIndex = 0x1FF};
    const tvErrorPacket error{.errorType = 0xE0000011, .controllerIndex = 2};
    const tvNMVectorPacket nm{.vectorLength = 3, .controllerIndex = 1};
    const tvTxAcknowledgePacket ack{.header = FrameHeader(0x7FF, 0, 9, true), .channel = 7, .controllerIndex = 1};
    EXPECT_EQ(KeyOf(1, info), 0x7FF0u) << "the controller's low byte only";
    EXPECT_EQ(KeyOf(3, error), 0x1020u | (uint64_t(0x11) << 18)) << "identifier bits 0-28 of the error type";
    EXPECT_EQ(KeyOf(7, nm), 0xB010u);
    // Channel 7 is cut to 3, which gives 0x30000 beside type code 0x4000 and controller 0x10.
    EXPECT_EQ(KeyOf(6, ack), 0x34010u | (uint64_t(0x7FF) << 18)) << "channel's low two bits, no valid bit";
}

TEST(StackingKey, PacketsWithoutStackFieldsShareOneKeyPerType)
{
    const tvCANErrorPacket canErrorA{.errorType = 1, .controllerState = 2, .timeStamp = 5, .controllerIndex = 0};
    // Differs from canErrorA in every field set, the controller included, yet both keys are the
    // bare type code.
    const tvCANErrorPacket canErrorB{.errorType = 7, .controllerState = 5, .timeStamp = 9, .controllerIndex = 3};
    const tvNotificationPacket notification{.timeStamp = 77, .cycleCount = 12, .cardWord = 0xFFFFFFFF};
    const tvTriggerPacket triggerA{.condition = 8, .timeStamp = 3, .counter = 4, .value = 99};
    const tvTriggerPacket triggerB{.condition = 256, .edge = 1, .line = 3};

    EXPECT_EQ(KeyOf(11, canErrorA), 0x5000u);
    EXPECT_EQ(KeyOf(11, canErrorB), 0x5000u);
    EXPECT_EQ(KeyOf(8, notification), 0x8000u);
    EXPECT_EQ(KeyOf(9, triggerA), 0xA000u);
    EXPECT_EQ(KeyOf(9, triggerB), 0xA000u);
}

TEST(StackingKey, RepetitionsShareAKeyDifferentThingsDoNot)
{
    uint8_t dataA[4] = {1, 2, 3, 4};
    uint8_t dataB[4] = {9, 9, 9, 9};
    const tvFlexRayFrame frameA{.header = FrameHeader(17, 2, 1, true),
                                .headerCrc = 0x12,
                                .data = dataA,
                                .channel = 2,
                                .slotStatus = 1,
                                .timeStamp = 100,
                                .controllerIndex = 1};
    // Of slotStatus only an upper bit differs from frameA; bit 0 stays set in both, and id,
    // channel and controller are equal.
    const tvFlexRayFrame frameB{.header = FrameHeader(17, 2, 62, true),
                                .headerCrc = 0x34,
                                .data = dataB,
                                .channel = 2,
                                .slotStatus = 0x11,
                                .timeStamp = 5000,
                                .controllerIndex = 1};
    EXPECT_EQ(KeyOf(2, frameA), KeyOf(2, frameB)) << "cycle, time stamp and payload are not part of the key";

    const tvTxAcknowledgePacket ack{.header = FrameHeader(17, 2, 1, true),
                                    .data = dataA,
                                    .channel = 2,
                                    .controllerIndex = 1};
    // With slotStatus 0 the valid bit cannot be what separates the keys. Id, channel and
    // controller match the acknowledge, so the type code has to: 0x3000 against 0x4000.
    const tvFlexRayFrame invalidFrame{.header = FrameHeader(17, 2, 1, true),
                                      .data = dataA,
                                      .channel = 2,
                                      .slotStatus = 0,
                                      .controllerIndex = 1};
    EXPECT_NE(KeyOf(2, invalidFrame), KeyOf(6, ack)) << "a received frame and its acknowledge stack apart";

    const tvCANPacket standard{.identifier = 0x123, .timeStamp = 1, .controllerIndex = 2};
    // Bit 29 lies just above the identifier bits the key takes, so 0x20000123 is reduced to 0x123.
    const tvCANPacket extended{.identifier = 0x20000123, .timeStamp = 2, .controllerIndex = 2};
    EXPECT_EQ(KeyOf(10, standard), KeyOf(10, extended)) << "the extended flag is not part of the key";
    const tvCANPacket otherController{.identifier = 0x123, .controllerIndex = 3};
    EXPECT_NE(KeyOf(10, standard), KeyOf(10, otherController));
}

TEST(StackingKey, NoNodeAndTheOlderTriggerKeepTheKeyBytes)
{
    const tvTriggerPacket trigger{.condition = 8};
    const tvPacket legacy = Node(5, &trigger);
    // The payload is null, so convert must turn the type away before reading through it.
    const tvPacket unknown = Node(12, nullptr);
    for (const tvPacket* node : {static_cast<const tvPacket*>(nullptr), &legacy, &unknown}) {
        // Built anew for each node, so that a key changed by one pass cannot carry over into the
        // next.
        TarvicPacket record = Image(0x5A).record();
        TarvicPacket::convert(node, &record);
        EXPECT_EQ(*record.key(), 0x5A5A5A5A5A5A5A5Au);
    }
}

TEST(StackingKey, EveryBitOutsideTheFieldsIsCleared)
{
    const tvStatusPacket status{.statusType = 2, .controllerIndex = 0};
    const tvPacket node = Node(4, &status);
    // Starting from all ones shows that convert replaces the whole key instead of merging fields
    // into it. The expected value is 0x89000, where controller 0 leaves bits 4 to 11 clear.
    TarvicPacket record = Image(0xFF).record();
    TarvicPacket::convert(&node, &record);
    EXPECT_EQ(*record.key(), 0x9000u | (uint64_t(2) << 18));
}

} // namespace
