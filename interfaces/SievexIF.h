#pragma once

#include "interfaces/InterfacesGlobal.h"
#include "packet/TarvicPacket.h"

#include <QObject>

class QDomNode;
class QWidget;

namespace iSievex {

// The packet filter of a data trace ("SievexInterface" 1.2): decides packet by packet what the
// trace keeps, counts while its trace monitors, and can pause the trace after a number of accepted
// packets. The filter belongs to the trace it was created for (its Qt parent).
class TV_INTERFACES_EXPORT SievexIF : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SievexIF() override;

    // Edits the rules in a modal dialog with `parent` (may be null); Ok takes them over.
    virtual void showDialog(QWidget* parent) = 0;
    // The rules as children of `node`, the trace's "Filter" element.
    virtual void save(QDomNode& node) = 0;
    // Reads them back from the element, and changes nothing of its document (iSerialize::load).
    virtual void load(const QDomNode& node) = 0;
    // True: the trace keeps the packet. The record is only read. Reaching the limit of accepted
    // packets emits pause(true) before this returns false.
    virtual bool accept(TarvicPacket* packet) = 0;
    // The trace started (also after a pause): the count restarts and packets can pass.
    virtual void monitoringStart() = 0;
    // The trace stopped: every packet is rejected.
    virtual void monitoringStop() = 0;

    // Declared here only: a signal declared again in an implementation would be another signal,
    // which a trace connected through this interface never hears.
signals:
    void pause(bool state);
};

// A filter may declare this Q_INVOKABLE, taking nothing and answering a bool: true when its rules
// let every record through, so that its trace keeps whole runs and copies none. A trace looks it up
// in the filter's meta-object; a filter without it may take a few records of each run.
inline constexpr char kTakesEveryRecord[] = "takesEveryRecord()";

// The filter plug-in's factory. The trace plug-in uses it only when version() is 0x01000002.
class TV_INTERFACES_EXPORT SievexFactoryIF {
public:
    // A new filter owned by `parent`.
    virtual SievexIF* create(QObject* parent) = 0;
    virtual qint32 version() = 0;

protected:
    // The factory lives as long as its library; nobody deletes it through this interface.
    ~SievexFactoryIF() = default;
};

} // namespace iSievex
