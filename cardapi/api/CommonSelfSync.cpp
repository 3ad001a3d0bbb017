// The self-synchronisation message buffer operations.

#include "cardapi/api/Common.h"

namespace tvb {

} // namespace tvb
