#pragma once

#include "apps/vantrix/ConfigurationTreeItem.h"

#include <QPointer>
#include <QWidget>

namespace iLedgero {
class LedgeroIF;
}

// One configured trace, under the hardware whose packets it receives. Owns the trace object and
// its dock.
class ConfigurationTreeItemTrace : public ConfigurationTreeItem {
public:
    // Names the trace, then hands it one empty packet record (a new trace is not monitoring and
    // drops it). `dock`, where given, is the trace's dock, which may make the trace's widget only
    // when it opens; else the dock is the widget's parent.
    ConfigurationTreeItemTrace(ConfigurationTreeModel* model, iLedgero::LedgeroIF* trace, const QString& name,
                               QWidget* dock = nullptr);
    // Deletes the dock, then the trace object.
    ~ConfigurationTreeItemTrace() override;

    QVariant data(int column, int role) const override;
    QString getInfo() const override;
    void setName(const QString& name) override;
    QString getName() const override;
    iData::DataSinkIF* getDataSink() const override;
    void showWidget() override;

    iLedgero::LedgeroIF* getObject() const;

private:
    iLedgero::LedgeroIF* trace_;
    QPointer<QWidget> dock_;
    bool hasDock_ = false;
};
