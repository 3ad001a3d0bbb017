/*
 * Checks the tree's items by themselves, with no model around them: the links between parent and
 * child, the order in which a subtree is destroyed, the answers of each item class, and what goes
 * along when a hardware item is deleted. The first tests build plain items by hand. The later ones
 * take cards and traces from stub factories that the fixture keeps alive until the test body is
 * done. The stubs write to one shared journal, so a test proves an order of steps by comparing the
 * whole list.
 */
#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemHwInfo.h"
#include "apps/vantrix/ConfigurationTreeItemStatic.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/ConfigurationTreeItemTraceInfo.h"
#include "apps/vantrix/tests/support/TreeStubs.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace treestubs;

namespace {

QList<ConfigurationTreeItem*> childrenOf(const ConfigurationTreeItem& item)
{
    QList<ConfigurationTreeItem*> children;
    for (int i = 0; i < item.childCount(); ++i)
        children << item.child(i);
    return children;
}

// Records its destruction and how many children the tree's root had then.
class WatchedItem : public ConfigurationTreeItem {
public:
    // Starts without a parent; appendChild links it later. The root is handed in separately, as
    // the destructor reports the count at the top of the tree however deep the item sits.
    WatchedItem(QString name, QStringList* events, const ConfigurationTreeItem* root)
        : ConfigurationTreeItem(nullptr)
        , name_(std::move(name))
        , events_(events)
        , root_(root)
    {
    }
    // This body runs before the base class's destructor, which deletes the children and unlinks
    // the item. So a parent's entry precedes its children's, and an only child of the root writes
    // "item 1", not "item 0".
    ~WatchedItem() override { *events_ << QString("%1 %2").arg(name_).arg(root_->childCount()); }

private:
    QString name_;
    // Both pointers are borrowed: the list and the root must outlive the item.
    QStringList* events_;
    const ConfigurationTreeItem* root_;
};

} // namespace

TEST(TreeItemTest, SerialNumbersCountEveryItemAndShowInColumnOne)
{
    ConfigurationTreeItem first(nullptr);
    ConfigurationTreeItemStatic second(nullptr, "group", "info", ConfigurationTreeItem::GroupItem);
    EXPECT_GT(first.getSerial(), 0);
    // Only the step between two items is fixed, not the first number.
    EXPECT_EQ(second.getSerial(), first.getSerial() + 1);
    EXPECT_EQ(second.data(1, Qt::DisplayRole).toString(), QString(": %1").arg(second.getSerial()));
    EXPECT_EQ(first.getKind(), ConfigurationTreeItem::SeparatorItem);
}

TEST(TreeItemTest, LinkingKeepsBothSidesConsistent)
{
    ConfigurationTreeItem a(nullptr), b(nullptr), c(nullptr);
    a.appendChild(&b);
    a.appendChild(&c);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(childrenOf(a), (QList<ConfigurationTreeItem*>{&b, &c}));
    EXPECT_EQ(c.parent(), &a);
    EXPECT_EQ(c.row(), 1);
    // A row of 0 therefore does not prove that an item has a parent.
    EXPECT_EQ(a.row(), 0) << "no parent";

    // Appending the last child again leaves the list as it is.
    a.appendChild(&c);
    EXPECT_EQ(childrenOf(a), (QList<ConfigurationTreeItem*>{&b, &c}));
    // Appending an earlier child moves nothing either: it is listed already.
    a.appendChild(&b);
    EXPECT_EQ(childrenOf(a), (QList<ConfigurationTreeItem*>{&b, &c}));

    // An item with another parent moves to the end of the new parent's list.
    ConfigurationTreeItem other(nullptr), moved(nullptr);
    other.appendChild(&moved);
    // Nothing takes the item out of `other` first: appendChild does that itself.
    a.appendChild(&moved);
    EXPECT_TRUE(childrenOf(other).isEmpty());
    EXPECT_EQ(childrenOf(a), (QList<ConfigurationTreeItem*>{&b, &c, &moved}));
    EXPECT_EQ(moved.parent(), &a);

    // setParent is the same link seen from the child.
    moved.setParent(&other);
    EXPECT_EQ(childrenOf(other), (QList<ConfigurationTreeItem*>{&moved}));
    EXPECT_EQ(childrenOf(a), (QList<ConfigurationTreeItem*>{&b, &c}));

    // removeChild drops the entry only; a stranger changes nothing.
    a.removeChild(&moved);
    // `moved` belongs to `other` by now, which makes it the stranger here.
    EXPECT_EQ(childrenOf(a), (QList<ConfigurationTreeItem*>{&b, &c}));
    a.removeChild(&b);
    EXPECT_EQ(childrenOf(a), (QList<ConfigurationTreeItem*>{&c}));
    EXPECT_EQ(b.parent(), &a) << "the child's parent is not touched";

    // Only `c` is left, so 0 is the one valid index; the values on either side of it give null.
    EXPECT_EQ(a.child(-1), nullptr);
    EXPECT_EQ(a.child(1), nullptr);
    EXPECT_EQ(a.child(0), &c);

    // Leave nothing linked to stack objects that go in another order.
    b.setParent(nullptr);
    c.setParent(nullptr);
    moved.setParent(nullptr);
}

TEST(TreeItemTest, DeletingAnItemDeletesItsSubtreeBeforeLeavingItsParent)
{
    QStringList events;
    ConfigurationTreeItem root(nullptr);
    // On the heap, because a parent deletes its children: only `item` is deleted by hand.
    auto* item = new WatchedItem("item", &events, &root);
    auto* child = new WatchedItem("child", &events, &root);
    auto* grandchild = new WatchedItem("grandchild", &events, &root);
    auto* second = new WatchedItem("second", &events, &root);
    root.appendChild(item);
    item->appendChild(child);
    child->appendChild(grandchild);
    item->appendChild(second);

    delete item;
    // Depth first, first to last, all while the item is still listed in the root.
    EXPECT_EQ(events, (QStringList{"item 1", "child 1", "grandchild 1", "second 1"}));
    // The 1 in each event and the 0 here place the unlinking after the whole subtree is gone.
    EXPECT_EQ(root.childCount(), 0);
}

TEST(TreeItemTest, ContainsAnswersForTheItemAndEverythingBelow)
{
    ConfigurationTreeItem root(nullptr);
    // Both heap items go with `root` at the end of the test.
    auto* child = new ConfigurationTreeItem(nullptr);
    auto* grandchild = new ConfigurationTreeItem(nullptr);
    root.appendChild(child);
    child->appendChild(grandchild);
    ConfigurationTreeItem stranger(nullptr);
    EXPECT_TRUE(root.contains(&root));
    EXPECT_TRUE(root.contains(grandchild));
    // The search goes downwards only, so an ancestor is not found from below.
    EXPECT_FALSE(child->contains(&root));
    EXPECT_FALSE(root.contains(&stranger));
}

class TreeItemDataTest : public ::testing::Test {
protected:
    // The journal is not a member of the fixture, so entries of an earlier test could still be in
    // it.
    void SetUp() override { journal().clear(); }

    StubHardwareFactory factory{"Stub Cards", {"Card 1"}};
    StubTraceFactory traceFactory{"Stub Trace"};
};

TEST_F(TreeItemDataTest, EachClassAnswersItsOwnTexts)
{
    auto* hardware = static_cast<StubHardware*>(factory.getHardware("Card 1"));
    hardware->icon = QPixmap(4, 4);
    auto* trace = traceFactory.create(nullptr);

    ConfigurationTreeItem base(nullptr);
    ConfigurationTreeItemStatic group(nullptr, "Traces", "group info", ConfigurationTreeItem::GroupItem);
    ConfigurationTreeItemHwInfo entry(nullptr, HardwareListEntry{"Card 1", "card info", &factory});
    ConfigurationTreeItemTraceInfo plugin(&traceFactory, "Trace (1.2.0.0)", "trace info", nullptr);
    // These two items dispose of their card and trace when they go, so the test frees neither.
    auto hardwareItem = std::make_unique<ConfigurationTreeItemHardware>(nullptr, hardware);
    auto traceItem = std::make_unique<ConfigurationTreeItemTrace>(nullptr, trace, "Trace 9");

    struct Row {
        const char* what;
        ConfigurationTreeItem* item;
        // A plain number instead of an enumerator, so renumbering the kinds fails the test.
        int kind;
        QString display, info, toolTip, name, factoryName;
        QByteArray mime;
    };
    // Kinds 4 and 7, which stand for something yet to be created, alone carry mime data: the
    // card's name for one, the factory's name for the other, not the title it displays. A hardware
    // item displays its name, yet getName() answers an empty text; a trace gives its name in both.
    const Row rows[] = {
        {"base", &base, 0, "base Item", "no Info available", "", "", "", {}},
        {"static", &group, 1, "Traces", "group info", "group info", "", "", {}},
        {"hw info", &entry, 4, "Card 1", "card info", "card info", "Card 1", "Stub Cards", "Card 1"},
        {"trace info", &plugin, 7, "Trace (1.2.0.0)", "trace info", "trace info", "", "", "Stub Trace"},
        {"hardware", hardwareItem.get(), 3, "Card 1", "info of Card 1", "info of Card 1", "", "Stub Cards", {}},
        {"trace", traceItem.get(), 6, "Trace 9", "Trace 9", "", "Trace 9", "", {}},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, as the source line is the same for each row.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.item->getKind(), row.kind);
        EXPECT_EQ(row.item->data(0, Qt::DisplayRole).toString(), row.display);
        EXPECT_EQ(row.item->getInfo(), row.info);
        const QVariant toolTip = row.item->data(0, Qt::ToolTipRole);
        EXPECT_TRUE(toolTip.isValid()) << "an empty tool tip is still a text";
        EXPECT_EQ(toolTip.toString(), row.toolTip);
        EXPECT_EQ(row.item->getName(), row.name);
        EXPECT_EQ(row.item->getFactoryName(), row.factoryName);
        EXPECT_EQ(row.item->getMimeData(), row.mime);
        // A role or column that an item does not serve gives an invalid QVariant, unlike the empty
        // tool tip above.
        EXPECT_FALSE(row.item->data(0, Qt::EditRole).isValid());
        EXPECT_FALSE(row.item->data(2, Qt::DisplayRole).isValid());
        EXPECT_EQ(row.item->data(1, Qt::DisplayRole).toString(), QString(": %1").arg(row.item->getSerial()));
        // Comparing two truth values checks both directions: kind 3 must have a source and the
        // other kinds must not. The sink works the same way for kind 6.
        EXPECT_EQ(row.item->getDataSource() != nullptr, row.kind == 3);
        EXPECT_EQ(row.item->getDataSink() != nullptr, row.kind == 6);
    }
    // Only a hardware item has a picture, and only in column 0.
    EXPECT_EQ(hardwareItem->data(0, Qt::DecorationRole).value<QPixmap>().size(), QSize(4, 4));
    EXPECT_FALSE(hardwareItem->data(1, Qt::DecorationRole).isValid());
    EXPECT_FALSE(entry.data(0, Qt::DecorationRole).isValid());

    // Renaming reaches a trace only.
    traceItem->setName("Renamed");
    EXPECT_EQ(trace->getName(), "Renamed");
    hardwareItem->setName("Other");
    EXPECT_EQ(hardware->getName(), "Card 1");
}

TEST_F(TreeItemDataTest, ATraceItemNamesItsTraceAndFeedsItOneEmptyPacket)
{
    auto* trace = static_cast<StubTrace*>(traceFactory.create(nullptr));
    ConfigurationTreeItemTrace item(nullptr, trace, "First");
    EXPECT_EQ(trace->getName(), "First");
    // Both counters at 1 mean that the single packet was the empty one.
    EXPECT_EQ(trace->packets, 1);
    EXPECT_EQ(trace->emptyPackets, 1);
}

TEST_F(TreeItemDataTest, DeletingAHardwareItemDeletesItsDockThenReleasesItThenDeletesItsTracesInOrder)
{
    QMainWindow window;
    auto* hardware = factory.getHardware("Card 1");
    auto* hardwareDock = new QDockWidget("Card 1", &window);
    // The widget is what ties the card to its dock: the item below is handed the card, never the
    // dock.
    hardwareDock->setWidget(hardware->getConfigWidget(&window));
    auto* item = new ConfigurationTreeItemHardware(nullptr, hardware);
    // A QPointer turns null when its dock is destroyed, so the checks after the deletion touch no
    // dead object.
    QList<QPointer<QDockWidget>> traceDocks;
    for (const char* name : {"Trace A", "Trace B"}) {
        auto* trace = traceFactory.create(nullptr);
        auto* dock = new QDockWidget(name, &window);
        dock->setWidget(trace->getWidget(&window));
        traceDocks << dock;
        item->appendChild(new ConfigurationTreeItemTrace(nullptr, trace, name));
    }
    QPointer<QDockWidget> watchedDock = hardwareDock;
    // Puts the dock's end into the stubs' journal, so that one list shows the whole order. The
    // trace docks are not journalled, only checked by pointer.
    QObject::connect(hardwareDock, &QObject::destroyed, [] { journal() << "dock"; });

    // Drops what the setup may have written, leaving the deletion alone to be compared.
    journal().clear();
    delete item;
    // The card goes before its traces, in keeping with the rule tested above: an item's own part
    // first, then its children from first to last.
    EXPECT_EQ(journal(), (QStringList{"dock", "release Card 1", "delete Card 1", "delete Trace A", "delete Trace B"}));
    EXPECT_TRUE(watchedDock.isNull());
    EXPECT_TRUE(traceDocks[0].isNull());
    EXPECT_TRUE(traceDocks[1].isNull());
    EXPECT_EQ(factory.objectCount(), 0);
}

TEST_F(TreeItemDataTest, ShowWidgetShowsAndRaisesTheDock)
{
    QMainWindow window;
    auto* trace = traceFactory.create(nullptr);
    auto* dock = new QDockWidget("Trace", &window);
    dock->setWidget(trace->getWidget(&window));
    dock->hide();
    ConfigurationTreeItemTrace item(nullptr, trace, "Trace");
    item.showWidget();
    // The window is never shown, so isVisible() would be false either way; isHidden() tells the
    // dock's own state.
    EXPECT_FALSE(dock->isHidden());
}
