#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QAbstractListModel>
#include <QString>

class QDomNode;
class QWidget;

namespace iDiarex {

// The log view (interface name "DiarexInterface", version 1.2): a list model of the log messages
// of every component, with its widget and the settings it keeps in its host's configuration.
class TV_INTERFACES_EXPORT DiarexIF : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;
    ~DiarexIF() override;

    // Built on the first call with that parent; every later call returns the same widget.
    virtual QWidget* getWidget(QWidget* parent) = 0;
    // The view's column settings as children of `node` (the host's "DiarexConfig" element).
    virtual void save(QDomNode& node) = 0;
    // Reads them back from the element, and changes nothing of its document (iSerialize::load).
    virtual void load(const QDomNode& node) = 0;

public slots:
    // Type 1 information, 2 warning, 3 error; the two-argument form lists an information.
    virtual void logMessage(QString source, QString message, int type = 1) = 0;
};

// The log view plug-in's factory: a new log object per request, owned by `parent`.
class TV_INTERFACES_EXPORT DiarexFactoryIF {
public:
    virtual ~DiarexFactoryIF();
    virtual DiarexIF* create(QObject* parent) = 0;
};

} // namespace iDiarex
