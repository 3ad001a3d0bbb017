#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/vantrixhw/KeptSection.h"

#include <QAbstractTableModel>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

class Hardware;
class QDomNode;

// The transmit buffers of one card, FlexRay and CAN, as the table of the transmit view: configured
// on the card at pre-start, sent once or cyclically while a measurement runs, deactivated at stop.
class TransmitBufferList : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TransmitBufferList(Hardware* hardware);
    ~TransmitBufferList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The transmit view, created with `parent` on the first call.
    QWidget* getView(QWidget* parent);
    // FlexRay controller count in the low byte, CAN controller count in the next.
    void setControllerCounts(quint16 counts);
    // Static slot count per FlexRay controller index.
    void setStaticSlots(QMap<int, quint16> slots);

    // The "Buffer" elements, as children of `node`.
    void save(QDomNode node);
    void load(QDomNode node);

public slots:
    virtual void monitoringPreStart(tvHandle handle);
    virtual void monitoringStart(tvHandle handle);
    // Deactivates every buffer and stops their timers.
    virtual void monitoringStop();
    virtual void monitoringPostStop();

signals:
    void logMessage(QString source, QString message, int type = 1);

private:
    Hardware* hardware_;
    QPointer<QWidget> view_; // belongs to its Qt parent
    KeptSection section_;
};
