/*
 * Presents an empty table to its views: no rows, no data and a maximum payload length of 0, with
 * monitoring calls that do nothing. Configuration is passed on, as load() and save() hand their
 * node to the same section_ object.
 */
#include "plugins/vantrixhw/CommunicationControllerList.h"

#include <QDomNode>

// The QObject parent owns the list; the hardware pointer is stored without taking ownership.
CommunicationControllerList::CommunicationControllerList(Hardware* hardware, QObject* parent)
    : QAbstractListModel(parent), hardware_(hardware)
{
}

CommunicationControllerList::~CommunicationControllerList() = default;

int CommunicationControllerList::rowCount(const QModelIndex&) const
{
    return 0;
}

QVariant CommunicationControllerList::data(const QModelIndex&, int) const
{
    return {};
}

void CommunicationControllerList::setController(int, int, bool) {}

quint16 CommunicationControllerList::getMaxPayloadLength(int, unsigned)
{
    return 0;
}

void CommunicationControllerList::save(QDomNode& parent)
{
    section_.save(parent);
}

void CommunicationControllerList::load(QDomNode& parent)
{
    section_.load(parent);
}

void CommunicationControllerList::monitoringPreStart() {}

void CommunicationControllerList::monitoringStart(bool) {}

void CommunicationControllerList::monitoringStop() {}

void CommunicationControllerList::monitoringPostStop() {}
