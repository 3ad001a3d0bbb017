/*
 * Defines the logging category for the plug-in manager's debug lines and warnings.
 */
#include "addonry/AddonryLogging.h"

Q_LOGGING_CATEGORY(lcAddonry, "tarvic.addonry")
