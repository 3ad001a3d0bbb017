/*
 * Checks single transmit buffers without going through the table: a test builds a FlexRay or CAN
 * buffer on the fixture's list, sets it up, passes the card handle with monitoringPreStart and
 * then calls activate, transmit or Expire. The fake card notes each call as text along with its
 * record bytes, and clearCalls drops what the pre-start did, so the expected calls belong to the
 * step under test. A FlexRay buffer must be activated before it sends, because it needs a message
 * buffer number from the card. A CAN buffer sends without that and searches the card's buffers
 * from a position the list keeps. The XML tests load and save single elements without opening a
 * card.
 */
#include "plugins/vantrixhw/tests/transmit/TransmitTest.h"

#include <QSignalSpy>

// The FlexRay and CAN transmit buffers: the records they hand the card, their sends, their
// refusals, their texts and XML attributes.
namespace {

using Buffers = TransmitTest;

// --- FlexRay record ---------------------------------------------------------------------------------

struct FrameCase {
    const char* name;
    quint32 id;
    quint8 length;
    int channel;
    // Bit 0 is sync, bit 1 startup, bit 2 the preamble and bit 3 continuous. The first three go
    // into the frame word, while continuous goes into the mode; higher bits must not reach the
    // record.
    quint32 flags;
    // The id sits in bits 0 to 10, the length in words from bit 11, the largest length for that id
    // from bit 18, and bit 28 is set in every case. Id 1 with 8 of 8 words gives 1 + 0x4000 +
    // 0x200000 + 0x10000000 = 0x10204001. Preamble, sync and startup add 0x02000000, 0x04000000
    // and 0x08000000.
    uint32_t frameWord;
    // 1 for a continuous buffer, otherwise 0.
    uint32_t mode;
};

class FlexRayRecord : public TransmitTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FlexRayRecord, CarriesIdLengthChannelAndFlagsInTheirBits)
{
    const FrameCase& c = GetParam();
    TransmitBufferFR buffer(list.get(), nullptr);
    buffer.setId(c.id);
    buffer.setLength(c.length);
    buffer.setChannel(c.channel);
    buffer.setFlags(c.flags);
    list->monitoringPreStart(Open());
    // The pre-start resets the controllers' message buffers, and those calls would otherwise stand
    // in front of the one checked below.
    fake.clearCalls();

    EXPECT_EQ(buffer.activate(0), 0);

    ASSERT_EQ(fake.callTexts(), QStringList({"tvbFRConfigureMessageBuffer(h1, 0, &, {record})"}));
    const auto record = RecordOf<tvMsgBufCfg>(fake.calls().first());
    EXPECT_EQ(record.Type, 2u);
    EXPECT_EQ(record.ChannelFilter, uint32_t(c.channel));
    EXPECT_EQ(record.CycleCounterFilter, 0u);
    EXPECT_EQ(record.Params[0], c.frameWord);
    EXPECT_EQ(record.Params[1], c.mode);
    EXPECT_EQ(record.Params[2], 3u);
    EXPECT_EQ(record.Reserved[0], 0u);
    EXPECT_EQ(record.Reserved[1], 0u);
    // The number comes from the card through the pointer argument of the configure call. It shows
    // up as 7 in the texts of later transmit and reconfigure calls.
    EXPECT_EQ(buffer.getMessageBufferId(), kMessageBuffer);
}

// Controller 0: ids 1..10 static with 8 words, beyond 127 words.
INSTANTIATE_TEST_SUITE_P(Words, FlexRayRecord,
                         ::testing::Values(FrameCase{"staticPlain", 1, 8, 3, 0, 0x10204001, 0},
                                           FrameCase{"allFlagsLongest", 2047, 127, 1, 0xF, 0x1FFFFFFF, 1},
                                           FrameCase{"preambleOnChannelB", 61, 0, 2, 0x4, 0x13FC003D, 0},
                                           FrameCase{"sync", 5, 3, 3, 0x1, 0x14201805, 0},
                                           FrameCase{"startup", 5, 3, 3, 0x2, 0x18201805, 0},
                                           FrameCase{"continuous", 10, 8, 3, 0x8, 0x1020400A, 1},
                                           FrameCase{"unknownFlagBitsLeftOut", 1, 8, 3, 0xF0, 0x10204001, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cycle of a newly built buffer is 500 ms, whereas loading an element without a TimerValue
// gives 1000 ms, so the two defaults must not be mixed up. A message buffer number of 0 means that
// the card has not configured the buffer.
TEST_F(Buffers, ANewFlexRayBufferHasTheDefaults)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    EXPECT_EQ(buffer.getBusType(), 0);
    EXPECT_EQ(buffer.getId(), 1u);
    EXPECT_EQ(buffer.getCC(), 0);
    EXPECT_EQ(buffer.getLength(), 0);
    EXPECT_EQ(buffer.getChannel(), 3);
    EXPECT_EQ(buffer.getTimerValue(), 500);
    EXPECT_EQ(TimerOf(&buffer)->interval(), 500);
    EXPECT_FALSE(buffer.isTimerEnabled());
    EXPECT_EQ(buffer.getFlags(), 0u);
    EXPECT_TRUE(buffer.isValid());
    EXPECT_EQ(buffer.getMessageBufferId(), 0u);
}

TEST_F(Buffers, AnInvalidFlexRayBufferIsNotConfiguredAndNeverRuns)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    // The timer has to be enabled while the buffer is still valid, because an invalid buffer
    // ignores the request. That way the test proves that activate itself leaves the timer stopped.
    buffer.setTimerEnabled(true);
    buffer.setValid(false);
    list->monitoringPreStart(Open());
    fake.clearCalls();

    // An invalid buffer returns -1 before any card call is made; a refusal by the card returns -2.
    EXPECT_EQ(buffer.activate(0), -1);
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_FALSE(buffer.isRunning());
    EXPECT_FALSE(TimerOf(&buffer)->isActive());
}

TEST_F(Buffers, ARefusedConfigurationSendsNothingAndStartsNoTimer)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    Follow(&buffer);
    buffer.setTimerEnabled(true);
    list->monitoringPreStart(Open());
    fake.setResult("tvbFRConfigureMessageBuffer", 0x2C000065);
    fake.clearCalls();

    EXPECT_EQ(buffer.activate(0), -2);
    EXPECT_EQ(buffer.getMessageBufferId(), 0u);
    EXPECT_FALSE(TimerOf(&buffer)->isActive());
    // With the message buffer number still 0, a send must stop before it reaches the card, so the
    // configure call stays the last one noted.
    buffer.transmit();
    EXPECT_EQ(fake.callNames(), QStringList({"tvbFRConfigureMessageBuffer"}));
    // The failure is reported through the return value of activate alone; unlike a failed
    // reconfiguration, it writes no log line.
    EXPECT_TRUE(logs.isEmpty());
}

TEST_F(Buffers, AConfiguredFlexRayBufferSendsItsLengthInWordsAndCyclesFromActivation)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    buffer.setLength(2);
    // Five bytes are stored, but a length of 2 words covers four of them, so the trailing 99 must
    // not appear in the record sent.
    buffer.setPayload(QByteArray::fromHex("3412785699"));
    buffer.setTimerEnabled(true);
    list->monitoringPreStart(Open());
    EXPECT_EQ(buffer.activate(0), 0);
    EXPECT_TRUE(TimerOf(&buffer)->isActive());
    fake.clearCalls();

    // Expire plays the timer's tick, so the cyclic send is tested without waiting for real time to
    // pass.
    Expire(&buffer);

    ASSERT_EQ(fake.callTexts(), QStringList({"tvbFRTransmit(h1, 0, 7, &, 2)"}));
    EXPECT_EQ(fake.calls().first().record, QByteArray::fromHex("34127856"));
    buffer.deactivate();
    EXPECT_FALSE(TimerOf(&buffer)->isActive());
    EXPECT_EQ(buffer.getMessageBufferId(), 0u);
    // Deactivating sets the number back to 0, which turns this send into nothing. The count of 1
    // below is still the send made by the tick.
    buffer.transmit();
    EXPECT_EQ(fake.calls().size(), 1);
}

// A configured static-segment frame cannot move or change its length, not even to its value.
TEST_F(Buffers, AConfiguredStaticFrameRefusesIdAndLengthEvenUnchanged)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    Follow(&buffer);
    buffer.setId(3);
    buffer.setLength(8);
    // Outside the table nobody validates the buffer, so the test marks the static segment itself.
    // It does so before activation, since the refusals need both the mark and a configured buffer.
    buffer.setStaticSegment(true);
    list->monitoringPreStart(Open());
    buffer.activate(0);
    fake.clearCalls();

    buffer.setId(3);
    buffer.setLength(8);
    buffer.setId(4);

    // The refusals are decided in the buffer before the card is asked, and each of the three
    // attempts leaves its own log line.
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(buffer.getId(), 3u);
    EXPECT_EQ(logs, QList<LogLine>({{"TxBuffer", "setId failed. static segment?", 3},
                                    {"TxBuffer", "setLength failed. static segment?", 3},
                                    {"TxBuffer", "setId failed. static segment?", 3}}));
}

struct ReconfigureCase {
    const char* name;
    std::function<void(TransmitBufferFR&)> change;
    // After a refusal the id and the length are still 20 and 4, but the flags are the ones just
    // set, so buffer and card then differ in their flags.
    quint32 id, length, flags; // the buffer's values afterwards
    // The record is built with the new value before the card accepts it. Setting id 30 turns 0x14
    // in the low bits into 0x1E, and 6 words turn 0x2000 into 0x3000. Flags 0xC add the preamble
    // bit 0x02000000 and switch the mode to 1.
    uint32_t frameWord, mode;  // the record tried
};

class Reconfigure : public TransmitTest, public ::testing::WithParamInterface<ReconfigureCase> {};

TEST_P(Reconfigure, AFailureKeepsTheOldValueButFlagsTakeTheNew)
{
    const ReconfigureCase& c = GetParam();
    TransmitBufferFR buffer(list.get(), nullptr);
    Follow(&buffer);
    buffer.setId(20);
    buffer.setLength(4);
    list->monitoringPreStart(Open());
    buffer.activate(0);
    // The card's refusal code is 738197589 in decimal, which is how the getErrorText call below
    // shows it, while the log line prints it in hexadecimal.
    fake.setResult("tvbFRReconfigureMessageBuffer", 0x2C000055);
    fake.setErrorText(0x2C000055, "Message buffer configuration failed");
    fake.clearCalls();

    c.change(buffer);

    EXPECT_EQ(fake.callTexts(),
              QStringList({"tvbFRReconfigureMessageBuffer(h1, 0, 7, {record})", "getErrorText(738197589)"}));
    const auto record = RecordOf<tvMsgBufCfg>(fake.calls().first());
    EXPECT_EQ(record.Params[0], c.frameWord);
    EXPECT_EQ(record.Params[1], c.mode);
    EXPECT_EQ(logs, QList<LogLine>(
                        {{"TxBuffer", "Error on reconfigure: 0x2c000055 : Message buffer configuration failed", 3}}));
    EXPECT_EQ(buffer.getId(), c.id);
    EXPECT_EQ(buffer.getLength(), c.length);
    EXPECT_EQ(buffer.getFlags(), c.flags);
}

// id 20 (0x14), 4 words, maximum 127: 0x11FC2014.
INSTANTIATE_TEST_SUITE_P(
    Values, Reconfigure,
    ::testing::Values(ReconfigureCase{"id", [](TransmitBufferFR& b) { b.setId(30); }, 20, 4, 0, 0x11FC201E, 0},
                      ReconfigureCase{"length", [](TransmitBufferFR& b) { b.setLength(6); }, 20, 4, 0, 0x11FC3014, 0},
                      ReconfigureCase{"flags", [](TransmitBufferFR& b) { b.setFlags(0xC); }, 20, 4, 0xC, 0x13FC2014,
                                      1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Buffers, AnAcceptedReconfigurationTakesTheValue)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    Follow(&buffer);
    buffer.setId(20);
    list->monitoringPreStart(Open());
    buffer.activate(0);
    fake.clearCalls();

    buffer.setId(30);
    // A length of 200 is cut to 127 words before the record is built: 127 << 11 is 0x3F800, and
    // with id 30 and the maximum of 127 the word becomes 0x11FFF81E. The id 30 in it also shows
    // that the first change was kept.
    buffer.setLength(200);

    EXPECT_EQ(fake.callNames(), QStringList({"tvbFRReconfigureMessageBuffer", "tvbFRReconfigureMessageBuffer"}));
    EXPECT_EQ(RecordOf<tvMsgBufCfg>(fake.calls().last()).Params[0], 0x11FFF81Eu);
    EXPECT_EQ(buffer.getId(), 30u);
    EXPECT_EQ(buffer.getLength(), 127);
    EXPECT_TRUE(logs.isEmpty());
}

// Sync and startup belong to static frames, so 0xF becomes 0xC. The buffer is not configured here,
// so the change stays local and no record goes to the card.
TEST_F(Buffers, LeavingTheStaticSegmentClearsSyncAndStartupOnly)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    buffer.setFlags(0xF);
    buffer.setStaticSegment(false);
    EXPECT_EQ(buffer.getFlags(), 0xCu);
    EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(Buffers, FlexRayPayloadIsWordsLowByteFirstWithinTheCapacity)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    // The storage holds 127 words, or 254 bytes; the remaining 46 of the 300 bytes are dropped.
    // The payload can be set before the length, because the length limits what is read back and
    // not what is stored.
    buffer.setPayload(QByteArray(300, '\x5A'));
    buffer.setLength(127);
    EXPECT_EQ(buffer.getPayload(), QByteArray(254, '\x5A'));

    // An odd last byte is the low byte of its word.
    buffer.setPayload(QByteArray::fromHex("3412cd"));
    // setPayload overwrites just the bytes it is given and does not clear the rest. The fourth
    // byte is therefore still the 5a of the earlier fill, and the second word reads 5acd.
    buffer.setLength(2);
    EXPECT_EQ(buffer.getPayload(), QByteArray::fromHex("3412cd5a"));
    EXPECT_EQ(buffer.getText(), "2: 1234 5acd");
}

TEST_F(Buffers, FlexRayTextListsTheWordsThenTheFlags)
{
    TransmitBufferFR buffer(list.get(), nullptr);
    buffer.setPayload(QByteArray::fromHex("cdab0100"));
    buffer.setLength(2);
    // 0x9 is sync plus continuous, and 0x6 below is startup plus preamble, which the text shortens
    // to PP.
    buffer.setFlags(0x9);
    EXPECT_EQ(buffer.getText(), "2: abcd 0001 Sync Continuous");
    buffer.setFlags(0x6);
    EXPECT_EQ(buffer.getText(), "2: abcd 0001 Startup PP");
}

// --- timer --------------------------------------------------------------------------------------------

TEST_F(Buffers, TheTimerOfAnInvalidBufferCannotBeSwitchedOnButAlwaysOff)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    buffer.activate(0);
    buffer.setValid(false);
    buffer.setTimerEnabled(true);
    EXPECT_FALSE(buffer.isTimerEnabled());
    EXPECT_FALSE(TimerOf(&buffer)->isActive());

    buffer.setValid(true);
    // The buffer was activated once at the start and is not activated again, so enabling the timer
    // on the valid buffer is enough to start it.
    buffer.setTimerEnabled(true);
    EXPECT_TRUE(TimerOf(&buffer)->isActive());
    buffer.setValid(false);
    // Switching off has to work in any state, otherwise a buffer that became invalid could not be
    // stopped by the user.
    buffer.setTimerEnabled(false);
    EXPECT_FALSE(buffer.isTimerEnabled());
    EXPECT_FALSE(TimerOf(&buffer)->isActive());
}

// Values below 10 ms are raised to 10 and larger ones are kept, up to the 16-bit limit of 65535.
// The running timer takes the new interval without being stopped.
struct TimerCase {
    quint16 given;
    quint16 taken;
};

class TimerValue : public TransmitTest, public ::testing::WithParamInterface<TimerCase> {};

// A cycle of 0 ms would send on every pass of the event loop.
TEST_P(TimerValue, IsTakenWithinTheEditorsRange)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    buffer.activate(0);
    buffer.setTimerEnabled(true);
    buffer.setTimerValue(GetParam().given);
    EXPECT_EQ(buffer.getTimerValue(), GetParam().taken);
    EXPECT_EQ(TimerOf(&buffer)->interval(), GetParam().taken);
    EXPECT_TRUE(TimerOf(&buffer)->isActive());
}

INSTANTIATE_TEST_SUITE_P(Values, TimerValue,
                         ::testing::Values(TimerCase{0, 10}, TimerCase{5, 10}, TimerCase{10, 10}, TimerCase{11, 11},
                                           TimerCase{65535, 65535}));

// --- CAN record and sends ---------------------------------------------------------------------------------

struct CanCase {
    const char* name;
    quint32 id;
    quint8 length;
    quint32 flags;
    // Type, 4 for data and 5 for remote, then the identifier, both with the low byte first: id
    // 0x123 appears as 23010000. A data frame has its payload in bytes 8 to 15 and the control
    // byte in byte 16; a remote frame has the control byte in byte 8 and no payload. The control
    // byte is 0xE0 for data or 0x60 for remote, plus the length, plus 0x10 for an extended
    // identifier, so a remote frame of length 4 gives 0x64.
    const char* record; // hexadecimal, 32 bytes
};

class CanRecord : public TransmitTest, public ::testing::WithParamInterface<CanCase> {};

TEST_P(CanRecord, IsBuiltByteByByte)
{
    const CanCase& c = GetParam();
    TransmitBufferCan buffer(list.get(), nullptr);
    // All eight bytes are set before the length, so a shorter frame must show zeros behind its
    // last byte instead of leftovers.
    buffer.setPayload(QByteArray::fromHex("1122334455667788"));
    buffer.setLength(c.length);
    buffer.setFlags(c.flags);
    buffer.setId(c.id);
    list->monitoringPreStart(Open());
    fake.clearCalls();

    // No activate is needed: a CAN send takes its handle from the list and passes the whole
    // record, starting with message buffer 2.
    buffer.transmit();

    ASSERT_EQ(fake.callTexts(), QStringList({"tvbCANSetMessageBuffer(h1, 0, 2, {record}, false)"}));
    EXPECT_EQ(fake.calls().first().record.toHex(), QByteArray(c.record));
}

INSTANTIATE_TEST_SUITE_P(Frames, CanRecord,
                         ::testing::Values(CanCase{"dataStandard", 0x123, 3, 0,
                                                   "04000000230100001122330000000000e3000000000000000000000000000000"},
                                           CanCase{"dataExtended", 0x1ABCDEF0, 8, 2,
                                                   "04000000f0debc1a1122334455667788f8000000000000000000000000000000"},
                                           CanCase{"remoteStandard", 0x7FF, 4, 1,
                                                   "05000000ff070000640000000000000000000000000000000000000000000000"},
                                           CanCase{"remoteExtended", 0x1FFFFFFF, 8, 3,
                                                   "05000000ffffff1f780000000000000000000000000000000000000000000000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Buffers, ANewCanBufferHoldsAStandardDataFrame)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    EXPECT_EQ(buffer.getBusType(), 1);
    EXPECT_FALSE(buffer.isExtended());
    const QByteArray record(reinterpret_cast<const char*>(&buffer.getRecord()), sizeof(tvCANMsgBufCfg));
    EXPECT_EQ(record.toHex(), "04000000010000000000000000000000e0000000000000000000000000000000");
}

TEST_F(Buffers, CanLengthAboveEightIsIgnoredAndTheControlByteFollowsTheLength)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    // A CAN length of 9 leaves the old value untouched, unlike a FlexRay length, which is cut to
    // its maximum.
    buffer.setLength(9);
    EXPECT_EQ(buffer.getLength(), 0);
    buffer.setLength(8);
    EXPECT_EQ(buffer.getLength(), 8);
    EXPECT_EQ(quint8(reinterpret_cast<const char*>(&buffer.getRecord())[16]), 0xE8);
    // The extended bit adds 0x10 to the control byte, which goes from 0xE8 to 0xF8, and the same
    // change appears as bit 1 of the flags.
    buffer.setExtended(true);
    EXPECT_EQ(quint8(reinterpret_cast<const char*>(&buffer.getRecord())[16]), 0xF8);
    EXPECT_EQ(buffer.getFlags(), 2u);
}

TEST_F(Buffers, CanTextShowsTheBytesOrRemote)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    buffer.setPayload(QByteArray::fromHex("0aff80"));
    buffer.setLength(2);
    EXPECT_EQ(buffer.getText(), "2: 0a ff");
    EXPECT_EQ(buffer.getPayload(), QByteArray::fromHex("0aff"));
    buffer.setLength(4);
    buffer.setFlags(1);
    EXPECT_EQ(buffer.getText(), "4: Remote");
}

TEST_F(Buffers, ACanSendWithoutAnOpenCardDoesNothing)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    buffer.transmit();
    EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(Buffers, ACanSendStopsAtTheFirstBufferThatTakesItAndTheNextStartsAfterIt)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    list->monitoringPreStart(Open());
    // The first send is refused by buffers 2 and 3 and taken by 4. The second send then starts at
    // 5, so both sends together make four calls.
    fake.queueResults("tvbCANSetMessageBuffer", {0x2C00007C, 0x2C00007C});
    fake.clearCalls();

    buffer.transmit();
    buffer.transmit();

    QStringList numbers;
    for (const FakeCall& call : fake.calls())
        numbers << call.args[2];
    EXPECT_EQ(numbers, QStringList({"2", "3", "4", "5"}));
}

TEST_F(Buffers, ACanSendWrapsWithinTheBuffersItMayUse)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    list->monitoringPreStart(Open());
    // Marks 124 as the last buffer used, so the search begins at 125, the end of the usable range.
    // After the refusal it goes on at 2 and not at 0 or 1.
    list->canMessageBufferTaken(0, 124);
    fake.queueResults("tvbCANSetMessageBuffer", {0x2C00007C});
    fake.clearCalls();

    buffer.transmit();

    EXPECT_EQ(fake.callTexts(), QStringList({"tvbCANSetMessageBuffer(h1, 0, 125, {record}, false)",
                                             "tvbCANSetMessageBuffer(h1, 0, 2, {record}, false)"}));
}

TEST_F(Buffers, WhenEveryBufferRefusesASendMakesExactly124CallsAndWarnsOncePerMeasurement)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    TransmitBufferCan other(list.get(), nullptr);
    Follow(&buffer);
    Follow(&other);
    list->monitoringPreStart(Open());
    fake.setResult("tvbCANSetMessageBuffer", 0x2C00007C);
    fake.clearCalls();

    buffer.transmit();
    // Buffers 2 to 125 make 124 attempts. The scan must end after one full round, or a card whose
    // buffers are all pending would hold the caller forever.
    ASSERT_EQ(fake.calls().size(), 124);
    for (int i = 0; i < 124; ++i)
        EXPECT_EQ(fake.calls()[i].args[2], QString::number(2 + i));
    other.transmit();
    buffer.transmit(); // a send of the user's still tries every buffer

    EXPECT_EQ(fake.calls().size(), 3 * 124);
    // Both buffers log through the same list state, so three failed sends give a single warning.
    // The stop and the new pre-start below make the warning due again.
    const QList<LogLine> warning{{"TxBuffer", "no free CAN message buffer", 2}};
    EXPECT_EQ(logs, warning);
    list->monitoringStop();
    list->monitoringPreStart(Open());
    buffer.transmit();
    EXPECT_EQ(logs, warning + warning);
}

// Any buffer's scan on that controller would meet the same pending buffers.
TEST_F(Buffers, AfterEveryBufferRefusedTimedSendsOnTheControllerRestForAHundredMilliseconds)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    TransmitBufferCan sameController(list.get(), nullptr);
    TransmitBufferCan otherController(list.get(), nullptr);
    otherController.setCC(1);
    list->monitoringPreStart(Open());
    fake.setResult("tvbCANSetMessageBuffer", 0x2C00007C);
    Expire(&buffer);
    fake.clearCalls();

    // The fixture's clock is moved by hand. After 99 ms the rest is still on, for the buffer that
    // met the refusals and for its neighbour on the same controller.
    now += 99;
    Expire(&buffer);
    Expire(&sameController);
    EXPECT_TRUE(fake.calls().isEmpty());
    Expire(&otherController);
    EXPECT_EQ(fake.calls().size(), 124);
    sameController.transmit(); // a send of the user's always tries
    EXPECT_EQ(fake.calls().size(), 2 * 124);

    fake.clearCalls();
    // The user's send at 99 ms was refused as well, so the clock moves 101 ms further and is past
    // the rest whichever refusal it is counted from. The search then begins at buffer 2 again.
    now += 101;
    fake.setResult("tvbCANSetMessageBuffer", 0);
    Expire(&sameController);
    EXPECT_EQ(fake.callTexts(), QStringList({"tvbCANSetMessageBuffer(h1, 0, 2, {record}, false)"}));
}

TEST_F(Buffers, AFreshMeasurementStartsWithoutRest)
{
    TransmitBufferCan buffer(list.get(), nullptr);
    list->monitoringPreStart(Open());
    fake.setResult("tvbCANSetMessageBuffer", 0x2C00007C);
    Expire(&buffer);
    // The clock stands still in this test, so it can only be the stop and the new pre-start that
    // end the rest.
    list->monitoringStop();
    list->monitoringPreStart(Open());
    fake.clearCalls();
    Expire(&buffer);
    EXPECT_EQ(fake.calls().size(), 124);
}

// --- XML --------------------------------------------------------------------------------------------

struct LoadCase {
    const char* name;
    const char* attributes;
    quint32 id;
    int cc;
    int length;
    bool timerEnabled;
    int timerValue;
    quint32 flags;
    const char* payload; // hexadecimal; null: all zero
    int channel;         // FlexRay only
};

// The values every buffer read from the element.
void ExpectLoaded(TransmitBufferBase& buffer, const LoadCase& c)
{
    EXPECT_EQ(buffer.getId(), c.id);
    EXPECT_EQ(buffer.getCC(), c.cc);
    EXPECT_EQ(buffer.getLength(), c.length);
    EXPECT_EQ(buffer.isTimerEnabled(), c.timerEnabled);
    EXPECT_EQ(buffer.getTimerValue(), c.timerValue);
    EXPECT_EQ(buffer.getFlags(), c.flags);
    // Without a given payload the test expects zeros: a FlexRay word is two bytes and therefore
    // four hexadecimal digits per unit of length. CAN lengths count bytes, so the CAN cases spell
    // out their payload.
    EXPECT_EQ(buffer.getPayload().toHex(), c.payload ? QByteArray(c.payload) : QByteArray(4 * c.length, '0'));
}

class LoadFlexRay : public TransmitTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFlexRay, ReadsEachAttributeOrItsDefault)
{
    QDomDocument document;
    TransmitBufferFR buffer(list.get(), nullptr);
    // A single buffer takes what the element says, even id 0 when the text is not a number. The
    // check of the id range happens when the list loads its elements.
    buffer.load(BufferElement(document, GetParam().attributes));
    ExpectLoaded(buffer, GetParam());
    EXPECT_EQ(buffer.getChannel(), GetParam().channel);
}

// 128 groups, one more than the storage holds. The last group differs from the rest so that it
// would be noticed if it were written or wrapped around.
const QString k128Groups = QString("0102").repeated(127) + "ffff";

INSTANTIATE_TEST_SUITE_P(
    Attributes, LoadFlexRay,
    ::testing::Values(
        LoadCase{"none", R"(Bus="FlexRay")", 1, 0, 0, false, 1000, 0, "", 3},
        LoadCase{"all",
                 R"(CC="1" Id="33" Length="2" TimerEnabled="1" TimerValue="250" Flags="a" Data="ABCD12ef" Channel="2")",
                 33, 1, 2, true, 250, 0xA, "cdabef12", 2},
        LoadCase{"fewerWordsThanLength", R"(Length="3" Data="00AA1234" Channel="1")", 1, 0, 3, false, 1000, 0,
                 "aa0034120000", 1},
        LoadCase{"singleDigitGroup", R"(Length="2" Data="00AA1")", 1, 0, 2, false, 1000, 0, "aa000100", 3},
        LoadCase{"unreadableGroup", R"(Length="2" Data="zz0x0012")", 1, 0, 2, false, 1000, 0, "00001200", 3},
        LoadCase{"lengthClamped", R"(Length="200")", 1, 0, 127, false, 1000, 0, nullptr, 3},
        LoadCase{"lengthLowEightBits", R"(Length="258")", 1, 0, 2, false, 1000, 0, "00000000", 3},
        LoadCase{"timerZero", R"(TimerValue="0")", 1, 0, 0, false, 10, 0, "", 3},
        LoadCase{"timerLowSixteenBitsZero", R"(TimerValue="65536")", 1, 0, 0, false, 10, 0, "", 3},
        LoadCase{"notNumbers", R"(Id="one" CC="x" Flags="zz" TimerEnabled="yes" Channel="A")", 0, 0, 0, false, 1000, 0,
                 "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Buffers, FlexRayDataOfMoreThan127GroupsStopsAtThe127thWord)
{
    QDomDocument document;
    TransmitBufferFR buffer(list.get(), nullptr);
    buffer.load(BufferElement(document, QString(R"(Length="127" Data="%1")").arg(k128Groups)));
    EXPECT_EQ(buffer.getPayload(), QByteArray::fromHex("0201").repeated(127));
}

TEST_F(Buffers, FlexRaySavesLowerCaseWordsOfItsLength)
{
    QDomDocument document;
    TransmitBufferFR buffer(list.get(), nullptr);
    buffer.load(BufferElement(
        document,
        R"(CC="1" Id="33" Length="2" TimerEnabled="1" TimerValue="250" Flags="1A" Data="ABCD12EF99" Channel="2")"));
    QDomElement saved = document.createElement("Buffer");
    buffer.save(saved);

    const QDomNamedNodeMap attributes = saved.attributes();
    // Eight attributes, with the channel among them. The bus is not one of them, because the list
    // writes it when it saves its rows.
    EXPECT_EQ(attributes.count(), 8);
    EXPECT_EQ(saved.attribute("CC"), "1");
    EXPECT_EQ(saved.attribute("Id"), "33");
    EXPECT_EQ(saved.attribute("Length"), "2");
    EXPECT_EQ(saved.attribute("TimerEnabled"), "1");
    EXPECT_EQ(saved.attribute("TimerValue"), "250");
    // Bit 4 means nothing to the card's record, yet it survives loading and saving.
    EXPECT_EQ(saved.attribute("Flags"), "1a");
    // The third group lies behind the length of 2 words and is not saved.
    EXPECT_EQ(saved.attribute("Data"), "abcd12ef");
    EXPECT_EQ(saved.attribute("Channel"), "2");
}

class LoadCan : public TransmitTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCan, ReadsEachAttributeOrItsDefault)
{
    const LoadCase& c = GetParam();
    QDomDocument document;
    TransmitBufferCan buffer(list.get(), nullptr);
    buffer.load(BufferElement(document, c.attributes));
    ExpectLoaded(buffer, c);
    EXPECT_EQ(buffer.getRecord().Type, (c.flags & 1) ? 5u : 4u);
    EXPECT_EQ(buffer.getRecord().Params[0], c.id);
}

// CAN data is read two digits per byte and in order, without swapping. A length of 9 leaves the
// default 0, so the given byte is not visible either, and a tenth byte of data falls outside the
// storage of eight.
INSTANTIATE_TEST_SUITE_P(Attributes, LoadCan,
                         ::testing::Values(LoadCase{"none", R"(Bus="CAN")", 1, 0, 0, false, 1000, 0, "", 0},
                                           LoadCase{"data", R"(Id="291" Length="3" Data="0aFF80")", 291, 0, 3, false,
                                                    1000, 0, "0aff80", 0},
                                           LoadCase{"lengthAboveEightLeftAtDefault", R"(Length="9" Data="01")", 1, 0, 0,
                                                    false, 1000, 0, "", 0},
                                           LoadCase{"moreThanEightBytes", R"(Length="8" Data="0102030405060708090a")",
                                                    1, 0, 8, false, 1000, 0, "0102030405060708", 0},
                                           LoadCase{"remoteExtended", R"(Id="536870911" Length="4" Flags="3")",
                                                    0x1FFFFFFF, 0, 4, false, 1000, 3, "00000000", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Buffers, CanSavesLowerCaseBytesOfItsLength)
{
    QDomDocument document;
    TransmitBufferCan buffer(list.get(), nullptr);
    buffer.load(BufferElement(document, R"(Id="2048" Length="2" Flags="2" Data="0AFF80")"));
    QDomElement saved = document.createElement("Buffer");
    buffer.save(saved);
    // One attribute fewer than a FlexRay buffer, since a CAN buffer has no channel.
    EXPECT_EQ(saved.attributes().count(), 7);
    EXPECT_EQ(saved.attribute("Id"), "2048");
    EXPECT_EQ(saved.attribute("Flags"), "2");
    EXPECT_EQ(saved.attribute("Data"), "0aff");
    EXPECT_EQ(saved.attribute("TimerValue"), "1000");
}

} // namespace
