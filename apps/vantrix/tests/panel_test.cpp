// The tree's panel and the card and trace docks, against a small model with the slots and signals
// the panel connects to by signature.
#include "apps/vantrix/DockWidget.h"
#include "apps/vantrix/HardwareListWidget.h"
#include "testsupport/TestTime.h"

#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The slots only append to `calls`, so a test can read back which request arrived, in what order
// and for which item. Q_OBJECT inside a source file is why the .moc file is included at the end.
class PanelModel : public QStandardItemModel {
    Q_OBJECT
public:
    PanelModel()
    {
        // Two top-level rows with one child each: "group" holds "child", "other" holds
        // "collapsed". Each row needs a child, or expanding it would show nothing. The model owns
        // the items.
        auto* group = new QStandardItem("group");
        group->appendRow(new QStandardItem("child"));
        appendRow(group);
        appendRow(new QStandardItem("other"));
        other = new QStandardItem("collapsed");
        item(1)->appendRow(other);
    }
    QStringList calls;
    QStandardItem* other = nullptr;

signals:
    void newInfoText(QString info);
    void expand(QModelIndex index);

public slots:
    void update() { calls.append("update"); }
    void clicked(QModelIndex index) { calls.append("clicked " + index.data().toString()); }
    void doubleClicked(QModelIndex index) { calls.append("doubleClicked " + index.data().toString()); }
};

class Panel : public ::testing::Test {
protected:
    Panel() : panel(std::make_unique<HardwareListWidget>(&model, nullptr)) {}
    QTreeView* View() const { return panel->findChild<QTreeView*>(); }

    // Declared before `panel`, so the model is filled when the panel's constructor expands the
    // tree, and it is still alive while the panel is destroyed.
    PanelModel model;
    std::unique_ptr<HardwareListWidget> panel;
};

TEST_F(Panel, ButtonTextAndTreeTopToBottom)
{
    EXPECT_EQ(panel->frameStyle(), 54);
    QLayout* layout = panel->layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(1, 1, 1, 1));
    ASSERT_EQ(layout->count(), 2);
    auto* button = qobject_cast<QPushButton*>(layout->itemAt(0)->widget());
    auto* splitter = qobject_cast<QSplitter*>(layout->itemAt(1)->widget());
    // A qobject_cast gives null for a widget of another type, so both results are checked before
    // they are used.
    ASSERT_TRUE(button && splitter);
    EXPECT_EQ(button->text(), "update");
    EXPECT_EQ(splitter->orientation(), Qt::Vertical);
    EXPECT_FALSE(splitter->childrenCollapsible());
    ASSERT_EQ(splitter->count(), 2);
    auto* info = qobject_cast<QTextEdit*>(splitter->widget(0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(int(info->textInteractionFlags()), 3);
    QTreeView* view = View();
    // Ties the tree that View() finds by search to the lower pane, so the checks below are on the
    // widget the user sees.
    ASSERT_EQ(splitter->widget(1), view);
    EXPECT_EQ(view->model(), &model);
    EXPECT_TRUE(view->hasMouseTracking());
    EXPECT_TRUE(view->rootIsDecorated());
    EXPECT_TRUE(view->dragEnabled());
    EXPECT_TRUE(view->acceptDrops());
    EXPECT_TRUE(view->showDropIndicator());
    EXPECT_EQ(view->contextMenuPolicy(), Qt::CustomContextMenu);
    // Expanded once, at construction.
    EXPECT_TRUE(view->isExpanded(model.index(0, 0)));
    EXPECT_TRUE(view->isExpanded(model.index(1, 0)));
}

TEST_F(Panel, ForwardsTheViewsRequestsAndTheModelsTexts)
{
    panel->resize(300, 400);
    panel->show();
    // The positions taken below come from the laid-out view, so the window has to be on screen
    // before any click is aimed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get(), tvtest::guardMs(std::chrono::seconds(30))));
    panel->findChild<QPushButton*>()->click();

    QTreeView* view = View();
    // This is "child" under "group". It has a rectangle to click only because its parent was
    // expanded at construction.
    const QModelIndex child = model.index(0, 0, model.index(0, 0));
    const QPoint at = view->visualRect(child).center();
    // visualRect() answers in viewport coordinates, so the mouse events go to the viewport and not
    // to the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    // Only the button's entry has a fixed place. The double click can add "clicked" entries of its
    // own, so the other two are looked up and not counted.
    EXPECT_EQ(model.calls.first(), "update");
    EXPECT_TRUE(model.calls.contains("clicked child"));
    EXPECT_TRUE(model.calls.contains("doubleClicked child"));

    auto* info = panel->findChild<QTextEdit*>();
    emit model.newInfoText("first");
    // The second text must replace the first; appending would leave "first" in front and fail the
    // comparison.
    emit model.newInfoText("second\nline");
    EXPECT_EQ(info->toPlainText(), "second\nline");

    // The row has been open since construction, so without this collapse the check below would
    // pass even if the signal did nothing.
    view->collapse(model.index(1, 0));
    emit model.expand(model.index(1, 0));
    EXPECT_TRUE(view->isExpanded(model.index(1, 0)));

    // A right click asks for the item under it, which becomes the current one; on empty space
    // for none. The menu opens where the view was clicked.
    QSignalSpy requests(panel.get(), SIGNAL(contextMenuRequested(QModelIndex,QPoint)));
    const QModelIndex other = model.index(1, 0);
    const QPoint on = view->visualRect(other).center();
    emit view->customContextMenuRequested(on);
    // The row just expanded again shows "collapsed" as the last line of the tree, so a point 30
    // pixels under it hits no item. The assertion confirms that before the point is used.
    const QPoint below(on.x(), view->visualRect(model.index(0, 0, other)).bottom() + 30);
    ASSERT_FALSE(view->indexAt(below).isValid());
    emit view->customContextMenuRequested(below);
    ASSERT_EQ(requests.count(), 2);
    EXPECT_EQ(requests[0][0].toModelIndex(), other);
    EXPECT_EQ(requests[0][1].toPoint(), view->viewport()->mapToGlobal(on));
    EXPECT_EQ(view->currentIndex(), other);
    EXPECT_FALSE(requests[1][0].toModelIndex().isValid());
    // The request on empty space leaves the current item as the first request set it.
    EXPECT_EQ(view->currentIndex(), other);
}

TEST(Dock, TakesItsObjectsNameAsTitleAndObjectName)
{
    // Declared before the dock, so the dock is destroyed first and leaves its parent. In the other
    // order the window would delete an object that lives on the stack.
    QMainWindow window;
    DockWidget dock("Tarvic PMCII 1", &window);
    EXPECT_EQ(dock.windowTitle(), "Tarvic PMCII 1");
    EXPECT_TRUE(dock.objectName().isEmpty());
    EXPECT_EQ(dock.parent(), &window);
    dock.rename("Trace 7");
    EXPECT_EQ(dock.windowTitle(), "Trace 7");
    EXPECT_EQ(dock.objectName(), "Trace 7");
    dock.rename(QString());
    EXPECT_TRUE(dock.windowTitle().isEmpty());
    EXPECT_TRUE(dock.objectName().isEmpty());
}

} // namespace

#include "panel_test.moc"
