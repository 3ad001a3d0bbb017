// The CAN controller operations.

#include "cardapi/api/Common.h"

namespace tvb {

} // namespace tvb
