#include "interfaces/PluginContract.h"
#include "plugins/vantrixhw/PluginFactory.h"

TV_PLUGIN_VALUE_EXPORTS("VantrixHardware", 0x01010000, "Vantrix-Tarvic", 0x01030000, 2129, "no description")

// The factory binds the plug-ins the card plug-in needs: the analyser calls this, the plug-in
// manager never does.
TV_PLUGIN_EXPORT int init()
{
    return PluginFactory::instance()->init() ? 1 : 0;
}

TV_PLUGIN_EXPORT void* getPluginFactory()
{
    return static_cast<void*>(static_cast<iVantrixHardware::VantrixHardwareFactoryIF*>(PluginFactory::instance()));
}
