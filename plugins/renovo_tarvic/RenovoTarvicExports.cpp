// The plug-in contract of the card update plug-in: the update program finds it as
// "RenovoHardware" 1.2. Its init has nothing to do; the root binds what it needs in its own init.
#include "interfaces/PluginContract.h"
#include "plugins/renovo_tarvic/Scouta_Tarvic.h"

TV_PLUGIN_DESCRIPTION_EXPORTS("RenovoHardware", 0x01020000, "Renovo-Tarvic", 0x01060000, 2128,
                              "Tarvic plugin for Renovo")

TV_PLUGIN_EXPORT void* getPluginFactory()
{
    return static_cast<void*>(static_cast<iUpdaterHardware::BrowserPluginIF*>(Scouta_Tarvic::instance()));
}
