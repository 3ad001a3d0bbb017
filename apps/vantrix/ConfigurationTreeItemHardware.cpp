/*
 * Presents one hardware object as a tree node. Name, status icon, information and factory name are
 * asked of the object when needed and not stored, so a repaint shows its current state.
 */
#include "apps/vantrix/ConfigurationTreeItemHardware.h"

#include "interfaces/VantrixHardwareIF.h"


ConfigurationTreeItemHardware::ConfigurationTreeItemHardware(ConfigurationTreeModel* model,
                                                             iVantrixHardware::VantrixHardwareIF* hardware)
    : ConfigurationTreeItem(model)
    , hardware_(hardware)
{
    setKind(HardwareItem);
}

ConfigurationTreeItemHardware::~ConfigurationTreeItemHardware()
{
    // The dock is reached through the hardware's own widget, so this must come before the release;
    // afterwards the object may no longer be asked.
    deleteDockOf(hardware_->getConfigWidget(nullptr));
    hardware_->getFactory()->releaseHardware(hardware_);
}

QVariant ConfigurationTreeItemHardware::data(int column, int role) const
{
    if (role == Qt::DisplayRole && column == 0)
        return hardware_->getName();
    if (role == Qt::DecorationRole && column == 0)
        return hardware_->getStatusIcon();
    if (role == Qt::ToolTipRole)
        return getInfo();
    return ConfigurationTreeItem::data(column, role);
}

QString ConfigurationTreeItemHardware::getInfo() const
{
    return hardware_->getInfo();
}

QString ConfigurationTreeItemHardware::getFactoryName() const
{
    return hardware_->getFactory()->getName();
}

iData::DataSourceIF* ConfigurationTreeItemHardware::getDataSource() const
{
    // The hardware object is itself the data source. The item keeps ownership of the pointer it
    // returns.
    return hardware_;
}

void ConfigurationTreeItemHardware::showWidget()
{
    showDockOf(hardware_->getConfigWidget(nullptr));
}

iVantrixHardware::VantrixHardwareIF* ConfigurationTreeItemHardware::getObject() const
{
    return hardware_;
}
