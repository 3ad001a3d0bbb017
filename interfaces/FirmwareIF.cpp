/*
 * Compiles the container and factory destructors once; both are virtual through QObject.
 */
#include "interfaces/FirmwareIF.h"

namespace iFirmware {

FirmwareIF::~FirmwareIF() = default;

FirmwareFactoryIF::~FirmwareFactoryIF() = default;

} // namespace iFirmware
