#pragma once

#include <QString>

namespace iVantrixHardware {
class VantrixHardwareFactoryIF;
}

// One card a hardware factory can serve: what the analyser lists and later hands back to
// getHardware. A plain value; the factory is not owned (factories live until the process ends).
struct HardwareListEntry {
    QString identifier; // the card identifier, as the hardware object's getName() gives it
    QString info;       // the card information text
    iVantrixHardware::VantrixHardwareFactoryIF* factory = nullptr;
};
