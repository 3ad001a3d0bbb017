#pragma once

#include "interfaces/FirmwareIF.h"

namespace iNuvelGUIExtensions {
class NuvelGUIExtensionsFactoryIF;
}

// The plug-in's one factory, handed out by getPluginFactory: it makes container objects, binds the
// widget set whose combo box edits the image table's device column, and reports with the source
// "TarvicFirmware Plugin".
class FirmwareFactory : public iFirmware::FirmwareFactoryIF {
    Q_OBJECT

public:
    explicit FirmwareFactory(QObject* parent = nullptr);
    ~FirmwareFactory() override;

    int init() override;
    iFirmware::FirmwareIF* createFirmware(QObject* parent) override;
    // Emits the signal logMessage(source, message, type) with the plug-in's source.
    void logMessage(QString message, int type) override;
    using iFirmware::FirmwareFactoryIF::logMessage;

    // The widget set's factory once init bound it (for the rest of the process), else null.
    static iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF* widgetSet();
};
