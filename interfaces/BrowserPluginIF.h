#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QList>
#include <QObject>
#include <QString>

namespace iUpdaterHardware {

class BrowserHardwareIF;

// The root object of an update plug-in (interface name "RenovoHardware", version 1.2): one per
// process, owned by the plug-in and handed out by its getPluginFactory. It finds the devices of
// its kind and makes one hardware object per device.
class TV_INTERFACES_EXPORT BrowserPluginIF : public QObject {
    Q_OBJECT

public:
    ~BrowserPluginIF() override;

    // Binds what the plug-in needs; false when it cannot work. Called once, before the first
    // getHardwareList. A root that answered false lists no devices.
    virtual bool init() = 0;
    // One new object per device found now; the caller owns them and deletes them.
    virtual QList<BrowserHardwareIF*> getHardwareList(QObject* parent) = 0;

    // Declared here only: a signal declared again in an implementation would be a second signal
    // that a host connected through this interface never hears. Type 1 information, 2 warning,
    // 3 error.
signals:
    void logMessage(QString source, QString message, int type = 1);
};

} // namespace iUpdaterHardware
