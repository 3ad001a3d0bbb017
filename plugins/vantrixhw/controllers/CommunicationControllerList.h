#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <functional>

class CommunicationControllerBase;
class Hardware;
class QDomNode;

// The communication controllers of one card: one object per FlexRay and CAN controller the card
// has had, configured on the card at each measurement's pre-start and started and stopped with it.
// Shown as the controller table of the hardware's configuration widget: column 0 the enable state
// (a click switches an available, idle controller), column 1 the name. Available controllers come
// first, each group by name. Controllers are never removed: one the card lacks is only disabled
// and keeps its settings for a later card.
class CommunicationControllerList : public QAbstractListModel {
    Q_OBJECT
public:
    CommunicationControllerList(Hardware* hardware, QObject* parent);
    ~CommunicationControllerList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Creates the controller the first time it is wanted enabled; otherwise enables or disables it
    // (with `keepEnableState`, a wanted controller that exists keeps the enable state it has).
    // Then updates it.
    void setController(int busType, int index, bool enabled, bool keepEnableState = false);
    // The first controller of that bus type and index in row order; null when there is none.
    CommunicationControllerBase* findController(int busType, int index) const;
    // The controllers of that bus type the card has.
    int countAvailable(int busType) const;
    // The controllers in row order.
    QList<CommunicationControllerBase*> controllers() const;
    // Of the FlexRay controller `ccIndex`, as last read back from the card; 0 when there is none.
    quint16 getStaticSlotCount(int ccIndex) const;
    // In 16-bit words: what the FlexRay controller `ccIndex` allows for that frame id; 0 when the
    // list has no such controller.
    quint16 getMaxPayloadLength(int ccIndex, unsigned frameId) const;

    // One "CommunicationController" element per controller, as children of `parent`.
    void save(QDomNode& parent);
    // Creates and reads a controller per well-formed "CommunicationController" child of `parent`;
    // anything else is skipped.
    void load(QDomNode& parent);

public slots:
    // Sorts, then tells the views and the configuration widget.
    void update();
    // Switches the controller of a column-0 cell on or off, when it is available and idle.
    void onClicked(QModelIndex index);
    virtual void monitoringPreStart();
    virtual void monitoringStart(bool reset);
    void monitoringStart() { monitoringStart(true); }
    virtual void monitoringStop();
    virtual void monitoringPostStop();

signals:
    void updated();
    void logMessage(QString source, QString message, int type = 1);

private:
    CommunicationControllerBase* createController(int busType, int index);
    // Runs a stage on each controller in row order.
    void forEachRow(const std::function<void(CommunicationControllerBase*)>& stage);

    Hardware* hardware_;
    QList<CommunicationControllerBase*> controllers_; // children of this list, in row order
};
