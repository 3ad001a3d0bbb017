/*
 * Carries its XML children from load to save in a KeptSection, and hands out one view widget,
 * created on demand.
 */
#include "plugins/vantrixhw/TransmitBufferList.h"

#include "plugins/vantrixhw/Hardware.h"

#include <QDomNode>

// `hardware` is also the Qt parent, so it deletes this list unless the list goes first.
TransmitBufferList::TransmitBufferList(Hardware* hardware) : QAbstractTableModel(hardware), hardware_(hardware) {}

TransmitBufferList::~TransmitBufferList() = default;

int TransmitBufferList::rowCount(const QModelIndex&) const
{
    return 0;
}

int TransmitBufferList::columnCount(const QModelIndex&) const
{
    return 0;
}

QVariant TransmitBufferList::data(const QModelIndex&, int) const
{
    return {};
}

QWidget* TransmitBufferList::getView(QWidget* parent)
{
    // While the view lives, later calls return it and ignore their `parent`.
    if (view_ == nullptr)
        view_ = new QWidget(parent);
    return view_;
}

void TransmitBufferList::setControllerCounts(quint16) {}

void TransmitBufferList::setStaticSlots(QMap<int, quint16>) {}

void TransmitBufferList::save(QDomNode node)
{
    // QDomNode refers to a shared node, so children appended through this by-value copy reach the
    // caller's document.
    section_.save(node);
}

void TransmitBufferList::load(QDomNode node)
{
    section_.load(node);
}

void TransmitBufferList::monitoringPreStart(tvHandle) {}

void TransmitBufferList::monitoringStart(tvHandle) {}

void TransmitBufferList::monitoringStop() {}

void TransmitBufferList::monitoringPostStop() {}
