#include "plugins/sievex/SievexLogging.h"

// Debug lines only on request: the filter reports nothing by default.
Q_LOGGING_CATEGORY(lcSievex, "tarvic.sievex", QtInfoMsg)
