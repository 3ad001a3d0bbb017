/*
 * Drives the filter dialog through its named widgets and compares both what it shows and the
 * settings it returns. The Dialog fixture works on a bare FilterDialog: it checks the initial
 * form, the enabling of controls, list editing and the field's validator, and Transfer builds on
 * it to send whole settings in and out. FilterDialogRun instead opens the dialog modally from a
 * running Sievex, to check which ways of closing it change the filter's settings. The controls for
 * ids start disabled, so tests first click the radio button that enables them.
 */
#include "addonry/tests/QtTestApplication.h"
#include "plugins/sievex/FilterDialog.h"
#include "plugins/sievex/Sievex.h"
#include "plugins/sievex/tests/SievexTestSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QValidator>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace sievextest;

// Widgets need an application object, and the fixtures below hold widgets as members, so the
// environment is registered at namespace scope, before any test runs. GoogleTest takes ownership
// of the pointer.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// GoogleTest builds a new fixture for each test, so every test starts from a freshly constructed
// dialog and no list entry or checked button carries over.
class Dialog : public ::testing::Test {
protected:
    FilterDialog dialog;

    template <typename T>
    T* child(const char* name)
    {
        return namedChild<T>(dialog, name);
    }
    // Looking up the common base class lets check boxes, radio buttons, push buttons and tool
    // buttons share one helper and one table.
    QAbstractButton* button(const char* name) { return child<QAbstractButton>(name); }
    QListWidget* list(const char* name) { return child<QListWidget>(name); }
    QLineEdit* canIdField() { return child<QLineEdit>("lineEdit_CanId"); }

    // Collects the texts in row order, so comparing the result checks the order of the entries as
    // well as their content.
    static QStringList texts(QListWidget* list)
    {
        QStringList out;
        for (int row = 0; row < list->count(); ++row)
            out.append(list->item(row)->text());
        return out;
    }

    // The CAN id filter on, entries added through the field and "+".
    void addCanIds(const QStringList& entries)
    {
        // This click has to come first, because click() on a disabled button does nothing and "+"
        // is disabled until the filter is on. setText() bypasses the validator, so entries such as
        // "12-" or "" can be added too. It also rewrites a selected entry, which is harmless here
        // as long as no row is selected, and "+" leaves none selected.
        button("radioButton_CANshow")->click();
        for (const QString& entry : entries) {
            canIdField()->setText(entry);
            button("pushButton_AddCan")->click();
        }
    }
};

// One row of the form's button table. The text is compared exactly, trailing blank included, and
// buttons that cannot be checked are listed as unchecked.
struct FormButton {
    const char* name;
    const char* text;
    bool checked;
};

TEST_F(Dialog, IsBuiltAsItsForm)
{
    EXPECT_EQ(dialog.objectName(), "FilterDialogClass");
    EXPECT_EQ(dialog.windowTitle(), "FilterDialog");
    EXPECT_EQ(dialog.size(), QSize(351, 369));
    auto* tabs = child<QTabWidget>("tabWidget");
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "FlexRay");
    EXPECT_EQ(tabs->tabText(1), "CAN");
    EXPECT_EQ(tabs->widget(0)->objectName(), "tab");
    EXPECT_EQ(tabs->widget(1)->objectName(), "tab_2");
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_NE(child<QFrame>("frame_FlexRay"), nullptr);
    EXPECT_NE(child<QFrame>("frame_CAN"), nullptr);

    // Object names are case-sensitive, so the capital C in "CheckBox_CANRX" and "CheckBox_CANTX"
    // matters. The plain "radioButton" is the "Hide" choice for frame ids, next to
    // "radioButton_IDall" and "radioButton_IDlist".
    const FormButton buttons[] = {
        {"checkBox_FlexRay", "FlexRay", true},
        {"checkBox_CAN", "CAN", true},
        {"checkBox_StartUp", "Pause after ", false},
        {"checkBox_RX", "RX Packets", true},
        {"checkBox_TX", "TX Packets", true},
        {"checkBox_Info", "Info", true},
        {"checkBox_Status", "Status", true},
        {"checkBox_Trigger", "Trigger", true},
        {"checkBox_NM", "NMPacket", true},
        {"checkBox_Error", "Error", true},
        {"checkBox_Notification", "Notification", true},
        {"radioButton_CH_AB", "All", true},
        {"radioButton_CH_A", "A", false},
        {"radioButton_CH_B", "B", false},
        {"checkBox_Data", "show Data", true},
        {"checkBox_NULL", "show NULL", true},
        {"checkBox_Valid", "show Valid", true},
        {"checkBox_Invalid", "show Invalid", true},
        {"radioButton_IDall", "Show all IDs", true},
        {"radioButton_IDlist", "Show", false},
        {"radioButton", "Hide", false},
        {"toolButton_AddID", "V", false},
        {"checkBox_CAN1", "CAN 1", false},
        {"checkBox_CAN8", "CAN 8", false},
        {"CheckBox_CANRX", "RX", true},
        {"CheckBox_CANTX", "TX", true},
        {"checkBox_CanData", "Data", true},
        {"checkBox_CanRemote", "Remote", true},
        {"checkBox_CanError", "Error", true},
        {"checkBox_CanStandard", "Standard", true},
        {"checkBox_CanExtended", "Extended", true},
        {"radioButton_EnableCanId", "Show all IDs", true},
        {"radioButton_CANshow", "Show", false},
        {"radioButton_CANhide", "Hide", false},
        {"pushButton_AddCan", "+", false},
        {"pushButton_RemoveCan", "-", false},
        {"pushButton_Cancel", "Cancel", false},
        {"pushButton_Ok", "Ok", false},
    };
    for (const FormButton& b : buttons) {
        QAbstractButton* found = button(b.name);
        // Has to be an ASSERT, since the next lines dereference the pointer.
        ASSERT_NE(found, nullptr) << b.name;
        EXPECT_EQ(found->text(), b.text) << b.name;
        EXPECT_EQ(found->isChecked(), b.checked) << b.name;
    }
    // Channels 1 and 8 are in the table above, so only the ones between them are left to check.
    for (int n = 2; n <= 7; ++n)
        EXPECT_EQ(button(qPrintable(QString("checkBox_CAN%1").arg(n)))->text(), QString("CAN %1").arg(n));

    const std::pair<const char*, const char*> groups[] = {
        {"groupBox_BUS", "Bus Type"},         {"groupBox_6", "Startup"},
        {"groupBox_4", "Packet Types"},       {"groupBox", "Channels"},
        {"groupBox_2", "Null Frames"},        {"groupBox_5", "Valid Flag"},
        {"groupBox_3", "IDs"},                {"groupBox_ChannelsCAN", "Channels"},
        {"groupBox_DirectionCAN", "Direction"}, {"groupBox_TypeCAN", "Frame Type"},
        {"groupBox_IDsCAN", "ID Types"},      {"groupBox_7", "ID Filter"},
    };
    for (const auto& [name, title] : groups)
        EXPECT_EQ(child<QGroupBox>(name)->title(), title) << name;
    EXPECT_FALSE(child<QGroupBox>("groupBox_BUS")->isCheckable());
    EXPECT_EQ(child<QLabel>("label_2")->text(), "       10k Frames");

    // Widths and heights the form gives; the FlexRay page's columns are as wide as their texts
    // need beyond that.
    for (const char* name : {"groupBox_4", "groupBox", "groupBox_2", "groupBox_5"})
        EXPECT_GE(child<QWidget>(name)->minimumWidth(), 100) << name;
    EXPECT_EQ(child<QWidget>("groupBox")->minimumHeight(), 70);
    EXPECT_GE(child<QWidget>("groupBox_3")->minimumWidth(), 110);
    EXPECT_EQ(canIdField()->maximumWidth(), 120);
    EXPECT_EQ(list("listWidget_CanIds")->maximumWidth(), 170);
    for (const char* name : {"pushButton_AddCan", "pushButton_RemoveCan"})
        EXPECT_EQ(child<QWidget>(name)->maximumSize(), QSize(23, 23)) << name;
    for (const char* name : {"pushButton_Cancel", "pushButton_Ok"})
        EXPECT_EQ(child<QWidget>(name)->maximumWidth(), 75) << name;

    auto* spin = child<QSpinBox>("spinBox");
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 2048);
    EXPECT_EQ(spin->value(), 2048);
    EXPECT_EQ(canIdField()->text(), "0");
    // Frame ids are sorted by the list itself, while CAN ids stay in the order they were added.
    EXPECT_TRUE(list("listWidget_IDfilter")->isSortingEnabled());
    EXPECT_FALSE(list("listWidget_CanIds")->isSortingEnabled());
    EXPECT_EQ(list("listWidget_CanIds")->toolTip(),
              "<html><head/><body><p>List of Message Ids to hide/show.</p>"
              "<p>Add in format \"x\" or \"x-y\" to use id ranges.</p></body></html>");
    // Both "Show all IDs" radio buttons start checked, so every control for editing an id list
    // starts disabled.
    for (const char* name : {"spinBox", "toolButton_AddID", "listWidget_IDfilter", "lineEdit_CanId",
                             "pushButton_AddCan", "pushButton_RemoveCan", "listWidget_CanIds"})
        EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
}

// The width a widget's text needs: all it asks for, but for push buttons, whose style asks for a
// least width beyond their text that the form's 23 and 75 wide buttons do not have.
int TextWidth(QWidget* w)
{
    // Counts the text plus the style's button margin, taken once for each side.
    if (auto* push = qobject_cast<QPushButton*>(w))
        return push->fontMetrics().horizontalAdvance(push->text())
               + 2 * push->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, push);
    // A group box counts its title in minimumSizeHint(), whereas its sizeHint() comes from the
    // layout inside it and may be narrower than the title.
    if (qobject_cast<QGroupBox*>(w))
        return w->minimumSizeHint().width();
    return w->sizeHint().width();
}

// Whatever the font, no text is cut: every button, label and group box gets the width it asks for.
TEST_F(Dialog, ShowsEveryTextWhole)
{
    // Widths are only meaningful once the dialog has been shown and its layouts have run.
    dialog.show();
    auto* tabs = child<QTabWidget>("tabWidget");
    for (int page = 0; page < tabs->count(); ++page) {
        // A page that is not current is hidden and may not be laid out yet. Each page is therefore
        // brought to the front, and the pending events are processed before any width is read.
        tabs->setCurrentIndex(page);
        QApplication::processEvents();
        for (QWidget* w : tabs->widget(page)->findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w)) {
                EXPECT_GE(w->width(), TextWidth(w)) << w->objectName().toStdString();
            }
        }
    }
    // The loop above only reaches descendants of the two pages, so these widgets are looked up by
    // name from the dialog.
    for (const char* name : {"checkBox_FlexRay", "checkBox_CAN", "checkBox_StartUp", "label_2", "pushButton_Cancel",
                             "pushButton_Ok"})
        EXPECT_GE(child<QWidget>(name)->width(), TextWidth(child<QWidget>(name))) << name;
}

TEST_F(Dialog, EnablesTheIdControlsWithTheirRadioButtons)
{
    const char* frameIdControls[] = {"spinBox", "toolButton_AddID", "listWidget_IDfilter"};
    const char* canIdControls[] = {"lineEdit_CanId", "pushButton_AddCan", "pushButton_RemoveCan", "listWidget_CanIds"};
    // Taking the names as const auto& keeps the array type, so the range loop works for both
    // arrays despite their different lengths.
    const auto enabled = [&](const auto& names, bool expected) {
        for (const char* name : names)
            EXPECT_EQ(child<QWidget>(name)->isEnabled(), expected) << name;
    };
    button("radioButton_IDlist")->click();
    enabled(frameIdControls, true);
    enabled(canIdControls, false);
    button("radioButton_IDall")->click();
    enabled(frameIdControls, false);
    // "Hide" needs an id list just as "Show" does, so both enable the same controls.
    button("radioButton")->click();
    enabled(frameIdControls, true);

    button("radioButton_CANhide")->click();
    enabled(canIdControls, true);
    button("radioButton_CANshow")->click();
    enabled(canIdControls, true);
    button("radioButton_EnableCanId")->click();
    enabled(canIdControls, false);
    // Switching the CAN filter off must leave the frame id controls as the last frame id click set
    // them, because the two groups of radio buttons are independent.
    enabled(frameIdControls, true);
}

// The dialog's round trip is the pure normalisation that loading a section ends with.
class Transfer : public Dialog, public ::testing::WithParamInterface<std::function<void(FilterSettings&)>> {};

// Each parameter is a function that alters default settings. The result goes into the widgets and
// is read back, so a field that the dialog drops, or corrects differently from normalized(), makes
// the comparison fail.
TEST_P(Transfer, GivesBackTheNormalisedSettings)
{
    FilterSettings s;
    GetParam()(s);
    dialog.setSettings(s);
    EXPECT_EQ(dialog.getSettings(), normalized(s));
}

// The first case leaves the defaults alone. Later ones mix ordinary values with odd ones, such as
// a ChannelFilter of -7, the keys 8 and -1 in CanCcFilter, an empty CanCcFilter, and id lists
// given without switching their filter on.
INSTANTIATE_TEST_SUITE_P(
    Table, Transfer,
    ::testing::Values([](FilterSettings&) {}, [](FilterSettings& s) { s = AllOff(); },
                      [](FilterSettings& s) { s.ChannelFilter = 0; }, [](FilterSettings& s) { s.ChannelFilter = 1; },
                      [](FilterSettings& s) { s.ChannelFilter = 2; }, [](FilterSettings& s) { s.ChannelFilter = -7; },
                      [](FilterSettings& s) {
                          s.IDFilterDisabled = false;
                          // The spin box takes 1 to 2048, so -5 and 0 lie outside what a user
                          // could add, while 2048 is its upper limit and comes with the value
                          // false.
                          s.FrIdList = {{9, true}, {10, true}, {100, true}, {2048, false}, {-5, true}, {0, true}};
                      },
                      [](FilterSettings& s) {
                          s.IDFilterDisabled = false;
                          s.FilterType = false;
                      },
                      [](FilterSettings& s) { s.FrIdList = {{3, true}}; },
                      [](FilterSettings& s) {
                          s.m_IdFilterCanEnable = true;
                          s.m_IdFilterCanType = true;
                          // Mixes entries that give ids with ones that give none, such as the
                          // reversed "10-5", the unfinished "12-" and the empty one. "007" and "7"
                          // differ as text but name the same id.
                          s.CanIdList = {"100-103", "7", "5-5", "10-5", "007", "7", "12-", "", "x y"};
                      },
                      [](FilterSettings& s) {
                          s.m_IdFilterCanEnable = true;
                          s.CanIdList = {"0-999999999"};
                          s.CanIdSet = CanIdIntervals::fromEntries({"1"}); // stale: rebuilt
                      },
                      [](FilterSettings& s) { s.m_IdFilterCanType = true; },
                      [](FilterSettings& s) { s.CanCcFilter = {{0, false}, {3, true}, {8, true}, {-1, true}}; },
                      [](FilterSettings& s) { s.CanCcFilter.clear(); },
                      [](FilterSettings& s) {
                          s.startUpOnly = true;
                          s.showFlexRay = false;
                          s.m_ShowCanRemote = false;
                          s.showCANERROR = false;
                      }));

// What is typed, the list expected in the settings, and the ids that the set built from it must
// contain.
struct CanIdCase {
    QStringList entries;
    QStringList list;
    std::vector<uint32_t> members;
};

// The list keeps each entry as typed, even a duplicate or one that names no id, and only the set
// interprets them. "007" therefore stays "007" in the list while the set holds 7.
TEST_F(Dialog, BuildsTheCanIdSetFromItsEntries)
{
    const CanIdCase cases[] = {
        {{"100-103", "7", "5-5"}, {"100-103", "7", "5-5"}, {5, 7, 100, 101, 102, 103}},
        {{"10-5"}, {"10-5"}, {}},
        {{"007"}, {"007"}, {7}},
        {{"7", "7"}, {"7", "7"}, {7}},
        {{"12-", ""}, {"12-", ""}, {}},
    };
    for (const CanIdCase& c : cases) {
        // One dialog serves all the cases, so the list is reset first; otherwise entries from the
        // previous case would still be in it.
        dialog.setSettings(FilterSettings{});
        addCanIds(c.entries);
        const FilterSettings s = dialog.getSettings();
        EXPECT_EQ(s.CanIdList, c.list);
        EXPECT_TRUE(s.m_IdFilterCanEnable);
        // Goes well past 103, the largest expected member, so ids that should be absent are
        // checked as well.
        for (uint32_t id = 0; id < 200; ++id) {
            const bool member = std::find(c.members.begin(), c.members.end(), id) != c.members.end();
            EXPECT_EQ(s.CanIdSet.contains(id), member) << c.entries.join(",").toStdString() << " " << id;
        }
    }
}

TEST_F(Dialog, ListsFrameIdsInTextOrderOnce)
{
    dialog.show();
    button("radioButton_IDlist")->click();
    auto* spin = child<QSpinBox>("spinBox");
    QListWidget* ids = list("listWidget_IDfilter");
    for (int id : {9, 10, 100}) {
        spin->setValue(id);
        button("toolButton_AddID")->click();
    }
    // Items sort as text, character by character, so "100" comes before "9". Adding 10 a second
    // time below must not create another row.
    EXPECT_EQ(texts(ids), (QStringList{"10", "100", "9"}));
    spin->setValue(10);
    button("toolButton_AddID")->click();
    EXPECT_EQ(texts(ids), (QStringList{"10", "100", "9"}));

    QListWidgetItem* hundred = ids->findItems("100", Qt::MatchExactly).value(0);
    ASSERT_NE(hundred, nullptr);
    // Item views receive mouse events on their viewport, so the click position is taken from the
    // item's visible rectangle there, which needs the dialog to be shown.
    const QPoint where = ids->visualItemRect(hundred).center();
    // The view treats a double click as one only on the item it last saw pressed, so a single
    // click on the same spot goes first.
    QTest::mouseClick(ids->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseDClick(ids->viewport(), Qt::LeftButton, {}, where);
    EXPECT_EQ(texts(ids), (QStringList{"10", "9"}));
    // The settings key the ids as numbers, so the two that remain come back as 9, 10 although the
    // list shows "10" before "9".
    EXPECT_EQ(dialog.getSettings().FrIdList.keys(), (QList<int>{9, 10}));
}

TEST_F(Dialog, TypingRewritesTheSelectedEntryOnly)
{
    dialog.show();
    addCanIds({"5", "6"});
    QListWidget* ids = list("listWidget_CanIds");
    EXPECT_EQ(ids->currentRow(), -1); // after "+" no entry is selected
    QLineEdit* field = canIdField();
    QTest::keyClicks(field, "1");
    EXPECT_EQ(texts(ids), (QStringList{"5", "6"}));

    ids->setCurrentRow(0);
    // Clearing the field from code also reaches the selected entry, which becomes empty but keeps
    // its row. The keys typed next then fill that same row.
    field->clear();
    EXPECT_EQ(texts(ids), (QStringList{"", "6"}));
    QTest::keyClicks(field, "20");
    EXPECT_EQ(texts(ids), (QStringList{"20", "6"}));
    EXPECT_EQ(ids->currentRow(), 0);

    // "+" appends the field's text even though "20" is already listed, and it drops the selection.
    // The "-3" typed afterwards therefore changes no entry.
    button("pushButton_AddCan")->click();
    EXPECT_EQ(texts(ids), (QStringList{"20", "6", "20"}));
    QTest::keyClicks(field, "-3");
    EXPECT_EQ(texts(ids), (QStringList{"20", "6", "20"}));

    // "-" removes the selected entry, and nothing without one.
    button("pushButton_RemoveCan")->click();
    EXPECT_EQ(texts(ids), (QStringList{"20", "6", "20"}));
    // Row 1 holds "6", so removing it leaves the two equal entries, which shows that removal goes
    // by row.
    ids->setCurrentRow(1);
    button("pushButton_RemoveCan")->click();
    EXPECT_EQ(texts(ids), (QStringList{"20", "20"}));
}

TEST_F(Dialog, FieldTakesDigitsAndOneHyphen)
{
    dialog.show();
    button("radioButton_CANshow")->click();
    QLineEdit* field = canIdField();
    field->clear();
    // The letters and the second hyphen are refused one key at a time and the rest is kept, which
    // leaves "12-34". In the next input only the first nine of eleven digits get in.
    QTest::keyClicks(field, "1a2x-b3-4");
    EXPECT_EQ(field->text(), "12-34");
    field->clear();
    QTest::keyClicks(field, "12345678901");
    EXPECT_EQ(field->text(), "123456789");

    const QValidator* validator = field->validator();
    ASSERT_NE(validator, nullptr);
    // QLineEdit does not take ownership of its validator, so the dialog has to be its parent for
    // it to be deleted along with the dialog.
    EXPECT_EQ(validator->parent(), &dialog);
    // validate() takes its text and position by non-const reference, so the lambda works on its
    // own copy and puts the cursor at the end.
    const auto state = [&](QString text) {
        int position = int(text.size());
        return validator->validate(text, position);
    };
    // Intermediate text stays in the field while Invalid text is refused at the keystroke. "12-"
    // has to be Intermediate, or nobody could type on to "12-345".
    EXPECT_EQ(state("12-"), QValidator::Intermediate); // may stand while typing
    EXPECT_EQ(state("12-345"), QValidator::Acceptable);
    EXPECT_EQ(state("12\n"), QValidator::Invalid);
    EXPECT_EQ(state("x"), QValidator::Invalid);
    EXPECT_EQ(state("-1"), QValidator::Invalid);
}

// The filter's dialog, closed by a timer as a user would close it.
class FilterDialogRun : public ::testing::Test {
protected:
    QWidget trace;
    Sievex* filter = new Sievex(&trace);

    // Starts monitoring with startUpOnly set and passes the same packet twice, which brings the
    // counter to 2. Both tests read it again after the dialog, so a change of settings that
    // restarted the count would show.
    FilterDialogRun()
    {
        FilterSettings s;
        s.startUpOnly = true;
        filter->setSettings(s);
        filter->monitoringStart();
        TarvicPacket info = Typed(1, 0).record();
        filter->accept(&info);
        filter->accept(&info);
    }

    // Unchecks "Info" and adds a CAN id, then presses `buttonName` (or none).
    bool edit(const char* buttonName)
    {
        return withModal([&] { filter->showDialog(&trace); },
                         [&](QDialog* dialog) {
                             EXPECT_EQ(dialog->parentWidget(), &trace);
                             dialog->findChild<QCheckBox*>("checkBox_Info")->setChecked(false);
                             // This radio button has to be clicked before "+", which is disabled
                             // until then and would ignore its click.
                             dialog->findChild<QRadioButton*>("radioButton_CANhide")->click();
                             dialog->findChild<QLineEdit*>("lineEdit_CanId")->setText("300-301");
                             dialog->findChild<QPushButton*>("pushButton_AddCan")->click();
                             if (buttonName)
                                 dialog->findChild<QPushButton*>(buttonName)->click();
                         });
    }
};

TEST_F(FilterDialogRun, OkReplacesTheSettings)
{
    const FilterSettings before = filter->settings();
    ASSERT_TRUE(edit("pushButton_Ok"));
    // Starts from the settings before the dialog, so any field changed beyond these three fails
    // the comparison. m_IdFilterCanType is left alone because "Hide" matches the value it already
    // has. CanIdSet is not filled by hand, since normalized() derives it from the list.
    FilterSettings expected = before;
    expected.showInfo = false;
    expected.m_IdFilterCanEnable = true;
    expected.CanIdList = {"300-301"};
    EXPECT_EQ(filter->settings(), normalized(expected));
    EXPECT_TRUE(filter->settings().CanIdSet.contains(301));
    EXPECT_EQ(filter->counter(), 2);
}

TEST_F(FilterDialogRun, CancelAndClosingKeepTheSettings)
{
    const FilterSettings before = filter->settings();
    // Has to be an ASSERT: if the dialog had not run, finding the settings unchanged would prove
    // nothing.
    ASSERT_TRUE(edit("pushButton_Cancel"));
    EXPECT_EQ(filter->settings(), before);
    // Runs on the same filter right after the cancelled edit, so `before` still describes the
    // settings expected here.
    ASSERT_TRUE(edit(nullptr)); // the window closed
    EXPECT_EQ(filter->settings(), before);
    EXPECT_EQ(filter->counter(), 2);
}

} // namespace
