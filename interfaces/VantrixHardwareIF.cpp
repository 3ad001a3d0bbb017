/*
 * Defines the card interface's and its factory's destructors out of line.
 */
#include "interfaces/VantrixHardwareIF.h"

namespace iVantrixHardware {

VantrixHardwareIF::~VantrixHardwareIF() = default;

VantrixHardwareFactoryIF::~VantrixHardwareFactoryIF() = default;

} // namespace iVantrixHardware
