/*
 * Defines the one logging category, which Qt filter rules match as "tarvic.vantrix".
 */
#include "apps/vantrix/VantrixLogging.h"

Q_LOGGING_CATEGORY(lcVantrix, "tarvic.vantrix")
