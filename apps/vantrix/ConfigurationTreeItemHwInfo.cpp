/*
 * Shows one available card from texts copied out of a hardware list entry. Factory name and
 * identifier together are what the model needs to configure the card, by double click or by drag.
 */
#include "apps/vantrix/ConfigurationTreeItemHwInfo.h"

#include "interfaces/VantrixHardwareIF.h"

ConfigurationTreeItemHwInfo::ConfigurationTreeItemHwInfo(ConfigurationTreeModel* model, const HardwareListEntry& entry)
    : ConfigurationTreeItem(model)
    , identifier_(entry.identifier)
    , info_(entry.info)
    , factory_(entry.factory)
{
    setKind(HwInfoItem);
}

QVariant ConfigurationTreeItemHwInfo::data(int column, int role) const
{
    if (role == Qt::DisplayRole && column == 0)
        return identifier_;
    if (role == Qt::ToolTipRole)
        return getInfo();
    return ConfigurationTreeItem::data(column, role);
}

QString ConfigurationTreeItemHwInfo::getInfo() const
{
    return info_;
}

QString ConfigurationTreeItemHwInfo::getName() const
{
    return identifier_;
}

QByteArray ConfigurationTreeItemHwInfo::getMimeData() const
{
    // The model's drop code reads the payload back as Latin-1, so both sides must keep the same
    // encoding.
    return identifier_.toLatin1();
}

QString ConfigurationTreeItemHwInfo::getFactoryName() const
{
    // Without a factory the name is empty.
    return factory_ ? factory_->getName() : QString();
}

iVantrixHardware::VantrixHardwareFactoryIF* ConfigurationTreeItemHwInfo::getFactory() const
{
    return factory_;
}
