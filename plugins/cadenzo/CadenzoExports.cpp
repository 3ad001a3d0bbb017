#include "interfaces/PluginContract.h"
#include "platform/FileVersion.h"
#include "plugins/cadenzo/BaudRateCalculatorFactory.h"

// The file's version resource; the exports below say the same (the contract test compares them).
TV_EMBED_FILE_VERSION(1, 4, 0, 0);
TV_EMBED_VERSION_STRINGS(TV_VERSION_STRING("ProductVersion", "1.4.0.0") TV_VERSION_STRING("Revision", "2138")
                             TV_VERSION_STRING("Compiler", "win32-gcc"));

TV_PLUGIN_DESCRIPTION_EXPORTS("Cadenzo", 0x01040000, "Cadenzo", 0x01040000, 2138,
                              "Calculator to generate CAN register configurations")

// The factory is the process's one BaudRateCalculatorFactory, which the models' widgets also
// listen to for language changes.
TV_PLUGIN_EXPORT void* getPluginFactory()
{
    return static_cast<void*>(static_cast<iCadenzo::CadenzoFactoryIF*>(&BaudRateCalculatorFactory::instance()));
}
