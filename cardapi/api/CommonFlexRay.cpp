// The FlexRay controller operations and their classic forms on the card's FlexRay controller index.

#include "cardapi/api/Common.h"

namespace tvb {

} // namespace tvb
