/*
 * Defines the calculator's and its factory's destructors outside the header, one compiled copy
 * each.
 */
#include "interfaces/CadenzoIF.h"

namespace iCadenzo {

CadenzoIF::~CadenzoIF() = default;

CadenzoFactoryIF::~CadenzoFactoryIF() = default;

} // namespace iCadenzo
