/*
 * Serves a fixed name and information text for nodes that wrap no object.
 */
#include "apps/vantrix/ConfigurationTreeItemStatic.h"

ConfigurationTreeItemStatic::ConfigurationTreeItemStatic(ConfigurationTreeModel* model, const QString& name,
                                                         const QString& info, int kind)
    : ConfigurationTreeItem(model)
    , name_(name)
    , info_(info)
{
    // The caller picks the kind, and with it how the model treats the node: a GroupItem is enabled
    // but cannot be selected, a SeparatorItem has no flags at all.
    setKind(kind);
}

QVariant ConfigurationTreeItemStatic::data(int column, int role) const
{
    if (role == Qt::DisplayRole && column == 0)
        return name_;
    if (role == Qt::ToolTipRole)
        return getInfo();
    return ConfigurationTreeItem::data(column, role);
}

QString ConfigurationTreeItemStatic::getInfo() const
{
    return info_;
}
