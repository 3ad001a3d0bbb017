/*
 * Defines the logging category under which the plug-in's Qt warnings are written.
 */
#include "plugins/vantrixhw/VantrixHwLogging.h"

Q_LOGGING_CATEGORY(lcVantrixHw, "tarvic.vantrixhw")
