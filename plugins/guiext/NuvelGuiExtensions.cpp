// The plug-in contract of the widget set: consumers look it up as "NuvelGUIExtensions" 1.1.
#include "interfaces/PluginContract.h"
#include "plugins/guiext/NuvelGuiExtensionsFactory.h"

TV_PLUGIN_EXPORTS(iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF, NuvelGuiExtensionsFactory, "NuvelGUIExtensions",
                  0x01010000, "NuvelGuiExtensions", 0x01050000, 1045, "no description")
