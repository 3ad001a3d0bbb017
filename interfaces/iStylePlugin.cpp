/*
 * Defines the style plug-in interface's destructor out of line, here.
 */
#include "interfaces/iStylePlugin.h"

iStylePlugin::StylePluginIF::~StylePluginIF() = default;
