/*
 * Drives CAN controllers against a fake card and compares the recorded driver calls, log lines,
 * saved XML text and page widgets with the expected ones. MakeCard() takes the number of FlexRay
 * controllers first and of CAN controllers second. The measurement tests change settings, empty
 * the call record with fake.clearCalls() and only then run the stages, so the compared calls come
 * from the run alone. The handle text returned by RunMeasurement() goes into the expected calls.
 * Timing values start in the calculator's TimingRegister and are followed both into the record for
 * the card and into the saved attributes.
 */
#include "plugins/vantrixhw/controllers/WidgetConfigurationCan.h"
#include "plugins/vantrixhw/tests/controllers/ControllerTest.h"
#include "testsupport/TestTime.h"

#include <QSignalSpy>

// The CAN controller: the records it writes to the card, silent mode, its calculator and its page.
namespace {

class Can : public ControllerTest {
protected:
    // The bytes of the record passed with the first call of that operation.
    QByteArray RecordOf(const QString& operation)
    {
        // The first match wins, so a test that looks at one controller's record has to keep the
        // others from making the same call earlier.
        for (const FakeCall& call : fake.calls())
            if (call.name == operation)
                return call.record;
        // An empty array differs from any padded expectation, so a missing call fails the
        // comparison.
        return {};
    }
    // Pads the leading bytes with zeros up to the record's size, so unused trailing fields are
    // checked to be zero too. The head must not be longer than size.
    static QByteArray Bytes(std::initializer_list<uint8_t> head, int size)
    {
        QByteArray bytes(size, '\0');
        int i = 0;
        for (uint8_t b : head)
            bytes[i++] = char(b);
        return bytes;
    }
};

TEST_F(Can, ANewControllerIsEnabledNotSilentWithoutTerminationAndHasACalculator)
{
    MakeCard(0, 1);
    EXPECT_TRUE(can(0).isEnabled());
    EXPECT_FALSE(can(0).isSilent());
    // Starts as true, so the false expected below can only come from the getter writing through
    // the pointer.
    bool termination = true;
    can(0).getTermination(&termination);
    EXPECT_FALSE(termination);
    EXPECT_EQ(can(0).calculator(), cadenzo.latest);
    // The QObject parent ties the lifetime of the calculator to the controller, which deletes it
    // along with itself.
    EXPECT_EQ(can(0).calculator()->parent(), &can(0));
    EXPECT_EQ(can(0).getName(), "CAN-1");
}

TEST_F(Can, PreStartWritesTheCalculatorsRegistersAndAReceiveAllBufferThenTheTermination)
{
    MakeCard(0, 2);
    // With CAN-1 off, the calls and records below come from CAN-2, whose index on the card is 1.
    can(0).setEnabled(false);
    // The registers reach the record unchanged as 16-bit values: brp 1 becomes 1, 0, then sjw 0
    // becomes 0, 0, tseg1 12 becomes 12, 0 and tseg2 1 becomes 1, 0.
    TimingRegister timing;
    timing.brp = 1;
    timing.tseg1 = 12;
    timing.tseg2 = 1;
    timing.sjw = 0;
    // An assertion, because after a refused setting the record below would show other registers.
    ASSERT_EQ(can(1).calculator()->setConfig(timing), 0);
    fake.clearCalls();

    const QString h = RunMeasurement();

    // The order is part of the check: the timing, the receive buffer and the termination are all
    // set before monitoring starts. The receive calls are left out of the comparison.
    EXPECT_EQ(fake.callTexts({"tvbReceive"}),
              QStringList({"tvbOpen(&, 5)", "tvbCANSetCcConfiguration(" + h + ", 1, {record})",
                           "tvbCANSetMessageBuffer(" + h + ", 1, 1, {record}, true)",
                           "setTermination(" + h + ", 1, 1, false)", "tvbCANMonitoringStart(" + h + ", 1, true, 0)",
                           "tvbClose(" + h + ")"}));
    // Prescaler, jump width, segment 1, segment 2, then the flag word with bit 0.
    EXPECT_EQ(RecordOf("tvbCANSetCcConfiguration"), Bytes({1, 0, 0, 0, 12, 0, 1, 0, 1, 0, 0, 0}, 36));
    // Buffer type 2 (receive all), filter 15.
    EXPECT_EQ(RecordOf("tvbCANSetMessageBuffer"), Bytes({2, 0, 0, 0, 15, 0, 0, 0}, 32));
}

TEST_F(Can, TheRecordsAreLaidOutByteForByte)
{
    // The arguments are prescaler, jump width, segment 1 and segment 2. Each takes two bytes with
    // the low byte first, so 0x3FF appears as FF 03, and the flag word starts at byte 8.
    const tvCANCcConfiguration configuration = CommunicationControllerCan::makeCcConfiguration(0x3FF, 3, 15, 7);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&configuration), sizeof configuration),
              Bytes({0xFF, 0x03, 3, 0, 15, 0, 7, 0, 1}, 36));
    EXPECT_EQ(configuration.BaudRatePrescaler, 0x3FF);
    EXPECT_EQ(configuration.SyncJumpWidth, 3);
    EXPECT_EQ(configuration.TimeSegment1, 15);
    EXPECT_EQ(configuration.TimeSegment2, 7);
    EXPECT_EQ(configuration.Flags, 1u);
    const tvCANMsgBufCfg buffer = CommunicationControllerCan::makeReceiveAllBuffer();
    EXPECT_EQ(buffer.Type, uint32_t(tvCANMsgBufRxAll));
    EXPECT_EQ(buffer.Params[0], 15u);
}

struct SilentCase {
    const char* name;
    bool silent;
    // Text of the last argument expected in tvbCANMonitoringStart.
    const char* last;
};

class Silent : public Can, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(Silent, TheMonitoringStartCarriesTheSilentMode)
{
    MakeCard(0, 1);
    can(0).setSilentMode(GetParam().silent);
    fake.clearCalls();
    const QString h = RunMeasurement();
    // The filter keeps every text containing the name, so the one-element list also proves that
    // monitoring is started just once.
    EXPECT_EQ(fake.callTexts().filter("tvbCANMonitoringStart"),
              QStringList({"tvbCANMonitoringStart(" + h + ", 0, true, " + GetParam().last + ")"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, Silent,
                         ::testing::Values(SilentCase{"listening", false, "0"}, SilentCase{"silent", true, "1"}),
                         CaseName());

TEST_F(Can, WithoutACalculatorNothingIsConfiguredOrSavedButTheMonitoringStarts)
{
    // Has to be cleared before MakeCard(), since the controllers made there are then left without
    // a calculator.
    gCadenzoFactory = nullptr;
    MakeCard(0, 1);
    ASSERT_EQ(can(0).calculator(), nullptr);
    can(0).setTermination(true);
    fake.clearCalls();
    RunMeasurement();
    // The termination set above is not sent to the card either, yet the saved element below still
    // carries it.
    EXPECT_EQ(fake.callNames({"tvbReceive"}), QStringList({"tvbOpen", "tvbCANMonitoringStart", "tvbClose"}));
    EXPECT_EQ(SavedControllers(), R"(<CommunicationController bustype="1" enabled="1" index="0" termination="1"/>)");
    std::unique_ptr<QWidget> page(can(0).createWidget(nullptr));
    EXPECT_EQ(page->findChild<QWidget*>("calculatorWidget"), nullptr);
}

TEST_F(Can, ARefusedMonitoringStartIsLoggedAndTheControllerCountsAsMonitoring)
{
    MakeCard(0, 2);
    // Queued results are used up one per call: CAN-1 starts with 0 and CAN-2 gets the error.
    fake.queueResults("tvbCANMonitoringStart", {0, 0x2C000070});
    fake.setErrorText(0x2C000070, "bus off");
    // The stages are called one by one because the state has to be looked at between start and
    // stop.
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    EXPECT_TRUE(can(1).isMonitoring());
    // The controller's error line (type 3) comes before the card's own start line (type 1). The
    // text counts from 1, so index 1 is reported as CAN 2.
    EXPECT_EQ(logs, QList<LogLine>({{Identifier() + "-CAN-2", "monitoring start failed CAN 2: bus off", 3},
                                    {Identifier(), "monitoring Start", 1}}));
    hardware->monitoringStop();
    hardware->monitoringPostStop();
}

TEST_F(Can, SavingWritesTheRegistersAndSilentModeAndLoadingRestoresThem)
{
    MakeCard(0, 1);
    // None of these registers equals the value of a new controller, so the load below cannot pass
    // on defaults.
    TimingRegister timing;
    timing.brp = 7;
    timing.tseg1 = 13;
    timing.tseg2 = 2;
    timing.sjw = 1;
    can(0).calculator()->setConfig(timing);
    can(0).setSilentMode(true);
    const QString saved = SavedControllers();
    EXPECT_EQ(saved, R"(<CommunicationController BRP="7" SJW="1" Silent="1" TSEG1="13" TSEG2="2" bustype="1" )"
                     R"(enabled="1" index="0" termination="0"/>)");

    MakeCard(0, 1);
    // Attached after the second MakeCard(), so that it watches the controller the load goes to.
    QSignalSpy updated(&can(0), &CommunicationControllerBase::updated);
    LoadControllers(saved);
    const TimingRegister loaded = can(0).calculator()->getConfiguration();
    EXPECT_EQ(loaded.brp, 7);
    EXPECT_EQ(loaded.tseg1, 13);
    EXPECT_EQ(loaded.tseg2, 2);
    EXPECT_EQ(loaded.sjw, 1);
    EXPECT_TRUE(can(0).isSilent());
    // At least one signal is required, and the exact number is left open.
    EXPECT_GE(updated.count(), 1);
    EXPECT_EQ(SavedControllers(), saved);
}

TEST_F(Can, TimingOutsideTheCalculatorsRangesKeepsTheRegistersItHad)
{
    MakeCard(0, 1);
    const TimingRegister before = can(0).calculator()->getConfiguration();
    // BRP is out of range, TSEG1 is no number, and TSEG2, SJW and Silent are absent.
    LoadControllers(R"(<CommunicationController bustype="1" index="0" enabled="1" BRP="2000" TSEG1="x"/>)");
    // Guards the last() below, which must not be called on an empty list.
    ASSERT_FALSE(cadenzo.latest->configsSet.isEmpty());
    const TimingRegister asked = cadenzo.latest->configsSet.last();
    // The loader passes 2000 on unclipped and reads "x" as 0, which leaves it to the calculator to
    // refuse the set.
    EXPECT_EQ(asked.brp, 2000);
    EXPECT_EQ(asked.tseg1, 0);
    EXPECT_EQ(asked.baudRate, 0);
    // The registers are refused as a whole, so no single field of the bad set gets through.
    EXPECT_EQ(can(0).calculator()->getConfiguration(), before);
    EXPECT_FALSE(can(0).isSilent());
}

TEST_F(Can, SilentModeIsAnnouncedOnEveryCallAndTheTwoWayWiringEnds)
{
    MakeCard(0, 1);
    QSignalSpy announced(&can(0), &CommunicationControllerCan::signalSilentModeChanged);
    can(0).setSilentMode(true);
    can(0).setSilentMode(true);
    EXPECT_EQ(announced.count(), 2);

    std::unique_ptr<QWidget> page(can(0).createWidget(nullptr));
    auto* silent = page->findChild<QCheckBox*>("silentCheck");
    EXPECT_TRUE(silent->isChecked());
    announced.clear();
    can(0).setSilentMode(false); // returns: the page's box reports only clicks
    // Every call announces, even with an unchanged value, so a page that wrote the value back
    // would push this count above 1.
    EXPECT_EQ(announced.count(), 1);
    EXPECT_FALSE(silent->isChecked());
}

TEST_F(Can, ThePageCarriesTheCalculatorsWidgetAndSendsTheUsersClicksBack)
{
    MakeCard(0, 1);
    std::unique_ptr<QWidget> page(can(0).createWidget(nullptr));
    // A second request returns the page that already exists, so only one owner may delete it.
    EXPECT_EQ(can(0).createWidget(nullptr), page.get());
    page->show();
    // The clicks below are real mouse events and need a window that is on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), tvtest::guardMs(std::chrono::seconds(30))));
    auto* calculator = page->findChild<QWidget*>("calculatorWidget");
    ASSERT_NE(calculator, nullptr);
    EXPECT_EQ(static_cast<WidgetConfigurationCan*>(page.get())->calculatorWidget(), calculator);

    Click(page->findChild<QCheckBox*>("silentCheck"));
    EXPECT_TRUE(can(0).isSilent());
    Click(page->findChild<QCheckBox*>("terminationCheck"));
    bool termination = false;
    can(0).getTermination(&termination);
    EXPECT_TRUE(termination);
    Click(page->findChild<QCheckBox*>("enableCheck"));
    EXPECT_FALSE(can(0).isEnabled());
    EXPECT_FALSE(calculator->isEnabled());
    // The opposite direction: a change made on the controller has to reach both the box and the
    // calculator's widget.
    can(0).setEnabled(true);
    EXPECT_TRUE(page->findChild<QCheckBox*>("enableCheck")->isChecked());
    EXPECT_TRUE(calculator->isEnabled());
}

} // namespace
