// The log view's widget and filter: its form, the kind buttons with their counts, Clear, the
// column menu, and the view that follows the newest message.
#include "addonry/tests/ModelChecks.h"
#include "plugins/diarex/Diarex.h"
#include "plugins/diarex/DiarexFilter.h"
#include "plugins/diarex/DiarexWidget.h"
#include "plugins/diarex/tests/DiarexTestSupport.h"
#include "testsupport/TestTime.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QFrame>
#include <QImage>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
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

using diarextest::Fill;
using diarextest::Section;

// Gives each test a fresh log whose widget is built under a host that stays hidden until the test
// shows it. Texts, row counts and check marks can be read without showing anything; tests of
// scrolling and painting show the window first.
class DiarexView : public ::testing::Test {
protected:
    DiarexView()
    {
        widget_ = static_cast<DiarexWidget*>(log_.getWidget(&host_));
        view_ = widget_->findChild<QTreeView*>("treeView");
        // The menu is searched by type and not by name, so it has to be a descendant of the widget
        // and the first menu found there.
        menu_ = widget_->findChild<QMenu*>();
    }

    // Gives null for an unknown name. The form test checks for that; the other tests use the
    // result directly, so renaming a button in the form breaks them.
    QPushButton* button(const char* name) { return widget_->findChild<QPushButton*>(name); }
    QStringList buttonTexts()
    {
        return {button("pushButton_Info")->text(), button("pushButton_Warning")->text(),
                button("pushButton_Error")->text()};
    }
    int shownRows() { return view_->model()->rowCount(); }
    // Reads through the view's own model, the filter, so the result holds the displayed messages
    // in display order and not everything the log lists.
    QStringList shownMessages()
    {
        QStringList texts;
        for (int row = 0; row < view_->model()->rowCount(); ++row)
            texts << view_->model()->index(row, 2).data().toString();
        return texts;
    }
    QStringList menuTexts()
    {
        QStringList texts;
        for (QAction* action : menu_->actions())
            texts << action->text();
        return texts;
    }

    // Members are destroyed in reverse order, so log_ goes before host_, the widget's parent: the
    // end of a test also covers a model that ends before the host of its widget.
    QWidget host_;
    Diarex log_;
    DiarexWidget* widget_ = nullptr;
    QTreeView* view_ = nullptr;
    QMenu* menu_ = nullptr;
};

TEST_F(DiarexView, FormAsDesigned)
{
    EXPECT_EQ(widget_->objectName(), "DiarexWidgetClass");
    EXPECT_EQ(widget_->windowTitle(), "DiarexWidget");
    // Before the first count arrives the buttons show the bare words; "Info [0]" appears only once
    // a count has been sent, for instance by Clear.
    EXPECT_EQ(buttonTexts(), QStringList({"Info", "Warning", "Error"}));
    for (const char* name : {"pushButton_Info", "pushButton_Warning", "pushButton_Error", "pushButton_Clear"}) {
        SCOPED_TRACE(name);
        QPushButton* b = button(name);
        ASSERT_NE(b, nullptr);
        const bool kind = QByteArray(name) != "pushButton_Clear";
        // 90 pixels, or as wide as a count of five digits needs in the desktop's font.
        EXPECT_EQ(b->minimumWidth(), b->maximumWidth());
        if (kind) {
            EXPECT_GE(b->minimumWidth(), 90);
            EXPECT_EQ(b->minimumWidth(), button("pushButton_Info")->minimumWidth());
        } else {
            EXPECT_EQ(b->minimumWidth(), 90);
        }
        EXPECT_EQ(b->isCheckable(), kind);
        EXPECT_EQ(b->isChecked(), kind);
        EXPECT_FALSE(b->isFlat());
        if (kind) {
            EXPECT_EQ(b->iconSize(), QSize(16, 16));
        }
    }
    EXPECT_EQ(button("pushButton_Clear")->text(), "Clear");
    auto* frame = widget_->findChild<QFrame*>("frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameShape(), QFrame::Box);
    EXPECT_EQ(view_->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(view_->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_FALSE(view_->rootIsDecorated());
    EXPECT_TRUE(view_->alternatingRowColors());
    EXPECT_GE(view_->columnWidth(0), 135);
    // The sample texts are measured in the view's own font, so the columns must fit them on a
    // desktop with larger letters too, where the 135 pixels checked above may be too few.
    EXPECT_GE(view_->columnWidth(0), view_->fontMetrics().horizontalAdvance("2000-12-31 23:59:59"));
    EXPECT_GE(view_->columnWidth(1), view_->fontMetrics().horizontalAdvance("Vorudar II SE 1234567"));
    EXPECT_NE(qobject_cast<DiarexFilter*>(view_->model()), nullptr);
}

TEST_F(DiarexView, KindButtonsCountAndSwitchKindsOff)
{
    // The log and the filter are both watched, since a change that is correct in the log can still
    // be passed on wrongly by the filter.
    ModelChecks checks{&log_, view_->model()};
    Fill(log_, {1, 1, 1, 2, 2, 3});
    EXPECT_EQ(buttonTexts(), QStringList({"Info [3]", "Warning [2]", "Error [1]"}));
    EXPECT_EQ(shownRows(), 6);

    // Messages 3 and 4 are the warnings, so 6 - 2 = 4 rows remain and "message 5" follows "message
    // 2".
    button("pushButton_Warning")->click();
    EXPECT_EQ(shownRows(), 4);
    EXPECT_EQ(shownMessages(), QStringList({"message 0", "message 1", "message 2", "message 5"}));
    // The counts stay at 3, 2 and 1: switching a kind off hides its rows but does not change how
    // many were logged.
    EXPECT_EQ(buttonTexts(), QStringList({"Info [3]", "Warning [2]", "Error [1]"}));

    button("pushButton_Clear")->click();
    EXPECT_EQ(shownRows(), 0);
    EXPECT_EQ(buttonTexts(), QStringList({"Info [0]", "Warning [0]", "Error [0]"}));
    EXPECT_TRUE(button("pushButton_Info")->isChecked());
    EXPECT_FALSE(button("pushButton_Warning")->isChecked());
    EXPECT_TRUE(button("pushButton_Error")->isChecked());

    // Checking the kind again brings back what is still listed.
    Fill(log_, {2, 1});
    // Two messages are listed, but warnings are still off from before the clear, so only the
    // information shows until the button is clicked again.
    EXPECT_EQ(shownRows(), 1);
    button("pushButton_Warning")->click();
    EXPECT_EQ(shownRows(), 2);
    EXPECT_TRUE(ModelChecks::complaints().isEmpty()) << ModelChecks::report();
}

TEST_F(DiarexView, CountsOfFiveDigitsFitTheButtons)
{
    for (int i = 0; i < 3; ++i)
        log_.logMessage("s", "m", 2);
    QPushButton* warning = button("pushButton_Warning");
    // Setting the text by hand stands for 99999 logged warnings. The size hint then covers this
    // text together with the icon and margins, and must not exceed the fixed width.
    warning->setText("Warning [99999]");
    EXPECT_LE(warning->sizeHint().width(), warning->minimumWidth());
}

TEST_F(DiarexView, KindZeroShowsWhateverTheButtonsSay)
{
    // Kinds 4 and -1 are listed but never shown, so four of the six messages appear. With all
    // three buttons off, only kind 0 is left.
    Fill(log_, {0, 1, 2, 3, 4, -1});
    EXPECT_EQ(shownMessages(), QStringList({"message 0", "message 1", "message 2", "message 3"}));
    for (const char* name : {"pushButton_Info", "pushButton_Warning", "pushButton_Error"})
        button(name)->click();
    EXPECT_EQ(shownMessages(), QStringList({"message 0"}));
}

TEST_F(DiarexView, OnlyTheThreeColumnsShow)
{
    Fill(log_, {1});
    // The log has six columns; the filter passes on the first three, so the columns used for the
    // kind and the shown state do not reach the view.
    EXPECT_EQ(view_->model()->columnCount(), 3);
    EXPECT_EQ(view_->model()->headerData(2, Qt::Horizontal).toString(), "Message");
}

// Entry 0 of the menu is Clear, so entry k stands for column k - 1: entry 2 is "Source", which is
// column 1.
TEST_F(DiarexView, MenuClearsAndShowsOrHidesColumns)
{
    EXPECT_EQ(menuTexts(), QStringList({"Clear", "Timestamp", "Source", "Message"}));
    const QList<QAction*> actions = menu_->actions();
    EXPECT_FALSE(actions[0]->isCheckable());
    for (int k = 1; k < 4; ++k) {
        EXPECT_TRUE(actions[k]->isCheckable());
        EXPECT_TRUE(actions[k]->isChecked());
    }

    // trigger() flips the check mark before it sends its signal, so the slot that reads the marks
    // already finds "Source" unchecked.
    actions[2]->trigger(); // "Source" unchecked
    EXPECT_TRUE(view_->isColumnHidden(1));
    EXPECT_FALSE(view_->isColumnHidden(0));
    QDomDocument document;
    QDomElement section = Section(document);
    log_.save(section);
    EXPECT_EQ(section.firstChildElement("Source").attribute("visible"), "0");
    EXPECT_EQ(section.firstChildElement("Message").attribute("visible"), "1");

    // Hiding the last visible column is allowed; the menu does not hold one back.
    actions[1]->trigger();
    actions[3]->trigger();
    for (int column = 0; column < 3; ++column)
        EXPECT_TRUE(view_->isColumnHidden(column)) << column;

    Fill(log_, {1, 2});
    actions[0]->trigger();
    EXPECT_EQ(log_.rowCount(), 0);
}

TEST_F(DiarexView, MenuOpensWhereTheMouseIs)
{
    host_.show();
    // The position differs from the point passed below, so a menu opened at that point would be
    // noticed. It also lies near the top left corner, where the menu has room; Qt moves a menu
    // that would not fit on the screen.
    QCursor::setPos(140, 120);
    widget_->ShowContextMenu(QPoint(3, 3)); // as a keyboard request would name a point
    // The menu has to be open when ShowContextMenu() returns. A call that waited for the menu to
    // close would hold the test here.
    ASSERT_TRUE(menu_->isVisible());
    // Compares with the position the system reports and not with 140, 120, as a platform may not
    // place the mouse exactly where it was asked to.
    EXPECT_EQ(menu_->pos(), QCursor::pos());
    menu_->hide();
}

TEST_F(DiarexView, FollowsTheNewestMessage)
{
    host_.resize(400, 200);
    widget_->resize(400, 200);
    host_.show();
    QScrollBar* bar = view_->verticalScrollBar();
    // Shown at the bottom once painted: the scroll comes with the paint of messages painted together.
    const auto painted = [&] {
        // While updates are off the scroll is still to come, so the bar is read only after they
        // are back on. The maximum must be above 0, or a view without anything to scroll would
        // pass with 0 equal to 0.
        return QTest::qWaitFor([&] { return widget_->updatesEnabled(); }, kWaitMs) && bar->maximum() > 0
            && bar->value() == bar->maximum();
    };
    for (int i = 0; i < 200; ++i)
        log_.logMessage("source", QString("message %1").arg(i), 1);
    EXPECT_TRUE(painted());
    // A kind switched off is also a change the view follows.
    view_->scrollToTop();
    // All 200 messages are informations, so switching errors off removes no row. The view must
    // return to the bottom because of the switch itself.
    button("pushButton_Error")->click();
    EXPECT_TRUE(painted());
}

// In a window as wide as the analyser's, docked as the analyser docks it: the newest row shows
// whole after every change, also when the view's height changes afterwards (docks coming and
// going, the window laid out anew); a user who scrolled up keeps the place until the next change.
TEST_F(DiarexView, ShowsTheNewestRowWholeWhateverTheViewsHeight)
{
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    auto* dock = new QDockWidget("Log", &window);
    // The dock takes the widget over from host_, and the window owns the dock. The widget is
    // therefore deleted with the window at the end of this test, and the fixture's pointers must
    // not be used after that.
    dock->setWidget(widget_);
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
    window.resize(867, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    QScrollBar* bar = view_->verticalScrollBar();
    // Waits for the delayed paint and then handles events in three passes, since laying out the
    // docks can post further events that a single pass would leave waiting.
    const auto settle = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return widget_->updatesEnabled(); }, kWaitMs));
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
    };
    // The rectangle of the newest row must lie entirely within the viewport; a row cut off at the
    // lower edge fails. The row count is checked first so that an empty view is not asked for row
    // -1.
    const auto newestWhole = [&] {
        const int rows = view_->model()->rowCount();
        return rows > 0 && view_->viewport()->rect().contains(view_->visualRect(view_->model()->index(rows - 1, 0)));
    };
    for (int i = 0; i < 40; ++i)
        log_.logMessage("Tarvic PMCII 100001", QString("26 windows start closed for lack of room: %1").arg(i), 1 + i % 3);
    settle();
    // The 40 rows must need scrolling, otherwise the newest row would be visible whether or not
    // the view followed it.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(newestWhole()) << "after the messages";
    // The heights shrink and grow in turn, because the two move the bottom edge in opposite
    // directions. The main window may limit a requested height, so a failure also prints the
    // height the viewport really got.
    for (const int height : {120, 300, 90, 400, 75}) {
        window.resizeDocks({dock}, {height}, Qt::Vertical);
        settle();
        EXPECT_TRUE(newestWhole()) << "the dock " << height << " high, the view " << view_->viewport()->height();
    }

    // triggerAction() sends actionTriggered as a user's scrolling does; a plain setValue() would
    // not.
    bar->triggerAction(QAbstractSlider::SliderToMinimum); // as the user drags the bar up
    ASSERT_EQ(bar->value(), 0);
    // A new height is no change of the log, so it must leave the user's place alone. Only the next
    // message, logged below, starts the following again.
    window.resizeDocks({dock}, {300}, Qt::Vertical);
    settle();
    EXPECT_EQ(bar->value(), 0) << "the place the user scrolled to";
    log_.logMessage("Tarvic PMCII 100001", "the next message", 1);
    settle();
    EXPECT_TRUE(newestWhole()) << "after the next message";
}

TEST_F(DiarexView, MessagesInQuickSuccessionArePaintedTogether)
{
    host_.show();
    log_.logMessage("source", "first", 1);
    EXPECT_TRUE(widget_->updatesEnabled()); // painted at once
    // These two messages come while the paint of the first is still recent, so the widget turns
    // its updates off and keeps them for one later paint.
    log_.logMessage("source", "second", 1);
    log_.logMessage("source", "third", 2);
    EXPECT_FALSE(widget_->updatesEnabled());
    // The texts are there already; the paint follows within a fraction of a second.
    EXPECT_EQ(buttonTexts(), QStringList({"Info [2]", "Warning [1]", "Error [0]"}));
    // Only the painting waits: the filter already has all three rows, so code that reads the model
    // sees no delay.
    EXPECT_EQ(shownRows(), 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return widget_->updatesEnabled(); }, kWaitMs));
}

// A message wider than its column is cut at the column's edge; the view shows it whole as the
// tool-tip of its row, through the filter.
TEST_F(DiarexView, AMessageWiderThanItsColumnReadsWholeAsTheTooltipOfItsRow)
{
    host_.resize(400, 200);
    widget_->resize(400, 200);
    host_.show();
    const QString message = "Line 12, column 7: Premature end of document. The configuration file "
                            "/home/someone/.config/tarvic/VantrixV2.cfg could not be read.";
    log_.logMessage("Configuration", message, 3);
    ASSERT_EQ(shownRows(), 1);
    // Makes sure that the message really is too wide for its column; if it fitted, the tool-tips
    // below would prove little.
    EXPECT_LT(view_->columnWidth(2), view_->fontMetrics().horizontalAdvance(message)) << "cut in the view";
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(view_->model()->index(0, column).data(Qt::ToolTipRole).toString(), message) << column;
}

// The filter makes the indexes of a log model's rows itself; each must be the one the proxy would
// make, through every kind of change, with a view's persistent index held meanwhile.
TEST(DiarexFilterOfALog, MakesTheIndexesTheProxyWould)
{
    struct Filter : DiarexFilter {
        // The qualified call passes by the filter's own index() and gives the proxy's answer.
        // Comparing the two covers the internal id as well as row and column, since QModelIndex
        // compares them all.
        QModelIndex proxyIndex(int row, int column) const { return QSortFilterProxyModel::index(row, column); }
    };
    Diarex log;
    Filter filter;
    filter.setSourceModel(&log);
    ModelChecks checks{&filter};
    QPersistentModelIndex held; // as a view's current index, across the changes
    const auto same = [&] {
        // Keeps a persistent index on the middle row until the next comparison, so the following
        // step changes the model while the filter has an index to carry along. With no rows the
        // index is simply invalid.
        held = filter.index(filter.rowCount() / 2, 1);
        // The range goes beyond the table on both sides: with three columns it runs from -1 to 4.
        // Positions outside must give the same invalid index as the proxy.
        for (int row = -1; row <= filter.rowCount() + 1; ++row) {
            for (int column = -1; column <= filter.columnCount() + 1; ++column) {
                if (filter.index(row, column) != filter.proxyIndex(row, column))
                    return testing::AssertionFailure() << "row " << row << ", column " << column;
            }
        }
        return testing::AssertionSuccess();
    };
    // The steps run in order on the same log, each starting from what the last one left. Of the
    // eight messages of "every kind", six are shown; without warnings four remain, and with all
    // kinds off only the one of kind 0.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"empty", [] {}},
        {"every kind", [&] { Fill(log, {0, 1, 2, 3, 4, -1, 1, 2}); }},
        {"warnings off", [&] { log.enabledChanged(true, false, true); }},
        {"all off", [&] { log.enabledChanged(false, false, false); }},
        {"all on", [&] { log.enabledChanged(true, true, true); }},
        {"full, the oldest dropped", [&] {
             // With the 8 messages already listed this makes 1013, so 13 are dropped: those 8 and
             // the first 5 of this loop.
             for (int i = 0; i < Diarex::kMaxMessages + 5; ++i)
                 log.logMessage("source", QString("message %1").arg(i), 1 + i % 3);
         }},
        {"cleared", [&] { log.clear(); }},
        {"after the clear", [&] { Fill(log, {3, 2}); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        EXPECT_TRUE(same()) << name;
    }
    EXPECT_TRUE(ModelChecks::complaints().isEmpty()) << ModelChecks::report();
}

// The view's row height and what its cells show are those the plain delegate gives: the view
// measures only the first character of a line of ASCII for the height of its rows.
TEST(DiarexViewCells, LookAsThePlainDelegateDrawsThem)
{
    QWidget host;
    Diarex log;
    auto* widget = static_cast<DiarexWidget*>(log.getWidget(&host));
    host.resize(700, 300);
    widget->resize(700, 300);
    host.show();
    log.logMessage("HardwareList", "Started", 1);
    log.logMessage("Vorudar II 10042", "A warning of the card", 2);
    log.logMessage("Vorudar II 10042-FlexRay-1", "An error, with a longer text than the column can show whole: "
                                                 "it is cut at the column's edge and ends with an ellipsis", 3);
    log.logMessage("Tarvic Plugin", "Kind 0, no icon", 0);
    // This line has letters outside ASCII, so the shortcut of measuring only the first character
    // does not apply to it.
    log.logMessage("Configuration", QString::fromUtf8("Gr\u00fc\u00dfe, eine Datei namens \u00c4rger.cfg"), 1);
    auto* view = widget->findChild<QTreeView*>("treeView");
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget->updatesEnabled(); }, kWaitMs));
    // Selects the warning's row so that the comparison also covers the colours of a selected row
    // beside the plain ones.
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Laying the items out anew before each picture makes the view measure its rows with the
    // delegate set at that moment and not keep heights from the one before.
    const auto shot = [&] {
        view->doItemsLayout();
        return view->viewport()->grab().toImage();
    };
    const QImage ours = shot();
    const int rowHeight = view->visualRect(view->model()->index(0, 0)).height();
    QStyledItemDelegate plain;
    QAbstractItemDelegate* own = view->itemDelegate();
    view->setItemDelegate(&plain);
    const QImage theirs = shot();
    EXPECT_EQ(view->visualRect(view->model()->index(0, 0)).height(), rowHeight);
    // setItemDelegate() neither takes ownership nor deletes the previous delegate, so the view's
    // own can be put back. This must happen before the plain one, which lives on the stack, goes
    // out of scope.
    view->setItemDelegate(own);
    EXPECT_TRUE(ours == theirs) << "the cells differ from the plain delegate's";
}

// With a source that is no log, the filter has to go by the values in column 5. Only row 1 holds
// false there, so source rows 0 and 2 remain and filter row 1 is source row 2.
TEST(DiarexFilterOfAnotherModel, ReadsTheShownColumn)
{
    QStandardItemModel source(3, 6);
    for (int row = 0; row < 3; ++row) {
        source.setData(source.index(row, 2), QString("row %1").arg(row));
        source.setData(source.index(row, 5), row != 1);
    }
    DiarexFilter filter;
    filter.setSourceModel(&source);
    ASSERT_EQ(filter.rowCount(), 2);
    EXPECT_EQ(filter.index(1, 2).data().toString(), "row 2");
    EXPECT_EQ(filter.columnCount(), 3);
    // The flags are those of the source's item, so the filter adds no restriction of its own.
    EXPECT_EQ(filter.flags(filter.index(0, 0)), source.flags(source.index(0, 0)));
}

TEST_F(DiarexView, ColumnSettingsTheModelReadsAndWrites)
{
    // Covers a shown column with a width, a hidden one without, and a shown one whose width of 0
    // means that none is stored: the message column must keep the width it had before.
    DiarexColumnSettings settings;
    settings[0] = {true, 200};
    settings[1] = {false, 0};
    settings[2] = {true, 0};
    const int messageWidth = view_->columnWidth(2);
    widget_->setColumnSettings(settings);
    EXPECT_EQ(view_->columnWidth(0), 200);
    EXPECT_TRUE(view_->isColumnHidden(1));
    EXPECT_EQ(view_->columnWidth(2), messageWidth);
    // Entry 2 of the menu belongs to column 1. Its mark must follow the settings, or the next use
    // of the menu would read the old mark and show the column again.
    EXPECT_FALSE(menu_->actions()[2]->isChecked());

    const DiarexColumnSettings read = widget_->getColumnSettings();
    EXPECT_EQ(read[0], (DiarexColumnSetting{true, 200}));
    EXPECT_FALSE(read[1].visible);
    EXPECT_TRUE(read[2].visible);
}

} // namespace
