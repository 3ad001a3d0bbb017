// The trace widget: its form, every control turned into a signal, the slots the trace sets it
// back with, and its settings.
#include "plugins/ledgero/FrameModelList.h"
#include "plugins/ledgero/FrameModelStacked.h"
#include "plugins/ledgero/TraceWidget.h"
#include "plugins/ledgero/tests/LedgeroTestSupport.h"
#include "plugins/ledgero/tests/TraceRecords.h"
#include "testsupport/TestTime.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

using ledgerotest::Add;
using ledgerotest::ModelChecks;
using namespace tracetest;

// QIcon has no equality operator, so icons are rendered at one fixed size and compared as images,
// pixel by pixel.
QImage Picture(const QIcon& icon)
{
    return icon.pixmap(QSize(15, 15)).toImage();
}

// GoogleTest builds a new fixture for each test, so a test starts with a newly constructed widget
// that has no model and has not been shown.
class Widget : public ::testing::Test {
protected:
    TraceWidget widget;

    // Searches the whole child tree by type and object name. A missing child is reported with its
    // name but does not stop the test, and null is returned, so a caller that dereferences the
    // result without its own assertion relies on the child being there.
    template <typename T>
    T* child(const char* name)
    {
        T* found = widget.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QTreeView* view() { return child<QTreeView>("treeView_Trace"); }
    QComboBox* mode() { return child<QComboBox>("comboBox_Mode"); }
    QSpinBox* rate() { return child<QSpinBox>("spinBox_UpdateRate"); }

    // The start widths are set by a single shot after construction.
    bool startWidthsSet()
    {
        // Waiting keeps the event loop running, which is what lets the single shot fire. Column 4
        // reaching 250 is the sign that it has run; without a model the column does not exist and
        // has no width, so a model must be set before this is called.
        return QTest::qWaitFor([&] { return view()->columnWidth(4) == 250; }, kWaitMs);
    }
    // Takes the first argument of each emission as an int, oldest first. The spy is not emptied,
    // so a later call returns the earlier values again, followed by the new ones; no emission
    // gives an empty vector.
    static std::vector<int> arguments(const QSignalSpy& spy)
    {
        std::vector<int> values;
        for (const QList<QVariant>& emission : spy)
            values.push_back(emission.value(0).toInt());
        return values;
    }
};

// Reads the form straight after construction, without a model and without showing it, so these are
// the values the form itself sets.
TEST_F(Widget, FormHasTheNamesLayoutAndSettings)
{
    EXPECT_EQ(widget.objectName(), "TraceWidgetClass");
    EXPECT_EQ(widget.windowTitle(), "TraceWidget");
    EXPECT_EQ(widget.size(), QSize(697, 300));

    auto* outer = qobject_cast<QVBoxLayout*>(widget.layout());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->spacing(), 1);
    EXPECT_EQ(outer->contentsMargins(), QMargins(1, 1, 1, 1));
    auto* panel = child<QFrame>("frame_2");
    EXPECT_EQ(outer->itemAt(0)->widget(), panel);
    EXPECT_EQ(panel->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
    auto* inner = child<QVBoxLayout>("verticalLayout_2");
    EXPECT_EQ(inner->spacing(), 2);
    EXPECT_EQ(inner->contentsMargins(), QMargins(2, 2, 2, 2));
    auto* toolBar = child<QFrame>("frame");
    EXPECT_EQ(inner->itemAt(0)->widget(), toolBar);
    EXPECT_EQ(inner->itemAt(1)->widget(), view());
    EXPECT_EQ(toolBar->frameShape(), QFrame::Panel);
    EXPECT_EQ(toolBar->frameShadow(), QFrame::Raised);

    auto* row = child<QHBoxLayout>("horizontalLayout");
    EXPECT_EQ(row->spacing(), 2);
    EXPECT_EQ(row->contentsMargins(), QMargins(2, 2, 2, 2));
    // The expected order from left to right; the null at index 6 stands for the stretching spacer
    // between the hex button and the update rate.
    const char* order[] = {"pushButton_RowColor", "comboBox_Mode", "pushButton_Pause",   "pushButton_Filter",
                           "pushButton_Logging",  "pushButton_Hex_Dec", nullptr, "spinBox_UpdateRate",
                           "pushButton_Clear"};
    // Fatal on purpose: the loop dereferences the layout's item at each of the nine positions, and
    // a shorter row would give it a null item.
    ASSERT_EQ(row->count(), 9);
    for (int i = 0; i < 9; ++i) {
        if (order[i] == nullptr) {
            // A layout item that holds a widget returns null here, so this also proves that
            // position 6 is a spacer and not a control.
            QSpacerItem* spacer = row->itemAt(i)->spacerItem();
            ASSERT_NE(spacer, nullptr);
            EXPECT_EQ(spacer->sizeHint(), QSize(162, 20));
            EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        } else {
            ASSERT_NE(row->itemAt(i)->widget(), nullptr) << i;
            EXPECT_EQ(row->itemAt(i)->widget()->objectName(), order[i]);
        }
    }

    EXPECT_FALSE(view()->rootIsDecorated());
    EXPECT_TRUE(view()->alternatingRowColors());
    EXPECT_TRUE(view()->uniformRowHeights());
    ASSERT_EQ(mode()->count(), 2);
    EXPECT_EQ(mode()->itemText(0), "Stacked");
    EXPECT_EQ(mode()->itemText(1), "Continuous");
    EXPECT_EQ(mode()->currentIndex(), 0);
    EXPECT_EQ(rate()->minimum(), 100);
    EXPECT_EQ(rate()->maximum(), 5000);
    EXPECT_EQ(rate()->value(), 500);
    EXPECT_EQ(rate()->suffix(), " ms");
    EXPECT_EQ(rate()->prefix(), "");
}

// The limits expected of one control, found by its object name. Equal minimum and maximum mean a
// fixed size in that direction.
struct Sizes {
    const char* name;
    QSize minimum;
    QSize maximum;
};

// QWIDGETSIZE_MAX is Qt's value for no upper limit, so the mode box may grow in width while its
// height stays fixed at 25.
const Sizes kSizes[] = {
    {"pushButton_RowColor", {25, 25}, {25, 25}},
    {"comboBox_Mode", {86, 25}, {QWIDGETSIZE_MAX, 25}},
    {"pushButton_Pause", {25, 25}, {25, 25}},
    {"pushButton_Filter", {60, 25}, {80, 25}},
    {"pushButton_Logging", {60, 25}, {80, 25}},
    {"pushButton_Hex_Dec", {25, 25}, {25, 25}},
    {"pushButton_Clear", {60, 25}, {80, 25}},
};

TEST_F(Widget, ControlsHaveTheirSizes)
{
    for (const Sizes& s : kSizes) {
        SCOPED_TRACE(s.name);
        // Asking for a plain QWidget lets one loop find push buttons and the combo box alike,
        // since findChild also matches derived classes.
        auto* control = child<QWidget>(s.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->minimumSize(), s.minimum);
        EXPECT_EQ(control->maximumSize(), s.maximum);
    }
    // 60 wide unless the font needs more for "5000 ms".
    QSpinBox* spin = rate();
    // With minimum and maximum equal the spin box has a fixed size, so the maximum width checked
    // below is the width it really gets.
    EXPECT_EQ(spin->minimumSize(), spin->maximumSize());
    EXPECT_EQ(spin->maximumHeight(), 25);
    EXPECT_GE(spin->maximumWidth(), 60);
    EXPECT_GE(spin->maximumWidth(), spin->sizeHint().width());
}

// The expected look of one button. Where iconAt15 is false the icon size is not checked at all,
// rather than expected to differ.
struct Button {
    const char* name;
    bool checkable;
    bool checked;
    const char* text;
    const char* icon; // null: none
    bool iconAt15;
};

// A button that is not checkable can't be checked, so its checked entry has to be false. The row
// colour and hex buttons start pressed, the pause button released.
const Button kButtons[] = {
    {"pushButton_RowColor", true, true, "", ":/Ledgero/altrow.png", true},
    {"pushButton_Pause", true, false, "", ":/Ledgero/pause.png", true},
    {"pushButton_Filter", false, false, "Filtering", nullptr, false},
    {"pushButton_Logging", false, false, "Log", ":/icon_state/Critical.png", false},
    {"pushButton_Hex_Dec", true, true, "Hex", nullptr, false},
    {"pushButton_Clear", false, false, "Clear", nullptr, false},
};

TEST_F(Widget, ButtonsHaveTheirStatesTextsAndIcons)
{
    for (const Button& b : kButtons) {
        SCOPED_TRACE(b.name);
        QPushButton* control = button(b.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->isCheckable(), b.checkable);
        EXPECT_EQ(control->isChecked(), b.checked);
        EXPECT_EQ(control->text(), b.text);
        EXPECT_FALSE(control->isFlat());
        if (b.icon != nullptr) {
            // A missing resource would give an empty picture on both sides, and the comparison
            // below would then pass without showing anything; so the file's existence is asserted
            // first.
            ASSERT_TRUE(QFile::exists(b.icon));
            EXPECT_EQ(Picture(control->icon()), Picture(QIcon(b.icon)));
        } else {
            EXPECT_TRUE(control->icon().isNull());
        }
        if (b.iconAt15) {
            EXPECT_EQ(control->iconSize(), QSize(15, 15));
        }
    }
}

// A model has to be set before the wait, as the view has no columns to widen without one.
TEST_F(Widget, StartWidthsOnceTheSingleShotRan)
{
    FrameModelList list;
    widget.setModel(&list);
    ASSERT_TRUE(startWidthsSet());
    // The chosen widths, widened only where the header's text needs more.
    const int widths[] = {80, 50, 40, 35, 250, 100};
    // Column 6 has no chosen width. It must still have the header's default size, which shows that
    // the start widths touch columns 0 to 5 and leave the next one alone.
    const int defaultWidth = view()->header()->defaultSectionSize();
    for (int column = 0; column < 6; ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(view()->columnWidth(column), widths[column]);
        EXPECT_GE(view()->columnWidth(column), view()->header()->sectionSizeHint(column));
    }
    // For columns 0 to 3 the loop accepts a wider column, but here the width must be exact: the
    // header texts of columns 4 and 5 are expected to fit into 250 and 100.
    EXPECT_EQ(view()->columnWidth(4), 250);
    EXPECT_EQ(view()->columnWidth(5), 100);
    EXPECT_EQ(view()->columnWidth(6), defaultWidth);
    const QFontMetrics metrics = view()->fontMetrics();
    EXPECT_GT(view()->columnWidth(2), metrics.horizontalAdvance("FR1 A+B")) << "a frame on both channels";
    // 4294.967295 is 4294967295 millionths, the highest number 32 unsigned bits can hold, so no
    // longer text of this form comes from such a counter.
    EXPECT_GT(view()->columnWidth(0), metrics.horizontalAdvance("4294.967295")) << "the largest time stamp";
    // Interactive sections can be dragged by the user and set by setColumnWidth, which later tests
    // depend on; the start widths must not leave the header in a mode that sizes the columns
    // itself.
    EXPECT_EQ(view()->header()->sectionResizeMode(0), QHeaderView::Interactive);
}

// How wide the view's own delegate wants the cells of `column` to be, in the view's font.
int CellsWant(const QTreeView* view, int column)
{
    // sizeHintForColumn is protected in QTreeView. The using declaration makes it accessible
    // through Peek, but the member pointer taken from it still has QTreeView as its class, so it
    // can be called on the view without casting the view to a type it is not.
    struct Peek : QTreeView {
        using QTreeView::sizeHintForColumn;
    };
    return (view->*(&Peek::sizeHintForColumn))(column);
}

// Every identifier shows whole in either table.
TEST_F(Widget, TheIdColumnFitsTheLargestExtendedIdentifierInBothTables)
{
    FrameModelList list;
    FrameModelStacked stacked;
    list.start();
    stacked.start();
    // 0x1FFFFFFF is 536870911, the highest 29-bit number and so the largest extended CAN
    // identifier. The other two records put a further identifier and a FlexRay frame into the same
    // column.
    for (TarvicPacket record : {Can(0x1FFFFFFF, 0, 8, 1), Can(419361024, 1, 8, 2), FlexRay(2047, 0, 0, 63, 4, 3)}) {
        list.AddItem(&record);
        stacked.AddItem(&record);
    }
    list.update();
    stacked.update();
    // The start widths are set while the stacked table is shown. The loop below then hands over
    // both tables in turn, so the width must also hold for the table that was not there at the
    // start.
    widget.setModel(&stacked);
    widget.show();
    ASSERT_TRUE(startWidthsSet());
    for (QAbstractItemModel* model :
         {static_cast<QAbstractItemModel*>(&stacked), static_cast<QAbstractItemModel*>(&list)}) {
        widget.setModel(model);
        QStringList ids;
        for (int row = 0; row < model->rowCount(); ++row)
            ids << model->index(row, 1).data().toString();
        // Makes sure the longest identifier really is among the rows; otherwise the width check
        // that follows could pass on shorter texts.
        EXPECT_TRUE(ids.contains("536870911.- (ext)")) << ids.join(", ").toStdString();
        EXPECT_GE(view()->columnWidth(1), CellsWant(view(), 1)) << ids.join(", ").toStdString();
    }
    list.stop();
    stacked.stop();
}

// The view's own delegate hands the style only the part of a long text a cell can show, draws a
// text that fits by itself and measures a row's height on one character: what the view shows
// must be what the plain delegate shows, pixel for pixel, whatever the column widths, with
// selected rows and a current cell, elided texts and texts that fit.
TEST_F(Widget, CellsLookAsThePlainDelegateDrawsThem)
{
    // Forty short records fill the table, then two long ones follow at the end, so the bottom rows
    // that get compared hold both kinds of text.
    FrameModelList list;
    for (uint32_t k = 0; k < 40; ++k)
        Add(list, KeyedRecord(k, 3));
    Add(list, FlexRay(17, 1, 0, 5, 127, 9)); // 254 bytes: 762 characters of data
    Add(list, FlexRay(18, 2, 1, 6, 127, 10));
    list.update();
    widget.setModel(&list);
    widget.resize(697, 300);
    widget.show();
    ASSERT_TRUE(startWidthsSet());
    view()->scrollToBottom();
    // Rows are counted from the end because the pictures are taken at the bottom; a selected row
    // near the top would never be drawn.
    view()->selectionModel()->select(list.index(list.rowCount() - 2, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view()->setCurrentIndex(list.index(list.rowCount() - 3, 4));
    // The bottom rows, once the scroll bars have settled for the column widths.
    const auto shot = [&] {
        view()->doItemsLayout();
        // Laying out the rows can change the scroll bars' ranges, and the pending events settle
        // that. The view is then scrolled again, since the former bottom position may no longer be
        // the bottom.
        QApplication::processEvents();
        view()->scrollToBottom();
        return view()->viewport()->grab().toImage();
    };
    // Takes one picture with the view's own delegate and one with a plain one, and returns whether
    // they are equal. The view is left as it was found, so this can be called again after each
    // change.
    const auto shots = [&] {
        const QImage ours = shot();
        // Measured while the view's own delegate is still in place, to be compared with the height
        // the plain delegate gives for the same row.
        const int rowHeight = view()->visualRect(list.index(0, 0)).height();
        QStyledItemDelegate plain;
        // The view neither owns nor deletes its delegates, so the old one stays valid while it is
        // replaced and can be put back.
        QAbstractItemDelegate* own = view()->itemDelegate();
        view()->setItemDelegate(&plain);
        const QImage theirs = shot();
        EXPECT_EQ(view()->visualRect(list.index(0, 0)).height(), rowHeight);
        // Must happen before the lambda returns: the plain delegate lives on its stack, and the
        // view would otherwise keep a pointer to a destroyed object.
        view()->setItemDelegate(own);
        return ours == theirs;
    };
    EXPECT_TRUE(shots()) << "start widths";
    // From a column that leaves room for a few characters to one far wider than the 697 pixel
    // widget, which brings horizontal scrolling into the comparison.
    for (int width : {30, 120, 600, 2400}) {
        view()->setColumnWidth(4, width);
        EXPECT_TRUE(shots()) << "data column " << width << " wide";
    }
    // Nothing in this test connects the widget's hex signal to the table, so the button and the
    // table's number base are set one after the other.
    widget.setHex(false);
    list.setBase(10);
    EXPECT_TRUE(shots()) << "decimal";
}

// The view's scroll bars show the picture they drew last while nothing changed: after every kind
// of change each must look as Qt's own scroll bar does in its place.
TEST(WidgetScrollBars, LookAsQtDrawsThemAfterEveryChange)
{
    // Each entry is applied to its own new widget and table, so no change builds on the one
    // before. The first does nothing and covers the bars as they look when first shown.
    const std::vector<std::pair<const char*, std::function<void(TraceWidget&, QTreeView*)>>> changes = {
        {"shown", [](TraceWidget&, QTreeView*) {}},
        {"at the bottom", [](TraceWidget&, QTreeView* view) { view->scrollToBottom(); }},
        {"in the middle", [](TraceWidget&, QTreeView* view) {
             view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
         }},
        {"scrolled right", [](TraceWidget&, QTreeView* view) { view->horizontalScrollBar()->setValue(40); }},
        {"resized", [](TraceWidget& widget, QTreeView*) { widget.resize(520, 240); }},
        {"fewer rows", [](TraceWidget& widget, QTreeView*) {
             // The cast is valid because the test gives each widget a FrameModelList. A change
             // that runs with another model would need another way to reach it.
             auto* model = static_cast<FrameModelList*>(widget.findChild<QTreeView*>("treeView_Trace")->model());
             model->start(); // the newest 500
         }},
        {"disabled", [](TraceWidget& widget, QTreeView*) { widget.setEnabled(false); }},
        // A growing trace: the range changes at every refresh, the slider's pixels now and then.
        {"grown by a row, then by many", [](TraceWidget&, QTreeView* view) {
             auto* model = static_cast<FrameModelList*>(view->model());
             view->scrollToBottom();
             // Single rows hardly alter the slider's length, 400 more on top of about 2000 clearly
             // do; so both a picture that may stay and one that must be redrawn come up.
             for (const uint32_t rows : {1u, 1u, 400u}) {
                 for (uint32_t k = 0; k < rows; ++k)
                     Add(*model, KeyedRecord(5'000 + k, 1));
                 model->update();
                 view->scrollToBottom();
                 view->doItemsLayout();
                 // repaint draws at once, while an update would be merged with later ones. So the
                 // bar really draws at each step and has an earlier picture it could wrongly keep.
                 view->verticalScrollBar()->repaint();
             }
         }},
        {"scrolled off the end by a row", [](TraceWidget&, QTreeView* view) {
             view->scrollToBottom();
             // Draws the bar at the very end first, so that the move by one step starts from a
             // picture of the end position.
             view->verticalScrollBar()->repaint();
             view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() - 1);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Declared before the widget, so it is destroyed after it and the view never outlives its
        // model.
        FrameModelList list;
        for (uint32_t k = 0; k < 2'000; ++k)
            Add(list, KeyedRecord(k, 1));
        list.update();
        TraceWidget widget;
        widget.setModel(&list);
        widget.resize(697, 300);
        widget.show();
        QTreeView* view = widget.findChild<QTreeView*>("treeView_Trace");
        // The same sign as in the fixture's startWidthsSet, repeated because this test builds its
        // own widgets and does not use the fixture.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->columnWidth(4) == 250; }, kWaitMs));
        QApplication::processEvents();
        change(widget, view);
        view->doItemsLayout();
        QApplication::processEvents();
        // Both pictures have to be taken before the bars are replaced, because setting a new
        // scroll bar deletes the old one.
        const QImage ours[] = {view->verticalScrollBar()->grab().toImage(), view->horizontalScrollBar()->grab().toImage()};
        // The new bar takes over the old one's range, value and steps, so the two pictures differ
        // only if the drawing does.
        view->setVerticalScrollBar(new QScrollBar(Qt::Vertical));
        view->setHorizontalScrollBar(new QScrollBar(Qt::Horizontal));
        // Lets the view place the new bars and give them their size before they are grabbed.
        QApplication::processEvents();
        const QImage qts[] = {view->verticalScrollBar()->grab().toImage(), view->horizontalScrollBar()->grab().toImage()};
        EXPECT_TRUE(ours[0] == qts[0]) << "vertical";
        EXPECT_TRUE(ours[1] == qts[1]) << "horizontal";
        list.stop();
    }
}

// The button starts checked with the text Hex, so the first click unchecks it and sends false, and
// the second sends true.
TEST_F(Widget, HexButtonEmitsOnceAndRelabels)
{
    QSignalSpy hex(&widget, &TraceWidget::hex);
    QPushButton* control = button("pushButton_Hex_Dec");
    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_EQ(hex.count(), 1);
    EXPECT_FALSE(hex.at(0).at(0).toBool());
    EXPECT_EQ(control->text(), "Dec");
    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_EQ(hex.count(), 2);
    EXPECT_TRUE(hex.at(1).at(0).toBool());
    EXPECT_EQ(control->text(), "Hex");

    widget.setHex(false);
    EXPECT_EQ(hex.count(), 3) << "the trace setting it back is echoed once";
    EXPECT_EQ(control->text(), "Dec");
    // The button already stands at decimal, so setting the same state again must not send
    // anything; the count stays at 3.
    widget.setHex(false);
    EXPECT_EQ(hex.count(), 3);
}

// A mode text to load and the indexes modelSelected is expected to send for it; an empty list
// means no signal.
struct ModeCase {
    const char* mode;
    std::vector<int> selected;
};

// Adds the parameter to the fixture, so each case runs on a new widget whose mode is still
// Stacked.
class WidgetMode : public Widget, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(WidgetMode, SelectsOnlyAnEntryOfExactlyThatText)
{
    QSignalSpy selected(&widget, &TraceWidget::modelSelected);
    ledgeroconfig cfg;
    cfg.mode = GetParam().mode;
    widget.setConfig(cfg);
    EXPECT_EQ(arguments(selected), GetParam().selected);
    // A text that matches no entry leaves the box at Stacked, and that is what the settings report
    // afterwards, not the text that was loaded.
    EXPECT_EQ(widget.getConfig().mode, GetParam().selected.empty() ? "Stacked" : GetParam().mode);
}

// Index 1 is sent for the exact text alone: a small first letter, an empty text and a trailing
// blank select nothing. Stacked matches but is already the current entry, so it sends nothing
// either.
INSTANTIATE_TEST_SUITE_P(Table, WidgetMode,
                         ::testing::Values(ModeCase{"Continuous", {1}}, ModeCase{"continuous", {}}, ModeCase{"", {}},
                                           ModeCase{"Stacked", {}}, ModeCase{"Continuous ", {}}));

// 500 is the start value, so loading it is no change and sends no signal. 50 is raised to 100 and
// 9000 lowered to 5000, and the signal carries the limited value.
TEST_F(Widget, UpdateRateStaysWithinItsRange)
{
    QSignalSpy changed(&widget, &TraceWidget::changeUpdateRate);
    ledgeroconfig cfg;
    cfg.updateRate = 500;
    widget.setConfig(cfg);
    EXPECT_TRUE(changed.isEmpty());
    cfg.updateRate = 50;
    widget.setConfig(cfg);
    EXPECT_EQ(rate()->value(), 100);
    EXPECT_EQ(arguments(changed), std::vector<int>{100});
    cfg.updateRate = 9000;
    widget.setConfig(cfg);
    EXPECT_EQ(widget.getConfig().updateRate, 5000);
    // The spy still holds the first emission, so the expected list has both values.
    EXPECT_EQ(arguments(changed), (std::vector<int>{100, 5000}));
}

// Loading the setting changes the view but not the button, so the two can disagree: here the rows
// are plain while the button is still pressed.
TEST_F(Widget, AlternatingRowsFollowTheSettingNotTheButton)
{
    ledgeroconfig cfg;
    cfg.alternatingRowColor = false;
    widget.setConfig(cfg);
    EXPECT_FALSE(view()->alternatingRowColors());
    EXPECT_TRUE(button("pushButton_RowColor")->isChecked());
    EXPECT_FALSE(widget.getConfig().alternatingRowColor);

    // Because the button was still pressed, this click releases it and asks for plain rows, which
    // are there already. It takes the second click to bring the alternating colours back.
    QTest::mouseClick(button("pushButton_RowColor"), Qt::LeftButton);
    EXPECT_FALSE(button("pushButton_RowColor")->isChecked());
    EXPECT_FALSE(view()->alternatingRowColors());
    QTest::mouseClick(button("pushButton_RowColor"), Qt::LeftButton);
    EXPECT_TRUE(view()->alternatingRowColors());
}

// The slot works through the button's state: a change is sent on as the pause signal, while
// setting the state it already has sends nothing. A caller that also listens to the signal
// therefore gets its own change back once.
TEST_F(Widget, SetPauseEchoesOnlyAChange)
{
    QSignalSpy paused(&widget, &TraceWidget::pause);
    widget.setPause(true);
    ASSERT_EQ(paused.count(), 1);
    EXPECT_TRUE(paused.at(0).at(0).toBool());
    EXPECT_TRUE(button("pushButton_Pause")->isChecked());
    widget.setPause(true);
    EXPECT_EQ(paused.count(), 1);
    QTest::mouseClick(button("pushButton_Pause"), Qt::LeftButton);
    ASSERT_EQ(paused.count(), 2);
    EXPECT_FALSE(paused.at(1).at(0).toBool());
}

TEST_F(Widget, ControlsBecomeSignals)
{
    QSignalSpy cleared(&widget, &TraceWidget::clearData);
    QSignalSpy filter(&widget, &TraceWidget::showFilterDialog);
    QSignalSpy log(&widget, &TraceWidget::showLogDialog);
    QSignalSpy selected(&widget, &TraceWidget::modelSelected);
    QSignalSpy changed(&widget, &TraceWidget::changeUpdateRate);
    QTest::mouseClick(button("pushButton_Clear"), Qt::LeftButton);
    QTest::mouseClick(button("pushButton_Filter"), Qt::LeftButton);
    QTest::mouseClick(button("pushButton_Logging"), Qt::LeftButton);
    // The mode and the rate are changed from code, not with the mouse; their signals follow the
    // value, whoever sets it.
    mode()->setCurrentIndex(1);
    rate()->setValue(1200);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(filter.count(), 1);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(arguments(selected), std::vector<int>{1});
    EXPECT_EQ(arguments(changed), std::vector<int>{1200});

    widget.enableFilter(false);
    EXPECT_FALSE(button("pushButton_Filter")->isEnabled());
    // A disabled button ignores the click, so the count must still be 1 from the click made
    // before.
    QTest::mouseClick(button("pushButton_Filter"), Qt::LeftButton);
    EXPECT_EQ(filter.count(), 1);
    widget.enableFilter(true);
    EXPECT_TRUE(button("pushButton_Filter")->isEnabled());
}

TEST_F(Widget, LogIconShowsWhetherLoggingIsOn)
{
    const QImage ok = Picture(QIcon(":/icon_state/OK.png"));
    const QImage critical = Picture(QIcon(":/icon_state/Critical.png"));
    // If both resources gave the same picture, the checks below would pass whatever icon the
    // button shows.
    ASSERT_NE(ok, critical);
    widget.setLoggingEnabled(true);
    EXPECT_EQ(Picture(button("pushButton_Logging")->icon()), ok);
    widget.setLoggingEnabled(false);
    EXPECT_EQ(Picture(button("pushButton_Logging")->icon()), critical);
}

TEST_F(Widget, LogButtonShowsWhyTheFileIsNotWritten)
{
    const QImage ok = Picture(QIcon(":/icon_state/OK.png"));
    const QImage critical = Picture(QIcon(":/icon_state/Critical.png"));
    QPushButton* log = button("pushButton_Logging");
    widget.setLoggingEnabled(true);
    // The error outweighs the enabled state: logging is still on, but the icon turns to critical
    // and the reason becomes the tool tip.
    widget.setLoggingError("disk full");
    EXPECT_EQ(Picture(log->icon()), critical);
    EXPECT_EQ(log->toolTip(), "disk full");
    // Switching logging on again does not hide a failure that is not taken back.
    widget.setLoggingEnabled(true);
    EXPECT_EQ(Picture(log->icon()), critical);
    // An empty text takes the failure back. The icon returns to OK without another call to
    // setLoggingEnabled, so the widget must have remembered that logging is on.
    widget.setLoggingError(QString());
    EXPECT_EQ(Picture(log->icon()), ok);
    EXPECT_EQ(log->toolTip(), QString());
}

TEST_F(Widget, ConfigDefaultsRightAfterConstruction)
{
    const ledgeroconfig cfg = widget.getConfig();
    EXPECT_EQ(cfg.updateRate, 500);
    EXPECT_TRUE(cfg.hex);
    EXPECT_TRUE(cfg.alternatingRowColor);
    EXPECT_EQ(cfg.mode, "Stacked");
    // Without a model the settings still describe each column as visible, with size 0 standing for
    // no known width.
    for (const ledgeroconfig::ColumnState& column : cfg.columns) {
        EXPECT_TRUE(column.visible);
        EXPECT_EQ(column.size, 0) << "no columns before a model";
    }

    FrameModelStacked stacked;
    widget.setModel(&stacked);
    ASSERT_TRUE(startWidthsSet());
    const ledgeroconfig shown = widget.getConfig();
    for (int column = 0; column < 6; ++column) {
        EXPECT_TRUE(shown.columns[size_t(column)].visible);
        EXPECT_EQ(shown.columns[size_t(column)].size, view()->columnWidth(column));
        EXPECT_GE(shown.columns[size_t(column)].size, TraceWidget::kStartWidths[size_t(column)]);
    }
}

// Follows the column settings from one widget into another whose columns do not exist yet at the
// time of loading.
TEST_F(Widget, ColumnStatesRoundTripOnceTheColumnsExist)
{
    FrameModelList list;
    widget.setModel(&list);
    ASSERT_TRUE(startWidthsSet());
    // 77 is no start width, so finding it later in the other widget proves that it came from the
    // saved settings.
    view()->setColumnWidth(1, 77);
    view()->setColumnHidden(3, true);
    ledgeroconfig saved = widget.getConfig();
    EXPECT_EQ(saved.columns[1].size, 77);
    EXPECT_FALSE(saved.columns[3].visible);

    // Loaded into a new widget before it has a model or its start widths.
    TraceWidget restored;
    restored.setConfig(saved);
    EXPECT_EQ(restored.getConfig().columns, saved.columns) << "kept until it can be applied";
    auto* restoredView = restored.findChild<QTreeView*>("treeView_Trace");
    FrameModelList other;
    restored.setModel(&other);
    // The loaded widths can take effect only when the model has brought the columns, and the start
    // widths must not overwrite them; so the wait is for 77 here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return restoredView->columnWidth(1) == 77; }, kWaitMs));
    EXPECT_TRUE(restoredView->isColumnHidden(3));
    EXPECT_EQ(restoredView->columnWidth(4), 250);
    EXPECT_EQ(restored.getConfig().columns, saved.columns);

    // A section without sizes keeps the view's widths.
    restored.setConfig(ledgeroconfig{});
    EXPECT_FALSE(restoredView->isColumnHidden(3));
    EXPECT_EQ(restoredView->columnWidth(1), 77);
}

// What the trace does with the widget: feed both models, refresh them, switch between them.
TEST_F(Widget, SwitchingModelsLosesNothingAndKeepsTheWidths)
{
    FrameModelList list;
    FrameModelStacked stacked;
    // The list type is spelled out because make_unique can't deduce it from bare braces. Both
    // models are watched from before their first change.
    auto checks = std::make_unique<ModelChecks>(std::initializer_list<QAbstractItemModel*>{&list, &stacked});
    widget.setModel(&stacked);
    widget.show();
    ASSERT_TRUE(startWidthsSet());
    const int firstWidth = view()->columnWidth(0);
    view()->setColumnWidth(4, 300);
    list.start();
    stacked.start();
    for (uint32_t round = 0; round < 3; ++round) {
        // New keys before the shown ones move every row at each refresh.
        for (uint32_t k = 0; k < 400; ++k) {
            // Round 0 uses keys 1000 to 1399, round 1 600 to 999 and round 2 200 to 599. No key
            // repeats, so the stacked table must end with 1200 rows, as many as the list. A fourth
            // round would go below zero and wrap around.
            TarvicPacket record = KeyedRecord(1000 - round * 400 + k, round);
            list.AddItem(&record);
            stacked.AddItem(&record);
        }
        list.update();
        stacked.update();
        // Rounds 0 and 2 show the list and round 1 the stacked table, so the view ends on the
        // list.
        widget.setModel(round % 2 == 0 ? static_cast<QAbstractItemModel*>(&list) : &stacked);
        // Draws at once, so the view really works with the rows of the table just handed over
        // before its widths are checked.
        view()->viewport()->repaint();
        EXPECT_EQ(view()->columnWidth(4), 300) << "round " << round;
        EXPECT_EQ(view()->columnWidth(0), firstWidth) << "round " << round;
    }
    list.stop();
    stacked.stop();
    EXPECT_EQ(list.rowCount(), 1200);
    EXPECT_EQ(stacked.rowCount(), 1200);
    EXPECT_EQ(view()->model()->rowCount(), 1200);
    // Strictly ascending keys prove two things at once: rows inserted before older ones landed in
    // order, and no key has two rows.
    for (int row = 1; row < stacked.rowCount(); ++row)
        ASSERT_LT(*stacked.record(row - 1)->key(), *stacked.record(row)->key());
    stacked.clear();
    view()->viewport()->repaint();
    EXPECT_EQ(view()->columnWidth(4), 300) << "a clear keeps the widths";
    EXPECT_EQ(list.rowCount(), 1200);
    // The checks are taken down while both models still exist, and the complaints collected until
    // then are read afterwards.
    checks.reset();
    EXPECT_TRUE(ModelChecks::complaints().isEmpty()) << ModelChecks::report();
}

TEST_F(Widget, HandingTablesOverAgainAndAgainKeepsOneSelection)
{
    FrameModelList list;
    FrameModelStacked stacked;
    list.start();
    for (uint32_t k = 0; k < 50; ++k)
        ASSERT_TRUE(Add(list, KeyedRecord(k)));
    list.update();
    widget.setModel(&list);
    const QModelIndex chosen = view()->model()->index(20, 0);
    view()->selectionModel()->select(chosen, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // As a trace does whenever its dock is shown: the same table keeps its selection.
    for (int i = 0; i < 5; ++i)
        widget.setModel(&list);
    EXPECT_TRUE(view()->selectionModel()->isRowSelected(20, QModelIndex()));
    // Forty changes of table in all, so a selection model left behind at each change would show
    // clearly in the count below.
    for (int i = 0; i < 20; ++i) {
        widget.setModel(&stacked);
        widget.setModel(&list);
    }
    // QAbstractItemView makes a new selection model when a model is set and does not delete the
    // old one, so the widget has to remove it. The remaining one must be the one in use, belong to
    // the list and be shared with the header.
    const QList<QItemSelectionModel*> selections = view()->findChildren<QItemSelectionModel*>();
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections.first(), view()->selectionModel());
    EXPECT_EQ(view()->selectionModel()->model(), &list);
    EXPECT_EQ(view()->header()->selectionModel(), view()->selectionModel());
    list.stop();
}

TEST(WidgetMetaObject, SignalsAndSlotsInTheirOrder)
{
    const QMetaObject& meta = TraceWidget::staticMetaObject;
    EXPECT_STREQ(meta.className(), "TraceWidget");
    QStringList signalList;
    QStringList slotList;
    // Starting at methodOffset skips what QWidget and QObject declare. Signals and slots go into
    // separate lists, each in the order of the meta-object.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        (method.methodType() == QMetaMethod::Signal ? signalList : slotList) << method.methodSignature();
    }
    // The lists are compared as a whole, so a signal or slot that is added, renamed, moved or
    // given other parameters must be changed here too.
    EXPECT_EQ(signalList, QStringList({"clearData()", "modelSelected(int)", "pause(bool)", "hex(bool)",
                                       "showFilterDialog()", "showLogDialog()", "changeUpdateRate(int)",
                                       "shownChanged(bool)"}));
    EXPECT_EQ(slotList, QStringList({"setModel(QAbstractItemModel*)", "setAlternatingRowColor(bool)",
                                     "enableFilter(bool)", "getConfig()", "setPause(bool)", "setHex(bool)",
                                     "setConfig(ledgeroconfig)", "setLoggingEnabled(bool)", "updateWidth()",
                                     "setLoggingError(QString)"}));
    // A method signature does not include the return type, so it is checked on its own for the one
    // slot whose result is used here.
    EXPECT_STREQ(meta.method(meta.indexOfSlot("getConfig()")).typeName(), "ledgeroconfig");
}

} // namespace
