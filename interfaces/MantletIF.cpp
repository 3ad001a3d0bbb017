/*
 * Defines the abstract card interface's destructor once, outside its header.
 */
#include "interfaces/MantletIF.h"

namespace iMantlet {

MantletIF::~MantletIF() = default;

} // namespace iMantlet
