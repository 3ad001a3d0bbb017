// Configuration of a FlexRay controller from a CHI or register-description text.

#include "cardapi/api/Common.h"

namespace tvb {

} // namespace tvb
