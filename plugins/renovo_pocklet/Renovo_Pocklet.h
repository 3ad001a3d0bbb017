#pragma once

#include "interfaces/BrowserPluginIF.h"

// The root of the network-device plug-in ("RenovoHardware" 1.2), one per process. Its init binds
// libRelayo.so; once bound it lists exactly one device, the device at the address the model
// holds (there is no discovery). Without the library it lists none.
class Renovo_Pocklet : public iUpdaterHardware::BrowserPluginIF {
    Q_OBJECT

public:
    Renovo_Pocklet();
    ~Renovo_Pocklet() override;

    // Searches the plug-in folders for the library: true when bound. On failure it says so on
    // logMessage ("failed to load PcRelayo", an error); the reason goes to the category
    // tarvic.renovo_pocklet.
    bool init() override;
    // Empty unless bound, else one new Hardware_Pocklet without parent, which has read the device
    // already; the caller owns it. `parent` is not used.
    QList<iUpdaterHardware::BrowserHardwareIF*> getHardwareList(QObject* parent) override;

private:
    bool operational_ = false;
};
