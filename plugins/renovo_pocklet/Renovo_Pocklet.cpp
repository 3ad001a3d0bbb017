/*
 * Binds the library through the process-wide Relayo client and keeps the outcome in operational_,
 * so init() has to run before getHardwareList(), which returns an empty list until a bind has
 * succeeded.
 */
#include "plugins/renovo_pocklet/Renovo_Pocklet.h"

#include "plugins/renovo_pocklet/Hardware_Pocklet.h"
#include "plugins/renovo_pocklet/Relayo.h"
#include "plugins/renovo_pocklet/RenovoPockletLogging.h"

Renovo_Pocklet::Renovo_Pocklet() = default;

Renovo_Pocklet::~Renovo_Pocklet() = default;

bool Renovo_Pocklet::init()
{
    // Hosts reach the devices' writeFirmware() through the meta-object with this result.
    qRegisterMetaType<firmwareReturn>();
    Relayo* relayo = Relayo::instance();
    // load() reports success as 0 and failure as -1, so the result is compared; converting it
    // straight to bool would invert it.
    operational_ = relayo->load() == 0;
    if (!operational_) {
        qCWarning(lcRenovoPocklet).noquote() << relayo->errorString();
        emit logMessage(QStringLiteral("QuadrelPocklet"), QStringLiteral("failed to load PcRelayo"), 3);
    }
    return operational_;
}

QList<iUpdaterHardware::BrowserHardwareIF*> Renovo_Pocklet::getHardwareList(QObject* /*parent*/)
{
    QList<iUpdaterHardware::BrowserHardwareIF*> devices;
    if (operational_)
        devices.append(new Hardware_Pocklet);
    return devices;
}
