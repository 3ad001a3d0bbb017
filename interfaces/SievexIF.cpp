#include "interfaces/SievexIF.h"

namespace iSievex {

SievexIF::~SievexIF() = default;

} // namespace iSievex
