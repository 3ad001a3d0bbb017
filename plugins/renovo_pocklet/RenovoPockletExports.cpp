// The plug-in contract of the network-device plug-in: the update program looks it up as
// "RenovoHardware" 1.2.
#include "interfaces/PluginContract.h"
#include "plugins/renovo_pocklet/Renovo_Pocklet.h"

TV_PLUGIN_EXPORTS(iUpdaterHardware::BrowserPluginIF, Renovo_Pocklet, "RenovoHardware", 0x01020000, "Renovo-Pocklet",
                  0x01010400, 2557, "Pocklet plugin for Renovo")
