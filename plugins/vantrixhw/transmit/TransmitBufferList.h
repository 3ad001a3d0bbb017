#pragma once

#include "cardapi/api/tvBase.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QDomElement;
class QDomNode;
class TransmitBufferBase;

// The transmit buffers of one card, FlexRay and CAN, as the table of the transmit view: one row
// per buffer and a last row through which a buffer is added. Takes the user's edits, checks the
// FlexRay buffers against the static segment of their controller, configures the buffers at a
// measurement's pre-start, sends them while it runs and deactivates them at its stop.
//
// Rows come and go with layoutAboutToBeChanged and layoutChanged, never a reset: the table changes
// while the user edits, and persistent indexes (open editors among them) move with their rows; those
// of a deleted row become invalid.
class TransmitBufferList : public QAbstractListModel {
    Q_OBJECT
public:
    // Item data beside Qt's own roles, read and written by the delegates of the view.
    enum Role {
        TimerEnabledRole = 0x10000,
        TimerValueRole = 0x10001,
        BusTypeRole = 0x10002,
        LengthRole = 0x10003,
        PayloadRole = 0x10004,
        StaticSegmentRole = 0x10005,
        FlagsRole = 0x10006,
        MonitoringRole = 0x10007,
    };
    static constexpr int kColumns = 8;

    // `hardware` is the parent and answers the FlexRay payload maxima.
    explicit TransmitBufferList(QObject* hardware);
    ~TransmitBufferList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The transmit view, created with `parent` on the first call; it belongs to its Qt parent.
    QWidget* getView(QWidget* parent);
    // FlexRay controller count in the low byte, CAN controller count in the next.
    void setControllerCounts(quint16 counts);
    // Static slot count per FlexRay controller index; a controller not named has none.
    void setStaticSlots(QMap<int, quint16> slotCounts);
    // Switches the cyclic sending of a buffer row; other rows are ignored.
    void setTimerEnabled(int row, bool on);
    // Bus 0 FlexRay, 1 CAN: whether the card has a controller of it.
    bool hasControllers(int bus) const;

    // The "Buffer" elements, as children of `node`. Loading appends to the buffers there are.
    void save(QDomNode node);
    void load(QDomNode node);

    // The buffer of a row; null for the add row and beyond.
    TransmitBufferBase* buffer(int row) const;

    // --- for the buffers
    // The open card while a measurement runs (from pre-start to stop); null otherwise.
    tvHandle getHandle() const;
    // In 16-bit words: what that FlexRay controller allows for the frame id.
    quint16 getMaxPayloadLength(int cc, quint32 id);
    // The CAN message buffer a transmission on that controller tries first, and the one that took
    // the last frame: the next one is tried first after it.
    quint32 nextCanMessageBuffer(int cc) const;
    void canMessageBufferTaken(int cc, quint32 number);
    // Every CAN message buffer of that controller refused a frame: timed sends on it rest for
    // TransmitBufferCan::kRestMs. True the first time in a measurement, when the buffer warns.
    bool canMessageBuffersFull(int cc);
    bool isCanControllerResting(int cc) const;

    // --- seams for tests and benchmarks
    void setClock(std::function<qint64()> clock);
    // Where getMaxPayloadLength asks; by default the hardware object.
    void setMaxPayloadLengthSource(std::function<quint16(int cc, quint32 id)> source);

public slots:
    // Resets every FlexRay controller's message buffers and activates every buffer.
    virtual void monitoringPreStart(tvHandle handle);
    virtual void monitoringStart(tvHandle handle);
    // Deactivates every buffer and stops their timers.
    virtual void monitoringStop();
    virtual void monitoringPostStop();
    // The card no longer answers (its receive failed): the timed sends stop, and nothing reaches
    // the card until the measurement stops.
    void cardLost();
    // Sends the buffer of that row once.
    void transmit(int row);

signals:
    void logMessage(QString source, QString message, int type = 1);

private:
    // Milliseconds of a monotonic clock.
    qint64 nowMs() const;
    bool isBufferRow(int row) const;
    int controllerCount(int bus) const;
    quint16 staticSlotsOf(int cc) const;
    // FlexRay buffer whose controller has no static segment.
    bool isSwitchedOff(TransmitBufferBase* buffer) const;
    // FlexRay buffer whose id lies in its controller's static segment.
    bool isInStaticSegment(TransmitBufferBase* buffer) const;
    QStringList choices(int row, int column) const;
    // Why a buffer read from `element` is refused, as its log line; empty when it is taken.
    QString refusalOf(TransmitBufferBase* buffer, const QDomElement& element) const;

    TransmitBufferBase* createBuffer(int bus);
    bool setBus(int row, const QString& text);
    bool setController(TransmitBufferBase* buffer, const QString& text);
    bool setType(TransmitBufferBase* buffer, const QString& text);
    bool setFrameId(TransmitBufferBase* buffer, const QVariant& value);
    bool setRole(TransmitBufferBase* buffer, int column, const QVariant& value, int role);

    // Checks every FlexRay buffer against the static segment and against the others.
    void validate();
    // Announces a change of the table around `change`. `rowMap` tells where an old row went (-1:
    // deleted); without one every row stays.
    void changeLayout(const std::function<void()>& change, const std::function<int(int)>& rowMap = {});

    bool monitoring = false;
    QObject* hardware;
    QPointer<QWidget> view; // belongs to its Qt parent
    QList<TransmitBufferBase*> buffers;
    quint16 controllerCounts = 0;
    QMap<int, quint16> staticSlots;
    tvHandle handle = nullptr;

    // Per CAN controller, for this measurement.
    QHash<int, quint32> canNext;
    QHash<int, qint64> canRestingUntil; // on the clock
    bool canShortageWarned = false;
    std::function<qint64()> clock;
    std::function<quint16(int, quint32)> maxPayloadLength;
};
