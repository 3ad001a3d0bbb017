/*
 * Feeds request bytes straight into the card and inspects what lands in two host channels, without
 * the driver layer in between. Requests are answered inside receive(), so a test takes its reply
 * right after sending unless a stall was injected; time moves only when a test advances the
 * virtual clock. Stream tests inject raw records into the model, and pumping the card carries them
 * into its buffer. A flush byte on channel 1 then brings out what does not fill a transfer.
 */
#include "sim/usb/SimUsbCard.h"
#include "sim/usb/tests/UsbMessages.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tv::usb;
using sim::usb::test::Message;
using sim::usb::HostChannel;
using sim::usb::ReplyFault;
using sim::usb::SimUsbCard;

namespace {

constexpr uint32_t kFirmwareVersion = 0x004, kUserCardId = 0x020, kGidx = 0x100;

struct Reply {
    uint32_t command = 0;
    TransferHeader header{};
    std::vector<uint32_t> words;
};

class SimUsbCardTest : public ::testing::Test {
protected:
    SimUsbCardTest()
    {
        // The description is copied out within this statement, because the parsed result is a
        // temporary that ends with it.
        sim::CardDescription d =
            *sim::HardwareDescription::parse(R"({"cards":[{"family":"usb","serial":"310001"}]})")->cards.begin();
        d.images = {{1, sim::imageTypeWord(d.flexray, d.can), d.firmwareVersion}};
        description = d;
        sim::SimCardOptions options;
        options.persist = false;
        card = std::make_unique<SimUsbCard>(description, clock, options);
        card->connect(0, &a);
        card->connect(1, &b);
    }

    void Send(uint32_t command, uint8_t space, uint16_t words, uint32_t address, std::vector<uint32_t> payload = {})
    {
        const auto bytes = Message(command, space, words, address, std::move(payload));
        card->receive(0, bytes);
    }
    void Read(uint32_t address, uint16_t words = 1, uint8_t space = CardRegisters)
    {
        Send(ReadRequest, space, words, address);
    }
    void Write(uint32_t address, std::vector<uint32_t> words, uint8_t space = CardRegisters)
    {
        // The count is taken before the words are moved away, since the vector may no longer hold
        // them afterwards.
        const auto count = uint16_t(words.size());
        Send(WriteRequest, space, count, address, std::move(words));
    }
    // Takes one reply of the given total length off channel A.
    std::optional<Reply> TakeReply(size_t length)
    {
        // Too few bytes leave the queue as it is, so a test can still examine what did arrive.
        if (a.queue.size() < length)
            return std::nullopt;
        std::vector<uint8_t> bytes(length);
        a.queue.pop(bytes.data(), length);
        Reply r;
        r.command = LoadWord(bytes.data());
        r.header = LoadHeader(bytes.data() + 4);
        // Words start behind the 12-byte head: a length of 20 gives those at offsets 12 and 16, a
        // length of 12 gives none.
        for (size_t at = 12; at + 4 <= length; at += 4)
            r.words.push_back(LoadWord(bytes.data() + at));
        return r;
    }
    uint32_t ReadNow(uint32_t address)
    {
        Read(address);
        const auto r = TakeReply(16);
        // The marker value stands for a missing reply, so a comparison fails without an exception.
        return r ? r->words.at(0) : 0xDEADBEEF;
    }
    std::vector<uint8_t> Stream()
    {
        std::vector<uint8_t> bytes(b.queue.size());
        b.queue.pop(bytes.data(), bytes.size());
        return bytes;
    }
    void InjectRecord(uint32_t words)
    {
        // The record needs at least one word, as the first is overwritten with 3, which the stream
        // tests look for at record starts.
        std::vector<uint32_t> record(words, 0x0A0B0C0D);
        record[0] = 3;
        card->model().injectRawRecord(record);
        card->pump();
    }

    platform::VirtualClock clock{1'000'000'000};
    sim::CardDescription description;
    HostChannel a, b;
    // Declared last so that it is destroyed first: the card keeps a reference to the clock and
    // pointers to both channels.
    std::unique_ptr<SimUsbCard> card;
};

TEST_F(SimUsbCardTest, EachRequestGetsOneReplyWithTheHeaderEchoed)
{
    Read(kFirmwareVersion, 2);
    // The head of 12 bytes plus two words of 4.
    const auto read = TakeReply(12 + 8);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->command, ReadReply);
    EXPECT_EQ(read->header.space, CardRegisters);
    EXPECT_EQ(read->header.status, ReplyStatus::Done);
    EXPECT_EQ(read->header.words, 2);
    EXPECT_EQ(read->header.address, kFirmwareVersion);
    EXPECT_EQ(read->words.at(0), description.firmwareVersion);
    EXPECT_EQ(read->words.at(1), description.hardwareVersion);

    Write(kUserCardId, {0x1234});
    const auto write = TakeReply(12);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->command, WriteReply);
    EXPECT_EQ(write->header.status, ReplyStatus::Done);
    EXPECT_EQ(ReadNow(kUserCardId), 0x1234u);

    Send(ArgumentRequest, CardRegisters, 1, 0, {0x77});
    const auto argument = TakeReply(16);
    ASSERT_TRUE(argument);
    EXPECT_EQ(argument->command, ArgumentReply);
    EXPECT_EQ(argument->words, std::vector<uint32_t>{0x77});
    EXPECT_TRUE(a.queue.empty());
    // Two reads, one write and one argument request; the read inside ReadNow() counts too.
    EXPECT_EQ(card->requests(), 4u);
}

TEST_F(SimUsbCardTest, ControllerWindowReachesTheCanControllers)
{
    // D_CAN CTL of CAN controller 2 at 0x8000: the controller leaves reset with Init set, and a
    // write that also sets CCE reads back through the window.
    Read(0x8000, 1, ControllerWindow);
    const auto before = TakeReply(16);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->header.space, ControllerWindow);
    // The mask picks Init (bit 0) and CCE (bit 6), so 0x01 means Init set and CCE clear.
    EXPECT_EQ(before->words.at(0) & 0x41, 0x01u);
    Write(0x8000, {0x41}, ControllerWindow);
    ASSERT_TRUE(TakeReply(12));
    Read(0x8000, 1, ControllerWindow);
    const auto after = TakeReply(16);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->words.at(0) & 0x41, 0x41u);
}

TEST_F(SimUsbCardTest, UnalignedAddressesAreCarriedOutAtTheWordBelowAndRemembered)
{
    // Address 0x022 lies inside the word at 0x020, which is where the value is read back.
    Write(kUserCardId + 2, {0xCAFE});
    ASSERT_TRUE(TakeReply(12));
    EXPECT_EQ(ReadNow(kUserCardId), 0xCAFEu);
    EXPECT_EQ(card->unalignedAddresses(), std::vector<uint32_t>{kUserCardId + 2});
}

TEST_F(SimUsbCardTest, ReplyFaults)
{
    struct Case {
        ReplyFault fault;
        size_t replyBytes; // what arrives
        uint32_t command;  // first word of it (when 4 bytes or more)
        uint8_t status;
        bool writeCarriedOut; // the first word
        bool secondWordCarriedOut;
    };
    const Case cases[] = {
        {ReplyFault::Lost, 0, 0, 0, true, true},
        {ReplyFault::Short, 1, 0, 0, true, true},
        {ReplyFault::FramingLost, 12, FramingLost, 0, false, false},
        {ReplyFault::StatusNone, 12, WriteReply, 0, false, false},
        {ReplyFault::StatusFirstWord, 12, WriteReply, ReplyStatus::FirstWordDone, true, false},
        {ReplyFault::WrongCommand, 12, ReadReply, ReplyStatus::Done, true, true},
    };
    uint32_t value = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        // Each case writes its own values, 0x101 and 0x1101 in the first, so what an earlier case
        // left in the registers cannot pass for a write of this one.
        ++value;
        // Two words: the user card id and the plain register behind it.
        card->injectReplyFault(c.fault, 1, 0);
        Write(kUserCardId, {value, value + 0x1000});
        // The size is checked before anything is taken off, as Lost leaves nothing and Short a
        // single byte, neither of which TakeReply(12) could show.
        ASSERT_EQ(a.queue.size(), c.replyBytes);
        if (c.replyBytes >= 12) {
            const auto r = TakeReply(12);
            EXPECT_EQ(r->command, c.command);
            EXPECT_EQ(r->header.status, c.status);
        }
        // The lone byte of a Short reply would otherwise shift every reply read after it.
        a.queue.clear();
        // Comparing two booleans checks both directions: a write that should have happened and one
        // that should not.
        EXPECT_EQ(ReadNow(kUserCardId) == value, c.writeCarriedOut);
        EXPECT_EQ(ReadNow(kUserCardId + 4) == value + 0x1000, c.secondWordCarriedOut);
        // The fault was for one request only.
        EXPECT_EQ(ReadNow(kFirmwareVersion), description.firmwareVersion);
    }
}

TEST_F(SimUsbCardTest, AFirstWordReadReplyCarriesOnlyThatWord)
{
    card->injectReplyFault(ReplyFault::StatusFirstWord, 1, 0);
    Read(kFirmwareVersion, 4);
    // Four words were asked for, but 12 bytes of head and one word arrive.
    ASSERT_EQ(a.queue.size(), 16u);
    const auto r = TakeReply(16);
    EXPECT_EQ(r->header.status, ReplyStatus::FirstWordDone);
    EXPECT_EQ(r->words, std::vector<uint32_t>{description.firmwareVersion});
}

TEST_F(SimUsbCardTest, AStalledReplyHoldsBackTheRepliesBehindIt)
{
    card->injectReplyFault(ReplyFault::Stalled, 1, 150'000'000);
    Read(kFirmwareVersion);
    // This request has no fault of its own, but its reply gets the due time of the stalled one
    // ahead of it.
    Read(kUserCardId);
    EXPECT_TRUE(a.queue.empty());
    EXPECT_EQ(card->nextReplyDue(), clock.nowNs() + 150'000'000);
    // One millisecond short of the due time, so both replies must still be held.
    clock.advance(149'000'000);
    card->pump();
    EXPECT_TRUE(a.queue.empty());
    // Now the clock stands exactly at the due time, which already counts as due.
    clock.advance(1'000'000);
    card->pump();
    const auto first = TakeReply(16);
    const auto second = TakeReply(16);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->header.address, kFirmwareVersion);
    EXPECT_EQ(second->header.address, kUserCardId);
}

TEST_F(SimUsbCardTest, TheStreamGoesInWholeTransfersAndFlushSendsThePartialOne)
{
    InjectRecord(9); // 36 bytes
    EXPECT_TRUE(b.queue.empty());
    const uint8_t flush = StreamFlush;
    card->receive(1, {&flush, 1});
    EXPECT_EQ(b.queue.size(), 36u);
    Stream();

    // 4096 bytes make a transfer without a flush; the rest waits.
    for (int i = 0; i < 120; ++i)
        InjectRecord(9); // 4320 bytes
    // The transfer boundary ignores records: 4096 bytes are 113 whole records and 28 bytes of the
    // next. The other 224 bytes wait for the flush.
    EXPECT_EQ(b.queue.size(), 4096u);
    card->receive(1, {&flush, 1});
    EXPECT_EQ(b.queue.size(), 4320u);
    const auto bytes = Stream();
    // Stepping by 36 finds a record start each time only if no byte was lost or doubled where the
    // two transfers meet.
    for (size_t at = 0; at < bytes.size(); at += 36)
        EXPECT_EQ(LoadWord(bytes.data() + at), 3u) << at;
}

TEST_F(SimUsbCardTest, IdleHoldsTheStreamAndTheFirmwareResetEmptiesTheCardBuffer)
{
    const uint8_t idle = StreamIdle, run = StreamRun, flush = StreamFlush;
    card->receive(1, {&idle, 1});
    InjectRecord(9);
    // The stream is idle, so this flush sends nothing yet but stays pending.
    card->receive(1, {&flush, 1});
    EXPECT_TRUE(b.queue.empty());
    // The pending flush takes effect with this run byte, so the flush that follows finds the
    // buffer already empty.
    card->receive(1, {&run, 1});
    card->receive(1, {&flush, 1});
    EXPECT_EQ(b.queue.size(), 36u);
    Stream();

    card->receive(1, {&idle, 1});
    InjectRecord(9);
    // The idle stream has kept the record on the card, so the reset is what removes it; running
    // and flushing afterwards brings nothing.
    Write(kGidx, {0x40000000});
    card->receive(1, {&run, 1});
    card->receive(1, {&flush, 1});
    EXPECT_TRUE(b.queue.empty());
}

TEST_F(SimUsbCardTest, ATriggerInputPulseComesDownTheStreamWithItsEdge)
{
    // Both trigger words in one transfer, as the library writes them: line in on the rising edge.
    Write(0x148, {0, sim::CardReg::Trigger::RisingEdge | sim::CardReg::Trigger::LineIn});
    card->model().pulseTriggerInput(1, true);
    card->pump();
    const uint8_t flush = StreamFlush;
    card->receive(1, {&flush, 1});
    const auto bytes = Stream();
    // The USB layout has a header of one word, so the body starts at byte 4 and the whole record
    // is 52 bytes long.
    const size_t bodyAt = 4 * sim::headerWords(sim::RecordLayout::Usb);
    ASSERT_EQ(bytes.size(), bodyAt + 4 * 12);
    EXPECT_EQ(LoadWord(bytes.data()), 9u);
    EXPECT_EQ(LoadWord(bytes.data() + bodyAt), sim::CardReg::Trigger::ConditionLineIn);
    // Word 6 of the body, at byte 28 of the record.
    EXPECT_EQ(LoadWord(bytes.data() + bodyAt + 4 * 6), sim::CardReg::Trigger::EdgeRising) << "edge word";
}

TEST_F(SimUsbCardTest, AFullCardBufferDropsWholeRecords)
{
    b.inTaskRunning = false; // the host takes nothing in
    const size_t record = 36;
    // 65536 / 36 gives 1820 records, which fill 65520 bytes and leave 16 free, too few for
    // another.
    const size_t fit = SimUsbCard::kCardBufferBytes / record;
    for (size_t i = 0; i < fit + 5; ++i)
        InjectRecord(9);
    EXPECT_EQ(card->droppedRecords(), 5u);
    b.inTaskRunning = true;
    const uint8_t flush = StreamFlush;
    card->receive(1, {&flush, 1});
    // The 65520 bytes leave as 15 full transfers and a flushed one of 4080. No overflow record is
    // among them, because no record has been taken since the drop.
    EXPECT_EQ(b.queue.size(), fit * record);
}

// The card marks where it dropped records: the first record it takes again follows one overflow
// record (a FlexRay error record of type TarvicOverflow) with the number lost and the card times of
// the first and the last of them. It writes the overflow record only together with that record: one
// that would fit alone but not behind it is lost too.
TEST_F(SimUsbCardTest, TheFirstRecordAfterADropFollowsTheOverflowRecord)
{
    constexpr uint32_t kNotification = 8;
    // The tag fills every word but the first, so the records can be told apart in the stream.
    const auto inject = [&](uint32_t words, uint32_t tag) {
        std::vector<uint32_t> record(words, tag);
        record[0] = kNotification;
        card->model().injectRawRecord(record);
        card->pump();
    };
    b.inTaskRunning = false; // the host takes nothing in
    const size_t record = 36;
    const size_t fit = SimUsbCard::kCardBufferBytes / record; // 16 bytes of room left
    for (size_t i = 0; i < fit; ++i)
        inject(9, 0x11);
    ASSERT_EQ(card->droppedRecords(), 0u);
    const uint32_t firstLost = card->model().timestampUs();
    inject(9, 0x22);
    // 3 ms on the nanosecond clock are 3000 on the card's microsecond clock, which gives the two
    // losses different times.
    clock.advance(3'000'000);
    card->pump();
    const uint32_t lastLost = card->model().timestampUs();
    ASSERT_EQ(lastLost, firstLost + 3000);
    // The overflow record takes 9 words, so with this one 52 bytes would be needed where 16 are
    // free.
    inject(4, 0x33); // 16 bytes: would fit alone
    EXPECT_EQ(card->droppedRecords(), 2u);
    EXPECT_EQ(card->gapRecords(), 2u);

    b.inTaskRunning = true;
    const uint8_t flush = StreamFlush;
    card->receive(1, {&flush, 1});
    // The buffer is empty again, but the gap stays open until the next record is taken, so no mark
    // has come yet.
    ASSERT_EQ(b.queue.size(), fit * record);
    Stream();
    // This record closes the gap and brings the mark with it; the next one finds no gap and goes
    // in alone.
    inject(3, 0x44);
    inject(3, 0x55);
    card->receive(1, {&flush, 1});
    const auto bytes = Stream();
    const size_t markBytes = 4 * (sim::headerWords(sim::RecordLayout::Usb) + 8);
    ASSERT_EQ(bytes.size(), markBytes + 2 * 12);
    std::vector<uint32_t> words;
    for (size_t at = 0; at < bytes.size(); at += 4)
        words.push_back(LoadWord(bytes.data() + at));
    const std::vector<uint32_t> mark(words.begin(), words.begin() + markBytes / 4);
    // Behind the header word 3, the entries that vary are the time of the first loss, the number
    // lost (2) and the time of the last loss.
    EXPECT_EQ(mark, (std::vector<uint32_t>{3, 1, firstLost, 0, 2, lastLost, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + markBytes / 4, words.end()),
              (std::vector<uint32_t>{kNotification, 0x44, 0x44, kNotification, 0x55, 0x55}))
        << "the records after it, no second overflow record";
    // Closing the gap resets its own count, while the total of dropped records keeps its 2.
    EXPECT_EQ(card->gapRecords(), 0u);
    EXPECT_EQ(card->droppedRecords(), 2u);
}

} // namespace
