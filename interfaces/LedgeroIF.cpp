/*
 * Compiles the destructors of the trace interface and its factory.
 */
#include "interfaces/LedgeroIF.h"

namespace iLedgero {

LedgeroIF::~LedgeroIF() = default;

// With no Q_OBJECT in the factory, this definition anchors its vtable.
LedgeroFactoryIF::~LedgeroFactoryIF() = default;

} // namespace iLedgero
