/*
 * Declares the node for a card that can be configured but is not yet; it holds copies of the
 * entry's texts, so it does not depend on the list it was made from.
 */
#pragma once

#include "apps/vantrix/ConfigurationTreeItem.h"
#include "interfaces/HardwareListEntry.h"

// One card a hardware factory offers, listed under "Available Hardware".
class ConfigurationTreeItemHwInfo : public ConfigurationTreeItem {
public:
    ConfigurationTreeItemHwInfo(ConfigurationTreeModel* model, const HardwareListEntry& entry);

    QVariant data(int column, int role) const override;
    QString getInfo() const override;
    QString getName() const override;
    QByteArray getMimeData() const override;
    QString getFactoryName() const override;

    iVantrixHardware::VantrixHardwareFactoryIF* getFactory() const;

private:
    QString identifier_;
    QString info_;
    // Not owned: the item never releases it. It may be null.
    iVantrixHardware::VantrixHardwareFactoryIF* factory_;
};
