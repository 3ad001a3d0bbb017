/*
 * Presents one trace object as a tree node and manages its dock. The dock is either handed in at
 * construction or found as the parent of the trace's widget, and hasDock_ records which way
 * applies for showing and deleting.
 */
#include "apps/vantrix/ConfigurationTreeItemTrace.h"

#include "interfaces/LedgeroIF.h"
#include "packet/TarvicPacket.h"


ConfigurationTreeItemTrace::ConfigurationTreeItemTrace(ConfigurationTreeModel* model, iLedgero::LedgeroIF* trace,
                                                       const QString& name, QWidget* dock)
    : ConfigurationTreeItem(model)
    , trace_(trace)
    , dock_(dock)
    , hasDock_(dock != nullptr)
{
    setKind(TraceItem);
    trace_->setName(name);
    TarvicPacket empty(nullptr);
    // The record lives on the stack, so the pointer is valid only until the constructor returns.
    static_cast<iData::DataSinkIF*>(trace_)->addPacket(&empty);
}

ConfigurationTreeItemTrace::~ConfigurationTreeItemTrace()
{
    // A dock that never opened has not asked the trace for its widget: nor is it asked here.
    if (hasDock_)
        delete dock_;
    else
        deleteDockOf(trace_->getWidget(nullptr));
    // Last, because finding a dock through the widget needs the trace alive.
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
    // Tests the flag and not the pointer: a dock that was handed in and deleted since leaves dock_
    // null, and then nothing is shown and the trace is not asked for a widget.
    if (!hasDock_) {
        showDockOf(trace_->getWidget(nullptr));
    } else if (dock_) {
        dock_->setVisible(true);
        dock_->raise();
    }
}

iLedgero::LedgeroIF* ConfigurationTreeItemTrace::getObject() const
{
    return trace_;
}
