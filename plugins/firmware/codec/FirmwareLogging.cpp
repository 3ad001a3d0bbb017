#include "plugins/firmware/codec/FirmwareLogging.h"

// Debug lines (why a container was not read, which entries were skipped) only on request:
// QT_LOGGING_RULES="tarvic.firmware.debug=true".
Q_LOGGING_CATEGORY(lcFirmware, "tarvic.firmware", QtInfoMsg)
