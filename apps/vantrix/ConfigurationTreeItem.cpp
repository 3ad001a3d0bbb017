/*
 * Links the nodes of the configuration tree and gives neutral answers to the queries that
 * subclasses override. Ownership runs from parent to child, so deleting a node deletes its
 * subtree. Each link is stored twice, in the parent's list and in the child's pointer: appendChild
 * and setParent keep the two in step, while removeChild touches the list alone.
 */
#include "apps/vantrix/ConfigurationTreeItem.h"

#include <QWidget>

namespace {
// Numbers every item of the process, never reused; the first item gets 1.
int gItemSerial = 0;
} // namespace

ConfigurationTreeItem::ConfigurationTreeItem(ConfigurationTreeModel* model)
    : model_(model)
    , serial_(++gItemSerial)
{
}

ConfigurationTreeItem::~ConfigurationTreeItem()
{
    // The children go while this node's list still exists, because a child's destructor calls back
    // into removeChild here. A subclass destructor has already run by now, so the object it wraps
    // is gone before the children are.
    deleteChildren();
    setParent(nullptr);
}

QVariant ConfigurationTreeItem::data(int column, int role) const
{
    if (role == Qt::DisplayRole && column == 0)
        return QStringLiteral("base Item");
    // Subclasses pass on what they do not answer, so this also serves them: the seventh item made
    // in the process gives ": 7".
    if (role == Qt::DisplayRole && column == 1)
        return QStringLiteral(": %1").arg(serial_);
    if (role == Qt::ToolTipRole)
        return QString("");
    return {};
}

QString ConfigurationTreeItem::getInfo() const
{
    return QStringLiteral("no Info available");
}

void ConfigurationTreeItem::setName(const QString&) {}

QString ConfigurationTreeItem::getName() const
{
    return {};
}

QByteArray ConfigurationTreeItem::getMimeData() const
{
    return {};
}

QString ConfigurationTreeItem::getFactoryName() const
{
    return {};
}

iData::DataSourceIF* ConfigurationTreeItem::getDataSource() const
{
    return nullptr;
}

iData::DataSinkIF* ConfigurationTreeItem::getDataSink() const
{
    return nullptr;
}

void ConfigurationTreeItem::showWidget() {}

int ConfigurationTreeItem::childCount() const
{
    return static_cast<int>(children_.size());
}

ConfigurationTreeItem* ConfigurationTreeItem::child(int row) const
{
    if (row < 0 || row >= children_.size())
        return nullptr;
    return children_.at(row);
}

int ConfigurationTreeItem::row() const
{
    if (!parentItem_)
        return 0;
    // The list holds non-const pointers, hence the cast; nothing is modified through it. The
    // search is linear in the number of siblings.
    return static_cast<int>(parentItem_->children_.indexOf(const_cast<ConfigurationTreeItem*>(this)));
}

ConfigurationTreeItem* ConfigurationTreeItem::parent() const
{
    return parentItem_;
}

int ConfigurationTreeItem::getKind() const
{
    return kind_;
}

ConfigurationTreeModel* ConfigurationTreeItem::getModel() const
{
    return model_;
}

int ConfigurationTreeItem::getSerial() const
{
    return serial_;
}

// appendChild and setParent call each other once: whichever side starts, the other side's call
// finds the link already made and stops.
void ConfigurationTreeItem::appendChild(ConfigurationTreeItem* child)
{
    child->setParent(this);
    // For a new child the nested call from setParent has already listed it, so this test prevents
    // a second entry.
    if (!children_.contains(child))
        children_.append(child);
}

void ConfigurationTreeItem::setParent(ConfigurationTreeItem* parent)
{
    if (parent == parentItem_)
        return;
    ConfigurationTreeItem* old = parentItem_;
    // Set before appendChild is called: the nested setParent must see the new parent and return,
    // or the two would call each other without end.
    parentItem_ = parent;
    if (parent)
        parent->appendChild(this);
    // With a null parent this is the only list change, which is how the destructor unlinks a node.
    if (old)
        old->removeChild(this);
}

void ConfigurationTreeItem::removeChild(ConfigurationTreeItem* child)
{
    children_.removeOne(child);
}

void ConfigurationTreeItem::deleteChildren()
{
    // Taken out of the list before the delete, so that the child's destructor finds no entry to
    // remove and the loop does not meet a dead pointer.
    while (!children_.isEmpty())
        delete children_.takeFirst();
}

bool ConfigurationTreeItem::contains(const ConfigurationTreeItem* item) const
{
    // Walks up from the item through its ancestors, so the cost is its depth and not the size of
    // this subtree; a null item gives false.
    for (const ConfigurationTreeItem* at = item; at; at = at->parentItem_) {
        if (at == this)
            return true;
    }
    return false;
}

void ConfigurationTreeItem::setKind(int kind)
{
    kind_ = kind;
}

void ConfigurationTreeItem::showDockOf(QWidget* widget)
{
    // A null widget, or one without a parent, leaves nothing to show and is ignored.
    if (QWidget* dock = widget ? widget->parentWidget() : nullptr) {
        dock->setVisible(true);
        dock->raise();
    }
}

void ConfigurationTreeItem::deleteDockOf(QWidget* widget)
{
    // Deleting the dock deletes the widget with it; the object holds it by a guarded pointer.
    if (widget)
        delete widget->parentWidget();
}
