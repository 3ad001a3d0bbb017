#include "interfaces/PluginContract.h"
#include "plugins/ledgero/LedgeroFactory.h"

TV_PLUGIN_DESCRIPTION_EXPORTS("LedgeroInterface", 0x01020000, "NuVel Ledgero", 0x01030000, 2131, "basic NuVel Trace")

// The factory is the process's one LedgeroFactory, which every trace also names as its own.
TV_PLUGIN_EXPORT void* getPluginFactory()
{
    return static_cast<void*>(static_cast<iLedgero::LedgeroFactoryIF*>(LedgeroFactory::instance()));
}
