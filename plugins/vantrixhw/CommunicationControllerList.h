#pragma once

#include "plugins/vantrixhw/KeptSection.h"

#include <QAbstractListModel>
#include <QString>

class Hardware;
class QDomNode;

// The communication controllers of one card: one object per FlexRay and CAN controller the card
// has had, configured on the card at each measurement's pre-start and started and stopped with it.
// Shown as the controller table of the hardware's configuration widget.
class CommunicationControllerList : public QAbstractListModel {
    Q_OBJECT
public:
    CommunicationControllerList(Hardware* hardware, QObject* parent);
    ~CommunicationControllerList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Creates the controller the first time it is wanted enabled; otherwise enables or disables it.
    void setController(int busType, int index, bool enabled);
    // In 16-bit words: what the FlexRay controller `ccIndex` allows for that frame id.
    quint16 getMaxPayloadLength(int ccIndex, unsigned frameId);

    // The "CommunicationController" elements, as children of `parent`.
    void save(QDomNode& parent);
    void load(QDomNode& parent);

public slots:
    virtual void monitoringPreStart();
    virtual void monitoringStart(bool reset);
    void monitoringStart() { monitoringStart(true); }
    virtual void monitoringStop();
    virtual void monitoringPostStop();

signals:
    void updated();
    void logMessage(QString source, QString message, int type = 1);

private:
    Hardware* hardware_;
    KeptSection section_;
};
