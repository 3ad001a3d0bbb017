/*
 * Compiles the destructors of the log view interface and its factory.
 */
#include "interfaces/DiarexIF.h"

namespace iDiarex {

DiarexIF::~DiarexIF() = default;

// The factory's only virtual that is not pure, so its vtable is emitted here.
DiarexFactoryIF::~DiarexFactoryIF() = default;

} // namespace iDiarex
