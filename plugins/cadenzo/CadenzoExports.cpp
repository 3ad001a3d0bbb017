#include "interfaces/PluginContract.h"
#include "plugins/cadenzo/BaudRateCalculatorFactory.h"

TV_PLUGIN_DESCRIPTION_EXPORTS("Cadenzo", 0x01040000, "Cadenzo", 0x01040000, 2138,
                              "Calculator to generate CAN register configurations")

// The factory is the process's one BaudRateCalculatorFactory, which the models' widgets also
// listen to for language changes.
TV_PLUGIN_EXPORT void* getPluginFactory()
{
    return static_cast<void*>(static_cast<iCadenzo::CadenzoFactoryIF*>(&BaudRateCalculatorFactory::instance()));
}
