#include "plugins/renovo_pocklet/RenovoPockletLogging.h"

// Debug lines (which library was bound) only on request:
// QT_LOGGING_RULES="tarvic.renovo_pocklet.debug=true".
Q_LOGGING_CATEGORY(lcRenovoPocklet, "tarvic.renovo_pocklet", QtInfoMsg)
