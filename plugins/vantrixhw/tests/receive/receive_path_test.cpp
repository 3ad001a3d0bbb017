#include "packet/TarvicPacket.h"
#include "interfaces/HandOver.h"
#include "plugins/vantrixhw/receive/PacketBuffer.h"
#include "plugins/vantrixhw/receive/ReceiveQueue.h"
#include "plugins/vantrixhw/receive/ReceiveThread.h"
#include "plugins/vantrixhw/tests/HardwareTest.h"
#include "plugins/vantrixhw/tests/receive/ReadingPaused.h"
#include "plugins/vantrixhw/tests/support/PacketListBuilder.h"
#include "plugins/vantrixhw/transmit/TransmitBufferBase.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"
#include "testsupport/TestTime.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPixmap>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <thread>

// The receive path of a hardware object: the reader polling the card, the bounded queue to the
// GUI thread, and the packet buffer turning each list into records and handing it back.
namespace {

// How long a test waits for what the reader thread and the GUI thread's event loop do.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

// The log lines of every record emitted, in order; or only their number.
class Sink {
public:
    explicit Sink(Hardware& hardware, bool keepLines = true)
    {
        QObject::connect(&hardware, &iVantrixHardware::VantrixHardwareIF::newPacket,
                         [this, keepLines](TarvicPacket* packet) {
                             ++count;
                             if (keepLines)
                                 lines.append(packet->logLine());
                         });
    }
    QStringList lines;
    qsizetype count = 0;
};

QStringList LogLines(const tvPacket* list)
{
    QStringList lines;
    for (; list != nullptr; list = list->next)
        lines.append(TarvicPacket(list).logLine());
    return lines;
}

// The log line of the one-packet list the reader of the tests below hands out as the n-th.
QString CanLine(uint32_t n)
{
    tvPacket* list = PacketListBuilder().can(n).build();
    const QString line = LogLines(list).first();
    std::free(list);
    return line;
}

// deliveringPackets() as the analyser asks it: through the object's meta-object.
bool DeliveringAsTheHostAsks(Hardware& hardware)
{
    const QMetaObject* meta = hardware.metaObject();
    const QMetaMethod method = meta->method(meta->indexOfMethod(iVantrixHardware::kDeliveringPackets));
    EXPECT_TRUE(method.isValid()) << "the meta-object has no " << iVantrixHardware::kDeliveringPackets;
    bool delivering = false;
    EXPECT_TRUE(method.invoke(&hardware, Qt::DirectConnection, Q_RETURN_ARG(bool, delivering)));
    return delivering;
}

// Makes each run take its receiver longer than a drain slice while `slow` is set (always without
// it): one run a slice, on any machine.
void SlowDownEachRun(Hardware& hardware, const bool* slow = nullptr)
{
    QObject::connect(&hardware, &iVantrixHardware::VantrixHardwareIF::newPackets, [slow](const PacketRun&) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(slow && !*slow ? 0 : 6);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
}

// The card hands out `list` at the first receive call; `queued` is released at the second, when
// the reader has queued it. Waited for without an event loop, the list is still queued then.
void HandOutOnce(FakeMantlet& fake, tvPacket* list, QSemaphore& queued)
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    fake.setReceiveHandler([list, calls, &queued](tvHandle, tvPacket** out) {
        const int call = ++*calls;
        if (call == 1)
            *out = list;
        else if (call == 2)
            queued.release();
        return tvErrorValue(0);
    });
}

class ReceivePath : public HardwareTest {
protected:
    // Starts measuring and waits until the reader pauses for room in the queue, without an event
    // loop (which would drain it).
    bool StartUntilReadingPauses()
    {
        auto* reader = hardware->findChild<ReceiveThread*>();
        if (reader == nullptr)
            return false;
        ReadingPaused paused(*reader);
        hardware->monitoringPreStart();
        hardware->monitoringStart(true);
        return paused.wait();
    }

    // Starts measuring with the card handing out `list` at its first receive call, and waits until
    // the reader has queued it (the card's second call).
    bool MeasureOneList(tvPacket* list)
    {
        HandOutOnce(fake, list, queued_);
        hardware->monitoringPreStart();
        hardware->monitoringStart(true);
        return queued_.tryAcquire(1, kWaitMs);
    }

private:
    QSemaphore queued_;
};

// The card hands out `lists` lists of `perList` CAN packets, one a receive call, and counts them.
void HandOutLists(FakeMantlet& fake, int lists, int perList, std::atomic<int>& handedOut)
{
    auto builder = std::make_shared<PacketListBuilder>();
    for (int i = 0; i < perList; ++i)
        builder->can(uint32_t(i));
    fake.setReceiveHandler([builder, lists, &handedOut](tvHandle, tvPacket** list) {
        if (handedOut.load() < lists) {
            *list = builder->build();
            ++handedOut;
        }
        return tvErrorValue(0);
    });
}

TEST_F(ReceivePath, AListOfThreeGivesThreeRecordsInOrderThenOneRelease)
{
    Make();
    Sink sink(*hardware);
    tvPacket* list = PacketListBuilder().can(0x101, 10).flexRay(7, {0x1234, 0x5678}, 20).can(0x102, 30).build();
    const QStringList expected = LogLines(list);
    fake.queueReceive(0, list);
    QList<int> freesAtEmission;
    QObject::connect(hardware.get(), &iVantrixHardware::VantrixHardwareIF::newPacket,
                     [&](TarvicPacket*) { freesAtEmission.append(fake.freeCount(list)); });

    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.lines.size() == 3; }, kWaitMs));
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    EXPECT_EQ(sink.lines, expected);
    EXPECT_EQ(freesAtEmission, QList<int>({0, 0, 0}));
    EXPECT_EQ(fake.freeCount(list), 1);
    const QList<FakeCall> calls = fake.calls();
    const auto frees =
        std::count_if(calls.cbegin(), calls.cend(), [](const FakeCall& c) { return c.name == "tvFreeMemory"; });
    EXPECT_EQ(frees, 1);
    EXPECT_TRUE(fake.callTexts().contains("tvFreeMemory(2, &)"));
}

TEST_F(ReceivePath, ANullListEmitsNothingAndReadingGoesOn)
{
    Make();
    Sink sink(*hardware);
    for (int i = 0; i < 3; ++i)
        fake.queueReceive(0, nullptr);
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake.count("tvbReceive") > 4; }, kWaitMs));
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    EXPECT_TRUE(sink.lines.isEmpty());
    EXPECT_EQ(fake.count("tvFreeMemory"), 0);
}

TEST_F(ReceivePath, AFailingReceiveIsLoggedAndEndsTheReader)
{
    Make();
    fake.queueReceive(0x4C00007F);
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    const LogLine failure{"Tarvic", "Error: tvbReceive returned 1275068543", 3};
    const LogLine text{"Tarvic", Identifier() + ": text of 0x4c00007f (0x4c00007f)", 3};
    const LogLine lost{Identifier(),
                       "no record is read from the card any more: what it receives until the measurement stops is lost", 3};
    EXPECT_TRUE(QTest::qWaitFor([&] { return logs.contains(lost); }, kWaitMs));
    auto* reader = hardware->findChild<ReceiveThread*>();
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reader->isRunning(); }, kWaitMs));

    hardware->monitoringStop(); // returns at once: nothing left to join
    hardware->monitoringPostStop();

    EXPECT_EQ(fake.count("tvbReceive"), 1);
    EXPECT_EQ(fake.callNames(), QStringList({"tvbOpen", "tvbReceive", "getErrorText", "tvbClose"}));
    EXPECT_EQ(logs, QList<LogLine>(
                        {{Identifier(), "monitoring Start", 1}, failure, text, lost, {Identifier(), "monitoring Stop", 1}}));
}

// Where the card lost records (its buffer full while nobody read it) it puts an overflow record
// saying how many and between which times. The log view tells of them while measuring, once a
// second at the most, each line what came since the last, and the whole measurement's at the stop;
// the records themselves, overflow records included, reach the receivers as any other.
TEST_F(ReceivePath, WhatTheCardLostIsToldOnceASecondAtTheMostAndOnceAtTheStop)
{
    Make();
    Sink sink(*hardware, false);
    const QString card = Identifier();
    std::vector<std::pair<LogLine, qint64>> told; // with the time it was told
    QElapsedTimer clock;
    clock.start();
    QObject::connect(hardware.get(), &iVantrixHardware::VantrixHardwareIF::logMessage,
                     [&](const QString& source, const QString& message, int type) {
                         if (message.contains("lost"))
                             told.push_back({{source, message, type}, clock.elapsed()});
                     });
    fake.queueReceive(0, PacketListBuilder().can(1).overflow(1234, 1'000'000, 1'500'000).can(2).build());
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    const LogLine first{card, "the card's buffer overflowed: 1,234 records lost between 1.000000 s and 1.500000 s", 2};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, kWaitMs));
    EXPECT_EQ(told.front().first, first);
    EXPECT_EQ(sink.count, 3);

    fake.queueReceive(0, PacketListBuilder().overflow(50, 2'000'000, 2'100'000).can(3).overflow(7, 3'000'000, 3'200'005).build());
    const LogLine second{card, "the card's buffer overflowed: 57 records lost between 2.000000 s and 3.200005 s in 2 gaps", 2};
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() > 1; }, kWaitMs));
    EXPECT_EQ(told[1].first, second);
    EXPECT_GE(told[1].second - told[0].second, 900) << "two lines within a second";

    hardware->monitoringStop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hardware->deliveringPackets(); }, kWaitMs));
    hardware->monitoringPostStop();
    ASSERT_EQ(told.size(), 3u) << "a line without a new loss, or none at the stop";
    EXPECT_EQ(told[2].first, (LogLine{card,
                                      "1,291 records lost between 1.000000 s and 3.200005 s in 3 gaps in this measurement "
                                      "(the card's buffer overflowed); the traces show each gap as a TarvicOverflow row",
                                      2}));
    EXPECT_EQ(sink.count, 6);

    // The next measurement counts anew, and one without a loss tells of none.
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    EXPECT_EQ(told.size(), 3u);
}

// The card gone while measuring (the driver-host daemon killed): the error line stays, the card
// API's text for the value and the value in hex follow in a line of their own, the card's status
// picture turns Critical, and its timed sends stop instead of finding every CAN message buffer
// refusing and calling that a shortage.
TEST_F(ReceivePath, AReceiveThatFailsNamesTheErrorTurnsTheCardCriticalAndStopsTheTimedSends)
{
    Make(FakeMantlet::card(kCardId, 9, 123456, 0, 1));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QByteArray(R"(<Hardware><BufferConfiguration><Buffer Bus="CAN" CC="0" Id="5" )"
                                               R"(Length="1" Data="01" TimerEnabled="1" TimerValue="1000"/>)"
                                               R"(</BufferConfiguration></Hardware>)")));
    QDomNode section = document.documentElement();
    hardware->load(section);
    auto* list = hardware->findChild<TransmitBufferList*>();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->buffer(0), nullptr);
    auto* timer = list->buffer(0)->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);

    constexpr tvErrorValue kDriverHostGone = 771817571; // 0x2e010063
    fake.setErrorText(kDriverHostGone, "driver host gone");
    fake.setResult("tvbCANSetMessageBuffer", kDriverHostGone);
    fake.queueReceive(kDriverHostGone);
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    ASSERT_TRUE(timer->isActive());
    const LogLine text{"Tarvic", Identifier() + ": driver host gone (0x2e010063)", 3};
    EXPECT_TRUE(QTest::qWaitFor([&] { return logs.contains(text); }, kWaitMs));
    EXPECT_EQ(logs.mid(1, 2), QList<LogLine>({{"Tarvic", "Error: tvbReceive returned 771817571", 3}, text}));

    QPixmap critical(":/icon_state/Critical.png");
    EXPECT_EQ(hardware->getStatusIcon().toImage(), critical.toImage());
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(list->buffer(0)->isRunning());
    // A tick that was already due sends nothing.
    const int sends = fake.count("tvbCANSetMessageBuffer");
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(fake.count("tvbCANSetMessageBuffer"), sends);
    list->transmit(0);
    EXPECT_EQ(fake.count("tvbCANSetMessageBuffer"), sends);

    hardware->monitoringStop();
    hardware->monitoringPostStop();
    for (const LogLine& line : std::as_const(logs))
        EXPECT_NE(line.message, "no free CAN message buffer");
    EXPECT_EQ(hardware->getStatusIcon().toImage(), critical.toImage()) << "until the next measurement";
    fake.setResult("tvbCANSetMessageBuffer", 0);
    hardware->monitoringPreStart();
    hardware->getStatusIcon(); // starts the check that answers for the card measuring again
    hardware->waitForStatus();
    EXPECT_EQ(hardware->getStatusIcon().toImage(), QPixmap(":/icon_state/OK.png").toImage());
    hardware->monitoringPostStop();
}

TEST_F(ReceivePath, TheLastListBeforeTheStopReachesTheSink)
{
    Make();
    Sink sink(*hardware);
    constexpr int kLists = 20;
    std::atomic<int> handedOut{0};
    QSemaphore lastHandedOut;
    fake.setReceiveHandler([&](tvHandle, tvPacket** list) {
        const int n = handedOut.load();
        if (n < kLists) {
            *list = PacketListBuilder().can(uint32_t(n)).build();
            if (handedOut.fetch_add(1) + 1 == kLists)
                lastHandedOut.release();
        }
        return tvErrorValue(0);
    });
    QSignalSpy delivered(hardware.get(), &iVantrixHardware::VantrixHardwareIF::packetsDelivered);
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    // The GUI thread runs no event loop meanwhile: every list is still queued when the stop comes.
    ASSERT_TRUE(lastHandedOut.tryAcquire(1, kWaitMs));
    hardware->monitoringStop();

    // They come through the event loop, and the end of them is told once.
    EXPECT_TRUE(DeliveringAsTheHostAsks(*hardware));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() > 0; }, kWaitMs));
    EXPECT_FALSE(DeliveringAsTheHostAsks(*hardware));
    ASSERT_EQ(sink.lines.size(), kLists);
    for (int n = 0; n < kLists; ++n)
        EXPECT_EQ(sink.lines[n], CanLine(uint32_t(n))) << n;
    hardware->monitoringPostStop();
    EXPECT_TRUE(fake.everyListFreedOnce());
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.size(), 1);
}

// The analyser hands a trace that takes runs the object's newPackets: its class says that it emits them.
TEST(HardwareClass, SaysInItsMetaObjectThatItEmitsRuns)
{
    const QMetaObject& meta = Hardware::staticMetaObject;
    const int index = meta.indexOfClassInfo(iVantrixHardware::kPacketRunsInfo);
    ASSERT_GE(index, 0);
    EXPECT_STREQ(meta.classInfo(index).value(), "true");
}

// After the stop, what the reader queued goes on in slices: the window's input and timers get
// their turn between them however long the receivers take.
TEST_F(ReceivePath, WhatTheReaderQueuedGoesOnInSlicesAfterTheStop)
{
    Make();
    constexpr int kRuns = 6;
    PacketListBuilder builder;
    for (int i = 0; i < kRuns * PacketBuffer::kRun; ++i)
        builder.can(uint32_t(i));
    tvPacket* list = builder.build();
    // Each run takes its receiver longer than a slice: one run a slice, on any machine.
    int runs = 0;
    QObject::connect(hardware.get(), &iVantrixHardware::VantrixHardwareIF::newPackets, [&](const PacketRun&) {
        ++runs;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(6);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    QSignalSpy delivered(hardware.get(), &iVantrixHardware::VantrixHardwareIF::packetsDelivered);
    auto* reader = hardware->findChild<ReceiveThread*>();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(MeasureOneList(list));
    hardware->monitoringStop();
    EXPECT_EQ(runs, 0) << "the stop handed the packets over itself";

    int runsAtTimer = -1;
    QTimer::singleShot(0, [&] { runsAtTimer = runs; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() > 0; }, kWaitMs));
    EXPECT_EQ(runs, kRuns);
    EXPECT_GE(runsAtTimer, 0);
    EXPECT_LT(runsAtTimer, kRuns) << "the event loop had no turn until the last packet was out";
    EXPECT_EQ(fake.freeCount(list), 1);
    hardware->monitoringPostStop();
}

// What the reader took and the receivers have not had yet is counted (the analyser shows it while
// it stops), and a host that ends meanwhile has the rest handed over at once, not in slices.
TEST_F(ReceivePath, WhatIsLeftIsCountedAndDeliverNowHandsItOverAtOnce)
{
    Make();
    Sink sink(*hardware, false);
    constexpr int kTotal = 6 * PacketBuffer::kRun + 5;
    PacketListBuilder builder;
    for (int i = 0; i < kTotal; ++i)
        builder.can(uint32_t(i));
    tvPacket* list = builder.build();
    SlowDownEachRun(*hardware);
    QSignalSpy delivered(hardware.get(), &iVantrixHardware::VantrixHardwareIF::packetsDelivered);
    ASSERT_TRUE(MeasureOneList(list));
    EXPECT_EQ(hardware->packetsToDeliver(), kTotal);
    EXPECT_EQ(hardware->deliverNow(), 0) << "the reader still reads";
    EXPECT_EQ(sink.count, 0);
    hardware->monitoringStop();
    EXPECT_EQ(hardware->packetsToDeliver(), kTotal);

    // Between two slices of the hand-over.
    qint64 left = -1, emitted = -1, handed = -1;
    QTimer::singleShot(0, [&] {
        emitted = sink.count;
        left = hardware->packetsToDeliver();
        handed = hardware->deliverNow();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed >= 0; }, kWaitMs));
    // The first slice, posted by the stop, came before the timer: some records are out, most not.
    EXPECT_GT(emitted, 0);
    EXPECT_LT(emitted, kTotal) << "the event loop had no turn until the last packet was out";
    EXPECT_EQ(left, kTotal - emitted);
    EXPECT_EQ(handed, left);
    EXPECT_EQ(sink.count, kTotal);
    EXPECT_EQ(hardware->packetsToDeliver(), 0);
    EXPECT_FALSE(hardware->deliveringPackets());
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(hardware->deliverNow(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(sink.count, kTotal);
    hardware->monitoringPostStop();
    EXPECT_TRUE(fake.everyListFreedOnce());
}

// The measurement after a stop that handed over in slices: its records reach the receivers while
// it measures, as the reader queues them, not only once its own stop hands them over.
TEST_F(ReceivePath, AfterAStopThatHandedOverInSlicesTheNextMeasurementDeliversWhileItMeasures)
{
    Make();
    Sink sink(*hardware, false);
    constexpr int kRuns = 3;
    PacketListBuilder builder;
    for (int i = 0; i < kRuns * PacketBuffer::kRun; ++i)
        builder.can(uint32_t(i));
    // Each run of the first measurement takes its receiver longer than a slice: one run a slice.
    bool slow = true;
    SlowDownEachRun(*hardware, &slow);
    QSignalSpy delivered(hardware.get(), &iVantrixHardware::VantrixHardwareIF::packetsDelivered);
    ASSERT_TRUE(MeasureOneList(builder.build()));
    hardware->monitoringStop();
    ASSERT_TRUE(hardware->deliveringPackets());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() > 0; }, kWaitMs));
    ASSERT_EQ(sink.count, kRuns * PacketBuffer::kRun);
    hardware->monitoringPostStop();

    slow = false;
    ASSERT_TRUE(MeasureOneList(PacketListBuilder().can(1).can(2).build()));
    // The list asked the GUI thread for a drain as it was queued: the event loop's next turn takes it.
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.count, kRuns * PacketBuffer::kRun + 2) << "the records wait for the measurement's stop";
    hardware->monitoringStop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hardware->deliveringPackets(); }, kWaitMs));
    hardware->monitoringPostStop();
    EXPECT_EQ(sink.count, kRuns * PacketBuffer::kRun + 2);
    EXPECT_TRUE(fake.everyListFreedOnce());
}

// A host that goes on to the post-stop at once (or starts again) gets every packet before the close.
TEST_F(ReceivePath, APostStopRightAfterTheStopDeliversEverythingFirst)
{
    Make();
    Sink sink(*hardware, false);
    PacketListBuilder builder;
    for (int i = 0; i < 3 * PacketBuffer::kRun + 5; ++i)
        builder.can(uint32_t(i));
    tvPacket* list = builder.build();
    QSignalSpy delivered(hardware.get(), &iVantrixHardware::VantrixHardwareIF::packetsDelivered);
    ASSERT_TRUE(MeasureOneList(list));
    hardware->monitoringStop();
    ASSERT_TRUE(hardware->deliveringPackets());
    hardware->monitoringPostStop();

    EXPECT_EQ(sink.count, 3 * PacketBuffer::kRun + 5);
    EXPECT_FALSE(hardware->deliveringPackets());
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(fake.callTexts().last(), "tvbClose(h1)");
    EXPECT_TRUE(fake.everyListFreedOnce());
    // Nothing was left for a slice to come.
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.count, 3 * PacketBuffer::kRun + 5);
    EXPECT_EQ(delivered.size(), 1);
}

// With nothing queued the stop ends the reading at once: nothing is delivered afterwards.
TEST_F(ReceivePath, AStopWithNothingQueuedDeliversNothingAfterwards)
{
    Make();
    QSignalSpy delivered(hardware.get(), &iVantrixHardware::VantrixHardwareIF::packetsDelivered);
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    EXPECT_FALSE(hardware->deliveringPackets());
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.size(), 0);
    hardware->monitoringPostStop();
}

TEST_F(ReceivePath, AFullQueuePausesReadingWithOneWarningAndLosesNothing)
{
    Make();
    Sink sink(*hardware, false);
    constexpr int kPerList = 4096;
    constexpr int kListsToFill = int(ReceiveQueue::kCapacity / kPerList); // 64
    constexpr int kLists = kListsToFill + 8;
    std::atomic<int> handedOut{0};
    HandOutLists(fake, kLists, kPerList, handedOut);
    ASSERT_TRUE(StartUntilReadingPauses());
    // The queue is full and the reader holds the next list: nothing more is read.
    EXPECT_EQ(handedOut.load(), kListsToFill + 1);
    const QList<const void*> lists = fake.listsHandedOut();
    const auto unreleased =
        std::count_if(lists.cbegin(), lists.cend(), [&](const void* l) { return fake.freeCount(l) == 0; });
    EXPECT_EQ(unreleased, kListsToFill + 1);

    // Once the GUI thread drains, reading goes on and every packet arrives.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.count == kLists * kPerList; }, kWaitMs * 3));
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    const LogLine warning{"Tarvic", "receive queue full: reading paused", 2};
    EXPECT_EQ(logs.count(warning), 1);
    EXPECT_EQ(sink.count, kLists * kPerList);
    EXPECT_TRUE(fake.everyListFreedOnce());
}

// A card whose buffer overflowed while the reader waited for room marks the gap only once a receive
// lets it write again: the reader's stop takes what the card holds, and then the mark, so the loss
// reaches the traces and the log view however the measurement ends.
TEST_F(ReceivePath, TheStopTakesTheMarkOfAGapTheCardWritesAfterItsLastRecords)
{
    Make();
    Sink sink(*hardware, false);
    constexpr int kPerList = 4096;
    constexpr int kListsToFill = int(ReceiveQueue::kCapacity / kPerList);
    std::atomic<int> handedOut{0};
    HandOutLists(fake, kListsToFill + 1, kPerList, handedOut);
    ASSERT_TRUE(StartUntilReadingPauses());
    // Meanwhile the card's buffer overflowed: what it holds comes with the next call, the mark of
    // its gap with the one after.
    auto calls = std::make_shared<std::atomic<int>>(0);
    fake.setReceiveHandler([calls](tvHandle, tvPacket** list) {
        const int call = ++*calls;
        if (call == 1)
            *list = PacketListBuilder().can(7).can(8).build();
        else if (call == 2)
            *list = PacketListBuilder().overflow(500, 1'000'000, 2'000'000).build();
        return tvErrorValue(0);
    });
    hardware->monitoringStop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hardware->deliveringPackets(); }, kWaitMs * 3));
    hardware->monitoringPostStop();
    EXPECT_EQ(calls->load(), 2) << "the reader's stop made another number of calls";
    EXPECT_EQ(sink.count, (kListsToFill + 1) * kPerList + 3);
    const LogLine told{Identifier(),
                       "500 records lost between 1.000000 s and 2.000000 s in this measurement (the card's buffer "
                       "overflowed); the traces show each gap as a TarvicOverflow row",
                       2};
    EXPECT_EQ(logs.count(told), 1);
    EXPECT_TRUE(fake.everyListFreedOnce());
}

// With many traces each packet queued is a delivery to each of them: the queue holds as many
// packets as its deliveries' bound allows, so that what a stop hands over stays short however many
// traces there are, and nothing is lost once the GUI thread drains.
TEST_F(ReceivePath, TheQueueHoldsWhatItsReceiversTakeInABoundOfDeliveries)
{
    Make();
    Sink sink(*hardware, false); // a receiver of single packets
    constexpr int kReceivers = 2560;
    QObject receivers;
    for (int i = 1; i < kReceivers; ++i)
        QObject::connect(hardware.get(), &iVantrixHardware::VantrixHardwareIF::newPackets, &receivers,
                         [](const PacketRun&) {});
    constexpr qsizetype kCapacity = ReceiveQueue::kDeliveries / kReceivers;
    static_assert(ReceiveQueue::capacityFor(kReceivers) == kCapacity && kCapacity < ReceiveQueue::kCapacity);
    // A list's packets such that one receiver less would make room for one list more.
    constexpr int kPerList = 1639;
    constexpr int kListsToFill = int(kCapacity / kPerList); // 39
    static_assert(ReceiveQueue::capacityFor(kReceivers - 1) / kPerList == kListsToFill + 1);
    constexpr int kLists = kListsToFill + 4;
    std::atomic<int> handedOut{0};
    HandOutLists(fake, kLists, kPerList, handedOut);
    ASSERT_TRUE(StartUntilReadingPauses());
    EXPECT_EQ(handedOut.load(), kListsToFill + 1) << "the queue is not bounded by its receivers";
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.count == kLists * kPerList; }, kWaitMs * 3));
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    EXPECT_EQ(sink.count, kLists * kPerList);
    EXPECT_TRUE(fake.everyListFreedOnce());

    // Without them the next measurement's queue holds its full bound again.
    QObject::disconnect(hardware.get(), nullptr, &receivers, nullptr);
    handedOut = 0;
    const qsizetype before = sink.count;
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.count - before == kLists * kPerList; }, kWaitMs * 3));
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    EXPECT_EQ(logs.count(LogLine{"Tarvic", "receive queue full: reading paused", 2}), 1)
        << "the second measurement's reader paused with room for a second of the card";
}

// What the card received up to the stop is still in its ring (the controllers run until the card
// closes at post-stop) and must reach the sink, even when the reader was waiting for room in the
// queue.
TEST_F(ReceivePath, AStopReadsWhatTheCardStillHoldsAfterTheLastCall)
{
    Make();
    Sink sink(*hardware, false);
    QStringList last;
    const auto record = [&](TarvicPacket* packet) {
        if (sink.count > ReceiveQueue::kCapacity)
            last.append(packet->logLine());
    };
    QObject::connect(hardware.get(), &iVantrixHardware::VantrixHardwareIF::newPacket, record);
    // One list that fills the queue, one the reader holds while it waits for room, and one the card
    // still holds when the stop comes.
    PacketListBuilder full;
    for (int i = 0; i < ReceiveQueue::kCapacity; ++i)
        full.can(uint32_t(i));
    const QList<tvPacket*> lists{full.build(), PacketListBuilder().can(0x7FE).build(),
                                 PacketListBuilder().can(0x7FF).build()};
    const QStringList expectedLast{LogLines(lists[1]).first(), LogLines(lists[2]).first()};
    std::atomic<int> handedOut{0};
    fake.setReceiveHandler([&](tvHandle, tvPacket** list) {
        if (const int n = handedOut.load(); n < int(lists.size())) {
            *list = lists[n];
            ++handedOut;
        }
        return tvErrorValue(0);
    });
    auto* reader = hardware->findChild<ReceiveThread*>();
    ASSERT_NE(reader, nullptr);
    ReadingPaused paused(*reader);

    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    // The GUI thread runs no event loop: the queue stays full and the reader holds the second list.
    ASSERT_TRUE(paused.wait());
    EXPECT_EQ(handedOut.load(), 2);
    hardware->monitoringStop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hardware->deliveringPackets(); }, kWaitMs));

    EXPECT_EQ(sink.count, ReceiveQueue::kCapacity + 2);
    EXPECT_EQ(last, expectedLast);
    EXPECT_EQ(handedOut.load(), 3);
    hardware->monitoringPostStop();
    EXPECT_TRUE(fake.everyListFreedOnce());
    for (qsizetype n = handedOut.load(); n < lists.size(); ++n)
        std::free(lists[n]); // never read
}

TEST_F(ReceivePath, DeletingAMeasuringHardwareMakesNoCardCallAfterTheClose)
{
    Make();
    Sink sink(*hardware);
    fake.setReceiveHandler([](tvHandle, tvPacket** list) {
        *list = PacketListBuilder().can(1).can(2).build();
        return tvErrorValue(0);
    });
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.lines.size() >= 10; }, kWaitMs));

    hardware.reset();

    EXPECT_EQ(fake.callTexts().last(), "tvbClose(h1)");
    EXPECT_EQ(fake.count("tvbClose"), 1);
    EXPECT_TRUE(fake.everyListFreedOnce());
}

TEST_F(ReceivePath, StartAndStopAThousandTimes)
{
    Make();
    std::atomic<int> calls{0};
    fake.setReceiveHandler([&](tvHandle, tvPacket** list) {
        if (++calls % 3 == 0)
            *list = PacketListBuilder().can(3).build();
        return tvErrorValue(0);
    });
    for (int run = 0; run < 1000; ++run)
        RunAllStages();

    EXPECT_EQ(fake.count("tvbOpen"), 1000);
    EXPECT_EQ(fake.count("tvbClose"), 1000);
    EXPECT_TRUE(fake.everyListFreedOnce());
    const LogLine started{Identifier(), "monitoring Start", 1};
    EXPECT_EQ(logs.count(started), 1000);
}

// --- the packet buffer and the queue on their own

TEST(PacketBuffer, ANullListEmitsNothingAndIsStillReleased)
{
    FakeMantlet fake;
    gMantlet = &fake;
    ReceiveQueue queue;
    {
        PacketBuffer buffer(&queue, nullptr);
        int emitted = 0;
        QObject::connect(&buffer, &PacketBuffer::newPacket, [&](TarvicPacket*) { ++emitted; });
        buffer.sendFrame(nullptr);
        EXPECT_EQ(emitted, 0);
    }
    EXPECT_EQ(fake.callTexts(), QStringList({"tvFreeMemory(2, null)"}));
    gMantlet = nullptr;
}

TEST(PacketBuffer, ListsStillQueuedWhenItGoesAreFreedUnconverted)
{
    FakeMantlet fake;
    gMantlet = &fake;
    ReceiveQueue queue;
    tvPacket* first = fake.adopt(PacketListBuilder().can(1).build());
    tvPacket* second = fake.adopt(PacketListBuilder().can(2).can(3).build());
    {
        PacketBuffer buffer(&queue, nullptr);
        int emitted = 0;
        QObject::connect(&buffer, &PacketBuffer::newPacket, [&](TarvicPacket*) { ++emitted; });
        ASSERT_TRUE(queue.push({first, 1}));
        ASSERT_TRUE(queue.push({second, 2}));
        EXPECT_EQ(queue.queuedPackets(), 3);
        buffer.discardAll();
        EXPECT_EQ(emitted, 0);
    }
    EXPECT_EQ(queue.queuedPackets(), 0);
    EXPECT_TRUE(fake.everyListFreedOnce());
    gMantlet = nullptr;
}

// --- the hand-overs to the GUI thread, taken there by sending the posted events without
// the event loop: its wake-up, a write and a read of the loop's event descriptor, would order them
// for the ThreadSanitizer by chance. In that build these fail unless each hand-over is shown to it
// (HandOver.h); in every build they show the hand-over arrives whole.

TEST(HandOver, ADrainRequestMadeInAnotherThread)
{
    FakeMantlet fake;
    gMantlet = &fake;
    ReceiveQueue queue;
    tvPacket* list = fake.adopt(PacketListBuilder().can(1).can(2).build());
    {
        PacketBuffer buffer(&queue, nullptr);
        int emitted = 0;
        QObject::connect(&buffer, &PacketBuffer::newPacket, [&](TarvicPacket*) { ++emitted; });
        QSemaphore requested; // Qt's own: no order for the sanitizer
        std::thread reader([&] {
            EXPECT_TRUE(queue.push({list, 2}));
            requested.release();
        });
        requested.acquire();
        QCoreApplication::sendPostedEvents(&buffer);
        EXPECT_EQ(emitted, 2);
        reader.join();
    }
    EXPECT_TRUE(fake.everyListFreedOnce());
    gMantlet = nullptr;
}

TEST(HandOver, TheReadersLine)
{
    FakeMantlet fake;
    gMantlet = &fake;
    ReceiveQueue queue(1);
    fake.queueReceive(0, PacketListBuilder().can(1).build());
    fake.queueReceive(0, PacketListBuilder().can(2).build());
    {
        ReceiveThread reader(&queue, nullptr);
        QStringList lines;
        QObject::connect(&reader, &ReceiveThread::logMessage, [&](QString source, QString message, int type) {
            lines.append(QString("%1 %2: %3").arg(type).arg(source, message));
        });
        ReadingPaused paused(reader); // released by the reader after its line was posted
        reader.startReceive(reinterpret_cast<tvHandle>(1));
        ASSERT_TRUE(paused.wait());
        QCoreApplication::sendPostedEvents(); // the reader's hand-over, without the event loop's wake-up
        EXPECT_EQ(lines, QStringList({"2 Tarvic: receive queue full: reading paused"}));
        reader.stopReceive();
    }
    std::vector<ReceiveQueue::List> taken;
    queue.takeAll(taken);
    for (const ReceiveQueue::List& list : taken)
        fake.tvFreeMemory(tvMemoryBlock, list.head);
    EXPECT_TRUE(fake.everyListFreedOnce());
    gMantlet = nullptr;
}

// As the status check hands its answer over.
TEST(HandOver, ATaskOfAnotherThread)
{
    QObject owner;
    auto* queue = new HandOverQueue(&owner);
    QString told;
    QSemaphore posted;
    std::thread check([&] {
        QString answer = "answered";
        queue->post([&told, answer] { told = answer; });
        posted.release();
    });
    posted.acquire();
    QCoreApplication::sendPostedEvents(queue);
    EXPECT_EQ(told, "answered");
    check.join();
}

TEST(ReceiveQueue, AsksForOneDrainPerIdleGuiSide)
{
    ReceiveQueue queue;
    int requests = 0;
    queue.setDrainRequest([&] { ++requests; });
    tvPacket a{}, b{}, c{};
    ASSERT_TRUE(queue.push({&a, 1}));
    ASSERT_TRUE(queue.push({&b, 1}));
    EXPECT_EQ(requests, 1);

    std::vector<ReceiveQueue::List> taken;
    EXPECT_TRUE(queue.takeAll(taken));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].head, &a);
    EXPECT_EQ(taken[1].head, &b);
    ASSERT_TRUE(queue.push({&c, 1}));
    EXPECT_EQ(requests, 1); // the GUI side has not come back idle yet

    taken.clear();
    EXPECT_TRUE(queue.takeAll(taken));
    taken.clear();
    EXPECT_FALSE(queue.takeAll(taken)); // idle now
    ASSERT_TRUE(queue.push({&a, 1}));
    EXPECT_EQ(requests, 2);
}

// The paced GUI side: it takes what is queued without going idle, so pushes meanwhile ask for
// nothing, and goes idle only with nothing queued, so no list is left unasked for.
TEST(ReceiveQueue, APacedGuiSideGoesIdleOnlyWhenNothingIsQueued)
{
    ReceiveQueue queue;
    int requests = 0;
    queue.setDrainRequest([&] { ++requests; });
    tvPacket a{}, b{}, c{};
    std::vector<ReceiveQueue::List> taken;
    ASSERT_TRUE(queue.push({&a, 1}));
    EXPECT_TRUE(queue.takeQueued(taken));
    EXPECT_FALSE(queue.takeQueued(taken));
    ASSERT_TRUE(queue.push({&b, 1}));
    EXPECT_EQ(requests, 1); // still busy: the next look takes it
    EXPECT_FALSE(queue.goIdle());
    EXPECT_TRUE(queue.takeQueued(taken));
    EXPECT_TRUE(queue.goIdle());
    ASSERT_TRUE(queue.push({&c, 1}));
    EXPECT_EQ(requests, 2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].head, &b);
}

// The owner of a drain request goes once it has replaced its request (the packet buffer with an
// empty one): the reader, which calls its copy outside the lock, must not be in it any longer.
// The request in flight stays in it until the replacement waits for it.
TEST(ReceiveQueue, ReplacingTheDrainRequestWaitsForOneInFlight)
{
    ReceiveQueue queue;
    QSemaphore entered, release;
    std::atomic<bool> ended{false};
    queue.setDrainRequest([&] {
        entered.release();
        release.acquire();
        ended = true;
    });
    tvPacket a{};
    std::thread reader([&] { EXPECT_TRUE(queue.push({&a, 1})); });
    entered.acquire();
    queue.setWaitHook([&](ReceiveQueue::Wait wait) {
        if (wait == ReceiveQueue::Wait::ForRequest)
            release.release();
    });
    queue.setDrainRequest({});
    EXPECT_TRUE(ended) << "replaced while the request still ran";
    release.release(); // the request's end, had the replacement not waited
    reader.join();
}

TEST(ReceiveQueue, IsBoundedInPacketsButTakesAnyListWhenEmpty)
{
    ReceiveQueue queue(10);
    EXPECT_TRUE(queue.hasRoom(50)); // an oversized list must not block the reader for ever
    tvPacket a{};
    ASSERT_TRUE(queue.push({&a, 8}));
    EXPECT_TRUE(queue.hasRoom(2));
    EXPECT_FALSE(queue.hasRoom(3));
    std::vector<ReceiveQueue::List> taken;
    queue.takeAll(taken);
    EXPECT_FALSE(queue.hasRoom(3)); // taken is not yet freed
    queue.release(8);
    EXPECT_TRUE(queue.hasRoom(10));
    EXPECT_EQ(queue.queuedPackets(), 0);
}

TEST(ReceiveQueue, AWaitForRoomEndsOnReleaseOrOnStop)
{
    ReceiveQueue queue(4);
    tvPacket a{};
    ASSERT_TRUE(queue.push({&a, 4}));
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        queue.waitForRoom(1, stop);
        done = true;
    });
    std::vector<ReceiveQueue::List> taken;
    queue.takeAll(taken);
    queue.release(4);
    reader.join();
    EXPECT_TRUE(done);

    ASSERT_TRUE(queue.push({&a, 4}));
    std::thread stopped([&] { queue.waitForRoom(1, stop); });
    stop = true;
    queue.wake();
    stopped.join();
    EXPECT_FALSE(queue.hasRoom(1));
}

} // namespace
