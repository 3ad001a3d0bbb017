#include "interfaces/PluginContract.h"
#include "plugins/mantlet/Mantlet.h"

TV_PLUGIN_DESCRIPTION_EXPORTS("TarvicMantlet", 0x01050000, "Tarvic Mantlet", 0x01050000, 2485,
                              "Wrapper interface to the Tarvic driver")

// The factory is the process's one wrapper, the same object the flat functions use.
TV_PLUGIN_EXPORT void* getPluginFactory()
{
    return static_cast<void*>(static_cast<iMantlet::MantletIF*>(&Mantlet::instance()));
}
