/*
 * Gives the device interface one out-of-line destructor, which implementations link instead of
 * emitting.
 */
#include "interfaces/BrowserHardwareIF.h"

namespace iUpdaterHardware {

BrowserHardwareIF::~BrowserHardwareIF() = default;

} // namespace iUpdaterHardware
