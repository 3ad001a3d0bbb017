#pragma once

#include "interfaces/FirmwareReturn.h"
#include "interfaces/InterfacesGlobal.h"

#include <QObject>
#include <QString>

class QWidget;

namespace iUpdaterHardware {

// One device in the update program's hardware list: the texts of its row, its page, and the
// firmware write that the page prepares.
class TV_INTERFACES_EXPORT BrowserHardwareIF : public QObject {
    Q_OBJECT

public:
    ~BrowserHardwareIF() override;

    // 0 when the device has none.
    virtual quint64 getSerialNumber() = 0;
    // The shared device type number; 0 when the device has no such type.
    virtual int getDeviceType() = 0;
    virtual QString getFirmwareVersion() = 0;
    virtual QString getDeviceTypeName() = 0;
    virtual QString getHardwareName() = 0;
    // A new page for this device; the caller owns it. A page may refer to its device, so a host
    // that deletes devices shows another page before control returns to the event loop.
    virtual QWidget* createWidget(QWidget* parent) = 0;

public slots:
    // Writes what the page prepared; a device without a firmware write answers FirmwareOk. The
    // host never calls it: the page does. firmwareReturn must be registered (qRegisterMetaType)
    // before a caller reaches it through the meta-object.
    virtual firmwareReturn writeFirmware() = 0;

    // Declared here only (see BrowserPluginIF::logMessage).
signals:
    void logMessage(QString source, QString message, int type = 1);
};

} // namespace iUpdaterHardware
