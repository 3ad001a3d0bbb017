/*
 * Shows one trace plug-in by its title and description, and supplies the drag payload from which
 * the model creates a trace.
 */
#include "apps/vantrix/ConfigurationTreeItemTraceInfo.h"

#include "interfaces/LedgeroIF.h"

ConfigurationTreeItemTraceInfo::ConfigurationTreeItemTraceInfo(iLedgero::LedgeroFactoryIF* factory,
                                                               const QString& name, const QString& info,
                                                               ConfigurationTreeModel* model)
    : ConfigurationTreeItem(model)
    , factory_(factory)
    , name_(name)
    , info_(info)
{
    setKind(TraceInfoItem);
}

QVariant ConfigurationTreeItemTraceInfo::data(int column, int role) const
{
    if (role == Qt::DisplayRole && column == 0)
        return name_;
    if (role == Qt::ToolTipRole)
        return getInfo();
    return ConfigurationTreeItem::data(column, role);
}

QString ConfigurationTreeItemTraceInfo::getInfo() const
{
    return info_;
}

QByteArray ConfigurationTreeItemTraceInfo::getMimeData() const
{
    // The payload is the factory's name, not the title shown, because the model looks the factory
    // up by it. Without a factory it is empty, and the model refuses such a drop.
    return factory_ ? factory_->name().toLatin1() : QByteArray();
}
