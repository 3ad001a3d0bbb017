/*
 * Defines the lcMantlet logging category, which Qt filter rules address as tarvic.mantlet.
 */
#include "plugins/mantlet/MantletLogging.h"

Q_LOGGING_CATEGORY(lcMantlet, "tarvic.mantlet")
