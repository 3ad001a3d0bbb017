#include "plugins/firmware/codec/FirmwareLogging.h"

Q_LOGGING_CATEGORY(lcFirmware, "tarvic.firmware")
