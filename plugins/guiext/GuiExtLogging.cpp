/*
 * Defines the logging category "tarvic.guiext", by which this plug-in's messages can be filtered.
 */
#include "plugins/guiext/GuiExtLogging.h"

Q_LOGGING_CATEGORY(lcGuiExt, "tarvic.guiext")
