#include "plugins/vantrixhw/tests/HardwareTest.h"

// The four monitoring stages as the analyser calls them, on the calls they make to the card.
namespace {

using Stages = HardwareTest;

const QStringList kReader{"tvbReceive"};

TEST_F(Stages, OpenRunAndCloseTheCardWithTheCloseLast)
{
    Make();
    RunAllStages();

    EXPECT_EQ(fake.callTexts(kReader),
              QStringList({"tvbOpen(&, 5)", "tvbFRResetMessageBuffers(h1, 0)", "tvbClose(h1)"}));
    // The reader read the measurement's handle, between the transmit buffers' set-up and the close.
    const QList<FakeCall> calls = fake.calls();
    ASSERT_GE(fake.count("tvbReceive"), 1);
    for (qsizetype i = 2; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].name, "tvbReceive");
        EXPECT_EQ(calls[i].args, QStringList({"h1", "&"}));
    }
    EXPECT_EQ(calls.last().name, "tvbClose");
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
              QStringList({"tvbOpen(&, 5)", "getErrorText(738197634)", "tvbFRResetMessageBuffers(null, 0)"}));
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
              QStringList({"tvbOpen(&, 5)", "tvbFRResetMessageBuffers(h1, 0)", "tvbClose(h1)", "tvbOpen(&, 5)",
                           "tvbFRResetMessageBuffers(h2, 0)", "tvbClose(h2)"}));
    for (const FakeCall& call : fake.calls()) {
        if (call.name == "tvbReceive") {
            EXPECT_EQ(call.args.first(), "h2");
        }
    }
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
              QStringList({"tvbOpen(&, 5)", "tvbFRResetMessageBuffers(h2, 0)", "getTermination(h2, 0, 1, &)"}));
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
