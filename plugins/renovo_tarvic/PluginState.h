#pragma once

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

    // The plug-in's one state.
    static PluginState& instance();
};
