/*
 * Passes the log factory and its plug-in identity to the export macro.
 */
#include "interfaces/PluginContract.h"
#include "plugins/diarex/DiarexFactory.h"

TV_PLUGIN_EXPORTS(iDiarex::DiarexFactoryIF, DiarexFactory, "DiarexInterface", 0x01020000, "NuVel Diarex", 0x01050000,
                  992, "basic NuVel Diarex")
