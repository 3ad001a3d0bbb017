#include "plugins/vantrixhw/tests/HardwareTest.h"
#include "plugins/vantrixhw/tests/support/FakeCadenzo.h"
#include "plugins/vantrixhw/tests/support/PacketListBuilder.h"

// The four monitoring stages as the analyser calls them, on the calls they make to the card.
namespace {

using Stages = HardwareTest;

const QStringList kReader{"tvbReceive"};

// A card with one FlexRay and one CAN controller, each at its defaults (FlexRay asynchronous at 10
// MBit/s; CAN with a calculator): every card call of the four stages in order.
TEST_F(Stages, OpenConfigureStartAndCloseInOrder)
{
    FakeCadenzoFactory calculators;
    gCadenzoFactory = &calculators;
    Make(FakeMantlet::card(kCardId, 9, 123456, 1, 1));
    gCadenzoFactory = nullptr; // the CAN controller made its calculator
    fake.clearCalls();
    hardware->monitoringPreStart();
    const QString h = fake.handleText(hardware->getHandle());
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    QStringList expected{
        "tvbOpen(&, 5)",
        // pre-start: the controllers in row order (CAN-1 sorts before FlexRay-1), ...
        "tvbCANSetCcConfiguration(%h, 0, {record})",
        "tvbCANSetMessageBuffer(%h, 0, 1, {record}, true)",
        "setTermination(%h, 1, 0, false)",
        "tvbFRGetMessageBuffer(%h, 0, 1, &)",
        "tvbFRSetCcRegister(%h, 0, 144, 0)",
        "setTermination(%h, 0, 0, false)",
        // ... the transmit list, then the trigger lines (none here)
        "tvbFRResetMessageBuffers(%h, 0)",
        // start: the controllers in row order, then the reader
        "tvbCANMonitoringStart(%h, 0, true, 0)",
        "tvbFRMonitoringStart(%h, 0, 2, true, true, false, false)",
        // post-stop
        "tvbClose(%h)",
    };
    for (QString& call : expected)
        call.replace("%h", h);
    EXPECT_EQ(fake.callTexts(kReader), expected);
    // The reader read the measurement's handle, after the controllers started and before the close.
    const QList<FakeCall> calls = fake.calls();
    ASSERT_GE(fake.count("tvbReceive"), 1);
    const QStringList names = fake.callNames();
    const auto firstRead = names.indexOf("tvbReceive");
    EXPECT_GT(firstRead, names.indexOf("tvbFRMonitoringStart"));
    for (qsizetype i = firstRead; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i].text(), "tvbReceive(" + h + ", &)");
    EXPECT_EQ(calls.last().text(), "tvbClose(" + h + ")");
    EXPECT_EQ(logs, QList<LogLine>({{Identifier(), "monitoring Start", 1}, {Identifier(), "monitoring Stop", 1}}));
    EXPECT_EQ(hardware->getHandle(), nullptr);
}

TEST_F(Stages, AFailedOpenIsLoggedAndTheMeasurementGoesOnWithoutTheCard)
{
    Make();
    fake.setResult("tvbOpen", 0x2C000082);
    fake.setErrorText(0x2C000082, "Tarvic is in use");
    RunAllStages();

    EXPECT_EQ(fake.callTexts(),
              QStringList({"tvbOpen(&, 5)", "getErrorText(738197634)"}));
    EXPECT_EQ(logs, QList<LogLine>({{Identifier(), "could not open Hardware 0x2c000082 : Tarvic is in use", 3},
                                    {Identifier(), "monitoring Stop", 1}}));
}

TEST_F(Stages, ASecondPreStartClosesTheHandleAndOpensTheCardAgain)
{
    Make();
    hardware->monitoringPreStart();
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    EXPECT_EQ(fake.callTexts(kReader),
              QStringList({"tvbOpen(&, 5)", "tvbClose(h1)", "tvbOpen(&, 5)", "tvbClose(h2)"}));
    for (const FakeCall& call : fake.calls()) {
        if (call.name == "tvbReceive") {
            EXPECT_EQ(call.args.first(), "h2");
        }
    }
}

// Pre-start again while the reader runs (the analyser may call it so): the reader is stopped and
// its last lists reach the traces before the card is closed, so no receive call meets a closed
// handle, and the measurement that follows reads the new one.
TEST_F(Stages, ASecondPreStartWhileReadingStopsTheReaderBeforeTheCardCloses)
{
    Make();
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    fake.queueReceive(0, PacketListBuilder().can(0x123, 4).build());
    int packets = 0;
    QObject::connect(hardware.get(), &iVantrixHardware::VantrixHardwareIF::newPacket,
                     [&packets](TarvicPacket*) { ++packets; });
    hardware->monitoringPreStart();
    EXPECT_EQ(packets, 1) << "the reader's lists reach the traces before the card closes";
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    EXPECT_EQ(fake.callTexts({"tvbReceive", "tvFreeMemory"}),
              QStringList({"tvbOpen(&, 5)", "tvbClose(h1)", "tvbOpen(&, 5)", "tvbClose(h2)"}));
    QStringList readsAfterClose;
    bool closed = false;
    for (const FakeCall& call : fake.calls()) {
        closed = closed || call.text() == "tvbClose(h1)";
        if (closed && call.text() == "tvbReceive(h1, &)")
            readsAfterClose.append(call.text());
    }
    EXPECT_EQ(readsAfterClose, QStringList());
    EXPECT_GE(fake.count("tvbReceive"), 2);
    EXPECT_TRUE(fake.everyListFreedOnce());
}

TEST_F(Stages, PreStartSetsUpTheControllersBeforeTheTransmitBuffers)
{
    Make(FakeMantlet::card(kCardId, 9, 123456, 1, 0));
    hardware->monitoringPreStart();

    const QStringList names = fake.callNames();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), "tvbOpen");
    // FlexRay-1's set-up ends with its termination; then the transmit list frees the card's
    // FlexRay buffers, so that its own buffers configure afresh on the controller just set up.
    ASSERT_TRUE(names.contains("setTermination"));
    EXPECT_LT(names.indexOf("setTermination"), names.indexOf("tvbFRResetMessageBuffers"));
    EXPECT_EQ(names.last(), "tvbFRResetMessageBuffers");
    EXPECT_EQ(fake.calls().last().args.value(1), "0");
    hardware->monitoringPostStop();
}

TEST_F(Stages, StopAndPostStopWithoutAStartOnlyLog)
{
    Make();
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(logs, QList<LogLine>({{Identifier(), "monitoring Stop", 1}}));
}

TEST_F(Stages, StartWithoutArgumentIsAStartWithReset)
{
    Make();
    hardware->monitoringPreStart();
    ASSERT_TRUE(QMetaObject::invokeMethod(hardware.get(), "monitoringStart"));
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    EXPECT_EQ(logs, QList<LogLine>({{Identifier(), "monitoring Start", 1}, {Identifier(), "monitoring Stop", 1}}));
}

TEST_F(Stages, AOneOffQueryUsesTheMeasurementsHandleAndNeverClosesIt)
{
    Make();
    EXPECT_TRUE(hardware->isTerminationAvailable(0, 1));
    EXPECT_EQ(fake.callTexts(), QStringList({"tvbOpen(&, 5)", "getTermination(h1, 1, 0, &)", "tvbClose(h1)"}));

    fake.clearCalls();
    hardware->monitoringPreStart();
    fake.setResult("getTermination", 0x2C00007F);
    EXPECT_FALSE(hardware->isTerminationAvailable(1, 0));
    EXPECT_NE(hardware->getHandle(), nullptr);
    EXPECT_EQ(fake.callTexts(),
              QStringList({"tvbOpen(&, 5)", "getTermination(h2, 0, 1, &)"}));
    hardware->monitoringPostStop();
}

TEST_F(Stages, TerminationIsNotAvailableWhenTheCardDoesNotOpen)
{
    Make();
    fake.setResult("tvbOpen", 0x2C000082);
    EXPECT_FALSE(hardware->isTerminationAvailable(0, 0));
    EXPECT_EQ(fake.callNames(), QStringList({"tvbOpen"}));
}

TEST_F(Stages, ControllerCountsByBusType)
{
    Make(FakeMantlet::card(kCardId, 9, 123456, 2, 4));
    EXPECT_EQ(hardware->getCcCount(0), 2);
    EXPECT_EQ(hardware->getCcCount(1), 4);
    EXPECT_EQ(hardware->getCcCount(2), 0);
    EXPECT_EQ(hardware->getCcCount(-1), 0);
}

} // namespace
