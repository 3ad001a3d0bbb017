/*
 * Defines the logging category to which the translator writes its messages.
 */
#include "plugins/cadenzo/CadenzoLogging.h"

Q_LOGGING_CATEGORY(lcCadenzo, "tarvic.cadenzo")
