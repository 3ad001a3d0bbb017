/*
 * Tests Qt widgets through their visible state and their signals: a test brings the widget into a
 * known state with its setters, clears the signal spies, acts, then compares. Children are looked
 * up by object name, so the names in the forms are part of what is tested. The FlexRay and CAN
 * page tests need no hardware object. The delegate and configuration widget tests build on
 * ControllerTest, where MakeCard() comes before anything that reaches the card's controllers, and
 * ChangeCard(), LoadControllers() or the measurement stages then change what the widget has to
 * follow.
 */
#include "plugins/vantrixhw/controllers/CheckBoxDelegate.h"
#include "plugins/vantrixhw/HardwareConfigWidget.h"
#include "plugins/vantrixhw/controllers/WidgetConfigurationCan.h"
#include "plugins/vantrixhw/controllers/WidgetConfigurationFlexRay.h"
#include "plugins/vantrixhw/WidgetConfigurationGeneral.h"
#include "plugins/vantrixhw/transmit/WidgetConfigurationTransmit.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTrigger.h"
#include "addonry/tests/QtTestApplication.h"
#include "plugins/vantrixhw/tests/controllers/ControllerTest.h"
#include "testsupport/TestTime.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>

// The settings pages of the controllers, the check box delegate and the hardware configuration
// widget with its tabs, driven offscreen as a user drives them.
namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

// --- the FlexRay page ----------------------------------------------------------------------------

class FlexRayPage : public ::testing::Test {
protected:
    // The page has to be on screen: isVisible() is false for every child of a window that is not
    // shown. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override
    {
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, kWaitMs));
    }
    // The chooser is set through a static function and outlives the test. The lambda one test
    // installs captures that test's locals by reference, so it must not stay installed.
    void TearDown() override { FileChooser::setChooser({}); }

    template <class T>
    T* child(const char* name)
    {
        return namedChild<T>(page, name);
    }
    QComboBox* mode() { return child<QComboBox>("comboBox_Mode"); }
    QComboBox* rate() { return child<QComboBox>("comboBox_Baudrate"); }

    // Declared before the spies, which take its address: members are built in this order and
    // destroyed in reverse.
    WidgetConfigurationFlexRay page{nullptr};
    // Both spies connect once the page is constructed and count what it emits from then on, the
    // showing in SetUp() included. Tests that call a setter first clear them before the step they
    // examine.
    QSignalSpy modes{&page, &WidgetConfigurationFlexRay::newMonitoringMode};
    QSignalSpy rates{&page, &WidgetConfigurationFlexRay::newBaudRate};
};

TEST_F(FlexRayPage, TheFormHoldsItsEntriesAndFillingThemEmittedNothing)
{
    EXPECT_EQ(page.findChild<QWidget*>("WidgetConfigurationFlexRayClass"), nullptr); // the page is the form
    EXPECT_EQ(page.windowTitle(), "WidgetConfigurationFlexRay");
    QStringList modeTexts, rateTexts;
    for (int i = 0; i < mode()->count(); ++i)
        modeTexts.append(mode()->itemText(i));
    for (int i = 0; i < rate()->count(); ++i)
        rateTexts.append(rate()->itemText(i));
    // The order matters as well as the texts: the index fields of ModeCase and RateCase are
    // positions in these two lists.
    EXPECT_EQ(modeTexts, QStringList({"Mode: Asynchrous", "Mode: Asynchrous/Synchronous", "Mode: Synchronous"}));
    EXPECT_EQ(rateTexts, QStringList({"Baudrate: 10 MBits/s", "Baudrate: 5 MBits/s", "Baudrate: 2.5 MBits/s"}));
    EXPECT_EQ(child<QLineEdit>("lineEdit_CHI")->text(), "CHI: ");
    EXPECT_TRUE(child<QLineEdit>("lineEdit_CHI")->isReadOnly());
    EXPECT_EQ(child<QPushButton>("pushButton_Browse")->text(), "Browse CHI");
    EXPECT_NE(child<QFrame>("frameFrConfig"), nullptr);
    EXPECT_EQ(modes.count() + rates.count(), 0);
}

// One entry of the mode box: its position, which inputs it shows or enables, and the mode it has
// to emit.
struct ModeCase {
    const char* name;
    int index;
    bool chiShown;
    bool rateShown;
    bool startupEnabled; // wakeup and coldstart
    // The mode as a number, cast to tvMonitoringModes for the comparison. It is not the position:
    // entry 0 emits 2.
    int emitted;
};

// FlexRayPage already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ModeChoice : public FlexRayPage, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeChoice, ShowsTheInputsOfTheModeAndEmitsIt)
{
    const ModeCase& c = GetParam();
    // From the mode farthest away, so every input changes.
    page.setMode(c.index == 0 ? tvMonitoringSynchronous : tvMonitoringAsynchronousDebug);
    // setMode() emits newMonitoringMode too, so the spy is emptied to leave just the signal of the
    // choice below.
    modes.clear();

    // A combo box reports an index only when it changes. The start state sees to that: case 0
    // comes from the synchronous entry 2, cases 1 and 2 come from the asynchronous entry 0.
    mode()->setCurrentIndex(c.index);

    EXPECT_EQ(child<QLineEdit>("lineEdit_CHI")->isVisible(), c.chiShown);
    EXPECT_EQ(child<QPushButton>("pushButton_Browse")->isVisible(), c.chiShown);
    EXPECT_EQ(rate()->isVisible(), c.rateShown);
    EXPECT_EQ(child<QCheckBox>("checkBox_Wakeup")->isEnabled(), c.startupEnabled);
    EXPECT_EQ(child<QCheckBox>("checkBox_ColdStart")->isEnabled(), c.startupEnabled);
    // ASSERT rather than EXPECT, since first() on an empty spy is not allowed.
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(modes.first().first().value<tvMonitoringModes>(), tvMonitoringModes(c.emitted));
}

INSTANTIATE_TEST_SUITE_P(Entries, ModeChoice,
                         ::testing::Values(ModeCase{"asynchronous", 0, false, true, false, 2},
                                           ModeCase{"asynchronousSynchronous", 1, true, false, false, 3},
                                           ModeCase{"synchronous", 2, true, false, true, 0}),
                         CaseName());

// Index -1 is a combo box without a selection. The mode falls back to asynchronous, but the inputs
// stay as the synchronous mode left them: the CHI line visible, wakeup enabled.
TEST_F(FlexRayPage, NoEntryChosenEmitsAsynchronousAndLeavesTheInputs)
{
    page.setMode(tvMonitoringSynchronous);
    modes.clear();
    mode()->setCurrentIndex(-1);
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(modes.first().first().value<tvMonitoringModes>(), tvMonitoringAsynchronousDebug);
    EXPECT_TRUE(child<QLineEdit>("lineEdit_CHI")->isVisible());
    EXPECT_TRUE(child<QCheckBox>("checkBox_Wakeup")->isEnabled());
}

// One entry of the rate box and the tvFRBaudRate number it has to emit.
struct RateCase {
    const char* name;
    int index;
    int emitted;
};

class RateChoice : public FlexRayPage, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateChoice, EmitsTheRateOfTheEntry)
{
    // Starts from another entry than the one tested, so that the choice is a change: case 1 starts
    // at 2, the cases 0, 2 and -1 start at 1.
    rate()->setCurrentIndex(GetParam().index == 1 ? 2 : 1);
    rates.clear();
    rate()->setCurrentIndex(GetParam().index);
    ASSERT_EQ(rates.count(), 1);
    EXPECT_EQ(rates.first().first().value<tvFRBaudRate>(), tvFRBaudRate(GetParam().emitted));
}

// The numbers run against the positions: entries 0, 1 and 2 emit 3, 2 and 1. No selection (-1)
// emits 3, the same as entry 0.
INSTANTIATE_TEST_SUITE_P(Entries, RateChoice,
                         ::testing::Values(RateCase{"tenMegabits", 0, 3}, RateCase{"fiveMegabits", 1, 2},
                                           RateCase{"twoAndAHalfMegabits", 2, 1}, RateCase{"none", -1, 3}),
                         CaseName());

TEST_F(FlexRayPage, ModesAndRatesItDoesNotOfferChangeNothing)
{
    // Both boxes start on their middle entry, so a wrong jump to the first, the last or no entry
    // would show in the index.
    page.setMode(tvMonitoringAsynchronousAndSynchronous);
    page.setBaudRate(tvFRBaudRate5M);
    modes.clear();
    rates.clear();
    // The entries stand for the modes 0, 2 and 3, so 1 is a gap between them and 5 lies beyond.
    // The rates offered are 1 to 3, so 0 and 4 below are the nearest values outside on either
    // side.
    page.setMode(5);
    page.setMode(1);
    page.setBaudRate(0);
    page.setBaudRate(4);
    EXPECT_EQ(mode()->currentIndex(), 1);
    EXPECT_EQ(rate()->currentIndex(), 1);
    EXPECT_EQ(modes.count() + rates.count(), 0);
}

TEST_F(FlexRayPage, SettingTheShownModeAgainStillFitsTheInputsToIt)
{
    page.setMode(tvMonitoringAsynchronousDebug);
    // Hides the input behind the page's back. The second setMode() leaves the combo index as it
    // is, so only a page that fits its inputs without waiting for an index change brings the rate
    // box back.
    child<QComboBox>("comboBox_Baudrate")->setVisible(false);
    modes.clear();
    page.setMode(tvMonitoringAsynchronousDebug);
    EXPECT_TRUE(rate()->isVisible());
    // The signal comes as well, although the index did not change.
    EXPECT_EQ(modes.count(), 1);
}

TEST_F(FlexRayPage, ACancelledFileDialogChangesNothingAndAChosenFileIsShownAndEmittedOnce)
{
    // The synchronous mode shows the Browse button, which the clicks below need.
    page.setMode(tvMonitoringSynchronous);
    page.setCHIText("/cluster/a.chi");
    QSignalSpy chosen(&page, &WidgetConfigurationFlexRay::newCHI);
    QStringList asked;
    // Empty at first, which stands for a cancelled dialog. The chooser reads it by reference, so
    // assigning a path later changes what the next click gets.
    QString answer;
    // Takes the place of the real file dialog, which would wait for a user, and records what the
    // page asks for.
    FileChooser::setChooser([&](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
        EXPECT_EQ(parent, &page);
        asked = {caption, start, filter};
        return answer;
    });

    QTest::mouseClick(child<QPushButton>("pushButton_Browse"), Qt::LeftButton);
    // The dialog starts at the path currently shown, not at a fixed folder.
    EXPECT_EQ(asked, QStringList({"select CHI", "/cluster/a.chi", "CHI (*.chi)"}));
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(child<QLineEdit>("lineEdit_CHI")->text(), "/cluster/a.chi");

    answer = "/cluster/b.chi";
    QTest::mouseClick(child<QPushButton>("pushButton_Browse"), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.first().first().toString(), "/cluster/b.chi");
    EXPECT_EQ(child<QLineEdit>("lineEdit_CHI")->text(), "/cluster/b.chi");
    EXPECT_EQ(child<QLineEdit>("lineEdit_CHI")->toolTip(), "/cluster/b.chi");
    EXPECT_EQ(page.chiPath(), "/cluster/b.chi");
}

TEST_F(FlexRayPage, AnEmptyPathOnAFreshPageLeavesItsPrompt)
{
    // The prompt stands in the same line edit as the path, so an empty path must not wipe it out.
    page.setCHIText("");
    EXPECT_EQ(child<QLineEdit>("lineEdit_CHI")->text(), "CHI: ");
}

TEST_F(FlexRayPage, CheckBoxesReportClicksButNotTheSetters)
{
    // Wakeup and coldstart are enabled only in the synchronous mode, and a disabled box ignores
    // clicks.
    page.setMode(tvMonitoringSynchronous);
    QSignalSpy wakeup(&page, &WidgetConfigurationFlexRay::newWakeup);
    QSignalSpy coldstart(&page, &WidgetConfigurationFlexRay::newColdstart);
    QSignalSpy termination(&page, &WidgetConfigurationFlexRay::terminationEnabled);
    page.setWakeup(true);
    page.setColdstart(true);
    page.setTermination(true);
    EXPECT_EQ(wakeup.count() + coldstart.count() + termination.count(), 0);

    Click(child<QCheckBox>("checkBox_Wakeup"));
    Click(child<QCheckBox>("checkBox_ColdStart"));
    Click(child<QCheckBox>("checkBox_Termination"));
    ASSERT_EQ(wakeup.count(), 1);
    // The setter had ticked the box, so the click unticks it and the signal carries false.
    EXPECT_FALSE(wakeup.first().first().toBool());
    ASSERT_EQ(coldstart.count(), 1);
    ASSERT_EQ(termination.count(), 1);

    page.setTerminationAvailable(false);
    // The box is now disabled: the click does nothing and the count stays at 1 from the click
    // before.
    Click(child<QCheckBox>("checkBox_Termination"));
    EXPECT_EQ(termination.count(), 1);
}

// --- the CAN page --------------------------------------------------------------------------------

struct EnablingCase {
    const char* name;
    bool enabled;
    bool terminationAvailable;
};

// The page is never shown here: isEnabled(), unlike isVisible(), does not depend on that.
class CanPage : public ::testing::TestWithParam<EnablingCase> {
protected:
    WidgetConfigurationCan page{nullptr};
    QCheckBox* box(const char* name) { return page.findChild<QCheckBox*>(name); }
};

TEST_P(CanPage, EnablesTheInputsByControllerStateAndTermination)
{
    const EnablingCase& c = GetParam();
    // Either order of the two setters ends in the same state.
    for (const bool enableFirst : {true, false}) {
        if (enableFirst)
            page.setCCEnabled(c.enabled);
        page.setTerminationAvailable(c.terminationAvailable);
        if (!enableFirst)
            page.setCCEnabled(c.enabled);
        EXPECT_EQ(box("enableCheck")->isChecked(), c.enabled);
        // The enable box stays usable in every case; otherwise a controller switched off could not
        // be switched on again from its page.
        EXPECT_TRUE(box("enableCheck")->isEnabled());
        EXPECT_EQ(box("silentCheck")->isEnabled(), c.enabled);
        // Termination needs both conditions: "onWithout" and "offWith" each meet one, and the box
        // stays grey; only "onWith" enables it.
        EXPECT_EQ(box("terminationCheck")->isEnabled(), c.enabled && c.terminationAvailable);
        EXPECT_EQ(page.calculatorWidget()->isEnabled(), c.enabled);
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, CanPage,
                         ::testing::Values(EnablingCase{"offWithout", false, false},
                                           EnablingCase{"offWith", false, true}, EnablingCase{"onWithout", true, false},
                                           EnablingCase{"onWith", true, true}),
                         CaseName());

class CanPageUse : public ::testing::Test {
protected:
    // Clicks and grid positions are tested on a page that is shown and laid out.
    void SetUp() override
    {
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, kWaitMs));
    }
    WidgetConfigurationCan page{nullptr};
    QCheckBox* box(const char* name) { return page.findChild<QCheckBox*>(name); }
};

TEST_F(CanPageUse, TheGridHoldsTheBoxesAboveTheCalculator)
{
    auto* grid = page.findChild<QGridLayout*>("mainLayout");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->spacing(), 2);
    EXPECT_EQ(grid->contentsMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(box("enableCheck")->text(), "enable/disableCC");
    EXPECT_EQ(box("silentCheck")->text(), "silent mode");
    EXPECT_EQ(box("terminationCheck")->text(), "bus termination");
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(page.calculatorWidget()), &row, &column, &rows, &columns);
    // Row 2, column 0, one row high and two columns wide: the calculator lies under the two
    // columns of check boxes.
    EXPECT_EQ(std::make_tuple(row, column, rows, columns), std::make_tuple(2, 0, 1, 2));
    grid->getItemPosition(grid->indexOf(box("terminationCheck")), &row, &column, &rows, &columns);
    EXPECT_EQ(std::make_pair(row, column), std::make_pair(1, 1));
    // The column beyond the calculator takes the spare width, so the boxes keep together at the
    // left when the page grows.
    EXPECT_EQ(grid->columnStretch(2), 1);
}

TEST_F(CanPageUse, ClickingTheEnableBoxOffGreysTheRestAndSaysSo)
{
    // Both setters first, so that all inputs are enabled and the greying after the click is a real
    // change.
    page.setTerminationAvailable(true);
    page.setCCEnabled(true);
    QSignalSpy enabled(&page, &WidgetConfigurationCan::enabledChanged);
    Click(box("enableCheck"));
    ASSERT_EQ(enabled.count(), 1);
    EXPECT_FALSE(enabled.first().first().toBool());
    EXPECT_FALSE(box("enableCheck")->isChecked());
    EXPECT_FALSE(box("silentCheck")->isEnabled());
    EXPECT_FALSE(box("terminationCheck")->isEnabled());
    EXPECT_FALSE(page.calculatorWidget()->isEnabled());
}

TEST_F(CanPageUse, SilentAndTerminationBoxesReportClicksButNotTheSetters)
{
    page.setTerminationAvailable(true);
    page.setCCEnabled(true);
    QSignalSpy silent(&page, &WidgetConfigurationCan::signalSilentModeChanged);
    QSignalSpy termination(&page, &WidgetConfigurationCan::terminationEnabled);
    // Ticks both boxes without a signal. The clicks below therefore untick them, which is why the
    // silent signal carries false.
    page.setSilentMode(true);
    page.setTermination(true);
    EXPECT_EQ(silent.count() + termination.count(), 0);
    EXPECT_TRUE(box("silentCheck")->isChecked());
    Click(box("silentCheck"));
    Click(box("terminationCheck"));
    ASSERT_EQ(silent.count(), 1);
    EXPECT_FALSE(silent.first().first().toBool());
    ASSERT_EQ(termination.count(), 1);
}

TEST_F(CanPageUse, TheCalculatorsWidgetTakesThePlaceholdersPlace)
{
    // A QPointer turns null when its object is deleted, which shows below that the placeholder is
    // gone and not merely hidden.
    QPointer<QWidget> placeholder = page.calculatorWidget();
    // A null widget is ignored, so the page has a calculator widget at all times.
    page.setCalculatorWidget(nullptr);
    EXPECT_EQ(page.calculatorWidget(), placeholder.data());
    // Made without a parent; the page takes it over and deletes it with its other children.
    auto* calculator = new QWidget;
    page.setCalculatorWidget(calculator);
    // Holds without an event loop having run, so the placeholder has to be deleted at once and not
    // through deleteLater().
    EXPECT_TRUE(placeholder.isNull());
    EXPECT_EQ(page.calculatorWidget(), calculator);
    EXPECT_EQ(calculator->parentWidget(), &page);
}

// --- the check box delegate ---------------------------------------------------------------------

// Records where and how item check indicators are drawn.
class RecordingStyle : public QProxyStyle {
public:
    // Notes item view check indicators and passes every element on to the base style, so painting
    // goes on as usual.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // The state also holds flags such as enabled or active. Masking it to on and off lets the
        // test compare it with a single flag.
        if (element == PE_IndicatorItemViewItemCheck)
            checks.append({option->rect, option->state & (State_On | State_Off)});
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    // Mutable because drawPrimitive() is const. One entry for each indicator drawn, in painting
    // order, until the test clears it.
    mutable QList<std::pair<QRect, QStyle::State>> checks;
};

class Delegate : public ControllerTest {};

TEST_F(Delegate, DrawsACentredIndicatorCheckedForANonZeroValue)
{
    MakeCard(1, 1);
    // Leaves one controller on and one off, so both states of the indicator are drawn.
    flexRay(0).setEnabled(false);
    WidgetConfigurationGeneral page(nullptr);
    page.resize(400, 300);
    page.setControllerList(&list());
    QTableView* table = page.controllerTable();
    RecordingStyle style;
    table->setStyle(&style);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, kWaitMs));
    // Showing the page has already painted the table. Dropping those entries and calling
    // repaint(), which paints before it returns, leaves exactly one entry per row.
    style.checks.clear();
    table->viewport()->repaint();

    ASSERT_EQ(style.checks.size(), 2);
    for (int row = 0; row < 2; ++row) {
        const QRect cell = table->visualRect(list().index(row, 0));
        EXPECT_EQ(style.checks[row].first.size(), QSize(13, 13)) << row;
        EXPECT_EQ(style.checks[row].first.center(), cell.center()) << row;
    }
    EXPECT_EQ(style.checks[0].second, QStyle::State_On);  // CAN-1
    EXPECT_EQ(style.checks[1].second, QStyle::State_Off); // FlexRay-1
    EXPECT_EQ(table->columnWidth(0), 20);
    EXPECT_EQ(table->rowHeight(0), 20);
    EXPECT_EQ(table->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    // setStyle() does not take ownership, and the style, declared after the page, is destroyed
    // before it. The table must let go of it first.
    table->setStyle(nullptr);
}

TEST(CheckBoxDelegate, EditsNothing)
{
    CheckBoxDelegate delegate;
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), 1);
    QLineEdit editor;
    // The editor's 0 differs from the model's 1, so a transfer in either direction would show.
    editor.setText("0");
    delegate.setModelData(&editor, &model, model.index(0, 0));
    EXPECT_EQ(model.data(model.index(0, 0)), QVariant(1));
    delegate.setEditorData(&editor, model.index(0, 0));
    EXPECT_EQ(editor.text(), "0");
}

// --- the hardware configuration widget ------------------------------------------------------------

class ConfigWidget : public ControllerTest {
protected:
    // Gets the widget from the hardware object, which hands out the same one on later calls, so
    // tests may call this repeatedly. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    HardwareConfigWidget& Widget()
    {
        auto* widget = qobject_cast<HardwareConfigWidget*>(hardware->getConfigWidget(dock));
        EXPECT_NE(widget, nullptr);
        return *widget;
    }
    static QStringList Titles(QTabWidget* tabs)
    {
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles.append(tabs->tabText(i));
        return titles;
    }
    // isEnabled() is also false while a parent is disabled, so a page reads as disabled when the
    // outer tab around it is off.
    static QList<bool> Enabled(QTabWidget* pages)
    {
        QList<bool> enabled;
        for (int i = 0; i < pages->count(); ++i)
            enabled.append(pages->widget(i)->isEnabled());
        return enabled;
    }

    // The parent given to the configuration widget. As a fixture member it lasts beyond the test
    // body.
    QWidget dockWidget; // the analyser's dock
    QWidget* dock = &dockWidget;
};

TEST_F(ConfigWidget, HoldsTheFiveTabsInOrderInASunkenPanel)
{
    MakeCard(0, 0);
    HardwareConfigWidget& widget = Widget();
    // A later call with another parent returns the existing widget and, as the next line checks,
    // leaves it in its dock.
    EXPECT_EQ(hardware->getConfigWidget(nullptr), &widget);
    EXPECT_EQ(widget.parentWidget(), dock);
    // QFrame joins shape and shadow in one number: StyledPanel (6) and Sunken (48) make 54.
    EXPECT_EQ(widget.frameStyle(), 54);
    EXPECT_EQ(widget.layout()->contentsMargins(), QMargins());
    EXPECT_EQ(widget.layout()->spacing(), 0);
    QTabWidget* tabs = widget.tabs();
    EXPECT_EQ(Titles(tabs), QStringList({"General", "FlexRay", "CAN", "Transmit", "Trigger"}));
    EXPECT_EQ(tabs->widget(0), widget.general());
    EXPECT_EQ(tabs->widget(widget.flexRayTabIndex()), widget.flexRayTabs());
    EXPECT_EQ(tabs->widget(widget.canTabIndex()), widget.canTabs());
    // The transmit list's view and the trigger object's page fill the last two tabs.
    EXPECT_NE(qobject_cast<WidgetConfigurationTransmit*>(tabs->widget(3)), nullptr);
    // Searched for inside the tab, because the trigger page sits in a container widget and is not
    // the tab's widget itself.
    EXPECT_NE(tabs->widget(4)->findChild<WidgetConfigurationTrigger*>(), nullptr);
    // A card without controllers: only the controller tabs are off.
    EXPECT_EQ(QList<bool>({tabs->isTabEnabled(0), tabs->isTabEnabled(1), tabs->isTabEnabled(2), tabs->isTabEnabled(3),
                           tabs->isTabEnabled(4)}),
              QList<bool>({true, false, false, true, true}));
    EXPECT_EQ(widget.flexRayTabs()->count() + widget.canTabs()->count(), 0);
}

TEST_F(ConfigWidget, TheTransmitViewAndTheTriggerPageSitInTheirTabs)
{
    // Made without a parent, like the trigger page below. Both end up inside the configuration
    // widget, which deletes them when it goes out of scope.
    auto* view = new QWidget;
    HardwareConfigWidget widget(view, nullptr);
    auto* trigger = new QWidget;
    widget.setTriggerPage(trigger);
    EXPECT_EQ(widget.tabs()->widget(3), view);
    QWidget* triggerTab = widget.tabs()->widget(4);
    EXPECT_EQ(trigger->parentWidget(), triggerTab);
    EXPECT_EQ(triggerTab->layout()->indexOf(trigger), 0);
    EXPECT_EQ(triggerTab->layout()->contentsMargins(), QMargins());
}

TEST_F(ConfigWidget, APageForEachControllerOnlyTheControllerTabsOfTheCardEnabled)
{
    MakeCard(2, 0);
    HardwareConfigWidget& widget = Widget();
    EXPECT_EQ(Titles(widget.flexRayTabs()), QStringList({"FR-1", "FR-2"}));
    // createWidget() returns the page already made for the controller, so the tab and the
    // controller share one page.
    EXPECT_EQ(widget.flexRayTabs()->widget(0), flexRay(0).createWidget(nullptr));
    EXPECT_TRUE(widget.tabs()->isTabEnabled(widget.flexRayTabIndex()));
    EXPECT_FALSE(widget.tabs()->isTabEnabled(widget.canTabIndex()));
    EXPECT_EQ(widget.canTabs()->count(), 0);
}

TEST_F(ConfigWidget, PagesOfALostControllerStayDisabledAndComeBackWithoutASecondPage)
{
    MakeCard(2, 1);
    HardwareConfigWidget& widget = Widget();
    // Takes FR-2 away. Its page stays in place, disabled, so the tab order holds and the page can
    // be enabled again when the controller is back.
    ChangeCard(1, 1);
    EXPECT_EQ(Titles(widget.flexRayTabs()), QStringList({"FR-1", "FR-2"}));
    EXPECT_EQ(Enabled(widget.flexRayTabs()), QList<bool>({true, false}));
    ChangeCard(2, 1);
    EXPECT_EQ(Titles(widget.flexRayTabs()), QStringList({"FR-1", "FR-2"}));
    EXPECT_EQ(Enabled(widget.flexRayTabs()), QList<bool>({true, true}));
    ChangeCard(0, 0);
    EXPECT_FALSE(widget.tabs()->isTabEnabled(widget.flexRayTabIndex()));
    EXPECT_FALSE(widget.tabs()->isTabEnabled(widget.canTabIndex()));
    EXPECT_EQ(Enabled(widget.flexRayTabs()), QList<bool>({false, false}));
    // With no controller left on the card, the pages made earlier are still there.
    EXPECT_EQ(Titles(widget.canTabs()), QStringList({"CAN-1"}));
}

TEST_F(ConfigWidget, AFileNamingAControllerTheCardLacksAddsItsPageDisabled)
{
    MakeCard(1, 1);
    HardwareConfigWidget& widget = Widget();
    // Bus type 1 is CAN, as in can(), and the index counts from zero: index 1 is CAN-2, which this
    // card with one CAN controller lacks.
    LoadControllers(R"(<CommunicationController bustype="1" index="1" enabled="1"/>)");
    EXPECT_EQ(Titles(widget.canTabs()), QStringList({"CAN-1", "CAN-2"}));
    // The file says enabled, but that is the controller's setting; the page stays disabled because
    // the card has no such controller.
    EXPECT_EQ(Enabled(widget.canTabs()), QList<bool>({true, false}));
    // A page found its place only at the page count: CAN-4 waits for CAN-3.
    LoadControllers(R"(<CommunicationController bustype="1" index="3" enabled="1"/>)");
    EXPECT_EQ(Titles(widget.canTabs()), QStringList({"CAN-1", "CAN-2"}));
    // CAN-3 fits at the page count of 2. That raises the count to 3, the place CAN-4 was waiting
    // for, so one load adds both pages.
    LoadControllers(R"(<CommunicationController bustype="1" index="2" enabled="1"/>)");
    EXPECT_EQ(Titles(widget.canTabs()), QStringList({"CAN-1", "CAN-2", "CAN-3", "CAN-4"}));
}

TEST_F(ConfigWidget, ANewInformationTextReplacesTheGeneralPages)
{
    MakeCard(1, 0);
    HardwareConfigWidget& widget = Widget();
    QTextEdit* info = widget.general()->infoText();
    EXPECT_EQ(info->toPlainText(), hardware->getInfo());
    EXPECT_TRUE(info->isReadOnly());
    // Open in another program: the card's text gets a status line.
    fake.setCards({{kCardId, FakeMantlet::card(kCardId, 9, 123456, 1, 0, true)}});
    // The update reports failure, yet the changed text must still reach the general page.
    EXPECT_FALSE(hardware->updateInfo());
    EXPECT_TRUE(info->toPlainText().startsWith("Hardware not found\n\n"));
    EXPECT_EQ(info->toPlainText(), hardware->getInfo());
    widget.setHardwareInfo("other text");
    EXPECT_EQ(info->toPlainText(), "other text");
}

TEST_F(ConfigWidget, AClickInTheGeneralPagesTableSwitchesTheControllerAndItsPage)
{
    MakeCard(0, 1);
    HardwareConfigWidget& widget = Widget();
    // Laid out but not shown: painting the tab bar hands work to Qt's pooled threads, whose
    // hand-over the thread sanitizer cannot follow through an uninstrumented Qt.
    widget.resize(500, 400);
    // Gives the table a share of the page, so that its first row has a visible area to click.
    widget.general()->setSizes({100, 300});
    widget.tabs()->setCurrentIndex(0);
    // Applies the layout now, as no show event will; the click position below is computed from the
    // resulting geometry.
    widget.layout()->activate();
    QTableView* table = widget.general()->controllerTable();
    // Item views take mouse events on their viewport, and visualRect() is in viewport coordinates.
    // Column 0 holds the switch.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(list().index(0, 0)).center());
    EXPECT_FALSE(can(0).isEnabled());
    EXPECT_FALSE(widget.canTabs()->widget(0)->findChild<QCheckBox*>("enableCheck")->isChecked());
}

TEST_F(ConfigWidget, ASavedFileWithCanOneSwitchedOffLoadsWithCanOneOff)
{
    MakeCard(1, 1);
    can(0).setEnabled(false);
    QDomDocument saved;
    QDomNode root = saved.appendChild(saved.createElement("Hardware"));
    hardware->save(root);

    // Sets the card up anew, so that the switched-off state can only come from the saved file.
    MakeCard(1, 1);
    // Asked for before load(), so the existing page has to follow what the file changes.
    HardwareConfigWidget& widget = Widget();
    hardware->load(root);
    EXPECT_FALSE(can(0).isEnabled());
    EXPECT_TRUE(flexRay(0).isEnabled());
    EXPECT_EQ(list().index(0, 1).data(), QVariant(QString("CAN-1")));
    EXPECT_EQ(list().index(0, 0).data(), QVariant(false));
    EXPECT_FALSE(widget.canTabs()->widget(0)->findChild<QCheckBox*>("enableCheck")->isChecked());
    // Drops the calls made so far, so the count at the end covers this measurement only.
    fake.clearCalls();
    // Runs the pre-start and then takes the text of the measurement's handle, which is shown if
    // the check below fails.
    const QString h = [&] {
        hardware->monitoringPreStart();
        return fake.handleText(hardware->getHandle());
    }();
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    EXPECT_EQ(fake.count("tvbCANMonitoringStart"), 0) << h.toStdString();
}

// A page enabled during a measurement would apply a CHI file or a mode to the running controller
// on the measurement's handle: the pages stay disabled from pre-start to post-stop, also when the
// widget is first asked for during the measurement and after the list's own update at the start.
class PagesWhileMeasuring : public ConfigWidget, public ::testing::WithParamInterface<bool> {};

TEST_P(PagesWhileMeasuring, StayDisabledFromPreStartToPostStop)
{
    const bool widgetFirst = GetParam();
    MakeCard(1, 1);
    can(0).setEnabled(false); // a controller switched off keeps its page disabled all the same
    // Asking for the pages creates the widget if there is none yet. In the
    // "madeDuringTheMeasurement" case the first call therefore comes after pre-start.
    const auto pages = [&] {
        HardwareConfigWidget& widget = Widget();
        return Enabled(widget.flexRayTabs()) + Enabled(widget.canTabs());
    };
    if (widgetFirst) {
        // The CAN page counts as enabled although its controller is switched off: the page must
        // stay usable to switch it on again.
        EXPECT_EQ(pages(), QList<bool>({true, true}));
    }
    hardware->monitoringPreStart();
    EXPECT_EQ(pages(), QList<bool>({false, false})) << "after pre-start";
    hardware->monitoringStart(true);
    EXPECT_EQ(pages(), QList<bool>({false, false})) << "after start";
    // Stopping is not enough: the pages come back only with post-stop.
    hardware->monitoringStop();
    EXPECT_EQ(pages(), QList<bool>({false, false})) << "after stop";
    hardware->monitoringPostStop();
    EXPECT_EQ(pages(), QList<bool>({true, true})) << "after post-stop";
}

// Bool() yields false and true; the lambda gives the two runs readable names in place of numbers.
INSTANTIATE_TEST_SUITE_P(Widget, PagesWhileMeasuring, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "madeBefore" : "madeDuringTheMeasurement");
});

} // namespace
