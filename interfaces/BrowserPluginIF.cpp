/*
 * Holds the plug-in root's destructor, so deleting through the interface reaches the
 * implementation's.
 */
#include "interfaces/BrowserPluginIF.h"

namespace iUpdaterHardware {

BrowserPluginIF::~BrowserPluginIF() = default;

} // namespace iUpdaterHardware
