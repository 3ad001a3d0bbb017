#pragma once

#include "apps/vantrix/ConfigurationTreeItem.h"

// A fixed node: the invisible root, a group or the separator line.
class ConfigurationTreeItemStatic : public ConfigurationTreeItem {
public:
    ConfigurationTreeItemStatic(ConfigurationTreeModel* model, const QString& name, const QString& info, int kind);

    QVariant data(int column, int role) const override;
    QString getInfo() const override;

private:
    QString name_;
    QString info_;
};
