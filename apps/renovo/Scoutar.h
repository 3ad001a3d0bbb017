#pragma once

#include "appservices/iSerialize.h"
#include "interfaces/BrowserHardwareIF.h"
#include "interfaces/BrowserPluginIF.h"

#include <QAbstractListModel>
#include <QList>

// The device type of the browser's signal and the window's slot, written as both name it.
using iUpdaterHardware::BrowserHardwareIF;

// The devices the update plug-ins offer, one row each (name, firmware version), and the one
// selected. Its construction loads the update plug-ins and restores the program's section
// "Renovo" of the configuration, which may ask for the terms of use; the first refresh follows
// 50 ms later, in the first event loop that runs.
//
// Every refresh deletes all devices and asks every plug-in again, so a device, and any page built
// from it, lives only until the next refresh, which ends by selecting row 0.
class Scoutar : public QAbstractListModel, public iSerialize {
    Q_OBJECT

public:
    explicit Scoutar(QObject* parent = nullptr);
    ~Scoutar() override;

    // The number of devices at the top level; a flat list has no rows below a row.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // "Row %1" for every section in both orientations, as display text only.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void save(QDomNode& section) override;
    void load(const QDomNode& section) override;

    // Makes the device of `row` the selected one and announces it; outside the list, null. It
    // announces also when nothing changes.
    void selectRow(int row);
    // The row of `hw`, or the number of rows when it is not listed.
    int indexOf(BrowserHardwareIF* hw) const;
    // The device of `row`, null outside the list.
    BrowserHardwareIF* hardwareAt(int row) const;

signals:
    void hardwareSelected(BrowserHardwareIF* hw);
    void logMessage(QString source, QString message, int type = 1);

public slots:
    // Deletes every device and asks every plug-in for its devices now; selects row 0.
    void update();
    // Deletes every device and empties the list.
    void clear();

private:
    void loadPlugins();
    void emitLayoutChanged();

    QList<BrowserHardwareIF*> hardware_;
    // Owned by their plug-ins, which live until the process ends.
    QList<iUpdaterHardware::BrowserPluginIF*> plugins_;
    BrowserHardwareIF* selected_ = nullptr;
};
