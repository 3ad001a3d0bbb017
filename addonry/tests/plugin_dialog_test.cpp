/*
 * Opens the plug-in window over the process's real manager and checks it from both sides: what its
 * widgets show, and what using them changes in the manager. Widgets are found by type or by button
 * text, and the results are read back through the manager's style and path list. Those are shared
 * by the tests, so each sets the style or paths it relies on first. The test for a box without a
 * selection depends on running before any style is chosen.
 */
#include "addonry/Addonry.h"
#include "addonry/ApplicationStyle.h"
#include "addonry/Plugin.h"
#include "addonry/PluginDialog.h"
#include "addonry/PluginList.h"
#include "addonry/PluginPathList.h"
#include "addonry/tests/QtTestApplication.h"
#include "testsupport/TestTime.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

// No style plug-ins: the style manager searches an empty folder when it is built.
QTemporaryDir* emptyFolder()
{
    static QTemporaryDir* dir = new QTemporaryDir;
    return dir;
}

const auto* const environment = ::testing::AddGlobalTestEnvironment(
    new QtTestApplication([] { Addonry::getInstance()->setPluginPath({QDir(emptyFolder()->path())}); }));

Addonry* addonry()
{
    return Addonry::getInstance();
}

QStringList pathTexts()
{
    QStringList result;
    // QDir::path() gives the path as it was set, so a relative entry stays relative in the
    // comparison.
    for (const QDir& dir : addonry()->getPathList())
        result << dir.path();
    return result;
}

// Goes by the text on the button, since the buttons are not otherwise reachable from here; the
// result is null when no button has exactly that text.
QPushButton* button(QWidget* dialog, const QString& text)
{
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Runs first: no style has been chosen yet, so none is selected.
TEST(PluginDialogTest, BoxWithoutTheCurrentStyleHasNoSelectionAndBuildingChangesNothing)
{
    ASSERT_EQ(addonry()->getStyle(), "");
    PluginDialog dialog({});
    auto* box = dialog.findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    // A QComboBox selects its first entry by itself when it is filled, so -1 is reached only if
    // the window takes that selection back, and it must do so without applying a style.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->count(), QStyleFactory::keys().size());
    EXPECT_EQ(addonry()->getStyle(), "");
}

TEST(PluginDialogTest, WithoutStylePluginsThePlatformStylesAndFusionFallback)
{
    EXPECT_EQ(ApplicationStyle::getInstance()->getStyles(), QStyleFactory::keys());
    for (const char* name : {"", "nonsense", "fusion", "Cleanlooks", "Plastique"}) {
        // Every round starts from Windows, so finding Fusion afterwards is the work of this call
        // and not a remainder of the round before.
        addonry()->setStyle("Windows");
        addonry()->setStyle(name);
        EXPECT_EQ(addonry()->getStyle(), "Fusion") << name;
        EXPECT_EQ(QApplication::style()->name(), "fusion") << name;
    }
}

TEST(PluginDialogTest, PickingAStyleAppliesIt)
{
    addonry()->setStyle("Windows");
    PluginDialog dialog({});
    auto* box = dialog.findChild<QComboBox*>();
    EXPECT_EQ(box->currentText(), "Windows");
    EXPECT_EQ(addonry()->getStyle(), "Windows") << "building the window changes no style";
    // Changing the box from code is enough: the window has to react to the changed selection, not
    // to a mouse click.
    box->setCurrentText("Fusion");
    EXPECT_EQ(addonry()->getStyle(), "Fusion");
    EXPECT_EQ(QApplication::style()->name(), "fusion");
}

TEST(PluginDialogTest, LogShowsItsEntriesInOrder)
{
    PluginDialog dialog({"<b>first</b><br>", "second<br>", "<i>third</i>"});
    // The plain text has no markup left, so the positions compare the entries as a reader sees
    // them.
    const QString text = dialog.findChild<QTextEdit*>()->toPlainText();
    EXPECT_LT(text.indexOf("first"), text.indexOf("second"));
    EXPECT_LT(text.indexOf("second"), text.indexOf("third"));
    EXPECT_TRUE(dialog.findChild<QTextEdit*>()->isReadOnly());

    // The manager's window shows the log as it stood when it opened.
    const QStringList log = addonry()->getMessages();
    // The second function runs while the modal window is open, which is the only time its widgets
    // can be looked at, as showDialog() makes the window itself.
    EXPECT_TRUE(withModal([] { addonry()->showDialog(); }, [&](QDialog* shown) {
        const QString all = shown->findChild<QTextEdit*>()->toPlainText();
        EXPECT_EQ(all.indexOf("Addonry successfully loaded"), 0);
        EXPECT_LT(all.indexOf("Addonry successfully loaded"), all.indexOf("Searching standard paths..."));
        EXPECT_GE(shown->width(), 600);
        EXPECT_GE(shown->height(), 400);
    }));
}

TEST(PluginDialogTest, ShowsTheModelsWithTheirHeaders)
{
    PluginDialog dialog({});
    auto* tree = dialog.findChild<QTreeView*>();
    auto* table = dialog.findChild<QTableView*>();
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(tree->model()->headerData(0, Qt::Horizontal).toString(), "Plugin Name");
    EXPECT_EQ(tree->model()->headerData(1, Qt::Horizontal).toString(), "Plugin Information");
    // The table works on the process's one path list and not on a copy, so an edit in the window
    // is an edit of the manager's search path.
    EXPECT_EQ(table->model(), PluginPathList::instance());
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_EQ(table->columnWidth(0), 400);
    EXPECT_EQ(table->columnWidth(1), 50);
    EXPECT_EQ(table->columnWidth(2), 20);
}

// How wide the view's own delegate wants the cells of `column` to be, for the rows it shows.
int CellsWant(const QTreeView* view, int column)
{
    // sizeHintForColumn() is protected in QTreeView. The using declaration makes it nameable
    // through Peek, yet the member pointer still belongs to QTreeView, so it can be called on any
    // tree view without casting it to Peek.
    struct Peek : QTreeView {
        using QTreeView::sizeHintForColumn;
    };
    return (view->*(&Peek::sizeHintForColumn))(column);
}

std::unique_ptr<Plugin> descriptor(const QString& name)
{
    // Only the name and the file name made from it vary; interface and versions are the same
    // throughout, so the name alone tells two of these plug-ins apart.
    return std::make_unique<Plugin>("NameInterface", 0x01000000u, name, 0x01050000u, name + ".so", "/opt/plugins",
                                    "what it does", "Jan 24 2012 08:05:37", 7, nullptr, false, "win32-gcc");
}

// Every cached plug-in shows with its whole name, also one cached while the window is open and
// the contract values of an opened one; the search log keeps its place below them, with lines
// to read.
TEST(PluginDialogTest, ThePluginNamesShowWholeAndTheLogStaysBelow)
{
    // Declared before the window, so it is destroyed after it: the cache refers to these objects
    // without owning them, and they must live as long as the tree shows them.
    std::vector<std::unique_ptr<Plugin>> cached;
    for (const char* name : {"NuVel Diarex", "NuVel Ledgero", "NuvelGuiExtensions", "Default Sievex Filter",
                             "Tarvic Mantlet", "Vantrix-Tarvic", "Cadenzo", "Renovo Tarvic", "Renovo Pocklet"}) {
        cached.push_back(descriptor(name));
        ASSERT_TRUE(PluginList::instance()->addPlugin(cached.back().get()));
    }
    QStringList log;
    // Forty lines are more than the log's share of the window can show, so the log has to hold its
    // height against the tree instead of fitting by chance.
    for (int line = 0; line < 40; ++line)
        log << QString("Path not found: /a/folder/%1<br>").arg(line);
    PluginDialog dialog(log);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kWaitMs));
    auto* tree = dialog.findChild<QTreeView*>();
    auto* text = dialog.findChild<QTextEdit*>();
    auto* splitter = dialog.findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    EXPECT_GE(dialog.width(), 600);
    EXPECT_GE(dialog.height(), 400);
    // The column must be as wide as its widest cell and as its header; either one may be the
    // wider. It is called again after each change that can bring in wider text.
    const auto namesWhole = [&] {
        EXPECT_GE(tree->columnWidth(0), CellsWant(tree, 0));
        EXPECT_GE(tree->columnWidth(0), tree->header()->sectionSizeHint(0));
    };
    namesWhole();
    // Each top row must lie entirely inside the viewport, so the names can be read without
    // scrolling either way.
    for (int row = 0; row < tree->model()->rowCount(); ++row)
        EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualRect(tree->model()->index(row, 0)))) << row;
    ASSERT_EQ(splitter->count(), 3);
    EXPECT_EQ(splitter->widget(1), tree);
    EXPECT_EQ(splitter->widget(2), text) << "the log below the plug-ins";
    // At least four lines of the log must be visible, measured in its own font so the check holds
    // for any font size.
    EXPECT_GE(text->viewport()->height(), 4 * text->fontMetrics().lineSpacing());

    // Nothing here tells the window about the new plug-in: the column has to widen because the
    // model announced the change.
    cached.push_back(descriptor("A plug-in with a name much longer than all the others"));
    ASSERT_TRUE(PluginList::instance()->addPlugin(cached.back().get()));
    namesWhole();
    // Expanding brings the labels of the plug-in's values into the same column, indented one level
    // deeper, so the width may have to grow again.
    tree->expand(tree->model()->index(0, 0));
    namesWhole();
}

TEST(PluginDialogTest, DoubleClickOnTheDeleteMarkRemovesThatPath)
{
    addonry()->setPluginPath({QDir("/first"), QDir("/second")});
    PluginDialog dialog({});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kWaitMs));
    auto* table = dialog.findChild<QTableView*>();
    // The cell's rectangle is only meaningful once the view has been laid out, hence the wait for
    // the exposed window above.
    const QRect cell = table->visualRect(table->model()->index(0, 2));
    // The view accepts a double-click only on the cell that was pressed before it, so a single
    // click goes to the same spot first.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(pathTexts(), QStringList{"/second"});
}

TEST(PluginDialogTest, ResetToDefaultReplacesTheRows)
{
    // The defaults depend on where the program runs, so they are read from the manager and then
    // replaced by a path that is not among them, which gives the button something to undo.
    addonry()->resetPathList();
    const QStringList defaults = pathTexts();
    addonry()->setPluginPath({QDir("/edited")});
    PluginDialog dialog({});
    auto* table = dialog.findChild<QTableView*>();
    EXPECT_EQ(table->model()->data(table->model()->index(0, 0)).toString(), "/edited");
    button(&dialog, "reset to default")->click();
    EXPECT_EQ(pathTexts(), defaults);
    // The table has one row more than there are paths, for the row that adds a new one.
    EXPECT_EQ(table->model()->rowCount(), defaults.size() + 1);
    // Leaves the list as the environment set it up, so later tests do not search the default
    // folders.
    addonry()->setPluginPath({QDir(emptyFolder()->path())});
}

TEST(PluginDialogTest, ActionIsMadeOnceAndOpensTheWindow)
{
    QAction* action = addonry()->getAction();
    EXPECT_EQ(addonry()->getAction(), action);
    EXPECT_EQ(action->text(), "Addonry");
    EXPECT_EQ(action->parent(), addonry());
    EXPECT_TRUE(withModal([action] { action->trigger(); }, [](QDialog* dialog) {
        EXPECT_NE(qobject_cast<PluginDialog*>(dialog), nullptr);
        // The window has no parent even when the action opens it.
        EXPECT_EQ(dialog->parentWidget(), nullptr);
    }));
    EXPECT_TRUE(withModal([] { addonry()->showDialog(); }, [](QDialog* dialog) { button(dialog, "Close")->click(); }));
}

} // namespace
