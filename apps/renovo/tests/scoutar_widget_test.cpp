// The main window over the browser and the update fixtures, offscreen: pages, current row, log
// dock, menu.
#include "apps/renovo/License.h"
#include "apps/renovo/Renovo.h"
#include "apps/renovo/Scoutar.h"
#include "apps/renovo/ScoutarWidget.h"
#include "apps/renovo/tests/ShellEnvironment.h"
#include "addonry/tests/QtTestApplication.h"
#include "testsupport/TestTime.h"

#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

// The window and its browser as start-up joins them, after the browser's first refresh and the
// window's set-up have run.
class ScoutarWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no configuration file there is no section to restore, so each window starts from
        // the same state.
        ASSERT_TRUE(shelltest::removeConfigFile());
        License::getInstance()->setAccepted(true);
    }
    void TearDown() override
    {
        // The window shows the model and its devices' pages, so it goes first, then the browser,
        // and last the log object they were built with.
        window_.reset();
        model_.reset();
        Renovo::setLogObject(nullptr);
    }
    void build(bool withLog = true)
    {
        // Set before the browser and the window are made: the browser logs its plug-ins while it
        // is constructed, and the window's log dock depends on whether a log object is there.
        Renovo::setLogObject(withLog ? shelltest::newLog(&owner_) : nullptr);
        model_ = std::make_unique<Scoutar>();
        window_ = std::make_unique<ScoutarWidget>();
        // Connected before the event loop runs, so the delayed first refresh cannot announce its
        // device before the window listens.
        QObject::connect(model_.get(), &Scoutar::hardwareSelected, window_.get(), &ScoutarWidget::hardwareSelected);
        window_->setModel(model_.get());
    }
    void buildAndSettle(bool withLog = true)
    {
        build(withLog);
        window_->show();
        // Two things must have happened, in whichever order: the refresh has listed three devices
        // and the window's set-up has given the first column its width of 225. Waiting for one
        // alone could let a test start too early.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return model_->rowCount() == 3 && view()->columnWidth(0) == 225; }, kWaitMs))
            << "first refresh and set-up";
    }
    QTreeView* view() const { return window_->findChild<QTreeView*>("treeView"); }
    QWidget* page() const { return window_->centralWidget(); }
    QString pageName() const { return page() ? page()->objectName() : QString(); }
    int currentRow() const { return view()->currentIndex().row(); }
    void clickRow(int row)
    {
        // The rectangle is in the coordinates of the viewport, so the click goes there and not to
        // the view around it.
        const QRect rect = view()->visualRect(model_->index(row, 0));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Members are destroyed in reverse order: window, browser, then this owner.
    QObject owner_;
    std::unique_ptr<Scoutar> model_;
    std::unique_ptr<ScoutarWidget> window_;
};

TEST_F(ScoutarWidgetTest, FormHasItsNamesTextsAndMenu)
{
    // No event loop is needed here, as the form, its menu and its docks are complete once the
    // window is built.
    build();
    EXPECT_EQ(window_->objectName(), "ScoutarClass");
    EXPECT_EQ(window_->windowTitle(), "Renovo");
    EXPECT_STREQ(window_->metaObject()->className(), "ScoutarWidget");
    QStringList methods;
    const QMetaObject& meta = ScoutarWidget::staticMetaObject;
    // Lists the window's own signals and slots without the inherited ones. Their order is compared
    // too, so moving a declaration changes the result.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    EXPECT_EQ(methods, QStringList({"logMessage(QString,QString,int)", "logMessage(QString,QString)", "update()",
                                    "hardwareSelected(BrowserHardwareIF*)", "init()",
                                    "selectHardware(QModelIndex)"}));
    auto* menu = window_->findChild<QMenu*>("menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "?");
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), "Addonry");
    EXPECT_EQ(menu->actions().at(1)->text(), "About");
    EXPECT_EQ(window_->findChild<QPushButton*>("pushButton")->text(), "Update Hardware List");
    auto* list = window_->findChild<QDockWidget*>("dockWidgetList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->windowTitle(), "Hardware List");
    EXPECT_EQ(window_->dockWidgetArea(list), Qt::LeftDockWidgetArea);
    EXPECT_FALSE(view()->rootIsDecorated());
    EXPECT_TRUE(view()->uniformRowHeights());
    EXPECT_EQ(view()->minimumSize(), QSize(300, 350));
    EXPECT_EQ(view()->model(), model_.get());
}

TEST_F(ScoutarWidgetTest, LogDockHoldsTheLogViewOrSaysThereIsNone)
{
    for (bool withLog : {true, false}) {
        build(withLog);
        QDockWidget* log = nullptr;
        // The window has the hardware list as a dock as well, so the log dock is picked out by its
        // title.
        for (QDockWidget* dock : window_->findChildren<QDockWidget*>()) {
            if (dock->windowTitle() == "Log")
                log = dock;
        }
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(window_->dockWidgetArea(log), Qt::BottomDockWidgetArea);
        EXPECT_EQ(log->allowedAreas(), Qt::AllDockWidgetAreas);
        if (withLog) {
            EXPECT_EQ(log->widget()->objectName(), "fixtureLogWidget");
            // The dock becomes the parent of the log widget it shows, so the widget now belongs to
            // the window's tree of objects.
            EXPECT_EQ(log->widget()->parent(), log);
            // The window offers its signal to the log view.
            emit window_->logMessage("Renovo", "from the window");
            EXPECT_EQ(shelltest::messages(Renovo::logObject()).last(), "1|Renovo|from the window");
        } else {
            // Without a log object the dock still exists and holds a scroll area with a label in
            // place of the log view.
            auto* scroll = qobject_cast<QScrollArea*>(log->widget());
            ASSERT_NE(scroll, nullptr);
            auto* label = qobject_cast<QLabel*>(scroll->widget());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), "no Log plugin found");
        }
        // The window has to go before the next build(), which replaces the browser first and would
        // otherwise destroy a model that the old window still shows.
        window_.reset();
        model_.reset();
    }
}

TEST_F(ScoutarWidgetTest, FirstRefreshShowsTheFirstDevicesPageWithItsRowCurrent)
{
    buildAndSettle();
    EXPECT_EQ(pageName(), "Alpha 1");
    // The device's page belongs to the window once it is shown as its centre.
    EXPECT_EQ(page()->parent(), window_.get());
    EXPECT_EQ(currentRow(), 0);
    EXPECT_EQ(view()->columnWidth(0), 225);
    EXPECT_GE(view()->columnWidth(1), 50) << "the last column fills what the view has left";
    // The headings show: an answer for every role made the header take a text as its size.
    EXPECT_GT(view()->header()->height(), 0);
    EXPECT_EQ(view()->model()->headerData(1, Qt::Horizontal).toString(), "Row 1");
}

TEST_F(ScoutarWidgetTest, ColumnWidthsAreSetByTheSetUpOfAHiddenWindowToo)
{
    // The window is never shown here; the widths must come from the set-up that runs in the event
    // loop, not from a show event.
    build();
    ASSERT_TRUE(QTest::qWaitFor([this] { return view()->columnWidth(0) == 225; }, kWaitMs));
    // Exactly 50 while hidden. In a shown window the last column stretches over the remaining
    // space, so the test for that case accepts 50 or more.
    EXPECT_EQ(view()->columnWidth(1), 50);
}

TEST_F(ScoutarWidgetTest, ClickingTheRowShownRebuildsItsPage)
{
    buildAndSettle();
    // Held as a QPointer so that the test can later see the old page being deleted.
    const QPointer<QWidget> before = page();
    clickRow(0);
    EXPECT_NE(page(), before.data());
    EXPECT_EQ(pageName(), "Alpha 1");
    // Deferred deletions are not carried out by a plain call for posted events, so this type is
    // asked for by name; until then the replaced page may still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull()) << "the page shown before is deleted";
}

TEST_F(ScoutarWidgetTest, ClickShowsTheDevicesPageAndRefreshReturnsToRowZero)
{
    buildAndSettle();
    clickRow(2);
    EXPECT_EQ(pageName(), "Beta 1");
    EXPECT_EQ(currentRow(), 2);

    // The button refreshes the list, and the refresh selects row 0. This happens within the click,
    // so the page can be checked without waiting.
    QTest::mouseClick(window_->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    EXPECT_EQ(pageName(), "Alpha 1");
    EXPECT_EQ(currentRow(), 0);
}

TEST_F(ScoutarWidgetTest, KeyboardMovesTheCurrentRowButKeepsThePage)
{
    buildAndSettle();
    clickRow(0);
    QWidget* shown = page();
    view()->setFocus();
    // Moving with the keys changes the view's current row, but the page is replaced on a click or
    // on a selection by the browser, so the two may differ: row 1 is current while row 0's page
    // stays.
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(currentRow(), 1);
    EXPECT_EQ(page(), shown);
    EXPECT_EQ(pageName(), "Alpha 1");
}

TEST_F(ScoutarWidgetTest, EmptyListShowsNoHardwareSelectedAndNoCurrentRow)
{
    buildAndSettle();
    model_->clear();
    // Clearing announces nothing by itself. Selecting row 0 of the empty list announces null, and
    // that is what brings up the label.
    model_->selectRow(0);
    auto* label = qobject_cast<QLabel*>(page());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "no hardware selected");
    // An invalid index reports row -1, so this and the next line both say that there is no current
    // row.
    EXPECT_EQ(currentRow(), -1);
    EXPECT_FALSE(view()->currentIndex().isValid());
}

TEST_F(ScoutarWidgetTest, SelectingNothingInAFullListClearsTheCurrentRow)
{
    buildAndSettle();
    // Row -1 lies outside the list, so null is announced although three devices are there, and the
    // highlight left by the first refresh must go too.
    model_->selectRow(-1);
    EXPECT_EQ(qobject_cast<QLabel*>(page())->text(), "no hardware selected");
    EXPECT_EQ(currentRow(), -1);
}

TEST_F(ScoutarWidgetTest, MenuOpensThePluginManagerAndTheAboutBox)
{
    build();
    auto* menu = window_->findChild<QMenu*>("menu");
    // The action's position in the menu and the class of the dialog it should open.
    const struct {
        int action;
        const char* dialogClass;
    } cases[] = {{0, "PluginDialog"}, {1, "AboutDialog"}};
    for (const auto& c : cases) {
        QString shown;
        // The trigger is passed as a closure so that the dialog can be inspected while it is open;
        // its class name is copied out because the dialog need not outlive the call.
        EXPECT_TRUE(withModal([&] { menu->actions().at(c.action)->trigger(); },
                              [&](QDialog* dialog) { shown = dialog->metaObject()->className(); }))
            << c.dialogClass;
        EXPECT_EQ(shown, c.dialogClass);
    }
}

} // namespace
