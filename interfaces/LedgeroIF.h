#pragma once

#include "interfaces/DataSinkIF.h"
#include "interfaces/InterfacesGlobal.h"
#include "interfaces/MonitoringIF.h"
#include "packet/TarvicPacket.h"

#include <QObject>
#include <QString>

class QDomNode;
class QWidget;

namespace iLedgero {

class LedgeroFactoryIF;

// A data trace in the analyser's tree ("LedgeroInterface" 1.2): it takes the packets of the
// hardware it is placed under while a measurement runs, shows them in its widget and can write
// them to a text log. The bases are spelled with their namespaces: a cast by the class names
// "iData::DataSinkIF" and "iData::MonitoringIF" yields them.
class TV_INTERFACES_EXPORT LedgeroIF : public QObject, public iData::DataSinkIF, public iData::MonitoringIF {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LedgeroIF() override;

    // Created with `parent` on the first call, which `parent` then owns; later calls return it.
    virtual QWidget* getWidget(QWidget* parent) = 0;
    virtual QString getName() = 0;
    // Stores the name and announces it with newName, also when it is unchanged.
    virtual void setName(const QString& name) = 0;
    virtual LedgeroFactoryIF* getFactory() = 0;
    // The trace's settings as children of its element in the analyser's configuration.
    virtual void save(QDomNode& parent) = 0;
    // Reads them back from the element, and changes nothing of its document (iSerialize::load).
    virtual void load(const QDomNode& node) = 0;

public slots:
    // The record is valid only during the call.
    void addPacket(TarvicPacket* pPacket) override = 0;
    void monitoringPreStart() override = 0;
    void monitoringStart(bool reset) override = 0;
    void monitoringStart() { monitoringStart(true); }
    void monitoringStop() override = 0;
    void monitoringPostStop() override = 0;

    // Declared here only: a signal declared again in an implementation would be another signal,
    // which a host connected through this interface never hears.
signals:
    void newName(QString name);
    // A line for the host's log view: type 1 information, 2 warning, 3 error.
    void logMessage(QString source, QString message, int type);
};

// A trace that takes a run of records in one call declares this slot in its own class:
// `void addPackets(const PacketRun& run)`, the records in arrival order, stored as addPacket of
// each would store them; it may keep the run, which its card's other receivers share. A host looks
// it up in the trace's meta-object, so that no virtual function of LedgeroIF moves for it.
inline constexpr char kAddPacketsSlot[] = "addPackets(PacketRun)";

// What a measurement may take of memory, which a host weighs before it starts one: a trace may
// declare these Q_INVOKABLEs, each taking nothing and answering a qint64 of bytes.
// kMeasurementMemory: what the trace may take beyond what it holds already, its own tables and
// files. kSharedMeasurementMemory: what the traces of one card take together of the card's
// records (runs they share), which a host counts once for a card, the largest its traces answer.
// A host looks them up in the trace's meta-object; a trace without them answers nothing.
inline constexpr char kMeasurementMemory[] = "measurementMemory()";
inline constexpr char kSharedMeasurementMemory[] = "sharedMeasurementMemory()";

// The data-trace plug-in's factory.
class TV_INTERFACES_EXPORT LedgeroFactoryIF {
public:
    // A new trace owned by `parent`.
    virtual LedgeroIF* create(QObject* parent) = 0;
    virtual quint32 version() = 0;
    virtual QString name() = 0;
    virtual ~LedgeroFactoryIF();
};

} // namespace iLedgero
