#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

class ConfigurationTreeModel;
class QWidget;

namespace iData {
class DataSinkIF;
class DataSourceIF;
} // namespace iData

// One node of the analyser's configuration tree. Items own their children; an item that wraps a
// configured object also owns that object and its dock, so deleting an item removes everything
// below it. The model tells items apart by their kind only.
class ConfigurationTreeItem {
public:
    // The kinds the model decides drag, drop, context menu and persistence by.
    enum Kind {
        SeparatorItem = 0,
        GroupItem = 1,
        ConfigurationsItem = 2,
        HardwareItem = 3,
        HwInfoItem = 4,
        // Belongs to no item; the drag rules still treat it as draggable.
        UnassignedItem = 5,
        TraceItem = 6,
        TraceInfoItem = 7,
        // A configured hardware or trace whose plug-in is missing, kept as it was read.
        KeptItem = 8,
    };

    explicit ConfigurationTreeItem(ConfigurationTreeModel* model);
    // Deletes the children first to last, then leaves the parent's list.
    virtual ~ConfigurationTreeItem();

    ConfigurationTreeItem(const ConfigurationTreeItem&) = delete;
    ConfigurationTreeItem& operator=(const ConfigurationTreeItem&) = delete;

    virtual QVariant data(int column, int role) const;
    virtual QString getInfo() const;
    virtual void setName(const QString& name);
    virtual QString getName() const;
    // The payload the item gives to a drag, as 8-bit text.
    virtual QByteArray getMimeData() const;
    virtual QString getFactoryName() const;
    virtual iData::DataSourceIF* getDataSource() const;
    virtual iData::DataSinkIF* getDataSink() const;
    // Shows and raises the dock of the wrapped object, where there is one.
    virtual void showWidget();

    int childCount() const;
    // Null outside 0 .. childCount() - 1.
    ConfigurationTreeItem* child(int row) const;
    // The position in the parent's list; 0 without parent.
    int row() const;
    ConfigurationTreeItem* parent() const;
    int getKind() const;
    ConfigurationTreeModel* getModel() const;
    int getSerial() const;

    // Each of the two keeps both sides consistent: the child ends up listed once, at the end.
    void appendChild(ConfigurationTreeItem* child);
    void setParent(ConfigurationTreeItem* parent);
    // Drops the first occurrence from the list; the child's parent pointer is left alone.
    void removeChild(ConfigurationTreeItem* child);
    void deleteChildren();

    // True when `item` is this item or lies below it.
    bool contains(const ConfigurationTreeItem* item) const;

protected:
    void setKind(int kind);
    // The dock of an object's widget is the widget's parent.
    static void showDockOf(QWidget* widget);
    static void deleteDockOf(QWidget* widget);

private:
    QList<ConfigurationTreeItem*> children_;
    ConfigurationTreeItem* parentItem_ = nullptr;
    int kind_ = SeparatorItem;
    ConfigurationTreeModel* model_;
    int serial_;
};
