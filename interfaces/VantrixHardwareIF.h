#pragma once

#include "interfaces/DataSourceIF.h"
#include "interfaces/HardwareListEntry.h"
#include "interfaces/InterfacesGlobal.h"
#include "interfaces/MonitoringIF.h"
#include "interfaces/iSerialize.h"
#include "packet/PacketRun.h"
#include "packet/TarvicPacket.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

class QWidget;

namespace iVantrixHardware {

class VantrixHardwareFactoryIF;

// One card as the analyser sees it: placed in its configuration tree, asked for its name, status
// and configuration widget, saved and loaded through iSerialize, and driven through the four
// monitoring slots. The signals are declared here only: a signal declared again in an
// implementation would be another signal, which a host connected through this class never hears.
class TV_INTERFACES_EXPORT VantrixHardwareIF : public QObject,
                                               public iData::DataSourceIF,
                                               public iSerialize,
                                               public iData::MonitoringIF {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VantrixHardwareIF() override;

    // Re-reads the card's information; true when the card is present and usable.
    virtual bool updateInfo() = 0;
    // A value hosts never read.
    virtual quint32 getReserved() = 0;
    virtual QString getType() = 0;
    // The card identifier: also the title of the hardware's dock and its name in the tree.
    virtual QString getName() = 0;
    // Status lines and card information, for tool tips and the information panel.
    virtual QString getInfo() = 0;
    // Created with `parent` on the first call; the same widget on every later call.
    virtual QWidget* getConfigWidget(QWidget* parent) = 0;
    virtual VantrixHardwareFactoryIF* getFactory() = 0;
    // Moves the object to another card: 0 on success, negative on failure.
    virtual int setHardware(QString identifier) = 0;
    // The picture shown beside the name in the tree.
    virtual QPixmap getStatusIcon() = 0;
    // No virtual function is added or moved here: a plug-in built before is called through these
    // slots. An ability added since is found through the object's meta-object (see below).

public slots:
    void monitoringPreStart() override = 0;
    void monitoringStart(bool reset) override = 0;
    void monitoringStart() { monitoringStart(true); }
    void monitoringStop() override = 0;
    void monitoringPostStop() override = 0;

signals:
    void newName(QString name);
    // Type 1 information, 2 warning, 3 error.
    void logMessage(QString source, QString message, int type = 1);
    // One received packet, valid only during the emission.
    void newPacket(TarvicPacket* pData) override;
    // The same packets a run at a time, in arrival order: a receiver of many packets (each trace
    // of a card) is called once a run instead of once a packet, and may keep the run, which every
    // receiver shares and nobody changes, instead of copying its records. Emitted only by an
    // object whose class says so (kPacketRunsInfo); one that does emits newPacket only where
    // something is connected to it, so a receiver of either hears each packet once.
    void newPackets(const PacketRun& run);
    // The last packet the reader took before the stop has been emitted (see kDeliveringPackets).
    void packetsDelivered();
};

// Abilities a hardware object may have beyond the virtual functions, which a host looks up in its
// meta-object; an object without them (a plug-in built before) hands over each packet by newPacket
// within the stop.
//
// The class info by which a class says that its objects emit newPackets: Q_CLASSINFO("VantrixPacketRuns", "true").
inline constexpr char kPacketRunsInfo[] = "VantrixPacketRuns";
// An invokable method or slot `bool deliveringPackets() const`: whether packets the reader took
// before the stop are still on their way to the receivers. monitoringStop() stops the card and
// joins its reader, and what it took goes on to them in slices of the event loop, so that the
// window answers meanwhile; packetsDelivered() follows the last of them. Absent, or answering
// false: everything was handed over within the stop.
inline constexpr char kDeliveringPackets[] = "deliveringPackets()";
// Invokable methods `qint64 packetsToDeliver() const` and `qint64 deliverNow()`: the packets still
// to hand over after the stop, and all of them handed over at once (a quit or a cleared tree, which
// need not wait for the slices), answering how many.
inline constexpr char kPacketsToDeliver[] = "packetsToDeliver()";
inline constexpr char kDeliverNow[] = "deliverNow()";

// The factory a hardware plug-in hands out: lists the cards it can serve and makes one hardware
// object per card identifier.
class TV_INTERFACES_EXPORT VantrixHardwareFactoryIF : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VantrixHardwareFactoryIF() override;

    // Binds the plug-ins the factory needs; false: the plug-in cannot be used.
    virtual bool init() = 0;
    // The cards present that have no hardware object yet.
    virtual QList<HardwareListEntry> getHardwareList() = 0;
    // The object for that identifier, existing or new; null when the cards cannot be listed.
    virtual VantrixHardwareIF* getHardware(QString identifier) = 0;
    // Takes an object back and deletes it.
    virtual void releaseHardware(VantrixHardwareIF* hardware) = 0;
    virtual QString getDescription() = 0;
    // Saved with every hardware entry, to find the factory again on load.
    virtual QString getName() = 0;

signals:
    void logMessage(QString source, QString message, int type);
};

} // namespace iVantrixHardware
