// The plug-in contract of the packet filter: data-trace views look it up as "SievexInterface" 1.2.
#include "interfaces/PluginContract.h"
#include "platform/FileVersion.h"
#include "plugins/sievex/SievexFactory.h"

// The file's version resource; the exports below say the same (the contract test compares them).
TV_EMBED_FILE_VERSION(1, 3, 0, 0);
TV_EMBED_VERSION_STRINGS(TV_VERSION_STRING("ProductVersion", "1.3.0.0") TV_VERSION_STRING("FileDescription", "Sievex")
                             TV_VERSION_STRING("InternalName", "Sievex") TV_VERSION_STRING("ProductName", "Sievex")
                                 TV_VERSION_STRING("Revision", "2123") TV_VERSION_STRING("Compiler", "win32-gcc"));

TV_PLUGIN_EXPORTS(iSievex::SievexFactoryIF, SievexFactory, "SievexInterface", 0x01020000, "Default Sievex", 0x01030000,
                  2123, "")
