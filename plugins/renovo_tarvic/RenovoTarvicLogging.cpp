#include "plugins/renovo_tarvic/RenovoTarvicLogging.h"

// Debug lines (every line the host is sent) only on request:
// QT_LOGGING_RULES="tarvic.renovo_tarvic.debug=true".
Q_LOGGING_CATEGORY(lcRenovoTarvic, "tarvic.renovo_tarvic", QtInfoMsg)
