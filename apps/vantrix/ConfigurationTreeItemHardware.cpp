#include "apps/vantrix/ConfigurationTreeItemHardware.h"

#include "interfaces/VantrixHardwareIF.h"

#include <QWidget>

ConfigurationTreeItemHardware::ConfigurationTreeItemHardware(ConfigurationTreeModel* model,
                                                             iVantrixHardware::VantrixHardwareIF* hardware)
    : ConfigurationTreeItem(model)
    , hardware_(hardware)
{
    setKind(HardwareItem);
}

ConfigurationTreeItemHardware::~ConfigurationTreeItemHardware()
{
    // The dock goes first: it holds the configuration widget, which the hardware owns no more.
    if (QWidget* widget = hardware_->getConfigWidget(nullptr))
        delete widget->parentWidget();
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
    return hardware_;
}

void ConfigurationTreeItemHardware::showWidget()
{
    QWidget* widget = hardware_->getConfigWidget(nullptr);
    if (QWidget* dock = widget ? widget->parentWidget() : nullptr) {
        dock->setVisible(true);
        dock->raise();
    }
}

iVantrixHardware::VantrixHardwareIF* ConfigurationTreeItemHardware::getObject() const
{
    return hardware_;
}
