/*
 * Defines the category under which Logger warns about log file errors.
 */
#include "plugins/ledgero/LedgeroLogging.h"

Q_LOGGING_CATEGORY(lcLedgero, "tarvic.ledgero")
