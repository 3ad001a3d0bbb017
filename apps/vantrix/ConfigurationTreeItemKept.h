#pragma once

#include "apps/vantrix/ConfigurationTreeItem.h"

#include <QDomDocument>
#include <QDomElement>

// A "Hardware" or "Trace" element of the configuration whose plug-in is not there: kept as it was
// read, in its place among the configured items, and written back unchanged, so the configuration
// is whole again once the plug-in is back.
class ConfigurationTreeItemKept : public ConfigurationTreeItem {
public:
    // Keeps a copy of `element` with everything below it; `reason` says why it is not used.
    ConfigurationTreeItemKept(ConfigurationTreeModel* model, const QDomElement& element, const QString& reason);

    QVariant data(int column, int role) const override;
    QString getInfo() const override;
    QString getName() const override;
    QString getFactoryName() const override;

    // Appends an unchanged copy of the kept element to `node`.
    void save(QDomNode& node) const;

private:
    QDomDocument document_;
    QString reason_;
};
