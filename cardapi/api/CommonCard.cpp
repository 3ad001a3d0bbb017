// The operations on a card as a whole: monitoring, reception, time stamps, timer and
// notifications, event handles, triggers, bus termination, card information, raw memory and flash.

#include "cardapi/api/Common.h"

namespace tvb {

} // namespace tvb
