/*
 * Drives the trigger page, the Vorudar II editor and the PMC editor through their widgets and
 * checks the records they emit. Each fixture puts the widget under test into a fresh window and
 * attaches a spy to its signal; tests then either click controls found by object name or hand a
 * record to setTriggerCfg. What comes back is the last emission, compared byte by byte with a
 * record built from Words, plus the line number sent beside it. Tables of parameters carry most
 * cases, so a new condition bit or device type usually means a new row. Windows must be shown
 * before anything is clicked.
 */
#include "addonry/tests/QtTestApplication.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTrigger.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerBase.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerPMC.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerPMCLine.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerVorudarII.h"
#include "plugins/vantrixhw/tests/trigger/TriggerRecordTest.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QTranslator>

#include <memory>

// The trigger page and its editors per card family, driven as a user drives them: by clicks and
// typing on a shown window.
namespace {

// A click on a button, on the box of a check box or radio button: a check box stretched by its
// layout takes clicks only on its box and text.
void Click(QWidget* widget)
{
    // A failed ASSERT leaves only this helper: the calling test is marked failed but runs on to
    // its own checks.
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    // The height stays at the centre and only x moves for the two box types: an indicator 13
    // pixels wide gives x = 13 / 2 + 1 = 7.
    QPoint at = widget->rect().center();
    if (qobject_cast<QCheckBox*>(widget) != nullptr)
        at.setX(widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget) / 2 + 1);
    else if (qobject_cast<QRadioButton*>(widget) != nullptr)
        at.setX(widget->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, widget) / 2 + 1);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

// Types a number over what a spin box shows.
void Type(QSpinBox* spin, int value)
{
    // Run passes the result of a qobject_cast, so a step such as "name=17" on a control that is no
    // spin box arrives here as null.
    ASSERT_NE(spin, nullptr);
    spin->setFocus();
    // Without the selection the digits would join the old number instead of replacing it.
    spin->selectAll();
    QTest::keyClicks(spin, QString::number(value));
    // Return ends the edit, so the box interprets its text now and not at some later loss of
    // focus.
    QTest::keyClick(spin, Qt::Key_Return);
}

// Toggles a checkable group box from the keyboard, as a user does with the focus on its title.
void ToggleGroup(QGroupBox* group)
{
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->isVisible());
    QTest::keyClick(group, Qt::Key_Space);
}

// The tests vary only the device type; all of them leave flexRay at its default of 2.
TarvicInfo Card(int deviceType, uint8_t flexRay = 2)
{
    return FakeMantlet::card(3, deviceType, 10001, flexRay, 1);
}

// --- the page ----------------------------------------------------------------------------------

class Page : public ::testing::Test {
protected:
    // The declaration order matters: page needs window as its parent, and the spy needs page. On
    // destruction the spy goes first, and window then deletes the page as its child, so nothing
    // here deletes it.
    QWidget window;
    WidgetConfigurationTrigger* page = new WidgetConfigurationTrigger(&window);
    // Attached once the page is built, so emissions from the page's constructor are not counted.
    QSignalSpy changes{page, SIGNAL(newConfig(tvTriggerConfigurationEx, int))};

    // Finds the editor by its base class among the page's direct children. An old editor that is
    // still a child after a change of card makes the count 2 and fails here; value(0) gives null
    // when there is none.
    WidgetConfigurationTriggerBase* Editor()
    {
        const auto editors = page->findChildren<WidgetConfigurationTriggerBase*>(QString(), Qt::FindDirectChildrenOnly);
        EXPECT_EQ(editors.size(), 1);
        return editors.value(0);
    }
};

// One device type and the exact class name of the editor the page must build for it.
struct EditorCase {
    int deviceType;
    const char* editor;
};

class EditorByDeviceType : public Page, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(EditorByDeviceType, IsTheCardFamilysEditor)
{
    page->setCardInfo(Card(GetParam().deviceType));
    // metaObject() is virtual, so this names the class that was really built although Editor()
    // returns a base pointer.
    EXPECT_STREQ(Editor()->metaObject()->className(), GetParam().editor);
    EXPECT_EQ(changes.count(), 0); // what the editor emitted while it was built went nowhere
}

// The base class itself serves as the empty editor, so its own name is expected and not that of a
// subclass.
constexpr const char* kEmpty = "WidgetConfigurationTriggerBase";
constexpr const char* kVorudarII = "WidgetConfigurationTriggerVorudarII";
constexpr const char* kPmc = "WidgetConfigurationTriggerPMC";

// The generator puts the device type into the test name, so a failure for type 14 ends in
// "type14".
INSTANTIATE_TEST_SUITE_P(Types, EditorByDeviceType,
                         ::testing::Values(EditorCase{0, kEmpty}, EditorCase{5, kVorudarII}, EditorCase{6, kEmpty},
                                           EditorCase{7, kPmc}, EditorCase{8, kVorudarII}, EditorCase{9, kPmc},
                                           EditorCase{10, kEmpty}, EditorCase{11, kEmpty}, EditorCase{12, kEmpty},
                                           EditorCase{13, kEmpty}, EditorCase{14, kVorudarII},
                                           EditorCase{15, kEmpty}, EditorCase{16, kEmpty}),
                         [](const auto& info) { return "type" + std::to_string(info.param.deviceType); });

// Holds both before a card is set and for a type without an editor of its own: the page has an
// editor object in either case, so callers need no null check, but that editor has no controls and
// swallows records.
TEST_F(Page, StartsWithTheEmptyEditorWhichNeverEmits)
{
    EXPECT_STREQ(Editor()->metaObject()->className(), kEmpty);
    page->setCardInfo(Card(16));
    page->setTriggerCfg(Record({0x2, 1}), 1);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(Editor()->findChildren<QWidget*>().isEmpty());
}

TEST_F(Page, ReplacesItsEditorAndRelaysOnlyTheNewOne)
{
    page->setCardInfo(Card(9));
    // The QPointer turns null the moment the editor is deleted. No event loop runs between here
    // and the check, so the page has to delete the old editor within setCardInfo; a deferred
    // delete would still leave it alive.
    const QPointer<WidgetConfigurationTriggerBase> pmc = Editor();
    page->setCardInfo(Card(14));
    EXPECT_TRUE(pmc.isNull());
    // Shown only after the last change of editor, because Click demands a visible control.
    window.show();

    Click(namedChild<QCheckBox>(*Editor(), "checkBox_TR_Stratup"));
    // Exactly one emission: one click must reach the page's signal once, through the new editor
    // alone.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(LastRecord(changes), Record({0x40000}));
    EXPECT_EQ(LastIndex(changes), 1);
}

TEST_F(Page, HandsRecordsToTheCurrentEditor)
{
    page->setCardInfo(Card(7));
    page->setTriggerCfg(Record({0x20000, 1, 0, 0, 0, 2, 1}), 2);
    const auto lines = Editor()->findChildren<WidgetConfigurationTriggerPMCLine*>();
    // Has to stop the test here, since at(1) on a shorter list would abort the whole run.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(1)->getTriggerCfg(), Record({0x20000, 1, 0, 0, 0, 2, 1}));
    EXPECT_EQ(LastIndex(changes), 2); // the controller list moved to CC2
}

// The texts of both forms are translated in the form's own context.
class FormTexts : public QTranslator {
public:
    // The base class calls itself empty while no file is loaded, but this translator answers
    // without one.
    bool isEmpty() const override { return false; }
    // Returns the context joined to the source text, so a form's label shows which context it was
    // looked up in: "Line" in context X becomes "X|Line".
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return QString("%1|%2").arg(context, source);
    }
};

TEST_F(Page, FormTextsAreTranslatedInTheFormsContext)
{
    // The forms fetch their texts while they are constructed, so the translator is installed only
    // around the two constructors. Taking it out before the checks keeps it from touching later
    // tests, and it must be removed before it goes out of scope in any case.
    FormTexts translator;
    QCoreApplication::installTranslator(&translator);
    WidgetConfigurationTriggerVorudarII vorudar(nullptr);
    WidgetConfigurationTriggerPMCLine line(nullptr);
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(namedChild<QCheckBox>(vorudar, "checkBox_TR_Cycle")->text(),
              "WidgetConfigurationTriggerVorudarIIClass|Cycle Start");
    // The source text is the lookup key for translations, so it is compared letter for letter, the
    // trailing space included.
    EXPECT_EQ(namedChild<QCheckBox>(vorudar, "checkBox_TR_ERR_SBVA")->toolTip(),
              "WidgetConfigurationTriggerVorudarIIClass|Slot Bounary Violation ChannelA ");
    EXPECT_EQ(namedChild<QRadioButton>(line, "radioButton_In")->text(), "WidgetConfigurationTriggerPMCLineClass|Line In");
    EXPECT_EQ(namedChild<QGroupBox>(line, "groupBox")->title(), "WidgetConfigurationTriggerPMCLineClass|Line");
}

// --- the Vorudar II editor -------------------------------------------------------------------

class VorudarII : public ::testing::Test {
protected:
    // The members are built before this body runs, so the editor is already a child when the
    // window is shown and appears with it. A child added to a shown window would stay hidden until
    // shown itself.
    VorudarII() { window.show(); }

    QWidget window;
    WidgetConfigurationTriggerVorudarII* editor = new WidgetConfigurationTriggerVorudarII(&window);
    QSignalSpy emitted{editor, SIGNAL(newTriggerCfg(tvTriggerConfigurationEx, int))};

    QCheckBox* Box(const char* name) { return namedChild<QCheckBox>(*editor, name); }
    QSpinBox* Spin(const char* name) { return namedChild<QSpinBox>(*editor, name); }
    QLineEdit* Field(const char* name) { return namedChild<QLineEdit>(*editor, name); }
    QPushButton* Edge() { return namedChild<QPushButton>(*editor, "pushButton_Rise_Fall"); }
    // Asks whether the control would be visible if the editor were, so the answer depends on what
    // the editor hides and not on the state of the window.
    bool Shown(QWidget* widget) { return widget->isVisibleTo(editor); }

    // Each step clicks the control of that name, or types a number into a spin box ("name=17").
    void Run(const QStringList& steps)
    {
        for (const QString& step : steps) {
            const QStringList parts = step.split('=');
            QWidget* control = editor->findChild<QWidget*>(parts.first());
            // A misspelt name stops the remaining steps and prints the step, but the test goes on
            // to compare whatever was emitted last.
            ASSERT_NE(control, nullptr) << step.toStdString();
            if (parts.size() == 2)
                Type(qobject_cast<QSpinBox*>(control), parts.last().toInt());
            else
                Click(control);
        }
    }
};

// Pins the state that the click scripts start from: the edge is rising, both slot numbers can
// start at 1, and "All" is already checked under the disabled error frame. A change here shifts
// the expected words of many scripts below.
TEST_F(VorudarII, ShowsTheFormsStartingState)
{
    EXPECT_FALSE(Edge()->isEnabled());
    EXPECT_EQ(Edge()->text(), "rising");
    EXPECT_EQ(Edge()->size(), QSize(40, 20));
    for (const char* name : {"checkBox_TR_Cycle", "checkBox_TR_Slot_A", "checkBox_TR_Slot_B"})
        EXPECT_TRUE(Box(name)->isTristate()) << name;
    EXPECT_FALSE(namedChild<QFrame>(*editor, "frame_TR_Error")->isEnabled());
    EXPECT_FALSE(namedChild<QFrame>(*editor, "frame_TG_Error_DT")->isEnabled());
    EXPECT_TRUE(Box("checkBox_TR_Error_All")->isChecked());
    EXPECT_EQ(Box("checkBox_TR_ERR_SBVB")->toolTip(), "Slot Boundary Violation ChannelB");
    EXPECT_EQ(Spin("spinBox_OnSlotA_Slot")->value(), 1);
    EXPECT_EQ(Spin("spinBox_OnSlotB_Slot")->minimum(), 1);
    EXPECT_EQ(Spin("spinBox_OnSlotB_Slot")->maximum(), 2047);
    for (const char* name : {"spinBox_CycleStart", "spinBox_OnSlotA_Cycle", "spinBox_OnSlotB_Cycle",
                             "spinBox_OnSlotA_Slot", "spinBox_OnSlotB_Slot"}) {
        // 30 pixels, or what the largest number needs in a larger font.
        EXPECT_EQ(Spin(name)->width(), qMax(30, Spin(name)->sizeHint().width())) << name;
        EXPECT_EQ(Spin(name)->buttonSymbols(), QAbstractSpinBox::NoButtons) << name;
        EXPECT_FALSE(Shown(Spin(name))) << name;
    }
    // Text left outside the range goes to the nearest bound and not back to the previous value.
    EXPECT_EQ(Spin("spinBox_OnSlotA_Cycle")->correctionMode(), QAbstractSpinBox::CorrectToNearestValue);
    for (const char* name : {"lineEdit_CycleStart_D", "lineEdit_OnSlotA", "lineEdit_OnSlotB"}) {
        EXPECT_FALSE(Field(name)->isEnabled()) << name;
        EXPECT_EQ(Field(name)->text(), "All") << name;
        EXPECT_FALSE(Shown(Field(name))) << name;
    }
}

// Steps for Run and the words of the record they must end in. Words left out of the braces are 0,
// and their order is condition, edge, cycle, slot A, slot B.
struct Script {
    const char* name;
    QStringList steps;
    Words expected;
};

class VorudarIIScript : public VorudarII, public ::testing::WithParamInterface<Script> {};

// Steps on the way may emit as well; only the last record counts. The line number 1 comes solely
// as the signal's second argument: the expected record keeps its line word at 0, unlike the PMC
// editor's records.
TEST_P(VorudarIIScript, EmitsTheConditionsClicked)
{
    Run(GetParam().steps);
    EXPECT_EQ(LastRecord(emitted), Record(GetParam().expected));
    EXPECT_EQ(LastIndex(emitted), 1);
}

// The tristate boxes go from off to partly checked to checked and back to off. Partly checked
// means every cycle (0x10000 for cycle start, 0x80 and 0x100 for slots A and B), checked means one
// cycle (0x40, 0x200, 0x400). The cycle word is filled only for the one-cycle conditions. In
// linkedCycleBoxes 42 is typed once, yet serves all three conditions, 0x640 in total. In
// singleErrors 0x00200000 and 0x80000000 add up to 0x80200000, and checking "All" again replaces
// such bits by 0x20000.
INSTANTIATE_TEST_SUITE_P(
    Clicks, VorudarIIScript,
    ::testing::Values(
        Script{"lineInRising", {"checkBox_TR_LineIn"}, {0x2, 1}},
        Script{"lineInFalling", {"checkBox_TR_LineIn", "pushButton_Rise_Fall"}, {0x2, 0}},
        Script{"lineInRisingAgain", {"checkBox_TR_LineIn", "pushButton_Rise_Fall", "pushButton_Rise_Fall"}, {0x2, 1}},
        Script{"lineInOff", {"checkBox_TR_LineIn", "checkBox_TR_LineIn"}, {}},
        Script{"everyCycleStart", {"checkBox_TR_Cycle"}, {0x10000}},
        Script{"oneCycleStart", {"checkBox_TR_Cycle", "checkBox_TR_Cycle", "spinBox_CycleStart=17"}, {0x40, 0, 17}},
        Script{"cycleStartOff", {"checkBox_TR_Cycle", "checkBox_TR_Cycle", "checkBox_TR_Cycle"}, {}},
        Script{"slotAEveryCycle", {"checkBox_TR_Slot_A", "spinBox_OnSlotA_Slot=300"}, {0x80, 0, 0, 300}},
        Script{"slotAInOneCycle",
               {"checkBox_TR_Slot_A", "checkBox_TR_Slot_A", "spinBox_OnSlotA_Cycle=5"},
               {0x200, 0, 5, 1}},
        Script{"slotBEveryCycle", {"checkBox_TR_Slot_B", "spinBox_OnSlotB_Slot=2047"}, {0x100, 0, 0, 0, 2047}},
        Script{"slotBInOneCycle", {"checkBox_TR_Slot_B", "checkBox_TR_Slot_B"}, {0x400, 0, 0, 0, 1}},
        Script{"linkedCycleBoxes",
               {"checkBox_TR_Slot_A", "checkBox_TR_Slot_A", "checkBox_TR_Slot_B", "checkBox_TR_Slot_B",
                "checkBox_TR_Cycle", "checkBox_TR_Cycle", "spinBox_OnSlotB_Cycle=42"},
               {0x40 | 0x200 | 0x400, 0, 42, 1, 1}},
        Script{"startupAndDynamic", {"checkBox_TR_Stratup", "checkBox_TR_Dynamic"}, {0x40000 | 0x80000}},
        Script{"anyError", {"checkBox_TR_Error"}, {0x20000}},
        Script{"errorWithoutAllNorBits", {"checkBox_TR_Error", "checkBox_TR_Error_All"}, {}},
        Script{"singleErrors",
               {"checkBox_TR_Error", "checkBox_TR_Error_All", "checkBox_TR_ERR_SFO", "checkBox_TR_ERR_SBVB"},
               {0x80200000}},
        Script{"allAgainWins",
               {"checkBox_TR_Error", "checkBox_TR_Error_All", "checkBox_TR_ERR_SFO", "checkBox_TR_Error_All"},
               {0x20000}},
        Script{"errorOff",
               {"checkBox_TR_Error", "checkBox_TR_Error_All", "checkBox_TR_ERR_SFO", "checkBox_TR_Error"},
               {}},
        Script{"everything",
               {"checkBox_TR_LineIn", "checkBox_TR_Cycle", "checkBox_TR_Slot_A", "checkBox_TR_Slot_B",
                "checkBox_TR_Stratup", "checkBox_TR_Dynamic", "checkBox_TR_Error"},
               {0x2 | 0x10000 | 0x80 | 0x100 | 0x40000 | 0x80000 | 0x20000, 1, 0, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The object name of a single-error box and the one condition bit it stands for.
struct ErrorBit {
    const char* box;
    uint32_t bit;
};

class VorudarIIErrorBit : public VorudarII, public ::testing::WithParamInterface<ErrorBit> {};

TEST_P(VorudarIIErrorBit, IsEmittedAloneWithoutAll)
{
    // "All" starts checked and overrides the single boxes, so it has to be cleared first;
    // otherwise the record would hold 0x20000.
    Run({"checkBox_TR_Error", "checkBox_TR_Error_All", GetParam().box});
    EXPECT_EQ(LastRecord(emitted), Record({GetParam().bit}));
}

// The twelve boxes cover bits 20 to 31 without a gap, but not in channel pairs: SBVA is 0x00800000
// while SBVB is 0x80000000. substr(15) cuts off "checkBox_TR_ERR", so the test names end in
// "_SFBM" and so on, underscore included.
INSTANTIATE_TEST_SUITE_P(
    Bits, VorudarIIErrorBit,
    ::testing::Values(ErrorBit{"checkBox_TR_ERR_SFBM", 0x00100000}, ErrorBit{"checkBox_TR_ERR_SFO", 0x00200000},
                      ErrorBit{"checkBox_TR_ERR_CCF", 0x00400000}, ErrorBit{"checkBox_TR_ERR_SBVA", 0x00800000},
                      ErrorBit{"checkBox_TR_ERR_PERR", 0x01000000}, ErrorBit{"checkBox_TR_ERR_EDA", 0x02000000},
                      ErrorBit{"checkBox_TR_ERR_LTVA", 0x04000000}, ErrorBit{"checkBox_TR_ERR_TABA", 0x08000000},
                      ErrorBit{"checkBox_TR_ERR_EDB", 0x10000000}, ErrorBit{"checkBox_TR_ERR_LTVB", 0x20000000},
                      ErrorBit{"checkBox_TR_ERR_TABB", 0x40000000}, ErrorBit{"checkBox_TR_ERR_SBVB", 0x80000000}),
    [](const auto& info) { return std::string(info.param.box).substr(15); });

// The record has a single cycle word for cycle start, slot A and slot B, so a number typed into
// one box must appear in the other two, even while those are hidden.
TEST_F(VorudarII, TheCycleBoxesHoldOneCycleNumber)
{
    Run({"checkBox_TR_Cycle", "checkBox_TR_Cycle", "spinBox_CycleStart=9"});
    for (const char* name : {"spinBox_CycleStart", "spinBox_OnSlotA_Cycle", "spinBox_OnSlotB_Cycle"})
        EXPECT_EQ(Spin(name)->value(), 9) << name;
}

TEST_F(VorudarII, ShowsTheCycleBoxOrAllAsTheStateAsks)
{
    QSpinBox* slot = Spin("spinBox_OnSlotA_Slot");
    QSpinBox* cycle = Spin("spinBox_OnSlotA_Cycle");
    QLineEdit* all = Field("lineEdit_OnSlotA");
    // The first click means every cycle: the slot number appears together with the fixed text
    // "All". The second swaps "All" for the cycle box, and the third hides all three.
    Run({"checkBox_TR_Slot_A"});
    EXPECT_TRUE(Shown(slot));
    EXPECT_TRUE(Shown(all));
    EXPECT_FALSE(Shown(cycle));
    Run({"checkBox_TR_Slot_A"});
    EXPECT_TRUE(Shown(slot));
    EXPECT_FALSE(Shown(all));
    EXPECT_TRUE(Shown(cycle));
    Run({"checkBox_TR_Slot_A"});
    EXPECT_FALSE(Shown(slot) || Shown(all) || Shown(cycle));
}

TEST_F(VorudarII, HiddenBoxesKeepTheirValues)
{
    // After 12 is typed, two more clicks lead through off to every cycle. The hidden 12 must then
    // be missing from the record, but come back with the next click, which selects one cycle
    // again.
    Run({"checkBox_TR_Cycle", "checkBox_TR_Cycle", "spinBox_CycleStart=12", "checkBox_TR_Cycle", "checkBox_TR_Cycle"});
    EXPECT_EQ(LastRecord(emitted), Record({0x10000}));
    Run({"checkBox_TR_Cycle"});
    EXPECT_EQ(LastRecord(emitted), Record({0x40, 0, 12}));

    // Four clicks on slot B take it round once and back to every cycle, with 600 kept on the way.
    // The cycle word is still 12 because cycle start remains at one cycle, not because of slot B.
    Run({"checkBox_TR_Slot_B", "spinBox_OnSlotB_Slot=600", "checkBox_TR_Slot_B", "checkBox_TR_Slot_B",
         "checkBox_TR_Slot_B"});
    EXPECT_EQ(LastRecord(emitted), Record({0x40 | 0x100, 0, 12, 0, 600}));
}

TEST_F(VorudarII, TheEdgeButtonFollowsLineIn)
{
    Run({"checkBox_TR_LineIn"});
    EXPECT_TRUE(Edge()->isEnabled());
    Run({"checkBox_TR_LineIn"});
    EXPECT_FALSE(Edge()->isEnabled());
}

// A record handed to the editor and the record it must answer with, which differs wherever the
// editor drops or clamps a word.
struct ShownRecord {
    const char* name;
    Words shown;
    Words emitted;
};

class VorudarIIShows : public VorudarII, public ::testing::WithParamInterface<ShownRecord> {};

TEST_P(VorudarIIShows, ARecordAndAnswersWithItsReading)
{
    editor->setTriggerCfg(Record(GetParam().shown), 1);
    const tvTriggerConfigurationEx reading = LastRecord(emitted);
    EXPECT_EQ(reading, Record(GetParam().emitted));
    EXPECT_EQ(LastIndex(emitted), 1);

    // The reading shows as itself: what is emitted is what is shown.
    emitted.clear();
    // The spy was just cleared, so an editor that stays silent on an unchanged record fails in
    // LastRecord and cannot pass on the old emission.
    editor->setTriggerCfg(reading, 1);
    EXPECT_EQ(LastRecord(emitted), reading);
}

// Numbers are clamped to the boxes' ranges: cycle 99 becomes 63, slot 0 becomes 1, slot 5000
// becomes 2047. Words that no set condition uses are dropped, such as cycle 33 beside 0x10000, or
// the edge without 0x2. When 0x20000 comes together with a single error, the single error wins
// here, whereas a click on "All" wins over the single boxes.
INSTANTIATE_TEST_SUITE_P(
    Records, VorudarIIShows,
    ::testing::Values(ShownRecord{"lineInRising", {0x2, 1}, {0x2, 1}},
                      ShownRecord{"lineInFalling", {0x2, 0}, {0x2, 0}},
                      ShownRecord{"everyCycleStart", {0x10000, 0, 33}, {0x10000}},
                      ShownRecord{"oneCycleStart", {0x40, 0, 63}, {0x40, 0, 63}},
                      ShownRecord{"cycleAboveRange", {0x40, 0, 99}, {0x40, 0, 63}},
                      ShownRecord{"slotZeroBecomesOne", {0x80, 0, 0, 0}, {0x80, 0, 0, 1}},
                      ShownRecord{"bothSlotsInOneCycle", {0x200 | 0x400, 0, 7, 10, 2047}, {0x200 | 0x400, 0, 7, 10, 2047}},
                      ShownRecord{"slotAboveRange", {0x100, 0, 0, 0, 5000}, {0x100, 0, 0, 0, 2047}},
                      ShownRecord{"anyError", {0x20000}, {0x20000}},
                      ShownRecord{"singleErrors", {0x80300000}, {0x80300000}},
                      ShownRecord{"singleErrorsOverAll", {0x20000 | 0x00100000}, {0x00100000}},
                      ShownRecord{"startupAndDynamic", {0xC0000}, {0xC0000}},
                      ShownRecord{"wordsOfOtherCardsDropped", {0x40000, 1, 5, 6, 7, 2, 1}, {0x40000}},
                      ShownRecord{"nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VorudarII, ShowingARecordSetsItsControls)
{
    // Mixes every cycle start (0x10000) with slot A in one cycle (0x200). Cycle 8 therefore
    // belongs to slot A alone: its box shows 8, while the cycle start row shows "All". Edge 0 next
    // to 0x2 reads as falling.
    editor->setTriggerCfg(Record({0x2 | 0x10000 | 0x200, 0, 8, 40, 0}), 1);
    EXPECT_TRUE(Box("checkBox_TR_LineIn")->isChecked());
    EXPECT_TRUE(Edge()->isEnabled());
    EXPECT_EQ(Edge()->text(), "falling");
    EXPECT_EQ(Box("checkBox_TR_Cycle")->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(Shown(Field("lineEdit_CycleStart_D")));
    EXPECT_FALSE(Shown(Spin("spinBox_CycleStart")));
    EXPECT_EQ(Box("checkBox_TR_Slot_A")->checkState(), Qt::Checked);
    EXPECT_EQ(Spin("spinBox_OnSlotA_Slot")->value(), 40);
    EXPECT_EQ(Spin("spinBox_OnSlotA_Cycle")->value(), 8);
    EXPECT_EQ(Box("checkBox_TR_Slot_B")->checkState(), Qt::Unchecked);
    EXPECT_FALSE(Box("checkBox_TR_Error")->isChecked());
    EXPECT_FALSE(namedChild<QFrame>(*editor, "frame_TR_Error")->isEnabled());
}

// A condition to show and the expected state of the two error check boxes and the inner frame.
struct ErrorFrame {
    const char* name;
    uint32_t condition;
    bool error;
    bool all;
    bool singlesOffered; // frame_TG_Error_DT enabled
};

class VorudarIIErrorFrame : public VorudarII, public ::testing::WithParamInterface<ErrorFrame> {};

TEST_P(VorudarIIErrorFrame, FollowsTheRecordShown)
{
    // From a state with the single errors offered, to show that each record sets the frame anew.
    editor->setTriggerCfg(Record({0x00200000}), 1);
    // The record before had a single error set, so a frame that is merely left as it was would be
    // caught here.
    editor->setTriggerCfg(Record({GetParam().condition}), 1);
    EXPECT_EQ(Box("checkBox_TR_Error")->isChecked(), GetParam().error);
    EXPECT_EQ(namedChild<QFrame>(*editor, "frame_TR_Error")->isEnabled(), GetParam().error);
    EXPECT_EQ(Box("checkBox_TR_Error_All")->isChecked(), GetParam().all);
    auto* singles = namedChild<QFrame>(*editor, "frame_TG_Error_DT");
    // isEnabledTo leaves out the state of the outer frame. With "Error" off the outer frame is
    // disabled, and a plain isEnabled() would be false whatever the inner frame's own setting.
    EXPECT_EQ(singles->isEnabledTo(namedChild<QFrame>(*editor, "frame_TR_Error")), GetParam().singlesOffered);

    // Checking "Error" offers the single errors only without "All".
    if (!GetParam().error) {
        // Reached only by the noError row. "All" is checked there, so the click adds 0x20000 to
        // the 0x2 already shown, and the single errors stay disabled.
        Run({"checkBox_TR_Error"});
        EXPECT_FALSE(singles->isEnabled());
        EXPECT_EQ(LastRecord(emitted), Record({GetParam().condition | 0x20000}));
    }
}

// In the row "both", 0x01020000 is a single error plus 0x20000: "All" shows unchecked, yet the
// inner frame is not enabled as it is for a single error alone.
INSTANTIATE_TEST_SUITE_P(States, VorudarIIErrorFrame,
                         ::testing::Values(ErrorFrame{"anyError", 0x20000, true, true, false},
                                           ErrorFrame{"singleError", 0x01000000, true, false, true},
                                           ErrorFrame{"both", 0x01020000, true, false, false},
                                           ErrorFrame{"noError", 0x2, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VorudarII, IgnoresEveryLineButOne)
{
    for (int index : {0, 2, 3, -1})
        editor->setTriggerCfg(Record({0x2, 1}), index);
    EXPECT_EQ(emitted.count(), 0);
    EXPECT_FALSE(Box("checkBox_TR_LineIn")->isChecked());
}

// --- the PMC editor ------------------------------------------------------------------------------

class Pmc : public ::testing::Test {
protected:
    // The controllers are set before the window is shown, and the spy is cleared last, so tests
    // that count emissions start from zero whatever the setup emitted.
    Pmc()
    {
        editor->setCcCount(2);
        window.show();
        emitted.clear();
    }

    // Takes the line number counted from 1. It relies on findChildren returning the line widgets
    // in the order they were created, and gives null for a number without a widget.
    WidgetConfigurationTriggerPMCLine* Line(int number)
    {
        const auto lines = editor->findChildren<WidgetConfigurationTriggerPMCLine*>();
        EXPECT_EQ(lines.size(), 2);
        return lines.value(number - 1);
    }
    QGroupBox* Group(int line) { return namedChild<QGroupBox>(*Line(line), "groupBox"); }
    QRadioButton* Option(int line, const char* name) { return namedChild<QRadioButton>(*Line(line), name); }
    QPushButton* Edge(int line) { return namedChild<QPushButton>(*Line(line), "pushButton_Edge"); }
    QComboBox* Controllers(int line) { return namedChild<QComboBox>(*Line(line), "comboBox_CC"); }

    void ClickGroup(int line) { ToggleGroup(Group(line)); }

    QWidget window;
    WidgetConfigurationTriggerPMC* editor = new WidgetConfigurationTriggerPMC(&window);
    QSignalSpy emitted{editor, SIGNAL(newTriggerCfg(tvTriggerConfigurationEx, int))};
};

TEST_F(Pmc, OffersTwoLinesTitledByNumber)
{
    EXPECT_EQ(Group(1)->title(), "Line 1");
    EXPECT_EQ(Group(2)->title(), "Line 2");
    EXPECT_FALSE(Group(1)->isChecked());
    EXPECT_EQ(Controllers(1)->count(), 2);
    EXPECT_EQ(Controllers(1)->itemText(1), "CC2");
    EXPECT_TRUE(Option(1, "radioButton_In")->isChecked());
}

// Condition bits mean different things per card family, so values must not be shared between the
// editors. Here 0x100 is line in, 0x10000 an error detected and 0x20000 startup completed; in the
// Vorudar II editor the same bits are slot B in every cycle, every cycle start and any error.
TEST_F(Pmc, ClicksGiveOneConditionPerLine)
{
    ClickGroup(2);
    EXPECT_EQ(LastRecord(emitted), Record({0x100, 1, 0, 0, 0, 2, 0}));
    EXPECT_EQ(LastIndex(emitted), 2);
    EXPECT_TRUE(Edge(2)->isEnabled());
    // The controller list belongs to the output options and the edge button to line in, so just
    // one of them is enabled at a time while the group is checked.
    EXPECT_FALSE(Controllers(2)->isEnabled());

    Click(Edge(2));
    EXPECT_EQ(LastRecord(emitted), Record({0x100, 0, 0, 0, 0, 2, 0}));

    Click(Option(2, "radioButton_OnErrorDetected"));
    EXPECT_EQ(LastRecord(emitted), Record({0x10000, 0, 0, 0, 0, 2, 0}));
    EXPECT_FALSE(Edge(2)->isEnabled());
    EXPECT_TRUE(Controllers(2)->isEnabled());

    Controllers(2)->setFocus();
    // One step down moves the list from CC1 to CC2, and the record carries the index counted from
    // 0, hence 1. The options clicked afterwards keep that choice.
    QTest::keyClick(Controllers(2), Qt::Key_Down);
    EXPECT_EQ(LastRecord(emitted), Record({0x10000, 0, 0, 0, 0, 2, 1}));

    Click(Option(2, "radioButton_OnStartupCompleted"));
    EXPECT_EQ(LastRecord(emitted), Record({0x20000, 0, 0, 0, 0, 2, 1}));
    Click(Option(2, "radioButton_OutOnCycleStart"));
    EXPECT_EQ(LastRecord(emitted), Record({0x100000, 0, 0, 0, 0, 2, 1}));

    // Unchecked, the line carries no condition but still its number.
    ClickGroup(2);
    // The controller word is back to 0 as well, although CC2 was chosen before.
    EXPECT_EQ(LastRecord(emitted), Record({0, 0, 0, 0, 0, 2, 0}));
    EXPECT_FALSE(Group(1)->isChecked()); // line 1 untouched
}

TEST_F(Pmc, ACardWithoutFlexRayControllersOffersOnlyTheInputLine)
{
    ClickGroup(1);
    // An output option is chosen first so that removing the controllers has something to undo: the
    // line must fall back to line in while its group stays checked.
    Click(Option(1, "radioButton_OnStartupCompleted"));
    editor->setCcCount(0);
    for (int line : {1, 2}) {
        EXPECT_EQ(Controllers(line)->count(), 0);
        EXPECT_TRUE(Option(line, "radioButton_In")->isChecked());
        for (const char* output : {"radioButton_OnErrorDetected", "radioButton_OnStartupCompleted",
                                   "radioButton_OutOnCycleStart"})
            EXPECT_FALSE(Option(line, output)->isEnabled()) << output;
    }
    EXPECT_TRUE(Option(1, "radioButton_In")->isEnabled());
    EXPECT_TRUE(Group(1)->isChecked());
    EXPECT_FALSE(Option(2, "radioButton_In")->isEnabled()); // line 2 stays unchecked

    emitted.clear();
    // The option is visible but disabled, so Click passes its own checks and the button ignores
    // the mouse.
    Click(Option(1, "radioButton_OnErrorDetected"));
    EXPECT_FALSE(Option(1, "radioButton_OnErrorDetected")->isChecked());
    // The ignored click gives no record to look at, so the edge is clicked to get one. It turns
    // rising into falling, edge 0, and the controller word is -1, the current index of an empty
    // combo box.
    Click(Edge(1));
    EXPECT_EQ(LastRecord(emitted), Record({0x100, 0, 0, 0, 0, 1, -1}));
}

struct PmcShown {
    const char* name;
    Words shown;
    const char* option;
    bool checked;
    const char* edge;
    int controller;
};

class PmcShows : public Pmc, public ::testing::WithParamInterface<PmcShown> {};

TEST_P(PmcShows, ARecordOnItsLine)
{
    // From an output trigger shown, to show that each record sets the line anew.
    editor->setTriggerCfg(Record({0x10000, 1, 0, 0, 0, 1, 1}), 1);
    editor->setTriggerCfg(Record(GetParam().shown), 1);
    EXPECT_EQ(Group(1)->isChecked(), GetParam().checked);
    EXPECT_TRUE(Option(1, GetParam().option)->isChecked());
    EXPECT_EQ(Edge(1)->text(), GetParam().edge);
    EXPECT_EQ(Controllers(1)->currentIndex(), GetParam().controller);
    // The group's children are usable exactly while it is checked.
    EXPECT_EQ(Option(1, "radioButton_In")->isEnabled(), GetParam().checked);
    // Both checks depend on the group too: in the noCondition row line in is selected, but the
    // group is unchecked, so neither the edge button nor the list is enabled.
    EXPECT_EQ(Edge(1)->isEnabled(), GetParam().checked && QString(GetParam().option) == "radioButton_In");
    EXPECT_EQ(Controllers(1)->isEnabled(), GetParam().checked && QString(GetParam().option) != "radioButton_In");
    EXPECT_EQ(Group(2)->isChecked(), false);
}

// Any condition other than 0 checks the group, and one without a known output bit, such as 0x2,
// shows as line in. 0x30000 holds both the error and the startup bit, and startup wins. Controller
// -1 leaves the list without a selection.
INSTANTIATE_TEST_SUITE_P(
    Records, PmcShows,
    ::testing::Values(PmcShown{"lineIn", {0x100, 1, 0, 0, 0, 1, 0}, "radioButton_In", true, "rising", 0},
                      PmcShown{"anyOtherConditionChecksLineIn", {0x2, 0, 0, 0, 0, 1, 0}, "radioButton_In", true,
                               "falling", 0},
                      PmcShown{"errorDetected", {0x10000, 0, 0, 0, 0, 1, 1}, "radioButton_OnErrorDetected", true,
                               "falling", 1},
                      PmcShown{"startupWinsOverError", {0x30000, 1, 0, 0, 0, 1, 0}, "radioButton_OnStartupCompleted",
                               true, "rising", 0},
                      PmcShown{"cycleStart", {0x100000, 1, 0, 0, 0, 1, 1}, "radioButton_OutOnCycleStart", true,
                               "rising", 1},
                      PmcShown{"noCondition", {0, 0, 0, 0, 0, 1, 0}, "radioButton_In", false, "falling", 0},
                      PmcShown{"noController", {0x20000, 0, 0, 0, 0, 1, -1}, "radioButton_OnStartupCompleted", true,
                               "falling", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the Vorudar II editor, this one does not answer each record. Controller 0 is already
// selected, so the first record passes silently; the second moves the list to index 1, and that
// change causes the single emission.
TEST_F(Pmc, EmitsWhileShowingOnlyWhenTheControllerChanges)
{
    editor->setTriggerCfg(Record({0x20000, 1, 0, 0, 0, 1, 0}), 1);
    EXPECT_EQ(emitted.count(), 0);
    editor->setTriggerCfg(Record({0x20000, 1, 0, 0, 0, 1, 1}), 1);
    ASSERT_EQ(emitted.count(), 1);
    EXPECT_EQ(LastRecord(emitted), Record({0x20000, 1, 0, 0, 0, 1, 1}));
}

TEST_F(Pmc, IgnoresLinesItDoesNotHave)
{
    // Lines are numbered 1 and 2, so 0, 3 and -1 lie just outside or below the range and must
    // leave both groups unchecked.
    for (int index : {0, 3, -1})
        editor->setTriggerCfg(Record({0x100000, 1, 0, 0, 0, 1, 1}), index);
    EXPECT_EQ(emitted.count(), 0);
    EXPECT_FALSE(Group(1)->isChecked());
    EXPECT_FALSE(Group(2)->isChecked());
}

TEST(PmcLine, EmitsNothingUntilItHasANumber)
{
    QWidget window;
    auto* line = new WidgetConfigurationTriggerPMCLine(&window);
    QSignalSpy emitted(line, SIGNAL(newTriggerCfg(tvTriggerConfigurationEx, int)));
    window.show();
    // With one controller the list stands at index 0, which gives the 0 in the last word of the
    // records below; an empty list would give -1.
    line->setCcCount(1);
    // The group must be checked before the edge button is clicked, because an unchecked group box
    // disables its children.
    ToggleGroup(namedChild<QGroupBox>(*line, "groupBox"));
    Click(namedChild<QPushButton>(*line, "pushButton_Edge"));
    EXPECT_EQ(emitted.count(), 0);
    // The line's state can be read before it has a number. The line word is then 0, and the edge
    // is 0 since one click turned rising into falling.
    EXPECT_EQ(line->getTriggerCfg(), Record({0x100, 0, 0, 0, 0, 0, 0}));

    // Giving the line its number sends the state collected so far, once, so settings made earlier
    // are not lost.
    line->setLineIndex(2);
    ASSERT_EQ(emitted.count(), 1);
    EXPECT_EQ(LastRecord(emitted), Record({0x100, 0, 0, 0, 0, 2, 0}));
}

} // namespace
