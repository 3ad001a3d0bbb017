// The plug-in contract of the firmware container: consumers look it up as "FirmwareInterface" 1.3.
#include "interfaces/PluginContract.h"
#include "plugins/firmware/FirmwareFactory.h"

TV_PLUGIN_EXPORTS(iFirmware::FirmwareFactoryIF, FirmwareFactory, "FirmwareInterface", 0x01030000, "NuVel Firmware",
                  0x01030000, 2127, "no description")
