#include "apps/vantrix/ConfigurationTreeItemTrace.h"

#include "interfaces/LedgeroIF.h"
#include "packet/TarvicPacket.h"


ConfigurationTreeItemTrace::ConfigurationTreeItemTrace(ConfigurationTreeModel* model, iLedgero::LedgeroIF* trace,
                                                       const QString& name)
    : ConfigurationTreeItem(model)
    , trace_(trace)
{
    setKind(TraceItem);
    trace_->setName(name);
    TarvicPacket empty(nullptr);
    static_cast<iData::DataSinkIF*>(trace_)->addPacket(&empty);
}

ConfigurationTreeItemTrace::~ConfigurationTreeItemTrace()
{
    deleteDockOf(trace_->getWidget(nullptr));
    delete trace_;
}

QVariant ConfigurationTreeItemTrace::data(int column, int role) const
{
    if (role == Qt::DisplayRole && column == 0)
        return trace_->getName();
    return ConfigurationTreeItem::data(column, role);
}

QString ConfigurationTreeItemTrace::getInfo() const
{
    return trace_->getName();
}

void ConfigurationTreeItemTrace::setName(const QString& name)
{
    trace_->setName(name);
}

QString ConfigurationTreeItemTrace::getName() const
{
    return trace_->getName();
}

iData::DataSinkIF* ConfigurationTreeItemTrace::getDataSink() const
{
    return trace_;
}

void ConfigurationTreeItemTrace::showWidget()
{
    showDockOf(trace_->getWidget(nullptr));
}

iLedgero::LedgeroIF* ConfigurationTreeItemTrace::getObject() const
{
    return trace_;
}
