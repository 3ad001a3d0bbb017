/*
 * Defines the logging category, whose name logging filter rules match.
 */
#include "apps/renovo/RenovoLogging.h"

Q_LOGGING_CATEGORY(lcRenovo, "tarvic.renovo")
