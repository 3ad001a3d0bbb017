/*
 * Drives the register calls of a USB card against a simulated card and checks them from both ends.
 * Calls go out through `config_`; the tests then compare the returned code with what the simulator
 * saw: register contents, logged accesses, unaligned addresses or the number of USB requests.
 * Reply faults are armed in the simulator just before a call, so retries show up as extra
 * requests. The armed faults, the request counter and the registers belong to the one simulated
 * card, so the order of steps within a test matters.
 */
#include "cardapi/cards/tvUSBIo.h"
#include "cardapi/tests/UsbTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace tvb;
using tv::MakeError;
using tv::usb::CardRegisters;
using tv::usb::ControllerWindow;

namespace {

constexpr const char* kCard = "320001";
constexpr uint32_t kPlain = 0x300; // card registers without behaviour: plain storage
constexpr uint32_t kUserCardId = 0x020;
// Reads back as 0x00060410 in these tests, a value that differs from the test data, so a read of
// it also reveals a reply left over from an earlier access.
constexpr uint32_t kFirmware = 0x004;

class UsbIoTest : public tvtest::UsbCardFixture {
protected:
    UsbIoTest() : UsbCardFixture(kCard) { OpenChannels(); }

    // A running total for the card, so tests take it before an access and compare the difference.
    uint64_t Requests() { return tvSimUsbRequests(kCard); }
    // Arms the next `count` replies with `fault`; arming `TvSimUsbReplyOk` with 0 ends a case. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    void Fault(uint32_t fault, uint32_t count, uint32_t stallMs = 0)
    {
        ASSERT_TRUE(tvSimUsbFaultReplies(kCard, fault, count, stallMs));
    }
    // Looks at the register inside the simulated card without a USB call, so a write is verified
    // independently of the read path.
    uint32_t Model(sim::Space space, uint32_t offset)
    {
        uint32_t value = 0;
        tvtest::WithCard(kCard, [&](sim::SimCard& card) { value = card.read(space, offset); });
        return value;
    }
    // Returns just the accesses that `action` caused, in order: the log is cleared before it is
    // switched on, and copied out before it is switched off.
    std::vector<sim::RegisterAccess> Accesses(auto&& action)
    {
        tvtest::WithCard(kCard, [](sim::SimCard& card) {
            card.clearAccessLog();
            card.enableAccessLog(true);
        });
        action();
        std::vector<sim::RegisterAccess> log;
        tvtest::WithCard(kCard, [&](sim::SimCard& card) {
            log = card.accessLog();
            card.enableAccessLog(false);
        });
        return log;
    }
};

TEST_F(UsbIoTest, WordsAndBlocksReachBothSpaces)
{
    uint32_t value = 0;
    ASSERT_EQ(tvUSBIoRead(config_, kFirmware, &value, CardRegisters, 0, 0), 0u);
    EXPECT_EQ(value, 0x00060410u);

    const std::array<uint32_t, 4> words{0x11, 0x22, 0x33, 0x44};
    // Block lengths are in bytes: 16 covers the four words from 0x300 to 0x30C.
    ASSERT_EQ(tvUSBIoWriteBlock(config_, kPlain, words.data(), 16, CardRegisters, 0, 0), 0u);
    std::array<uint32_t, 4> back{};
    ASSERT_EQ(tvUSBIoReadBlock(config_, kPlain, back.data(), 16, CardRegisters, 0, 0), 0u);
    EXPECT_EQ(back, words);

    ASSERT_EQ(tvUSBIoWrite(config_, kUserCardId, 0xABCD, CardRegisters, 0, 0), 0u);
    EXPECT_EQ(Model(sim::Space::Card, kUserCardId), 0xABCDu);
    // 0xFFC is the last whole word of the 0x1000-byte card register window.
    ASSERT_EQ(tvUSBIoWriteDwordBar0(config_, 0xFFC, 7), 0u);
    EXPECT_EQ(Model(sim::Space::Card, 0xFFC), 7u);
}

TEST_F(UsbIoTest, ControllersAreNamedByKindAndIndexInSpaceTwo)
{
    // CAN controller 2 starts at 0x8000, FlexRay controller 0 at 0.
    const auto log = Accesses([&] {
        // The window offset is the controller's start plus the register offset. CAN controllers
        // start at 0x4000 and are 0x2000 apart, so index 2 gives 0x8000 + 0x40 = 0x8040, and the
        // read from index 0 below lands at 0x4044.
        EXPECT_EQ(tvUSBIoWriteDwordBar1(config_, 0x40, 5, tv::usb::Can, 2), 0u);
        EXPECT_EQ(tvUSBIoWrite(config_, 0x24, 6, ControllerWindow, tv::usb::FlexRay, 0), 0u);
        uint32_t v = 0;
        EXPECT_EQ(tvUSBIoRead(config_, 0x44, &v, ControllerWindow, tv::usb::Can, 0), 0u);
    });
    // Must be an ASSERT, because the lines below index the log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].space, sim::Space::Controllers);
    EXPECT_EQ(log[0].offset, 0x8040u);
    EXPECT_EQ(log[1].offset, 0x24u);
    EXPECT_EQ(log[2].offset, 0x4044u);
    EXPECT_FALSE(log[2].write);
}

TEST_F(UsbIoTest, TheWindowAndTheArgumentsAreCheckedBeforeAnyRequest)
{
    uint32_t value = 0;
    uint32_t block[4] = {};
    // Has to be taken before `cases` is built, since the calls run inside that initializer.
    const uint64_t before = Requests();
    struct Case {
        const char* what;
        tvErrorValue result;
    };
    // Each call runs as its entry is initialized, from top to bottom. The wrapping entries need a
    // range check wider than 32 bits: 0xFFFFFFFC + 8 becomes 4, FlexRay index 0x40000 times 0x4000
    // becomes 0, and CAN index 0x7FFFE gives 0x4000 + 0xFFFFC000, also 0. CAN 2 reaches up to
    // 0x8000 + 0x7FFC = 0xFFFC, the last word of the window.
    const Case cases[] = {
        {"read at 0xFFC", tvUSBIoRead(config_, 0xFFC, &value, CardRegisters, 0, 0)},
        {"read at 0xFFD", tvUSBIoRead(config_, 0xFFD, &value, CardRegisters, 0, 0)},
        {"read at 0x1000", tvUSBIoRead(config_, 0x1000, &value, CardRegisters, 0, 0)},
        {"unaligned read", tvUSBIoRead(config_, 0x102, &value, CardRegisters, 0, 0)},
        {"read without output", tvUSBIoRead(config_, 0x100, nullptr, CardRegisters, 0, 0)},
        {"empty block", tvUSBIoReadBlock(config_, 0x100, block, 0, CardRegisters, 0, 0)},
        {"block of 6 bytes", tvUSBIoReadBlock(config_, 0x100, block, 6, CardRegisters, 0, 0)},
        {"space 3", tvUSBIoRead(config_, 0, &value, 3, 0, 0)},
        {"kind 2", tvUSBIoRead(config_, 0, &value, ControllerWindow, 2, 0)},
        {"last word of CAN 2's reach", tvUSBIoRead(config_, 0x10000 - 0x8000 - 4, &value, ControllerWindow, 1, 2)},
        {"past the window from CAN 2", tvUSBIoRead(config_, 0x10000 - 0x8000, &value, ControllerWindow, 1, 2)},
        // Offsets and indexes that wrap in 32 bits land inside the window there.
        {"offset wrapping to 4", tvUSBIoReadBlock(config_, 0xFFFFFFFC, block, 8, CardRegisters, 0, 0)},
        {"write wrapping to 0", tvUSBIoWriteBlock(config_, 0xFFFFFFF0, block, 16, CardRegisters, 0, 0)},
        {"index wrapping to 0", tvUSBIoRead(config_, 0, &value, ControllerWindow, 0, 0x40000)},
        {"CAN index wrapping", tvUSBIoWriteDwordBar1(config_, 0, 1, 1, 0x7FFFE)},
        {"block longer than the window", tvUSBIoReadBlock(config_, 0, block, 0x1004, CardRegisters, 0, 0)},
        {"bar 0 word at 0xFFD", tvUSBIoWriteDwordBar0(config_, 0xFFD, 1)},
        {"bar 1 word at 0xFFFC", tvUSBIoWriteDwordBar1(config_, 0xFFFC, 1, 0, 0)},
        {"bar 1 word at 0xFFFD", tvUSBIoWriteDwordBar1(config_, 0xFFFD, 1, 0, 0)},
        {"write of 3 bytes", tvUSBIoWriteBlock(config_, 0x300, block, 3, CardRegisters, 0, 0)},
        {"write without data", tvUSBIoWriteBlock(config_, 0x300, nullptr, 4, CardRegisters, 0, 0)},
        {"null handle", tvUSBIoRead(nullptr, 0, &value, CardRegisters, 0, 0)},
        {"null handle write", tvUSBIoWriteDwordBar0(nullptr, 0, 0)},
    };
    // Paired with `cases` by position, so a new case needs its result at the same place. Bad
    // arguments give 102 and a null handle 104; the three zeros are the last words that still fit
    // in their windows.
    const tvErrorValue expected[] = {0,
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     0,
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     0,
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(102),
                                     MakeError(104),
                                     MakeError(104)};
    // Catches a missing entry, but not two entries in the wrong order.
    static_assert(std::size(cases) == std::size(expected));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result, expected[i]) << cases[i].what;
    EXPECT_EQ(Requests() - before, 3u); // the three accepted accesses
}

TEST_F(UsbIoTest, WritesKeepNoAlignmentCheckAndTheCardSeesTheAddress)
{
    // A read at the unaligned offset 0x102 is refused with 102, yet this write at 0x302 succeeds.
    // The writes at 0xFFD in the test above fail because their four bytes run past the window.
    ASSERT_EQ(tvUSBIoWrite(config_, kPlain + 2, 0x5A, CardRegisters, 0, 0), 0u);
    uint32_t addresses[4] = {};
    ASSERT_EQ(tvSimUsbUnalignedAddresses(kCard, addresses, 4), 1u);
    EXPECT_EQ(addresses[0], kPlain + 2);
}

// The retry rules, one access each.
TEST_F(UsbIoTest, RepliesThatAreNotDoneAreRetriedFiveTimes)
{
    struct Case {
        const char* what;
        uint32_t fault;
        uint32_t count;
        uint32_t stallMs;
        tvErrorValue result;
        uint64_t requests;
    };
    // An access has five tries. Four bad replies therefore still succeed on the fifth request,
    // while five return the code of the fault: 99 for status 0, 107 for lost framing. A reply of
    // another command is not retried, so it costs one request.
    const Case cases[] = {
        {"status 2 on one word is done", TvSimUsbReplyStatusFirstWord, 1, 0, 0, 1},
        {"status 0 repeats", TvSimUsbReplyStatusNone, 4, 0, 0, 5},
        {"status 0 five times", TvSimUsbReplyStatusNone, 5, 0, MakeError(99), 5},
        {"framing lost repeats", TvSimUsbReplyFramingLost, 1, 0, 0, 2},
        {"framing lost five times", TvSimUsbReplyFramingLost, 5, 0, MakeError(107), 5},
        {"lost reply times out and repeats", TvSimUsbReplyLost, 2, 0, 0, 3},
        {"a reply of one byte is never done", TvSimUsbReplyShort, 1, 0, 0, 2},
        {"a reply cut short after its header is never done", TvSimUsbReplyTruncated, 1, 0, 0, 2},
        {"a reply split in time is assembled", TvSimUsbReplySplit, 1, 150, 0, 1},
        {"a reply of another command fails", TvSimUsbReplyWrongCommand, 1, 0, MakeError(99), 1},
    };
    // Counts up per case, so a read cannot pass on the word an earlier case left in the register.
    uint32_t value = 0x1000;
    for (const Case& c : cases) {
        ++value;
        Fault(c.fault, c.count, c.stallMs);
        const uint64_t before = Requests();
        EXPECT_EQ(tvUSBIoWrite(config_, kPlain, value, CardRegisters, 0, 0), c.result) << c.what;
        EXPECT_EQ(Requests() - before, c.requests) << c.what;
        // Drops whatever the write did not use up, so that the read starts with exactly `c.count`
        // faults.
        Fault(TvSimUsbReplyOk, 0);
        // Reads get the same treatment.
        Fault(c.fault, c.count, c.stallMs);
        uint32_t back = 0;
        EXPECT_EQ(tvUSBIoRead(config_, kPlain, &back, CardRegisters, 0, 0), c.result) << c.what;
        // After a failed read the content of `back` is not part of the expectation.
        if (c.result == 0) {
            EXPECT_EQ(back, value) << c.what;
        }
        Fault(TvSimUsbReplyOk, 0);
        // Nothing of the faulty exchange is left to confuse the next access.
        uint32_t firmware = 0;
        ASSERT_EQ(tvUSBIoRead(config_, kFirmware, &firmware, CardRegisters, 0, 0), 0u) << c.what;
        EXPECT_EQ(firmware, 0x00060410u) << c.what;
    }
}

TEST_F(UsbIoTest, AFirstWordDoneMovesTheTransferOnOneWordWithoutSpendingATry)
{
    const std::array<uint32_t, 4> words{0xA1, 0xA2, 0xA3, 0xA4};
    // The first reply acknowledges one of four words, and the second request carries on at 0x304
    // with the other three. Had the transfer started over, 0x300 would be logged twice.
    Fault(TvSimUsbReplyStatusFirstWord, 1);
    const auto log =
        Accesses([&] { EXPECT_EQ(tvUSBIoWriteBlock(config_, kPlain, words.data(), 16, CardRegisters, 0, 0), 0u); });
    ASSERT_EQ(log.size(), 4u); // one word in the first request, three in the second
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].offset, kPlain + 4 * i);
        EXPECT_EQ(log[i].value, words[i]);
    }

    // A block read gathers the words over its requests and hands them over at the end.
    Fault(TvSimUsbReplyStatusFirstWord, 4); // every request moves one word on
    std::array<uint32_t, 4> back{};
    const uint64_t before = Requests();
    EXPECT_EQ(tvUSBIoReadBlock(config_, kPlain, back.data(), 16, CardRegisters, 0, 0), 0u);
    EXPECT_EQ(back, words);
    // The requests cover 4, 3, 2 and 1 words; on the last one a first word done is the whole
    // transfer.
    EXPECT_EQ(Requests() - before, 4u);

    // Nothing is handed over when the transfer does not complete.
    std::array<uint32_t, 4> untouched{7, 7, 7, 7};
    // Five faults use up every try; the sevens in `untouched` would show a partial copy.
    Fault(TvSimUsbReplyFramingLost, 5);
    EXPECT_EQ(tvUSBIoReadBlock(config_, kPlain, untouched.data(), 16, CardRegisters, 0, 0), MakeError(107));
    EXPECT_EQ(untouched, (std::array<uint32_t, 4>{7, 7, 7, 7}));
}

TEST_F(UsbIoTest, AReplyThatCameAfterItsTimeOutIsNotTakenForALaterOne)
{
    uint32_t value = 0;
    // The two registers hold different values, so a reply taken for the wrong read is visible in
    // the result.
    ASSERT_EQ(tvUSBIoWrite(config_, kPlain, 0x1111, CardRegisters, 0, 0), 0u);
    ASSERT_EQ(tvUSBIoWrite(config_, kPlain + 4, 0x2222, CardRegisters, 0, 0), 0u);
    // The first reply comes 150 ms late: the first try times out at 100 ms, the second try takes
    // the late reply (of the same request), and the second try's own reply follows it.
    Fault(TvSimUsbReplyStalled, 1, 150);
    ASSERT_EQ(tvUSBIoRead(config_, kPlain, &value, CardRegisters, 0, 0), 0u);
    EXPECT_EQ(value, 0x1111u);
    // Alternating the addresses exposes a stream that is one reply behind: each read would then
    // return the other register's value.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tvUSBIoRead(config_, kPlain + 4, &value, CardRegisters, 0, 0), 0u);
        EXPECT_EQ(value, 0x2222u) << i;
        ASSERT_EQ(tvUSBIoRead(config_, kPlain, &value, CardRegisters, 0, 0), 0u);
        EXPECT_EQ(value, 0x1111u) << i;
    }
}

TEST_F(UsbIoTest, FieldsAndRegistersByDescriptor)
{
    const tvUSBRegister reg{CardRegisters, kPlain};
    const tvUSBField field{CardRegisters, kPlain, 0x0000FF00, 0};
    // This descriptor has the mask first and the offset second, unlike `tvUSBField`, where the
    // offset comes before the mask.
    const tvUSBBar1Field bar1{0x000000F0, 0x104}; // IF1 mask of CAN controller 1
    uint32_t value = 0;

    ASSERT_EQ(tvUSBIoWriteReg(config_, reg, 0x12345678, 0, 0), 0u);
    ASSERT_EQ(tvUSBIoReadReg(config_, reg, &value, 0, 0), 0u);
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_EQ(tvUSBIoReadField(config_, field, &value, 0, 0), 0u);
    // The value is masked and shifted down to bit 0: 0x12345678 & 0xFF00 is 0x5600, which gives
    // 0x56.
    EXPECT_EQ(value, 0x56u);
    // A missing output is 101 for the field reads, but 102 for the plain `tvUSBIoRead`.
    EXPECT_EQ(tvUSBIoReadField(config_, field, nullptr, 0, 0), MakeError(101));
    ASSERT_EQ(tvUSBIoModifyField(config_, field, 0x1AB, 0, 0), 0u); // too wide: cut to the field
    EXPECT_EQ(Model(sim::Space::Card, kPlain), 0x1234AB78u);
    ASSERT_EQ(tvUSBIoWriteField(config_, field, 0xCD, 0, 0), 0u); // the other bits become 0
    EXPECT_EQ(Model(sim::Space::Card, kPlain), 0x0000CD00u);

    // Sets the upper half so that the modify below has bits to preserve: 0x9 goes to bits 4 to 7
    // as 0x90, and 0xFFFF0000 becomes 0xFFFF0090. CAN controller 1 starts at 0x6000, hence 0x6104
    // in the model.
    ASSERT_EQ(tvUSBIoWrite(config_, 0x104, 0xFFFF0000, ControllerWindow, tv::usb::Can, 1), 0u);
    ASSERT_EQ(tvUSBIoModifyBar1Field(config_, bar1, 0x9, tv::usb::Can, 1), 0u);
    EXPECT_EQ(Model(sim::Space::Controllers, 0x6104), 0xFFFF0090u);
    ASSERT_EQ(tvUSBIoReadBar1Field(config_, bar1, &value, tv::usb::Can, 1), 0u);
    EXPECT_EQ(value, 0x9u);
    EXPECT_EQ(tvUSBIoReadBar1Field(config_, bar1, nullptr, 1, 1), MakeError(101));
}

} // namespace
