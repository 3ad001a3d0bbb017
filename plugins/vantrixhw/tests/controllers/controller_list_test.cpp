/*
 * Checks the table model that holds a card's controllers: which rows it shows, which cells can be
 * used, what it saves and loads, and which controllers take part in a measurement. MakeCard() sets
 * up the card, ChangeCard() alters its controller counts under the existing list, and
 * LoadControllers() feeds in saved elements, which can add rows for controllers the card does not
 * have. Such rows stay in the list but are unavailable and cannot be used. Bus type 0 is FlexRay
 * and 1 is CAN throughout, and an index counts from 0 while the number in a name counts from 1.
 */
#include "plugins/vantrixhw/WidgetConfigurationGeneral.h"
#include "plugins/vantrixhw/tests/controllers/ControllerTest.h"
#include "testsupport/TestTime.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

// The controller list: rows, flags, clicks, the configuration file and the fan-out of the stages.
namespace {

class ControllerList : public ControllerTest {
protected:
    // Call this after MakeCard(), as the tester binds to the list that exists at that moment. From
    // then on it checks the model's signals and indexes at each change.
    void Watch() { tester = std::make_unique<QAbstractItemModelTester>(&list(), Fatal); }

    // A broken model rule ends the test process at once instead of only printing a warning.
    static constexpr auto Fatal = QAbstractItemModelTester::FailureReportingMode::Fatal;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // The tester refers to the list, so it has to go before the base class tears down.
    void TearDown() override
    {
        tester.reset();
        ControllerTest::TearDown();
    }
};

TEST_F(ControllerList, RowsOfTwoFlexRayAndOneCanControllerPutCanFirst)
{
    MakeCard(2, 1);
    Watch();

    // CAN comes first although its bus type number is the higher one, so the rows are not in the
    // order of the bus type values.
    EXPECT_EQ(rowNames(), QStringList({"CAN-1", "FlexRay-1", "FlexRay-2"}));
    EXPECT_EQ(list().columnCount(), 2);
    for (int row = 0; row < list().rowCount(); ++row) {
        EXPECT_EQ(list().index(row, 0).data(), QVariant(true)) << row;
        // Enabled is the only flag, which means that a cell can be neither selected nor edited nor
        // checked through the view, and a click has to be handled by the list itself.
        EXPECT_EQ(list().flags(list().index(row, 0)), Qt::ItemIsEnabled) << row;
    }
    EXPECT_EQ(list().index(0, 0).data(Qt::EditRole), QVariant());
    // The argument is the bus type, so this counts the two FlexRay controllers and the next line
    // the one CAN controller.
    EXPECT_EQ(list().countAvailable(0), 2);
    EXPECT_EQ(list().countAvailable(1), 1);
}

TEST_F(ControllerList, HeaderNamesOnlyTheHorizontalDisplayTexts)
{
    MakeCard(1, 0);
    // Column 0 has an empty text, which is a valid value and differs from the invalid QVariant
    // returned beyond the last column, for other roles and for the vertical header.
    EXPECT_EQ(list().headerData(0, Qt::Horizontal), QVariant(QString()));
    EXPECT_EQ(list().headerData(1, Qt::Horizontal), QVariant(QString("CC Name")));
    EXPECT_EQ(list().headerData(2, Qt::Horizontal), QVariant());
    EXPECT_EQ(list().headerData(1, Qt::Horizontal, Qt::ToolTipRole), QVariant());
    EXPECT_EQ(list().headerData(0, Qt::Vertical), QVariant());
}

struct RebuildCase {
    const char* name;
    uint8_t flexRay, can;       // before
    uint8_t newFlexRay, newCan; // after
    QStringList rows;           // after, in order
    const char* unavailable;    // the row the card no longer has
};

class Rebuild : public ControllerList, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(Rebuild, KeepsAControllerTheCardLostDisabledAndAfterTheAvailableRows)
{
    const RebuildCase& c = GetParam();
    MakeCard(c.flexRay, c.can);
    // The tester is attached between the two cards so that it follows the row changes made by
    // ChangeCard().
    Watch();
    ChangeCard(c.newFlexRay, c.newCan);

    EXPECT_EQ(rowNames(), c.rows);
    const int lost = int(c.rows.indexOf(c.unavailable));
    // indexOf() answers -1 for a missing name, and that must not be used as a row.
    ASSERT_GE(lost, 0);
    EXPECT_EQ(list().index(lost, 0).data(), QVariant(false));
    EXPECT_EQ(list().flags(list().index(lost, 0)), Qt::NoItemFlags);
    EXPECT_EQ(list().flags(list().index(lost, 1)), Qt::NoItemFlags);
    // The lost controller is last in both cases, so this loop covers all the other rows.
    for (int row = 0; row < lost; ++row)
        EXPECT_EQ(list().index(row, 0).data(), QVariant(true)) << row;
}

// The second case shows that availability outranks the bus type: CAN-2 drops behind FlexRay-1 once
// the card has only one CAN controller. In the first case FlexRay-2 would be last either way.
INSTANTIATE_TEST_SUITE_P(
    Cards, Rebuild,
    ::testing::Values(RebuildCase{"twoFlexRayToOne", 2, 1, 1, 1, {"CAN-1", "FlexRay-1", "FlexRay-2"}, "FlexRay-2"},
                      RebuildCase{"twoCanToOne", 1, 2, 1, 1, {"CAN-1", "FlexRay-1", "CAN-2"}, "CAN-2"}),
    CaseName());

TEST_F(ControllerList, ACardThatHasTheControllerAgainEnablesItWithoutASecondObject)
{
    MakeCard(2, 1);
    // Bus type 0 and index 1 mean FlexRay-2, the controller that the next card lacks and the one
    // after it has again.
    CommunicationControllerBase* second = list().findController(0, 1);
    ChangeCard(1, 1);
    ChangeCard(2, 1);
    EXPECT_EQ(list().rowCount(), 3);
    // The same pointer shows that the object outlived the card without it, so whoever holds it can
    // go on using it.
    EXPECT_EQ(list().findController(0, 1), second);
    EXPECT_TRUE(second->isEnabled());
    EXPECT_TRUE(second->isAvailable());
}

// One available controller (FlexRay-1) and one the card lost (FlexRay-2), idle or monitoring.
struct CellCase {
    const char* name;
    int column;
    bool available;
    bool monitoring;
    bool usable; // flags ItemIsEnabled, and a click switches the controller (column 0 only)
};

class Cell : public ControllerList, public ::testing::WithParamInterface<CellCase> {
protected:
    // Sets up the state of one case. The card change comes before the monitoring start, so
    // FlexRay-2 is already lost when monitoring begins, and the tester is attached last.
    CommunicationControllerBase& Prepare()
    {
        MakeCard(2, 1);
        ChangeCard(1, 1);
        CommunicationControllerBase& controller = flexRay(GetParam().available ? 0 : 1);
        if (GetParam().monitoring)
            list().monitoringStart(true);
        Watch();
        return controller;
    }
    // Looks the row up by name, because sorting means that a controller's index on the card does
    // not give its row. The name is always read from column 1, while the returned index is in the
    // column of the case. An unknown name gives an invalid index.
    QModelIndex IndexOf(CommunicationControllerBase& controller)
    {
        for (int row = 0; row < list().rowCount(); ++row)
            if (list().index(row, 1).data() == controller.getName())
                return list().index(row, GetParam().column);
        return {};
    }
};

TEST_P(Cell, FlagsFollowAvailabilityAndMonitoring)
{
    CommunicationControllerBase& controller = Prepare();
    EXPECT_EQ(list().flags(IndexOf(controller)), GetParam().usable ? Qt::ItemIsEnabled : Qt::NoItemFlags);
}

TEST_P(Cell, AClickOnTheTableSwitchesOnlyAnAvailableIdleControllerInColumnZero)
{
    const CellCase& c = GetParam();
    // Has to run before the spies are made, or the signals of its card change and monitoring start
    // would be counted.
    CommunicationControllerBase& controller = Prepare();
    WidgetConfigurationGeneral page(nullptr);
    page.resize(400, 300);
    page.setControllerList(&list());
    page.show();
    // The click position comes from the table's layout, so the page must be visible first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, tvtest::guardMs(std::chrono::seconds(30))));
    const bool before = controller.isEnabled();
    QSignalSpy enabled(&controller, &CommunicationControllerBase::enabledChanged);
    QSignalSpy controllerUpdated(&controller, &CommunicationControllerBase::updated);
    QSignalSpy listUpdated(&list(), &CommunicationControllerList::updated);
    QSignalSpy changed(&list(), &QAbstractItemModel::dataChanged);
    QSignalSpy layout(&list(), &QAbstractItemModel::layoutChanged);

    QTableView* table = page.controllerTable();
    // The click goes to the viewport because visualRect() answers in viewport coordinates.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(IndexOf(controller)).center());

    // The name cell of an available idle controller is usable too, but a click on it switches
    // nothing.
    const bool switched = c.usable && c.column == 0;
    EXPECT_EQ(controller.isEnabled(), switched ? !before : before);
    EXPECT_EQ(enabled.count(), switched ? 1 : 0);
    EXPECT_EQ(controllerUpdated.count(), switched ? 1 : 0);
    // The controller's updated() sorts once, the click once more; the rows stay where they are.
    EXPECT_EQ(listUpdated.count(), switched ? 2 : 0);
    EXPECT_EQ(changed.count(), switched ? 2 : 0);
    EXPECT_EQ(layout.count(), 0);
    // Ends the monitoring that Prepare() started.
    if (c.monitoring)
        list().monitoringStop();
}

// All eight combinations of column, availability and monitoring. Only the two with an available
// and idle controller are usable, so either condition alone is enough to block a cell.
INSTANTIATE_TEST_SUITE_P(Matrix, Cell,
                         ::testing::Values(CellCase{"enableAvailableIdle", 0, true, false, true},
                                           CellCase{"enableAvailableMonitoring", 0, true, true, false},
                                           CellCase{"enableUnavailableIdle", 0, false, false, false},
                                           CellCase{"enableUnavailableMonitoring", 0, false, true, false},
                                           CellCase{"nameAvailableIdle", 1, true, false, true},
                                           CellCase{"nameAvailableMonitoring", 1, true, true, false},
                                           CellCase{"nameUnavailableIdle", 1, false, false, false},
                                           CellCase{"nameUnavailableMonitoring", 1, false, true, false}),
                         CaseName());

TEST_F(ControllerList, ClicksOutsideTheRowsOrOnAnInvalidIndexChangeNothing)
{
    MakeCard(1, 0);
    QSignalSpy updated(&list(), &CommunicationControllerList::updated);
    // The slot is called directly, since a view reports clicks only for valid indexes.
    list().onClicked(QModelIndex());
    // The list has one row, so row 1 is just past its end.
    list().onClicked(list().index(1, 0));
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(flexRay(0).isEnabled());
}

TEST_F(ControllerList, AnEmptyListOnlyTellsItWasUpdated)
{
    MakeCard(0, 0);
    Watch();
    EXPECT_EQ(list().rowCount(), 0);
    QSignalSpy updated(&list(), &CommunicationControllerList::updated);
    QSignalSpy layout(&list(), &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(&list(), &QAbstractItemModel::dataChanged);
    fake.clearCalls();

    // Neither of these two calls announces an update. The three that follow do so once each, which
    // gives the count of 3.
    list().monitoringPreStart();
    list().monitoringStop();
    EXPECT_EQ(updated.count(), 0);
    list().monitoringStart(true);
    list().monitoringPostStop();
    list().update();
    EXPECT_EQ(updated.count(), 3);
    // Counts cannot be negative, so a sum of 0 means that both signals stayed away.
    EXPECT_EQ(layout.count() + changed.count(), 0);
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(SavedControllers(), "");
}

TEST_F(ControllerList, TheTerminationIsSwitchedOnlyForEnabledControllers)
{
    MakeCard(1, 1);
    // Both terminations are set, so the only difference between the two controllers is that
    // FlexRay is switched off.
    flexRay(0).setTermination(true);
    can(0).setTermination(true);
    flexRay(0).setEnabled(false);
    fake.clearCalls();

    hardware->monitoringPreStart();
    // Read only after the pre-start, which is where the card is opened.
    const QString handle = fake.handleText(hardware->getHandle());
    // The arguments after the handle are the bus type and the index, so 1, 0 stands for CAN-1.
    EXPECT_EQ(fake.callTexts().filter("setTermination"), QStringList({"setTermination(" + handle + ", 1, 0, true)"}));
    hardware->monitoringPostStop();
}

TEST_F(ControllerList, StaticSegmentQuestionsForAControllerTheListLacksAnswerZero)
{
    MakeCard(1, 0);
    // The card has only FlexRay-1 at index 0, so index 1 is unknown and the answer is 0 rather
    // than the dynamic length.
    EXPECT_EQ(list().getStaticSlotCount(1), 0);
    EXPECT_EQ(list().getMaxPayloadLength(1, 1), 0);
    EXPECT_EQ(hardware->getMaxPayloadLength(-1, 70), 0);
    // With 0 static slots, frame id 70 already lies behind the static segment and gets the dynamic
    // length of 127.
    EXPECT_EQ(list().getMaxPayloadLength(0, 70), 127); // no static segment read yet
}

TEST_F(ControllerList, SavingAndLoadingKeepsBusTypesIndicesEnableAndTermination)
{
    MakeCard(2, 1);
    flexRay(1).setEnabled(false);
    flexRay(0).setTermination(true);
    can(0).setTermination(true);
    const QString saved = SavedControllers();
    // The elements follow the row order, so CAN comes first. The index counts from 0, which makes
    // index 1 with enabled 0 the FlexRay-2 switched off above.
    EXPECT_EQ(saved, R"(<CommunicationController BRP="1" SJW="3" Silent="0" TSEG1="10" TSEG2="3" bustype="1" )"
                     R"(enabled="1" index="0" termination="1"/>)"
                     R"(<CommunicationController baudrate="3" bustype="0" chi="" coldstart="0" enabled="1" index="0" )"
                     R"(mode="2" termination="1" wakeup="0"/>)"
                     R"(<CommunicationController baudrate="3" bustype="0" chi="" coldstart="0" enabled="0" index="1" )"
                     R"(mode="2" termination="0" wakeup="0"/>)");

    // A new card brings back the defaults, so the values checked below must come from the loaded
    // text.
    MakeCard(2, 1);
    LoadControllers(saved);

    EXPECT_EQ(SavedControllers(), saved);
    EXPECT_FALSE(flexRay(1).isEnabled());
    EXPECT_TRUE(flexRay(0).isEnabled());
    bool termination = false;
    EXPECT_EQ(can(0).getTermination(&termination), 0);
    EXPECT_TRUE(termination);
}

struct MalformedCase {
    const char* name;
    const char* elements;
    // All rows expected after the load, those of the card included.
    QStringList rows;
};

class Malformed : public ControllerList, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(Malformed, ElementsThatNameNoControllerAreSkipped)
{
    MakeCard(1, 1);
    Watch();
    LoadControllers(GetParam().elements);
    EXPECT_EQ(rowNames(), GetParam().rows);
    // Rows 0 and 1 belong to the card. Whatever follows was added by the file and has to be
    // unavailable and shown as off, even though its element says enabled="1".
    for (int row = 2; row < list().rowCount(); ++row) {
        EXPECT_EQ(list().flags(list().index(row, 0)), Qt::NoItemFlags) << row;
        EXPECT_EQ(list().index(row, 0).data(), QVariant(false)) << row;
    }
}

// The rows when an element adds none.
const QStringList kCardRows{"CAN-1", "FlexRay-1"};

// A name shows the index plus one: 9 gives FlexRay-10, -1 gives FlexRay-0, and 2147483647 gives
// CAN-2147483648, a number that no longer fits a signed 32-bit integer. A missing bustype and an
// unreadable one differ: without the attribute the element is skipped, while "can" counts as 0
// and, with index 1, adds FlexRay-2.
INSTANTIATE_TEST_SUITE_P(
    Elements, Malformed,
    ::testing::Values(
        MalformedCase{"unknownBusType", R"(<CommunicationController bustype="2" index="0" enabled="1"/>)", kCardRows},
        MalformedCase{"noIndex", R"(<CommunicationController bustype="0" enabled="1"/>)", kCardRows},
        MalformedCase{"noBusType", R"(<CommunicationController index="1" enabled="1"/>)", kCardRows},
        MalformedCase{"otherTag", R"(<Controller bustype="0" index="1"/>text<!-- note -->)", kCardRows},
        MalformedCase{"indexNine",
                      R"(<CommunicationController bustype="0" index="9" enabled="1"/>)",
                      {"CAN-1", "FlexRay-1", "FlexRay-10"}},
        MalformedCase{"notANumber", R"(<CommunicationController bustype="1" index="two" enabled="1"/>)", kCardRows},
        MalformedCase{"negativeIndex",
                      R"(<CommunicationController bustype="0" index="-1" enabled="1"/>)",
                      {"CAN-1", "FlexRay-1", "FlexRay-0"}},
        MalformedCase{"largestIndex",
                      R"(<CommunicationController bustype="1" index="2147483647" enabled="1"/>)",
                      {"CAN-1", "FlexRay-1", "CAN-2147483648"}},
        MalformedCase{"busTypeNotANumber",
                      R"(<CommunicationController bustype="can" index="1" enabled="1"/>)",
                      {"CAN-1", "FlexRay-1", "FlexRay-2"}}),
    CaseName());

TEST_F(ControllerList, AControllerSwitchedOffInTheFileStaysOffAfterTheLoad)
{
    MakeCard(2, 1);
    LoadControllers(R"(<CommunicationController bustype="1" index="0" enabled="0"/>)"
                    R"(<CommunicationController bustype="0" index="1" enabled="0"/>)"
                    R"(<CommunicationController bustype="0" index="2" enabled="1"/>)");

    EXPECT_FALSE(can(0).isEnabled());
    EXPECT_FALSE(flexRay(1).isEnabled());
    // No element names this controller, so the load leaves it on.
    EXPECT_TRUE(flexRay(0).isEnabled());
    // Beyond the card's controllers: off, whatever the file says.
    EXPECT_FALSE(flexRay(2).isEnabled());

    // A card with other counts switches every controller it has on again.
    ChangeCard(3, 1);
    // Only the FlexRay count changed, from 2 to 3, yet the CAN controller that the file had
    // switched off is on again as well.
    EXPECT_TRUE(can(0).isEnabled());
    EXPECT_TRUE(flexRay(1).isEnabled());
    EXPECT_TRUE(flexRay(2).isEnabled());
}

TEST_F(ControllerList, AControllerNoCardHasTakesNoPartInTheMeasurement)
{
    MakeCard(1, 0);
    // These elements add two rows without a controller on the card, FlexRay-10 and CAN-0, both
    // asked to be on.
    LoadControllers(R"(<CommunicationController bustype="0" index="9" enabled="1" mode="2"/>)"
                    R"(<CommunicationController bustype="1" index="-1" enabled="1"/>)");
    fake.clearCalls();
    RunAllStages();
    for (const FakeCall& call : fake.calls()) {
        if (call.name.startsWith("tvbFR") || call.name.startsWith("tvbCAN") || call.name == "setTermination") {
            // Argument 1 is the controller index in calls such as tvbFRMonitoringStart and the bus
            // type in setTermination. Both are 0 for FlexRay-1, the card's only controller. A call
            // without that argument yields an empty text and fails as well.
            EXPECT_EQ(call.args.value(1), "0") << call.text().toStdString();
        }
    }
    EXPECT_EQ(logs.size(), 2); // monitoring Start and Stop only
}

struct BusCase {
    const char* name;
    int busType;
};

class Disabled : public ControllerList, public ::testing::WithParamInterface<BusCase> {};

TEST_P(Disabled, AControllerSwitchedOffMakesNoCardCallButItsPageIsGreyedDuringTheMeasurement)
{
    const bool flexRayBus = GetParam().busType == 0;
    // The card gets just the controller under test, so no other one can add calls.
    MakeCard(flexRayBus ? 1 : 0, flexRayBus ? 0 : 1);
    CommunicationControllerBase* controller = list().findController(GetParam().busType, 0);
    ASSERT_NE(controller, nullptr);
    std::unique_ptr<QWidget> page(controller->createWidget(nullptr));
    controller->setEnabled(false);
    // Set on purpose: even a termination that is switched on must not reach the card.
    controller->setTermination(true);
    fake.clearCalls();

    hardware->monitoringPreStart();
    // The page is greyed from the pre-start until the post-stop, whether or not the controller is
    // switched on.
    EXPECT_FALSE(page->isEnabled());
    hardware->monitoringStart(true);
    // The list marks the controller as monitoring although no start was sent to the card for it.
    EXPECT_TRUE(controller->isMonitoring());
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    EXPECT_TRUE(page->isEnabled());
    // The transmit list frees the card's FlexRay buffers whatever the controllers' states.
    EXPECT_EQ(fake.callNames({"tvbReceive", "tvbFRResetMessageBuffers"}), QStringList({"tvbOpen", "tvbClose"}));
}

INSTANTIATE_TEST_SUITE_P(Buses, Disabled, ::testing::Values(BusCase{"flexRay", 0}, BusCase{"can", 1}), CaseName());

TEST_F(ControllerList, ControllerLogLinesLeaveThroughTheHardwareObject)
{
    MakeCard(1, 0);
    // This result holds for the operation itself, without a queue of answers for single calls.
    fake.setResult("tvbFRMonitoringStart", 0x2C000070);
    fake.setErrorText(0x2C000070, "no sync");
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    // The source is the card's identifier followed by the controller's name. Only the presence of
    // the line is checked, as the stages log lines of their own.
    EXPECT_TRUE(logs.contains(LogLine{Identifier() + "-FlexRay-1", "monitoring start failed FlexRay 1: no sync", 3}))
        << logs.size();
}

} // namespace
