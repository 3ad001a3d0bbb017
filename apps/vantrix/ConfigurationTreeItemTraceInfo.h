/*
 * Declares the node for a trace plug-in on offer, which stores its display texts and refers to the
 * factory that makes the traces.
 */
#pragma once

#include "apps/vantrix/ConfigurationTreeItem.h"

namespace iLedgero {
class LedgeroFactoryIF;
}

// One trace plug-in, listed under "Traces".
class ConfigurationTreeItemTraceInfo : public ConfigurationTreeItem {
public:
    ConfigurationTreeItemTraceInfo(iLedgero::LedgeroFactoryIF* factory, const QString& name, const QString& info,
                                   ConfigurationTreeModel* model);

    QVariant data(int column, int role) const override;
    QString getInfo() const override;
    QByteArray getMimeData() const override;

private:
    // Not owned: the item never deletes it. Null gives an empty drag payload.
    iLedgero::LedgeroFactoryIF* factory_;
    QString name_;
    QString info_;
};
