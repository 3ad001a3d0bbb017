#pragma once

#include "plugins/renovo_tarvic/CardPrompter.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

namespace iMantlet {
class MantletIF;
}
namespace iFirmware {
class FirmwareFactoryIF;
}

// What every object of the card update plug-in works through: the card API wrapper and the
// firmware container factory. The root binds them in its init (Scouta_Tarvic); card objects read
// them. The plug-ins behind them stay loaded for the rest of the process, so a reference once set
// stays valid; an unbound reference is null.
struct PluginState {
    iMantlet::MantletIF* mantlet = nullptr;
    iFirmware::FirmwareFactoryIF* firmwareFactory = nullptr;
    // Who asks and tells the user, and who chooses a container file; null and empty: Qt's message
    // boxes and open-file dialog (CardPrompter). Not owned.
    CardPrompter* prompter = nullptr;
    FileChooser fileChooser;
    // The slot activated on a card that reports the image it runs, not the one it starts from
    // (the USB card), by serial number: it starts from that slot once it is plugged in again. Kept
    // here, not in a card object, as the host makes new card objects at every refresh of its list;
    // forgotten once the card reports that it runs that slot.
    QHash<quint64, int> activatedSlots;
    // The firmware file and the failure last logged for it; empty after a file read.
    QString firmwareFileReported;

    // The plug-in's one state.
    static PluginState& instance();
};
