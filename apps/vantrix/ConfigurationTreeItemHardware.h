#pragma once

#include "apps/vantrix/ConfigurationTreeItem.h"

namespace iVantrixHardware {
class VantrixHardwareIF;
}

// One configured hardware object under "Configurations". Owns the object (handed back to its
// factory on destruction) and the dock that shows its configuration widget.
class ConfigurationTreeItemHardware : public ConfigurationTreeItem {
public:
    ConfigurationTreeItemHardware(ConfigurationTreeModel* model, iVantrixHardware::VantrixHardwareIF* hardware);
    // Deletes the dock, then releases the hardware to its factory; the traces below go after.
    ~ConfigurationTreeItemHardware() override;

    QVariant data(int column, int role) const override;
    QString getInfo() const override;
    QString getFactoryName() const override;
    iData::DataSourceIF* getDataSource() const override;
    void showWidget() override;

    iVantrixHardware::VantrixHardwareIF* getObject() const;

private:
    iVantrixHardware::VantrixHardwareIF* hardware_;
};
